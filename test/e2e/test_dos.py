"""VLOGO.COM end to end in DOSBox: the real program run from a batch file
by RUNTEST.COM, the screen it leaves compared cell by cell with the
expected report, and the files it leaves on drive C:."""

import os
import shutil
import subprocess
import unittest

from dosbox import DosBox, chosen_logo, ticks_choosing, ticks_telling_the_seed_halves_apart, time_of_ticks
from harness import (COPY_SIZE, OLD_LOGO, REGPROBE_COM, RUNTEST_COM, SCRAMBLE_COM, VLOGO_COM, Checks, Screen,
                     broken_report, differences, expected_screen, logo_set, read, report_rows, write)


class DosRun(Checks):
    def setUp(self):
        self.dosbox = DosBox()

    def tearDown(self):
        self.dosbox.close()

    def install(self, folder, program_name="VLOGO.COM", logo_size=150000):
        os.makedirs(folder, exist_ok=True)
        shutil.copy(VLOGO_COM, os.path.join(folder, program_name))
        shutil.copy(RUNTEST_COM, os.path.join(folder, "RUNTEST.COM"))
        logos = logo_set(logo_size)
        for name, data in logos.items():
            write(os.path.join(folder, name), data)
        return logos

    def assert_stopped_on_dos(self, result, out_file, code, location, logo_path):
        """The stop message alone in the redirected output, the report up to
        the copy's announcement and nothing after it."""
        self.assert_dos_run(result, code)
        self.assert_stopped(result.exit, read(out_file), code, location)
        self.assert_screen(expected_screen(logo_path, copied=False), result.screen, result.cursor)

    def assert_old_logo_kept(self, folder):
        self.assertEqual(sorted(n for n in os.listdir(folder) if n.startswith("LOGO.")), ["LOGO.SYS"],
                         "no scratch file left")
        self.assert_holds(read(os.path.join(folder, "LOGO.SYS")), OLD_LOGO, "the old logo")


class Report(DosRun):
    def test_clock_chooses_each_logo_and_the_report_matches_cell_by_cell(self):
        c = self.dosbox.folder("c")
        logos = self.install(c)
        for number in (1, 2, 3):
            with self.subTest(logo=number):
                name = "LOGO%d.SYS" % number
                result = self.dosbox.run(["RUNTEST.COM /T%d VLOGO.COM" % ticks_choosing(name)])
                self.assert_dos_run(result, 0)
                self.assertEqual((result.columns, result.rows), (80, 25))
                self.assert_screen(expected_screen("C:\\" + name), result.screen, result.cursor)
                self.assertEqual(result.crt, (13, 14), "cursor lines 13 to 14")
                self.assert_holds(read(os.path.join(c, "LOGO.SYS")), logos[name][:COPY_SIZE], name)
                os.unlink(os.path.join(c, "LOGO.SYS"))

    def test_the_clock_seeds_hour_and_minute_low_second_and_hundredths_high(self):
        c = self.dosbox.folder("c")
        logos = self.install(c)
        ticks = ticks_telling_the_seed_halves_apart()
        name = chosen_logo(*time_of_ticks(ticks))
        result = self.dosbox.run(["RUNTEST.COM /T%d VLOGO.COM" % ticks])
        self.assert_dos_run(result, 0)
        self.assert_screen(expected_screen("C:\\" + name), result.screen, result.cursor)
        self.assert_holds(read(os.path.join(c, "LOGO.SYS")), logos[name][:COPY_SIZE], name)

    def test_existing_logo_is_replaced(self):
        c = self.dosbox.folder("c")
        logos = self.install(c)
        write(os.path.join(c, "LOGO.SYS"), OLD_LOGO)
        result = self.dosbox.run(["RUNTEST.COM /T%d VLOGO.COM" % ticks_choosing("LOGO1.SYS")])
        self.assert_dos_run(result, 0)
        self.assertEqual(sorted(n for n in os.listdir(c) if n.startswith("LOGO.")), ["LOGO.SYS"])
        self.assert_holds(read(os.path.join(c, "LOGO.SYS")), logos["LOGO1.SYS"][:COPY_SIZE], "the new logo")

    def test_renamed_program_started_by_a_relative_path_finds_its_logos(self):
        c = self.dosbox.folder("c")
        logos = self.install(os.path.join(c, "TOOLS"), program_name="INSTALL.COM")
        shutil.copy(RUNTEST_COM, c)
        result = self.dosbox.run(["RUNTEST.COM /T%d TOOLS\\INSTALL.COM" % ticks_choosing("LOGO2.SYS")])
        self.assert_dos_run(result, 0)
        # DOS gives the path in full: the report shows the folder.
        self.assert_screen(expected_screen("C:\\TOOLS\\LOGO2.SYS"), result.screen, result.cursor)
        self.assert_holds(read(os.path.join(c, "LOGO.SYS")), logos["LOGO2.SYS"][:COPY_SIZE], "the logo")

    def test_video_mode_graphics_gives_way_to_colour_text_and_40_columns_stay(self):
        c = self.dosbox.folder("c")
        self.install(c)
        ticks = ticks_choosing("LOGO2.SYS")
        for mode, kept, width in ((19, 3, 80), (1, 1, 40)):
            with self.subTest(mode=mode):
                result = self.dosbox.run(["RUNTEST.COM /M%d /T%d VLOGO.COM" % (mode, ticks)])
                self.assert_dos_run(result, 0)
                self.assertEqual((result.mode, result.columns, result.rows), (kept, width, 25))
                self.assert_screen(expected_screen("C:\\LOGO2.SYS", width=width), result.screen, result.cursor)

    def test_monochrome_mode_7_is_kept_not_replaced(self):
        c = self.dosbox.folder("c")
        self.install(c)
        self.dosbox.machine = "hercules"  # starts in mode 7, its text in monochrome memory at B000h
        # Every cell painted first: the report replaces all of them.
        result = self.dosbox.run(["RUNTEST.COM /P /T%d VLOGO.COM" % ticks_choosing("LOGO1.SYS")])
        self.assert_dos_run(result, 0)
        self.assertEqual((result.mode, result.columns, result.rows), (7, 80, 25))
        self.assert_screen(expected_screen("C:\\LOGO1.SYS"), result.screen, result.cursor)

    def test_the_8x8_font_gives_43_lines_on_ega_and_50_on_vga(self):
        c = self.dosbox.folder("c")
        self.install(c)
        for machine, lines in (("ega", 43), ("vgaonly", 50)):
            with self.subTest(machine=machine):
                self.dosbox.machine = machine
                result = self.dosbox.run(["RUNTEST.COM /M3 /F /P /T%d VLOGO.COM" % ticks_choosing("LOGO1.SYS")])
                self.assert_dos_run(result, 0)
                self.assertEqual((result.mode, result.columns, result.rows), (3, 80, lines))
                self.assert_screen(expected_screen("C:\\LOGO1.SYS", height=lines), result.screen, result.cursor)

    def test_a_window_of_ten_lines_scrolls_the_report_up(self):
        c = self.dosbox.folder("c")
        self.install(c)
        result = self.dosbox.run(["RUNTEST.COM /R10 /T%d VLOGO.COM" % ticks_choosing("LOGO3.SYS")])
        self.assert_dos_run(result, 0)
        self.assertEqual((result.columns, result.rows), (80, 10))
        self.assert_screen(expected_screen("C:\\LOGO3.SYS", height=10), result.screen, result.cursor)

    def test_longer_logo_lands_cut_to_its_first_129080_bytes(self):
        c = self.dosbox.folder("c")
        logos = self.install(c, logo_size=200001)
        result = self.dosbox.run(["RUNTEST.COM /T%d VLOGO.COM" % ticks_choosing("LOGO3.SYS")])
        self.assert_dos_run(result, 0)
        self.assert_holds(read(os.path.join(c, "LOGO.SYS")), logos["LOGO3.SYS"][:COPY_SIZE], "the first bytes")


class Faults(DosRun):
    def test_missing_logo_stops_with_2(self):
        c = self.dosbox.folder("c")
        self.install(c)
        for number in (1, 2, 3):
            os.unlink(os.path.join(c, "LOGO%d.SYS" % number))
        result = self.dosbox.run(["RUNTEST.COM /T%d VLOGO.COM > OUT.TXT" % ticks_choosing("LOGO1.SYS")])
        self.assert_stopped_on_dos(result, os.path.join(c, "OUT.TXT"), 2, "0001:0001", "C:\\LOGO1.SYS")
        self.assertFalse([n for n in os.listdir(c) if n.startswith("LOGO.")])

    def test_drive_c_not_mounted_stops_with_3(self):
        d = self.dosbox.folder("d")
        self.install(d)
        result = self.dosbox.run(["RUNTEST.COM /T%d VLOGO.COM > OUT.TXT" % ticks_choosing("LOGO2.SYS")],
                                 start_drive="d")
        self.assert_stopped_on_dos(result, os.path.join(d, "OUT.TXT"), 3, "0001:0002", "D:\\LOGO2.SYS")

    def test_no_free_file_handle_stops_with_4(self):
        c = self.dosbox.folder("c")
        self.install(c)
        write(os.path.join(c, "LOGO.SYS"), OLD_LOGO)
        result = self.dosbox.run(["RUNTEST.COM /H /T%d VLOGO.COM > OUT.TXT" % ticks_choosing("LOGO3.SYS")])
        # The logo takes the one handle left; the scratch file finds none.
        # FreeDOS says 4 for a full root folder as well, so the run tries to
        # write over the old logo in place, and finds none there either.
        self.assert_stopped_on_dos(result, os.path.join(c, "OUT.TXT"), 4, "0001:0003", "C:\\LOGO3.SYS")
        self.assert_old_logo_kept(c)

    def test_too_little_memory_stops_with_8_before_anything_else(self):
        c = self.dosbox.folder("c")
        self.install(c)
        write(os.path.join(c, "LOGO.SYS"), OLD_LOGO)
        result = self.dosbox.run(["RUNTEST.COM /L40 VLOGO.COM > OUT.TXT"])
        self.assert_dos_run(result, 8)
        self.assertEqual(read(os.path.join(c, "OUT.TXT")), b"Runtime error 008 at 0002:0001.\r\n")
        self.assert_old_logo_kept(c)

    def test_short_logo_stops_with_100_and_keeps_the_old_one(self):
        c = self.dosbox.folder("c")
        self.install(c, logo_size=129078)
        write(os.path.join(c, "LOGO.SYS"), OLD_LOGO)
        result = self.dosbox.run(["RUNTEST.COM /T%d VLOGO.COM > OUT.TXT" % ticks_choosing("LOGO1.SYS")])
        self.assert_stopped_on_dos(result, os.path.join(c, "OUT.TXT"), 100, "0001:0004", "C:\\LOGO1.SYS")
        self.assert_old_logo_kept(c)

    def full_floppy(self, old_logo):
        """A fresh 160 KiB floppy as C:, with less room than a logo needs:
        the old logo, or without one a filler."""
        image = os.path.join(self.dosbox.root, "c.img")
        subprocess.run(["mkfs.fat", "-C", image, "160"], check=True, capture_output=True)
        old = os.path.join(self.dosbox.root, "old.sys")
        write(old, OLD_LOGO if old_logo else bytes(65536))
        subprocess.run(["mcopy", "-i", image, old, "::LOGO.SYS" if old_logo else "::FILLER.DAT"], check=True,
                       capture_output=True)
        self.dosbox.floppy_image("c", image)
        return image

    def test_full_disk_with_an_old_logo_gets_the_new_one_in_place(self):
        d = self.dosbox.folder("d")
        logos = self.install(d)
        image = self.full_floppy(old_logo=True)
        result = self.dosbox.run(["RUNTEST.COM /T%d VLOGO.COM > OUT.TXT" % ticks_choosing("LOGO2.SYS")],
                                 start_drive="d")
        self.assert_dos_run(result, 0)
        self.assertEqual(read(os.path.join(d, "OUT.TXT")), b"")
        self.assert_screen(expected_screen("D:\\LOGO2.SYS"), result.screen, result.cursor)
        listing = subprocess.run(["mdir", "-b", "-i", image, "::"], capture_output=True, text=True).stdout
        self.assertEqual(listing.split(), ["::/LOGO.SYS"], "no scratch file")
        kept = os.path.join(self.dosbox.root, "new.sys")
        subprocess.run(["mcopy", "-i", image, "::LOGO.SYS", kept], check=True, capture_output=True)
        self.assert_holds(read(kept), logos["LOGO2.SYS"][:COPY_SIZE], "the new logo")
        fsck = subprocess.run(["fsck.fat", "-n", image], capture_output=True, text=True)
        self.assertEqual(fsck.returncode, 0, fsck.stdout)

    def test_full_root_folder_is_file_not_found_to_dosbox(self):
        # DOSBox's own DOS refuses a create in a full root folder with 2, no
        # code a DOS kernel gives for it (FreeDOS 4, MS-DOS 5: both written
        # over in place, under QEMU): the run stops and keeps the old logo.
        d = self.dosbox.folder("d")
        self.install(d)
        image = os.path.join(self.dosbox.root, "c.img")
        subprocess.run(["mkfs.fat", "-C", image, "1440"], check=True, capture_output=True)
        old = os.path.join(self.dosbox.root, "old.sys")
        write(old, OLD_LOGO)
        subprocess.run(["mcopy", "-i", image, old, "::LOGO.SYS"], check=True, capture_output=True)
        entries = int.from_bytes(read(image)[17:19], "little")
        names = []
        for n in range(entries - 1):  # every other root entry taken
            names.append(os.path.join(self.dosbox.root, "F%07d.TXT" % n))
            write(names[-1], b"x")
        subprocess.run(["mcopy", "-i", image, *names, "::"], check=True, capture_output=True)
        self.dosbox.floppy_image("c", image)
        result = self.dosbox.run(["RUNTEST.COM /T%d VLOGO.COM > OUT.TXT" % ticks_choosing("LOGO2.SYS")],
                                 start_drive="d")
        self.assert_stopped_on_dos(result, os.path.join(d, "OUT.TXT"), 2, "0001:0003", "D:\\LOGO2.SYS")
        kept = os.path.join(self.dosbox.root, "kept.sys")
        subprocess.run(["mcopy", "-i", image, "::LOGO.SYS", kept], check=True, capture_output=True)
        self.assert_holds(read(kept), OLD_LOGO, "the old logo")

    def test_full_disk_without_an_old_logo_stops_with_101(self):
        d = self.dosbox.folder("d")
        self.install(d)
        image = self.full_floppy(old_logo=False)
        result = self.dosbox.run(["RUNTEST.COM /T%d VLOGO.COM > OUT.TXT" % ticks_choosing("LOGO2.SYS")],
                                 start_drive="d")
        self.assert_stopped_on_dos(result, os.path.join(d, "OUT.TXT"), 101, "0001:0005", "D:\\LOGO2.SYS")
        listing = subprocess.run(["mdir", "-b", "-i", image, "::"], capture_output=True, text=True).stdout
        self.assertEqual(listing.split(), ["::/FILLER.DAT"], "nothing made")


class NameLimit(DosRun):
    def test_a_logo_path_of_79_characters_opens_and_one_of_80_stops_with_3(self):
        for total, code in ((79, 0), (80, 3)):
            with self.subTest(characters=total):
                c = self.dosbox.folder("c")
                # C:\ and folders of eight letters, then one that makes the
                # logo's path `total` characters long.
                parts = ["D%07d" % n for n in range(7)]
                parts.append("E" * (total - 3 - 9 * 7 - 9 - 1))
                self.install(os.path.join(c, *parts))
                program = "C:\\" + "\\".join(parts) + "\\VLOGO.COM"
                self.assertEqual(len(program), total)
                shutil.copy(RUNTEST_COM, c)
                result = self.dosbox.run(["RUNTEST.COM /T%d %s > OUT.TXT" % (ticks_choosing("LOGO1.SYS"), program)])
                self.assert_dos_run(result, code)
                self.assertEqual(read(os.path.join(c, "OUT.TXT")), b"Runtime error 003 at 0001:0001.\r\n" if code else b"")
                shutil.rmtree(c)
                self.dosbox.mounts.clear()

    def test_a_program_path_too_long_to_hold_stops_with_3_on_the_prepared_screen(self):
        c = self.dosbox.folder("c")
        self.install(c)
        write(os.path.join(c, "LOGO.SYS"), OLD_LOGO)
        message = "Runtime error 003 at 0001:000A.\r\n"
        # RUNTEST paints every cell and gives the program a path of 264
        # characters. Redirected, the message leaves the screen grey on black
        # and empty; on the console, DOS writes it there at the top.
        on_screen = Screen()
        for character in message:
            on_screen.put(character)
        for redirect, expected in ((" > OUT.TXT", Screen()), ("", on_screen)):
            with self.subTest(redirected=bool(redirect)):
                result = self.dosbox.run(["RUNTEST.COM /P /W /T%d VLOGO.COM%s" % (ticks_choosing("LOGO1.SYS"), redirect)])
                self.assert_dos_run(result, 3)
                self.assert_screen(expected, result.screen, result.cursor)
                self.assertEqual(result.crt, (13, 14), "cursor lines 13 to 14")
                self.assert_old_logo_kept(c)
        self.assertEqual(read(os.path.join(c, "OUT.TXT")), message.encode())


class Break(DosRun):
    def test_ctrl_break_during_the_copy_lets_it_finish_then_ends_with_255(self):
        c = self.dosbox.folder("c")
        logos = self.install(c)
        # Ctrl-Break comes with the program's first write to a file: the copy.
        # Keys typed before it wait in the keyboard buffer.
        result = self.dosbox.run(["RUNTEST.COM /Y /B /T%d VLOGO.COM > OUT.TXT" % ticks_choosing("LOGO3.SYS")])
        self.assert_dos_run(result, 255)
        self.assertEqual(read(os.path.join(c, "OUT.TXT")), b"", "no stop message")
        self.assert_holds(read(os.path.join(c, "LOGO.SYS")), logos["LOGO3.SYS"][:COPY_SIZE], "the whole copy")
        expected = expected_screen("C:\\LOGO3.SYS", copied=False)
        expected.write_colored("V", 3)
        expected.take_break()
        self.assert_screen(expected, result.screen, result.cursor)
        self.assertEqual(result.key_left, 0, "the keys typed ahead are gone")

    def test_keys_typed_without_a_break_stay_for_the_next_reader(self):
        c = self.dosbox.folder("c")
        self.install(c)
        result = self.dosbox.run(["RUNTEST.COM /Y /T%d VLOGO.COM" % ticks_choosing("LOGO1.SYS")])
        self.assert_dos_run(result, 0)
        self.assertEqual(result.key_left, 0x2D78, "x, as typed")

    def test_break_after_a_lower_case_letter_and_after_the_last_line(self):
        c = self.dosbox.folder("c")
        self.install(c)
        path = "C:\\LOGO2.SYS"
        ticks = ticks_choosing("LOGO2.SYS")
        # The console moves the cursor once a row, when the row is out.
        # Pressed then after row 8 ("E-Mail: "), the break is taken after the
        # "v" of the address: "^C" is dim brown, as that letter. Pressed after
        # the last row, it is taken as the output closes: "^C" below "Done.".
        rows = report_rows(path)
        done = expected_screen(path)
        done.take_break()
        for name, moves, expected in (
                ("lower-case letter", 8, broken_report(path, 8, "v")),
                ("last line", len(rows), done)):
            with self.subTest(after=name):
                result = self.dosbox.run(["RUNTEST.COM /K%d /T%d VLOGO.COM" % (moves, ticks)])
                self.assert_dos_run(result, 255)
                self.assert_screen(expected, result.screen, result.cursor)
                if moves == 8:
                    line = result.screen.text().split("\n").index("E-Mail: v^C")
                    self.assertEqual(result.screen.cells[line][9], ("^", 0x06), "dim, as the letter before it")


class ScrambledRegisters(DosRun):
    """Under SCRAMBLE.COM each BIOS and DOS call of the program gives back
    the upper halves of the 32-bit registers and every register it does not
    promise to keep changed: a run leaves the same screen, cell by cell, the
    same drive C: and the same exit status as without it."""

    def test_the_machine_changes_upper_halves_only_under_it(self):
        c = self.dosbox.folder("c")
        for program in (RUNTEST_COM, SCRAMBLE_COM, REGPROBE_COM):
            shutil.copy(program, c)
        # A bit for each of INT 10h, 16h, 1Ah and 21h that gave back a change.
        for program, changed in (("REGPROBE.COM", 0), ("SCRAMBLE.COM REGPROBE.COM", 0x0F)):
            with self.subTest(program=program):
                result = self.dosbox.run(["RUNTEST.COM " + program])
                self.assert_dos_run(result, changed)

    def test_runs_end_as_they_do_on_a_machine_that_keeps_everything(self):
        c = self.dosbox.folder("c")
        shutil.copy(SCRAMBLE_COM, c)
        ticks = ticks_choosing("LOGO2.SYS")
        # The break comes with the copy's first write; keys typed ahead are
        # read back through the keyboard BIOS.
        for name, options, logo_size, code in (("normal run", "", 150000, 0),
                                               ("graphics mode replaced", "/M19", 150000, 0),
                                               ("short logo", "", COPY_SIZE - 2, 100),
                                               ("break during the copy", "/Y /B", 150000, 255)):
            with self.subTest(case=name):
                self.install(c, logo_size=logo_size)
                runs = []
                for program in ("VLOGO.COM", "SCRAMBLE.COM VLOGO.COM"):
                    write(os.path.join(c, "LOGO.SYS"), OLD_LOGO)
                    result = self.dosbox.run(["RUNTEST.COM %s /T%d %s > OUT.TXT" % (options, ticks, program)])
                    self.assert_dos_run(result, code)
                    runs.append((result, read(os.path.join(c, "OUT.TXT")), read(os.path.join(c, "LOGO.SYS")),
                                 sorted(n for n in os.listdir(c) if n.startswith("LOGO."))))
                (plain, plain_out, plain_logo, plain_names), (scrambled, out, logo, names) = runs
                self.assertEqual(differences(plain.screen, scrambled.screen), [], "\n" + scrambled.screen.text())
                self.assertEqual((scrambled.cursor, scrambled.crt, scrambled.key_left),
                                 (plain.cursor, plain.crt, plain.key_left), "cursor, its shape, a key left")
                self.assertEqual(out, plain_out, "standard output")
                self.assert_holds(logo, plain_logo, "c:\\logo.sys")
                self.assertEqual(names, plain_names)


if __name__ == "__main__":
    if shutil.which("dosbox") is None:
        print("dosbox is missing: the DOS end-to-end tests are skipped")
        raise SystemExit(77)
    unittest.main(verbosity=2)
