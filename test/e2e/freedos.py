"""Runs DOS programs on a real DOS kernel in QEMU: the FreeDOS boot floppy,
or Microsoft's MS-DOS 4.00 boot floppy, with a fresh partitioned FAT16 disk
as drive C: for each run, made the way that kernel reads it. The floppy's
AUTOEXEC.BAT runs the case's lines; the last of them is RUNTEST.COM /Q, which
runs the program, reports on QEMU's debug console and halts. The harness then
reads the text screen out of the machine's memory (QMP pmemsave) and quits.

Faults come from QEMU's blkdebug driver under the IDE disk."""

import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

from harness import Result

SHARED = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared"))
FLOPPY = os.environ.get("VLOGO_FREEDOS_FLOPPY") or os.path.join(SHARED, "freedos", "freedos-boot-1440k.img")
MSDOS_FLOPPY = os.environ.get("VLOGO_MSDOS_FLOPPY") or os.path.join(SHARED, "msdos4", "msdos4-1440k.img")


class Kernel:
    """A DOS kernel to boot, and what it does where DOS kernels may differ
    (each measured with it)."""

    def __init__(self, name, title, floppy, msdos_disk, failing_disk, full_root, break_echo):
        self.name, self.title, self.floppy = name, title, floppy
        self.msdos_disk = msdos_disk      # C: made as MS-DOS trusts it (see make_msdos_disk)
        self.failing_disk = failing_disk  # the stop code of a disk that fails (150 + the device's code)
        self.full_root = full_root        # what a create in a full root folder fails with
        self.break_echo = break_echo      # where DOS echoes "^C" with BREAK ON: "screen" or "stdout"


KERNELS = {
    "freedos": Kernel("freedos", "FreeDOS", FLOPPY, False, 158, 4, "screen"),
    "msdos4": Kernel("msdos4", "MS-DOS 4.0", MSDOS_FLOPPY, True, 162, 5, "stdout"),
}

# Drive C:: 32 cylinders of 16 heads and 63 sectors, one FAT16 partition
# from sector 63, the geometry the kernel and SeaBIOS agree on.
CYLINDERS, HEADS, SECTORS = 32, 16, 63
PARTITION_START = 63

BOOT_TIMEOUT = 10   # seconds from start to the test's batch file
RUN_TIMEOUT = 60    # seconds from there to RUNTEST's report
BOOT_TRIES = 4


def under_load(seconds):
    """`seconds`, longer on a machine with more work than the processors
    this test may use (a full test run boots many machines at once): a
    machine that waits for a processor has not stalled."""
    return seconds * max(1.0, os.getloadavg()[0] / len(os.sched_getaffinity(0)))


def available(kernel="freedos"):
    return os.path.exists(KERNELS[kernel].floppy) and shutil.which("qemu-system-i386") is not None


def run_tool(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


# The OEM name MS-DOS wants in a boot sector before it trusts the rest.
MSDOS_OEM_NAME = b"MSDOS5.0"


def chs(sector):
    """A partition entry's three CHS bytes for an LBA sector, in the
    geometry QEMU gives the disk."""
    cylinder, rest = divmod(sector, HEADS * SECTORS)
    head, index = divmod(rest, SECTORS)
    return bytes([head, (index + 1) | (cylinder >> 2 & 0xC0), cylinder & 0xFF])


def write_partition_table(path, sectors, kind):
    """An MBR with one bootable partition of `kind` from PARTITION_START to
    the disk's end, its CHS values in QEMU's geometry (sfdisk's would be in
    255 heads, which MS-DOS follows to the wrong sectors)."""
    entry = (b"\x80" + chs(PARTITION_START) + bytes([kind]) + chs(sectors - 1)
             + PARTITION_START.to_bytes(4, "little") + (sectors - PARTITION_START).to_bytes(4, "little"))
    with open(path, "r+b") as f:
        f.seek(446)
        f.write(entry + bytes(48) + b"\x55\xAA")


def set_oem_name(path, offset):
    with open(path, "r+b") as f:
        f.seek(offset + 3)
        f.write(MSDOS_OEM_NAME)


def make_msdos_disk(path, floppy=False):
    """Drive C: as MS-DOS reads it: FAT16 in a type 04h partition whose CHS
    values match QEMU's geometry, one reserved sector and the OEM name
    "MSDOS5.0" (a boot sector by mkfs.fat's defaults reads as empty); or a
    1.44 MB floppy with that OEM name. FreeDOS reads it as well."""
    return Disk(path, floppy=floppy, msdos=True)


class Disk:
    """A partitioned disk image with one FAT16 partition, or (`floppy`) a
    bare 1.44 MB FAT12 floppy; `msdos`: made as MS-DOS trusts it."""

    def __init__(self, path, floppy=False, msdos=False):
        self.path = path
        self.offset = 0 if floppy else PARTITION_START * 512
        if floppy:
            run_tool("mkfs.fat", "-C", path, "1440")
            if msdos:
                set_oem_name(path, 0)
            return
        sectors = CYLINDERS * HEADS * SECTORS
        with open(path, "wb") as f:
            f.truncate(sectors * 512)
        fat_options = ["-F", "16", "--offset", str(PARTITION_START), "-h", str(PARTITION_START),
                       "-g", "%d/%d" % (HEADS, SECTORS), "-n", "VLOGO_C"]
        if msdos:
            write_partition_table(path, sectors, 0x04)
            run_tool("mkfs.fat", "-R", "1", "-a", *fat_options, path, str((sectors - PARTITION_START) // 2))
            set_oem_name(path, self.offset)
        else:
            subprocess.run(["sfdisk", "-q", path], input="start=%d, type=6, bootable\n" % PARTITION_START,
                           text=True, check=True, capture_output=True)
            run_tool("mkfs.fat", *fat_options, path, str((sectors - PARTITION_START) // 2))
        with open(path, "rb") as f:
            f.seek(PARTITION_START * 512)
            boot = f.read(512)
        reserved = int.from_bytes(boot[14:16], "little")
        fats, root_entries = boot[16], int.from_bytes(boot[17:19], "little")
        self.root_entries = root_entries
        fat_sectors = int.from_bytes(boot[22:24], "little")
        self.cluster_sectors = boot[13]
        self.fat_first = PARTITION_START + reserved
        self.fat_end = self.fat_first + fats * fat_sectors
        self.root_first = self.fat_end
        self.data_first = self.root_first + root_entries * 32 // 512

    def image(self):
        return "%s@@%d" % (self.path, self.offset)

    def put(self, dos_path, data, read_only=False):
        folder, _, _ = dos_path.rpartition("\\")
        parts = folder.split("\\") if folder else []
        for depth in range(1, len(parts) + 1):  # each folder on the way, made where missing
            subprocess.run(["mmd", "-D", "s", "-i", self.image(), "::" + "/".join(parts[:depth])],
                           capture_output=True)
        local = self.path + ".put"
        with open(local, "wb") as f:
            f.write(data)
        run_tool("mcopy", "-o", "-i", self.image(), local, "::" + dos_path.replace("\\", "/"))
        os.unlink(local)
        if read_only:
            run_tool("mattrib", "-i", self.image(), "+r", "::" + dos_path.replace("\\", "/"))

    def put_many(self, files):
        """Files by name into the root folder, in one mcopy."""
        folder = self.path + ".many"
        os.mkdir(folder)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        run_tool("mcopy", "-i", self.image(), *[os.path.join(folder, name) for name in files], "::")
        shutil.rmtree(folder)

    def make_folder(self, dos_path):
        run_tool("mmd", "-i", self.image(), "::" + dos_path.replace("\\", "/"))

    def attributes(self, dos_path):
        """The attribute letters mattrib shows (A, R, S, H), or None."""
        done = subprocess.run(["mattrib", "-i", self.image(), "::" + dos_path.replace("\\", "/")],
                              capture_output=True, text=True)
        return done.stdout.split("::")[0].split() if done.returncode == 0 and "::" in done.stdout else None

    def delete(self, dos_path):
        run_tool("mdel", "-i", self.image(), "::" + dos_path.replace("\\", "/"))

    def get(self, dos_path):
        """The file's bytes, or None when there is none of that name."""
        local = self.path + ".get"
        done = subprocess.run(["mcopy", "-n", "-i", self.image(), "::" + dos_path.replace("\\", "/"), local],
                              capture_output=True)
        if os.path.isdir(local):  # a folder of that name
            shutil.rmtree(local)
            return None
        if done.returncode != 0:
            return None
        with open(local, "rb") as f:
            data = f.read()
        os.unlink(local)
        return data

    def free_bytes(self):
        out = run_tool("mdir", "-i", self.image(), "::")
        return int(out.split("bytes free")[0].split("\n")[-1].replace(" ", ""))

    def names(self, folder=""):
        out = subprocess.run(["mdir", "-b", "-i", self.image(), "::" + folder], capture_output=True,
                             text=True).stdout
        return sorted(line.rstrip("/").rpartition("/")[2] for line in out.split())

    def sectors_of(self, dos_path):
        """The disk sectors that hold a file, in order."""
        out = run_tool("mshowfat", "-i", self.image(), "::" + dos_path.replace("\\", "/"))
        sectors = []
        for first, last in re.findall(r"<(\d+)(?:-(\d+))?>", out):
            for cluster in range(int(first), int(last or first) + 1):
                start = self.data_first + (cluster - 2) * self.cluster_sectors
                sectors += range(start, start + self.cluster_sectors)
        return sectors

    def fsck(self):
        """fsck.fat's verdict on the partition (it reads no offset itself)."""
        part = self.path + ".part"
        with open(self.path, "rb") as f, open(part, "wb") as out:
            f.seek(self.offset)
            shutil.copyfileobj(f, out)
        done = subprocess.run(["fsck.fat", "-n", part], capture_output=True, text=True)
        os.unlink(part)
        return done.returncode, done.stdout + done.stderr


class Faults:
    """blkdebug rules: each a dict of an [inject-error] section's fields, or
    failing every write from the n-th on."""

    def __init__(self):
        self.sections = []
        self.last_state = 1

    def inject(self, **fields):
        fields.setdefault("errno", "5")
        self.sections.append(("inject-error", fields))
        return self

    def writes_from(self, n, count=None, sector=None):
        """From the n-th write to the disk on, `count` writes (all, when
        None) fail; with `sector`, only those to that sector. The kernel
        tries a failing write six times before it gives up."""
        last = n if count is None else n + count
        for state in range(1, last):
            self.sections.append(("set-state", {"event": "write_aio", "state": str(state),
                                                "new_state": str(state + 1)}))
        # A rule stays in force once it has fired, unless it is "once".
        for state in range(n, n + (count or 1)):
            fields = {"event": "write_aio", "iotype": "write", "state": str(state), "errno": "5"}
            if sector is not None:
                fields["sector"] = str(sector)
            if count is not None:
                fields["once"] = "on"
            self.sections.append(("inject-error", fields))
        return self

    def write(self, path):
        with open(path, "w") as f:
            for kind, fields in self.sections:
                f.write("[%s]\n" % kind)
                for key, value in fields.items():
                    f.write('%s = "%s"\n' % (key, value))
                f.write("\n")


def end_machine(qemu):
    """Ends the QEMU process a test started (by its PID) if it still runs,
    and lets go of its error pipe."""
    if qemu.poll() is None:
        qemu.kill()
        qemu.wait()
    qemu.stderr.close()


class Qmp:
    def __init__(self, path, deadline, qemu):
        self.sock = socket.socket(socket.AF_UNIX)
        while True:
            try:
                self.sock.connect(path)
                break
            except OSError:
                if qemu.poll() is not None:
                    self.sock.close()
                    raise RuntimeError("QEMU did not start: " + qemu.stderr.read().decode())
                if time.monotonic() > deadline:
                    self.sock.close()
                    raise
                time.sleep(0.02)
        self.file = self.sock.makefile("rw")
        self.file.readline()
        self.command("qmp_capabilities")

    def command(self, name, **arguments):
        message = {"execute": name}
        if arguments:
            message["arguments"] = arguments
        self.file.write(json.dumps(message) + "\n")
        self.file.flush()
        while True:
            line = self.file.readline()
            if not line:
                raise ConnectionError("QEMU closed the monitor")
            reply = json.loads(line)
            if "return" in reply or "error" in reply:
                return reply

    def close(self):
        self.file.close()
        self.sock.close()


class Machine:
    """One DOS machine booting `kernel` (a name in KERNELS) from its floppy
    (a copy), with a fresh drive C: made the way that kernel reads it, or
    the Disk `c` given (a prepared image, used where it lies)."""

    def __init__(self, name="run", kernel="freedos", c=None):
        self.kernel = KERNELS[kernel]
        # QEMU's options are split at commas: keep the folder's name plain.
        name = "".join(c if c.isalnum() else "-" for c in name)[:24]
        self.root = tempfile.mkdtemp(prefix="vlogo-%s-%s-" % (kernel, name))
        self.floppy = os.path.join(self.root, "a.img")
        shutil.copy(self.kernel.floppy, self.floppy)
        os.chmod(self.floppy, 0o644)
        self.c = c or Disk(os.path.join(self.root, "c.img"), msdos=self.kernel.msdos_disk)
        self.c_format = "raw"  # of the hard disk's image, as QEMU names it
        self.floppy_b = None   # an image for drive B:, or none
        self.boot_retries = 0

    def use_floppy_as_c(self):
        """Drive B: a bare floppy instead of the hard disk (run with the disk
        "floppy-ro" and RUNTEST's /CB to make it C:)."""
        os.unlink(self.c.path)
        self.c = Disk(self.c.path, floppy=True, msdos=self.kernel.msdos_disk)

    def put_on_floppy(self, name, data):
        local = os.path.join(self.root, "floppy.put")
        with open(local, "wb") as f:
            f.write(data)
        run_tool("mcopy", "-o", "-i", self.floppy, local, "::" + name)

    def get_from_floppy(self, name):
        local = os.path.join(self.root, "floppy.get")
        done = subprocess.run(["mcopy", "-n", "-i", self.floppy, "::" + name, local], capture_output=True)
        if done.returncode != 0:
            return None
        with open(local, "rb") as f:
            return f.read()

    def run(self, lines, faults=None, disk="ide", throttle=None, key_during_copy=None, trace_writes=False,
            cpu=None):
        """Boots with AUTOEXEC.BAT made of `lines` (the last one runs
        RUNTEST.COM /Q) and gives RUNTEST's Result with the screen read from
        memory. `disk`: "ide", or "virtio-ro" for a read-only disk.
        `key_during_copy`: a QMP key name pressed once the copy has been
        announced. `trace_writes`: self.writes becomes the disk's sector
        writes in order."""
        self.put_on_floppy("AUTOEXEC.BAT", ("@ECHO OFF\r\n" + "\r\n".join(lines) + "\r\n").encode())
        for attempt in range(BOOT_TRIES):
            result = self._boot(faults, disk, throttle, key_during_copy, trace_writes, cpu)
            if result is not None:
                return result
            self.boot_retries += 1
        raise TimeoutError("%s did not reach AUTOEXEC.BAT in %d boots" % (self.kernel.title, BOOT_TRIES))

    def _boot(self, faults, disk, throttle, key_during_copy, trace_writes, cpu):
        debug_log = os.path.join(self.root, "debug.log")
        trace_log = os.path.join(self.root, "trace.log")
        monitor = os.path.join(self.root, "qmp.sock")
        for path in (debug_log, trace_log, monitor):
            if os.path.exists(path):
                os.unlink(path)
        if disk == "virtio-ro":
            drive = ["-drive", "file=%s,format=raw,if=virtio,readonly=on" % self.c.path]
        elif disk == "floppy-ro":
            # A write-protected floppy in drive B:, and no hard disk.
            drive = ["-drive", "file=%s,format=raw,if=floppy,index=1,readonly=on" % self.c.path]
        else:
            options = ""
            if throttle:
                options += ",throttling.bps-write=%d" % throttle
            if faults:
                rules = os.path.join(self.root, "faults.conf")
                faults.write(rules)
                source = "blkdebug:%s:%s" % (rules, self.c.path)
                options += ",werror=report,rerror=report"
            else:
                source = self.c.path
            drive = ["-drive", "if=none,id=c,format=%s,file=%s%s" % (self.c_format, source, options),
                     "-device", "ide-hd,drive=c"]
        command = ["qemu-system-i386", "-display", "none", "-no-reboot", "-m", "16", "-boot", "a",
                   "-drive", "file=%s,format=raw,if=floppy" % self.floppy, *drive,
                   "-qmp", "unix:%s,server=on,wait=off" % monitor, "-debugcon", "file:%s" % debug_log]
        if self.floppy_b:
            command += ["-drive", "file=%s,format=raw,if=floppy,index=1" % self.floppy_b]
        if cpu:
            command += ["-cpu", cpu]
        if trace_writes:
            command += ["-trace", "ide_sector_write", "-D", trace_log]
        qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        try:
            started = time.monotonic()
            boot_timeout = under_load(BOOT_TIMEOUT)
            qmp = Qmp(monitor, started + boot_timeout, qemu)
            try:
                if not self._wait_for(debug_log, b"started\r\n", started + boot_timeout, qemu):
                    return None
                if key_during_copy:
                    self._press_during_copy(qmp, key_during_copy, started + RUN_TIMEOUT)
                if not self._wait_for(debug_log, b"exec=", started + RUN_TIMEOUT, qemu, line=True):
                    raise TimeoutError("RUNTEST did not report:\n" + self._screen_text(qmp))
                with open(debug_log, "rb") as f:
                    text = f.read().decode("latin-1")
                screen_file = os.path.join(self.root, "screen.bin")
                qmp.command("pmemsave", val=0xB8000, size=4000, filename=screen_file)
                with open(screen_file, "rb") as f:
                    screen = f.read()
                qmp.command("quit")
            finally:
                qmp.close()
            qemu.wait(timeout=10)
        finally:
            end_machine(qemu)
        if trace_writes:
            with open(trace_log) as f:
                self.writes = [int(s) for s in re.findall(r"ide_sector_write sector=(\d+)", f.read())]
        return Result(text[text.index("exec="):], screen)

    def _wait_for(self, log, marker, deadline, qemu, line=False):
        while time.monotonic() < deadline:
            if qemu.poll() is not None:
                raise RuntimeError("QEMU ended: " + qemu.stderr.read().decode())
            if os.path.exists(log):
                with open(log, "rb") as f:
                    data = f.read()
                at = data.find(marker)
                if at >= 0 and (not line or data.find(b"\r\n", at) >= 0):
                    return True
            time.sleep(0.02)
        return False

    def _screen_text(self, qmp):
        path = os.path.join(self.root, "peek.bin")
        qmp.command("pmemsave", val=0xB8000, size=4000, filename=path)
        with open(path, "rb") as f:
            data = f.read()
        return "\n".join(data[line * 160:(line + 1) * 160:2].decode("cp437").rstrip() for line in range(25))

    def _press_during_copy(self, qmp, key, deadline):
        while "Wait for copy" not in self._screen_text(qmp):
            if time.monotonic() > deadline:
                raise TimeoutError("the copy was never announced")
            time.sleep(0.01)
        keys = [{"type": "qcode", "data": k} for k in key.split("-")]
        qmp.command("send-key", keys=keys)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)
