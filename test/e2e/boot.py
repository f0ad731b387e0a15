"""Boots a Windows 9x-like drive C: as DOS starts it, so that its own
COMMAND.COM runs C:\\AUTOEXEC.BAT at boot: MS-DOS 4.0 from its own hard disk
(a copy of ../shared/msdos4/msdos4-hd16m.img for each machine), or FreeDOS
from its boot floppy (a copy) with SHELL's /P naming C:\\AUTOEXEC.BAT and a
fresh FAT16 disk as C:. The drive gets WIN.COM, our stand-in for Windows:
it reports on QEMU's debug console how it was started and ends the machine
(isa-debug-exit). A boot gives that report, or None and the screen."""

import os
import shutil
import subprocess
import tempfile
import time

import freedos
from freedos import Disk, Qmp
from harness import BUILD

MSDOS_DISK = os.environ.get("VLOGO_MSDOS_DISK") or os.path.normpath(
    os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "msdos4", "msdos4-hd16m.img"))
WIN_COM = os.path.join(BUILD, "test", "dos", "WIN.COM")
CHOICE_COM = os.path.join(BUILD, "test", "dos", "CHOICE.COM")
KERNELS = ("MS-DOS", "FreeDOS")

# Seconds until Windows starts: a boot takes about one, but in a full test
# run on many processors a FreeDOS boot now and then stands still at its
# floppy for longer than 15 s (its rare stalls take 32), three times running.
BOOT_TIMEOUT = 40
BOOT_TRIES = 3      # boots that neither report nor stay at a prompt are tried again


def available(kernel):
    if shutil.which("qemu-system-i386") is None:
        return False
    return os.path.exists(MSDOS_DISK) if kernel == "MS-DOS" else freedos.available()


def _existing_disk(path):
    """A Disk over an image that holds its partition from sector 63."""
    disk = Disk.__new__(Disk)
    disk.path = path
    disk.offset = freedos.PARTITION_START * 512
    return disk


class Machine:
    """One machine of `kernel` with its drive C: (self.c, a freedos.Disk)."""

    def __init__(self, kernel, name="boot"):
        self.kernel = kernel
        name = "".join(c if c.isalnum() else "-" for c in name)[:24]
        self.root = tempfile.mkdtemp(prefix="vlogo-boot-%s-" % name)
        c = os.path.join(self.root, "c.img")
        if kernel == "MS-DOS":
            shutil.copy(MSDOS_DISK, c)
            os.chmod(c, 0o644)
            self.c = _existing_disk(c)
            self.floppy = None
        else:
            self.c = Disk(c)
            self.floppy = os.path.join(self.root, "a.img")
            shutil.copy(freedos.FLOPPY, self.floppy)
            os.chmod(self.floppy, 0o644)
            config = ("SWITCHES=/N\r\nFILES=20\r\nBUFFERS=20\r\n"
                      "SHELL=A:\\COMMAND.COM A:\\ /E:512 /P=C:\\AUTOEXEC.BAT\r\n")
            local = os.path.join(self.root, "config.sys")
            with open(local, "wb") as f:
                f.write(config.encode())
            freedos.run_tool("mcopy", "-o", "-i", self.floppy, local, "::CONFIG.SYS")
        with open(WIN_COM, "rb") as f:
            self.c.put("WINDOWS\\WIN.COM", f.read())
        with open(CHOICE_COM, "rb") as f:
            self.c.put("WINDOWS\\COMMAND\\CHOICE.COM", f.read())
        self.retries = 0

    def boot(self):
        """(the WIN.COM stand-in's report line, or None; the screen's text)."""
        for attempt in range(BOOT_TRIES):
            report, screen, stalled = self._boot()
            if not stalled:
                return report, screen
            self.retries += 1
        raise TimeoutError("%s never came to a prompt or to Windows in %d boots:\n%s"
                           % (self.kernel, BOOT_TRIES, screen))

    def _boot(self):
        log = os.path.join(self.root, "debug.log")
        monitor = os.path.join(self.root, "qmp.sock")
        for path in (log, monitor):
            if os.path.exists(path):
                os.unlink(path)
        command = ["qemu-system-i386", "-display", "none", "-no-reboot", "-m", "16",
                   "-drive", "if=none,id=c,format=raw,file=%s" % self.c.path, "-device", "ide-hd,drive=c",
                   "-qmp", "unix:%s,server=on,wait=off" % monitor, "-debugcon", "file:%s" % log,
                   "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
        if self.floppy:
            command += ["-boot", "a", "-drive", "file=%s,format=raw,if=floppy" % self.floppy]
        else:
            command += ["-boot", "c"]
        qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        screen = ""
        try:
            deadline = time.monotonic() + freedos.under_load(BOOT_TIMEOUT)
            qmp = Qmp(monitor, deadline, qemu)
            try:
                prompts = 0  # looks at the screen that showed a prompt at the end
                while qemu.poll() is None and time.monotonic() < deadline and prompts < 3:
                    time.sleep(0.1)
                    if qemu.poll() is None:
                        shown = [row for row in self._screen(qmp).split("\n") if row.strip()]
                        prompts = prompts + 1 if shown and shown[-1].endswith(">") else 0
                if qemu.poll() is None:  # no Windows: what the machine shows
                    screen = self._screen(qmp)
                    qmp.command("quit")
            except (ConnectionError, OSError, ValueError):
                pass  # WIN.COM ended the machine while we spoke to it (a reply cut short)
            finally:
                try:
                    qmp.close()
                except OSError:
                    pass  # the unsent rest of a command to a machine that has ended
            qemu.wait(timeout=10)
        finally:
            freedos.end_machine(qemu)
        with open(log, "rb") as f:
            lines = [l for l in f.read().decode("latin-1").split("\r\n") if l.startswith("windows ")]
        report = lines[0] if lines else None
        # A machine at a prompt has come to the end of AUTOEXEC.BAT; one
        # that shows none stalled on the way.
        stalled = report is None and ">" not in screen
        return report, screen, stalled

    def _screen(self, qmp):
        path = os.path.join(self.root, "screen.bin")
        qmp.command("pmemsave", val=0xB8000, size=4000, filename=path)
        with open(path, "rb") as f:
            data = f.read()
        return "\n".join(data[row * 160:(row + 1) * 160:2].decode("cp437").rstrip() for row in range(25))

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)
