"""SETUP.COM on the real kernels: FreeDOS and MS-DOS 4.0 booted from their
own floppy in A: with VLOGO.IMG in drive B: and a Windows 98-like drive C:
(and MS-DOS booted from C: with VLOGO.IMG in A:, SETUP typed at the prompt).
`B:SETUP` (and `SETUP B:A.BMP ...`) installs; booted as Windows 98 boots,
VLOGO puts a logo in place and the WIN.COM stand-in starts as before;
`SETUP /R` gives the drive back byte for byte, attributes too. Each failure
(a logo missing, a picture of the wrong size, a read-only AUTOEXEC.BAT, a
full C:, a break) ends with its stop code and leaves every file and
attribute of C: as it was, fsck.fat clean. vlogo-setup's boot stories run
through SETUP.COM as well."""

import concurrent.futures
import os
import shutil
import subprocess
import time
import unittest

import boot
import freedos
import test_setup_boot
from harness import BUILD, COPY_SIZE, RUNTEST_COM, read, stop_message

FLOPPY_IMAGE = os.path.join(BUILD, "VLOGO.IMG")
LOGOS = [os.path.join(BUILD, "LOGO%d.SYS" % n) for n in (1, 2, 3)]
PICTURE_SIZE = COPY_SIZE - 2
# freedos.KERNELS' name and boot.KERNELS' name of each kernel.
KERNELS = (("freedos", "FreeDOS"), ("msdos4", "MS-DOS"))
AUTOEXEC = b"@ECHO OFF\r\nPATH C:\\WINDOWS;C:\\WINDOWS\\COMMAND\r\nSET BLASTER=A220 I5 D1 T4\r\nWIN\r\n"
MSDOS_SYS = b"[Paths]\r\nWinDir=C:\\WINDOWS\r\nWinBootDir=C:\\WINDOWS\r\n[Options]\r\nBootGUI=1\r\n"


def picture(n, size=PICTURE_SIZE):
    data = bytearray(read(LOGOS[n])[:PICTURE_SIZE])
    data[2:6] = PICTURE_SIZE.to_bytes(4, "little")
    return bytes(data[:size])


def snapshot(disk):
    """Every file and folder of the drive: {path: (attributes, bytes)},
    a folder's bytes None."""
    listing = subprocess.run(["mattrib", "-/", "-i", disk.image(), "::/*"], capture_output=True, text=True,
                             check=True, env=dict(os.environ, MTOOLS_SKIP_CHECK="1")).stdout
    found = {}
    for line in listing.splitlines():
        attributes, _, path = line.partition("::/")
        if path:
            found[path] = ("".join(attributes.split()), disk.get(path.replace("/", "\\")))
    return found


class Drive:
    """A Windows 98-like C: on `kernel`'s boot machine (boot.Machine), and a
    machine that boots the kernel's own floppy with VLOGO.IMG (a copy) in B:."""

    def __init__(self, kernel, boot_name, name, logo=True, plain_autoexec=False, autoexec=AUTOEXEC, files=None):
        self.booting = boot.Machine(boot_name, name)
        c = self.booting.c
        c.put("AUTOEXEC.BAT", autoexec)
        for path, data in (files or {}).items():
            c.put(path, data)
        if plain_autoexec:  # the archive bit cleared, as a backup leaves it; DOS sets it on a new file
            freedos.run_tool("mattrib", "-i", c.image(), "-a", "::AUTOEXEC.BAT")
        if boot_name == "FreeDOS":  # MS-DOS's own disk has its kernel's MSDOS.SYS there
            c.put("MSDOS.SYS", MSDOS_SYS)
            freedos.run_tool("mattrib", "-i", c.image(), "+r", "+h", "+s", "::MSDOS.SYS")
        if logo:
            c.put("LOGO.SYS", b"BM" + bytes(range(256)) * 504)
        self.setup = freedos.Machine(name, kernel, c=c)
        self.setup.floppy_b = os.path.join(self.setup.root, "b.img")
        shutil.copy(FLOPPY_IMAGE, self.setup.floppy_b)
        os.chmod(self.setup.floppy_b, 0o644)
        self.setup.put_on_floppy("RUNTEST.COM", read(RUNTEST_COM))

    def put_on_b(self, name, data):
        local = os.path.join(self.setup.root, "b.put")
        with open(local, "wb") as f:
            f.write(data)
        freedos.run_tool("mcopy", "-o", "-i", self.setup.floppy_b, local, "::" + name)

    def run(self, arguments="", switches=""):
        """B:\\SETUP.COM with `arguments`: (RUNTEST's Result, standard output)."""
        result = self.setup.run(["A:\\RUNTEST.COM /Q %s B:\\SETUP.COM %s > A:\\OUT.TXT" % (switches, arguments)])
        return result, self.setup.get_from_floppy("OUT.TXT")

    def close(self):
        self.setup.close()
        self.booting.close()


def install_story(kernel, boot_name, logo, plain):
    """Boots once as it is, installs, boots, removes: what each gave."""
    drive = Drive(kernel, boot_name, "install", logo=logo, plain_autoexec=plain)
    try:
        story = {}
        story["before"], _ = drive.booting.boot()
        story["snapshot"] = snapshot(drive.booting.c)
        story["install"] = drive.run()
        story["installed"] = snapshot(drive.booting.c)
        story["after"], story["after_screen"] = drive.booting.boot()
        story["logo_sys"] = drive.booting.c.get("LOGO.SYS")
        story["status"] = drive.run("/S")
        story["remove"] = drive.run("/R")
        story["removed"] = snapshot(drive.booting.c)
        story["fsck"] = drive.booting.c.fsck()
        return story
    finally:
        drive.close()


def pictures_story(kernel, boot_name):
    drive = Drive(kernel, boot_name, "pictures", logo=False)
    try:
        for n, name in enumerate(("A.BMP", "B.BMP", "C.BMP")):
            drive.put_on_b(name, picture(n))
        result = drive.run("B:\\A.BMP B:\\B.BMP B:\\C.BMP")
        return result, [drive.booting.c.get("VLOGO\\LOGO%d.SYS" % n) for n in (1, 2, 3)]
    finally:
        drive.close()


def boot_story(kernel, boot_name, name, autoexec, files):
    """A boot story of vlogo-setup's suite through SETUP.COM: booted before,
    SETUP from B:, booted after, SETUP /R."""
    drive = Drive(kernel, boot_name, name, logo=False, autoexec=autoexec, files=files)
    try:
        before, _ = drive.booting.boot()
        install = drive.run()
        after, screen = drive.booting.boot()
        logo_sys = drive.booting.c.get("LOGO.SYS")
        remove = drive.run("/R")
        return before, install, after, screen, logo_sys, remove, drive.booting.c.get("AUTOEXEC.BAT")
    finally:
        drive.close()


QCODES = {":": "shift-semicolon", "\\": "backslash", " ": "spc", "/": "slash", ".": "dot", "\n": "ret"}


def typed_at_the_prompt(machine, floppy, line):
    """Boots MS-DOS from drive C: (boot.Machine's disk) with `floppy` in
    A:, types `line` at the prompt as a user does, and gives the screen
    once SETUP has ended ("Done." or its stop message)."""
    monitor = os.path.join(machine.root, "typed.sock")
    command = ["qemu-system-i386", "-display", "none", "-no-reboot", "-m", "16", "-boot", "c",
               "-drive", "if=none,id=c,format=raw,file=%s" % machine.c.path, "-device", "ide-hd,drive=c",
               "-drive", "file=%s,format=raw,if=floppy" % floppy, "-qmp", "unix:%s,server=on,wait=off" % monitor]
    qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 60
        qmp = freedos.Qmp(monitor, deadline, qemu)
        try:
            def screen():
                return machine._screen(qmp)

            while [row for row in screen().split("\n") if row.strip()][-1:] not in (["C>"], ["C:\\>"]):
                if time.monotonic() > deadline:
                    raise TimeoutError("no prompt:\n" + screen())
                time.sleep(0.1)
            for character in line + "\n":
                key = QCODES.get(character, character)
                qmp.command("send-key", keys=[{"type": "qcode", "data": part} for part in key.split("-")])
                time.sleep(0.02)
            while "Done." not in screen() and "Runtime error" not in screen():
                if time.monotonic() > deadline:
                    raise TimeoutError("SETUP did not end:\n" + screen())
                time.sleep(0.1)
            time.sleep(0.5)  # the prompt back, DOS's buffers written
            shown = screen()
            qmp.command("quit")
        finally:
            qmp.close()
        qemu.wait(timeout=10)
    finally:
        freedos.end_machine(qemu)
    return shown


def from_c_story():
    """MS-DOS booted from C: with VLOGO.IMG in A:: A:SETUP typed at the
    prompt, the next boot, A:SETUP /R typed."""
    autoexec = b"@ECHO OFF\r\nPATH C:\\WINDOWS\r\nIF EXIST C:\\GO.TXT C:\\WINDOWS\\WIN\r\n"
    machine = boot.Machine("MS-DOS", "from-c")
    try:
        machine.c.put("AUTOEXEC.BAT", autoexec)
        floppy = os.path.join(machine.root, "vlogo.img")
        shutil.copy(FLOPPY_IMAGE, floppy)
        os.chmod(floppy, 0o644)
        story = {"snapshot": snapshot(machine.c)}
        story["install"] = typed_at_the_prompt(machine, floppy, "a:setup")
        story["autoexec"] = machine.c.get("AUTOEXEC.BAT")
        machine.c.put("GO.TXT", b"")
        story["after"], story["after_screen"] = machine.boot()
        story["logo_sys"] = machine.c.get("LOGO.SYS")
        machine.c.delete("GO.TXT")
        story["remove"] = typed_at_the_prompt(machine, floppy, "a:setup /r")
        story["removed"] = snapshot(machine.c)
        story["fsck"] = machine.c.fsck()
        return story
    finally:
        machine.close()


def fill(c, room):
    """Leaves `room` bytes free on C:."""
    c.put("FILLER.DAT", bytes(max(0, c.free_bytes() - room)))


# (name, what is done to the drive first, arguments, switches, code, location)
FAILURES = [
    ("a logo missing", lambda d: freedos.run_tool("mdel", "-i", d.setup.floppy_b, "::LOGO2.SYS"), "", "", 2,
     "0005:0002"),
    ("a picture of the wrong size", lambda d: [d.put_on_b(n, picture(0, PICTURE_SIZE - (n == "C.BMP")))
                                               for n in ("A.BMP", "B.BMP", "C.BMP")],
     "B:\\A.BMP B:\\B.BMP B:\\C.BMP", "", 102, "0005:0002"),
    ("a read-only AUTOEXEC.BAT", lambda d: freedos.run_tool("mattrib", "-i", d.booting.c.image(), "+r",
                                                             "::AUTOEXEC.BAT"), "", "", 5, "0005:0003"),
    ("a read-only LOGO.SYS", lambda d: d.booting.c.put("LOGO.SYS", b"BM" + bytes(129078), read_only=True), "", "",
     5, "0005:0003"),
    ("a full C:", lambda d: fill(d.booting.c, 200 * 1024), "", "", 101, "0005:0005"),
    ("a break at the first write", lambda d: None, "", "/B", 255, None),
]


def failure_story(kernel, boot_name, case):
    name, prepare, arguments, switches, _, _ = case
    drive = Drive(kernel, boot_name, name)
    try:
        prepare(drive)
        before = snapshot(drive.booting.c)
        result, out = drive.run(arguments, switches)
        return result, out, before, snapshot(drive.booting.c), drive.booting.c.fsck()
    finally:
        drive.close()


class SetupOnRealKernels(unittest.TestCase):
    def assert_same_drive(self, after, before):
        """The same files and folders with the same attributes and bytes."""
        self.assertEqual({path: attributes for path, (attributes, _) in after.items()},
                         {path: attributes for path, (attributes, _) in before.items()}, "files and attributes")
        self.assertEqual([path for path in before if after[path][1] != before[path][1]], [], "files changed")

    @classmethod
    def setUpClass(cls):
        cls.kernels = [(k, b) for k, b in KERNELS if freedos.available(k) and boot.available(b)]
        if not cls.kernels:
            raise unittest.SkipTest("no QEMU, or neither kernel's floppy and disk")
        jobs = {}
        workers = max(2, min(8, len(os.sched_getaffinity(0))))
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            for kernel, boot_name in cls.kernels:
                # FreeDOS with a LOGO.SYS and no archive bit on AUTOEXEC.BAT; MS-DOS without either.
                freedos_like = kernel == "freedos"
                jobs[(kernel, "install")] = pool.submit(install_story, kernel, boot_name, freedos_like, freedos_like)
                jobs[(kernel, "pictures")] = pool.submit(pictures_story, kernel, boot_name)
                for case in FAILURES:
                    jobs[(kernel, case[0])] = pool.submit(failure_story, kernel, boot_name, case)
                if kernel == "msdos4":
                    jobs[("msdos4", "from C:")] = pool.submit(from_c_story)
                for name, autoexec, files, kernels in test_setup_boot.CASES:
                    if boot_name in kernels:
                        jobs[(kernel, "story", name)] = pool.submit(boot_story, kernel, boot_name, name, autoexec,
                                                                     files)
            cls.results = {key: job.result() for key, job in jobs.items()}

    def test_setup_installs_vlogo_runs_at_boot_and_setup_r_gives_the_drive_back(self):
        for kernel, _ in self.kernels:
            with self.subTest(kernel=kernel):
                story = self.results[(kernel, "install")]
                result, out = story["install"]
                self.assertEqual((result.exit, out), (0, b""), result.screen.text())
                self.assertIn("C:\\AUTOEXEC.BAT: now runs C:\\VLOGO\\VLOGO.COM on line 4", result.screen.text())
                installed = story["installed"]
                self.assertEqual(installed["AUTOEXEC.BAT"][1],
                                 AUTOEXEC.replace(b"WIN\r\n", b"C:\\VLOGO\\VLOGO.COM\r\nWIN\r\n"))
                self.assertEqual(installed["AUTOEXEC.BAT"][0], story["snapshot"]["AUTOEXEC.BAT"][0],
                                 "AUTOEXEC.BAT keeps its attributes")
                self.assertTrue(installed["AUTOEXEC.VLO"][1] == AUTOEXEC)
                self.assertTrue(installed["VLOGO/VLOGO.COM"][1] == read(os.path.join(BUILD, "VLOGO.COM")))
                logos = [read(path) for path in LOGOS]
                self.assertTrue(story["logo_sys"] in logos, "VLOGO ran at boot\n" + story["after_screen"])
                self.assertIsNotNone(story["before"], "Windows started before the install")
                self.assertIsNotNone(story["after"], story["after_screen"])
                self.assertEqual(story["after"].split(" logo=")[0], story["before"].split(" logo=")[0],
                                 "Windows starts as before")
                self.assertTrue(story["after"].endswith(" logo=%d" % COPY_SIZE), story["after"])
                status, out = story["status"]
                self.assertEqual((status.exit, out), (0, b""))
                self.assertIn("VLOGO is installed and runs at every start.", status.screen.text())
                remove, out = story["remove"]
                self.assertEqual((remove.exit, out), (0, b""), remove.screen.text())
                self.assert_same_drive(story["removed"], story["snapshot"])
                self.assertEqual(story["fsck"][0], 0, story["fsck"][1])

    def test_the_boot_stories_run_vlogo_and_start_windows_as_before(self):
        """vlogo-setup's boot stories, installed by SETUP.COM instead."""
        logos = [read(path) for path in LOGOS]
        stories = [key for key in self.results if key[1] == "story"]
        self.assertGreater(len(stories), 20)
        for key in stories:
            kernel, _, name = key
            autoexec = next(case[1] for case in test_setup_boot.CASES if case[0] == name)
            with self.subTest(kernel=kernel, autoexec=name):
                before, (install, out), after, screen, logo_sys, (remove, remove_out), restored = self.results[key]
                self.assertEqual((install.exit, out), (0, b""), install.screen.text())
                self.assertEqual((remove.exit, remove_out), (0, b""), remove.screen.text())
                self.assertTrue(restored == autoexec, "SETUP /R gives AUTOEXEC.BAT back byte for byte")
                self.assertTrue(logo_sys in logos, "VLOGO ran at boot and a logo landed\n" + screen)
                if before is None:
                    self.assertIsNone(after, "Windows starts no more than before:\n" + screen)
                    continue
                self.assertTrue(before.endswith(" logo=none"), before)
                self.assertEqual(after, before.replace(" logo=none", " logo=%d" % COPY_SIZE),
                                 "Windows starts as before, the logo in place:\n" + screen)

    def test_ms_dos_from_c_with_the_floppy_in_a_typed_at_the_prompt(self):
        if ("msdos4", "from C:") not in self.results:
            self.skipTest("no MS-DOS 4.0")
        story = self.results[("msdos4", "from C:")]
        self.assertIn("C:\\AUTOEXEC.BAT: now runs C:\\VLOGO\\VLOGO.COM on line 3", story["install"])
        self.assertIn("  From: A:\\\n", story["install"])
        self.assertIn("Done.", story["install"])
        self.assertEqual(story["autoexec"], b"@ECHO OFF\r\nPATH C:\\WINDOWS\r\nC:\\VLOGO\\VLOGO.COM\r\n"
                                            b"IF EXIST C:\\GO.TXT C:\\WINDOWS\\WIN\r\n")
        self.assertTrue(story["logo_sys"] in [read(path) for path in LOGOS], story["after_screen"])
        self.assertIsNotNone(story["after"], story["after_screen"])
        self.assertTrue(story["after"].endswith(" logo=%d" % COPY_SIZE), story["after"])
        self.assertIn("Done.", story["remove"])
        self.assert_same_drive(story["removed"], story["snapshot"])
        self.assertEqual(story["fsck"][0], 0, story["fsck"][1])

    def test_three_pictures_from_the_floppy_become_the_logos(self):
        for kernel, _ in self.kernels:
            with self.subTest(kernel=kernel):
                (result, out), logos = self.results[(kernel, "pictures")]
                self.assertEqual((result.exit, out), (0, b""), result.screen.text())
                for n, logo in enumerate(logos):
                    self.assertTrue(logo == picture(n) + b"\0\0", "LOGO%d.SYS: the picture padded" % (n + 1))

    def test_each_failure_stops_with_its_code_and_leaves_the_drive_as_it_was(self):
        for kernel, _ in self.kernels:
            for name, _, _, _, code, location in FAILURES:
                with self.subTest(kernel=kernel, failure=name):
                    result, out, before, after, fsck = self.results[(kernel, name)]
                    self.assertEqual(result.exit, code, result.screen.text())
                    if location:
                        self.assertEqual(out, stop_message(code, location))
                    self.assert_same_drive(after, before)
                    self.assertEqual(fsck[0], 0, fsck[1])


if __name__ == "__main__":
    if not any(freedos.available(k) and boot.available(b) for k, b in KERNELS):
        print("no qemu-system-i386, or neither kernel's floppy and disk: SETUP.COM's boot suite is skipped")
        raise SystemExit(77)
    unittest.main(verbosity=2)
