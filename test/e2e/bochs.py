"""Runs DOS programs on a third machine with a BIOS of its own: Debian's
Bochs (its BIOS-bochs-latest and the LGPL VGA BIOS) booting the FreeDOS
floppy, with the floppy and drive C: prepared as freedos.py prepares them.
Bochs has no monitor to read memory through: RUNTEST.COM /E writes its
results and the screen to the floppy, then says so on port E9h (which Bochs
copies to its standard output) and halts; the harness then ends Bochs and
reads the files."""

import os
import shutil
import subprocess
import time

import freedos
from harness import Result

BIOS = "/usr/share/bochs/BIOS-bochs-latest"
VGA_BIOS = "/usr/share/bochs/VGABIOS-lgpl-latest"
RUN_TIMEOUT = 120  # seconds from start to RUNTEST's line


def private_network():
    """A network of its own for Bochs where the system allows one: its VNC
    server listens on every address, and a private network has no other."""
    command = ["unshare", "--net", "--map-root-user"]
    probe = subprocess.run(command + ["true"], capture_output=True) if shutil.which("unshare") else None
    return command if probe is not None and probe.returncode == 0 else []


def available():
    return (os.path.exists(freedos.FLOPPY) and shutil.which("bochs") is not None and os.path.exists(BIOS)
            and os.path.exists(VGA_BIOS))


class Machine(freedos.Machine):
    """One Bochs machine: the floppy (a copy) and a fresh drive C:."""

    def run(self, lines):
        """Boots with AUTOEXEC.BAT made of `lines` (the last one runs
        RUNTEST.COM /E from A:) and gives RUNTEST's Result."""
        self.put_on_floppy("AUTOEXEC.BAT", ("@ECHO OFF\r\n" + "\r\n".join(lines) + "\r\n").encode())
        for name in ("RESULT.TXT", "SCREEN.DAT"):
            subprocess.run(["mdel", "-i", self.floppy, "::" + name], capture_output=True)
        config = os.path.join(self.root, "bochsrc")
        with open(config, "w") as f:
            f.write("megs: 16\n"
                    "romimage: file=%s\n" % BIOS +
                    "vgaromimage: file=%s\n" % VGA_BIOS +
                    "floppya: 1_44=%s, status=inserted\n" % self.floppy +
                    "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
                    "ata0-master: type=disk, path=%s, mode=flat, cylinders=%d, heads=%d, spt=%d\n"
                    % (self.c.path, freedos.CYLINDERS, freedos.HEADS, freedos.SECTORS) +
                    "boot: floppy\n"
                    "clock: sync=none, time0=local\n"
                    # No viewer needed: the VNC server waits for none.
                    'display_library: rfb, options="timeout=0"\n'
                    "port_e9_hack: enabled=1\n"
                    "speaker: enabled=0\n"
                    "sound: driver=dummy\n"
                    "mouse: enabled=0\n"
                    "log: %s\n" % os.path.join(self.root, "bochs.log"))
        commands = os.path.join(self.root, "debugger")
        with open(commands, "w") as f:
            f.write("c\n")  # Debian's Bochs has its debugger built in: continue at once
        # Port E9h goes through stdio: unbuffered, so the line arrives as it is sent.
        bochs = subprocess.Popen([*private_network(), "stdbuf", "-o0", "bochs", "-q", "-unlock", "-f", config, "-rc", commands],
                                 cwd=self.root, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
        try:
            said = self._wait_for_line(bochs, time.monotonic() + RUN_TIMEOUT)
        finally:
            bochs.kill()
            bochs.wait()
            bochs.stdout.close()
        if b"exec=" not in said:
            raise TimeoutError("RUNTEST did not report from Bochs: %r" % said[-300:])
        text = self.get_from_floppy("RESULT.TXT")
        screen = self.get_from_floppy("SCREEN.DAT")
        if text is None or screen is None:
            raise RuntimeError("RUNTEST left no results on the floppy: %r" % said[-300:])
        return Result(text.decode("latin-1"), screen)

    @staticmethod
    def _wait_for_line(bochs, deadline):
        said = b""
        os.set_blocking(bochs.stdout.fileno(), False)
        while time.monotonic() < deadline:
            chunk = bochs.stdout.read()
            if chunk:
                said += chunk
                at = said.find(b"exec=")
                if at >= 0 and said.find(b"\r\n", at) >= 0:
                    return said
            elif bochs.poll() is not None:
                return said
            else:
                time.sleep(0.02)
        return said
