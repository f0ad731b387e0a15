"""VLOGO.COM's cost at boot on a real DOS kernel, beside what a user would
type instead: FreeDOS booted in QEMU, a fresh partitioned drive C: for each
way, and COUNT.COM counting the INT 10h and INT 21h calls and the sectors
that INT 13h reads and writes while each command runs. Every command runs
through COMMAND.COM /C, as a batch line would; a run of an empty command
(the floor) is taken off each figure, and VLOGO.COM started directly
gives its own share. Instructions are counted by single-stepping (the trap
flag): an INT clears it for its handler, so only the program's own code
counts (COMMAND.COM's, for COPY, DEL and REN), not BIOS's or DOS's.
Asserts nothing.

The ways, each from a fresh boot with the old logo on C: and the logos in
C:\\VLOGO:
  VLOGO.COM          C:\\VLOGO\\VLOGO.COM
  COPY               COPY C:\\VLOGO\\LOGO1.SYS C:\\LOGO.SYS (overwrites in place)
  by hand, safely    COPY to C:\\LOGO.$$$, DEL C:\\LOGO.SYS, REN C:\\LOGO.$$$ LOGO.SYS
"""

import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "test", "e2e"))
import freedos  # noqa: E402  (the FreeDOS floppy and drive C: of the end-to-end tests)
from harness import read  # noqa: E402

PROGRAM = "C:\\VLOGO\\VLOGO.COM"


def shell(command):
    """COUNT.COM's arguments for `command` run as a batch line would, with
    the instructions of code outside BIOS and DOS counted (/I)."""
    return "/I A:\\COMMAND.COM /C " + command


FLOOR = [shell("REM")]
WAYS = [
    ("VLOGO.COM", [shell(PROGRAM)]),
    ("COPY", [shell("COPY C:\\VLOGO\\LOGO1.SYS C:\\LOGO.SYS")]),
    ("COPY, DEL, REN", [shell("COPY C:\\VLOGO\\LOGO1.SYS C:\\LOGO.$$$"), shell("DEL C:\\LOGO.SYS"),
                        shell("REN C:\\LOGO.$$$ LOGO.SYS")]),
]
# VLOGO.COM started by COUNT.COM itself: the calls it makes (less COUNT's
# EXEC) and, stepped on its own boot, the instructions of its own code.
OWN = [PROGRAM]
OWN_STEPPED = ["/I " + PROGRAM]
FIELDS = ("int10", "int21", "read", "written", "instructions")
BOOT_TIMEOUT = 60


def available():
    return freedos.available()


def boot(build, commands, folder):
    """One boot: each command (a program and its arguments) run by
    COUNT.COM; gives each run's counts."""
    floppy = os.path.join(folder, "a.img")
    with open(freedos.FLOPPY, "rb") as f, open(floppy, "wb") as out:
        out.write(f.read())
    disk = freedos.Disk(os.path.join(folder, "c.img"))
    disk.put("VLOGO\\VLOGO.COM", read(os.path.join(build, "VLOGO.COM")))
    logo = read(os.path.join(build, "LOGO1.SYS"))
    for number in (1, 2, 3):
        disk.put("VLOGO\\LOGO%d.SYS" % number, logo)
    disk.put("LOGO.SYS", read(os.path.join(build, "LOGO2.SYS")))
    lines = ["@ECHO OFF"] + ["A:\\COUNT.COM " + c for c in commands]
    batch = os.path.join(folder, "AUTOEXEC.BAT")
    with open(batch, "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode())
    for local, name in ((batch, "AUTOEXEC.BAT"), (os.path.join(build, "bench", "COUNT.COM"), "COUNT.COM")):
        freedos.run_tool("mcopy", "-o", "-i", floppy, local, "::" + name)
    log = os.path.join(folder, "debug.log")
    qemu = subprocess.Popen(
        ["qemu-system-i386", "-display", "none", "-no-reboot", "-m", "16", "-boot", "a",
         "-drive", "file=%s,format=raw,if=floppy" % floppy,
         "-drive", "if=none,id=c,format=raw,file=%s" % disk.path, "-device", "ide-hd,drive=c",
         "-debugcon", "file:%s" % log],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + BOOT_TIMEOUT
        while time.monotonic() < deadline:
            text = open(log, "rb").read().decode("latin-1") if os.path.exists(log) else ""
            runs = re.findall(r"counts int10=(\d+) int21=(\d+) read=(\d+) written=(\d+) instructions=(\d+) "
                              r"exit=(\d+)\r\n", text)
            if len(runs) == len(commands):
                return [dict(zip(FIELDS + ("exit",), map(int, run))) for run in runs]
            time.sleep(0.05)
        raise TimeoutError("FreeDOS did not run the commands in %d s" % BOOT_TIMEOUT)
    finally:
        qemu.kill()
        qemu.wait()


def measure(build):
    """Each way's counts less the floor's, and the floor itself."""
    with tempfile.TemporaryDirectory(prefix="vlogo-bench-dos-") as work:
        def run(name, commands):
            folder = os.path.join(work, re.sub(r"\W", "-", name))
            os.mkdir(folder)
            return boot(build, commands, folder)

        floor = run("floor", FLOOR)[0]
        results = {}
        for name, commands in WAYS:
            runs = run(name, commands)
            failed = [r["exit"] for r in runs if r["exit"] != 0]
            if failed:
                raise RuntimeError("%s ended with %s" % (name, failed))
            results[name] = {f: sum(r[f] - floor[f] for r in runs) for f in FIELDS}
        own = run("own", OWN)[0]
        own = {f: own[f] - (1 if f == "int21" else 0) for f in FIELDS}
        own["instructions"] = run("own-stepped", OWN_STEPPED)[0]["instructions"]
        # DOS starts a program with the trap flag clear: inside COMMAND.COM's
        # EXEC only COMMAND.COM's own code was counted, so VLOGO.COM's is added.
        results[WAYS[0][0]]["instructions"] += own["instructions"]
        return results, floor, own


def rows(build):
    """The benchmark table's rows for VLOGO.COM at boot."""
    results, floor, own = measure(build)
    vlogo, copy, safe = (results[name] for name, _ in WAYS)
    goals = {"int10": "at most 20", "int21": "", "read": "", "written": "at most the safe way's", "instructions": ""}
    titles = {"int10": "INT 10h calls at boot (FreeDOS)", "int21": "INT 21h calls at boot (FreeDOS)",
              "read": "sectors read at boot (FreeDOS)", "written": "sectors written at boot (FreeDOS)",
              "instructions": "instructions outside BIOS and DOS at boot (FreeDOS)"}
    table = []
    for field in FIELDS:
        ratio = "%.2fx" % (vlogo[field] / safe[field]) if safe[field] else ""
        table.append((titles[field], "%d (started directly: %d)" % (vlogo[field], own[field]),
                      "COPY: %d; COPY, DEL, REN: %d (floor COMMAND /C REM: %d, taken off)"
                      % (copy[field], safe[field], floor[field]), ratio, goals[field]))
    return table


if __name__ == "__main__":
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    for row in rows(build):
        print("| " + " | ".join(row) + " |")
