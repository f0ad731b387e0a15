"""vlogo-setup end to end: the real tool against a mounted folder and disk
images (partitioned, bare, a fixed VHD), and the whole user story on a real
kernel: FreeDOS boots from the disk image that vlogo-setup prepared, runs its
AUTOEXEC.BAT as Windows 9x's start-up would, and a logo lands."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

import freedos
from freedos import Disk, Machine
from harness import BUILD, COPY_SIZE, MKLOGO, RUNTEST_COM, read, write

SETUP = os.path.join(BUILD, "tools", "vlogo-setup")
LINE = b"C:\\VLOGO\\VLOGO.COM"
AUTOEXEC = b"@ECHO OFF\r\nPATH C:\\WINDOWS;C:\\WINDOWS\\COMMAND\r\nWIN\r\n"


def setup(*args):
    return subprocess.run([SETUP, *args], capture_output=True)


class Target:
    """Drive C: in one of the forms vlogo-setup takes, with the same few
    operations on each: put a file, read one, list a folder."""

    def __init__(self, kind, root):
        self.kind = kind
        if kind == "folder":
            self.path = os.path.join(root, "c")
            os.mkdir(self.path)
            return
        self.path = os.path.join(root, "c.img")
        self.disk = Disk(self.path, floppy=kind == "bare volume")
        if kind == "fixed VHD":
            # A raw disk with a 512-byte footer: what Virtual PC and Hyper-V write.
            with open(self.path, "ab") as f:
                f.write(b"conectix" + bytes(504))

    def put(self, dos_path, data):
        if self.kind == "folder":
            host = os.path.join(self.path, *dos_path.split("\\"))
            os.makedirs(os.path.dirname(host), exist_ok=True)
            write(host, data)
        else:
            parts = dos_path.split("\\")
            for depth in range(1, len(parts)):
                folder = "\\".join(parts[:depth])
                if not self.has(folder):
                    self.disk.make_folder(folder)
            self.disk.put(dos_path, data)

    def get(self, dos_path):
        if self.kind == "folder":
            host = os.path.join(self.path, *dos_path.split("\\"))
            return read(host) if os.path.isfile(host) else None
        return self.disk.get(dos_path)

    def has(self, dos_path):
        if self.kind == "folder":
            return os.path.exists(os.path.join(self.path, *dos_path.split("\\")))
        folder, _, name = dos_path.rpartition("\\")
        return name.upper() in [n.upper() for n in self.disk.names(folder.replace("\\", "/"))]


KINDS = ("folder", "partitioned image", "bare volume", "fixed VHD")


class Setup(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vlogo-setup-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def target(self, kind):
        shutil.rmtree(self.root, ignore_errors=True)
        os.mkdir(self.root)
        return Target(kind, self.root)

    def assert_one_line(self, result, saying):
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.decode().strip().splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn(saying, lines[0])

    def test_install_status_and_remove_on_every_kind_of_target(self):
        for kind in KINDS:
            with self.subTest(target=kind):
                c = self.target(kind)
                c.put("AUTOEXEC.BAT", AUTOEXEC)
                installed = setup("install", c.path)
                self.assertEqual(installed.returncode, 0, installed.stderr)
                self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC.replace(b"WIN\r\n", LINE + b"\r\nWIN\r\n"))
                self.assertEqual(c.get("AUTOEXEC.VLO"), AUTOEXEC, "the original, kept")
                logos = [c.get("VLOGO\\LOGO%d.SYS" % n) for n in (1, 2, 3)]
                self.assertEqual([len(l or b"") for l in logos], [COPY_SIZE] * 3)
                self.assertEqual(c.get("VLOGO\\VLOGO.COM"), read(os.path.join(BUILD, "VLOGO.COM")))

                again = setup("install", c.path)
                self.assertEqual(again.returncode, 0)
                self.assertIn(b"already", again.stdout)
                self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC.replace(b"WIN\r\n", LINE + b"\r\nWIN\r\n"))

                c.put("LOGO.SYS", logos[1])
                status = setup("status", c.path)
                self.assertEqual(status.returncode, 0)
                self.assertIn(b"C:\\LOGO.SYS: LOGO2.SYS", status.stdout)
                self.assertIn(b"runs C:\\VLOGO\\VLOGO.COM", status.stdout)

                removed = setup("remove", c.path)
                self.assertEqual(removed.returncode, 0, removed.stderr)
                self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC, "byte for byte as it was")
                self.assertFalse(c.has("VLOGO"), "the folder is gone")
                self.assertEqual(c.get("LOGO.SYS"), logos[1], "c:\\logo.sys stays")
                self.assertIn(b"C:\\LOGO.SYS: none", setup("status", c.path).stdout)

    def test_autoexec_missing_is_made_and_goes_again(self):
        c = self.target("partitioned image")
        self.assertEqual(setup("install", c.path).returncode, 0)
        self.assertEqual(c.get("AUTOEXEC.BAT"), LINE + b"\r\n")
        self.assertIsNone(c.get("AUTOEXEC.VLO"), "there was no original to keep")
        self.assertEqual(setup("remove", c.path).returncode, 0)
        self.assertIsNone(c.get("AUTOEXEC.BAT"))

    def test_windows_me_and_startup_run_vlogo_from_the_startup_folder(self):
        batch = "WIN98\\Start Menu\\Programs\\StartUp\\VLOGO.BAT"
        for name, arrange, options in (
                ("Windows ME", lambda c: c.put("WIN98\\SYSTEM\\RESTORE\\FILELIST.XML", b"<x/>"), []),
                ("--startup on 98", lambda c: None, ["--startup"])):
            for kind in ("folder", "partitioned image"):
                with self.subTest(windows=name, target=kind):
                    c = self.target(kind)
                    c.put("MSDOS.SYS", b"[Paths]\r\nWinDir=C:\\WIN98\r\n[Options]\r\nBootGUI=1\r\n")
                    c.put("AUTOEXEC.BAT", AUTOEXEC)
                    arrange(c)
                    result = setup("install", c.path, *options)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(c.get(batch), b"@ECHO OFF\r\nC:\\VLOGO\\VLOGO.COM\r\nCLS\r\n")
                    self.assertEqual(c.get("AUTOEXEC.BAT"), AUTOEXEC, "AUTOEXEC.BAT untouched")
                    self.assertIn(b"every logon", setup("status", c.path).stdout)
                    self.assertEqual(setup("remove", c.path).returncode, 0)
                    self.assertIsNone(c.get(batch))

    def test_logo_0_in_msdos_sys_is_warned_of(self):
        c = self.target("folder")
        c.put("MSDOS.SYS", b"[Options]\r\nLogo=0\r\n")
        result = setup("install", c.path)
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"Logo=0", result.stdout)
        self.assertIn(b"Logo=0", setup("status", c.path).stdout)

    def test_pictures_become_the_logos(self):
        c = self.target("folder")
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
            c.put("AUTOEXEC.BAT", b"MZ\x90\x00\x03\x00")
            return []

        def full_image(c):
            c.put("FILLER.DAT", bytes(c.disk.free_bytes() - 200000))
            return []

        def read_only(c):
            os.chmod(c.path, 0o444)
            return []

        cases = [
            ("logos refused", "partitioned image", short_logos, "not a logo that VLOGO installs"),
            ("pictures refused", "folder", not_a_picture, "not a picture"),
            ("AUTOEXEC.BAT not text", "partitioned image", binary_autoexec, "not a text file"),
            ("full image", "bare volume", full_image, "full"),
            ("read-only image", "partitioned image", read_only, "read-only"),
        ]
        for name, kind, arrange, saying in cases:
            with self.subTest(case=name):
                c = self.target(kind)
                if name != "AUTOEXEC.BAT not text":
                    c.put("AUTOEXEC.BAT", AUTOEXEC)
                options = arrange(c)
                before = read(c.path) if kind != "folder" else None
                self.assert_one_line(setup("install", c.path, *options), saying)
                if kind != "folder":
                    self.assertTrue(read(c.path) == before or name == "full image", "the image is unchanged")
                if name == "read-only image":
                    self.assertEqual(setup("status", c.path).returncode, 0, "status only reads")
                os.chmod(c.path, 0o644)
                self.assertFalse(c.has("VLOGO"), "no folder left behind")
                self.assertNotEqual(c.get("AUTOEXEC.BAT"), None)
                self.assertNotIn(LINE, c.get("AUTOEXEC.BAT"))

    def test_broken_images_of_other_formats_are_refused_in_one_line(self):
        for name, head in (("VMDK", b"KDMV" + bytes(508)), ("dynamic VHD", b"conectix" + bytes(504)),
                           ("VDI", bytes(0x40) + b"\x7f\x10\xda\xbe" + bytes(0x1bc))):
            with self.subTest(format=name):
                image = os.path.join(self.root, "disk")
                write(image, head + bytes(4096))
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
            code, report = machine.c.fsck()
            self.assertEqual(code, 0, report)
        finally:
            machine.close()


    def test_the_startup_folders_batch_file_runs_vlogo(self):
        machine = Machine("setup-startup")
        try:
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
