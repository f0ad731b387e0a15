"""The benchmark's rows for vlogo-setup: an install onto a Windows 98 disk
image, against the same result made by hand with mtools (make the folder,
copy the four files, keep AUTOEXEC.BAT and LOGO.SYS, add the line)."""

import os
import shutil
import statistics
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


BY_HAND = r"""set -e
i="$1@@%d"; d="$2"
mmd -i "$i" ::/VLOGO
mcopy -i "$i" "$d/VLOGO.COM" "$d/LOGO1.SYS" "$d/LOGO2.SYS" "$d/LOGO3.SYS" ::/VLOGO/
mcopy -n -i "$i" ::/AUTOEXEC.BAT ::/LOGO.SYS "$d/out/"
mcopy -i "$i" "$d/out/LOGO.SYS" ::/VLOGO/LOGO.VLO
mcopy -i "$i" "$d/out/AUTOEXEC.BAT" ::/AUTOEXEC.VLO
sed 's/^WIN\r$/C:\\VLOGO\\VLOGO.COM\r\nWIN\r/' "$d/out/AUTOEXEC.BAT" > "$d/out/NEW.BAT"
mcopy -o -i "$i" "$d/out/NEW.BAT" ::/AUTOEXEC.BAT
rm -f "$d/out/"*
""" % (PARTITION_START * 512)


def rows(build, work, pairs):
    pairs = max(10, pairs // 10)
    folder = os.path.join(work, "setup")
    os.makedirs(os.path.join(folder, "out"))
    template = os.path.join(folder, "template.img")
    make_image(template)
    for name in ("VLOGO.COM", "LOGO1.SYS", "LOGO2.SYS", "LOGO3.SYS"):
        shutil.copy(os.path.join(build, name), folder)
    script = os.path.join(folder, "by_hand.sh")
    with open(script, "w") as f:
        f.write(BY_HAND)
    image = os.path.join(folder, "c.img")
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    sides = {"setup": ([os.path.join(build, "tools", "vlogo-setup"), "install", image], []),
             "by hand": (["sh", script, image, folder], [])}
    for _ in range(pairs):
        for command, times in sides.values():
            shutil.copy(template, image)
            start = time.perf_counter()
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL, env=env)
            times.append(time.perf_counter() - start)
    tool = statistics.median(sides["setup"][1]) * 1e3
    hand = statistics.median(sides["by hand"][1]) * 1e3
    return [("vlogo-setup install on a disk image", "%.1f ms" % tool, "by hand with mtools: %.1f ms" % hand,
             "%.2fx" % (tool / hand), "at most 2x")]
