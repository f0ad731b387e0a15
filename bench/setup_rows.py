"""The benchmark's rows for vlogo-setup: an install and a remove on a
Windows 98 disk image (raw, qcow2, VDI), against the same result made by hand
with mtools as a person types it (the folder, one copy of the files,
AUTOEXEC.BAT read, edited and written back; then AUTOEXEC.BAT given back, one
delete of the folder's files, the folder), on qcow2 and VDI each command
through a qemu-storage-daemon FUSE export started by hand and polled every
millisecond; and install against its floor on a raw image: the very writes
it made, with a flush where it flushed, and nothing else."""

import os
import re
import shutil
import statistics
import struct
import subprocess
import time

PARTITION_START = 63

def make_image(path):
    """A 32 MB disk with one FAT16 partition holding a Windows 98 C:."""
    sectors = 65536
    with open(path, "wb") as f:
        f.truncate(sectors * 512)
    subprocess.run(["sfdisk", "-q", path], input="start=%d, type=6, bootable\n" % PARTITION_START, text=True,
                   check=True, capture_output=True)
    subprocess.run(["mkfs.fat", "-F", "16", "--offset", str(PARTITION_START), path,
                    str((sectors - PARTITION_START) // 2)], check=True, capture_output=True)
    image = "%s@@%d" % (path, PARTITION_START * 512)
    folder = os.path.dirname(path)
    files = {"IO.SYS": b"\xe9" + bytes(2047), "MSDOS.SYS": b"[Paths]\r\nWinDir=C:\\WINDOWS\r\n",
             "AUTOEXEC.BAT": b"@ECHO OFF\r\nPATH C:\\WINDOWS;C:\\WINDOWS\\COMMAND\r\nWIN\r\n",
             "LOGO.SYS": bytes(129080)}
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    subprocess.run(["mcopy", "-i", image] + [os.path.join(folder, n) for n in files] + ["::/"], check=True)
    subprocess.run(["mmd", "-i", image, "::/WINDOWS"], check=True)
    for name in files:
        os.unlink(os.path.join(folder, name))


# The same result by hand, as a person types it with mtools: the folder,
# one copy of the files, AUTOEXEC.BAT read, edited and written back; then
# AUTOEXEC.BAT given back, the folder's files deleted and the folder.
# $1: what mtools is given with -i (an image or an export, with its offset); $2: the files' folder.
INSTALL_BY_HAND = r"""set -e
i="$1"; d="$2"
mtype -i "$i" ::/AUTOEXEC.BAT > "$d/out/AUTOEXEC.BAT"
sed 's/^WIN\r$/C:\\VLOGO\\VLOGO.COM\r\nWIN\r/' "$d/out/AUTOEXEC.BAT" > "$d/out/NEW.BAT"
mmd -i "$i" ::/VLOGO
mcopy -i "$i" "$d/VLOGO.COM" "$d/LOGO1.SYS" "$d/LOGO2.SYS" "$d/LOGO3.SYS" ::/VLOGO/
mcopy -o -i "$i" "$d/out/NEW.BAT" ::/AUTOEXEC.BAT
"""

REMOVE_BY_HAND = r"""set -e
i="$1"; d="$2"
mtype -i "$i" ::/AUTOEXEC.BAT > "$d/out/NEW.BAT"
sed '/^C:\\VLOGO\\VLOGO.COM\r$/d' "$d/out/NEW.BAT" > "$d/out/AUTOEXEC.BAT"
mcopy -o -i "$i" "$d/out/AUTOEXEC.BAT" ::/AUTOEXEC.BAT
mdel -i "$i" "::/VLOGO/*"
mrd -i "$i" ::/VLOGO
"""

# $1: the image, $2: its QEMU format, $3: the files' folder, $4: install or remove.
EXPORTED_BY_HAND = r"""set -e
d="$3"; : > "$d/raw"
qemu-storage-daemon --blockdev driver=file,node-name=f,filename="$1" --blockdev driver="$2",node-name=q,file=f \
  --export type=fuse,id=e,node-name=q,mountpoint="$d/raw",writable=on &
daemon=$!
while ! mountpoint -q "$d/raw"; do sleep 0.001; done
sh "$d/$4.sh" "$d/raw@@%d" "$d"
kill $daemon; wait $daemon || true
""" % (PARTITION_START * 512)

WRITE = re.compile(r'^\d+\s+pwrite64\(\d+<([^>]*)>, "((?:\\x[0-9a-f]{2})*)", (\d+), (\d+)\) = (\d+)$')
FLUSH = re.compile(r'^\d+\s+f(?:data)?sync\(\d+<([^>]*)>\) = 0$')


def traced_path(shown):
    """A descriptor's path as strace -y -xx shows it (newer straces escape it too)."""
    return re.sub(r'\\x([0-9a-f]{2})', lambda m: chr(int(m.group(1), 16)), shown)


def record_writes(command, image, script):
    """Runs `command` under strace and writes the script write_floor replays:
    each write it made to `image`, and each flush, in order."""
    log = script + ".strace"
    subprocess.run(["strace", "-f", "-y", "-xx", "-s", "16777216", "-o", log,
                    "-e", "trace=pwrite64,fsync,fdatasync", *command], check=True, stdout=subprocess.DEVNULL)
    target = os.path.realpath(image)
    writes = flushes = 0
    with open(log) as lines, open(script, "wb") as out:
        for line in lines:
            line = line.rstrip("\n")
            match = WRITE.match(line)
            if match and traced_path(match.group(1)) == target:
                data = bytes.fromhex(match.group(2).replace("\\x", ""))
                out.write(b"W" + struct.pack("<QI", int(match.group(4)), len(data)) + data)
                writes += 1
            elif (match := FLUSH.match(line)) and traced_path(match.group(1)) == target:
                out.write(b"F")
                flushes += 1
    os.unlink(log)
    return writes, flushes


def fresh_copy(source, image):
    """`image` made anew from `source` and at rest on the disk, as a user's
    image is when a run starts: the copy's own writing-back is no part of
    either side's time."""
    shutil.copy(source, image)
    with open(image, "rb+") as f:
        os.fsync(f.fileno())


def timed_pairs(sides, pairs, prepare, env):
    """Median seconds of each side, run alternately on a fresh image."""
    times = {name: [] for name in sides}
    for _ in range(pairs):
        for name, commands in sides.items():
            prepare()
            start = time.perf_counter()
            for command in commands:
                subprocess.run(command, check=True, stdout=subprocess.DEVNULL, env=env)
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(values) * 1e3 for name, values in times.items()}


def rows(build, work, pairs, tools):
    pairs = max(10, pairs // 10)
    folder = os.path.join(work, "setup")
    os.makedirs(os.path.join(folder, "out"))
    template = os.path.join(folder, "template.img")
    make_image(template)
    for name in ("VLOGO.COM", "LOGO1.SYS", "LOGO2.SYS", "LOGO3.SYS"):
        shutil.copy(os.path.join(build, name), folder)
    for name, text in (("install.sh", INSTALL_BY_HAND), ("remove.sh", REMOVE_BY_HAND),
                       ("exported.sh", EXPORTED_BY_HAND)):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    setup = os.path.join(build, "tools", "vlogo-setup")
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    result = []
    image = os.path.join(folder, "c.img")
    raw = "%s@@%d" % (image, PARTITION_START * 512)
    times = timed_pairs(
        {"setup": [[setup, "install", image], [setup, "remove", image]],
         "by hand": [["sh", os.path.join(folder, "install.sh"), raw, folder],
                     ["sh", os.path.join(folder, "remove.sh"), raw, folder]]},
        pairs, lambda: fresh_copy(template, image), env)
    result.append(("vlogo-setup install + remove on a raw disk image", "%.1f ms" % times["setup"],
                   "by hand with mtools: %.1f ms" % times["by hand"], "%.2fx" % (times["setup"] / times["by hand"]),
                   "at most 0.75x"))
    if shutil.which("strace") is not None:
        fresh_copy(template, image)
        script = os.path.join(folder, "install.writes")
        writes, flushes = record_writes([setup, "install", image], image, script)
        floor = [os.path.join(tools, "write_floor"), image, script]
        times = timed_pairs({"setup": [[setup, "install", image]], "floor": [floor]}, pairs,
                            lambda: fresh_copy(template, image), env)
        result.append(("vlogo-setup install on a raw disk image, against its writes alone",
                       "%.1f ms" % times["setup"],
                       "the same %d writes and %d flushes, nothing else: %.1f ms" % (writes, flushes, times["floor"]),
                       "%.2fx" % (times["setup"] / times["floor"]), ""))
    if shutil.which("qemu-storage-daemon") is None or not os.path.exists("/dev/fuse"):
        result.append(("vlogo-setup on qcow2 and VDI", "not measured: no qemu-storage-daemon, or no /dev/fuse for "
                       "the way by hand", "", "", ""))
        return result
    for format_name in ("qcow2", "vdi"):
        converted = os.path.join(folder, "template." + format_name)
        subprocess.run(["qemu-img", "convert", "-O", format_name, template, converted], check=True)
        image = os.path.join(folder, "c." + format_name)
        exported = os.path.join(folder, "exported.sh")
        times = timed_pairs(
            {"setup": [[setup, "install", image], [setup, "remove", image]],
             "by hand": [["sh", exported, image, format_name, folder, "install"],
                         ["sh", exported, image, format_name, folder, "remove"]]},
            pairs, lambda: fresh_copy(converted, image), env)
        result.append(("vlogo-setup install + remove on a %s image" % format_name, "%.1f ms" % times["setup"],
                       "by hand, mtools through a qemu-storage-daemon FUSE export polled every ms: %.1f ms"
                       % times["by hand"], "%.2fx" % (times["setup"] / times["by hand"]), "at most 1x"))
    return result
