"""vlogo end to end: the real program in a real terminal (tmux, 80x25), with
drive C: mapped onto a fresh folder, and the files it leaves."""

import os
import pty
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

from fixtures import COPY_SIZE, pattern
from report import expected_screen
from terminal import Terminal

BUILD = os.environ.get("VLOGO_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
VLOGO = os.path.join(BUILD, "vlogo")
TARGET = "logo.sys"


def differences(expected, cells):
    """The cells where the terminal differs from the expected screen."""
    found = []
    for line in range(expected.height):
        for column in range(expected.width):
            want_char, attribute = expected.cells[line][column]
            char, foreground, background = cells[line][column]
            want_background = (attribute >> 4) & 7
            if char != want_char:
                found.append((line, column, "char %r, want %r" % (char, want_char)))
            elif char != " " and foreground != attribute & 0x0F:
                found.append((line, column, "%r in colour %s, want %d" % (char, foreground, attribute & 0x0F)))
            elif (background or 0) != want_background:
                found.append((line, column, "background %s, want %d" % (background, want_background)))
    return found


class HostRun(unittest.TestCase):
    """A fresh program folder (vlogo and three logos) and a fresh drive C:."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vlogo-e2e-")
        self.program_folder = os.path.join(self.root, "prog")
        self.drive = os.path.join(self.root, "c")
        os.mkdir(self.program_folder)
        os.mkdir(self.drive)
        self.program = self.install_program("vlogo")
        self.logos = {}
        for number in (1, 2, 3):
            self.write_logo("LOGO%d.SYS" % number, pattern(150000, number))
        self.terminal = Terminal()

    def tearDown(self):
        self.terminal.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def install_program(self, name, folder=None):
        path = os.path.join(folder or self.program_folder, name)
        shutil.copy(VLOGO, path)
        return path

    def write_logo(self, name, data, folder=None):
        path = os.path.join(folder or self.program_folder, name)
        with open(path, "wb") as f:
            f.write(data)
        self.logos[name] = data

    def run_program(self, program=None, drive=None, stdout=None, setup=""):
        command = (program or self.program) + (" > " + stdout if stdout else "")
        self.terminal.start(command, {"VORAN_DRIVE_C": drive or self.drive}, setup)
        return self.terminal.wait()

    def drive_files(self):
        return sorted(os.listdir(self.drive))

    def chosen_logo(self, cells):
        """The logo that the copy's announcement names."""
        for line in cells:
            text = "".join(c for c, _, _ in line).strip()
            if text.startswith("Wait for copy "):
                self.assertRegex(text, r"^Wait for copy LOGO[123]\.SYS \.\.\.$")
                return text.split()[3]
        self.fail("no announcement of the copy on the screen")

    def assert_stopped(self, status, code, location, stdout_file, program=None):
        """Stop message alone on standard output, the code as exit status, and
        nothing on the screen after the copy's announcement."""
        self.assertEqual(status, code)
        with open(stdout_file, "rb") as f:
            self.assertEqual(f.read(), ("Runtime error %03d at %s.\r\n" % (code, location)).encode())
        cells = self.terminal.cells()
        folder = os.path.dirname(program or self.program)
        expected = expected_screen(os.path.join(folder, self.chosen_logo(cells)), copied=False)
        self.assertEqual(differences(expected, cells), [])
        self.assertEqual(self.terminal.cursor(), (expected.column, expected.line))


class Report(HostRun):
    def test_run_shows_the_report_and_installs_the_logo_it_names(self):
        status = self.run_program()
        self.assertEqual(status, 0)
        cells = self.terminal.cells()
        name = self.chosen_logo(cells)
        expected = expected_screen(os.path.join(self.program_folder, name))
        self.assertEqual(differences(expected, cells), [])
        self.assertEqual(self.terminal.cursor(), (0, 14))
        self.assertEqual(self.drive_files(), [TARGET])
        with open(os.path.join(self.drive, TARGET), "rb") as f:
            self.assertEqual(f.read(), self.logos[name][:COPY_SIZE])

    def test_small_terminal_wraps_and_scrolls_as_the_console_says(self):
        self.terminal.close()
        self.terminal = Terminal(width=40, height=12)
        self.assertEqual(self.run_program(), 0)
        cells = self.terminal.cells()
        # The announcement has scrolled away: the copied logo tells which it was.
        with open(os.path.join(self.drive, TARGET), "rb") as f:
            copied = f.read()
        name = next(n for n, data in self.logos.items() if data[:COPY_SIZE] == copied)
        expected = expected_screen(os.path.join(self.program_folder, name), width=40, height=12)
        self.assertEqual(differences(expected, cells), [])
        self.assertEqual(self.terminal.cursor(), (expected.column, expected.line))

    def test_redirected_output_leaves_the_report_on_the_screen(self):
        out = os.path.join(self.root, "out.txt")
        self.assertEqual(self.run_program(stdout=out), 0)
        self.assertEqual(os.path.getsize(out), 0)
        cells = self.terminal.cells()
        expected = expected_screen(os.path.join(self.program_folder, self.chosen_logo(cells)))
        self.assertEqual(differences(expected, cells), [])

    def test_cursor_becomes_a_visible_underline_and_terminal_modes_come_back(self):
        # Raw bytes from a pseudo-terminal of our own.
        pid, fd = pty.fork()
        if pid == 0:
            os.environ["VORAN_DRIVE_C"] = self.drive
            os.execv(self.program, [self.program])
        output = b""
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        self.assertIn(b"\x1b[?25h\x1b[3 q", output)  # visible, blinking underline
        self.assertNotIn(b"\x1b[?25l", output)
        self.assertTrue(output.endswith(b"\x1b[0m"), output[-20:])

    def test_without_a_terminal_the_run_completes(self):
        result = subprocess.run([self.program], env={"VORAN_DRIVE_C": self.drive}, stdin=subprocess.DEVNULL,
                                capture_output=True, start_new_session=True)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(os.path.getsize(os.path.join(self.drive, TARGET)), COPY_SIZE)

    def test_renamed_program_still_finds_its_logos(self):
        renamed = self.install_program("install-start-logo")
        self.assertEqual(self.run_program(program=renamed), 0)
        self.assertEqual(os.path.getsize(os.path.join(self.drive, TARGET)), COPY_SIZE)

    def test_existing_logo_is_replaced_whatever_its_case(self):
        with open(os.path.join(self.drive, "LOGO.SYS"), "wb") as f:
            f.write(b"old")
        self.assertEqual(self.run_program(), 0)
        self.assertEqual(self.drive_files(), ["LOGO.SYS"])
        self.assertEqual(os.path.getsize(os.path.join(self.drive, "LOGO.SYS")), COPY_SIZE)


class Faults(HostRun):
    """Each fault: its stop message and code, and what drive C: holds after."""

    OLD_LOGO = pattern(COPY_SIZE, 99)

    def put_old_logo(self):
        with open(os.path.join(self.drive, TARGET), "wb") as f:
            f.write(self.OLD_LOGO)

    def assert_old_logo_kept(self):
        self.assertEqual(self.drive_files(), [TARGET], "no scratch file left")
        with open(os.path.join(self.drive, TARGET), "rb") as f:
            self.assertEqual(f.read(), self.OLD_LOGO)

    def out(self):
        return os.path.join(self.root, "out.txt")

    def test_missing_logo_stops_with_2_and_touches_nothing(self):
        for number in (1, 2, 3):
            os.unlink(os.path.join(self.program_folder, "LOGO%d.SYS" % number))
        status = self.run_program(stdout=self.out())
        self.assert_stopped(status, 2, "0001:0001", self.out())
        self.assertEqual(self.drive_files(), [])

    def test_missing_drive_folder_stops_with_3(self):
        status = self.run_program(drive=os.path.join(self.root, "no-such-folder"), stdout=self.out())
        self.assert_stopped(status, 3, "0001:0002", self.out())

    def test_logo_path_over_the_name_limit_stops_with_3(self):
        deep = os.path.join(self.root, "d" * (80 - len(self.root)))
        os.mkdir(deep)
        program = self.install_program("vlogo", deep)
        for number in (1, 2, 3):
            self.write_logo("LOGO%d.SYS" % number, pattern(COPY_SIZE, number), deep)
        status = self.run_program(program=program, stdout=self.out())
        self.assert_stopped(status, 3, "0001:0001", self.out(), program)
        self.assertEqual(self.drive_files(), [])

    def test_short_logo_stops_with_100_and_keeps_the_old_one(self):
        self.put_old_logo()
        for number in (1, 2, 3):
            self.write_logo("LOGO%d.SYS" % number, pattern(129078, number))
        status = self.run_program(stdout=self.out())
        self.assert_stopped(status, 100, "0001:0004", self.out())
        self.assert_old_logo_kept()

    def test_read_only_logo_stops_with_5(self):
        self.put_old_logo()
        os.chmod(os.path.join(self.drive, TARGET), 0o444)
        status = self.run_program(stdout=self.out())
        self.assert_stopped(status, 5, "0001:0002", self.out())
        self.assert_old_logo_kept()

    def test_full_disk_stops_with_101_and_keeps_the_old_one(self):
        self.put_old_logo()
        # 128 blocks of 512 bytes: the scratch file fills up in the third block.
        status = self.run_program(stdout=self.out(), setup="ulimit -f 128;")
        self.assert_stopped(status, 101, "0001:0005", self.out())
        self.assert_old_logo_kept()

    def test_longer_logo_lands_cut_to_its_first_129080_bytes(self):
        for number in (1, 2, 3):
            self.write_logo("LOGO%d.SYS" % number, pattern(200001, number))
        self.assertEqual(self.run_program(), 0)
        name = self.chosen_logo(self.terminal.cells())
        with open(os.path.join(self.drive, TARGET), "rb") as f:
            self.assertEqual(f.read(), self.logos[name][:COPY_SIZE])


class Break(HostRun):
    def test_break_during_the_copy_lets_it_finish_then_ends_with_255(self):
        # All three logos are one FIFO, fed slowly, so the break key lands
        # while the copy waits for data.
        fifo = os.path.join(self.program_folder, "LOGO1.SYS")
        for number in (1, 2, 3):
            os.unlink(os.path.join(self.program_folder, "LOGO%d.SYS" % number))
        os.mkfifo(fifo)
        for number in (2, 3):
            os.link(fifo, os.path.join(self.program_folder, "LOGO%d.SYS" % number))
        data = pattern(COPY_SIZE, 5)
        self.terminal.start(self.program, {"VORAN_DRIVE_C": self.drive})
        with open(fifo, "wb") as feed:
            feed.write(data[:40000])
            feed.flush()
            time.sleep(0.3)
            self.terminal.send_keys("xyz")  # typed ahead: never shown, discarded
            self.terminal.send_keys("C-c")
            time.sleep(0.3)
            feed.write(data[40000:])
        self.assertEqual(self.terminal.wait(), 255)
        with open(os.path.join(self.drive, TARGET), "rb") as f:
            self.assertEqual(f.read(), data, "the copy completed")
        cells = self.terminal.cells()
        self.assertEqual("".join(c for c, _, _ in cells[8]).rstrip(), "V^C")
        self.assertEqual(self.terminal.cursor(), (0, 9))
        expected = expected_screen(os.path.join(self.program_folder, self.chosen_logo(cells)), copied=False)
        expected.write_colored("V^C\r\n", 3)
        self.assertEqual(differences(expected, cells), [])
        self.assertEqual(self.drive_files(), [TARGET])


if __name__ == "__main__":
    if shutil.which("tmux") is None:
        print("tmux is missing: the host end-to-end tests are skipped")
        raise SystemExit(77)
    unittest.main(verbosity=2)
