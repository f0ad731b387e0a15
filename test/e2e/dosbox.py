"""Runs DOS programs in DOSBox, headless, and reads back what RUNTEST.COM
recorded: the exit code, the text screen, the cursor, the CRT cursor
registers and the Ctrl-Break vector before and after the run."""

import os
import re
import shutil
import subprocess
import tempfile

from report import Screen

BUILD = os.environ.get("VLOGO_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
VLOGO_COM = os.path.join(BUILD, "VLOGO.COM")
RUNTEST_COM = os.path.join(BUILD, "test", "dos", "RUNTEST.COM")

# DOSBox's clock: INT 21h AH=2Ch turns the BIOS tick count into hundredths
# at the PIT's rate of 1,193,180 Hz (as measured on DOSBox 0.74-3).
PIT_TICK_RATE = 1193180


def time_of_ticks(ticks):
    hundredths = ticks * 100 * 65536 // PIT_TICK_RATE
    return (hundredths // 360000 % 24, hundredths // 6000 % 60, hundredths // 100 % 60, hundredths % 100)


def chosen_logo(hour, minute, second, hundredths):
    """LOGO1.SYS to LOGO3.SYS, as the program's generator draws it."""
    state = (second * 256 + hundredths) << 16 | (hour * 256 + minute)
    state = (state * 134775813 + 1) & 0xFFFFFFFF
    return "LOGO%d.SYS" % ((state * 3 >> 32) + 1)


def ticks_choosing(logo, start=300000):
    """A tick count from which the next few ticks all choose `logo`, so the
    clock may move on a little before the program reads it."""
    ticks = start
    while not all(chosen_logo(*time_of_ticks(ticks + i)) == logo for i in range(3)):
        ticks += 1
    return ticks


class Result:
    """What RUNTEST.COM recorded: its results line and the text screen's
    cells, (character, attribute)."""

    def __init__(self, folder):
        with open(os.path.join(folder, "RESULT.TXT")) as f:
            text = f.read()
        with open(os.path.join(folder, "SCREEN.DAT"), "rb") as f:
            self._read(text, f.read())

    @classmethod
    def parse(cls, text, screen):
        result = cls.__new__(cls)
        result._read(text, screen)
        return result

    def _read(self, text, screen):
        fields = dict(re.findall(r"(\w+)=(\S+)", text))
        self.exec_error = int(fields["exec"])
        self.exit = int(fields["exit"])
        self.termination = int(fields["type"])
        self.mode = int(fields["mode"])
        self.columns, self.rows = int(fields["columns"]), int(fields["rows"])
        self.cursor = tuple(int(v) for v in fields["cursor"].split(","))
        self.crt = tuple(int(v) for v in fields["crt"].split(","))
        self.break_vector_before, self.break_vector_after = fields["int1b"].split(",")
        self.screen = Screen(self.columns, self.rows)
        for line in range(self.rows):
            for column in range(self.columns):
                at = (line * self.columns + column) * 2
                self.screen.cells[line][column] = (chr(screen[at]), screen[at + 1])


class DosBox:
    """One headless DOSBox session over host folders (or a disk image)."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="vlogo-dosbox-")
        self.mounts = []

    def folder(self, drive):
        path = os.path.join(self.root, drive)
        os.makedirs(path, exist_ok=True)
        self.mounts.append("mount %s %s" % (drive, path))
        return path

    def floppy_image(self, drive, path):
        self.mounts.append("imgmount %s %s -t floppy" % (drive, path))

    def run(self, batch_lines, start_drive="c"):
        """Runs the batch file lines from `start_drive`'s root; gives that
        folder, where RUNTEST leaves its results."""
        folder = os.path.join(self.root, start_drive)
        with open(os.path.join(folder, "TEST.BAT"), "w", newline="\r\n") as f:
            f.write("\n".join(batch_lines) + "\n")
        conf = os.path.join(self.root, "dosbox.conf")
        with open(conf, "w") as f:
            f.write("[sdl]\noutput=surface\n[mixer]\nnosound=true\n[cpu]\ncycles=max\n[dos]\nkeyboardlayout=none\n"
                    "[autoexec]\n" + "\n".join(self.mounts) + "\n%s:\nCALL TEST.BAT\nexit\n" % start_drive)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=self.root)
        subprocess.run(["dosbox", "-conf", conf, "-noconsole"], env=env, cwd=self.root, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return folder

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)
