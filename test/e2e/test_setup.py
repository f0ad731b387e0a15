"""vlogo-setup end to end: the real tool against drives made the way
Windows 9x and its users leave them (a mounted folder, partitioned images,
a bare volume, a fixed VHD, a logical drive), each result judged by what DOS
does with it; and the whole user story on a real kernel: FreeDOS boots from
the disk image that vlogo-setup prepared, runs its AUTOEXEC.BAT as Windows
9x's start-up would, and a logo lands."""

import json
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

import freedos
from freedos import Disk, Machine
from harness import BUILD, COPY_SIZE, MKLOGO, RUNTEST_COM, SyscallGate, calls_of, child_pids, read, write
from terminal import Terminal

SETUP = os.path.join(BUILD, "tools", "vlogo-setup")
LINE = b"C:\\VLOGO\\VLOGO.COM"
AUTOEXEC = b"@ECHO OFF\r\nPATH C:\\WINDOWS;C:\\WINDOWS\\COMMAND\r\nWIN\r\n"
# Windows 98's own MSDOS.SYS: hidden, system and read-only, with the
# padding lines that keep it over 1,024 bytes.
MSDOS_SYS = (b"[Paths]\r\nWinDir=C:\\WINDOWS\r\nWinBootDir=C:\\WINDOWS\r\nHostWinBootDrv=C\r\n\r\n"
             b"[Options]\r\nBootMulti=1\r\nBootGUI=1\r\nDoubleBuffer=1\r\nAutoScan=1\r\nWinVer=4.10.2222\r\n"
             b";\r\n;The following lines are required for compatibility with other programs.\r\n"
             b";Do not remove them (MSDOS.SYS needs to be >1024 bytes).\r\n" +
             b"".join(b";" + bytes([c]) * 68 + b"\r\n" for c in b"xabcdefghijklmnopqrs") + b"Network=1\r\n")


# Where the tool is started: nothing of a drive may ever land here.
STARTED_IN = tempfile.mkdtemp(prefix="vlogo-setup-cwd-")


def setup(*args, env=None):
    return subprocess.run([SETUP, *args], capture_output=True, env=env, cwd=STARTED_IN)


class Target:
    """Drive C: in one of the forms vlogo-setup takes, with the same few
    operations on each: put a file, read one, its attributes, list a folder."""

    def __init__(self, kind, root, name="c.img"):
        self.kind = kind
        if kind == "folder":
            self.path = os.path.join(root, "c")
            os.mkdir(self.path)
            return
        self.path = os.path.join(root, name)
        self.disk = Disk(self.path, floppy=kind == "bare volume")
        if kind == "fixed VHD":
            # A raw disk with a 512-byte footer: what Virtual PC and Hyper-V write.
            with open(self.path, "ab") as f:
                f.write(b"conectix" + bytes(504))

    def host(self, dos_path):
        return os.path.join(self.path, *dos_path.split("\\"))

    def put(self, dos_path, data, attributes=""):
        if self.kind == "folder":
            host = self.host(dos_path)
            os.makedirs(os.path.dirname(host), exist_ok=True)
            write(host, data)
            if "R" in attributes:
                os.chmod(host, 0o444)
            return
        self.disk.put(dos_path, data)  # each folder on the way made where missing
        if attributes:
            subprocess.run(["mattrib", "-i", self.disk.image()] + ["+" + a.lower() for a in attributes] +
                           ["::" + dos_path.replace("\\", "/")], check=True, capture_output=True)

    def get(self, dos_path):
        if self.kind == "folder":
            host = self.host(dos_path)
            return read(host) if os.path.isfile(host) and not os.path.islink(host) else None
        return self.disk.get(dos_path)

    def attributes(self, dos_path):
        """What DOS would see: R, H, S as letters (a folder has only R, by its write bits)."""
        if self.kind == "folder":
            return "R" if not os.stat(self.host(dos_path)).st_mode & 0o222 else ""
        return "".join(sorted(set(self.disk.attributes(dos_path)) - {"A"}))

    def has(self, dos_path):
        if self.kind == "folder":
            return os.path.lexists(self.host(dos_path))
        folder, _, name = dos_path.rpartition("\\")
        return name.upper() in [n.upper() for n in self.disk.names(folder.replace("\\", "/"))]

    def image_bytes(self):
        return read(self.path) if self.kind != "folder" else None


def windows98(c, autoexec=AUTOEXEC, msdos=MSDOS_SYS):
    """C: as Windows 98 leaves it: its start files hidden, system and
    read-only, a Windows folder, long names, an AUTOEXEC.BAT."""
    c.put("IO.SYS", b"\xe9" + bytes(2047), "HSR")
    c.put("MSDOS.SYS", msdos, "HSR")
    c.put("COMMAND.COM", b"\xe9" + bytes(4095))
    c.put("WINDOWS\\WIN.COM", b"\xe9" + bytes(511))
    c.put("CONFIG.SYS", b"DEVICE=C:\\WINDOWS\\HIMEM.SYS\r\n")
    if c.kind != "folder":
        subprocess.run(["mmd", "-i", c.disk.image(), "::/Program Files"], check=True, capture_output=True)
        # Its Start Menu (long names that vlogo-setup, writing 8.3 names only, never makes on a disk).
        start_menu(c)
    if autoexec is not None:
        c.put("AUTOEXEC.BAT", autoexec)


def start_menu(c, windows="WINDOWS"):
    """The Start Menu's StartUp folder, long names and all, as Windows has it
    (vlogo-setup writes 8.3 names only, so it never makes these)."""
    path = windows + "\\Start Menu\\Programs\\StartUp"
    if c.kind == "folder":
        os.makedirs(c.host(path), exist_ok=True)
        return
    parts = path.split("\\")
    for depth in range(1, len(parts) + 1):  # each made where missing ("-D s": one that is there stays)
        subprocess.run(["mmd", "-D", "s", "-i", c.disk.image(), "::/" + "/".join(parts[:depth])], capture_output=True)
    assert c.has(path), path


def root_slots(c):
    with open(c.path, "rb") as f:
        f.seek(c.disk.root_first * 512)
        return bytearray(f.read(c.disk.root_entries * 32))


def root_entry_cluster(c, eleven):
    root = root_slots(c)
    at = next(i for i in range(0, len(root), 32) if root[i:i + 11] == eleven)
    return int.from_bytes(root[at + 26:at + 28], "little")


def set_long_name(c, eleven, name):
    """The long name of the root entry `eleven` (which has one, made by
    mtools) rewritten to `name` in its slots, as a hostile or damaged drive
    may hold it: its 8.3 name stays."""
    root = root_slots(c)
    at = next(i for i in range(0, len(root), 32) if root[i:i + 11] == eleven and root[i + 11] != 0x0F)
    slots = []
    while at - 32 * (len(slots) + 1) >= 0 and root[at - 32 * (len(slots) + 1) + 11] == 0x0F:
        slots.append(at - 32 * (len(slots) + 1))
    assert slots and len(name) < 13 * len(slots), (eleven, len(slots))
    units = [ord(ch) for ch in name] + [0]
    units += [0xFFFF] * (13 * len(slots) - len(units))
    total = 0
    for byte in eleven:
        total = (((total & 1) << 7) + (total >> 1) + byte) & 0xFF
    places = [1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30]
    for number, slot in enumerate(slots, 1):  # the slot just before the entry holds the first part
        root[slot] = number | (0x40 if number == len(slots) else 0)
        root[slot + 13] = total
        for place, unit in zip(places, units[13 * (number - 1):13 * number]):
            root[slot + place:slot + place + 2] = unit.to_bytes(2, "little")
    with open(c.path, "r+b") as f:
        f.seek(c.disk.root_first * 512)
        f.write(root)


KINDS = ("folder", "partitioned image", "bare volume", "fixed VHD")


class Setup(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vlogo-setup-")

    def tearDown(self):
        self.assertEqual(os.listdir(STARTED_IN), [], "nothing written where the tool was started")
        for folder, _, files in os.walk(self.root):
            os.chmod(folder, 0o755)
        shutil.rmtree(self.root, ignore_errors=True)

    def target(self, kind, name="c.img"):
        self.tearDown()
        os.mkdir(self.root)
        return Target(kind, self.root, name)

    def assert_one_line(self, result, saying, code=1):
        self.assertEqual(result.returncode, code, result.stderr)
        lines = result.stderr.decode().strip().splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn(saying, lines[0])

    def assert_installed(self, c, autoexec_after):
        self.assertEqual(c.get("AUTOEXEC.BAT"), autoexec_after)
        logos = [c.get("VLOGO\\LOGO%d.SYS" % n) for n in (1, 2, 3)]
        self.assertEqual([len(l or b"") for l in logos], [COPY_SIZE] * 3)
        self.assertEqual(c.get("VLOGO\\VLOGO.COM"), read(os.path.join(BUILD, "VLOGO.COM")))
        status = setup("status", c.path)
        self.assertEqual(status.returncode, 0, status.stdout)
        return logos

    def test_install_status_and_remove_on_every_kind_of_target(self):
        for kind in KINDS:
            with self.subTest(target=kind):
                c = self.target(kind)
                windows98(c)
                installed = setup("install", c.path)
                self.assertEqual(installed.returncode, 0, installed.stderr)
                after = AUTOEXEC.replace(b"WIN\r\n", LINE + b"\r\nWIN\r\n")
                logos = self.assert_installed(c, after)
                self.assertEqual(c.get("AUTOEXEC.VLO"), AUTOEXEC, "the original, kept")
                self.assertEqual(c.get("VLOGO\\LOGO.VLO"), b"", "there was no C:\\LOGO.SYS")
                if kind != "folder":
                    self.assertIn(b"C: is ", installed.stdout, "which partition was used")

                again = setup("install", c.path)
                self.assertEqual(again.returncode, 0)
                self.assertIn(b"already", again.stdout)
                self.assertEqual(c.get("AUTOEXEC.BAT"), after)

                c.put("LOGO.SYS", logos[1])  # as VLOGO leaves it at the next start
                status = setup("status", c.path)
                self.assertEqual(status.returncode, 0)
                self.assertIn(b"C:\\LOGO.SYS: LOGO2.SYS", status.stdout)
                self.assertIn(b"runs C:\\VLOGO\\VLOGO.COM (line 3)", status.stdout)

                removed = setup("remove", c.path)
                self.assertEqual(removed.returncode, 0, removed.stderr)
                self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC, "byte for byte as it was")
                self.assertFalse(c.has("VLOGO"), "the folder is gone")
                self.assertFalse(c.has("AUTOEXEC.VLO"), "the kept copy is the file again, and goes")
                self.assertFalse(c.has("LOGO.SYS"), "there was none before: Windows shows its own")
                gone = setup("status", c.path)
                self.assertEqual(gone.returncode, 1)
                self.assertIn(b"not installed", gone.stdout)
                if kind in ("partitioned image", "bare volume"):
                    code, report = c.disk.fsck()
                    self.assertEqual(code, 0, report)

    def test_remove_gives_back_autoexec_and_logo_sys_byte_for_byte(self):
        old_logo = bytes(range(256)) * 504 + b"\x00\x00"
        autoexecs = {
            "^Z at the end": AUTOEXEC + b"\x1a",
            "^Z with bytes after it": AUTOEXEC + b"\x1aEDIT's leftovers\r\n",
            "LF line endings": AUTOEXEC.replace(b"\r\n", b"\n"),
            "an ANSI colour line": b"@ECHO OFF\r\nECHO \x1b[1;33mHello\x1b[0m\r\nWIN\r\n",
            "no final line ending": b"@ECHO OFF\r\nSET TEMP=C:\\TEMP",
        }
        for name, autoexec in autoexecs.items():
            for kind in ("partitioned image", "folder"):
                with self.subTest(autoexec=name, target=kind):
                    c = self.target(kind)
                    windows98(c, autoexec)
                    c.put("LOGO.SYS", old_logo, "R" if kind == "folder" else "HR")
                    c.put("AUTOEXEC.BAT", autoexec, "R" if kind == "folder" else "HR")
                    result = setup("install", c.path)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    text = c.get("AUTOEXEC.BAT")
                    dos_reads = text.split(b"\x1a")[0]
                    self.assertIn(LINE, dos_reads, "the line lies where DOS reads it")
                    if b"\nWIN" in dos_reads:
                        self.assertLess(dos_reads.index(LINE), dos_reads.index(b"\nWIN"), "and before Windows starts")
                    if b"\r\n" not in autoexec:
                        # DOS ends a line at CR only: VLOGO's comes first, in CR LF.
                        self.assertEqual(text, LINE + b"\r\n" + autoexec, "the rest stays LF")
                    self.assertEqual(text[len(text.split(b"\x1a")[0]):], autoexec[len(autoexec.split(b"\x1a")[0]):],
                                     "the bytes from the ^Z on stay")
                    self.assertEqual(c.attributes("AUTOEXEC.BAT"), "R" if kind == "folder" else "HR")
                    self.assertEqual(c.get("VLOGO\\LOGO.VLO"), old_logo, "the old logo, kept")

                    c.put("LOGO.SYS", c.get("VLOGO\\LOGO3.SYS"))  # VLOGO ran
                    removed = setup("remove", c.path)
                    self.assertEqual(removed.returncode, 0, removed.stderr)
                    self.assertEqual(c.get("AUTOEXEC.BAT"), autoexec, "byte for byte")
                    self.assertEqual(c.attributes("AUTOEXEC.BAT"), "R" if kind == "folder" else "HR")
                    self.assertEqual(c.get("LOGO.SYS"), old_logo, "the old logo is back")
                    self.assertIn(b"as they were", removed.stdout)

    def test_remove_after_a_hand_edit(self):
        for name, line, removed_cleanly in (
                ("> NUL appended", b"c:\\vlogo\\vlogo.com > NUL", True),
                ("@ and blanks", b"  @C:\\VLOGO\\VLOGO.COM  ", True),
                ("inside an IF", b"IF EXIST C:\\VLOGO\\VLOGO.COM C:\\VLOGO\\VLOGO.COM", False)):
            with self.subTest(edit=name):
                c = self.target("partitioned image")
                windows98(c)
                self.assertEqual(setup("install", c.path).returncode, 0)
                c.put("AUTOEXEC.BAT", c.get("AUTOEXEC.BAT").replace(LINE, line))
                result = setup("remove", c.path)
                if removed_cleanly:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC)
                    self.assertFalse(c.has("VLOGO"))
                else:
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(b"line 3 of C:\\AUTOEXEC.BAT", result.stderr)
                    self.assertIn(line, c.get("AUTOEXEC.BAT"), "the line is left")
                    self.assertEqual(c.get("VLOGO\\VLOGO.COM"), read(os.path.join(BUILD, "VLOGO.COM")),
                                     "and so is VLOGO.COM, so no start fails on it")

    def test_the_folder_is_a_path_of_dos_names(self):
        good = {"C:\\TOOLS\\LOGO": b"C:\\TOOLS\\LOGO\\VLOGO.COM", "c:/vlogo.1": b"C:\\VLOGO.1\\VLOGO.COM"}
        for given, line in good.items():
            with self.subTest(folder=given):
                c = self.target("partitioned image")
                windows98(c)
                result = setup("install", c.path, "--folder", given)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(line + b"\r\nWIN", c.get("AUTOEXEC.BAT"))
                self.assertEqual(setup("status", c.path, "--folder", given).returncode, 0)
        bad = ["C:\\MY LOGOS", "C:\\VERYLONGFOLDERNAME", "C:\\LOGO*", "C:\\AUX", "C:\\..\\OUTSIDE",
               "D:\\VLOGO", "C:\\A\\.\\B", "C:\\" + "\\".join(["ABCDEFGH"] * 8), "C:\\"]
        c = self.target("folder")
        windows98(c)
        for given in bad:
            with self.subTest(folder=given):
                result = setup("install", c.path, "--folder", given)
                self.assert_one_line(result, "--folder", code=2)
        self.assertEqual(sorted(os.listdir(self.root)), ["c"], "nothing written outside the target")
        self.assertFalse(c.has("VLOGO"))

    def test_planted_links_on_a_folder_target_are_never_followed(self):
        victim = os.path.join(self.root, "victim")
        for name, plant in (
                ("AUTOEXEC.$$$", lambda c: os.symlink(victim, c.host("AUTOEXEC.$$$"))),
                ("VLOGO\\LOGO1.$$$", lambda c: (os.mkdir(c.host("VLOGO")), write(c.host("VLOGO\\LOGO1.SYS"), b"x"),
                                               os.symlink(victim, c.host("VLOGO\\LOGO1.$$$")))),
                ("AUTOEXEC.BAT", lambda c: (os.unlink(c.host("AUTOEXEC.BAT")), os.symlink(victim, c.host("AUTOEXEC.BAT")))),
                ("the folder", lambda c: os.symlink(self.root, c.host("VLOGO")))):
            with self.subTest(link=name):
                c = self.target("folder")
                windows98(c)
                write(victim, b"not yours")
                plant(c)
                setup("install", c.path)
                setup("remove", c.path)
                self.assertEqual(read(victim), b"not yours", "the file outside is untouched")
                self.assertEqual(sorted(os.listdir(self.root)), ["c", "victim"])

    def test_odd_characters_in_image_paths_reach_the_image(self):
        for name in ("win@@98.img", "my disk: win98.img", "-i.img"):
            with self.subTest(image=name):
                c = self.target("partitioned image")
                windows98(c)
                odd = os.path.join(self.root, name)
                os.rename(c.path, odd)
                path = os.path.join(".", name) if name.startswith("-") else odd
                installed = setup("install", path, env=None) if not name.startswith("-") else \
                    subprocess.run([SETUP, "install", path], capture_output=True, cwd=self.root)
                self.assertEqual(installed.returncode, 0, installed.stderr)
                self.assertEqual(setup("status", odd).returncode, 0)
                os.rename(odd, c.path)
                self.assertIn(LINE, c.get("AUTOEXEC.BAT"))

    def test_c_is_found_as_dos_finds_it(self):
        image = os.path.join(self.root, "logical.img")
        with open(image, "wb") as f:
            f.truncate(64 << 20)
        # A Linux swap partition first, then an extended one with C: as its
        # first logical drive, as DOS's FDISK leaves a disk shared with Linux.
        subprocess.run(["sfdisk", "-q", image], input="start=63, size=2000, type=82\nstart=2063, type=5\n"
                       "start=2126, size=60000, type=6\nstart=62189, type=6\n", text=True, check=True,
                       capture_output=True)
        for start, size in ((2126, 60000), (62189, 68883)):
            subprocess.run(["mkfs.fat", "-F", "16", "--offset", str(start), image, str(size // 2)], check=True,
                           capture_output=True)

        class Logical(Target):
            def __init__(self, offset):
                self.kind, self.path = "partitioned image", image
                self.disk = Disk.__new__(Disk)
                self.disk.path, self.disk.offset = image, offset

        first, second = Logical(2126 * 512), Logical(62189 * 512)
        windows98(first)
        result = setup("install", image)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"logical partition 5 (FAT16, type 06h), from sector 2126", result.stdout)
        self.assertIn(LINE, first.get("AUTOEXEC.BAT"))
        windows98(second)
        result = setup("install", image, "--partition", "6")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(LINE, second.get("AUTOEXEC.BAT"))
        self.assert_one_line(setup("install", image, "--partition", "1"), "not a FAT partition")

        gpt = os.path.join(self.root, "gpt.img")
        with open(gpt, "wb") as f:
            f.truncate(4 << 20)
        subprocess.run(["sfdisk", "-q", "--label", "gpt", gpt], input="start=2048, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n",
                       text=True, check=True, capture_output=True)
        self.assert_one_line(setup("install", gpt), "GPT")
        self.assert_one_line(setup("status", gpt), "GPT")

    def test_a_target_that_is_no_windows_drive_is_refused_unless_forced(self):
        for name, arrange in (("an empty folder: the forgotten mount", lambda c: None),
                              ("a home folder", lambda c: c.put("notes.txt", b"hello\n"))):
            with self.subTest(target=name):
                c = self.target("folder")
                arrange(c)
                before = sorted(os.listdir(c.path))
                self.assert_one_line(setup("install", c.path), "does not look like a Windows 9x drive")
                self.assertEqual(sorted(os.listdir(c.path)), before)
                self.assertEqual(setup("install", c.path, "--force").returncode, 0)
                self.assertIn(LINE, c.get("AUTOEXEC.BAT"))

    def test_a_failing_install_takes_back_everything(self):
        def full_root(c):
            # A floppy's root folder holds 224 entries: leave one (the
            # folder takes it; AUTOEXEC.VLO finds none).
            local = os.path.join(self.root, "many")
            os.mkdir(local)
            for n in range(224 - 8 - 1):
                write(os.path.join(local, "F%d" % n), b"")
            subprocess.run(["mcopy", "-i", c.disk.image()] + [os.path.join(local, n) for n in os.listdir(local)] +
                           ["::/"], check=True, capture_output=True)

        def full_disk(c):
            c.put("FILLER.DAT", bytes(c.disk.free_bytes() - 200000))

        def scratch_folder(c):
            c.disk.make_folder("AUTOEXEC.$$$")

        for name, arrange, saying in (("a root folder with one free entry", full_root, "the root folder is full"),
                                      ("a full disk", full_disk, "full"),
                                      ("a folder at AUTOEXEC.BAT's scratch name", scratch_folder, "AUTOEXEC.$$$")):
            with self.subTest(case=name):
                c = self.target("bare volume")
                windows98(c)
                arrange(c)
                names = c.disk.names()
                self.assert_one_line(setup("install", c.path), saying)
                self.assertEqual(c.disk.names(), names, "nothing made is left, AUTOEXEC.VLO included")
                self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC)
                code, report = c.disk.fsck()
                self.assertEqual(code, 0, report)

        c = self.target("partitioned image")
        windows98(c)
        c.put("AUTOEXEC.$$$", b"a leftover of an earlier run")
        self.assertEqual(setup("install", c.path).returncode, 0)
        self.assertFalse(c.has("AUTOEXEC.$$$"), "a leftover file is cleared, as VLOGO clears its own")

    def test_status_tells_the_truth_in_its_exit_code(self):
        c = self.target("partitioned image")
        windows98(c)
        self.assertEqual(setup("install", c.path).returncode, 0)
        self.assertEqual(setup("status", c.path).returncode, 0)
        c.disk.delete("VLOGO\\LOGO2.SYS")
        partly = setup("status", c.path)
        self.assertEqual(partly.returncode, 1)
        self.assertIn(b"LOGO2.SYS missing", partly.stdout)

        zeros = os.path.join(self.root, "zeros.img")
        write(zeros, bytes(65536))
        self.assert_one_line(setup("status", zeros), "not a FAT disk image")
        self.assert_one_line(setup("status", os.path.join(self.root, "nothing.img")), "No such file")
        bare_path = os.path.join(self.root, "bin")
        os.mkdir(bare_path)
        for tool in ("python3", "qemu-img"):  # all but mtools
            os.symlink(shutil.which(tool), os.path.join(bare_path, tool))
        # vlogo-setup reads and changes the FAT volume itself: no mtools at all.
        self.assertEqual(setup("status", c.path, env={"PATH": bare_path}).returncode, 1)
        removed = setup("remove", c.path, env={"PATH": bare_path})
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC)
        self.assertFalse(c.has("VLOGO"))

    def test_status_previews_the_installed_logos(self):
        c = self.target("folder")
        windows98(c)
        self.assertEqual(setup("install", c.path).returncode, 0)
        previews = os.path.join(self.root, "previews")
        os.mkdir(previews)
        result = setup("status", c.path, "--preview", previews)
        self.assertEqual(result.returncode, 0, result.stderr)
        for n in (1, 2, 3):
            png = read(os.path.join(previews, "LOGO%d.PNG" % n))
            self.assertTrue(png.startswith(b"\x89PNG"))
            self.assertEqual(int.from_bytes(png[16:20], "big"), 640, "the screen Windows shows it on")

    def test_windows_me_and_startup_run_vlogo_from_the_startup_folder(self):
        batch = "WIN98\\Start Menu\\Programs\\StartUp\\VLOGO.BAT"
        msdos = MSDOS_SYS.replace(b"WinDir=C:\\WINDOWS", b"WinDir=C:\\WIN98")
        for name, arrange, options in (
                ("Windows ME", lambda c: c.put("WIN98\\SYSTEM\\RESTORE\\FILELIST.XML", b"<x/>"), []),
                ("--startup on 98", lambda c: c.put("WIN98\\WIN.COM", b"\xe9"), ["--startup"])):
            for kind in ("folder", "partitioned image"):
                with self.subTest(windows=name, target=kind):
                    c = self.target(kind)
                    windows98(c, msdos=msdos)
                    start_menu(c, "WIN98")
                    arrange(c)
                    result = setup("install", c.path, *options)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(c.get(batch), b"@ECHO OFF\r\nC:\\VLOGO\\VLOGO.COM\r\nCLS\r\n")
                    self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC, "AUTOEXEC.BAT untouched")
                    status = setup("status", c.path)
                    self.assertEqual(status.returncode, 0, status.stdout)
                    self.assertIn(b"every logon", status.stdout)
                    self.assertEqual(setup("remove", c.path).returncode, 0)
                    self.assertIsNone(c.get(batch))

    def test_logo_0_in_msdos_sys_is_warned_of(self):
        c = self.target("partitioned image")
        windows98(c, msdos=MSDOS_SYS.replace(b"BootGUI=1", b"Logo=0\r\nBootGUI=1"))
        result = setup("install", c.path)
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"vlogo-setup: warning: C:\\MSDOS.SYS has Logo=0", result.stderr)
        self.assertNotIn(b"Logo=0", result.stdout)
        self.assertIn(b"Logo=0", setup("status", c.path).stderr)

    def test_pictures_become_the_logos(self):
        c = self.target("folder")
        windows98(c)
        pictures = []
        subprocess.run([MKLOGO, "samples", self.root], check=True)
        for n in (1, 2, 3):
            subprocess.run([MKLOGO, "preview", os.path.join(self.root, "LOGO%d.SYS" % n), "-o",
                            os.path.join(self.root, "p%d.png" % n)], check=True)
            pictures.append(os.path.join(self.root, "p%d.png" % n))
        # The drive may come after the pictures as well as before them.
        result = setup("install", "--pictures", *pictures, c.path)
        self.assertEqual(result.returncode, 0, result.stderr)
        check = subprocess.run([MKLOGO, "check"] + [os.path.join(c.path, "VLOGO", "LOGO%d.SYS" % n) for n in (1, 2, 3)],
                               capture_output=True)
        self.assertEqual(check.returncode, 0, check.stdout)

    def test_bad_input_gets_one_line_and_changes_nothing(self):
        def short_logos(c):
            names = []
            for n in (1, 2, 3):
                names.append(os.path.join(self.root, "short%d.sys" % n))
                write(names[-1], b"BM" + bytes(1000))
            return ["--logos", *names]

        def not_a_picture(c):
            names = []
            for n in (1, 2, 3):
                names.append(os.path.join(self.root, "text%d.png" % n))
                write(names[-1], b"hello")
            return ["--pictures", *names]

        def binary_autoexec(c):
            c.put("AUTOEXEC.BAT", b"MZ\x90\x00\x03\x00\x00\x00\x04\x00")
            return []

        def read_only(c):
            os.chmod(c.path, 0o444)
            return []

        def calls_itself(c):  # a batch file the rules cannot follow to its end
            c.put("AUTOEXEC.BAT", b"@ECHO OFF\r\nCALL C:\\LOOP.BAT\r\nWIN\r\n")
            c.put("LOOP.BAT", b"CALL C:\\LOOP.BAT\r\n")
            return []

        cases = [
            ("logos refused", "partitioned image", short_logos, "not a logo that VLOGO installs"),
            ("pictures refused", "folder", not_a_picture, "not a picture"),
            ("AUTOEXEC.BAT not text", "partitioned image", binary_autoexec, "not a text file"),
            ("read-only image", "partitioned image", read_only, "read-only"),
            ("AUTOEXEC.BAT not followed", "partitioned image", calls_itself,
             "C:\\AUTOEXEC.BAT, line 2: batch files CALLed more than 4 deep (to C:\\LOOP.BAT), more than VLOGO "
             "follows: nothing was changed"),
        ]
        for name, kind, arrange, saying in cases:
            with self.subTest(case=name):
                c = self.target(kind)
                windows98(c)
                options = arrange(c)
                before = c.image_bytes()
                autoexec = c.get("AUTOEXEC.BAT")
                self.assert_one_line(setup("install", c.path, *options), saying)
                if kind != "folder":
                    self.assertEqual(c.image_bytes(), before, "the image is unchanged")
                if name in ("read-only image", "AUTOEXEC.BAT not followed"):
                    self.assertEqual(setup("status", c.path).returncode, 1, "status only reads: not installed")
                os.chmod(c.path, 0o644)
                self.assertFalse(c.has("VLOGO"), "no folder left behind")
                self.assertEqual(c.get("AUTOEXEC.BAT"), autoexec)

    def tree(self, c):
        """Every file and folder on the drive, as paths."""
        if c.kind == "folder":
            found = []
            for folder, folders, files in os.walk(c.path):
                rel = os.path.relpath(folder, c.path)
                found += [os.path.normpath(os.path.join(rel, n)) for n in folders + files]
            return sorted(found)
        out = subprocess.run(["mdir", "-/", "-a", "-b", "-i", c.disk.image(), "::/"], capture_output=True).stdout
        return sorted(out.split(b"\n"))

    def test_a_name_with_any_byte_is_listed_never_obeyed(self):
        c = self.target("partitioned image")
        windows98(c)
        c.put("ABC.TXT", b"a user's file")
        # The name's first bytes become a line feed and a carriage return,
        # as a damaged or hostile drive may hold them.
        with open(c.path, "r+b") as f:
            f.seek(c.disk.root_first * 512)
            root = bytearray(f.read(512 * 32))
            at = root.index(b"ABC     TXT")
            root[at:at + 2] = b"\n\r"
            f.seek(c.disk.root_first * 512)
            f.write(root)
        scratch = os.path.join(self.root, "tmp")
        os.mkdir(scratch)
        env = dict(os.environ, TMPDIR=scratch)
        for command, code in (("status", 1), ("install", 0), ("status", 0), ("remove", 0)):
            with self.subTest(command=command):
                result = setup(command, c.path, env=env)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(os.listdir(scratch), [], "nothing left in TMPDIR")
        self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC)

    def test_no_name_can_pass_for_another(self):
        """A long name holding a line break and what a listing of VLOGO's
        folder looks like: read as one name, never as entries of its own."""
        c = self.target("partitioned image")
        windows98(c)
        c.put("abcdefghijklm.txt", b"a user's file")
        forged = "\n::/VLOGO/\n"
        with open(c.path, "r+b") as f:
            f.seek(c.disk.root_first * 512)
            root = bytearray(f.read(512 * 32))
            at = root.index("abcde".encode("utf-16-le"))  # the first part of the long name
            units = [ord(ch) for ch in (forged + "abcdefghijklm")[:13]]
            places = [1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30]
            entry = at - 1
            for place, unit in zip(places, units):
                root[entry + place:entry + place + 2] = unit.to_bytes(2, "little")
            f.seek(c.disk.root_first * 512)
            f.write(root)
        status = setup("status", c.path)
        self.assertEqual(status.returncode, 1, status.stdout)
        self.assertIn(b"VLOGO's files are not there", status.stdout)
        self.assertEqual(setup("install", c.path).returncode, 0)
        self.assertEqual(setup("status", c.path).returncode, 0)
        self.assertEqual(setup("remove", c.path).returncode, 0)
        self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC)
        # (mdir -b itself is fooled by the name: asked for the folder, it says it is not there.)
        self.assertNotEqual(subprocess.run(["mdir", "-i", c.disk.image(), "::/VLOGO"], capture_output=True).returncode, 0)
        self.assertEqual(c.get("ABCDEF~1.TXT"), b"a user's file", "the forged name's file, untouched")

    def assert_refused_and_unchanged(self, c, saying):
        """install, status and remove each refuse in one line, write nothing,
        and status never says the drive runs VLOGO."""
        before = c.image_bytes()
        for command in ("install", "status", "remove"):
            with self.subTest(command=command):
                result = setup(command, c.path)
                self.assert_one_line(result, saying)
                self.assertNotIn(b"runs C:", result.stdout)
        self.assertEqual(c.image_bytes(), before, "not a byte changed")
        code, report = c.disk.fsck()
        self.assertEqual(code, 0, report)

    def test_a_name_dos_would_not_find_is_refused_and_nothing_changes(self):
        """A folder and an AUTOEXEC.BAT that are only the long names of other
        entries: DOS reads no long names, so it would find neither; written
        into, they would overwrite the user's files and VLOGO would never run."""
        for case in ("folder", "autoexec"):
            with self.subTest(case=case):
                c = self.target("partitioned image")
                windows98(c, autoexec=AUTOEXEC if case == "folder" else None)
                if case == "folder":
                    c.put("abcd folder\LOGO1.SYS", b"the user's own logo")
                    set_long_name(c, b"ABCDFO~1   ", "VLOGO")
                    saying = "C:\\VLOGO: VLOGO in the root folder is the long name of ABCDFO~1, which DOS does not " \
                             "find as VLOGO: rename it"
                else:
                    c.put("thesis draft.txt", b"Chapter 1\r\n")
                    set_long_name(c, b"THESIS~1TXT", "AUTOEXEC.BAT")
                    saying = "C:\\AUTOEXEC.BAT: AUTOEXEC.BAT in the root folder is the long name of THESIS~1.TXT, " \
                             "which DOS does not find as AUTOEXEC.BAT: rename it"
                self.assert_refused_and_unchanged(c, saying)
                if case == "folder":
                    self.assertIn(b"or name another --folder", setup("install", c.path).stderr)
                    self.assertEqual(c.get("ABCDFO~1\\LOGO1.SYS"), b"the user's own logo")
                else:
                    self.assertEqual(c.get("THESIS~1.TXT"), b"Chapter 1\r\n")
        # A name that is no 8.3 name is Windows': the Start Menu is found by its long name.
        c = self.target("partitioned image")
        windows98(c)
        self.assertIn(b"STARTM~1", subprocess.run(["mdir", "-i", c.disk.image(), "::/WINDOWS"],
                                                  capture_output=True).stdout)
        result = setup("install", c.path, "--startup")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(LINE, c.get("WINDOWS\\Start Menu\\Programs\\StartUp\\VLOGO.BAT"))

    def test_a_looping_chain_says_run_scandisk(self):
        c = self.target("partitioned image")
        windows98(c)
        cluster = root_entry_cluster(c, b"AUTOEXECBAT")
        with open(c.path, "r+b") as f:  # AUTOEXEC.BAT's first cluster leads to itself, in both FATs
            for fat in (c.disk.fat_first, c.disk.fat_first + (c.disk.fat_end - c.disk.fat_first) // 2):
                f.seek(fat * 512 + cluster * 2)
                f.write(cluster.to_bytes(2, "little"))
        before = c.image_bytes()
        for command in ("install", "status", "remove"):
            with self.subTest(command=command):
                result = setup(command, c.path)
                self.assert_one_line(result, "C:\\AUTOEXEC.BAT: AUTOEXEC.BAT is damaged (its cluster chain loops): "
                                             "run ScanDisk on it first")
                self.assertNotIn(b"runs C:", result.stdout)
        self.assertEqual(c.image_bytes(), before, "not a byte changed")

    def test_volumes_of_other_sector_sizes_are_refused_by_their_size(self):
        image = os.path.join(self.root, "sectors.img")
        for name, make, saying in (
                ("bare FAT16 of 1,024-byte sectors", ["-C", "-F", "16", "-S", "1024", image, "40000"],
                 "C: (a bare FAT volume): its FAT volume has sectors of 1,024 bytes: vlogo-setup reads and writes "
                 "512-byte sectors only"),
                ("bare FAT32 of 4,096-byte sectors", ["-C", "-F", "32", "-S", "4096", image, "300000"],
                 "its FAT volume has sectors of 4,096 bytes"),
                # sfdisk counts the table in 512-byte sectors: partition 1 at 32,768 bytes, 32 of the volume's sectors.
                ("partitioned FAT16 of 1,024-byte sectors", ["-F", "16", "-S", "1024", "--offset", "32", image, "20000"],
                 "C: (primary partition 1 (FAT16, type 06h), from sector 64, 41.9 MB): its FAT volume has sectors of "
                 "1,024 bytes"),
                # The table counted in the volume's own sectors, as a disk of 1,024-byte sectors has it.
                ("partitioned FAT16, its table in 1,024-byte sectors",
                 ["-F", "16", "-S", "1024", "--offset", "63", image, "20000"],
                 "partition 1 has sectors of 1,024 bytes: vlogo-setup reads and writes FAT volumes of 512-byte "
                 "sectors only")):
            with self.subTest(volume=name):
                if os.path.exists(image):
                    os.unlink(image)
                if "--offset" in make:
                    with open(image, "wb") as f:
                        f.truncate(40 << 20)
                    start = 64 if "32" in make else 63
                    subprocess.run(["sfdisk", "-q", image], input="start=%d, type=6\n" % start, text=True, check=True,
                                   capture_output=True)
                subprocess.run(["mkfs.fat", *make], check=True, capture_output=True)
                before = read(image)
                for command in ("install", "status", "remove"):
                    self.assert_one_line(setup(command, image), saying)
                self.assertEqual(read(image), before)

    def test_a_fat12_volume_in_a_type_06h_partition_is_called_fat12(self):
        image = os.path.join(self.root, "fat12.img")
        with open(image, "wb") as f:
            f.truncate(10 << 20)
        subprocess.run(["sfdisk", "-q", image], input="start=63, type=6\n", text=True, check=True, capture_output=True)
        subprocess.run(["mkfs.fat", "-F", "12", "--offset", "63", image, "5000"], check=True, capture_output=True)
        status = setup("status", image)
        self.assertIn(b"C: is primary partition 1 (FAT12, type 06h), from sector 63", status.stdout)
        described = json.loads(setup("status", "--json", image).stdout)["partition"]["described"]
        self.assertEqual(described, "primary partition 1 (FAT12, type 06h), from sector 63, 10.5 MB")
        installed = setup("install", image, "--force")
        self.assertIn(b"(FAT12, type 06h)", installed.stdout, installed.stderr)

    def test_a_large_autoexec_bat_is_refused_in_one_line(self):
        for name, autoexec, saying in (
                ("2 MB", b"REM " + b"x" * 60 + b"\r\n" + b"SET A=1\r\n" * 240000, "C:\\AUTOEXEC.BAT: is over 1024 KiB"),
                ("60,000 empty lines", b"\r\n" * 30000 + b"WIN\r\n", "C:\\AUTOEXEC.BAT: has more than 20000 lines")):
            c = self.target("partitioned image")
            windows98(c, autoexec=autoexec)
            before = c.image_bytes()
            for command in ("install", "status", "remove"):
                with self.subTest(autoexec=name, command=command):
                    self.assert_one_line(setup(command, c.path), saying)
            self.assertEqual(c.image_bytes(), before)

    def test_vlogo_is_found_wherever_it_was_installed(self):
        for kind in ("partitioned image", "folder"):
            with self.subTest(target=kind):
                c = self.target(kind)
                windows98(c)
                first = setup("install", c.path, "--folder", "C:\\TOOLS\\VLOGO")
                self.assertEqual(first.returncode, 0, first.stderr)
                self.assertIn(b"'vlogo-setup remove --folder C:\\TOOLS\\VLOGO'", first.stdout.splitlines()[-1])
                status = setup("status", c.path)
                self.assertEqual(status.returncode, 0, status.stdout)
                self.assertIn(b"runs C:\\TOOLS\\VLOGO\\VLOGO.COM (line 3)", status.stdout)

                second = setup("install", c.path, "--folder", "C:\\OTHER")
                self.assertEqual(second.returncode, 0, second.stderr)
                autoexec = c.get("AUTOEXEC.BAT")
                self.assertEqual(autoexec, AUTOEXEC.replace(b"WIN\r\n", b"C:\\OTHER\\VLOGO.COM\r\nWIN\r\n"), "one line")
                self.assertFalse(c.has("TOOLS"), "the first install's folders go with its files")
                self.assertEqual(c.get("AUTOEXEC.VLO"), AUTOEXEC)
                self.assertEqual(c.get("OTHER\\LOGO.VLO"), b"", "what the first install kept, carried over")

                c.put("OTHER\\NOTES.TXT", b"a user's own file")
                removed = setup("remove", c.path)
                self.assertEqual(removed.returncode, 0, removed.stderr)
                self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC)
                self.assertFalse(c.has("AUTOEXEC.VLO"))
                self.assertEqual(c.get("OTHER\\NOTES.TXT"), b"a user's own file")
                for name in ("VLOGO.COM", "LOGO1.SYS", "LOGO.VLO", "FOLDERS.VLO"):
                    self.assertFalse(c.has("OTHER\\" + name), name)
                self.assertIn(b"the folder stays", removed.stdout)
                self.assertEqual(setup("status", c.path).returncode, 1)
                if kind != "folder":
                    code, report = c.disk.fsck()
                    self.assertEqual(code, 0, report)

    def test_remove_takes_out_the_parent_folders_install_made_and_no_others(self):
        c = self.target("partitioned image")
        windows98(c)
        c.put("TOOLS\\README.TXT", b"the user's tools")
        self.assertEqual(setup("install", c.path, "--folder", "C:\\TOOLS\\LOGOS\\VLOGO").returncode, 0)
        self.assertEqual(setup("install", c.path, "--folder", "C:\\A\\B").returncode, 0)
        self.assertFalse(c.has("TOOLS\\LOGOS"), "made by the first install, and empty")
        self.assertEqual(c.get("TOOLS\\README.TXT"), b"the user's tools")
        self.assertEqual(setup("remove", c.path).returncode, 0)
        self.assertFalse(c.has("A"), "both folders install made go")
        self.assertTrue(c.has("TOOLS"))
        # A folder of the user's, empty, that install was told to use: it stays.
        c.disk.make_folder("EMPTY")
        self.assertEqual(setup("install", c.path, "--folder", "C:\\EMPTY").returncode, 0)
        self.assertEqual(setup("remove", c.path).returncode, 0)
        self.assertTrue(c.has("EMPTY"))
        self.assertEqual(c.disk.names("EMPTY"), [])

    def test_a_fat32_drive(self):
        image = os.path.join(self.root, "fat32.img")
        with open(image, "wb") as f:
            f.truncate(80 << 20)
        subprocess.run(["sfdisk", "-q", image], input="start=2048, type=c, bootable\n", text=True, check=True,
                       capture_output=True)
        subprocess.run(["mkfs.fat", "-F", "32", "--offset", "2048", image, str(((80 << 20) - 2048 * 512) // 1024)],
                       check=True, capture_output=True)

        class Fat32(Target):
            def __init__(self):
                self.kind, self.path = "partitioned image", image
                self.disk = Disk.__new__(Disk)
                self.disk.path, self.disk.offset = image, 2048 * 512

        c = Fat32()
        windows98(c)
        c.put("WINDOWS\\Start Menu\\Programs\\StartUp\\OTHER.LNK", b"a shortcut")
        installed = setup("install", image, "--folder", "C:\\TOOLS\\VLOGO")
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertIn(b"FAT32", installed.stdout)
        self.assertEqual(setup("status", image).returncode, 0)
        self.assertEqual(c.get("TOOLS\\VLOGO\\VLOGO.COM"), read(os.path.join(BUILD, "VLOGO.COM")))
        self.assertEqual(setup("install", image, "--startup").returncode, 0)
        self.assertEqual(c.get("WINDOWS\\Start Menu\\Programs\\StartUp\\VLOGO.BAT"),
                         b"@ECHO OFF\r\nC:\\VLOGO\\VLOGO.COM\r\nCLS\r\n")
        self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC, "the first install's line went")
        self.assertFalse(c.has("TOOLS"))
        self.assertEqual(setup("remove", image).returncode, 0)
        self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC)
        self.assertFalse(c.has("VLOGO"))
        self.assertEqual(c.get("WINDOWS\\Start Menu\\Programs\\StartUp\\OTHER.LNK"), b"a shortcut")
        code, report = c.disk.fsck()
        self.assertEqual(code, 0, report)

    def test_a_failed_install_on_a_full_mounted_folder_leaves_it_as_it_was(self):
        c = self.target("folder")
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=300k", "tmpfs", c.path], capture_output=True)
        if done.returncode != 0:
            self.skipTest("no tmpfs mount here: " + done.stderr.decode().strip())
        try:
            windows98(c)
            before = self.tree(c)
            result = setup("install", c.path)
            self.assert_one_line(result, "the disk is full")
            self.assertIn(b"nothing was changed", result.stderr)
            self.assertEqual(self.tree(c), before, "no folder, no file left")
            self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC)
        finally:
            subprocess.run(["umount", c.path], capture_output=True)

    def test_a_full_tmpdir_does_not_stop_a_raw_images_run(self):
        c = self.target("partitioned image")
        windows98(c)
        scratch = os.path.join(self.root, "tmp")
        os.mkdir(scratch)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=100k", "tmpfs", scratch], capture_output=True)
        if done.returncode != 0:
            self.skipTest("no tmpfs mount here: " + done.stderr.decode().strip())
        try:
            # Nothing of a raw image's run passes through this machine's scratch files.
            result = setup("install", c.path, env=dict(os.environ, TMPDIR=scratch))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn(LINE, c.get("AUTOEXEC.BAT"))
            self.assertEqual(os.listdir(scratch), [])
        finally:
            subprocess.run(["umount", scratch], capture_output=True)

    def test_a_qcow2_that_cannot_grow_is_left_as_it_was(self):
        """The image's own file system fills during the run, at several
        moments (qcow2 clusters of 64 KiB and of 4 KiB fill it at different
        points of mtools' writes): every file is as it was, no cluster is
        left taken (fsck.fat finds nothing), and the run says so."""
        for cluster, extra in ((65536, 20000), (65536, 70000), (65536, 140000), (65536, 300000),
                               (4096, 8192), (4096, 24576), (4096, 90112), (4096, 151552)):
            with self.subTest(cluster=cluster, room=extra):
                c = self.target("partitioned image")
                windows98(c)
                before = self.tree(c)
                host = os.path.join(self.root, "host")
                os.mkdir(host)
                image = os.path.join(host, "c.qcow2")
                local = os.path.join(self.root, "c.qcow2")
                subprocess.run(["qemu-img", "convert", "-O", "qcow2", "-o", "cluster_size=%d" % cluster, c.path, local],
                               check=True)
                size = os.path.getsize(local) + extra
                done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", host],
                                      capture_output=True)
                if done.returncode != 0:
                    self.skipTest("no tmpfs mount here: " + done.stderr.decode().strip())
                try:
                    shutil.copy(local, image)
                    result = setup("install", image)
                    # mcopy can fail, or say it copied what never reached the image.
                    self.assert_one_line(result, "")
                    self.assertNotIn(b"Installed", result.stdout)
                    said = result.stderr.decode()
                    self.assertIn("nothing was changed", said)
                    subprocess.run(["qemu-img", "convert", "-O", "raw", image, c.path], check=True)
                finally:
                    subprocess.run(["umount", host], capture_output=True)
                self.assertEqual(self.tree(c), before, said)
                self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC)
                code, report = c.disk.fsck()
                self.assertEqual(code, 0, said + "\n" + report)

    def gated(self, call, count):
        return SyscallGate(os.path.join(self.root, "gate"), call, count)

    def moments(self, command, call, most=None):
        """The numbers of `command`'s calls of `call` (fsync, pwrite64) a
        test holds it at: all, or `most` of them spread from first to last."""
        count, done = calls_of(command, call, cwd=STARTED_IN)
        self.assertEqual(done.returncode, 0, done.stderr)
        if call == "sendto":
            # New bytes go out over NBD without waiting for each answer: a
            # send the socket takes in part makes a run's count one or two
            # more than another's, so the last two are not counted on.
            count -= 2
        self.assertGreater(count, 0)
        if most is None or count <= most:
            return list(range(1, count + 1))
        return sorted({1 + round(i * (count - 1) / (most - 1)) for i in range(most)})

    def test_an_interrupted_install_leaves_the_drive_as_it_was_or_installed(self):
        """A signal at each flush of the disk in turn (and at writes between
        them): before the step that makes AUTOEXEC.BAT run VLOGO the run is
        taken back and says nothing was changed; from that step on it
        finishes and says so. Both happen."""
        def drive(image_format):
            c = self.target("partitioned image")
            windows98(c)
            c.put("AUTOEXEC.BAT", AUTOEXEC, "H")  # so that its attributes are set on the new file
            c.put("AUTOEXEC.$$$", b"a leftover of an earlier run")
            image = c.path
            if image_format != "raw":
                image = os.path.join(self.root, "c." + image_format)
                subprocess.run(["qemu-img", "convert", "-O", image_format, c.path, image], check=True)
            return c, image

        # A raw image is written and flushed through its descriptor; a qcow2
        # through its NBD export, a request (its sendto) at a time.
        cases = [("raw", "fsync", signal.SIGINT, None), ("raw", "fsync", signal.SIGHUP, 4),
                 ("raw", "fsync", signal.SIGTERM, 4), ("raw", "pwrite64", signal.SIGINT, 8),
                 ("qcow2", "sendto", signal.SIGINT, 10), ("qcow2", "sendto", signal.SIGHUP, 4)]
        for image_format, call, ending, most in cases:
            c, image = drive(image_format)
            moments = self.moments([SETUP, "install", image], call, most)
            outcomes = set()
            for moment in moments:
                with self.subTest(format=image_format, call=call, moment=moment, signal=ending.name):
                    c, image = drive(image_format)
                    before = self.tree(c)
                    gate = self.gated(call, moment)
                    run = gate.start([SETUP, "install", image], cwd=STARTED_IN)
                    os.kill(gate.pid, ending)
                    gate.release()
                    out, err = run.communicate(timeout=60)
                    self.assertEqual(run.returncode, -ending, err)
                    lines = err.decode().strip().splitlines()
                    self.assertEqual(len(lines), 1, err)
                    if image_format != "raw":
                        check = subprocess.run(["qemu-img", "check", image], capture_output=True)
                        self.assertEqual(check.returncode, 0, check.stdout)
                        subprocess.run(["qemu-img", "convert", "-O", "raw", image, c.path], check=True)
                    code, report = c.disk.fsck()
                    self.assertEqual(code, 0, report)
                    finished = "interrupted after the changes were complete" in lines[0]
                    outcomes.add(finished)
                    if finished:
                        self.assertIn(b"Installed", out)
                        self.assertIn(LINE, c.get("AUTOEXEC.BAT"))
                        self.assertEqual(c.attributes("AUTOEXEC.BAT"), "H")
                        continue
                    # Taken back; or, while the drive was only read, ended at once.
                    self.assertTrue(lines[0].endswith(": interrupted") or "interrupted; nothing was changed" in lines[0],
                                    lines[0])
                    leftover = [n for n in before if b"AUTOEXEC.$$$" in n]
                    self.assertEqual([n for n in self.tree(c) if n not in leftover],
                                     [n for n in before if n not in leftover], "every file as it was")
                    self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC)
                    self.assertNotIn(b"Installed", out)
            if most is None:
                self.assertEqual(outcomes, {False, True}, "taken back before the switch, finished after it")

    def test_a_ctrl_c_at_the_terminal_reaches_the_storage_daemon_too(self):
        """Ctrl-C goes to the whole foreground process group: to a qcow2's
        storage daemon as well as to vlogo-setup (strace, holding the run at
        a flush, keeps fatal signals blocked)."""
        def drive(image_format):
            c = self.target("partitioned image")
            windows98(c)
            image = c.path
            if image_format != "raw":
                image = os.path.join(self.root, "c." + image_format)
                subprocess.run(["qemu-img", "convert", "-O", image_format, c.path, image], check=True)
            return c, image

        first_and_last = self.moments([SETUP, "install", drive("raw")[1]], "fsync", 2)
        # On qcow2: its first request over NBD, and the end of its storage
        # daemon (a kill), which comes after the last (how many sendto calls
        # a run makes varies by one or two: a send the socket took in part).
        for image_format, call, moment, installed in (("raw", "fsync", first_and_last[0], False),
                                                      ("raw", "fsync", first_and_last[-1], True),
                                                      ("qcow2", "sendto", 1, False), ("qcow2", "kill", 1, True)):
            with self.subTest(format=image_format, call=call, moment=moment):
                c, image = drive(image_format)
                before = self.tree(c)
                gate = self.gated(call, moment)
                # In a session of its own, as a terminal's foreground job is a group of its own.
                run = gate.start([SETUP, "install", image], cwd=STARTED_IN, start_new_session=True)
                helpers = child_pids(gate.pid)
                os.killpg(run.pid, signal.SIGINT)  # the group of the process this test started
                gate.release()
                out, err = run.communicate(timeout=60)
                self.assertEqual(run.returncode, -signal.SIGINT, err)
                for pid in helpers:
                    self.assertFalse(os.path.exists("/proc/%d" % pid), "helper %d still running" % pid)
                if image_format != "raw":
                    subprocess.run(["qemu-img", "convert", "-O", "raw", image, c.path], check=True)
                code, report = c.disk.fsck()
                self.assertEqual(code, 0, report)
                if installed:
                    self.assertIn(b"interrupted after the changes were complete", err)
                    self.assertIn(LINE, c.get("AUTOEXEC.BAT"))
                else:
                    # Taken back; or, while the drive was only read, ended at once.
                    self.assertTrue(err.strip().endswith(b": interrupted") or b"nothing was changed" in err, err)
                    self.assertEqual(self.tree(c), before)

    def test_an_interrupted_remove_leaves_vlogo_installed_or_removed(self):
        def installed():
            c = self.target("partitioned image")
            windows98(c)
            c.put("LOGO.SYS", b"Windows' own logo")
            self.assertEqual(setup("install", c.path).returncode, 0)
            return c

        c = installed()
        for call, ending, most in (("fsync", signal.SIGINT, None), ("fsync", signal.SIGHUP, 3),
                                   ("pwrite64", signal.SIGTERM, 6)):
            outcomes = set()
            for moment in self.moments([SETUP, "remove", installed().path], call, most):
                with self.subTest(call=call, moment=moment, signal=ending.name):
                    c = installed()
                    before = self.tree(c)
                    gate = self.gated(call, moment)
                    run = gate.start([SETUP, "remove", c.path], cwd=STARTED_IN)
                    os.kill(gate.pid, ending)
                    gate.release()
                    out, err = run.communicate(timeout=60)
                    self.assertEqual(run.returncode, -ending, err)
                    self.assertEqual(len(err.decode().strip().splitlines()), 1, err)
                    code, report = c.disk.fsck()
                    self.assertEqual(code, 0, report)
                    removed = b"interrupted after the changes were complete" in err
                    outcomes.add(removed)
                    if removed:
                        self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC)
                        self.assertEqual(c.get("LOGO.SYS"), b"Windows' own logo")
                        self.assertFalse(c.has("VLOGO"))
                    else:
                        self.assertIn(b"nothing was changed", err)
                        self.assertEqual(self.tree(c), before)
                        self.assertEqual(setup("status", c.path).returncode, 0, "VLOGO still runs at every start")
            if most is None:
                self.assertEqual(outcomes, {False, True})

    def test_the_leftovers_of_a_killed_install_are_cleared_by_remove_and_install(self):
        """Killed outright at each flush, as by a power cut: no clean-up at
        all. What is left is the drive as it was, or with the folder and
        AUTOEXEC.VLO made, or installed, and at most clusters no file holds;
        status says so and writes nothing; the next remove or install clears
        it, frees those clusters first and says so in one line: fsck.fat then
        finds none."""
        def drive():
            c = self.target("partitioned image")
            windows98(c)
            return c

        c = drive()
        self.assertEqual(setup("install", c.path).returncode, 0)
        installed = c.get("AUTOEXEC.BAT")
        moments = self.moments([SETUP, "install", drive().path], "fsync")
        lost_seen = set()
        for then in ("remove", "install"):
            for moment in moments:
                with self.subTest(then=then, moment=moment):
                    c = drive()
                    gate = self.gated("fsync", moment)
                    run = gate.start([SETUP, "install", c.path], cwd=STARTED_IN)
                    os.kill(gate.pid, signal.SIGKILL)
                    run.communicate(timeout=60)
                    code, report = c.disk.fsck()
                    self.assert_at_most_lost_clusters(code, report)
                    lost = re.search(r"Reclaimed \d+ unused clusters?", report) is not None
                    lost_seen.add(lost)
                    self.assertIn(c.get("AUTOEXEC.BAT"), (AUTOEXEC, installed), "as before, or as after")
                    image = c.image_bytes()
                    status = setup("status", c.path)
                    self.assertEqual(c.image_bytes(), image, "status writes nothing")
                    said_left = re.search(r"^C: [\d,]+ clusters? \([\d,]+ KiB\) an interrupted vlogo-setup run left "
                                          r"in use, which no file holds: the next install or remove frees (it|them)$",
                                          status.stdout.decode(), re.M)
                    self.assertEqual(said_left is not None, lost, status.stdout.decode() + report)
                    result = setup(then, c.path)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    lines = result.stdout.decode().splitlines()
                    freed = [i for i, line in enumerate(lines) if re.match(
                        r"C: [\d,]+ clusters? \([\d,]+ KiB\) an interrupted vlogo-setup run left in use (is|are) "
                        r"free again$", line)]
                    self.assertEqual(freed, [1] if lost else [], result.stdout.decode())
                    code, report = c.disk.fsck()
                    self.assertNotIn("unused cluster", report, "no cluster left in use that no file holds")
                    self.assertFalse(c.has("AUTOEXEC.$$$"))
                    if then == "remove":
                        self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC)
                        self.assertFalse(c.has("AUTOEXEC.VLO"))
                        self.assertFalse(c.has("VLOGO"))
                    else:
                        self.assertEqual(c.get("AUTOEXEC.VLO"), AUTOEXEC)
                        self.assertEqual(setup("status", c.path).returncode, 0)
                    code, report = c.disk.fsck()
                    self.assert_at_most_lost_clusters(code, report)
        self.assertEqual(lost_seen, {False, True}, "some kills leave clusters no file holds")

    def assert_at_most_lost_clusters(self, code, report):
        """fsck.fat -n finds the drive whole, or only clusters marked used
        that no file holds (which it would free), the free count that follows,
        and a second FAT copy behind the first."""
        if code == 0:
            return
        complaints = [line for line in report.splitlines()
                      if line.strip() and not re.match(r"(fsck\.fat|Checking|Performing|Leaving|Reclaimed|Free cluster|"
                                                       r"  Auto-|  \d+\) |\S+: \d+ files|\d+ lost cluster|"
                                                       r"Lost cluster|  Setting free|Reclaim|FATs differ but appear to be intact|  Using first FAT)", line)]
        self.assertEqual(complaints, [], report)

    def test_what_was_written_is_flushed_before_the_last_line(self):
        if shutil.which("strace") is None:
            self.skipTest("no strace")
        for kind in ("partitioned image", "folder"):
            with self.subTest(target=kind):
                c = self.target(kind)
                windows98(c)
                log = os.path.join(self.root, "trace")
                done = subprocess.run(["strace", "-f", "-s", "4096", "-o", log, "-e",
                                       "trace=fsync,fdatasync,syncfs,write,pwrite64,pwritev,pwritev2,renameat,renameat2,"
                                       "rename",
                                       SETUP, "install", c.path], capture_output=True, cwd=STARTED_IN)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(log) as f:
                    lines = f.read().splitlines()
                last = next(i for i in reversed(range(len(lines))) if "write(1, " in lines[i] and "Installed" in lines[i])
                main = lines[last].split()[0]  # vlogo-setup itself
                flushes = [i for i in range(last) if lines[i].split()[0] == main and
                           ("fsync(" in lines[i] or "syncfs(" in lines[i]) and "= 0" in lines[i]]
                # The last change: a write to the disk, a child ending, or a rename of the folder target.
                changes = [i for i in range(last) if (lines[i].split()[0] != main and "+++ exited" in lines[i]) or
                           (re.search(r"\b(rename\w*|pwrite\w*)\(", lines[i]) and " = -1" not in lines[i])]
                self.assertTrue(flushes and changes, "\n".join(lines[-40:]))
                self.assertGreater(flushes[-1], changes[-1], "a flush after the last change, before the last line")

    def test_dry_run_says_the_plan_and_changes_nothing(self):
        # On a mounted folder a file is put in place from its scratch name; on a disk in its own entry, no scratch file.
        c = self.target("folder")
        windows98(c)
        before = self.tree(c)
        result = setup("install", c.path, "--dry-run")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"would put C:\\AUTOEXEC.$$$ in place as C:\\AUTOEXEC.BAT", result.stdout)
        self.assertEqual(self.tree(c), before)
        c = self.target("partitioned image")
        windows98(c)
        before = c.image_bytes()
        result = setup("install", c.path, "--dry-run")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"would write the new C:\\AUTOEXEC.BAT (", result.stdout)
        self.assertIn(b"would switch C:\\AUTOEXEC.BAT to its new bytes in its own entry", result.stdout)
        self.assertNotIn(b"$$$", result.stdout)
        self.assertIn(b"would make the folder C:\\VLOGO", result.stdout)
        self.assertEqual(c.image_bytes(), before)
        self.assertEqual(setup("install", c.path).returncode, 0)
        installed = c.image_bytes()
        result = setup("remove", c.path, "--dry-run")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"would remove the folder C:\\VLOGO", result.stdout)
        self.assertEqual(c.image_bytes(), installed)

    def snapshot(self, c):
        """What is on the drive, to compare before and after a run that must change nothing."""
        if c.kind == "folder":
            return self.tree(c)
        code, report = c.disk.fsck()
        self.assertEqual(code, 0, report)
        return c.image_bytes()

    def test_dry_run_makes_the_checks_the_run_makes(self):
        def cross_linked(c):
            # AUTOEXEC.BAT's chain runs on into CONFIG.SYS's first cluster, in both FAT copies.
            first = lambda name: int(re.search(r"<(\d+)", subprocess.run(
                ["mshowfat", "-i", c.disk.image(), "::" + name], capture_output=True, text=True).stdout).group(1))
            autoexec, config = first("AUTOEXEC.BAT"), first("CONFIG.SYS")
            copy = (c.disk.fat_end - c.disk.fat_first) // 2 * 512
            with open(c.path, "r+b") as f:
                for start in (c.disk.fat_first * 512, c.disk.fat_first * 512 + copy):
                    f.seek(start + autoexec * 2)
                    f.write(config.to_bytes(2, "little"))

        def full(c):
            c.put("FILLER.DAT", bytes(c.disk.free_bytes() - 60 * 1024))

        for kind, arrange, saying in (("partitioned image", cross_linked, "run ScanDisk on it first; nothing was changed"),
                                      ("bare volume", full, "the drive is full: ")):
            with self.subTest(kind=kind, saying=saying):
                c = self.target(kind)
                windows98(c)
                arrange(c)
                before, report = c.image_bytes(), c.disk.fsck()
                real = setup("install", c.path)
                self.assert_one_line(real, saying)
                self.assertIn(b"; nothing was changed", real.stderr)
                self.assertEqual(c.image_bytes(), before)
                dry = setup("install", c.path, "--dry-run")
                self.assert_one_line(dry, saying)
                self.assertEqual(dry.stderr, real.stderr, "the dry run says what the run says")
                self.assertNotIn(b"would ", dry.stdout)
                self.assertEqual(c.image_bytes(), before)
                self.assertEqual(c.disk.fsck(), report)
                found = json.loads(setup("install", c.path, "--dry-run", "--json").stdout)
                self.assertIn(saying, found["error"]["message"])

    def test_a_file_of_vlogos_names_that_is_not_vlogos_is_never_written_over(self):
        program = read(os.path.join(BUILD, "VLOGO.COM"))
        for kind in ("folder", "partitioned image"):
            for name, data, refused in (("LOGO1.SYS", b"my own text file!!\r\n", True),
                                        ("VLOGO.COM", b"MZ" + bytes(3000), True),
                                        ("LOGO2.SYS", bytes(COPY_SIZE - 2), True),
                                        ("LOGO1.SYS", b"\x42\x4d" + bytes(COPY_SIZE - 2), False)):  # by hand, as README says
                with self.subTest(kind=kind, name=name, size=len(data)):
                    c = self.target(kind)
                    windows98(c)
                    c.put("VLOGO\\" + name, data)
                    if not refused:
                        c.put("VLOGO\\VLOGO.COM", program)
                        c.put("VLOGO\\README.TXT", b"copied from the floppy")
                    before = self.snapshot(c)
                    saying = ("C:\\VLOGO\\%s is there and is not VLOGO's: nothing was changed; move it or name another "
                              "--folder" % name)
                    for dry in ([], ["--dry-run"]):
                        result = setup("install", c.path, *dry)
                        if refused:
                            self.assert_one_line(result, saying)
                            self.assertEqual(self.snapshot(c), before)
                            self.assertEqual(c.get("VLOGO\\" + name), data)
                        else:
                            self.assertEqual(result.returncode, 0, result.stderr)
                    if not refused:
                        self.assertEqual(len(c.get("VLOGO\\LOGO1.SYS")), COPY_SIZE)
                        self.assertEqual(c.get("VLOGO\\README.TXT"), b"copied from the floppy")

    def test_startup_on_a_disk_without_the_start_menu_says_what_to_do(self):
        for kind in ("partitioned image", "folder"):
            with self.subTest(kind=kind):
                c = self.target(kind)
                windows98(c)
                if kind == "folder":
                    shutil.rmtree(c.host("WINDOWS\\Start Menu"), ignore_errors=True)
                else:
                    for folder in ("Start Menu/Programs/StartUp", "Start Menu/Programs", "Start Menu"):
                        subprocess.run(["mrd", "-i", c.disk.image(), "::/WINDOWS/" + folder], check=True,
                                       capture_output=True)
                self.assertFalse(c.has("WINDOWS\\Start Menu"))
                before = self.snapshot(c)
                if kind == "folder":
                    # A mounted folder takes long names: the folders are made as before.
                    result = setup("install", c.path, "--startup")
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertTrue(c.has("WINDOWS\\Start Menu\\Programs\\StartUp\\VLOGO.BAT"))
                    continue
                for dry in ([], ["--dry-run"]):
                    self.assert_one_line(setup("install", c.path, "--startup", *dry),
                                         "C:\\WINDOWS\\Start Menu\\Programs\\StartUp is not on the drive: Windows makes "
                                         "it at its first start: nothing was changed; start Windows once, or install "
                                         "without --startup")
                    self.assertEqual(self.snapshot(c), before)

    @unittest.skipUnless(shutil.which("nbdkit"), "no nbdkit")
    def test_a_disk_that_takes_no_more_writes_is_never_said_to_be_taken_back(self):
        c = self.target("partitioned image")
        windows98(c)
        pristine = c.image_bytes()
        count, fail, socket = (os.path.join(self.root, n) for n in ("count", "fail", "nbd.sock"))
        plugin = os.path.join(self.root, "failing.sh")
        # nbdkit's sh plugin over the image: every write from the FAIL-th on fails with EIO.
        write(plugin, b"""#!/bin/sh
case "$1" in
  get_size) stat -c %s "$IMG" ;;
  pread) dd if="$IMG" skip=$4 count=$3 iflag=skip_bytes,count_bytes status=none ;;
  pwrite) n=$(($(cat "$COUNT") + 1)); echo $n > "$COUNT"
    if [ "$n" -ge "$(cat "$FAIL")" ]; then cat >/dev/null; echo "EIO the disk takes no more writes" >&2; exit 1; fi
    dd of="$IMG" seek=$4 conv=notrunc oflag=seek_bytes status=none ;;
  flush|can_write|can_flush) exit 0 ;;
  *) exit 2 ;;
esac
""")
        os.chmod(plugin, 0o755)
        server = subprocess.Popen(["nbdkit", "-f", "-U", socket, "sh", plugin], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, env=dict(os.environ, IMG=c.path, COUNT=count, FAIL=fail))
        try:
            deadline = time.monotonic() + 30
            while not os.path.exists(socket):
                self.assertIsNone(server.poll())
                self.assertLess(time.monotonic(), deadline, "nbdkit never listened")
                time.sleep(0.01)
            uri = "nbd+unix:///?socket=" + socket
            for failing in range(1, 200):
                with self.subTest(failing_from=failing):
                    write(c.path, pristine)
                    write(count, b"0")
                    write(fail, str(failing).encode())
                    result = setup("install", uri)
                    said = result.stderr.decode()
                    if result.returncode == 0:
                        break
                    made = [n for n in c.disk.names("VLOGO")] if c.has("VLOGO") else []
                    self.assertNotIn("was taken back", said)
                    if made or c.get("AUTOEXEC.BAT") != AUTOEXEC:
                        self.assertNotIn("nothing was changed", said, made)
                    if "nothing was changed" in said:
                        self.assertFalse(c.has("VLOGO"), said)
                        self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC)
                        self.assert_at_most_lost_clusters(*c.disk.fsck())
                    self.assertIn(c.get("AUTOEXEC.BAT"), (AUTOEXEC, AUTOEXEC.replace(b"WIN\r\n", LINE + b"\r\nWIN\r\n")))
            self.assertEqual(result.returncode, 0, "an install whose writes all pass is done")
            self.assertGreater(failing, 3)
        finally:
            server.terminate()
            server.wait()

    def test_the_command_line_names_what_is_wrong(self):
        c = self.target("folder")
        windows98(c)
        for args, saying in ((["install", c.path, "--colour"], "unknown option --colour"),
                             (["install", c.path, "--partition"], "--partition needs a number"),
                             (["install", c.path, "--folder"], "--folder needs a folder"),
                             (["install", c.path, "--pictures", "a.png"], "--pictures needs three pictures"),
                             (["status", c.path, "--dry-run"], "--dry-run is for install and remove")):
            with self.subTest(args=args):
                self.assert_one_line(setup(*args), saying, code=2)
        dashed = os.path.join(self.root, "-c")
        os.rename(c.path, dashed)
        result = subprocess.run([SETUP, "install", "--", "-c"], capture_output=True, cwd=self.root)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(os.path.join(dashed, "VLOGO", "VLOGO.COM")))
        os.rename(dashed, c.path)

    def test_startup_refuses_a_windows_folder_on_another_drive(self):
        c = self.target("partitioned image")
        windows98(c, msdos=MSDOS_SYS.replace(b"WinDir=C:\\WINDOWS", b"WinDir=D:\\WIN"))
        before = c.image_bytes()
        self.assert_one_line(setup("install", c.path, "--startup"), "puts Windows on D:\\WIN, not on C:")
        self.assertEqual(c.image_bytes(), before)

    def test_help_and_version(self):
        for args in (["--help"], ["install", "--help"], ["status", "-h"], ["remove", "--help"]):
            with self.subTest(args=args):
                result = setup(*args)
                self.assertEqual(result.returncode, 0)
                self.assertIn(b"vlogo-setup", result.stdout)
        self.assertIn(b"--force", setup("install", "--help").stdout)
        self.assertRegex(setup("--version").stdout.decode(), r"^vlogo-setup \d+\.\d+\.\d+\n$")

    def test_broken_images_of_other_formats_are_refused_in_one_line(self):
        for name, head in (("VMDK", b"KDMV" + bytes(508)), ("dynamic VHD", b"conectix" + bytes(504)),
                           ("VDI", bytes(0x40) + b"\x7f\x10\xda\xbe" + bytes(0x1bc))):
            # Ending its first sector as a boot sector does (55 AA) makes no such file pass for a raw disk.
            for ending in (b"", b"\x55\xaa"):
                with self.subTest(format=name, ending=ending):
                    image = os.path.join(self.root, "disk")
                    write(image, head[:len(head) - len(ending)] + ending + bytes(4096))
                    self.assert_one_line(setup("install", image), "QEMU cannot read it")
        write(os.path.join(self.root, "zeros"), bytes(65536))
        self.assert_one_line(setup("install", os.path.join(self.root, "zeros")), "not a FAT disk image")


@unittest.skipUnless(freedos.available(), "no FreeDOS floppy or no qemu-system-i386")
class BootStory(unittest.TestCase):
    """The user's whole story on a real kernel."""

    def test_a_prepared_image_rotates_its_logo_at_every_start(self):
        machine = Machine("setup-story")
        try:
            machine.c.put("AUTOEXEC.BAT", AUTOEXEC)
            machine.c.make_folder("WINDOWS")
            self.assertEqual(setup("install", machine.c.path).returncode, 0)
            logos = [machine.c.get("VLOGO\\LOGO%d.SYS" % n) for n in (1, 2, 3)]
            machine.put_on_floppy("RUNTEST.COM", read(RUNTEST_COM))
            seen = set()
            # Each boot runs C:\AUTOEXEC.BAT as Windows 9x's start-up would,
            # the clock held at a time of its own.
            for ticks in (300000, 300007, 300013, 300021, 300030, 300044):
                machine.run(["A:\\RUNTEST.COM /Q /T%d A:\\COMMAND.COM /C C:\\AUTOEXEC.BAT" % ticks])
                installed = machine.c.get("LOGO.SYS")
                self.assertIn(installed, logos, "c:\\logo.sys is one of the three, byte for byte")
                seen.add(logos.index(installed))
            self.assertEqual(seen, {0, 1, 2}, "each of the three at least once")
            self.assertEqual(setup("remove", machine.c.path).returncode, 0)
            self.assertEqual(machine.c.get("AUTOEXEC.BAT"), AUTOEXEC, "byte for byte as it was")
            self.assertIsNone(machine.c.get("LOGO.SYS"), "there was none before VLOGO")
            code, report = machine.c.fsck()
            self.assertEqual(code, 0, report)
        finally:
            machine.close()

    def test_autoexec_files_as_users_leave_them_run_vlogo_before_windows(self):
        # WIN is a stand-in batch file: DOS goes over to it and never comes
        # back, as it never comes back from Windows. It notes whether a logo
        # was in place when Windows started.
        for name, autoexec in (
                ("^Z at the end, as COPY CON leaves it", AUTOEXEC + b"\x1a"),
                ("Windows started inside an IF", b"@ECHO OFF\r\nIF EXIST C:\\WINDOWS\\WIN.BAT C:\\WINDOWS\\WIN\r\n")):
            with self.subTest(autoexec=name):
                machine = Machine("setup-autoexec")
                try:
                    machine.c.put("AUTOEXEC.BAT", autoexec)
                    machine.c.put("WINDOWS\\WIN.BAT", b"@IF EXIST C:\\LOGO.SYS ECHO logo in place>C:\\WIN.TXT\r\n")
                    self.assertEqual(setup("install", machine.c.path).returncode, 0)
                    logos = [machine.c.get("VLOGO\\LOGO%d.SYS" % n) for n in (1, 2, 3)]
                    machine.put_on_floppy("RUNTEST.COM", read(RUNTEST_COM))
                    machine.run(["A:\\RUNTEST.COM /Q A:\\COMMAND.COM /C C:\\AUTOEXEC.BAT"])
                    self.assertIn(machine.c.get("LOGO.SYS"), logos, "DOS ran VLOGO's line")
                    self.assertEqual(machine.c.get("WIN.TXT"), b"logo in place\r\n", "before Windows started")
                finally:
                    machine.close()

    def test_the_startup_folders_batch_file_runs_vlogo(self):
        machine = Machine("setup-startup")
        try:
            machine.c.make_folder("WINDOWS")
            for folder in ("WINDOWS/Start Menu", "WINDOWS/Start Menu/Programs", "WINDOWS/Start Menu/Programs/StartUp"):
                machine.c.make_folder(folder)
            self.assertEqual(setup("install", machine.c.path, "--startup").returncode, 0)
            logos = [machine.c.get("VLOGO\\LOGO%d.SYS" % n) for n in (1, 2, 3)]
            machine.put_on_floppy("RUNTEST.COM", read(RUNTEST_COM))
            # FreeDOS reads no long names: "Start Menu" by the short name
            # mtools gave it.
            result = machine.run(["A:\\RUNTEST.COM /Q A:\\COMMAND.COM /C C:\\WINDOWS\\STARTM~1\\PROGRAMS\\STARTUP\\VLOGO.BAT"])
            self.assertEqual(result.exit, 0)
            self.assertIn(machine.c.get("LOGO.SYS"), logos, "the batch file ran VLOGO and a logo landed")
            self.assertEqual(result.screen.text().strip(), "", "CLS leaves the window empty, to be closed")
        finally:
            machine.close()


def animated_gif(frames):
    """A 1 x 1 GIF of `frames` frames, each one red pixel."""
    head = b"GIF89a" + bytes([1, 0, 1, 0, 0x80, 0, 0]) + bytes([200, 30, 20, 20, 30, 200])
    frame = b"\x2c" + bytes([0, 0, 0, 0, 1, 0, 1, 0, 0]) + b"\x02\x02\x44\x01\x00"
    return head + frame * frames + b"\x3b"


class FirstHour(unittest.TestCase):
    """What a newcomer meets beyond install, status and remove: the band
    that moves, the standard logos they have, previews into a new folder,
    what the next start puts in place, status for scripts, and a progress
    line while the work takes time."""

    setUp = Setup.setUp
    tearDown = Setup.tearDown
    target = Setup.target
    assert_one_line = Setup.assert_one_line
    tree = Setup.tree

    def pictures(self, *names):
        """Pictures of the sample logos, as PNG files named `names`."""
        subprocess.run([MKLOGO, "samples", self.root], check=True, capture_output=True)
        paths = []
        for n, name in enumerate(names, 1):
            paths.append(os.path.join(self.root, name))
            subprocess.run([MKLOGO, "preview", os.path.join(self.root, "LOGO%d.SYS" % n), "-o", paths[-1]],
                           check=True, capture_output=True)
        return paths

    def test_cycle_gives_the_logos_made_of_pictures_a_moving_band(self):
        c = self.target("folder")
        windows98(c)
        result = setup("install", c.path, "--pictures", *self.pictures("a.png", "b.png", "c.png"), "--cycle", "224")
        self.assertEqual(result.returncode, 0, result.stderr)
        for n in (1, 2, 3):
            check = subprocess.run([MKLOGO, "check", c.host("VLOGO\\LOGO%d.SYS" % n)], capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout)
            self.assertIn("cycling entries 224 to 255", check.stdout)
        self.assertIn(b"--cycle 224", setup("install", "--help").stdout, "the suggested value")

    def test_options_out_of_place_are_refused_and_nothing_changes(self):
        c = self.target("partitioned image")
        windows98(c)
        pictures = self.pictures("a.png", "b.png", "c.png")
        before = c.image_bytes()
        for args, saying in (
                (["install", c.path, "--pictures", *pictures, "--cycle", "2"], "--cycle takes a palette entry from 3 to 255"),
                (["install", c.path, "--pictures", *pictures, "--cycle", "x"], "--cycle takes a palette entry"),
                (["install", c.path, "--pictures", *pictures, "--cycle"], "--cycle needs a palette entry"),
                (["install", c.path, "--cycle", "224"], "--cycle goes with --pictures"),
                (["status", c.path, "--cycle", "224"], "status takes only"),
                (["install", c.path, "--pictures", *pictures, "--cycle", "256"], "--cycle takes a palette entry from 3 to 255"),
                (["install", c.path, "--json", "--preview", "x"], "--preview is for status"),
                (["install", c.path, "--p", "1"], "ambiguous option --p (--pictures, --partition, --preview)"),
                (["remove", c.path, "--pictures", *pictures], "remove takes only --folder, --partition, --dry-run and --json"),
                (["status", c.path, "-x"], "unknown option -x")):
            with self.subTest(args=args[2:]):
                self.assert_one_line(setup(*args), saying, code=2)
                self.assertEqual(c.image_bytes(), before)

    def test_standard_logos_are_padded_on_the_drive_never_in_the_users_files(self):
        for kind in ("folder", "partitioned image"):
            with self.subTest(kind=kind):
                c = self.target(kind)
                windows98(c)
                subprocess.run([MKLOGO, "samples", self.root], check=True, capture_output=True)
                users = []
                for n in (1, 2, 3):
                    users.append(os.path.join(self.root, "STANDARD%d.SYS" % n))
                    # Two of the three as Windows' own tools leave them, 129,078 bytes.
                    write(users[-1], read(os.path.join(self.root, "LOGO%d.SYS" % n))[:129078 if n != 2 else COPY_SIZE])
                kept = [(read(u), os.stat(u).st_mtime_ns) for u in users]
                result = setup("install", c.path, "--logos", *users)
                self.assertEqual(result.returncode, 0, result.stderr)
                for n, (data, _) in enumerate(kept, 1):
                    self.assertEqual(c.get("VLOGO\\LOGO%d.SYS" % n), data + bytes(COPY_SIZE - len(data)))
                self.assertEqual([(read(u), os.stat(u).st_mtime_ns) for u in users], kept, "the user's files as they were")
                self.assertEqual(result.stdout.count(b"padded to 129,080"), 2, result.stdout)
                self.assertEqual(setup("status", c.path).returncode, 0)

    def test_preview_makes_its_folder_as_mkdir_p_does(self):
        c = self.target("folder")
        windows98(c)
        self.assertEqual(setup("install", c.path).returncode, 0)
        os.mkdir(os.path.join(self.root, "there"))
        os.symlink(os.path.join(self.root, "there"), os.path.join(self.root, "link"))
        write(os.path.join(self.root, "file"), b"x")
        for folder, made in (("new", True), ("a/b/c", True), ("there", True), ("link/in", True),
                             ("file/in", False), ("file", False)):
            with self.subTest(folder=folder):
                result = setup("status", c.path, "--preview", os.path.join(self.root, folder))
                if made:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    for n in (1, 2, 3):
                        png = read(os.path.join(self.root, folder, "LOGO%d.PNG" % n))
                        self.assertTrue(png.startswith(b"\x89PNG"))
                else:
                    self.assert_one_line(result, "not a folder")
        self.assertEqual(read(os.path.join(self.root, "file")), b"x")

    def test_status_says_what_the_next_start_puts_in_place(self):
        c = self.target("partitioned image")
        windows98(c)
        self.assertEqual(setup("install", c.path).returncode, 0)
        next_start = (b"C:\\LOGO.SYS: none yet; at the next start VLOGO puts one of LOGO1.SYS to LOGO3.SYS there "
                      b"(picked by the time of day)")
        self.assertIn(next_start, setup("status", c.path).stdout)
        # What VLOGO does at a start: the first 129,080 bytes of one of them.
        c.put("LOGO.SYS", c.get("VLOGO\\LOGO3.SYS")[:COPY_SIZE])
        status = setup("status", c.path).stdout
        self.assertIn(b"C:\\LOGO.SYS: LOGO3.SYS\n", status)
        self.assertNotIn(b"next start", status)

    def test_an_animated_gif_is_said_in_one_warning_line(self):
        c = self.target("folder")
        windows98(c)
        for name, frames in (("moving.gif", 3), ("still.gif", 1)):
            write(os.path.join(self.root, name), animated_gif(frames))
        still = os.path.join(self.root, "still.gif")
        result = setup("install", c.path, "--pictures", os.path.join(self.root, "moving.gif"), still, still)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.decode(), "vlogo-setup: warning: %s: an animated GIF: the logo shows its first "
                         "frame only (2 frames left out)\n" % os.path.join(self.root, "moving.gif"))

    def test_status_json_is_one_object_for_scripts(self):
        def installed(c):
            self.assertEqual(setup("install", c.path).returncode, 0)

        def partly(c):
            installed(c)
            c.disk.delete("VLOGO\\LOGO2.SYS")

        def overlay(c):
            installed(c)
            base = os.path.join(self.root, "base.qcow2")
            subprocess.run(["qemu-img", "convert", "-O", "qcow2", c.path, base], check=True)
            c.path = os.path.join(self.root, "win98.qcow2")
            subprocess.run(["qemu-img", "create", "-f", "qcow2", "-b", "base.qcow2", "-F", "qcow2", c.path],
                           check=True, capture_output=True)

        cases = [
            ("not installed", "partitioned image", lambda c: None, 1),
            ("installed on a folder", "folder", installed, 0),
            ("installed on a disk", "partitioned image", installed, 0),
            ("a logo missing", "partitioned image", partly, 1),
            ("an overlay on its base", "partitioned image", overlay, 0),
        ]
        for name, kind, arrange, code in cases:
            with self.subTest(case=name):
                c = self.target(kind)
                windows98(c)
                arrange(c)
                result = setup("status", c.path, "--json", "--preview", os.path.join(self.root, "previews"))
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(result.stdout.count(b"\n"), 1, "one line: one object")
                found = json.loads(result.stdout)
                self.assertEqual(found["target"], c.path)
                self.assertEqual(found["folder"], "C:\\VLOGO")
                self.assertEqual(found["installed"], code == 0)
                self.assertEqual([f["path"] for f in found["files"]],
                                 ["C:\\VLOGO\\" + n for n in ("VLOGO.COM", "LOGO1.SYS", "LOGO2.SYS", "LOGO3.SYS")])
                if kind == "folder":
                    self.assertIsNone(found["partition"])
                else:
                    self.assertEqual((found["partition"]["number"], found["partition"]["first_sector"]), (1, 63))
                there = [f["path"] for f in found["files"] if f["there"]]
                self.assertEqual(found["missing"]["files"], [f["path"] for f in found["files"] if not f["there"]])
                self.assertEqual(len(found["previews"]), len([p for p in there if "\\LOGO" in p]))
                self.assertEqual(found["version"], 1)
                self.assertEqual(found["command"], "status")
                if name == "not installed":
                    self.assertIsNone(found["start_line"])
                    self.assertTrue(found["missing"]["start_line"])
                    self.assertEqual((found["runs"], found["state"]), ("never", "not-installed"))
                    self.assertFalse(found["logos"]["next_start_puts_one"])
                else:
                    self.assertEqual(found["start_line"], {"file": "C:\\AUTOEXEC.BAT", "line": 3,
                                                           "command": "C:\\VLOGO\\VLOGO.COM"})
                    self.assertEqual(found["runs"], "before-windows")
                if kind != "folder":
                    self.assertEqual(found["partition"]["type"], 6)
                    self.assertEqual(found["partition"]["type_text"], "06h")
                if name == "an overlay on its base":
                    self.assertEqual(found["other_files_read"], [os.path.join(self.root, "base.qcow2")])
                    self.assertTrue(found["logos"]["next_start_puts_one"])

        # A target that cannot be read is an object too, with the one line of stderr.
        result = setup("status", os.path.join(self.root, "nothing.img"), "--json")
        self.assert_one_line(result, "No such file")
        found = json.loads(result.stdout)
        self.assertEqual({k: found[k] for k in ("command", "target", "installed", "error")},
                         {"command": "status", "target": os.path.join(self.root, "nothing.img"), "installed": False,
                          "error": {"kind": "not-found", "message": "No such file or directory"}})

    def test_a_terminal_shows_a_progress_line_while_the_work_takes_time(self):
        """The run slowed at its first flush of the disk, 3 s, as a slow disk
        would: the line shows on a terminal after a second, never elsewhere."""
        def slowed():
            return SyscallGate(os.path.join(self.root, "gate"), "fsync", 1, delay=3)

        c = self.target("partitioned image")
        windows98(c)
        gate = slowed()
        run = gate.start([SETUP, "install", c.path], cwd=STARTED_IN)
        out, err = run.communicate(timeout=60)
        self.assertEqual((run.returncode, err), (0, b""), "no line when standard error is no terminal")
        # Then on a terminal: with the line, with -q, and a Ctrl-C while the line is up.
        for options, shown, interrupted in (([], True, False), (["-q"], False, False), ([], True, True)):
            with self.subTest(options=options, interrupted=interrupted):
                c = self.target("partitioned image")
                windows98(c)
                before = self.tree(c)
                gate = slowed()
                screen = Terminal(width=100)
                try:
                    screen.start(" ".join(gate.command([SETUP, "install", c.path, *options])))
                    gate.wait(timeout=30)
                    time.sleep(1.6)
                    if shown:
                        self.assertRegex(screen.text().strip(), r"^vlogo-setup: writing C: \(\d+ s\)$")
                    else:
                        self.assertEqual(screen.text().strip(), "")
                    if interrupted:
                        screen.send_keys("C-c")
                    self.assertEqual(screen.wait(timeout=60), 128 + signal.SIGINT if interrupted else 0, screen.text())
                    text = screen.text()
                    self.assertNotIn("writing C:", text, "the line cleared")
                    if interrupted:
                        self.assertRegex(text.strip().splitlines()[-1], r"^vlogo-setup: \S+: .*interrupted; nothing was changed$")
                        # New bytes may lie in clusters still free: every file and the FAT as they were.
                        self.assertEqual(self.tree(c), before)
                        self.assertEqual(c.disk.fsck()[0], 0)
                    elif options:
                        self.assertEqual(text.strip(), "", "-q: only errors and warnings")
                    else:
                        self.assertIn("Installed", text)
                finally:
                    screen.close()

class WhatIsVlogos(unittest.TestCase):
    """Only VLOGO's own is taken out, WinDir is followed only where it is a
    folder on C:, a C:\LOGO.SYS VLOGO cannot replace is dealt with, and the
    messages say what is so and what to do; on a folder and on an image."""

    setUp = Setup.setUp
    tearDown = Setup.tearDown
    target = Setup.target
    assert_one_line = Setup.assert_one_line
    tree = Setup.tree
    pictures = FirstHour.pictures

    snapshot = Setup.snapshot

    def test_remove_where_vlogo_never_was_says_so_and_changes_nothing(self):
        for kind in ("folder", "partitioned image"):
            with self.subTest(kind=kind):
                c = self.target(kind)
                windows98(c)
                c.put("LOGO.SYS", b"mine" * 100)
                before = self.snapshot(c)
                for dry in ([], ["--dry-run"]):
                    result = setup("remove", c.path, *dry)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stderr, b"")
                    self.assertIn(("VLOGO is not installed on %s" % c.path).encode(), result.stdout)
                    self.assertTrue(result.stdout.rstrip().endswith(b"nothing to remove"), result.stdout)
                    self.assertNotIn(b"Removed", result.stdout)
                    self.assertEqual(self.snapshot(c), before)
                found = json.loads(setup("remove", c.path, "--json").stdout)
                self.assertEqual((found["nothing_installed"], found["changed"], found["done"], found["plan"]),
                                 (True, False, True, []))

    def test_remove_takes_out_only_files_an_install_wrote(self):
        for kind in ("folder", "partitioned image"):
            with self.subTest(kind=kind):
                # A hand-written line runs a VLOGO.COM in C:\WINDOWS, beside a LOGO1.SYS of the user's.
                c = self.target(kind)
                windows98(c, autoexec=b"@ECHO OFF\r\nC:\\WINDOWS\\VLOGO.COM\r\nWIN\r\n")
                program = read(os.path.join(BUILD, "VLOGO.COM"))
                c.put("WINDOWS\\VLOGO.COM", program)
                c.put("WINDOWS\\LOGO1.SYS", b"the user's own" * 1000)
                result = setup("remove", c.path)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(c.get("WINDOWS\\LOGO1.SYS"), b"the user's own" * 1000)
                self.assertEqual(c.get("WINDOWS\\VLOGO.COM"), program)
                self.assertIn(b"C:\\WINDOWS: VLOGO.COM and LOGO1.SYS stay: no install of VLOGO noted this folder",
                              result.stdout)
                self.assertNotIn(b"VLOGO's files are gone", result.stdout)
                self.assertNotIn(b"VLOGO.COM", c.get("AUTOEXEC.BAT"))

                # A FOLDERS.VLO planted where no install was names the user's empty C:\TOOLS.
                c = self.target(kind)
                windows98(c)
                if kind == "folder":
                    os.makedirs(c.host("TOOLS\\VLOGO"))
                else:
                    c.disk.make_folder("TOOLS")
                    c.disk.make_folder("TOOLS\\VLOGO")
                c.put("TOOLS\\VLOGO\\FOLDERS.VLO", b"TOOLS\r\nTOOLS\\VLOGO\r\n")
                result = setup("install", c.path, "--folder", "C:\\TOOLS\\VLOGO")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(b"FOLDERS.VLO: found where no install of VLOGO was, so not obeyed", result.stdout)
                result = setup("remove", c.path)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(c.has("TOOLS"), "the user's folder stays")
                self.assertTrue(c.has("TOOLS\\VLOGO"), "it was there before install too")
                self.assertFalse(c.has("TOOLS\\VLOGO\\VLOGO.COM"))

    def test_status_and_remove_work_on_the_folder_given(self):
        for kind in ("folder", "partitioned image"):
            with self.subTest(kind=kind):
                c = self.target(kind)
                windows98(c)
                self.assertEqual(setup("install", c.path, "--folder", "C:\\OTHER").returncode, 0)
                self.assertEqual(setup("install", c.path, "--folder", "C:\\TOOLS").returncode, 0)
                # AUTOEXEC.BAT names C:\TOOLS; C:\OTHER was emptied by the second install: make it again.
                self.assertEqual(setup("install", c.path, "--folder", "C:\\OTHER").returncode, 0)
                self.assertEqual(setup("install", c.path, "--folder", "C:\\TOOLS").returncode, 0)
                for name in ("VLOGO.COM", "LOGO1.SYS"):
                    c.put("OTHER\\" + name, c.get("TOOLS\\" + name))
                found = json.loads(setup("status", c.path, "--folder", "C:\\OTHER", "--json").stdout)
                self.assertEqual(found["folder"], "C:\\OTHER")
                self.assertEqual(found["files"][0]["path"], "C:\\OTHER\\VLOGO.COM")
                result = setup("remove", c.path, "--folder", "C:\\OTHER")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(c.has("TOOLS\\VLOGO.COM"), "the folder AUTOEXEC.BAT names is left alone")
                self.assertIn(b"C:\\TOOLS\\VLOGO.COM", c.get("AUTOEXEC.BAT"))

    def test_windir_is_followed_only_as_a_folder_on_c(self):
        for kind in ("folder", "partitioned image"):
            for windir, saying in ((b"\\\\server\\share", "is a network path, not a folder on C:"),
                                   (b"C:\\" + b"W" * 297, "is 300 characters long, more than the 64 of a DOS path"),
                                   (b"C:\\VLOGO", "is VLOGO's folder (C:\\VLOGO)")):
                with self.subTest(kind=kind, windir=windir[:20]):
                    c = self.target(kind)
                    windows98(c, msdos=MSDOS_SYS.replace(b"WinDir=C:\\WINDOWS", b"WinDir=" + windir))
                    before = self.snapshot(c)
                    self.assert_one_line(setup("install", c.path, "--startup"), saying)
                    self.assertEqual(self.snapshot(c), before)
            with self.subTest(kind=kind, windir="c:\\windows"):
                # Lower case is drive C: all the same.
                c = self.target(kind)
                windows98(c, msdos=MSDOS_SYS.replace(b"WinDir=C:\\WINDOWS", b"WinDir=c:\\windows"))
                start_menu(c)
                result = setup("install", c.path, "--startup")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(c.has("WINDOWS\\Start Menu\\Programs\\StartUp\\VLOGO.BAT"))
                self.assertEqual(json.loads(setup("status", c.path, "--json").stdout)["runs"], "at-logon")

    def test_startup_moves_vlogo_and_back_never_two_places(self):
        batch = "WINDOWS\\Start Menu\\Programs\\StartUp\\VLOGO.BAT"
        for kind in ("folder", "partitioned image"):
            with self.subTest(kind=kind):
                c = self.target(kind)
                windows98(c)
                start_menu(c)
                self.assertEqual(setup("install", c.path).returncode, 0)
                result = setup("install", c.path, "--startup")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(b"in place at every logon", result.stdout, "run from the StartUp folder, not at start")
                self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC, "the line is gone")
                self.assertTrue(c.has(batch))
                self.assertEqual(json.loads(setup("status", c.path, "--json").stdout)["runs"], "at-logon")
                result = setup("install", c.path)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(LINE, c.get("AUTOEXEC.BAT"))
                self.assertFalse(c.has(batch), "the batch file is gone")
                self.assertEqual(json.loads(setup("status", c.path, "--json").stdout)["runs"], "before-windows")

    def test_a_logo_sys_vlogo_cannot_replace(self):
        for kind in ("folder", "partitioned image"):
            with self.subTest(kind=kind, logo_sys="read-only and hidden"):
                c = self.target(kind)
                windows98(c)
                original = b"\x42\x4d" + bytes(COPY_SIZE - 2)
                c.put("LOGO.SYS", original, "RHS" if kind != "folder" else "R")
                result = setup("install", c.path)
                self.assertEqual(result.returncode, 0, result.stderr)
                said = [line for line in result.stdout.decode().splitlines() if "read-only" in line]
                self.assertEqual(said, ["C:\\LOGO.SYS: read-only, which would stop VLOGO at every start: the bit is "
                                        "cleared (remove sets it again)"])
                self.assertEqual(set(c.attributes("LOGO.SYS")), set("HS" if kind != "folder" else ""))
                self.assertEqual(c.get("LOGO.SYS"), original)
                status = json.loads(setup("status", c.path, "--json").stdout)
                self.assertEqual((status["warnings"], status["logos"]["logo_sys_replaceable"]), ([], True))
                # What VLOGO does at a start: its own logo in place, with no attributes.
                if kind == "folder":
                    os.unlink(c.host("LOGO.SYS"))
                else:
                    c.disk.delete("LOGO.SYS")
                c.put("LOGO.SYS", c.get("VLOGO\\LOGO2.SYS")[:COPY_SIZE])
                result = setup("remove", c.path)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(c.get("LOGO.SYS"), original)
                self.assertEqual(set(c.attributes("LOGO.SYS")), set("HRS" if kind != "folder" else "R"))
            with self.subTest(kind=kind, logo_sys="made read-only after the install"):
                c = self.target(kind)
                windows98(c)
                self.assertEqual(setup("install", c.path).returncode, 0)
                self.assertTrue(json.loads(setup("status", c.path, "--json").stdout)["changes_logo"])
                c.put("LOGO.SYS", c.get("VLOGO\\LOGO1.SYS")[:COPY_SIZE], "R")
                for args in ([], ["--json"]):
                    result = setup("status", c.path, *args)
                    self.assertIn(b"warning: C:\\LOGO.SYS is read-only: VLOGO cannot replace it at the next start",
                                  result.stderr)
                    if not args:
                        # VLOGO runs, and stops before a logo is in place: the verdict says so.
                        self.assertEqual(result.stdout.decode().splitlines()[-1],
                                         "VLOGO is installed and runs at every start, but cannot put a logo in place "
                                         "as C:\\LOGO.SYS (see the warning)")
                found = json.loads(result.stdout)
                self.assertFalse(found["logos"]["logo_sys_replaceable"])
                self.assertEqual((found["runs"], found["changes_logo"]), ("before-windows", False))
                self.assertIn("cannot put a logo in place", found["verdict"])
                self.assertEqual(len(found["warnings"]), 1)
            with self.subTest(kind=kind, logo_sys="a folder"):
                c = self.target(kind)
                windows98(c)
                if kind == "folder":
                    os.mkdir(c.host("LOGO.SYS"))
                else:
                    c.disk.make_folder("LOGO.SYS")
                before = self.snapshot(c)
                self.assert_one_line(setup("install", c.path), "C:\\LOGO.SYS is a folder")
                self.assertEqual(self.snapshot(c), before)

    def test_messages_name_the_option_and_what_there_is(self):
        c = self.target("partitioned image")
        windows98(c)
        before = self.snapshot(c)
        missing = os.path.join(self.root, "nothing.png")
        self.assert_one_line(setup("install", c.path, "--pictures", missing, missing, missing),
                             "vlogo-setup: --pictures: %s: " % missing)
        self.assert_one_line(setup("install", c.path, "--logos", missing, missing, missing),
                             "vlogo-setup: --logos: %s: " % missing)
        self.assert_one_line(setup("status", c.path, "--partition", "2"),
                             "has no partition 2: its partitions are 1 (FAT16, type 06h)")
        result = setup("install", c.path, "--partition", "2", "--json")
        self.assertEqual(json.loads(result.stdout)["error"]["kind"], "no-partition")
        self.assertEqual(self.snapshot(c), before)
        # --cycle's edges, through a dry run: 3 and 255 taken, 2 and 256 refused (elsewhere).
        pictures = self.pictures("a.png", "b.png", "c.png")
        for first in ("3", "255"):
            result = setup("install", c.path, "--pictures", *pictures, "--cycle", first, "--dry-run")
            self.assertEqual(result.returncode, 0, (first, result.stderr))
        self.assertEqual(self.snapshot(c), before)

    def test_quiet_leaves_only_errors_and_warnings(self):
        c = self.target("folder")
        windows98(c, msdos=MSDOS_SYS.replace(b"BootGUI=1", b"BootGUI=1\r\nLogo=0"))
        for option in ("-q", "--quiet", "--qui"):
            with self.subTest(option=option):
                for command in ("install", "status", "remove"):
                    result = setup(command, c.path, option)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, b"", command)
                    if command != "remove":
                        self.assertIn(b"warning: C:\\MSDOS.SYS has Logo=0", result.stderr)
        self.assert_one_line(setup("status", os.path.join(self.root, "none"), "-q"), "No such file")

    def test_install_and_remove_json_say_what_was_done(self):
        c = self.target("partitioned image")
        windows98(c)
        before = c.image_bytes()
        found = json.loads(setup("install", c.path, "--dry-run", "--json").stdout)
        self.assertEqual((found["command"], found["dry_run"], found["changed"], found["done"]), ("install", True, False, True))
        self.assertIn({"action": "make-folder", "path": "C:\\VLOGO"}, found["plan"])
        self.assertEqual(c.image_bytes(), before)
        result = setup("install", c.path, "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.count(b"\n"), 1, "one line: one object")
        found = json.loads(result.stdout)
        self.assertEqual((found["version"], found["changed"], found["done"]), (1, True, True))
        self.assertEqual(found["partition"]["type"], 6)
        self.assertTrue(found["report"][-1].startswith("Installed:"))
        # On a disk a file is put in place in its own entry: no scratch name.
        self.assertIn({"action": "put-in-place", "path": "C:\\AUTOEXEC.BAT", "to": "C:\\AUTOEXEC.BAT"}, found["plan"])
        found = json.loads(setup("remove", c.path, "--json").stdout)
        self.assertEqual((found["command"], found["nothing_installed"], found["changed"]), ("remove", False, True))
        result = setup("install", c.path, "--logos", "x", "--json")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(json.loads(result.stdout)["error"]["kind"], "usage")

    def test_status_json_gives_null_for_a_logo_sys_that_is_none_of_the_three(self):
        for kind in ("folder", "partitioned image"):
            with self.subTest(kind=kind):
                c = self.target(kind)
                windows98(c)
                c.put("LOGO.SYS", b"BM" + bytes(COPY_SIZE - 2))
                self.assertEqual(setup("install", c.path).returncode, 0)
                found = json.loads(setup("status", c.path, "--json").stdout)["logos"]
                self.assertEqual((found["logo_sys"], found["logo_sys_there"], found["kept"]), (None, True, "logo"))
                c.put("LOGO.SYS", c.get("VLOGO\\LOGO3.SYS")[:COPY_SIZE])
                found = json.loads(setup("status", c.path, "--json").stdout)["logos"]
                self.assertEqual(found["logo_sys"], "LOGO3.SYS")


if __name__ == "__main__":
    unittest.main(verbosity=2)
