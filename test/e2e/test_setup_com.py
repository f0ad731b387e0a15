"""SETUP.COM in DOSBox, run from a mounted folder as a user runs it from a
floppy or a card: install, status and remove on a drive C: folder, the
three pictures, its refusals leaving C: as it was, a break before the
change that counts, and every AUTOEXEC.BAT of the suites put through
SETUP.COM and through vlogo-setup (many files in one run): the same bytes,
and SETUP /R giving each back byte for byte."""

import codecs
import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from dosbox import DosBox
from harness import BUILD, COPY_SIZE, RUNTEST_COM, VLOGO_COM, Checks, read, write

SETUP_COM = os.path.join(BUILD, "SETUP.COM")
VLOGO_SETUP = os.path.join(BUILD, "tools", "vlogo-setup")
LOGOS = [os.path.join(BUILD, "LOGO%d.SYS" % n) for n in (1, 2, 3)]
SOURCE = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
WINDOWS98 = b"@ECHO OFF\r\nPATH C:\\WINDOWS;C:\\WINDOWS\\COMMAND\r\nSET BLASTER=A220 I5 D1 T4\r\nWIN\r\n"
PICTURE_SIZE = COPY_SIZE - 2  # a 320 x 400 BMP as Paint saves it
SETUP_LARGEST_AUTOEXEC = 12288


def picture(n):
    """A BMP of 129,078 bytes as Paint saves it: a sample logo cut by the
    two bytes of padding, its size field saying so."""
    data = bytearray(read(LOGOS[n])[:PICTURE_SIZE])
    data[2:6] = PICTURE_SIZE.to_bytes(4, "little")
    return bytes(data)


def tree(folder):
    """Every file under `folder`: {relative upper-case path: bytes}."""
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder).upper().replace("/", "\\")] = read(path)
    return found


class SetupInDosBox(Checks):
    def assert_same_tree(self, after, before):
        self.assertEqual(sorted(after), sorted(before), "the same files")
        self.assertEqual([path for path in before if after[path] != before[path]], [], "files changed")

    def setUp(self):
        self.dosbox = DosBox()
        self.a = self.dosbox.folder("a")
        self.c = self.dosbox.folder("c")
        for path in [SETUP_COM, VLOGO_COM, RUNTEST_COM] + LOGOS:
            shutil.copy(path, self.a)
        os.makedirs(os.path.join(self.c, "WINDOWS"))
        write(os.path.join(self.c, "AUTOEXEC.BAT"), WINDOWS98)
        write(os.path.join(self.c, "LOGO.SYS"), b"BM the logo from before")

    def tearDown(self):
        self.dosbox.close()

    def setup(self, arguments=""):
        """Runs A:\\SETUP.COM with `arguments` from A:: (RUNTEST's Result, what it wrote to standard output)."""
        result = self.dosbox.run(["RUNTEST.COM A:\\SETUP.COM %s > OUT.TXT" % arguments], start_drive="a")
        for line in result.screen.text().split("\n"):  # every row within 80 columns: none runs into the next
            self.assertLess(len(line), 80, line)
        return result, read(os.path.join(self.a, "OUT.TXT"))

    def test_install_status_and_remove_give_drive_c_back_byte_for_byte(self):
        before = tree(self.c)
        result, out = self.setup()
        self.assertEqual((result.exit, out), (0, b""), result.screen.text())
        text = result.screen.text()
        self.assertIn("C:\\AUTOEXEC.BAT: now runs C:\\VLOGO\\VLOGO.COM on line 4", text)
        self.assertIn("Done.", text)
        after = tree(self.c)
        self.assertTrue(after["VLOGO\\VLOGO.COM"] == read(VLOGO_COM))
        for n in (1, 2, 3):
            self.assertTrue(after["VLOGO\\LOGO%d.SYS" % n] == read(LOGOS[n - 1]))
        self.assertTrue(after["VLOGO\\LOGO.VLO"] == before["LOGO.SYS"], "the old logo kept")
        self.assertTrue(after["AUTOEXEC.VLO"] == WINDOWS98, "the old AUTOEXEC.BAT kept")
        self.assertEqual(after["AUTOEXEC.BAT"], WINDOWS98.replace(b"WIN\r\n", b"C:\\VLOGO\\VLOGO.COM\r\nWIN\r\n"))
        self.assertEqual(after["VLOGO\\FOLDERS.VLO"], b"VLOGO\r\n")

        result, out = self.setup("/S")
        self.assertEqual((result.exit, out), (0, b""))
        self.assertIn("VLOGO is installed and runs at every start.", result.screen.text())
        self.assertIn("C:\\AUTOEXEC.BAT: runs C:\\VLOGO\\VLOGO.COM (line 4)", result.screen.text())

        result, out = self.setup("/R")
        self.assertEqual((result.exit, out), (0, b""), result.screen.text())
        self.assert_same_tree(tree(self.c), before)
        self.assertFalse(os.path.exists(os.path.join(self.c, "VLOGO")), "the folder SETUP made is gone")

    def test_another_folder_and_its_parents_made_and_taken_out_again(self):
        before = tree(self.c)
        result, _ = self.setup("c:\\tools\\vlogo")
        self.assertEqual(result.exit, 0, result.screen.text())
        self.assertIn("C:\\TOOLS\\VLOGO\\VLOGO.COM", read(os.path.join(self.c, "AUTOEXEC.BAT")).decode())
        self.assertEqual(read(os.path.join(self.c, "TOOLS", "VLOGO", "FOLDERS.VLO")), b"TOOLS\r\nTOOLS\\VLOGO\r\n")
        result, _ = self.setup("/S")  # found by its line, no folder named
        self.assertIn("C:\\TOOLS\\VLOGO: VLOGO.COM and LOGO1.SYS to LOGO3.SYS", result.screen.text())
        result, _ = self.setup("/R")
        self.assertEqual(result.exit, 0, result.screen.text())
        self.assert_same_tree(tree(self.c), before)
        self.assertFalse(os.path.exists(os.path.join(self.c, "TOOLS")))

    def test_a_folder_of_the_user_s_stays_with_the_user_s_files(self):
        os.makedirs(os.path.join(self.c, "GAMES"))
        write(os.path.join(self.c, "GAMES", "DOOM.EXE"), b"MZ")
        before = tree(self.c)
        self.assertEqual(self.setup("C:\\GAMES")[0].exit, 0)
        self.assertEqual(read(os.path.join(self.c, "GAMES", "FOLDERS.VLO")), b"")
        result, _ = self.setup("/R")
        self.assertEqual(result.exit, 0, result.screen.text())
        self.assert_same_tree(tree(self.c), before)
        self.assertTrue(os.path.isdir(os.path.join(self.c, "GAMES")))

    def test_three_pictures_padded_to_the_logos_vlogo_copies(self):
        for n, name in enumerate(("A.BMP", "B.BMP", "C.BMP")):
            write(os.path.join(self.a, name), picture(n))
        os.unlink(os.path.join(self.c, "LOGO.SYS"))
        before = tree(self.c)
        result, out = self.setup("A.BMP B.BMP C.BMP")
        self.assertEqual((result.exit, out), (0, b""), result.screen.text())
        for n in (1, 2, 3):
            logo = read(os.path.join(self.c, "VLOGO", "LOGO%d.SYS" % n))
            self.assertEqual(len(logo), COPY_SIZE)
            self.assertTrue(logo == picture(n - 1) + b"\0\0", "the picture and two zero bytes")
        self.assertEqual(read(os.path.join(self.c, "VLOGO", "LOGO.VLO")), b"", "no C:\\LOGO.SYS before")
        # VLOGO runs, then SETUP /R takes its logo away again: there was none.
        self.dosbox.run(["C:\\VLOGO\\VLOGO.COM"], start_drive="a")
        self.assertEqual(len(read(os.path.join(self.c, "LOGO.SYS"))), COPY_SIZE)
        result, _ = self.setup("/R")
        self.assertEqual(result.exit, 0, result.screen.text())
        self.assert_same_tree(tree(self.c), before)

    def test_refusals_stop_with_their_code_and_write_nothing(self):
        # (what is changed first, the arguments, the code, the location)
        cases = [
            ("a logo missing", lambda: os.unlink(os.path.join(self.a, "LOGO2.SYS")), "", 2, "0005:0002"),
            ("a logo too short", lambda: write(os.path.join(self.a, "LOGO3.SYS"), read(LOGOS[2])[:COPY_SIZE - 1]),
             "", 100, "0005:0002"),
            ("a picture one byte short", lambda: [write(os.path.join(self.a, n), picture(0)[:-1 if n == "C.BMP" else None])
                                                  for n in ("A.BMP", "B.BMP", "C.BMP")],
             "A.BMP B.BMP C.BMP", 102, "0005:0002"),
            ("a picture of 24 bits", lambda: [write(os.path.join(self.a, n), picture(0)[:28] + b"\x18" + picture(0)[29:])
                                              for n in ("A.BMP", "B.BMP", "C.BMP")],
             "A.BMP B.BMP C.BMP", 102, "0005:0002"),
            ("a picture missing", lambda: None, "A.BMP B.BMP C.BMP", 2, "0005:0002"),
            ("an AUTOEXEC.BAT that is a program", lambda: write(os.path.join(self.c, "AUTOEXEC.BAT"), b"MZ\x90\0" * 64),
             "", 103, "0005:0003"),
            ("installed already", lambda: write(os.path.join(self.c, "AUTOEXEC.BAT"),
                                                WINDOWS98.replace(b"WIN\r\n", b"C:\\VLOGO\\VLOGO.COM\r\nWIN\r\n")),
             "", 104, "0005:0003"),
            ("installed in another folder", lambda: write(os.path.join(self.c, "AUTOEXEC.BAT"),
                                                          b"C:\\TOOLS\\VLOGO.COM\r\n" + WINDOWS98), "", 104,
             "0005:0003"),
            ("a kept AUTOEXEC.VLO there", lambda: write(os.path.join(self.c, "AUTOEXEC.VLO"), b"REM\r\n"), "", 104,
             "0005:0003"),
            ("a folder named LOGO.SYS", lambda: (os.path.exists(os.path.join(self.c, "LOGO.SYS")) and
                                                 os.unlink(os.path.join(self.c, "LOGO.SYS")),
                                                 os.makedirs(os.path.join(self.c, "LOGO.SYS"))), "", 5, "0005:0003"),
            ("a file in the folder's way", lambda: write(os.path.join(self.c, "VLOGO"), b"x"), "", 5, "0005:0004"),
            ("VLOGO's files in the folder", lambda: (os.makedirs(os.path.join(self.c, "VLOGO")),
                                                    write(os.path.join(self.c, "VLOGO", "LOGO1.SYS"), b"mine")),
             "", 104, "0005:0004"),
            ("a folder on another drive", lambda: None, "D:\\VLOGO", 106, "0005:0001"),
            ("a folder too long", lambda: None, "C:\\" + "A" * 38, 106, "0005:0001"),
            ("a folder five new folders deep", lambda: None, "C:\\A\\B\\C\\D\\E", 106, "0005:0004"),
            ("two words", lambda: None, "A.BMP B.BMP", 106, "0005:0001"),
            ("an unknown switch", lambda: None, "/X", 106, "0005:0001"),
            ("nothing to remove", lambda: None, "/R", 105, "0005:000A"),
            ("a line /R cannot tell", lambda: (write(os.path.join(self.c, "AUTOEXEC.BAT"),
                                                     b"IF EXIST C:\\VLOGO\\VLOGO.COM C:\\VLOGO\\VLOGO.COM\r\n" + WINDOWS98),
                                               os.makedirs(os.path.join(self.c, "VLOGO")),
                                               write(os.path.join(self.c, "VLOGO", "VLOGO.COM"), read(VLOGO_COM))),
             "/R C:\\VLOGO", 107, "0005:000A"),
        ]
        for name, prepare, arguments, code, location in cases:
            with self.subTest(case=name):
                self.tearDown()
                self.setUp()
                prepare()
                before = tree(self.c)
                result, out = self.setup(arguments)
                self.assert_stopped(result.exit, out, code, location)
                self.assert_same_tree(tree(self.c), before)

    def test_break_before_the_change_takes_everything_out_again(self):
        before = tree(self.c)
        result = self.dosbox.run(["RUNTEST.COM /B A:\\SETUP.COM > OUT.TXT"], start_drive="a")
        self.assertEqual(result.exit, 255, result.screen.text())
        self.assertEqual(read(os.path.join(self.a, "OUT.TXT")), b"")
        self.assertIn("^C", result.screen.text())
        self.assert_same_tree(tree(self.c), before)

    def test_windows_me_gets_the_startup_batch_and_keeps_autoexec_bat(self):
        os.makedirs(os.path.join(self.c, "WINDOWS", "SYSTEM", "RESTORE"))
        startup = os.path.join(self.c, "WINDOWS", "Start Menu", "Programs", "StartUp")
        os.makedirs(startup)
        before = tree(self.c)
        result, out = self.setup()
        self.assertEqual((result.exit, out), (0, b""), result.screen.text())
        self.assertIn("StartUp\\VLOGO.BAT: runs VLOGO at every logon (Windows ME)", result.screen.text())
        self.assertEqual(read(os.path.join(startup, "VLOGO.BAT")), b"@ECHO OFF\r\nC:\\VLOGO\\VLOGO.COM\r\nCLS\r\n",
                         "the batch file vlogo-setup makes")
        self.assertEqual(read(os.path.join(self.c, "AUTOEXEC.BAT")), WINDOWS98, "Windows ME runs nothing from it")
        self.assertFalse(os.path.exists(os.path.join(self.c, "AUTOEXEC.VLO")))
        result, _ = self.setup("/S")
        self.assertIn("VLOGO is installed and runs at every start.", result.screen.text())
        result, _ = self.setup("/R")
        self.assertEqual(result.exit, 0, result.screen.text())
        self.assert_same_tree(tree(self.c), before)

    def test_usage_fits_80_columns(self):
        result, out = self.setup("/?")
        self.assertEqual((result.exit, out), (0, b""))
        text = result.screen.text()
        for switch in ("SETUP /R", "SETUP /S", "SETUP A.BMP B.BMP C.BMP"):
            self.assertIn(switch, text)
        self.assertEqual(result.columns, 80)


def unit_table_texts():
    """The batch texts of the rules' unit tables: every string literal of
    test/unit/startup_files_test.cpp (adjacent ones joined, as C++ joins
    them) that holds a line ending: the files, their heads and their tails."""
    source = read(os.path.join(SOURCE, "test", "unit", "startup_files_test.cpp")).decode()
    literal = r'"(?:[^"\\\n]|\\.)*"'
    texts = []
    for group in re.finditer(r"%s(?:\s*%s)*" % (literal, literal), source):
        parts = re.findall(literal, group.group(0))
        text = b"".join(codecs.escape_decode(part[1:-1].encode())[0] for part in parts)
        if (b"\r" in text or b"\n" in text) and text not in texts:
            texts.append(text)
    return texts


def autoexec_cases():
    """Every AUTOEXEC.BAT of the suites: the boot stories', the fuzz
    corpus's and the texts of the rules' unit tables."""
    import test_setup_boot
    cases = [(name, data) for name, data, _, _ in test_setup_boot.CASES]
    for path in sorted(glob.glob(os.path.join(SOURCE, "test", "fuzz", "corpus", "autoexec", "*.bat"))):
        cases.append((os.path.basename(path), read(path)))
    cases += [("unit table text %d: %r" % (n, text[:40]), text) for n, text in enumerate(unit_table_texts())]
    return cases


class SameRulesAsVlogoSetup(unittest.TestCase):
    def test_every_autoexec_of_the_suites_comes_out_as_vlogo_setup_makes_it_and_back_again(self):
        cases = autoexec_cases()
        dosbox = DosBox()
        root = tempfile.mkdtemp(prefix="vlogo-setup-com-rules-")
        try:
            a, c = dosbox.folder("a"), dosbox.folder("c")
            for path in [SETUP_COM, VLOGO_COM] + LOGOS:
                shutil.copy(path, a)
            for folder in ("CASES", "ADDED", "BACK", "STOPS", "RSTOPS"):
                os.makedirs(os.path.join(a, folder))
            lines = []
            for n, (_, data) in enumerate(cases):
                write(os.path.join(a, "CASES", "%d.BAT" % n), data)
                lines += ["COPY /B A:\\CASES\\%d.BAT C:\\AUTOEXEC.BAT > NUL" % n, "A:\\SETUP.COM > A:\\STOPS\\%d.TXT" % n,
                          "COPY /B C:\\AUTOEXEC.BAT A:\\ADDED\\%d.BAT > NUL" % n, "A:\\SETUP.COM /R > A:\\RSTOPS\\%d.TXT" % n,
                          "COPY /B C:\\AUTOEXEC.BAT A:\\BACK\\%d.BAT > NUL" % n,
                          # whatever a refused /R left, so that each case starts on a clean C:
                          "DEL C:\\AUTOEXEC.* > NUL", "DEL C:\\VLOGO\\*.* > NUL", "RD C:\\VLOGO > NUL"]
            try:
                dosbox.run(lines, start_drive="a")
            except FileNotFoundError:
                pass  # no RUNTEST here, so no RESULT.TXT: the files tell
            for n, (name, data) in enumerate(cases):
                with self.subTest(autoexec=name):
                    drive = os.path.join(root, str(n))
                    os.makedirs(os.path.join(drive, "WINDOWS"))
                    write(os.path.join(drive, "AUTOEXEC.BAT"), data)
                    done = subprocess.run([VLOGO_SETUP, "install", "--force", drive], capture_output=True, text=True)
                    expected = read(os.path.join(drive, "AUTOEXEC.BAT"))
                    removed = subprocess.run([VLOGO_SETUP, "remove", drive], capture_output=True, text=True)
                    autoexec = os.path.join(drive, "AUTOEXEC.BAT")
                    expected_back = read(autoexec) if os.path.exists(autoexec) else None
                    added = os.path.join(a, "ADDED", "%d.BAT" % n)
                    back = os.path.join(a, "BACK", "%d.BAT" % n)
                    stop = read(os.path.join(a, "STOPS", "%d.TXT" % n))
                    remove_stop = read(os.path.join(a, "RSTOPS", "%d.TXT" % n))
                    self.assertTrue(os.path.exists(added), "SETUP.COM ran")
                    if done.returncode != 0:  # refused by vlogo-setup: by SETUP.COM too, the file as it was
                        self.assertTrue(stop.startswith(b"Runtime error "), done.stdout + done.stderr)
                        self.assertEqual(read(added), data)
                        continue
                    if len(data) > SETUP_LARGEST_AUTOEXEC:
                        self.assertEqual(stop, b"Runtime error 103 at 0005:0003.\r\n")
                        continue
                    if "the earlier install's" in done.stdout:  # SETUP.COM moves no install: /R first
                        self.assertEqual(stop, b"Runtime error 104 at 0005:0003.\r\n", done.stdout)
                        self.assertEqual(read(added), data)
                        continue
                    self.assertEqual(read(added), expected, "the bytes vlogo-setup makes")
                    self.assertIn(stop, (b"", b"Runtime error 104 at 0005:0003.\r\n"),
                                  "installed, or VLOGO runs already")
                    if "cannot tell from your own" in removed.stderr + removed.stdout:
                        # vlogo-setup takes out the lines it can tell and keeps the folder; SETUP.COM refuses,
                        # writing nothing
                        self.assertEqual(remove_stop, b"Runtime error 107 at 0005:000A.\r\n")
                        self.assertEqual(read(back), read(added))
                        continue
                    self.assertEqual(read(back) if os.path.exists(back) else None, expected_back,
                                     "SETUP /R: the bytes vlogo-setup's remove gives back")
                    if b"VLOGO" not in data.upper():  # a file VLOGO was never in comes back byte for byte
                        self.assertEqual(read(back), data, "byte for byte")
        finally:
            dosbox.close()
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    if shutil.which("dosbox") is None:
        print("no dosbox: SETUP.COM's DOSBox suite is skipped")
        raise SystemExit(77)
    unittest.main(verbosity=2)
