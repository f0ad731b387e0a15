"""vlogo-setup floppy: the 1.44 MB floppy image it makes, read by readers of
its own (fsck.fat, mtools, MS-DOS 4.0 and FreeDOS from drive B:); the
build's VLOGO.IMG byte for byte without pictures or logos, and with them the
logos install puts on a drive; every refusal, failure and interruption
before the image is complete leaving nothing at all."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

import boot
import freedos
from harness import BUILD, MKLOGO, Checks, read, write
from pictures import png_bytes

SETUP = os.path.join(BUILD, "tools", "vlogo-setup")
VLOGO_IMG = os.path.join(BUILD, "VLOGO.IMG")
FLOPPY_BYTES = 1474560
LOGO_NAMES = ["LOGO%d.SYS" % n for n in (1, 2, 3)]
FLOPPY_FILES = ["SETUP.COM", "VLOGO.COM"] + LOGO_NAMES + ["README.TXT"]
MTOOLS = dict(os.environ, MTOOLS_SKIP_CHECK="1")
STANDARD_LOGO_SIZE = 129078


def built(name):
    """A file as the build made it."""
    return read(os.path.join(BUILD, "dist", name) if name == "README.TXT" else os.path.join(BUILD, name))


def setup(*args, cwd=None):
    return subprocess.run([SETUP, *args], capture_output=True, cwd=cwd)


def windows98_folder(path):
    """A folder that looks like a Windows 98 drive C:."""
    os.makedirs(os.path.join(path, "WINDOWS"))
    write(os.path.join(path, "IO.SYS"), b"\xe9" + bytes(2047))
    write(os.path.join(path, "MSDOS.SYS"), b"[Paths]\r\nWinDir=C:\\WINDOWS\r\nWinBootDir=C:\\WINDOWS\r\n")
    write(os.path.join(path, "WINDOWS", "WIN.COM"), b"\xe9" + bytes(511))
    write(os.path.join(path, "AUTOEXEC.BAT"), b"@ECHO OFF\r\nWIN\r\n")
    return path


def pictures(folder):
    """Three 320 x 400 pictures of their own colours, as a paint program saves them."""
    paths = []
    for n in (1, 2, 3):
        paths.append(os.path.join(folder, "picture%d.png" % n))
        write(paths[-1], png_bytes(320, 400, lambda x, y: ((x * 4 + n * 60) % 256, (y * 3) % 256, n * 80)))
    return paths


def mtools_listing(image):
    done = subprocess.run(["mdir", "-b", "-i", image, "::"], capture_output=True, text=True, env=MTOOLS)
    return sorted(line.split("/")[-1] for line in done.stdout.split())


def strace_available():
    return shutil.which("strace") is not None


class Floppy(Checks):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vlogo-floppy-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def folder(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path)
        return path

    def assert_floppy(self, image, logos):
        """A 1.44 MB FAT12 floppy labelled VLOGO, laid out as MS-DOS 4.0
        reads one in drive B: (mkfs.fat -C -F 12 -f 2 -r 224 -s 1 -S 512
        -M 0xF0 FILE 1440), fsck.fat clean, holding the built files and
        `logos`, read back by mtools byte for byte."""
        data = read(image)
        self.assertEqual(len(data), FLOPPY_BYTES)
        fields = (int.from_bytes(data[11:13], "little"), data[13], int.from_bytes(data[14:16], "little"), data[16],
                  int.from_bytes(data[17:19], "little"), int.from_bytes(data[19:21], "little"), data[21],
                  int.from_bytes(data[22:24], "little"), int.from_bytes(data[24:26], "little"),
                  int.from_bytes(data[26:28], "little"))
        # bytes a sector, sectors a cluster, reserved, FATs, root entries, sectors, media, FAT sectors, track, heads
        self.assertEqual(fields, (512, 1, 1, 2, 224, 2880, 0xF0, 9, 18, 2))
        self.assertEqual((data[43:54], data[54:62], data[510:512]), (b"VLOGO      ", b"FAT12   ", b"\x55\xAA"))
        done = subprocess.run(["fsck.fat", "-n", image], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        label = subprocess.run(["mlabel", "-s", "-i", image, "::"], capture_output=True, text=True, env=MTOOLS)
        self.assertEqual(label.stdout.strip(), "Volume label is VLOGO", label.stderr)
        self.assertEqual(mtools_listing(image), sorted(FLOPPY_FILES))
        want = {name: built(name) for name in FLOPPY_FILES}
        want.update(zip(LOGO_NAMES, logos))
        for name in FLOPPY_FILES:
            with self.subTest(file=name):
                copied = subprocess.run(["mtype", "-i", image, "::" + name], capture_output=True, env=MTOOLS).stdout
                self.assertTrue(copied == want[name], "%s as it should be (%d bytes)" % (name, len(copied)))

    # ---- what it makes ----

    def test_without_pictures_or_logos_it_is_the_build_s_vlogo_img(self):
        """The same files make the same bytes: the build's VLOGO.IMG, made by
        this command too, and the same again on a second run."""
        folder = self.folder("out")
        for name in ("first.img", "second.img"):
            done = setup("floppy", os.path.join(folder, name))
            self.assertEqual((done.returncode, done.stderr), (0, b""))
            self.assertEqual(done.stdout.decode(), "%s: a 1.44 MB floppy with SETUP.COM, VLOGO.COM, the sample logos "
                             "and README.TXT; attach it as drive A: or B: and run SETUP from it.\n"
                             % os.path.join(folder, name))
        self.assertEqual(sorted(os.listdir(folder)), ["first.img", "second.img"], "no scratch file left")
        image = os.path.join(folder, "first.img")
        self.assertTrue(read(image) == read(VLOGO_IMG), "the build's VLOGO.IMG, byte for byte")
        self.assertTrue(read(image) == read(os.path.join(folder, "second.img")))
        self.assert_floppy(image, [built(name) for name in LOGO_NAMES])
        self.assertEqual(os.stat(image).st_mode & 0o777, 0o666 & ~current_umask(), "as a new file is made")

    def test_its_logos_are_the_ones_install_puts_on_a_drive(self):
        """--pictures (with and without --cycle) and --logos (a standard logo
        of 129,078 bytes padded, the file given left as it is): the floppy's
        logos are what install writes to C:\\VLOGO from the same files."""
        given = pictures(self.root)
        standard = []
        for n, name in enumerate(LOGO_NAMES):
            standard.append(os.path.join(self.root, "standard%d.bmp" % n))
            logo = bytearray(built(name)[:STANDARD_LOGO_SIZE])
            logo[2000] ^= 0xFF  # a pixel of its own: not the sample
            write(standard[-1], bytes(logo))
        cases = [
            ("pictures", ["--pictures", *given]),
            ("pictures with --cycle", ["--pictures", *given, "--cycle", "224"]),
            ("standard logos", ["--logos", *standard]),
        ]
        for name, options in cases:
            with self.subTest(case=name):
                case = self.folder(name.replace(" ", "-"))
                drive = windows98_folder(os.path.join(case, "c"))
                installed = setup("install", drive, *options)
                self.assertEqual(installed.returncode, 0, installed.stderr)
                logos = [read(os.path.join(drive, "VLOGO", logo)) for logo in LOGO_NAMES]
                self.assertTrue(logos[0] != built("LOGO1.SYS"), "the user's own, not the samples")
                image = os.path.join(case, "MINE.IMG")
                done = setup("floppy", image, *options)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assert_floppy(image, logos)
                if "--cycle" in options:
                    check = subprocess.run([MKLOGO, "check", os.path.join(drive, "VLOGO", "LOGO1.SYS")],
                                           capture_output=True, text=True)
                    self.assertIn("cycling entries 224 to 255", check.stdout)
                if name == "standard logos":
                    self.assertIn(b"padded to 129,080", done.stdout)
                    self.assertEqual(len(read(standard[0])), STANDARD_LOGO_SIZE, "the file given stays as it is")

    # ---- refusals: nothing written, nothing left ----

    def test_refusals_leave_the_folder_as_it_was(self):
        """One line and nothing written: FILE already there (a file of the
        user's, a link that leads nowhere, a folder), a picture missing or a
        logo refused (the line install gives), options out of place, no
        FILE, a folder that is not there."""
        given = pictures(self.root)
        missing = [given[0], os.path.join(self.root, "missing.png"), given[2]]
        short = os.path.join(self.root, "short.sys")
        write(short, b"BM" + bytes(1000))

        def users_file(folder):
            write(os.path.join(folder, "F.IMG"), b"the user's own")

        def dangling_link(folder):
            os.symlink(os.path.join(folder, "nowhere.img"), os.path.join(folder, "F.IMG"))

        def a_folder(folder):
            os.mkdir(os.path.join(folder, "F.IMG"))

        # (name, what is there first, arguments after FILE, what the line says or the install line it repeats, status)
        cases = [
            ("a file of the user's", users_file, [], "F.IMG: is there already: remove it or name another file", 1),
            ("a link to nowhere", dangling_link, [], "is there already: remove it or name another file", 1),
            ("a folder", a_folder, [], "is there already", 1),
            ("a missing picture", None, ["--pictures", *missing], ("install", "--pictures", *missing), 1),
            ("a logo refused", None, ["--logos", short, short, short], ("install", "--logos", short, short, short), 1),
            ("pictures and logos", None, ["--pictures", *given, "--logos", short, short, short],
             "--pictures or --logos, not both", 2),
            ("--folder", None, ["--folder", "C:\\VLOGO"], "floppy takes only --pictures or --logos, --cycle and -q", 2),
            ("--dry-run", None, ["--dry-run"], "floppy takes only", 2),
            ("--cycle alone", None, ["--cycle", "224"], "--cycle goes with --pictures", 2),
        ]
        for name, prepare, options, saying, status in cases:
            with self.subTest(case=name):
                folder = self.folder(name.replace(" ", "-").replace("'", ""))
                if prepare:
                    prepare(folder)
                before = snapshot(folder)
                done = setup("floppy", os.path.join(folder, "F.IMG"), *options)
                if isinstance(saying, tuple):  # the very line install gives for the same files
                    drive = windows98_folder(os.path.join(self.root, "c-" + name.replace(" ", "-")))
                    install = setup(saying[0], drive, *saying[1:])
                    self.assertEqual(install.returncode, 1, install.stderr)
                    saying = install.stderr.decode().strip()
                    self.assertIn(os.path.basename(options[2] if "missing" in name else short), saying)
                self.assert_one_line(done, saying, status)
                self.assertEqual(done.stdout, b"")
                self.assertEqual(snapshot(folder), before, "the folder as it was")
        self.assert_one_line(setup("floppy"), "which file? (the floppy image to make)", 2)
        nowhere = os.path.join(self.root, "no-such-folder", "F.IMG")
        self.assert_one_line(setup("floppy", nowhere), "cannot be made there: No such file or directory")
        self.assertFalse(os.path.exists(os.path.dirname(nowhere)))

    def test_a_full_disk_leaves_nothing(self):
        """A file system with no room for the image: told at once, nothing left."""
        folder = self.folder("small")
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=300k", "tmpfs", folder],
                          capture_output=True).returncode != 0:
            self.skipTest("no tmpfs can be mounted here")
        try:
            done = setup("floppy", os.path.join(folder, "F.IMG"))
            self.assert_one_line(done, "F.IMG: no room for the image (1,440 KiB): No space left on device")
            self.assertEqual(os.listdir(folder), [])
        finally:
            subprocess.run(["umount", folder], check=True)

    @unittest.skipUnless(strace_available(), "no strace")
    def test_a_failing_call_leaves_nothing(self):
        """The calls that write the image failing (strace injects the error):
        one line naming it, and nothing in the folder."""
        cases = [
            ("fallocate", 1, "ENOSPC", "no room for the image"),
            ("pwrite64", 1, "EIO", "cannot be written: Input/output error"),
            ("pwrite64", 20, "EIO", "cannot be written: Input/output error"),
            ("fsync", 1, "EIO", "cannot be written: Input/output error"),
            ("renameat2", 1, "EACCES", "cannot be put in place: Permission denied"),
        ]
        for call, when, error, saying in cases:
            with self.subTest(call=call, when=when):
                folder = self.folder("%s-%d" % (call, when))
                done = subprocess.run(["strace", "-o", os.devnull, "-e", "trace=" + call, "-e",
                                       "inject=%s:error=%s:when=%d" % (call, error, when),
                                       SETUP, "floppy", os.path.join(folder, "F.IMG")], capture_output=True)
                self.assert_one_line(done, saying)
                self.assertEqual(os.listdir(folder), [])

    @unittest.skipUnless(strace_available(), "no strace")
    def test_an_interruption_leaves_nothing_or_the_whole_image(self):
        """SIGINT, SIGTERM or SIGHUP (strace delivers it as the call starts):
        before the rename, nothing is left and the run ends by the signal;
        from the rename on, the image is complete, the report said, and then
        the run ends by the signal."""
        cases = [
            ("fchmod", 1, signal.SIGINT, False),  # just after the scratch file is made
            ("fallocate", 1, signal.SIGHUP, False),
            ("pwrite64", 1, signal.SIGTERM, False),
            ("pwrite64", 20, signal.SIGINT, False),
            ("fsync", 1, signal.SIGTERM, False),
            ("renameat2", 1, signal.SIGINT, True),
            ("fsync", 2, signal.SIGHUP, True),  # the folder's
        ]
        for call, when, ending, complete in cases:
            with self.subTest(call=call, when=when, signal=ending.name):
                folder = self.folder("%s-%d-%s" % (call, when, ending.name))
                image = os.path.join(folder, "F.IMG")
                done = subprocess.run(["strace", "-o", os.devnull, "-e", "trace=" + call, "-e",
                                       "inject=%s:signal=%s:when=%d" % (call, ending.name[3:], when),
                                       SETUP, "floppy", image], capture_output=True)
                self.assertEqual(done.returncode, -ending, done.stderr)
                if complete:
                    self.assertEqual(os.listdir(folder), ["F.IMG"])
                    self.assertTrue(read(image) == read(VLOGO_IMG), "the whole image")
                    self.assertIn(b"a 1.44 MB floppy", done.stdout)
                    self.assertEqual(done.stderr.decode(), "vlogo-setup: %s: interrupted after the image was "
                                     "complete (as reported)\n" % image)
                else:
                    self.assertEqual(os.listdir(folder), [], "nothing left")
                    self.assertEqual((done.stdout, done.stderr.decode()), (b"", "vlogo-setup: %s: interrupted\n" % image))


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def snapshot(folder):
    """Every name in the folder with what it is: bytes, a link's target, or a folder."""
    found = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        found[name] = ("link", os.readlink(path)) if os.path.islink(path) else \
            ("folder",) if os.path.isdir(path) else ("file", read(path))
    return found


# freedos.KERNELS' name and boot.KERNELS' name of each kernel.
KERNELS = (("msdos4", "MS-DOS"), ("freedos", "FreeDOS"))


class FloppyOnRealKernels(unittest.TestCase):
    """The user's floppy in drive B: of MS-DOS 4.0 and FreeDOS, booted from
    their own floppy with a Windows 98-like C:: B:SETUP installs the logos
    made from the pictures, and COPY /B takes SETUP.COM and README.TXT off
    it, all of them byte for byte."""

    def test_dos_reads_the_floppy_in_drive_b(self):
        from test_setup_com_boot import Drive  # the SETUP.COM suites' machine: its floppy in A:, VLOGO.IMG in B:
        kernels = [(k, b) for k, b in KERNELS if freedos.available(k) and boot.available(b)]
        if not kernels:
            self.skipTest("no QEMU, or neither kernel's floppy and disk")
        root = tempfile.mkdtemp(prefix="vlogo-floppy-dos-")
        try:
            image = os.path.join(root, "MINE.IMG")
            given = pictures(root)
            done = setup("floppy", image, "--pictures", *given, "--cycle", "224")
            self.assertEqual(done.returncode, 0, done.stderr)
            logos = [subprocess.run(["mtype", "-i", image, "::" + name], capture_output=True, env=MTOOLS,
                                    check=True).stdout for name in LOGO_NAMES]
            drive = windows98_folder(os.path.join(root, "c"))
            self.assertEqual(setup("install", drive, "--pictures", *given, "--cycle", "224").returncode, 0)
            self.assertEqual(logos, [read(os.path.join(drive, "VLOGO", name)) for name in LOGO_NAMES])
            for kernel, boot_name in kernels:
                with self.subTest(kernel=kernel):
                    machine = Drive(kernel, boot_name, "floppy", logo=False)
                    try:
                        shutil.copy(image, machine.setup.floppy_b)
                        result = machine.setup.run([
                            "COPY /B B:\\SETUP.COM C:\\SETUP.COM > NUL",
                            "COPY /B B:\\README.TXT C:\\README.TXT > NUL",
                            "A:\\RUNTEST.COM /Q B:\\SETUP.COM > A:\\OUT.TXT"])
                        self.assertEqual(result.exit, 0, result.screen.text())
                        c = machine.booting.c
                        for name, logo in zip(LOGO_NAMES, logos):
                            self.assertTrue(c.get("VLOGO\\" + name) == logo, name + " from B:, byte for byte")
                        self.assertTrue(c.get("VLOGO\\VLOGO.COM") == built("VLOGO.COM"))
                        self.assertTrue(c.get("SETUP.COM") == built("SETUP.COM"))
                        self.assertTrue(c.get("README.TXT") == built("README.TXT"))
                        code, report = c.fsck()
                        self.assertEqual(code, 0, report)
                    finally:
                        machine.close()
        finally:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
