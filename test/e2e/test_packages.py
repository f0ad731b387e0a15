"""The packages as a user gets them: an installed prefix that vlogo-setup
works from, the Debian package's files, and the DOS archive in the form DOS
software archives use."""

import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from harness import BUILD, COPY_SIZE, read


class Packages(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vlogo-packages-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def test_an_installed_prefix_holds_the_tools_and_vlogo_setup_works_from_it(self):
        prefix = os.path.join(self.root, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, capture_output=True)
        files = sorted(os.path.relpath(os.path.join(d, f), prefix) for d, _, names in os.walk(prefix) for f in names)
        self.assertEqual(files, ["bin/mklogo", "bin/vlogo", "bin/vlogo-setup", "share/vlogo/LOGO1.SYS",
                                 "share/vlogo/LOGO2.SYS", "share/vlogo/LOGO3.SYS", "share/vlogo/VLOGO.COM"])
        setup = os.path.join(prefix, "bin", "vlogo-setup")
        help_text = subprocess.run([setup, "--help"], capture_output=True, text=True)
        self.assertEqual(help_text.returncode, 0)
        self.assertIn("install TARGET", help_text.stdout)
        drive = os.path.join(self.root, "c")
        os.mkdir(drive)
        self.assertEqual(subprocess.run([setup, "install", drive], capture_output=True).returncode, 0)
        self.assertEqual(read(os.path.join(drive, "VLOGO", "VLOGO.COM")),
                         read(os.path.join(prefix, "share", "vlogo", "VLOGO.COM")))

    def test_the_debian_package_and_the_dos_archive(self):
        out = os.path.join(self.root, "out")
        subprocess.run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out], check=True,
                       capture_output=True, cwd=BUILD)
        debs = [n for n in os.listdir(out) if n.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(out))
        listing = subprocess.run(["dpkg-deb", "-c", os.path.join(out, debs[0])], capture_output=True, text=True,
                                 check=True).stdout
        paths = sorted(line.split()[-1] for line in listing.splitlines() if not line.split()[-1].endswith("/"))
        self.assertEqual(paths, ["./usr/bin/mklogo", "./usr/bin/vlogo", "./usr/bin/vlogo-setup",
                                 "./usr/share/vlogo/LOGO1.SYS", "./usr/share/vlogo/LOGO2.SYS",
                                 "./usr/share/vlogo/LOGO3.SYS", "./usr/share/vlogo/VLOGO.COM"])

        archive = zipfile.ZipFile(os.path.join(out, "VLOGO.ZIP"))
        self.assertEqual(sorted(archive.namelist()),
                         ["FILE_ID.DIZ", "LOGO1.SYS", "LOGO2.SYS", "LOGO3.SYS", "README.TXT", "VLOGO.COM"])
        self.assertEqual(archive.read("VLOGO.COM"), read(os.path.join(BUILD, "VLOGO.COM")))
        for name in ("LOGO1.SYS", "LOGO2.SYS", "LOGO3.SYS"):
            self.assertEqual(len(archive.read(name)), COPY_SIZE)
        for name, width, most_lines in (("README.TXT", 80, None), ("FILE_ID.DIZ", 45, 10)):
            with self.subTest(file=name):
                text = archive.read(name)
                self.assertTrue(all(b < 0x80 for b in text), "plain ASCII")
                self.assertTrue(text.endswith(b"\r\n"))
                lines = text.split(b"\r\n")[:-1]
                self.assertNotIn(b"\n", b"".join(lines), "every line ends with CR LF")
                self.assertLessEqual(max(len(line) for line in lines), width)
                if most_lines:
                    self.assertLessEqual(len(lines), most_lines)


if __name__ == "__main__":
    if shutil.which("cpack") is None or shutil.which("dpkg-deb") is None:
        print("cpack or dpkg-deb is missing: the package tests are skipped")
        raise SystemExit(77)
    unittest.main(verbosity=2)
