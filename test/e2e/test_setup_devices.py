"""vlogo-setup on block devices, as on a CF card or an old disk attached to
Linux: loop devices over a partitioned FAT16 disk (the whole disk and its
partition device) and over a bare FAT volume, judged afterwards on the
backing file with mtools and fsck.fat. Devices in use (held by another
exclusive open, a partition mounted) and read-only devices are refused;
what is neither a folder, an image nor a block device is refused without
blocking."""

import fcntl
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from freedos import Disk
from harness import BUILD, Checks, make_fat_disk, read

SETUP = os.path.join(BUILD, "tools", "vlogo-setup")
LINE = b"C:\\VLOGO\\VLOGO.COM"
AUTOEXEC = b"@ECHO OFF\r\nPATH C:\\WINDOWS;C:\\WINDOWS\\COMMAND\r\nWIN\r\n\x1a"
WITH_LINE = AUTOEXEC.replace(b"WIN\r\n", LINE + b"\r\nWIN\r\n")


def setup(*args):
    return subprocess.run([SETUP, *args], capture_output=True, timeout=60)


def loop_devices_missing():
    """Why loop devices cannot be used here, or None."""
    if os.geteuid() != 0:
        return "loop devices need root"
    if shutil.which("losetup") is None:
        return "no losetup"
    if not os.path.exists("/dev/loop-control"):
        return "no loop devices (/dev/loop-control)"
    return None


def locked(path):
    """Whether a process holds a lock on the file (QEMU's are byte-range locks)."""
    with open(path, "rb") as f:
        probe = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
        return struct.unpack("hhqqi4x", fcntl.fcntl(f.fileno(), fcntl.F_OFD_GETLK, probe))[0] != fcntl.F_UNLCK


class RawDisk(Disk):
    """An existing raw disk image, read with freedos.Disk's helpers."""

    def __init__(self, path, offset):
        self.path, self.offset = path, offset


@unittest.skipIf(loop_devices_missing(), loop_devices_missing() or "")
class Devices(Checks):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vlogo-devices-")
        self.loops = []

    def tearDown(self):
        for mount in getattr(self, "mounts", []):
            subprocess.run(["umount", mount], capture_output=True)
        for loop in self.loops:
            subprocess.run(["losetup", "-d", loop], capture_output=True)
        shutil.rmtree(self.root, ignore_errors=True)

    def attach(self, image, *options):
        device = subprocess.run(["losetup", "-f", "--show", *options, image], check=True, capture_output=True,
                                text=True).stdout.strip()
        self.loops.append(device)
        return device

    def partitioned(self, name="disk.img"):
        path = os.path.join(self.root, name)
        offset = make_fat_disk(path, 16)
        RawDisk(path, offset).put("AUTOEXEC.BAT", AUTOEXEC)
        return path, offset

    def bare(self):
        path = os.path.join(self.root, "volume.img")
        volume = Disk(path, floppy=True)
        volume.put("AUTOEXEC.BAT", AUTOEXEC)
        volume.make_folder("WINDOWS")
        return path, 0

    def partitions(self, image):
        """The loop device over the disk, once its partitions' nodes are there."""
        device = self.attach(image, "-P")
        # A kernel that reads no partition table is told the partitions by partx.
        told = False
        deadline = time.monotonic() + 2
        while not os.path.exists(device + "p1"):
            if time.monotonic() > deadline and not told:
                told = subprocess.run(["partx", "-a", device], capture_output=True).returncode == 0
                deadline = time.monotonic() + 5
            elif time.monotonic() > deadline:
                self.skipTest("no partition devices for a loop device here")
            time.sleep(0.02)
        return device

    def partition_device(self, image):
        return self.partitions(image) + "p1"

    def test_install_status_and_remove_on_a_device(self):
        cases = [
            ("whole disk", self.partitioned, lambda image: self.attach(image)),
            ("partition device", self.partitioned, self.partition_device),
            ("bare volume", self.bare, lambda image: self.attach(image)),
        ]
        for name, make, device_of in cases:
            with self.subTest(device=name):
                image, offset = make()
                device = device_of(image)
                self.assertTrue(os.path.exists(device), device)
                backing = RawDisk(image, offset)
                # Read on the backing file: what went through the device reached it.
                self.assert_install_round_trip(setup, device, lambda: backing, AUTOEXEC, WITH_LINE)

    def test_a_device_held_by_another_exclusive_open_is_refused(self):
        image, offset = self.partitioned()
        device = self.attach(image)
        before = read(image)
        holder = subprocess.Popen(
            [sys.executable, "-c", "import os, sys, time\n"
             "fd = os.open(sys.argv[1], os.O_RDONLY | os.O_EXCL)\nprint('held', flush=True)\ntime.sleep(600)\n",
             device], stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline(), b"held\n")
            for command in ("install", "remove", "status"):
                self.assert_one_line(setup(command, device),
                                     "is in use (mounted, or opened exclusively by another program): unmount it first")
        finally:
            os.kill(holder.pid, signal.SIGTERM)
            holder.wait()
            holder.stdout.close()
        self.assertTrue(read(image) == before, "unchanged byte for byte")
        self.assertEqual(setup("install", device).returncode, 0, "free once the holder has ended")

    def test_a_device_a_user_cannot_open_gets_the_sudo_hint(self):
        image, offset = self.partitioned()
        device = self.attach(image)
        os.chmod(device, 0o660)
        for command in ("status", "install", "remove"):
            with self.subTest(command=command):
                result = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", SETUP,
                                         command, device], capture_output=True, timeout=60)
                self.assert_one_line(result, "Permission denied: a disk device needs root (sudo)")

    @unittest.skipIf(shutil.which("qemu-system-i386") is None, "no qemu-system-i386")
    def test_a_device_a_running_machine_uses_is_refused(self):
        image, offset = self.partitioned()
        device = self.attach(image)
        before = read(image)
        machine = subprocess.Popen(["qemu-system-i386", "-display", "none", "-S", "-drive",
                                    "file=%s,format=raw,if=ide" % device], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 30
            while not locked(device):
                self.assertIsNone(machine.poll(), "the machine ended")
                self.assertLess(time.monotonic(), deadline, "the machine took no lock")
                time.sleep(0.05)
            self.assert_one_line(setup("install", device), "in use by a running virtual machine: shut it down first")
        finally:
            os.kill(machine.pid, signal.SIGTERM)
            machine.wait(timeout=30)
        self.assertTrue(read(image) == before, "unchanged byte for byte")

    def test_a_disk_whose_other_partition_is_mounted_is_refused(self):
        # Some kernels open a whole disk exclusively while a partition of it
        # is mounted: a second partition, ext2 (which more kernels mount
        # than FAT), mounted.
        if subprocess.run(["grep", "-qw", "ext2", "/proc/filesystems"]).returncode != 0:
            self.skipTest("this kernel mounts no ext2")
        image, offset = self.partitioned()
        with open(image, "r+b") as f:
            f.truncate(os.path.getsize(image) + 4 * 1024 * 1024)
        subprocess.run(["sfdisk", "-q", "-a", image], input="type=83\n", text=True, check=True, capture_output=True)
        device = self.partitions(image)
        while not os.path.exists(device + "p2"):
            time.sleep(0.02)
        subprocess.run(["mkfs.ext2", "-q", device + "p2"], check=True, capture_output=True)
        point = os.path.join(self.root, "mnt")
        os.mkdir(point)
        mounted = subprocess.run(["mount", device + "p2", point], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("mount failed: %s" % mounted.stderr.decode().strip())
        self.mounts = [point]
        before = read(image)
        self.assert_one_line(setup("install", device), "is in use: its partition %sp2 is mounted at %s: unmount it first" % (device, point))
        self.assertTrue(read(image) == before, "unchanged byte for byte")

    def test_a_mounted_device_is_refused(self):
        if subprocess.run(["grep", "-qw", "ext2", "/proc/filesystems"]).returncode != 0:
            self.skipTest("this kernel mounts no ext2")
        image = os.path.join(self.root, "volume.img")
        with open(image, "wb") as f:
            f.truncate(4 * 1024 * 1024)
        subprocess.run(["mkfs.ext2", "-q", image], check=True, capture_output=True)
        device = self.attach(image)
        point = os.path.join(self.root, "my card")  # the kernel writes the space as \040
        os.mkdir(point)
        mounted = subprocess.run(["mount", device, point], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("mount failed: %s" % mounted.stderr.decode().strip())
        self.mounts = [point]
        for command in ("install", "status"):
            self.assert_one_line(setup(command, device), "is in use (mounted at %s): unmount it first" % point)

    def test_a_read_only_device_is_refused_for_changes_and_read_for_status(self):
        image, offset = self.partitioned()
        device = self.attach(image, "-r")
        before = read(image)
        self.assert_refused_for_changes_and_read_for_status(setup, device, "is read-only")
        self.assertTrue(read(image) == before, "unchanged byte for byte")


class NotDisks(Checks):
    def test_what_is_no_disk_is_refused_without_blocking(self):
        root = tempfile.mkdtemp(prefix="vlogo-notdisks-")
        try:
            fifo = os.path.join(root, "pipe")
            os.mkfifo(fifo)
            for name, target, saying in (("/dev/null", "/dev/null", "is a character device"),
                                         ("a FIFO", fifo, "is a FIFO")):
                for command in ("install", "status"):
                    with self.subTest(target=name, command=command):
                        # A blocked open of the FIFO would end in the timeout.
                        self.assert_one_line(setup(command, target), saying)
        finally:
            shutil.rmtree(root)


if __name__ == "__main__":
    unittest.main(verbosity=2)
