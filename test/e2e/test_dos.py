"""VLOGO.COM end to end in DOSBox: the real program run from a batch file
by RUNTEST.COM, the screen it leaves compared cell by cell with the
expected report, and the files it leaves on drive C:."""

import os
import shutil
import subprocess
import unittest

from dosbox import RUNTEST_COM, VLOGO_COM, DosBox, Result, ticks_choosing
from fixtures import COPY_SIZE, pattern
from report import expected_screen



def cell_differences(expected, actual):
    found = []
    for line in range(expected.height):
        for column in range(expected.width):
            if expected.cells[line][column] != actual.cells[line][column]:
                found.append((line, column, actual.cells[line][column], expected.cells[line][column]))
    return found[:10]


class DosRun(unittest.TestCase):
    def setUp(self):
        self.dosbox = DosBox()

    def tearDown(self):
        self.dosbox.close()

    def install(self, folder, program_name="VLOGO.COM", logo_size=150000):
        os.makedirs(folder, exist_ok=True)
        shutil.copy(VLOGO_COM, os.path.join(folder, program_name))
        shutil.copy(RUNTEST_COM, os.path.join(folder, "RUNTEST.COM"))
        logos = {}
        for number in (1, 2, 3):
            name = "LOGO%d.SYS" % number
            logos[name] = pattern(logo_size, number)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(logos[name])
        return logos

    def assert_stopped(self, result, out_file, code, location, logo_path):
        """The stop message alone in the redirected output, the code as exit
        status, the report up to the copy's announcement and nothing after."""
        self.assertEqual(result.exit, code)
        with open(out_file, "rb") as f:
            self.assertEqual(f.read(), ("Runtime error %03d at %s.\r\n" % (code, location)).encode())
        expected = expected_screen(logo_path, copied=False)
        self.assertEqual(cell_differences(expected, result.screen), [])
        self.assertEqual(result.cursor, (expected.column, expected.line))
        self.assertEqual(result.break_vector_after, result.break_vector_before)


class Report(DosRun):
    def test_clock_chooses_each_logo_and_the_report_matches_cell_by_cell(self):
        c = self.dosbox.folder("c")
        logos = self.install(c)
        lines = []
        for number in (1, 2, 3):
            ticks = ticks_choosing("LOGO%d.SYS" % number)
            lines += ["RUNTEST.COM /T%d VLOGO.COM" % ticks,
                      "COPY RESULT.TXT R%d.TXT" % number, "COPY SCREEN.DAT S%d.DAT" % number,
                      "COPY LOGO.SYS INSTALL%d.SYS" % number, "DEL LOGO.SYS"]
        self.dosbox.run(lines)
        for number in (1, 2, 3):
            with self.subTest(logo=number):
                shutil.copy(os.path.join(c, "R%d.TXT" % number), os.path.join(c, "RESULT.TXT"))
                shutil.copy(os.path.join(c, "S%d.DAT" % number), os.path.join(c, "SCREEN.DAT"))
                result = Result(c)
                name = "LOGO%d.SYS" % number
                self.assertEqual(result.exit, 0)
                self.assertEqual((result.columns, result.rows), (80, 25))
                expected = expected_screen("C:\\" + name)
                self.assertEqual(cell_differences(expected, result.screen), [])
                self.assertEqual(result.cursor, (0, 14))
                self.assertEqual(result.crt, (13, 14), "cursor lines 13 to 14")
                self.assertEqual(result.break_vector_after, result.break_vector_before)
                with open(os.path.join(c, "INSTALL%d.SYS" % number), "rb") as f:
                    self.assertEqual(f.read(), logos[name][:COPY_SIZE])

    def test_renamed_program_started_by_a_relative_path_finds_its_logos(self):
        c = self.dosbox.folder("c")
        logos = self.install(os.path.join(c, "TOOLS"), program_name="INSTALL.COM")
        ticks = ticks_choosing("LOGO2.SYS")
        shutil.copy(RUNTEST_COM, c)
        result = Result(self.dosbox.run(["RUNTEST.COM /T%d TOOLS\\INSTALL.COM" % ticks]))
        self.assertEqual(result.exit, 0)
        # DOS gives the path in full: the report shows the folder.
        self.assertEqual(result.screen.text_line(4), "        Logos Path: C:\\TOOLS\\")
        self.assertEqual(result.screen.text_line(6), " Wait for copy LOGO2.SYS ...")
        with open(os.path.join(c, "LOGO.SYS"), "rb") as f:
            self.assertEqual(f.read(), logos["LOGO2.SYS"][:COPY_SIZE])

    def test_video_mode_graphics_gives_way_to_colour_text_and_40_columns_stay(self):
        c = self.dosbox.folder("c")
        self.install(c)
        ticks = ticks_choosing("LOGO2.SYS")
        self.dosbox.run(["RUNTEST.COM /M19 /T%d VLOGO.COM" % ticks, "COPY RESULT.TXT R19.TXT",
                         "COPY SCREEN.DAT S19.DAT", "RUNTEST.COM /M1 /T%d VLOGO.COM" % ticks])
        forty = Result(c)
        shutil.copy(os.path.join(c, "R19.TXT"), os.path.join(c, "RESULT.TXT"))
        shutil.copy(os.path.join(c, "S19.DAT"), os.path.join(c, "SCREEN.DAT"))
        graphics = Result(c)
        for result, mode, width in ((graphics, 3, 80), (forty, 1, 40)):
            with self.subTest(mode=mode):
                self.assertEqual(result.exit, 0)
                self.assertEqual((result.mode, result.columns, result.rows), (mode, width, 25))
                expected = expected_screen("C:\\LOGO2.SYS", width=width)
                self.assertEqual(cell_differences(expected, result.screen), [])

    def test_existing_logo_is_replaced(self):
        c = self.dosbox.folder("c")
        logos = self.install(c)
        with open(os.path.join(c, "LOGO.SYS"), "wb") as f:
            f.write(pattern(COPY_SIZE, 77))
        ticks = ticks_choosing("LOGO1.SYS")
        result = Result(self.dosbox.run(["RUNTEST.COM /T%d VLOGO.COM" % ticks]))
        self.assertEqual(result.exit, 0)
        self.assertEqual(sorted(n for n in os.listdir(c) if n.startswith("LOGO.")), ["LOGO.SYS"])
        with open(os.path.join(c, "LOGO.SYS"), "rb") as f:
            self.assertEqual(f.read(), logos["LOGO1.SYS"][:COPY_SIZE])

    def test_longer_logo_lands_cut_to_its_first_129080_bytes(self):
        c = self.dosbox.folder("c")
        logos = self.install(c, logo_size=200001)
        ticks = ticks_choosing("LOGO3.SYS")
        result = Result(self.dosbox.run(["RUNTEST.COM /T%d VLOGO.COM" % ticks]))
        self.assertEqual(result.exit, 0)
        with open(os.path.join(c, "LOGO.SYS"), "rb") as f:
            self.assertEqual(f.read(), logos["LOGO3.SYS"][:COPY_SIZE])


class Faults(DosRun):
    OLD_LOGO = pattern(COPY_SIZE, 77)

    def put_old_logo(self, folder):
        with open(os.path.join(folder, "LOGO.SYS"), "wb") as f:
            f.write(self.OLD_LOGO)

    def assert_old_logo_kept(self, folder, others=()):
        self.assertEqual(sorted(n for n in os.listdir(folder) if n.startswith("LOGO.")), ["LOGO.SYS"],
                         "no scratch file left")
        with open(os.path.join(folder, "LOGO.SYS"), "rb") as f:
            self.assertEqual(f.read(), self.OLD_LOGO)

    def test_missing_logo_stops_with_2(self):
        c = self.dosbox.folder("c")
        self.install(c)
        for number in (1, 2, 3):
            os.unlink(os.path.join(c, "LOGO%d.SYS" % number))
        ticks = ticks_choosing("LOGO1.SYS")
        result = Result(self.dosbox.run(["RUNTEST.COM /T%d VLOGO.COM > OUT.TXT" % ticks]))
        self.assert_stopped(result, os.path.join(c, "OUT.TXT"), 2, "0001:0001", "C:\\LOGO1.SYS")
        self.assertFalse([n for n in os.listdir(c) if n.startswith("LOGO.")])

    def test_drive_c_not_mounted_stops_with_3(self):
        d = self.dosbox.folder("d")
        self.install(d)
        ticks = ticks_choosing("LOGO2.SYS")
        result = Result(self.dosbox.run(["RUNTEST.COM /T%d VLOGO.COM > OUT.TXT" % ticks], start_drive="d"))
        self.assert_stopped(result, os.path.join(d, "OUT.TXT"), 3, "0001:0002", "D:\\LOGO2.SYS")

    def test_no_free_file_handle_stops_with_4(self):
        c = self.dosbox.folder("c")
        self.install(c)
        self.put_old_logo(c)
        ticks = ticks_choosing("LOGO3.SYS")
        result = Result(self.dosbox.run(["RUNTEST.COM /H /T%d VLOGO.COM > OUT.TXT" % ticks]))
        # The logo takes the one handle left; the scratch file finds none.
        self.assert_stopped(result, os.path.join(c, "OUT.TXT"), 4, "0001:0003", "C:\\LOGO3.SYS")
        self.assert_old_logo_kept(c)

    def test_too_little_memory_stops_with_8_before_anything_else(self):
        c = self.dosbox.folder("c")
        self.install(c)
        self.put_old_logo(c)
        result = Result(self.dosbox.run(["RUNTEST.COM /L40 VLOGO.COM > OUT.TXT"]))
        self.assertEqual(result.exit, 8)
        with open(os.path.join(c, "OUT.TXT"), "rb") as f:
            self.assertEqual(f.read(), b"Runtime error 008 at 0002:0001.\r\n")
        self.assertEqual(result.break_vector_after, result.break_vector_before)
        self.assert_old_logo_kept(c)

    def test_short_logo_stops_with_100_and_keeps_the_old_one(self):
        c = self.dosbox.folder("c")
        self.install(c, logo_size=129078)
        self.put_old_logo(c)
        ticks = ticks_choosing("LOGO1.SYS")
        result = Result(self.dosbox.run(["RUNTEST.COM /T%d VLOGO.COM > OUT.TXT" % ticks]))
        self.assert_stopped(result, os.path.join(c, "OUT.TXT"), 100, "0001:0004", "C:\\LOGO1.SYS")
        self.assert_old_logo_kept(c)

    def test_full_disk_stops_with_101_and_keeps_the_old_one(self):
        d = self.dosbox.folder("d")
        self.install(d)
        # A fresh 160 KiB floppy holding the old logo: no room for a second.
        image = os.path.join(self.dosbox.root, "c.img")
        subprocess.run(["mkfs.fat", "-C", image, "160"], check=True, capture_output=True)
        old = os.path.join(self.dosbox.root, "old.sys")
        with open(old, "wb") as f:
            f.write(self.OLD_LOGO)
        subprocess.run(["mcopy", "-i", image, old, "::LOGO.SYS"], check=True, capture_output=True)
        self.dosbox.floppy_image("c", image)
        ticks = ticks_choosing("LOGO2.SYS")
        result = Result(self.dosbox.run(["RUNTEST.COM /T%d VLOGO.COM > OUT.TXT" % ticks], start_drive="d"))
        self.assert_stopped(result, os.path.join(d, "OUT.TXT"), 101, "0001:0005", "D:\\LOGO2.SYS")
        listing = subprocess.run(["mdir", "-b", "-i", image, "::"], capture_output=True, text=True).stdout
        self.assertEqual(listing.split(), ["::/LOGO.SYS"], "no scratch file left")
        kept = os.path.join(self.dosbox.root, "kept.sys")
        subprocess.run(["mcopy", "-i", image, "::LOGO.SYS", kept], check=True, capture_output=True)
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), self.OLD_LOGO)


class Break(DosRun):
    def test_ctrl_break_during_the_copy_lets_it_finish_then_ends_with_255(self):
        c = self.dosbox.folder("c")
        logos = self.install(c)
        ticks = ticks_choosing("LOGO3.SYS")
        # Ctrl-Break comes with the program's first write to a file: the copy.
        result = Result(self.dosbox.run(["RUNTEST.COM /B /T%d VLOGO.COM > OUT.TXT" % ticks]))
        self.assertEqual(result.exit, 255)
        with open(os.path.join(c, "OUT.TXT"), "rb") as f:
            self.assertEqual(f.read(), b"", "no stop message")
        with open(os.path.join(c, "LOGO.SYS"), "rb") as f:
            self.assertEqual(f.read(), logos["LOGO3.SYS"][:COPY_SIZE])
        expected = expected_screen("C:\\LOGO3.SYS", copied=False)
        expected.write_colored("V^C\r\n", 3)
        self.assertEqual(cell_differences(expected, result.screen), [])
        self.assertEqual(result.cursor, (0, 9))
        self.assertEqual(result.break_vector_after, result.break_vector_before)


if __name__ == "__main__":
    if shutil.which("dosbox") is None:
        print("dosbox is missing: the DOS end-to-end tests are skipped")
        raise SystemExit(77)
    unittest.main(verbosity=2)
