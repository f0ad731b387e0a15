"""vlogo end to end: the real program in a real terminal (tmux, 80x25), with
drive C: mapped onto a fresh folder, and the files it leaves."""

import os
import pty
import re
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest

import fed_files
from harness import BUILD, COPY_SIZE, TARGET, VLOGO, Checks, Screen, expected_screen, pattern, read
from terminal import Terminal


class HostRun(Checks):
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
        if getattr(self, "fed", None) is not None:
            self.fed.close()
            self.fed = None
        shutil.rmtree(self.root, ignore_errors=True)

    def fed_logos(self):
        """The three logos become links to files whose reads wait for what
        the test feeds them (fed_files), so the copy waits part-way."""
        if not fed_files.available():
            self.skipTest("a fed folder needs root and /dev/fuse")
        mountpoint = os.path.join(self.root, "fed")
        os.mkdir(mountpoint)
        self.fed = fed_files.FedFolder(mountpoint, {"LOGO%d.SYS" % n: COPY_SIZE for n in (1, 2, 3)})
        for number in (1, 2, 3):
            name = "LOGO%d.SYS" % number
            os.unlink(os.path.join(self.program_folder, name))
            os.symlink(self.fed.path(name), os.path.join(self.program_folder, name))
        return self.fed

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

    def assert_stopped_on_host(self, status, code, location, stdout_file, program=None):
        """Stop message alone on standard output, the code as exit status, and
        nothing on the screen after the copy's announcement."""
        self.assert_stopped(status, read(stdout_file), code, location)
        cells = self.terminal.cells()
        folder = os.path.dirname(program or self.program)
        expected = expected_screen(os.path.join(folder, self.chosen_logo(cells)), copied=False)
        self.assert_screen(expected, Screen.from_terminal(cells), blank_colours=False)
        self.assertEqual(self.terminal.cursor(), (expected.column, expected.line))


class Report(HostRun):
    def test_run_shows_the_report_and_installs_the_logo_it_names(self):
        status = self.run_program()
        self.assertEqual(status, 0)
        cells = self.terminal.cells()
        name = self.chosen_logo(cells)
        expected = expected_screen(os.path.join(self.program_folder, name))
        self.assert_screen(expected, Screen.from_terminal(cells), blank_colours=False)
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
        self.assert_screen(expected, Screen.from_terminal(cells), blank_colours=False)
        self.assertEqual(self.terminal.cursor(), (expected.column, expected.line))

    def test_redirected_output_leaves_the_report_on_the_screen(self):
        out = os.path.join(self.root, "out.txt")
        self.assertEqual(self.run_program(stdout=out), 0)
        self.assertEqual(os.path.getsize(out), 0)
        cells = self.terminal.cells()
        expected = expected_screen(os.path.join(self.program_folder, self.chosen_logo(cells)))
        self.assert_screen(expected, Screen.from_terminal(cells), blank_colours=False)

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
        self.assert_stopped_on_host(status, 2, "0001:0001", self.out())
        self.assertEqual(self.drive_files(), [])

    def test_missing_drive_folder_stops_with_3(self):
        status = self.run_program(drive=os.path.join(self.root, "no-such-folder"), stdout=self.out())
        self.assert_stopped_on_host(status, 3, "0001:0002", self.out())

    def test_logo_path_of_79_characters_opens_and_one_of_80_stops_with_3(self):
        for total, code in ((79, 0), (80, 3)):
            with self.subTest(characters=total):
                deep = os.path.join(self.root, "d" * (total - len(self.root) - 1 - len("/LOGO1.SYS")))
                os.mkdir(deep)
                program = self.install_program("vlogo", deep)
                for number in (1, 2, 3):
                    self.write_logo("LOGO%d.SYS" % number, pattern(COPY_SIZE, number), deep)
                self.assertEqual(len(os.path.join(deep, "LOGO1.SYS")), total)
                for name in self.drive_files():
                    os.unlink(os.path.join(self.drive, name))
                self.terminal.close()
                self.terminal = Terminal()
                status = self.run_program(program=program, stdout=self.out())
                if code:
                    self.assert_stopped_on_host(status, 3, "0001:0001", self.out(), program)
                    self.assertEqual(self.drive_files(), [])
                else:
                    self.assertEqual(status, 0)
                    self.assertEqual(self.drive_files(), [TARGET])

    def test_short_logo_stops_with_100_and_keeps_the_old_one(self):
        self.put_old_logo()
        for number in (1, 2, 3):
            self.write_logo("LOGO%d.SYS" % number, pattern(129078, number))
        status = self.run_program(stdout=self.out())
        self.assert_stopped_on_host(status, 100, "0001:0004", self.out())
        self.assert_old_logo_kept()

    def test_read_only_logo_stops_with_5(self):
        self.put_old_logo()
        os.chmod(os.path.join(self.drive, TARGET), 0o444)
        status = self.run_program(stdout=self.out())
        self.assert_stopped_on_host(status, 5, "0001:0002", self.out())
        self.assert_old_logo_kept()

    def test_a_file_size_limit_stops_with_101_and_keeps_the_old_one(self):
        # 128 blocks of 512 bytes: the scratch file meets the limit in the
        # third block. A limit of the process, not a full disk: written over
        # in place, the old logo would meet it too, so a full drive refuses
        # the write in place before a byte of it.
        for full, location in ((False, "0001:0005"), (True, "0001:0003")):
            with self.subTest(full=full):
                self.tearDown()
                self.setUp()
                if full:
                    self.small_drive("size=400k")
                self.put_old_logo()
                if full:
                    self.fill_drive()
                    with open(os.path.join(self.drive, "FILLER2.DAT"), "wb") as f:
                        f.write(bytes(49152))  # the drive fills before the limit is met
                before = self.drive_files()
                status = self.run_program(stdout=self.out(), setup="ulimit -f 128;")
                self.assert_stopped_on_host(status, 101, location, self.out())
                self.assertEqual(self.drive_files(), before, "no scratch file left")
                with open(os.path.join(self.drive, TARGET), "rb") as f:
                    self.assertEqual(f.read(), self.OLD_LOGO)

    def small_drive(self, options):
        """Drive C: becomes a tmpfs of its own (`options` for mount -o), as
        full as a test makes it."""
        if os.geteuid() != 0:
            self.skipTest("only root mounts a tmpfs")
        self.drive = os.path.join(self.root, "small-c")
        os.mkdir(self.drive)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", self.drive], capture_output=True)
        if done.returncode != 0:
            self.skipTest("no tmpfs to mount: " + done.stderr.decode().strip())
        self.addCleanup(lambda root=self.root, drive=self.drive: (subprocess.run(["umount", drive], check=True),
                                                                  shutil.rmtree(root, ignore_errors=True)))

    def fill_drive(self):
        """Leaves less room than a logo needs."""
        status = os.statvfs(self.drive)
        with open(os.path.join(self.drive, "FILLER.DAT"), "wb") as f:
            f.write(bytes(status.f_bavail * status.f_frsize - 65536))

    def test_a_full_drive_with_an_old_logo_gets_the_new_one_in_place(self):
        # (old logo's size, mount options, filled): no room for a second
        # copy, or no inode for a new file (a full root folder of FAT).
        cases = [(COPY_SIZE, "size=400k", True), (150000, "size=400k", True), (129078, "size=400k", True),
                 (COPY_SIZE, "size=1m,nr_inodes=2", False)]
        for old_size, options, filled in cases:
            with self.subTest(old_size=old_size, options=options):
                self.tearDown()
                self.setUp()
                self.small_drive(options)
                with open(os.path.join(self.drive, TARGET), "wb") as f:
                    f.write(pattern(old_size, 99))
                os.chmod(os.path.join(self.drive, TARGET), 0o640)
                if filled:
                    self.fill_drive()
                before = self.drive_files()
                status = self.run_program(stdout=self.out())
                self.assertEqual(status, 0)
                self.assertEqual(read(self.out()), b"")
                cells = self.terminal.cells()
                name = self.chosen_logo(cells)
                self.assert_screen(expected_screen(os.path.join(self.program_folder, name)),
                                   Screen.from_terminal(cells), blank_colours=False)
                self.assertEqual(self.drive_files(), before, "no scratch file")
                with open(os.path.join(self.drive, TARGET), "rb") as f:
                    self.assertEqual(f.read(), self.logos[name][:COPY_SIZE], "the new logo, cut to the copy")
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.drive, TARGET)).st_mode), 0o640)

    def test_a_full_drive_without_an_old_logo_stops_with_101(self):
        self.small_drive("size=400k")
        self.fill_drive()
        status = self.run_program(stdout=self.out())
        self.assert_stopped_on_host(status, 101, "0001:0005", self.out())
        self.assertEqual(self.drive_files(), ["FILLER.DAT"], "the scratch file removed")

    def test_a_full_drive_never_writes_in_place_through_a_link(self):
        for kind in ("link", "hard link"):
            with self.subTest(kind=kind):
                self.tearDown()
                self.setUp()
                self.small_drive("size=400k")
                victim = os.path.join(self.drive, "VICTIM.SYS") if kind == "hard link" else \
                    os.path.join(self.root, "victim")
                with open(victim, "wb") as f:
                    f.write(self.OLD_LOGO)
                (os.link if kind == "hard link" else os.symlink)(victim, os.path.join(self.drive, TARGET))
                self.fill_drive()
                status = self.run_program(stdout=self.out())
                self.assert_stopped_on_host(status, 5, "0001:0003", self.out())
                with open(victim, "rb") as f:
                    self.assertEqual(f.read(), self.OLD_LOGO, "what the link leads to is untouched")

    def test_logos_that_are_not_files_stop_with_5_at_once(self):
        # A FIFO with no writer would hold an open or a read for ever, and a
        # boot with it; each of these is refused before anything is read.
        def fifo(path):
            os.mkfifo(path)

        def link_to_a_fifo(path):
            os.mkfifo(path + ".fifo")
            os.symlink(path + ".fifo", path)

        def device(path):
            os.symlink("/dev/zero", path)

        def socket_file(path):
            listener = socket.socket(socket.AF_UNIX)
            listener.bind(path)
            self.addCleanup(listener.close)

        for kind, make in (("FIFO", fifo), ("link to a FIFO", link_to_a_fifo), ("device", device),
                           ("folder", os.mkdir), ("socket", socket_file)):
            with self.subTest(kind=kind):
                self.tearDown()
                self.setUp()
                self.put_old_logo()
                for number in (1, 2, 3):
                    path = os.path.join(self.program_folder, "LOGO%d.SYS" % number)
                    os.unlink(path)
                    make(path)
                status = self.run_program(stdout=self.out())
                self.assert_stopped_on_host(status, 5, "0001:0001", self.out())
                self.assert_old_logo_kept()

    def test_longer_logo_lands_cut_to_its_first_129080_bytes(self):
        for number in (1, 2, 3):
            self.write_logo("LOGO%d.SYS" % number, pattern(200001, number))
        self.assertEqual(self.run_program(), 0)
        name = self.chosen_logo(self.terminal.cells())
        with open(os.path.join(self.drive, TARGET), "rb") as f:
            self.assertEqual(f.read(), self.logos[name][:COPY_SIZE])


class Installed(HostRun):
    """vlogo installed with `cmake --install`: bin/vlogo takes the logos
    beside it, or those in share/vlogo when there are none beside it."""

    def test_installed_program_finds_its_logos(self):
        prefix = os.path.join(self.root, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, capture_output=True)
        program = os.path.join(prefix, "bin", "vlogo")
        shared = os.path.join(prefix, "share", "vlogo")
        beside = {"LOGO%d.SYS" % n: pattern(COPY_SIZE, 40 + n) for n in (1, 2, 3)}
        for logos_beside in (False, True):
            with self.subTest(logos_beside=logos_beside):
                if logos_beside:
                    for name, data in beside.items():
                        self.write_logo(name, data, os.path.dirname(program))
                self.terminal.close()
                self.terminal = Terminal()
                self.assertEqual(self.run_program(program=program), 0)
                cells = self.terminal.cells()
                folder = os.path.dirname(program) if logos_beside else shared
                name = self.chosen_logo(cells)
                expected = expected_screen(os.path.join(folder, name))
                self.assert_screen(expected, Screen.from_terminal(cells), blank_colours=False)
                want = beside[name] if logos_beside else read(os.path.join(shared, name))[:COPY_SIZE]
                self.assert_holds(read(os.path.join(self.drive, TARGET)), want, "the logo installed")


class CommandLine(HostRun):
    """--help and --version answer and touch nothing; any other argument is
    ignored, as on DOS."""

    def version(self):
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", f.read(), re.M).group(1)

    def test_help_and_version_print_and_touch_nothing(self):
        for argument, want in (("--help", None), ("--version", "vlogo %s\n" % self.version()),
                               ("ignored --version", "vlogo %s\n" % self.version())):
            with self.subTest(argument=argument):
                self.tearDown()
                self.setUp()
                out = os.path.join(self.root, "out.txt")
                modes = os.path.join(self.root, "modes")
                self.terminal.start("%s %s > %s; s=$?; stty -a > %s.after; (exit $s)" % (self.program, argument, out, modes),
                                    {"VORAN_DRIVE_C": self.drive}, setup="stty -a > %s.before;" % modes)
                self.assertEqual(self.terminal.wait(), 0)
                text = read(out).decode()
                if want is None:
                    self.assertTrue(text.startswith("Usage: vlogo [--help | --version]\n"), text)
                    self.assertIn("VORAN_DRIVE_C", text)
                else:
                    self.assertEqual(text, want)
                self.assertEqual(self.drive_files(), [], "nothing written to drive C:")
                self.assertEqual(self.terminal.text().strip(), "", "nothing drawn on the terminal")
                self.assertEqual(read(modes + ".after"), read(modes + ".before"), "terminal modes untouched")

    def test_other_arguments_are_ignored(self):
        self.assertEqual(self.run_program(program=self.program + " /? --helpful x"), 0)
        self.assertEqual(os.path.getsize(os.path.join(self.drive, TARGET)), COPY_SIZE)


class Hostile(HostRun):
    """Drive C: writable by others, run as whoever runs it: nothing outside
    drive C: is ever written, and nothing planted there changes that."""

    OLD_LOGO = pattern(COPY_SIZE, 99)
    VICTIM = b"precious data that is not a logo\n" * 100

    def plant(self, kind, victim, outside):
        scratch = {"link": "logo.$$$", "link, other case": "LOGO.$$$", "dangling link": "logo.$$$",
                   "hard link": "logo.$$$", "read-only leftover": "Logo.$$$"}[kind]
        path = os.path.join(self.drive, scratch)
        if kind == "dangling link":
            os.symlink(outside, path)
        elif kind == "hard link":
            os.link(victim, path)
        elif kind == "read-only leftover":
            with open(path, "wb") as f:
                f.write(b"left over")
            os.chmod(path, 0o444)
        else:
            os.symlink(victim, path)

    def test_nothing_planted_at_the_scratch_name_is_written_through(self):
        for kind in ("link", "link, other case", "dangling link", "hard link", "read-only leftover"):
            for fails in (False, True):
                with self.subTest(kind=kind, run_fails=fails):
                    self.tearDown()
                    self.setUp()
                    victim = os.path.join(self.root, "victim")
                    outside = os.path.join(self.root, "created-outside")
                    with open(victim, "wb") as f:
                        f.write(self.VICTIM)
                    with open(os.path.join(self.drive, TARGET), "wb") as f:
                        f.write(self.OLD_LOGO)
                    os.chmod(os.path.join(self.drive, TARGET), 0o640)
                    if fails:
                        for number in (1, 2, 3):
                            self.write_logo("LOGO%d.SYS" % number, pattern(129078, number))
                    self.plant(kind, victim, outside)
                    status = self.run_program(stdout=os.path.join(self.root, "out.txt"))
                    self.assertEqual(status, 100 if fails else 0)
                    with open(victim, "rb") as f:
                        self.assertEqual(f.read(), self.VICTIM, "the file outside drive C: is untouched")
                    self.assertFalse(os.path.lexists(outside), "nothing made outside drive C:")
                    self.assertEqual(self.drive_files(), [TARGET])
                    logo = os.path.join(self.drive, TARGET)
                    self.assertFalse(os.path.islink(logo))
                    with open(logo, "rb") as f:
                        copied = f.read()
                    if fails:
                        self.assertEqual(copied, self.OLD_LOGO)
                    else:
                        self.assertIn(copied, [d[:COPY_SIZE] for d in self.logos.values()])
                    self.assertEqual(stat.S_IMODE(os.stat(logo).st_mode), 0o640, "the old logo's permissions")

    def test_folder_at_the_scratch_name_stops_with_5(self):
        with open(os.path.join(self.drive, TARGET), "wb") as f:
            f.write(self.OLD_LOGO)
        os.mkdir(os.path.join(self.drive, "LOGO.$$$"))
        out = os.path.join(self.root, "out.txt")
        status = self.run_program(stdout=out)
        self.assert_stopped_on_host(status, 5, "0001:000B", out)
        self.assertEqual(self.drive_files(), ["LOGO.$$$", TARGET])

    def test_new_logo_takes_the_old_ones_permissions_or_the_umask(self):
        for old_mode, umask, want in ((0o640, 0o022, 0o640), (0o4755, 0o022, 0o755), (None, 0o027, 0o640),
                                      (None, 0o002, 0o664)):
            with self.subTest(old_mode=old_mode, umask=umask):
                logo = os.path.join(self.drive, TARGET)
                if os.path.exists(logo):
                    os.unlink(logo)
                if old_mode is not None:
                    with open(logo, "wb") as f:
                        f.write(self.OLD_LOGO)
                    os.chmod(logo, old_mode)
                self.terminal.close()
                self.terminal = Terminal()
                self.assertEqual(self.run_program(setup="umask %03o;" % umask), 0)
                self.assertEqual(stat.S_IMODE(os.stat(logo).st_mode), want)

    def test_program_path_too_long_to_hold_stops_with_3(self):
        # Cut at 255 characters the path would name a shallower folder, where
        # decoy logos lie.
        parts = [self.root]
        while len(os.path.join(*parts)) < 262:
            parts.append("f" * 40)
        deep = os.path.join(*parts)
        os.makedirs(deep)
        program = self.install_program("vlogo", deep)
        cut = program[:255]
        decoys = cut[: cut.rindex("/")]
        for number in (1, 2, 3):
            self.write_logo("LOGO%d.SYS" % number, pattern(COPY_SIZE, 200 + number), decoys)
            self.write_logo("LOGO%d.SYS" % number, pattern(COPY_SIZE, number), deep)
        out = os.path.join(self.root, "out.txt")
        status = self.run_program(program=program, stdout=out)
        self.assertEqual(status, 3)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"Runtime error 003 at 0001:000A.\r\n")
        self.assertEqual(self.drive_files(), [], "no decoy installed")


class Signals(HostRun):
    """Killed from outside during the copy: the scratch file goes, the old
    logo stays, the terminal's modes come back, and the process ends by the
    signal, even when the terminal's output is stopped."""

    def test_termination_signals_during_the_copy_leave_nothing_behind(self):
        for name, stop_output in (("TERM", False), ("HUP", False), ("QUIT", False), ("TERM", True)):
            with self.subTest(signal=name, output_stopped=stop_output):
                self.tearDown()
                self.setUp()
                old = pattern(COPY_SIZE, 99)
                with open(os.path.join(self.drive, TARGET), "wb") as f:
                    f.write(old)
                fed = self.fed_logos()
                modes = os.path.join(self.root, "modes")
                # The shell's own "Terminated" would wait for a stopped
                # terminal: it goes to a file.
                # The program tells its own PID: a shell that writes its $$
                # and then becomes the program by exec.
                pid_file = os.path.join(self.root, "pid")
                if os.path.exists(pid_file):
                    os.unlink(pid_file)
                self.terminal.start("sh -c 'echo $$ > %s; exec %s'; s=$?; stty -a > %s; (exit $s)"
                                    % (pid_file, self.program, modes), {"VORAN_DRIVE_C": self.drive},
                                    setup="exec 2>%s;" % os.path.join(self.root, "shell-messages"))
                fed.feed(pattern(40000, 5))
                wait_for_file(pid_file)
                pid = int(wait_for_text(pid_file))
                wait_for_file(os.path.join(self.drive, "logo.$$$"))
                if stop_output:
                    self.terminal.send_keys("C-s")
                    time.sleep(0.2)
                os.kill(pid, getattr(signal, "SIG" + name))
                status = self.terminal.wait(timeout=10)
                self.assertEqual(status, 128 + getattr(signal, "SIG" + name))
                self.assertEqual(self.drive_files(), [TARGET], "no scratch file left")
                with open(os.path.join(self.drive, TARGET), "rb") as f:
                    self.assertEqual(f.read(), old)
                with open(modes) as f:
                    flags = f.read().split()
                self.assertIn("echo", flags, "echo is back on")
                self.assertIn("echoctl", flags)


def wait_for_text(path, timeout=10):
    """The first line of `path` once one has been written whole."""
    deadline = time.monotonic() + timeout
    while True:
        with open(path) as f:
            text = f.read()
        if text.endswith("\n"):
            return text.strip()
        if time.monotonic() > deadline:
            raise TimeoutError(path + " was never written")
        time.sleep(0.01)


def wait_for_file(path, timeout=10):
    deadline = time.monotonic() + timeout
    while not os.path.lexists(path):
        if time.monotonic() > deadline:
            raise TimeoutError(path + " never appeared")
        time.sleep(0.01)


class Break(HostRun):
    def test_break_during_the_copy_lets_it_finish_then_ends_with_255(self):
        # The logos are fed slowly, so the keys land while the copy waits
        # for data. After the run the shell reads what is left of what
        # was typed: nothing after a break, the keys themselves without one.
        for breaks in (True, False):
            with self.subTest(break_key=breaks):
                self.tearDown()
                self.setUp()
                fed = self.fed_logos()
                data = pattern(COPY_SIZE, 5)
                left = os.path.join(self.root, "typed")
                # noflsh: the terminal itself keeps typed keys at a Ctrl-C, so
                # only the program's own discarding can drop them.
                self.terminal.start("%s; s=$?; stty -icanon min 0 time 5; dd bs=64 count=1 of=%s 2>/dev/null; "
                                    "(exit $s)" % (self.program, left), {"VORAN_DRIVE_C": self.drive},
                                    setup="stty noflsh;")
                fed.feed(data[:40000])
                wait_for_file(os.path.join(self.drive, "logo.$$$"))
                self.terminal.send_keys("xyz")  # typed ahead: never shown
                if breaks:
                    self.terminal.send_keys("C-c")
                time.sleep(0.3)
                fed.feed(data[40000:])
                self.assertEqual(self.terminal.wait(), 255 if breaks else 0)
                self.assert_holds(read(os.path.join(self.drive, TARGET)), data, "the copy completed")
                self.assertEqual(read(left), b"" if breaks else b"xyz")
                cells = self.terminal.cells()
                expected = expected_screen(os.path.join(self.program_folder, self.chosen_logo(cells)),
                                           copied=not breaks)
                if breaks:
                    expected.write_colored("V", 3)
                    expected.take_break()
                self.assert_screen(expected, Screen.from_terminal(cells), blank_colours=False)
                self.assertEqual(self.terminal.cursor(), (expected.column, expected.line))
                self.assertEqual(self.drive_files(), [TARGET])


if __name__ == "__main__":
    if shutil.which("tmux") is None:
        print("tmux is missing: the host end-to-end tests are skipped")
        raise SystemExit(77)
    unittest.main(verbosity=2)
