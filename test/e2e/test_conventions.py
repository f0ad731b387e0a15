"""The host tools' command-line conventions as a user meets them: options
named when refused, `--` ending the options, mklogo's progress line on a
terminal (and its absence off one or with -q)."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import fed_files
from harness import COPY_SIZE, MKLOGO, VLOGO
from pictures import png_bytes, write_png
from terminal import Terminal



def mklogo(*args, cwd=None):
    return subprocess.run([MKLOGO, *args], capture_output=True, text=True, cwd=cwd)


def wait_for(condition, what, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("waited in vain for " + what)


def striped_picture(width=200, height=100):
    return png_bytes(width, height, lambda x, y: (x % 256, y % 256, 120))


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vlogo-conventions-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)


class MkLogoOptions(Folder):
    def test_a_refused_option_is_named_and_nothing_is_made(self):
        cases = [
            (["make", "picture.png", "--colour", "-o", "LOGO.SYS"], "make: unknown option --colour"),
            (["make", "picture.png", "--colour=red", "-o", "LOGO.SYS"], "make: unknown option --colour"),
            (["make", "picture.png", "-xq", "-o", "LOGO.SYS"], "make: unknown option -x"),
            (["make", "picture.png", "-o"], "make: -o needs a file"),
            (["make", "picture.png", "-o", "LOGO.SYS", "--cycle"], "make: --cycle needs a number"),
            (["make", "picture.png", "-o", "LOGO.SYS", "--fit=2"], "make: --fit takes no value"),
            (["make", "picture.png", "-o", "LOGO.SYS", "--f"], "make: ambiguous option --f"),
            (["preview", "LOGO.SYS", "-o", "LOGO.png", "--gif"], "preview: --gif needs a file"),
            (["check", "LOGO.SYS", "-o", "x"], "check takes no -o"),
            (["check", "LOGO.SYS", "--fill"], "check takes no --fill"),
        ]
        write_png(self.path("picture.png"), 20, 10, lambda x, y: (200, 30, 20))
        for args, reason in cases:
            with self.subTest(args=" ".join(args)):
                done = mklogo(*args, cwd=self.folder)
                self.assertEqual((done.returncode, done.stdout), (2, ""))
                self.assertEqual(done.stderr, "mklogo: %s (see mklogo --help)\n" % reason)
                self.assertEqual(sorted(os.listdir(self.folder)), ["picture.png"])

    def test_double_dash_ends_the_options(self):
        # Files named like options, as a careless download may be.
        for name in ("-dash.png", "--help"):
            with open(self.path(name), "wb") as f:
                f.write(striped_picture())
        for picture, logo in (("-dash.png", "-LOGO1.SYS"), ("--help", "--fit")):
            with self.subTest(picture=picture):
                done = mklogo("make", "-o", logo, "-q", "--", picture, cwd=self.folder)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertEqual(os.path.getsize(self.path(logo)), COPY_SIZE)
                checked = mklogo("check", "--", logo, cwd=self.folder)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                self.assertTrue(checked.stdout.startswith(logo + ": good"), checked.stdout)

    def test_vlogo_reads_no_option_after_a_double_dash(self):
        drive = self.path("c")
        os.mkdir(drive)
        shutil.copy(VLOGO, self.path("vlogo"))
        for n in (1, 2, 3):
            with open(self.path("LOGO%d.SYS" % n), "wb") as f:
                f.write(bytes([n]) * COPY_SIZE)
        # Without a terminal, so no report is drawn; --help after -- is an
        # argument like any other, and the program runs.
        done = subprocess.run([self.path("vlogo"), "--", "--help"], env=dict(os.environ, VORAN_DRIVE_C=drive),
                              stdin=subprocess.DEVNULL, capture_output=True, start_new_session=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout), (0, b""))
        self.assertEqual(os.path.getsize(os.path.join(drive, "logo.sys")), COPY_SIZE)


class MkLogoProgress(Folder):
    """A picture whose reads wait for the test (fed_files), so that making
    the logo takes as long as the test wants."""

    def setUp(self):
        super().setUp()
        if not fed_files.available():
            self.skipTest("the fed folder needs root and /dev/fuse")
        self.picture = striped_picture()
        self.mountpoint = self.path("fed")
        os.mkdir(self.mountpoint)
        self.fed = fed_files.FedFolder(self.mountpoint, {"photo.png": len(self.picture)})
        self.fed.feed(self.picture[:33])  # the signature and the header chunk
        self.terminal = None

    def tearDown(self):
        self.fed.close()
        if self.terminal is not None:
            self.terminal.close()
        super().tearDown()

    def waiting_for_the_rest(self):
        wait_for(lambda: self.fed.waiting, "mklogo to wait for the rest of the picture")

    def check_logo(self, logo):
        done = mklogo("check", logo)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def make_in_terminal(self, *options):
        self.terminal = Terminal()
        self.terminal.start("%s make fed/photo.png -o LOGO1.SYS %s" % (os.path.abspath(MKLOGO), " ".join(options)),
                            setup="cd %s;" % self.folder)
        return self.path("LOGO1.SYS")

    def test_a_terminal_shows_what_is_being_made_after_a_second_and_the_line_goes_when_done(self):
        logo = self.make_in_terminal()
        wait_for(lambda: "mklogo: making LOGO1.SYS from fed/photo.png (" in self.terminal.text(),
                 "the progress line")
        self.assertRegex(self.terminal.text().strip(), r"^mklogo: making LOGO1.SYS from fed/photo.png \(\d+ s\)$")
        self.fed.feed(self.picture[33:])
        self.assertEqual(self.terminal.wait(), 0)
        self.assertEqual(self.terminal.text().strip(), "", "the line cleared")
        self.check_logo(logo)

    def test_no_line_with_q(self):
        logo = self.make_in_terminal("-q")
        self.waiting_for_the_rest()
        time.sleep(1.6)
        self.assertEqual(self.terminal.text().strip(), "")
        self.fed.feed(self.picture[33:])
        self.assertEqual(self.terminal.wait(), 0)
        self.assertEqual(self.terminal.text().strip(), "")
        self.check_logo(logo)

    def test_no_line_when_standard_error_is_not_a_terminal(self):
        logo = self.path("LOGO1.SYS")
        process = subprocess.Popen([MKLOGO, "make", self.fed.path("photo.png"), "-o", logo],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.waiting_for_the_rest()
            time.sleep(1.6)
            self.fed.feed(self.picture[33:])
            stdout, stderr = process.communicate(timeout=60)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual((process.returncode, stdout, stderr), (0, b"", b""))
        self.check_logo(logo)


if __name__ == "__main__":
    unittest.main(verbosity=2)
