"""Runs DOS programs in DOSBox, headless, and reads back what RUNTEST.COM
recorded: the exit code, the text screen, the cursor, the CRT cursor
registers, the Ctrl-Break vector before and after the run and a key left
waiting."""

import os
import re
import shutil
import subprocess
import tempfile

from harness import Result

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


def ticks_telling_the_seed_halves_apart(start=1100000):
    """A tick count at which the clock chooses a logo that a seed with hour
    and minute swapped, with second and hundredths swapped or with its two
    halves swapped would not choose (RUNTEST's /T holds the clock there)."""
    def apart(ticks):
        hour, minute, second, hundredths = time_of_ticks(ticks)
        wrong = (chosen_logo(minute, hour, second, hundredths), chosen_logo(hour, minute, hundredths, second),
                 chosen_logo(second, hundredths, hour, minute))
        return chosen_logo(hour, minute, second, hundredths) not in wrong

    ticks = start
    while not apart(ticks):
        ticks += 1
    return ticks


class DosBox:
    """One headless DOSBox session over host folders (or a disk image)."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="vlogo-dosbox-")
        self.mounts = []
        self.machine = None  # DOSBox's default, an S3 VGA; or "hercules", "cga", "ega", "vgaonly"

    def folder(self, drive):
        path = os.path.join(self.root, drive)
        os.makedirs(path, exist_ok=True)
        self.mounts.append("mount %s %s" % (drive, path))
        return path

    def floppy_image(self, drive, path):
        self.mounts.append("imgmount %s %s -t floppy" % (drive, path))

    def run(self, batch_lines, start_drive="c"):
        """Runs the batch file lines from `start_drive`'s root; gives RUNTEST's
        Result (it leaves RESULT.TXT and SCREEN.DAT in that folder)."""
        folder = os.path.join(self.root, start_drive)
        with open(os.path.join(folder, "TEST.BAT"), "w", newline="\r\n") as f:
            f.write("\n".join(batch_lines) + "\n")
        conf = os.path.join(self.root, "dosbox.conf")
        with open(conf, "w") as f:
            if self.machine:
                f.write("[dosbox]\nmachine=%s\n" % self.machine)
            f.write("[sdl]\noutput=surface\n[mixer]\nnosound=true\n[cpu]\ncycles=max\n[dos]\nkeyboardlayout=none\n"
                    "[autoexec]\n" + "\n".join(self.mounts) + "\n%s:\nCALL TEST.BAT\nexit\n" % start_drive)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=self.root)
        subprocess.run(["dosbox", "-conf", conf, "-noconsole"], env=env, cwd=self.root, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return Result.from_folder(folder)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)
