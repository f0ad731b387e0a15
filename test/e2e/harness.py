"""The one harness of the end-to-end suites: where the built programs are,
the logos and drives they run on, the report VLOGO must leave on the screen
(worked out here from the report's rows and the console's rules, never taken
from the program), RUNTEST.COM's results, and the assertions every suite
makes. The suites (test_*.py) hold only cases; the machines that run the
programs (terminal.py: tmux; dosbox.py; freedos.py) only how to run them."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ.get("VLOGO_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
VLOGO = os.path.join(BUILD, "vlogo")
VLOGO_COM = os.path.join(BUILD, "VLOGO.COM")
RUNTEST_COM = os.path.join(BUILD, "test", "dos", "RUNTEST.COM")
OLD_PROCESSOR_COM = os.path.join(BUILD, "test", "dos", "VLOGO286.COM")
SCRAMBLE_COM = os.path.join(BUILD, "test", "dos", "SCRAMBLE.COM")  # keeps of each call only what it promises
REGPROBE_COM = os.path.join(BUILD, "test", "dos", "REGPROBE.COM")  # exits with the calls that changed upper halves
MKLOGO = os.path.join(BUILD, "tools", "mklogo")

COPY_SIZE = 129080  # what VLOGO copies of a logo
TARGET = "logo.sys"


def pattern(size, seed):
    """`size` bytes that differ from logo to logo and from block to block."""
    return bytes((seed + i * 7 + i // 251) & 0xFF for i in range(size))


def logo_set(size=150000):
    """The three logos, LOGO1.SYS to LOGO3.SYS, each of its own bytes."""
    return {"LOGO%d.SYS" % n: pattern(size, n) for n in (1, 2, 3)}


OLD_LOGO = pattern(COPY_SIZE, 77)  # what c:\logo.sys holds before a run


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class SyscallGate:
    """A run under strace held on entering its `count`-th `call` (fsync,
    pwrite64) of its own (not its children's): stopped there until the test
    lets it go, to be signalled or looked at at that very flush or write of
    the disk; or, with `delay` seconds, slowed there that long. `pid` is the
    run itself (strace's child); strace, run with -o, keeps fatal signals
    blocked and ends with the run's exit status."""

    def __init__(self, folder, call="fsync", count=1, delay=None):
        self.folder, self.call, self.count, self.delay = folder, call, count, delay
        os.makedirs(folder, exist_ok=True)
        self.trace = os.path.join(folder, "trace")
        if os.path.exists(self.trace):
            os.unlink(self.trace)
        self.pid = None

    def command(self, command):
        hold = ("delay_enter=%d" % (self.delay * 1000000) if self.delay is not None else "signal=SIGSTOP")
        return ["strace", "-o", self.trace, "-e", "trace=" + self.call, "-e", "signal=SIGSTOP",
                "-e", "inject=%s:%s:when=%d" % (self.call, hold, self.count), *command]

    def start(self, command, env=None, **popen):
        """`command` started under the gate; returned once it is held there."""
        run = subprocess.Popen(self.command(command), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **popen)
        self.wait(run)
        return run

    def held(self):
        if not os.path.exists(self.trace):
            return False
        text = read(self.trace).decode(errors="replace")
        if self.delay is None:
            return "--- stopped by SIGSTOP ---" in text
        return calls_in(text, self.call) >= self.count

    def wait(self, run=None, timeout=60):
        """Until the run is held; `run` is the strace this gate started."""
        deadline = time.monotonic() + timeout
        while not self.held():
            if run is not None and run.poll() is not None:
                raise AssertionError("the run ended before its %s %d: %s"
                                     % (self.call, self.count, run.stderr.read().decode(errors="replace")))
            if time.monotonic() > deadline:
                raise AssertionError("no %s %d within %d s" % (self.call, self.count, timeout))
            time.sleep(0.02)
        if run is not None:
            self.pid = child_pids(run.pid)[0]

    def release(self):
        if self.delay is None:
            os.kill(self.pid, signal.SIGCONT)


def first_write_gate(folder, setup, image, args=(), env=None):
    """A gate that stops `setup install IMAGE ARGS` at its first write of the
    disk: a raw image's first pwrite64, or for a QEMU format (written over
    NBD) the first request after all that --dry-run reads."""
    info = subprocess.run(["qemu-img", "info", "--output=json", image], capture_output=True, text=True)
    if '"format": "raw"' not in info.stdout:
        count, done = calls_of([setup, "install", image, *args, "--dry-run"], "sendto", env=env)
        return SyscallGate(folder, "sendto", count + 1)
    return SyscallGate(folder, "pwrite64", 1)


def calls_in(trace, call):
    """How many calls of `call` a trace of one process shows (entered)."""
    return len(re.findall(r"^%s\(" % re.escape(call), trace, re.M))


def calls_of(command, call, env=None, cwd=None):
    """How many times `command`, run to its end under strace, makes `call`
    itself (not its children); and its result."""
    folder = tempfile.mkdtemp(prefix="vlogo-calls-")
    trace = os.path.join(folder, "trace")
    done = subprocess.run(["strace", "-o", trace, "-e", "trace=" + call, *command],
                          capture_output=True, env=env, cwd=cwd)
    count = calls_in(read(trace).decode(errors="replace"), call)
    shutil.rmtree(folder)
    return count, done


def child_pids(pid):
    """The processes `pid` (one this test started) has started and not yet reaped."""
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        return [int(p) for p in f.read().split()]


def stop_message(code, location):
    return ("Runtime error %03d at %s.\r\n" % (code, location)).encode()


# ---- the report ----

SIGNATURE = "Vemo"
NOTICE = " - the start logo is in place."
EMAIL = "vemo@voran.example"
WEB = "http://www.voran.example/"
CRLF = "\r\n"


def report_rows(logo_path, copied=True):
    """The report's rows as (text, colour): rows 1 to 6, and 7 to 12 when
    the copy succeeded. `logo_path` is the full path of the chosen logo."""
    rows = [
        (CRLF + " " + SIGNATURE + " VORAN Start Logo for Windows" + CRLF + CRLF, 1),
        ("Windows Boot Drive: ", 4),
        ("C:" + CRLF, 7),
        ("        Logos Path: ", 2),
        (logo_path[: max(len(logo_path) - 9, 0)] + CRLF, 7),
        (CRLF + " Wait for copy " + logo_path[-9:] + " ..." + CRLF + CRLF, 7),
    ]
    if copied:
        rows += [
            (SIGNATURE + NOTICE + CRLF + CRLF, 3),
            ("E-Mail: ", 5),
            (EMAIL + CRLF, 6),
            ("   WWW: ", 5),
            (WEB + CRLF, 6),
            (CRLF + "Done." + CRLF, 7),
        ]
    return rows


class Screen:
    """A PC text screen: cells of (character, attribute), one write position,
    and the attribute the console has in force."""

    def __init__(self, width=80, height=25):
        self.width, self.height = width, height
        self.cells = [[(" ", 0x07) for _ in range(width)] for _ in range(height)]
        self.column = self.line = 0
        self.attribute = 0x07

    @classmethod
    def from_terminal(cls, cells):
        """A screen read from a terminal: (character, foreground, background)
        cells, None where the terminal keeps its default colour."""
        screen = cls(len(cells[0]), len(cells))
        for line, row in enumerate(cells):
            for column, (character, foreground, background) in enumerate(row):
                screen.cells[line][column] = (character, (foreground or 7) | (background or 0) << 4)
        return screen

    def _next_line(self):
        if self.line + 1 < self.height:
            self.line += 1
        else:
            self.cells = self.cells[1:] + [[(" ", self.attribute)] * self.width]

    def put(self, character):
        if character == "\r":
            self.column = 0
        elif character == "\n":
            self._next_line()
        elif character == "\b":
            self.column = max(self.column - 1, 0)
        elif character != "\a":
            self.cells[self.line][self.column] = (character, self.attribute)
            self.column += 1
            if self.column == self.width:
                self.column = 0
                self._next_line()

    def write_colored(self, text, colour):
        for character in text:
            self.attribute = (colour & 7) + (0 if "a" <= character <= "z" else 8)
            self.put(character)

    def take_break(self):
        """What the console shows when it takes a break: "^C" and CR LF in
        the attribute then in force."""
        for character in "^C\r\n":
            self.put(character)

    def text_line(self, line):
        return "".join(c for c, _ in self.cells[line]).rstrip()

    def text(self):
        return "\n".join(self.text_line(n) for n in range(self.height))


def expected_screen(logo_path, copied=True, width=80, height=25):
    screen = Screen(width, height)
    for text, colour in report_rows(logo_path, copied):
        screen.write_colored(text, colour)
    return screen


def broken_report(logo_path, rows_shown, then):
    """The report's first `rows_shown` rows, then `then` in the next row's
    colour, then the console's "^C": a break pressed as the cursor moved at
    the end of a row is taken after the next character."""
    rows = report_rows(logo_path)
    screen = Screen()
    for text, colour in rows[:rows_shown]:
        screen.write_colored(text, colour)
    screen.write_colored(then, rows[rows_shown][1])
    screen.take_break()
    return screen


def differences(expected, actual, blank_colours=True):
    """Where two screens differ, cell by cell: the first ten. Without
    `blank_colours` a blank's foreground does not count (a terminal keeps
    none)."""
    found = []
    for line in range(expected.height):
        for column in range(expected.width):
            want, got = expected.cells[line][column], actual.cells[line][column]
            if not blank_colours and want[0] == got[0] == " ":
                want, got = want[1] & 0xF0, got[1] & 0xF0
            if want != got:
                found.append((line, column, "got %r, want %r" % (got, want)))
    return found[:10]


def announced_logo(screen):
    """The full path of the logo that the report names: the folder in row 5
    and the file in row 6."""
    folder = screen.text_line(4)[len("        Logos Path: "):]
    words = screen.text_line(6).split()
    assert words[:3] == ["Wait", "for", "copy"], screen.text()
    return folder + words[3]


# ---- RUNTEST.COM ----

class Result:
    """What RUNTEST.COM recorded: its results line and the text screen."""

    def __init__(self, text, screen):
        fields = dict(re.findall(r"(\w+)=(\S+)", text))
        self.exec_error = int(fields["exec"])
        self.exit = int(fields["exit"])
        self.termination = int(fields["type"])
        self.mode = int(fields["mode"])
        self.columns, self.rows = int(fields["columns"]), int(fields["rows"])
        self.cursor = tuple(int(v) for v in fields["cursor"].split(","))
        self.crt = tuple(int(v) for v in fields["crt"].split(","))
        self.break_vector_before, self.break_vector_after = fields["int1b"].split(",")
        self.key_left = int(fields["keys"], 16)
        self.screen = Screen(self.columns, self.rows)
        for line in range(self.rows):
            for column in range(self.columns):
                at = (line * self.columns + column) * 2
                self.screen.cells[line][column] = (chr(screen[at]), screen[at + 1])

    @classmethod
    def from_folder(cls, folder):
        with open(os.path.join(folder, "RESULT.TXT")) as f:
            return cls(f.read(), read(os.path.join(folder, "SCREEN.DAT")))


# ---- the assertions ----

class Checks(unittest.TestCase):
    """What every suite asserts about a run."""

    def assert_screen(self, expected, actual, cursor=None, blank_colours=True):
        self.assertEqual(differences(expected, actual, blank_colours), [], "\n" + actual.text())
        if cursor is not None:
            self.assertEqual(cursor, (expected.column, expected.line), "the cursor follows the write position")

    def assert_stopped(self, status, stdout, code, location):
        """The stop message alone on standard output, the code as status."""
        self.assertEqual(status, code, "exit status")
        self.assertEqual(stdout, stop_message(code, location) if location else b"")

    def assert_holds(self, data, want, what):
        """`data` (None: no such file) is `want`; says sizes, not bytes."""
        size = "absent" if data is None else "%d bytes" % len(data)
        self.assertTrue(data == want, "%s: %s" % (what, size))

    def assert_dos_run(self, result, code):
        """A DOS run: the exit status as it ended, a normal termination (4Ch,
        even after a break), the Ctrl-Break vector put back."""
        self.assertEqual(result.exec_error, 0, "EXEC")
        self.assertEqual(result.exit, code, "exit status")
        self.assertEqual(result.termination, 0, "ended through INT 21h AH=4Ch")
        self.assertEqual(result.break_vector_after, result.break_vector_before, "Ctrl-Break vector put back")

    # ---- vlogo-setup ----

    def assert_one_line(self, result, saying, code=1):
        """A failure of vlogo-setup: the status, and one line on standard
        error that says `saying`."""
        self.assertEqual(result.returncode, code, result.stderr)
        lines = result.stderr.decode().strip().splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn(saying, lines[0])

    def assert_install_round_trip(self, run_setup, target, contents, autoexec, with_line):
        """What every kind of drive gets from vlogo-setup: install (VLOGO's
        line in AUTOEXEC.BAT, VLOGO.COM copied, the FAT clean), a second
        install that changes nothing, status, and remove (AUTOEXEC.BAT byte
        for byte as it was, the folder gone, the FAT clean). `run_setup`
        runs vlogo-setup with arguments; `contents()` reads the drive as a
        freedos.Disk."""
        # The files remove gives back, with their attributes (read-only,
        # hidden, system, archive) as they were.
        c = contents()
        given_back = {name: (c.get(name), sorted(c.attributes(name) or [])) for name in ("AUTOEXEC.BAT", "LOGO.SYS")
                      if c.get(name) is not None}
        installed = run_setup("install", target)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        c = contents()
        self.assertEqual(c.get("AUTOEXEC.BAT"), with_line)
        self.assertEqual(c.get("VLOGO\\VLOGO.COM"), read(os.path.join(BUILD, "VLOGO.COM")))
        code, report = c.fsck()
        self.assertEqual(code, 0, report)

        again = run_setup("install", target)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn(b"already", again.stdout)
        status = run_setup("status", target)
        self.assertEqual(status.returncode, 0, status.stderr)
        self.assertIn(b"runs C:\\VLOGO\\VLOGO.COM", status.stdout)

        removed = run_setup("remove", target)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        c = contents()
        self.assertEqual(c.get("AUTOEXEC.BAT"), autoexec, "byte for byte as it was")
        for name, (data, attributes) in given_back.items():
            self.assertEqual((c.get(name), sorted(c.attributes(name) or [])), (data, attributes), name)
        self.assertNotIn("VLOGO", c.names())
        code, report = c.fsck()
        self.assertEqual(code, 0, report)

    def assert_refused_for_changes_and_read_for_status(self, run_setup, target, saying):
        """install and remove refused in one line saying `saying`; status
        reads the drive (VLOGO is not there, and nothing went wrong)."""
        for command in ("install", "remove"):
            self.assert_one_line(run_setup(command, target), saying)
        status = run_setup("status", target)
        self.assertEqual((status.returncode, status.stderr), (1, b""), "status reads it")
        self.assertIn(b"VLOGO is not installed here", status.stdout)


# ---- disks for vlogo-setup ----

def make_fat_disk(path, fat=16):
    """A whole disk as a Windows 9x machine's drive C: is one: an MBR and one
    FAT partition from sector 63 (16 heads, 63 sectors a track), FAT16 on
    32 MB or FAT32 on 64 MB. Gives the partition's offset in bytes."""
    import subprocess
    heads, sectors, start = 16, 63, 63
    total = (32 if fat == 16 else 130) * heads * sectors
    with open(path, "wb") as f:
        f.truncate(total * 512)
    subprocess.run(["sfdisk", "-q", path], input="start=%d, type=%s, bootable\n" % (start, "6" if fat == 16 else "c"),
                   text=True, check=True, capture_output=True)
    subprocess.run(["mkfs.fat", "-F", str(fat), "--offset", str(start), "-h", str(start), "-g",
                    "%d/%d" % (heads, sectors), "-n", "WIN98", *(["-s", "1"] if fat == 32 else []), path,
                    str((total - start) // 2)], check=True, capture_output=True)
    # What Windows 98 leaves in C:'s root: its start files and its folder.
    image = "%s@@%d" % (path, start * 512)
    folder = os.path.dirname(os.path.abspath(path))
    for name, data in (("IO.SYS", b"\xe9" + bytes(2047)), ("MSDOS.SYS", b"[Paths]\r\nWinDir=C:\\WINDOWS\r\n")):
        local = os.path.join(folder, ".vlogo-" + name)
        write(local, data)
        subprocess.run(["mcopy", "-i", image, local, "::/" + name], check=True, capture_output=True)
        subprocess.run(["mattrib", "-i", image, "+h", "+s", "+r", "::/" + name], check=True, capture_output=True)
        os.unlink(local)
    subprocess.run(["mmd", "-i", image, "::/WINDOWS"], check=True, capture_output=True)
    return start * 512
