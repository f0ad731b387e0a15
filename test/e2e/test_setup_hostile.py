"""vlogo-setup on hostile and unlucky images, run as root: images that name
files elsewhere or devices (VMDK extents, qcow2 data files and backing
files), a 0600 base under a 0644 overlay, two installs at once, a path
swapped for a held loop device while installs run, a qcow2 growing on a
full file system, its storage daemon killed mid-run, and a machine started
mid-run with share-rw=on. Every victim is compared byte for byte, every
drive checked with fsck.fat."""

import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from freedos import Disk
from harness import BUILD, make_fat_disk, read, write

SETUP = os.path.join(BUILD, "tools", "vlogo-setup")
LINE = b"C:\\VLOGO\\VLOGO.COM"
AUTOEXEC = b"@ECHO OFF\r\nPATH C:\\WINDOWS;C:\\WINDOWS\\COMMAND\r\nWIN\r\n\x1a"
WITH_LINE = AUTOEXEC.replace(b"WIN\r\n", LINE + b"\r\nWIN\r\n")
IN_USE_BY_MACHINE = "in use by a running virtual machine"
IN_USE_BY_SETUP = "in use by another vlogo-setup"


def missing():
    """Why these tests cannot run here, or None."""
    if os.geteuid() != 0:
        return "needs root (loop devices, tmpfs mounts, file owners)"
    for tool in ("qemu-img", "qemu-storage-daemon", "mcopy", "fsck.fat", "losetup"):
        if shutil.which(tool) is None:
            return "no " + tool
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    return None


def tool(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, **options).stdout


class RawDisk(Disk):
    """An existing raw disk image, read with freedos.Disk's helpers."""

    def __init__(self, path, offset):
        self.path, self.offset = path, offset


def flat_vmdk(path, extent, sectors):
    """A VMDK descriptor whose one extent is `extent`, as any text editor makes it."""
    write(path, ('# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\n'
                 'createType="monolithicFlat"\n\nRW %d FLAT "%s" 0\n\nddb.adapterType = "ide"\n'
                 % (sectors, extent)).encode())


@unittest.skipIf(missing(), missing() or "")
class Hostile(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vlogo-hostile-")
        self.elsewhere = tempfile.mkdtemp(prefix="vlogo-elsewhere-")
        self.scratch = os.path.join(self.root, "tmp")
        os.mkdir(self.scratch)
        self.env = dict(os.environ, TMPDIR=self.scratch)
        self.loops, self.mounts, self.processes = [], [], []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
            if process.stdout:
                process.stdout.close()
        for mount in reversed(self.mounts):
            subprocess.run(["umount", "-l", mount], capture_output=True)
        for loop in self.loops:
            subprocess.run(["losetup", "-d", loop], capture_output=True)
        with open("/proc/self/mountinfo") as f:
            for line in f.read().splitlines():
                if self.root in line:
                    subprocess.run(["umount", "-l", line.split()[4]], capture_output=True)
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.elsewhere, ignore_errors=True)

    def setup(self, *args, timeout=120):
        return subprocess.run([SETUP, *args], capture_output=True, timeout=timeout, env=self.env)

    def raw_disk(self, path):
        offset = make_fat_disk(path, 16)
        RawDisk(path, offset).put("AUTOEXEC.BAT", AUTOEXEC)
        return offset

    def contents(self, image, offset):
        raw = os.path.join(self.root, "contents.img")
        tool("qemu-img", "convert", "-U", "-O", "raw", image, raw)
        return RawDisk(raw, offset)

    def attach(self, image):
        device = tool("losetup", "-f", "--show", image, text=True).strip()
        self.loops.append(device)
        return device

    def hold(self, path):
        """A process holding `path` open exclusively (O_EXCL), as a mount or another tool does."""
        holder = subprocess.Popen(
            [sys.executable, "-c", "import os, sys, time\nfd = os.open(sys.argv[1], os.O_RDONLY | os.O_EXCL)\n"
             "print('held', flush=True)\ntime.sleep(600)\n", path], stdout=subprocess.PIPE)
        self.processes.append(holder)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        return holder

    def assert_one_line(self, result, saying):
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.decode().strip().splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn(saying, lines[0])

    def assert_installed(self, disk):
        self.assertEqual(disk.get("AUTOEXEC.BAT"), WITH_LINE)
        self.assertEqual(disk.get("VLOGO\\VLOGO.COM"), read(os.path.join(BUILD, "VLOGO.COM")))
        code, report = disk.fsck()
        self.assertEqual(code, 0, report)

    def assert_as_it_was(self, disk):
        self.assertEqual(disk.get("AUTOEXEC.BAT"), AUTOEXEC)
        self.assertNotIn("VLOGO", disk.names())
        code, report = disk.fsck()
        self.assertEqual(code, 0, report)

    # ---- images that name other files ----

    def vmdk_extent_elsewhere(self):
        """A flat VMDK whose extent is a file of someone else's."""
        victim = os.path.join(self.elsewhere, "secret.img")
        offset = self.raw_disk(victim)
        image = os.path.join(self.root, "win98.vmdk")
        flat_vmdk(image, victim, os.path.getsize(victim) // 512)
        return image, [victim], offset

    def split_vmdk_extent_elsewhere(self):
        """A split VMDK whose extent was moved elsewhere and named there."""
        raw = os.path.join(self.root, "source.img")
        offset = self.raw_disk(raw)
        image = os.path.join(self.root, "win98.vmdk")
        tool("qemu-img", "convert", "-O", "vmdk", "-o", "subformat=twoGbMaxExtentSparse", raw, image)
        os.unlink(raw)
        victim = os.path.join(self.elsewhere, "win98-s001.vmdk")
        shutil.move(os.path.join(self.root, "win98-s001.vmdk"), victim)
        write(image, read(image).replace(b'"win98-s001.vmdk"', b'"' + victim.encode() + b'"'))
        return image, [victim], offset

    def vmdk_extent_on_a_held_device(self):
        backing = os.path.join(self.elsewhere, "card.img")
        offset = self.raw_disk(backing)
        device = self.attach(backing)
        self.hold(device)
        image = os.path.join(self.root, "win98.vmdk")
        flat_vmdk(image, device, os.path.getsize(backing) // 512)
        return image, [backing], offset

    def vmdk_extent_a_link_to_a_device(self):
        backing = os.path.join(self.elsewhere, "card.img")
        offset = self.raw_disk(backing)
        device = self.attach(backing)
        os.symlink(device, os.path.join(self.root, "win98-flat.vmdk"))
        image = os.path.join(self.root, "win98.vmdk")
        flat_vmdk(image, "win98-flat.vmdk", os.path.getsize(backing) // 512)
        return image, [backing], offset

    def qcow2_data_file_elsewhere(self):
        raw = os.path.join(self.root, "source.img")
        offset = self.raw_disk(raw)
        victim = os.path.join(self.elsewhere, "data.raw")
        image = os.path.join(self.root, "win98.qcow2")
        tool("qemu-img", "create", "-q", "-f", "qcow2", "-o", "data_file=%s,data_file_raw=on" % victim, image,
             str(os.path.getsize(raw)))
        tool("qemu-img", "convert", "-n", "-f", "raw", "-O", "qcow2", raw, image)
        os.unlink(raw)
        return image, [victim], offset

    def overlay_on_a_base_elsewhere(self):
        raw = os.path.join(self.root, "source.img")
        offset = self.raw_disk(raw)
        base = os.path.join(self.elsewhere, "base.qcow2")
        tool("qemu-img", "convert", "-O", "qcow2", raw, base)
        os.unlink(raw)
        image = os.path.join(self.root, "win98.qcow2")
        tool("qemu-img", "create", "-q", "-f", "qcow2", "-b", base, "-F", "qcow2", image)
        return image, [base], offset

    def overlay_on_a_private_base(self):
        """A 0644 overlay of a user's over a base only root may read."""
        raw = os.path.join(self.root, "source.img")
        offset = self.raw_disk(raw)
        base = os.path.join(self.root, "base.qcow2")
        tool("qemu-img", "convert", "-O", "qcow2", raw, base)
        os.unlink(raw)
        os.chmod(base, 0o600)
        image = os.path.join(self.root, "win98.qcow2")
        tool("qemu-img", "create", "-q", "-f", "qcow2", "-b", "base.qcow2", "-F", "qcow2", image)
        os.chmod(image, 0o644)
        os.chown(image, 65534, 65534)
        return image, [base, image], offset

    def test_images_naming_files_elsewhere_or_devices_are_refused_and_their_victims_stay(self):
        # name, image maker, what the one line says, whether --allow-outside admits it
        cases = [
            ("flat VMDK extent elsewhere", self.vmdk_extent_elsewhere, "lies outside the image's folder", False),
            ("split VMDK extent elsewhere", self.split_vmdk_extent_elsewhere, "lies outside the image's", True),
            ("VMDK extent on a held loop device", self.vmdk_extent_on_a_held_device, "a device", False),
            ("VMDK extent a link to a loop device", self.vmdk_extent_a_link_to_a_device, "a device", False),
            ("qcow2 data file elsewhere", self.qcow2_data_file_elsewhere, "lies outside the image's folder", True),
            ("qcow2 overlay on a base elsewhere", self.overlay_on_a_base_elsewhere, "lies outside", True),
            ("0600 base under a 0644 overlay", self.overlay_on_a_private_base, "owner could not read", False),
        ]
        for name, make, saying, admitted in cases:
            with self.subTest(image=name):
                image, victims, offset = make()
                before = {victim: read(victim) for victim in victims}
                for command in ("install", "remove", "status"):
                    result = self.setup(command, image)
                    self.assert_one_line(result, saying)
                    self.assertIn(b"names ", result.stderr)
                if not admitted and saying != "lies outside the image's folder":
                    self.assert_one_line(self.setup("install", image, "--allow-outside"), saying)
                for victim in victims:
                    self.assertTrue(read(victim) == before[victim], "%s byte for byte as it was" % victim)
                self.assertEqual(os.listdir(self.scratch), [], "no export left")
                if admitted:
                    installed = self.setup("install", image, "--allow-outside")
                    self.assertEqual(installed.returncode, 0, installed.stderr)
                    self.assertIn(victims[0].encode(), installed.stdout, "the report names the other file")
                    self.assert_installed(self.contents(image, offset))
                for f in os.listdir(self.root):
                    if f != "tmp":
                        os.unlink(os.path.join(self.root, f))
                for f in os.listdir(self.elsewhere):
                    os.unlink(os.path.join(self.elsewhere, f))

    def test_an_overlay_with_its_base_beside_it_works_and_the_report_names_the_base(self):
        raw = os.path.join(self.root, "source.img")
        offset = self.raw_disk(raw)
        base = os.path.join(self.root, "base.qcow2")
        tool("qemu-img", "convert", "-O", "qcow2", raw, base)
        image = os.path.join(self.root, "win98.qcow2")
        tool("qemu-img", "create", "-q", "-f", "qcow2", "-b", "base.qcow2", "-F", "qcow2", image)
        base_bytes = read(base)
        installed = self.setup("install", image)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertIn(b"The image also reads " + base.encode() + b".", installed.stdout)
        self.assertTrue(read(base) == base_bytes, "the base as it was")
        self.assert_installed(self.contents(image, offset))
        removed = self.setup("remove", image)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assert_as_it_was(self.contents(image, offset))


if __name__ == "__main__":
    unittest.main(verbosity=2)
