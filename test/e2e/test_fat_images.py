"""vlogo-setup's FAT volume read by independent readers: sample power cuts of
every run (install, remove, a second install, folders that grow, a long name
deleted) as image files checked by fsck.fat -n and mtools against the files
each should hold, and again after the next run freed what the cut left in
use (fsck.fat then finds only the lost clusters the run started with); Format's volumes checked the same way (the floppy made
twice the same); volumes mkfs.fat made read and changed right by ours."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness

FAT_IMAGES = os.path.join(harness.BUILD, "test", "fat_images")

# What fsck.fat -n may say of a cut besides its summary: clusters marked used
# that no file holds, a second FAT copy behind the first, FSInfo's hint
# lagging, and (a long name deleted across two sectors, between its two
# writes) the long name's part without its entry.
ALLOWED_AT_A_CUT = ("fsck.fat ", "Leaving filesystem unchanged.", "FATs differ but appear to be intact.",
                    "  Using first FAT.", "Reclaimed ", "Free cluster summary wrong", "  Auto-correcting.",
                    "Orphaned long file name part", "  Auto-deleting.")


def fsck(image):
    run = subprocess.run(["fsck.fat", "-n", image], capture_output=True, text=True, errors="replace")
    lines = [line for line in (run.stdout + run.stderr).splitlines() if line.strip()]
    summary = os.path.basename(image) + ": "
    return run.returncode, [line for line in lines[1:] if not line.startswith(image + ":") and not line.startswith(summary)]


MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def mtools_listing(image):
    """Every path mdir lists (long names where there are), folders ending in a backslash."""
    listed = subprocess.run(["mdir", "-/", "-a", "-b", "-i", image, "::"], capture_output=True, env=MTOOLS_ENV)
    if listed.returncode != 0:
        if b"not found" in listed.stderr:
            return []  # an empty root
        raise AssertionError("mdir: " + listed.stderr.decode(errors="replace"))
    return [line[len("::/"):].replace("/", "\\") for line in listed.stdout.decode().splitlines()]


def mtools_read(image, path):
    copied = subprocess.run(["mcopy", "-n", "-i", image, "::" + path.replace("\\", "/"), "-"], capture_output=True,
                            env=MTOOLS_ENV)
    if copied.returncode != 0:
        raise AssertionError("mcopy " + path + ": " + copied.stderr.decode(errors="replace"))
    return copied.stdout


def assert_mtools_reads(test, image, expected):
    """mtools lists as many entries as `expected` (by 8.3 path) holds, and reads each file's bytes by its 8.3 path."""
    listing = mtools_listing(image)
    test.assertEqual(len(listing), len(expected), listing)
    test.assertEqual(sum(1 for path in listing if path.endswith("\\")),
                     sum(1 for path in expected if path.endswith("\\")))
    for path, data in expected.items():
        if not path.endswith("\\"):
            test.assertEqual(mtools_read(image, path), data, path)


def expected_files(folder):
    files = {}
    for root, folders, names in os.walk(folder):
        relative = os.path.relpath(root, folder)
        prefix = "" if relative == "." else relative.replace("/", "\\") + "\\"
        for name in folders:
            files[prefix + name + "\\"] = b""
        for name in names:
            files[prefix + name] = harness.read(os.path.join(root, name))
    return files


class FatImages(unittest.TestCase):
    def setUp(self):
        if not shutil.which("fsck.fat") or not shutil.which("mdir"):
            self.skipTest("fsck.fat or mtools missing")
        self.folder = tempfile.mkdtemp(prefix="vlogo-fat-")
        self.addCleanup(shutil.rmtree, self.folder)

    def tool(self, *arguments):
        run = subprocess.run([FAT_IMAGES] + list(arguments), capture_output=True)
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        return run.stdout

    def test_sample_cuts_are_read_alike_by_fsck_and_mtools(self):
        listed = self.tool("cuts", self.folder, "4").decode().splitlines()
        self.assertGreater(len(listed), 60)
        for line in listed:
            name, what = line.split("\t")
            with self.subTest(image=os.path.basename(name), cut=what):
                code, said = fsck(name + ".img")
                self.assertIn(code, (0, 1), said)
                unexpected = [line for line in said if not line.startswith(ALLOWED_AT_A_CUT)]
                self.assertEqual(unexpected, [])
                # Every run starts on a lost chain, as a crash under DOS leaves one: that, and no more, is left.
                run = name.rsplit("_", 1)[0]
                _, said_before = fsck(run + "_before.img")
                lost_before = [line for line in said_before if line.startswith("Reclaimed ")]
                self.assertEqual(len(lost_before), 1, said_before)
                if what == "final":
                    self.assertEqual([line for line in said if line.startswith("Reclaimed ")], lost_before,
                                     "the finished run leaves only the lost chain it started with")
                assert_mtools_reads(self, name + ".img", expected_files(name + ".files"))
                # The next run frees what the cut left in use, and nothing the run started with.
                shutil.copyfile(name + ".img", name + ".next.img")
                self.tool("reclaim", name + ".next.img")
                code, said = fsck(name + ".next.img")
                self.assertIn(code, (0, 1), said)
                self.assertEqual([line for line in said if not line.startswith(ALLOWED_AT_A_CUT)], [])
                self.assertEqual([line for line in said if line.startswith("Reclaimed ")], lost_before, said)
                assert_mtools_reads(self, name + ".next.img", expected_files(name + ".files"))

    def test_formatted_volumes_are_clean_and_the_floppy_the_same_twice(self):
        for bits in (12, 16, 32):
            with self.subTest(bits=bits):
                image = os.path.join(self.folder, "f%d.img" % bits)
                self.tool("format", str(bits), image)
                code, said = fsck(image)
                self.assertEqual((code, said), (0, []))
                self.assertEqual(mtools_listing(image), [])
                # Written to by mtools, then read by ours.
                env = MTOOLS_ENV
                note = os.path.join(self.folder, "note.txt")
                harness.write(note, b"written by mtools\r\n")
                subprocess.run(["mcopy", "-i", image, note, "::NOTE.TXT"], check=True, env=env)
                self.assertEqual(self.tool("read", image, "note.txt"), b"written by mtools\r\n")
        again = os.path.join(self.folder, "again.img")
        first = os.path.join(self.folder, "first.img")
        self.tool("format", "12", first)
        self.tool("format", "12", again)
        self.assertEqual(harness.read(first), harness.read(again))
        subprocess.run(["minfo", "-i", first, "::"], check=True, capture_output=True)
        # The floppy's boot sector fields and FATs' first bytes as mkfs.fat makes them (the volume id aside).
        theirs = os.path.join(self.folder, "mkfs.img")
        subprocess.run(["mkfs.fat", "-C", "-F", "12", "-f", "2", "-r", "224", "-s", "1", "-S", "512", "-M", "0xF0",
                        theirs, "1440"], check=True, capture_output=True)
        ours, made = harness.read(first), harness.read(theirs)
        self.assertEqual(ours[11:39] + ours[43:62], made[11:39] + made[43:62])
        self.assertEqual(ours[510:512], b"\x55\xaa")
        for fat in (512, 10 * 512):
            self.assertEqual(ours[fat:fat + 512], made[fat:fat + 512])

    def test_volumes_mkfs_made_are_read_and_changed_right(self):
        makers = {12: ["-C", "-F", "12", "-f", "2", "-r", "224", "-s", "1", "-S", "512", "-M", "0xF0"],
                  16: ["-C", "-F", "16", "-s", "2"], 32: ["-C", "-F", "32", "-s", "1"]}
        sizes = {12: "1440", 16: "8192", 32: "36000"}
        env = MTOOLS_ENV
        for bits, options in makers.items():
            with self.subTest(bits=bits):
                image = os.path.join(self.folder, "m%d.img" % bits)
                subprocess.run(["mkfs.fat"] + options + [image, sizes[bits]], check=True, capture_output=True)
                autoexec = os.path.join(self.folder, "AUTOEXEC.BAT")
                harness.write(autoexec, b"@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS\r\n\x1a")
                thesis = os.path.join(self.folder, "thesis.txt")
                harness.write(thesis, harness.pattern(5000, 3))
                subprocess.run(["mcopy", "-i", image, autoexec, "::AUTOEXEC.BAT"], check=True, env=env)
                subprocess.run(["mmd", "-i", image, "::My Documents"], check=True, env=env)
                subprocess.run(["mcopy", "-i", image, thesis, "::My Documents/My thesis about logos.txt"],
                               check=True, env=env)
                self.assertEqual(self.tool("read", image, "my documents\\MY THESIS ABOUT LOGOS.TXT"),
                                 harness.pattern(5000, 3))
                listing = self.tool("list", image).decode()
                self.assertIn("MYDOCU~1\\\tMy Documents", listing)
                self.tool("install", image)
                code, said = fsck(image)
                self.assertEqual((code, said), (0, []))
                self.assertIn(b"C:\\VLOGO\\VLOGO.COM", mtools_read(image, "AUTOEXEC.BAT"))
                self.assertEqual(mtools_read(image, "MYDOCU~1\\MYTHES~1.TXT"), harness.pattern(5000, 3))
                self.assertEqual(len(mtools_read(image, "VLOGO\\LOGO1.SYS")), 22000)
                long_names = subprocess.run(["mdir", "-i", image, "::My Documents"], capture_output=True,
                                            env=env).stdout.decode()
                self.assertIn("My thesis about logos.txt", long_names)


if __name__ == "__main__":
    unittest.main()
