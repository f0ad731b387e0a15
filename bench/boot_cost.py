"""The whole cost of one AUTOEXEC.BAT line at boot, on a real DOS kernel:
QEMU's guest clock under `-icount shift=0` (a nanosecond a guest
instruction, BIOS's, DOS's and the program's alike), read by CLOCK.COM on
either side of the line, and the sectors drive C: sees (QMP
query-blockstats at the end of the boot). A boot without the line is the
floor taken off both; each figure is the least of several boots, as BIOS's
polling of the disk spreads them. The machines: FreeDOS and MS-DOS 4.0,
each booted from its floppy (a copy) with a fresh FAT16 C: of 4 KiB
clusters, and FreeDOS with a FAT32 C:. The ways, each with the old logo on
C: and the logos in C:\\VLOGO: VLOGO.COM; COPY over C:\\LOGO.SYS; the safe
way by hand (COPY to C:\\LOGO.$$$, DEL C:\\LOGO.SYS, REN). Beside them the
physical floor: the 253 sectors of 129,080 bytes each way, the program's own
sectors, a directory and a FAT sector each way. Asserts nothing."""

import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "test", "e2e"))
import boot  # noqa: E402  (where MS-DOS's disks lie)
import freedos  # noqa: E402
from freedos import Qmp  # noqa: E402
from harness import read  # noqa: E402

MSDOS_FLOPPY = os.path.join(os.path.dirname(boot.MSDOS_DISK), "msdos4-1440k.img")
HEADS, SECTORS, START = 16, 63, 63
# (name, kernel, FAT bits, cylinders): 4 KiB clusters throughout; FAT32
# needs 65,525 clusters, so a disk of 256 MiB and more.
MACHINES = [
    ("FAT16, 4 KiB clusters (FreeDOS)", "FreeDOS", 16, 64),
    ("FAT16, 4 KiB clusters (MS-DOS 4.0)", "MS-DOS", 16, 64),
    ("FAT32, 4 KiB clusters (FreeDOS)", "FreeDOS", 32, 600),
]
WAYS = [
    ("floor", []),
    ("VLOGO.COM", ["C:\\VLOGO\\VLOGO.COM"]),
    ("COPY", ["COPY C:\\VLOGO\\LOGO1.SYS C:\\LOGO.SYS"]),
    ("COPY, DEL, REN", ["COPY C:\\VLOGO\\LOGO1.SYS C:\\LOGO.$$$", "DEL C:\\LOGO.SYS", "REN C:\\LOGO.$$$ LOGO.SYS"]),
]
BOOTS = 5  # of each way on each machine; the least counts
BOOT_TIMEOUT = 60
COPY_SECTORS = (129080 + 511) // 512


def available():
    return shutil.which("qemu-system-i386") is not None and freedos.available()


def make_disk(path, kernel, bits, cylinders):
    """A partitioned disk, its CHS values those of QEMU's geometry, with one
    FAT partition of 4 KiB clusters from sector 63 (as MS-DOS trusts it on
    MS-DOS: one reserved sector, an OEM name of its own)."""
    total = cylinders * HEADS * SECTORS
    with open(path, "wb") as f:
        f.truncate(total * 512)

    def chs(lba):
        cylinder, rest = divmod(lba, HEADS * SECTORS)
        head, sector = divmod(rest, SECTORS)
        return bytes([head, ((cylinder >> 2) & 0xC0) | (sector + 1), cylinder & 0xFF])

    kind = 0x0C if bits == 32 else 0x06
    entry = bytes([0x80]) + chs(START) + bytes([kind]) + chs(total - 1) + START.to_bytes(4, "little") + \
        (total - START).to_bytes(4, "little")
    command = ["mkfs.fat", "-F", str(bits), "-s", "8", "--offset", str(START), "-h", str(START),
               "-g", "%d/%d" % (HEADS, SECTORS), "-n", "VLOGO_C"]
    if kernel == "MS-DOS":
        command += ["-R", "1", "-a"]
    freedos.run_tool(*command, path, str((total - START) // 2))
    with open(path, "r+b") as f:
        f.seek(446)
        f.write(entry)
        f.seek(510)
        f.write(b"\x55\xaa")
        if kernel == "MS-DOS":
            f.seek(START * 512 + 3)
            f.write(b"MSDOS5.0")
    disk = freedos.Disk.__new__(freedos.Disk)
    disk.path, disk.offset = path, START * 512
    return disk


def one_boot(build, machine, lines, folder):
    """(guest nanoseconds from CLOCK.COM to CLOCK.COM, sectors read, sectors
    written) of one boot that runs `lines` between them."""
    _, kernel, bits, cylinders = machine
    disk = make_disk(os.path.join(folder, "c.img"), kernel, bits, cylinders)
    logo = read(os.path.join(build, "LOGO1.SYS"))
    disk.put("VLOGO\\VLOGO.COM", read(os.path.join(build, "VLOGO.COM")))
    for number in (1, 2, 3):
        disk.put("VLOGO\\LOGO%d.SYS" % number, logo)
    disk.put("LOGO.SYS", read(os.path.join(build, "LOGO2.SYS")))
    floppy = os.path.join(folder, "a.img")
    shutil.copy(MSDOS_FLOPPY if kernel == "MS-DOS" else freedos.FLOPPY, floppy)
    os.chmod(floppy, 0o644)
    batch = os.path.join(folder, "AUTOEXEC.BAT")
    with open(batch, "wb") as f:
        f.write(("\r\n".join(["@ECHO OFF", "A:\\CLOCK.COM BEFORE"] + lines + ["A:\\CLOCK.COM AFTER /H"])
                 + "\r\n").encode())
    for local, name in ((batch, "AUTOEXEC.BAT"), (os.path.join(build, "bench", "CLOCK.COM"), "CLOCK.COM")):
        freedos.run_tool("mcopy", "-o", "-i", floppy, local, "::" + name)
    log, monitor = os.path.join(folder, "debug.log"), os.path.join(folder, "qmp.sock")
    qemu = subprocess.Popen(
        ["qemu-system-i386", "-display", "none", "-no-reboot", "-m", "16", "-boot", "a",
         "-icount", "shift=0,sleep=off", "-drive", "file=%s,format=raw,if=floppy" % floppy,
         "-drive", "if=none,id=c,format=raw,file=%s" % disk.path, "-device", "ide-hd,drive=c",
         "-qmp", "unix:%s,server=on,wait=off" % monitor, "-debugcon", "file:%s" % log],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + BOOT_TIMEOUT
        qmp = Qmp(monitor, deadline, qemu)
        try:
            while True:
                text = open(log, "rb").read().decode("latin-1") if os.path.exists(log) else ""
                if "halted\r\n" in text:
                    break
                if time.monotonic() > deadline or qemu.poll() is not None:
                    raise TimeoutError("%s did not reach the second CLOCK.COM" % kernel)
                time.sleep(0.05)
            stats = qmp.command("query-blockstats")["return"]
            qmp.command("quit")
        finally:
            qmp.close()
    finally:
        if qemu.poll() is None:
            qemu.kill()
        qemu.wait()
        qemu.stderr.close()
    clocks = dict((name, int(value, 16)) for name, value in re.findall(r"clock (\w+)=([0-9a-f]+)\r\n", text))
    c = next(s["stats"] for s in stats if s.get("device") == "c")
    return clocks["AFTER"] - clocks["BEFORE"], c["rd_bytes"] // 512, c["wr_bytes"] // 512


def measure(build):
    """{machine name: {way: (ns, read, written) less the floor's}}."""
    work = tempfile.mkdtemp(prefix="vlogo-bench-boot-")
    try:
        jobs = []
        for machine in MACHINES:
            if machine[1] == "MS-DOS" and not os.path.exists(MSDOS_FLOPPY):
                continue
            for way, lines in WAYS:
                for attempt in range(BOOTS):
                    folder = os.path.join(work, "%d-%s-%d" % (MACHINES.index(machine), re.sub(r"\W", "", way), attempt))
                    os.mkdir(folder)
                    jobs.append((machine, way, lines, folder))
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, min(6, os.cpu_count() or 2))) as pool:
            done = list(pool.map(lambda job: (job, one_boot(build, job[0], job[2], job[3])), jobs))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    least = {}
    for (machine, way, _, _), figures in done:
        key = (machine[0], way)
        least[key] = tuple(min(a, b) for a, b in zip(least.get(key, figures), figures))
    results = {}
    for machine in MACHINES:
        if (machine[0], "floor") not in least:
            continue
        floor = least[(machine[0], "floor")]
        results[machine[0]] = {way: tuple(a - b for a, b in zip(least[(machine[0], way)], floor))
                               for way, _ in WAYS if way != "floor"}
        results[machine[0]]["floor"] = floor
    return results


def rows(build):
    """bench/run's rows: guest time and sectors of the line, on each machine."""
    program_sectors = (os.path.getsize(os.path.join(build, "VLOGO.COM")) + 511) // 512
    floor_read, floor_written = COPY_SECTORS + program_sectors + 2, COPY_SECTORS + 2
    table = []
    for name, ways in measure(build).items():
        vlogo, copy, safe = ways["VLOGO.COM"], ways["COPY"], ways["COPY, DEL, REN"]
        table.append(("guest time of the AUTOEXEC.BAT line at boot, %s" % name, "%.2f ms" % (vlogo[0] / 1e6),
                      "COPY: %.2f ms; COPY, DEL, REN: %.2f ms (a boot without the line taken off)"
                      % (copy[0] / 1e6, safe[0] / 1e6), "%.2fx" % (vlogo[0] / safe[0]), ""))
        table.append(("sectors C: sees for the line at boot, %s" % name,
                      "%d read, %d written" % (vlogo[1], vlogo[2]),
                      "COPY: %d read, %d written; COPY, DEL, REN: %d read, %d written; physical floor: %d read, "
                      "%d written" % (copy[1], copy[2], safe[1], safe[2], floor_read, floor_written),
                      "%.2fx the floor" % ((vlogo[1] + vlogo[2]) / (floor_read + floor_written)), ""))
    return table


if __name__ == "__main__":
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    for row in rows(build):
        print("| " + " | ".join(row) + " |")
