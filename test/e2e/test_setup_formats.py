"""vlogo-setup on the disk images virtual machines use, changed in place
through QEMU's block layer: VHD (fixed and dynamic), VHDX, VDI (dynamic and
fixed), VMDK (sparse and split), qcow2 with a snapshot and with a backing
file. Each image is made by qemu-img from a partitioned raw FAT16 or FAT32
disk, judged afterwards by qemu-img (its format, its check, its identity
fields) and by its contents as a raw disk. Images a running QEMU holds are
refused; an interrupted run leaves nothing mounted or running; FreeDOS boots
from a prepared qcow2 and VDI."""

import fcntl
import json
import os
import re
import shutil
import signal
import struct
import sys
import subprocess
import tempfile
import time
import unittest
import uuid

import freedos
from freedos import Disk, Machine
from harness import BUILD, COPY_SIZE, first_write_gate, RUNTEST_COM, Checks, SyscallGate, child_pids, make_fat_disk, read, write

SETUP = os.path.join(BUILD, "tools", "vlogo-setup")
LINE = b"C:\\VLOGO\\VLOGO.COM"
AUTOEXEC = b"@ECHO OFF\r\nPATH C:\\WINDOWS;C:\\WINDOWS\\COMMAND\r\nWIN\r\n\x1a"
WITH_LINE = AUTOEXEC.replace(b"WIN\r\n", LINE + b"\r\nWIN\r\n")
IN_USE = "in use by a running virtual machine: shut it down first"


def available():
    return all(shutil.which(tool) for tool in ("qemu-img", "qemu-storage-daemon", "mcopy"))


def setup(*args, **options):
    return subprocess.run([SETUP, *args], capture_output=True, timeout=120, **options)


def tool(*command):
    return subprocess.run(command, check=True, capture_output=True).stdout


class RawDisk(Disk):
    """An existing raw disk image, read with freedos.Disk's helpers."""

    def __init__(self, path, offset):
        self.path, self.offset = path, offset


def mount_lines():
    with open("/proc/self/mountinfo") as f:
        return f.read().splitlines()


def locked(image):
    """Whether a process holds a lock on the image (QEMU's are byte-range
    locks on bytes 100 to 299)."""
    with open(image, "rb") as f:
        probe = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
        return struct.unpack("hhqqi4x", fcntl.fcntl(f.fileno(), fcntl.F_OFD_GETLK, probe))[0] != fcntl.F_UNLCK


def info(image):
    return json.loads(tool("qemu-img", "info", "-U", "--output=json", image))


# ---- identity fields: what a VM program knows its disk by ----

def vhd_id(image):
    data = read(image)
    # The footer's unique id, and its copy at the start of a dynamic VHD.
    return data[-512 + 68:-512 + 84] + (data[68:84] if data[:8] == b"conectix" else b"")


def vdi_ids(image):
    return read(image)[0x188:0x1C8]  # the image's, last snapshot's, link's and parent's UUIDs


def vhdx_disk_id(image):
    """The VirtualDiskId of the metadata region (the "page 83" item)."""
    data = read(image)
    table = data[0x30000:0x40000]
    metadata_guid = uuid.UUID("8B7CA206-4790-4B9A-B8FE-575F050F886E").bytes_le
    for entry in range(int.from_bytes(table[8:12], "little")):
        at = 16 + 32 * entry
        if table[at:at + 16] == metadata_guid:
            region = int.from_bytes(table[at + 16:at + 24], "little")
            length = int.from_bytes(table[at + 24:at + 28], "little")
            page83 = uuid.UUID("BECA12AB-B2E6-4523-93EF-C309E000C746").bytes_le
            meta = data[region:region + length]
            for item in range(int.from_bytes(meta[10:12], "little")):
                at = 32 + 32 * item
                if meta[at:at + 16] == page83:
                    offset = int.from_bytes(meta[at + 16:at + 20], "little")
                    return meta[offset:offset + 16]
    return None


def vmdk_descriptor(image):
    data = read(image)
    if data[:4] == b"KDMV":
        start, size = int.from_bytes(data[28:36], "little"), int.from_bytes(data[36:44], "little")
        return data[start * 512:(start + size) * 512].rstrip(b"\0")
    return data


def vmdk_uuid(image):
    """ddb.uuid.image, the line VirtualBox and VMware identify a VMDK by."""
    for line in vmdk_descriptor(image).split(b"\n"):
        if line.startswith(b"ddb.uuid.image"):
            return line
    return None


def give_vmdk_uuid(image):
    """Adds ddb.uuid.image to the descriptor, as VirtualBox writes it."""
    line = b'ddb.uuid.image="%s"\n' % str(uuid.uuid4()).encode()
    data = bytearray(read(image))
    if data[:4] == b"KDMV":
        start, size = int.from_bytes(data[28:36], "little"), int.from_bytes(data[36:44], "little")
        text = bytes(data[start * 512:(start + size) * 512]).rstrip(b"\0") + line
        data[start * 512:start * 512 + len(text)] = text
    else:
        data = data.rstrip(b" \0\n") + b"\n" + line
    write(image, bytes(data))


def qcow2_snapshots(image):
    return [s["name"] for s in info(image).get("snapshots", [])]


# name, qemu-img convert options, identity (None: the format has none of its own)
FORMATS = [
    ("raw", ["-O", "raw"], None),
    ("fixed VHD", ["-O", "vpc", "-o", "subformat=fixed,force_size=on"], vhd_id),
    ("dynamic VHD", ["-O", "vpc"], vhd_id),
    ("VHDX", ["-O", "vhdx"], vhdx_disk_id),
    ("VDI", ["-O", "vdi"], vdi_ids),
    ("fixed VDI", ["-O", "vdi", "-o", "static=on"], vdi_ids),
    ("VMDK", ["-O", "vmdk"], vmdk_uuid),
    ("split VMDK", ["-O", "vmdk", "-o", "subformat=twoGbMaxExtentSparse"], vmdk_uuid),
    ("qcow2 with a snapshot", ["-O", "qcow2"], qcow2_snapshots),
]
FORMAT_OF = {"raw": "raw", "fixed VHD": "raw", "dynamic VHD": "vpc", "VHDX": "vhdx", "VDI": "vdi",
             "fixed VDI": "vdi", "VMDK": "vmdk", "split VMDK": "vmdk", "qcow2 with a snapshot": "qcow2"}


@unittest.skipUnless(available(), "no qemu-img, qemu-storage-daemon or mtools")
class Formats(Checks):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vlogo-formats-")
        # The tool's own scratch folders (the export's mount point) go here,
        # so that whatever it leaves behind is seen.
        self.scratch = os.path.join(self.root, "tmp")
        os.mkdir(self.scratch)
        self.env = dict(os.environ, TMPDIR=self.scratch)

    def tearDown(self):
        for line in mount_lines():
            if self.root in line:
                subprocess.run(["umount", "-l", line.split()[4]], capture_output=True)
        shutil.rmtree(self.root, ignore_errors=True)

    def run_setup(self, *args):
        return setup(*args, env=self.env)

    def raw_source(self, fat, name="source.img", protected=False):
        path = os.path.join(self.root, name)
        offset = make_fat_disk(path, fat)
        disk = RawDisk(path, offset)
        disk.put("AUTOEXEC.BAT", AUTOEXEC)
        if protected:
            # As users leave them: a read-only, hidden AUTOEXEC.BAT and a
            # LOGO.SYS a tool once protected, each to come back so.
            disk.put("LOGO.SYS", b"BM" + bytes(COPY_SIZE - 2))
            for name, letters in (("AUTOEXEC.BAT", ["+r", "+h"]), ("LOGO.SYS", ["+r", "+h", "+s"])):
                subprocess.run(["mattrib", "-i", disk.image(), *letters, "::/" + name], check=True, capture_output=True)
        return path, offset

    def contents(self, image, offset):
        """The image as a raw disk, for mtools and fsck.fat."""
        raw = os.path.join(self.root, "contents.img")
        tool("qemu-img", "convert", "-U", "-O", "raw", image, raw)
        return RawDisk(raw, offset)

    def assert_left_nothing(self):
        self.assertEqual(os.listdir(self.scratch), [], "no export folder left")
        mounts = [line for line in mount_lines() if self.root in line]
        self.assertEqual(mounts, [], "nothing left mounted")

    def assert_checked_clean(self, image):
        check = subprocess.run(["qemu-img", "check", image], capture_output=True, text=True)
        # 63: a format without checks (VHD, raw).
        self.assertIn(check.returncode, (0, 63), check.stdout + check.stderr)

    def test_install_status_and_remove_in_place_on_every_format(self):
        for fat in (16, 32):
            raw, offset = self.raw_source(fat, protected=True)
            for name, options, identity in FORMATS:
                with self.subTest(format=name, fat=fat):
                    image = os.path.join(self.root, "win98." + name.replace(" ", "-"))
                    for old in [f for f in os.listdir(self.root) if f.startswith("win98.")]:
                        os.unlink(os.path.join(self.root, old))
                    tool("qemu-img", "convert", *options, raw, image)
                    if name.endswith("VMDK"):
                        give_vmdk_uuid(image)
                    if name.startswith("qcow2"):
                        tool("qemu-img", "snapshot", "-c", "before", image)
                    before = identity(image) if identity else None
                    if identity:
                        self.assertTrue(before and before != bytes(len(before)), "an identity to keep: %r" % before)
                    self.assertEqual(info(image)["format"], FORMAT_OF[name])

                    self.assert_install_round_trip(self.run_setup, image, lambda: self.contents(image, offset),
                                                   AUTOEXEC, WITH_LINE)
                    self.assertEqual(info(image)["format"], FORMAT_OF[name], "still the format it was")
                    self.assert_checked_clean(image)
                    if identity:
                        self.assertEqual(identity(image), before, "the same identity")
                    if name.startswith("qcow2"):
                        snapshot = os.path.join(self.root, "snapshot.img")
                        tool("qemu-img", "convert", "-O", "raw", "-l", "snapshot.name=before", image, snapshot)
                        self.assertTrue(read(snapshot) == read(raw), "the snapshot holds the disk as it was")
                    self.assert_left_nothing()

    def test_a_qcow2_overlay_takes_the_change_and_its_base_stays(self):
        raw, offset = self.raw_source(16)
        base = os.path.join(self.root, "base.qcow2")
        tool("qemu-img", "convert", "-O", "qcow2", raw, base)
        os.chmod(base, 0o444)
        overlay = os.path.join(self.root, "win98.qcow2")
        # A relative backing name, as qemu-img and virt-manager write it.
        tool("qemu-img", "create", "-q", "-f", "qcow2", "-b", "base.qcow2", "-F", "qcow2", overlay)
        base_bytes = read(base)
        result = self.run_setup("install", overlay)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(read(base) == base_bytes, "the base byte for byte as it was")
        self.assertEqual(self.contents(overlay, offset).get("AUTOEXEC.BAT"), WITH_LINE, "the overlay holds it")
        self.assertEqual(self.contents(base, offset).get("AUTOEXEC.BAT"), AUTOEXEC)
        self.assertEqual(info(overlay)["backing-filename"], "base.qcow2")
        self.assert_checked_clean(overlay)
        self.assert_left_nothing()

    def test_images_qemu_cannot_change_are_refused_for_changes_and_read_for_status(self):
        # name, qemu-img convert options, what is done to the image after, the refusal
        cases = [
            ("stream-optimised VMDK", ["-O", "vmdk", "-o", "subformat=streamOptimized"], None,
             "qemu-img convert -O vmdk"),
            ("read-only VDI", ["-O", "vdi"], lambda image: os.chmod(image, 0o444), "read-only"),
        ]
        raw, offset = self.raw_source(16)
        for name, options, after, saying in cases:
            with self.subTest(image=name):
                image = os.path.join(self.root, "win98." + name.split()[-1].lower())
                tool("qemu-img", "convert", *options, raw, image)
                if after:
                    after(image)
                before = read(image)
                self.assert_refused_for_changes_and_read_for_status(self.run_setup, image, saying)
                self.assert_one_line(self.run_setup("install", "--dry-run", image), saying)
                self.assertTrue(read(image) == before, "unchanged")
                self.assert_left_nothing()

    # ---- images refused before anything is opened for writing ----

    def padded_parallels(self, raw):
        """A parallels image with room after its data (QEMU cuts such a file
        short when it opens it writable): no FAT disk at all."""
        image = os.path.join(self.root, "disk.parallels")
        tool("qemu-img", "create", "-q", "-f", "parallels", image, "8M")
        tool("qemu-io", "-f", "parallels", "-c", "write -P 0x55 0 64k", image)
        os.truncate(image, 3 << 20)
        return image, [image]

    def split_vmdk_extent_named(self, raw):
        image = os.path.join(self.root, "win98.vmdk")
        tool("qemu-img", "convert", "-O", "vmdk", "-o", "subformat=twoGbMaxExtentSparse", raw, image)
        return os.path.join(self.root, "win98-s001.vmdk"), [image, os.path.join(self.root, "win98-s001.vmdk")]

    def flat_vmdk_extent_named(self, raw):
        image = os.path.join(self.root, "win98.vmdk")
        tool("qemu-img", "convert", "-O", "vmdk", "-o", "subformat=monolithicFlat", raw, image)
        return os.path.join(self.root, "win98-flat.vmdk"), [image, os.path.join(self.root, "win98-flat.vmdk")]

    def vmdk_naming_its_extent_twice(self, raw):
        """A hand-written descriptor whose two extents are one file."""
        shutil.copy(raw, os.path.join(self.root, "win98-flat.vmdk"))
        half = os.path.getsize(raw) // 1024
        image = os.path.join(self.root, "win98.vmdk")
        write(image, ('# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\n'
                      'createType="monolithicFlat"\n\nRW %d FLAT "win98-flat.vmdk" 0\n'
                      'RW %d FLAT "win98-flat.vmdk" %d\n' % (half, half, half)).encode())
        return image, [image, os.path.join(self.root, "win98-flat.vmdk")]

    def backing_chain(self, raw, files):
        """An overlay on a chain of `files` files in all, the base at its end."""
        base = os.path.join(self.root, "chain0.qcow2")
        tool("qemu-img", "convert", "-O", "qcow2", raw, base)
        for n in range(1, files):
            tool("qemu-img", "create", "-q", "-f", "qcow2", "-b", "chain%d.qcow2" % (n - 1), "-F", "qcow2",
                 os.path.join(self.root, "chain%d.qcow2" % n))
        top = os.path.join(self.root, "chain%d.qcow2" % (files - 1))
        return top, [os.path.join(self.root, "chain%d.qcow2" % n) for n in range(files)]

    def saved_virtualbox_machine(self, raw):
        """A VirtualBox machine in the saved state: its .vbox one folder up names the disk and a stateFile."""
        os.mkdir(os.path.join(self.root, "Win98"))
        image = os.path.join(self.root, "Win98", "win98.vdi")
        tool("qemu-img", "convert", "-O", "vdi", raw, image)
        write(os.path.join(self.root, "Win98.vbox"), (
            '<?xml version="1.0"?>\n<VirtualBox xmlns="http://www.virtualbox.org/" version="1.16-linux">\n'
            '  <Machine uuid="{11111111-2222-3333-4444-555555555555}" name="Win98" OSType="Windows98"\n'
            '           stateFile="Snapshots/2027-01-03T04-00-00-000000000Z.sav" snapshotFolder="Snapshots">\n'
            '    <MediaRegistry><HardDisks>\n'
            '      <HardDisk uuid="{66666666-7777-8888-9999-000000000000}" location="Win98/win98.vdi"'
            ' format="VDI" type="Normal"/>\n'
            '    </HardDisks></MediaRegistry>\n  </Machine>\n</VirtualBox>\n').encode())
        return image, [image]

    def suspended_vmware_machine(self, raw):
        image = os.path.join(self.root, "win98.vmdk")
        tool("qemu-img", "convert", "-O", "vmdk", raw, image)
        write(os.path.join(self.root, "Windows 98.vmx"),
              b'.encoding = "UTF-8"\nconfig.version = "8"\nide0:0.present = "TRUE"\n'
              b'ide0:0.fileName = "win98.vmdk"\nchecksum = "1"\n')
        write(os.path.join(self.root, "Windows 98.vmss"), b"suspended state")
        return image, [image]

    def test_images_refused_before_anything_is_opened_for_writing(self):
        # name, maker, what the one line says, whether status reads it
        cases = [
            ("a parallels image that is no FAT disk", self.padded_parallels, "is not a FAT disk image", False),
            ("a split VMDK's extent named", self.split_vmdk_extent_named,
             "is an extent of the VMDK %s/win98.vmdk, not a disk of its own: name win98.vmdk", False),
            ("a flat VMDK's extent named", self.flat_vmdk_extent_named,
             "is an extent of the VMDK %s/win98.vmdk, not a disk of its own: name win98.vmdk", False),
            ("a VMDK naming one extent twice", self.vmdk_naming_its_extent_twice,
             "win98-flat.vmdk as two extents (one file opened twice)", False),
            ("a backing chain of 17 files", lambda raw: self.backing_chain(raw, 17),
             "has a backing chain of more than 16 files", False),
            ("the disk of a saved VirtualBox machine", self.saved_virtualbox_machine,
             "which is in the saved state (%s/Snapshots/2027-01-03T04-00-00-000000000Z.sav)", True),
            ("the disk of a suspended VMware machine", self.suspended_vmware_machine,
             "which is suspended (%s/Windows 98.vmss): its resume would write its old view of the disk back; "
             "power the machine off first", True),
        ]
        raw, offset = self.raw_source(16)
        for name, make, saying, status_reads in cases:
            with self.subTest(image=name):
                image, kept = make(raw)
                saying = saying.replace("%s", os.path.dirname(image) if "VirtualBox" not in name else self.root)
                before = {f: read(f) for f in kept}
                for command in (["install"], ["install", "--dry-run"], ["remove"]) + \
                        (() if status_reads else (["status"],)):
                    self.assert_one_line(self.run_setup(*command, image), saying)
                if status_reads:
                    status = self.run_setup("status", image)
                    self.assertEqual((status.returncode, status.stderr), (1, b""), "status reads it")
                for f in kept:
                    self.assertTrue(read(f) == before[f], "%s byte for byte as it was" % f)
                self.assert_left_nothing()
                for f in os.listdir(self.root):
                    if f not in ("tmp", "source.img"):
                        path = os.path.join(self.root, f)
                        shutil.rmtree(path) if os.path.isdir(path) else os.unlink(path)

    def test_a_backing_chain_of_16_files_is_read(self):
        raw, offset = self.raw_source(16)
        top, chain = self.backing_chain(raw, 16)
        status = self.run_setup("status", top)
        self.assertEqual((status.returncode, status.stderr), (1, b""))
        self.assertIn(b"VLOGO is not installed here", status.stdout)

    def test_names_with_at_signs_colons_commas_and_spaces_reach_the_image(self):
        # mtools splits its image name at "@@", QEMU its options at "," and
        # a protocol at ":": none of them may see the user's name.
        raw, offset = self.raw_source(16)
        for name, options in (("raw", ["-O", "raw"]), ("VDI", ["-O", "vdi"])):
            with self.subTest(format=name):
                image = os.path.join(self.root, "win 98@@63:c,d." + name)
                tool("qemu-img", "convert", *options, raw, image)
                result = self.run_setup("install", image)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.contents("./" + os.path.relpath(image), offset).get("AUTOEXEC.BAT"), WITH_LINE)
                self.assert_left_nothing()

    def test_differencing_vhd_and_vdi_are_refused_as_qemu_reads_them_without_their_parent(self):
        # A child of a snapshot: its type field says so (VHD footer type 4,
        # VDI image type 4) and its parent is elsewhere.
        raw, offset = self.raw_source(16)
        for name, options, saying in (("VHD", ["-O", "vpc"], "differencing VHD"),
                                      ("VDI", ["-O", "vdi"], "differencing VDI")):
            with self.subTest(format=name):
                image = os.path.join(self.root, "child." + name)
                tool("qemu-img", "convert", *options, raw, image)
                data = bytearray(read(image))
                if name == "VHD":
                    for at in (0, len(data) - 512):
                        footer = data[at:at + 512]
                        footer[60:68] = struct.pack(">I", 4) + bytes(4)
                        footer[64:68] = struct.pack(">I", ~sum(footer) & 0xFFFFFFFF)
                        data[at:at + 512] = footer
                else:
                    data[0x4C:0x50] = struct.pack("<I", 4)
                write(image, bytes(data))
                for command in ("install", "status"):
                    self.assert_one_line(self.run_setup(command, image), saying)
                self.assertTrue(read(image) == bytes(data), "unchanged")

    def test_without_fuse_every_format_works(self):
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("a mount namespace without /dev/fuse needs root and unshare")
        raw, offset = self.raw_source(16)
        vdi = os.path.join(self.root, "win98.vdi")
        tool("qemu-img", "convert", "-O", "vdi", raw, vdi)
        # A /dev of its own that has no fuse, for this run only.
        script = 'mount -t tmpfs none /dev && mknod -m 666 /dev/null c 1 3 && exec "$0" install "$1"'
        # Written over NBD and through the descriptor: no FUSE mount at all.
        for image in (vdi, raw):
            with self.subTest(image=os.path.basename(image)):
                result = subprocess.run(["unshare", "-m", "sh", "-c", script, SETUP, image], capture_output=True,
                                        timeout=60, env=self.env)
                self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_left_nothing()

    def test_an_image_a_running_machine_holds_is_refused_and_status_reads_it(self):
        for name, options in (("raw", ["-O", "raw"]), ("VDI", ["-O", "vdi"])):
            with self.subTest(format=name):
                raw, offset = self.raw_source(16)
                image = os.path.join(self.root, "held." + name)
                tool("qemu-img", "convert", *options, raw, image)
                before = read(image)
                machine = subprocess.Popen(
                    ["qemu-system-i386", "-display", "none", "-S", "-drive",
                     "file=%s,format=%s,if=ide" % (image, FORMAT_OF[name])],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                try:
                    self.assertTrue(self.wait_for_lock(image, machine), "the machine took its lock")
                    self.assert_refused_for_changes_and_read_for_status(self.run_setup, image, IN_USE)
                finally:
                    os.kill(machine.pid, signal.SIGTERM)
                    machine.wait(timeout=30)
                    machine.stderr.close()
                self.assertTrue(read(image) == before, "unchanged byte for byte")
                self.assert_left_nothing()
                self.assertEqual(self.run_setup("install", image).returncode, 0, "free once the machine is off")

    def test_images_locked_whole_as_virtualbox_and_vmware_do_are_refused(self):
        # A helper process holds the lock, as the VM program would, until
        # the test ends it by its PID.
        holders = {
            "a whole-file record lock": "fcntl.lockf(f, fcntl.LOCK_EX)",
            "a whole-file flock": "fcntl.flock(f, fcntl.LOCK_EX)",
        }
        # VMware's lock folder: a running machine keeps a lock file in it; an
        # empty one is what a machine that died left (named, and refused too).
        folders = {
            "VMware's .lck folder of a running machine": (["M45932.lck"], IN_USE),
            "VMware's stale, empty .lck folder": ([], "is beside the image: if no VMware machine runs, remove it"),
        }
        raw, offset = self.raw_source(16)
        for name in (*holders, *folders):
            for fmt, options in (("raw", ["-O", "raw"]), ("vmdk", ["-O", "vmdk"])):
                with self.subTest(lock=name, format=fmt):
                    image = os.path.join(self.root, "locked." + fmt)
                    tool("qemu-img", "convert", *options, raw, image)
                    before = read(image)
                    holder = None
                    saying = IN_USE
                    if name in holders:
                        holder = subprocess.Popen(
                            [sys.executable, "-c", "import fcntl, sys, time\nf = open(sys.argv[1], 'r+b')\n%s\n"
                             "print('held', flush=True)\ntime.sleep(600)\n" % holders[name], image],
                            stdout=subprocess.PIPE)
                        self.assertEqual(holder.stdout.readline(), b"held\n")
                    else:
                        inside, saying = folders[name]
                        os.mkdir(image + ".lck")
                        for f in inside:
                            write(os.path.join(image + ".lck", f), b"lock")
                    try:
                        self.assert_refused_for_changes_and_read_for_status(self.run_setup, image, saying)
                    finally:
                        if holder:
                            os.kill(holder.pid, signal.SIGTERM)
                            holder.wait()
                            holder.stdout.close()
                        else:
                            shutil.rmtree(image + ".lck")
                    self.assertTrue(read(image) == before, "unchanged byte for byte")
                    self.assert_left_nothing()

    def wait_for_lock(self, image, machine):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and machine.poll() is None:
            if locked(image):
                return True
            time.sleep(0.05)
        return False

    def paused_run(self, image, *args):
        """vlogo-setup stopped at its first write of the disk: the run caught
        with its export up. Gives the process the test started (strace) and
        the gate, which holds the run's own pid and lets it on."""
        gate = first_write_gate(os.path.join(self.root, "gate"), SETUP, image, args, env=self.env)
        run = gate.start([SETUP, "install", image, *args], env=self.env)
        return run, gate

    def test_an_interrupted_run_leaves_nothing_mounted_or_running(self):
        for name, ending in (("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT)):
            with self.subTest(signal=name):
                raw, offset = self.raw_source(16)
                image = os.path.join(self.root, "win98.qcow2")
                tool("qemu-img", "convert", "-O", "qcow2", raw, image)
                run, gate = self.paused_run(image)
                helpers = child_pids(gate.pid)  # the daemon
                self.assertEqual(len(helpers), 1, helpers)
                self.assertTrue(os.listdir(self.scratch), "the export is up")
                os.kill(gate.pid, ending)
                gate.release()
                _, err = run.communicate(timeout=60)
                self.assertEqual(run.returncode, -ending)
                self.assertIn(b"interrupted", err)
                for pid in helpers:
                    self.assertFalse(os.path.exists("/proc/%d" % pid), "helper %d still running" % pid)
                self.assert_left_nothing()
                self.assert_checked_clean(image)

    def test_vlogo_setup_killed_ends_its_storage_daemon(self):
        # SIGKILL gives vlogo-setup no chance to end the daemon: the daemon
        # asked the kernel to end it with its parent.
        raw, offset = self.raw_source(16)
        image = os.path.join(self.root, "win98.qcow2")
        tool("qemu-img", "convert", "-O", "qcow2", raw, image)
        run, gate = self.paused_run(image)
        daemons = [pid for pid in child_pids(gate.pid) if open("/proc/%d/comm" % pid).read().startswith("qemu-stor")]
        self.assertEqual(len(daemons), 1, child_pids(gate.pid))
        os.kill(gate.pid, signal.SIGKILL)  # the run itself, held by the gate (strace ends with it)
        run.communicate(timeout=60)
        deadline = time.monotonic() + 30
        while os.path.exists("/proc/%d" % daemons[0]) and time.monotonic() < deadline:
            with open("/proc/%d/stat" % daemons[0]) as f:
                if f.read().split(") ")[1].startswith("Z"):
                    break
            time.sleep(0.05)
        alive = os.path.exists("/proc/%d" % daemons[0]) and \
            not open("/proc/%d/stat" % daemons[0]).read().split(") ")[1].startswith("Z")
        self.assertFalse(alive, "the daemon ended with vlogo-setup")
        self.assert_checked_clean(image)
        for line in mount_lines():
            if self.root in line:
                subprocess.run(["umount", "-l", line.split()[4]], capture_output=True)
        shutil.rmtree(self.scratch)
        os.mkdir(self.scratch)

    def test_a_callers_open_files_never_reach_qemu(self):
        # `3>>log`, `exec 7<file`, `time -o`: descriptors a caller leaves open.
        raw, offset = self.raw_source(16)
        log = os.path.join(self.root, "x.log")
        other = os.path.join(self.root, "notes.txt")
        write(other, b"notes")
        for name, options in (("VDI", ["-O", "vdi"]), ("qcow2", ["-O", "qcow2"])):
            with self.subTest(format=name):
                image = os.path.join(self.root, "win98." + name)
                tool("qemu-img", "convert", *options, raw, image)
                with open(log, "ab") as appended, open(other, "rb") as read_only:
                    os.dup2(appended.fileno(), 3, inheritable=True) if appended.fileno() != 3 else None
                    seven = os.dup(read_only.fileno())
                    os.dup2(seven, 7, inheritable=True)
                    os.close(seven)
                    try:
                        for command in ("status", "install", "remove"):
                            result = subprocess.run([SETUP, command, image], capture_output=True, timeout=120,
                                                    env=self.env, pass_fds=(3, 7))
                            self.assertNotIn(b"QEMU opened", result.stderr)
                            self.assertEqual(result.stderr, b"", command)
                    finally:
                        os.close(7)
                        if appended.fileno() != 3:
                            os.close(3)
                self.assertEqual(self.contents(image, offset).get("AUTOEXEC.BAT"), AUTOEXEC, "installed and removed")
                self.assert_left_nothing()

    def test_a_failing_run_leaves_nothing_mounted_or_running(self):
        raw, offset = self.raw_source(16)
        image = os.path.join(self.root, "win98.vdi")
        tool("qemu-img", "convert", "-O", "vdi", raw, image)
        short = os.path.join(self.root, "short.sys")
        write(short, b"BM" + bytes(100))
        self.assert_one_line(self.run_setup("install", image, "--logos", short, short, short),
                             "not a logo that VLOGO installs")
        self.assert_left_nothing()

    def test_a_machine_started_during_a_run_is_refused_by_qemu(self):
        for name, options in (("raw", ["-O", "raw"]), ("VDI", ["-O", "vdi"])):
            with self.subTest(format=name):
                raw, offset = self.raw_source(16)
                image = os.path.join(self.root, "win98." + name)
                tool("qemu-img", "convert", *options, raw, image)
                run, gate = self.paused_run(image)
                try:
                    machine = subprocess.run(
                        ["qemu-system-i386", "-display", "none", "-S", "-drive",
                         "file=%s,format=%s,if=ide" % (image, FORMAT_OF[name])],
                        stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                    self.assertNotEqual(machine.returncode, 0)
                    self.assertIn(b"lock", machine.stderr)
                finally:
                    gate.release()
                out, err = run.communicate(timeout=120)
                self.assertEqual(run.returncode, 0, err)
                self.assertEqual(self.contents(image, offset).get("AUTOEXEC.BAT"), WITH_LINE)
                self.assert_left_nothing()


def free_port():
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@unittest.skipUnless(available() and shutil.which("nbdkit") and shutil.which("qemu-nbd"), "no nbdkit or qemu-nbd")
class NbdTargets(Checks):
    """A disk an NBD server serves (nbdkit, qemu-nbd), named by its URI."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vlogo-nbd-")
        self.scratch = os.path.join(self.root, "tmp")
        os.mkdir(self.scratch)
        self.env = dict(os.environ, TMPDIR=self.scratch)
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.terminate()
            server.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def run_setup(self, *args):
        return setup(*args, env=self.env)

    def serve(self, command, socket=None, port=None):
        """A server started in the foreground (its PID is the test's to end), once it listens."""
        server = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.servers.append(server)
        deadline = time.monotonic() + 30
        while True:
            self.assertIsNone(server.poll(), server.stderr.read() if server.poll() is not None else "")
            if socket and os.path.exists(socket):
                break
            if port:
                import socket as sockets
                with sockets.socket() as probe:
                    if probe.connect_ex(("127.0.0.1", port)) == 0:
                        break
            self.assertLess(time.monotonic(), deadline, "the server never listened")
            time.sleep(0.01)
        return server

    def disk(self):
        path = os.path.join(self.root, "disk.img")
        offset = make_fat_disk(path, 16)
        RawDisk(path, offset).put("AUTOEXEC.BAT", AUTOEXEC)
        return path, offset

    def nbdkit_unix(self, path, filters=(), parameters=()):
        # A socket of its own each time: one a server just left is no sign of the next.
        socket = os.path.join(self.root, "nbdkit-%d.sock" % len(os.listdir(self.root)))
        self.serve(["nbdkit", "-f", "-U", socket, *filters, "file", path, *parameters], socket=socket)
        return "nbd+unix:///?socket=" + socket

    def nbdkit_tcp(self, path):
        port = free_port()
        self.serve(["nbdkit", "-f", "-i", "127.0.0.1", "-p", str(port), "file", path], port=port)
        return "nbd://127.0.0.1:%d/" % port

    def qemu_nbd(self, path):
        socket = os.path.join(self.root, "qemu-nbd-%d.sock" % len(os.listdir(self.root)))
        self.serve(["qemu-nbd", "-f", "raw", "-k", socket, "-x", "c", "-t", path], socket=socket)
        return "nbd+unix:///c?socket=" + socket

    def test_requests_keep_the_flush_windows_a_raw_run_has(self):
        """Over NBD new bytes go out without waiting for each answer and
        adjacent writes join, yet every write is answered before the flush
        that ends its window, and each window holds exactly the sectors the
        same run writes in it on a raw image: the windows the power-cut tests
        judge."""
        def windows_on_raw(command, path):
            trace = os.path.join(self.root, "raw.trace")
            done = subprocess.run(["strace", "-y", "-o", trace, "-e", "trace=pwrite64,fsync", SETUP, command, path],
                                  capture_output=True, env=self.env)
            self.assertEqual(done.returncode, 0, done.stderr)
            windows, sectors = [], set()
            for line in read(trace).decode(errors="replace").splitlines():
                if line.startswith("fsync(") and path in line:
                    windows.append(sectors)
                    sectors = set()
                elif line.startswith("pwrite64(") and path in line:
                    count, offset = (int(n) for n in line.rsplit(")", 1)[0].rsplit(", ", 2)[1:])
                    sectors |= set(range(offset // 512, (offset + count - 1) // 512 + 1))
            self.assertEqual(sectors, set(), "nothing written after the last flush")
            return windows

        def windows_over_nbd(command, uri, log):
            open(log, "w").close()
            done = self.run_setup(command, uri)
            self.assertEqual(done.returncode, 0, done.stderr)
            windows, sectors, open_writes = [], set(), set()
            for line in read(log).decode().splitlines():
                begun = re.search(r" (Write|Flush) id=(\d+) (?:offset=0x([0-9a-f]+) count=0x([0-9a-f]+))?", line)
                answered = re.search(r" \.\.\.(Write|Flush) id=(\d+) return=(\S+)", line)
                if begun and begun.group(1) == "Write":
                    open_writes.add(begun.group(2))
                    offset, count = int(begun.group(3), 16), int(begun.group(4), 16)
                    sectors |= set(range(offset // 512, (offset + count - 1) // 512 + 1))
                elif begun:
                    self.assertEqual(open_writes, set(), "a flush while writes are still in flight")
                    windows.append(sectors)
                    sectors = set()
                elif answered and answered.group(1) == "Write":
                    self.assertEqual(answered.group(3), "0", line)
                    open_writes.discard(answered.group(2))
            self.assertEqual(sectors, set(), "nothing written after the last flush")
            return windows

        raw, _ = self.disk()
        served = os.path.join(self.root, "served.img")
        shutil.copy(raw, served)
        log = os.path.join(self.root, "requests.log")
        uri = self.nbdkit_unix(served, ["--filter=log"], ["logfile=" + log])
        for command in ("install", "remove"):
            with self.subTest(command=command):
                expected = windows_on_raw(command, raw)
                self.assertGreaterEqual(len(expected), 5)
                self.assertEqual(windows_over_nbd(command, uri, log), expected)

    def test_install_status_and_remove_on_a_disk_an_nbd_server_serves(self):
        for name, serve in (("nbdkit on a unix socket", self.nbdkit_unix), ("nbdkit over TCP", self.nbdkit_tcp),
                            ("qemu-nbd", self.qemu_nbd)):
            with self.subTest(server=name):
                path, offset = self.disk()
                uri = serve(path)
                self.assert_install_round_trip(self.run_setup, uri, lambda: RawDisk(path, offset),
                                               AUTOEXEC, WITH_LINE)
                self.assertEqual(os.listdir(self.scratch), [], "nothing left")
                for server in self.servers:
                    server.terminate()
                    server.wait()
                self.servers = []

    def test_a_failing_nbd_request_is_one_line_and_never_installed(self):
        # nbdkit's error filter fails every read, or every write.
        for failing in ("error-pread-rate=100%", "error-pwrite-rate=100%"):
            with self.subTest(failing=failing):
                path, offset = self.disk()
                before = read(path)
                uri = self.nbdkit_unix(path, ["--filter=error"], [failing, "error-pwrite=EIO", "error-pread=EIO"])
                for command in ("install", "status"):
                    result = self.run_setup(command, uri)
                    self.assertNotEqual(result.returncode, 0, result.stdout)
                    self.assertNotIn(b"Installed", result.stdout)
                    self.assertNotIn(b"VLOGO is installed", result.stdout)
                    if "pread" in failing or command == "install":
                        self.assertEqual(len(result.stderr.decode().strip().splitlines()), 1, result.stderr)
                    if "pread" in failing:
                        self.assertIn(b"the NBD server failed a read of 512 bytes at byte 0: Input/output error",
                                      result.stderr)
                self.assertTrue(read(path) == before, "nothing was written")
                self.assertEqual(os.listdir(self.scratch), [], "nothing left")
                for server in self.servers:
                    server.terminate()
                    server.wait()
                self.servers = []

    def test_an_nbd_server_that_is_not_there_is_one_line(self):
        result = self.run_setup("status", "nbd+unix:///?socket=" + os.path.join(self.root, "none.sock"))
        self.assert_one_line(result, "cannot be reached over NBD")
        result = self.run_setup("install", "nbd://127.0.0.1:%d/" % free_port())
        self.assert_one_line(result, "cannot be reached over NBD")


@unittest.skipUnless(available() and freedos.available(), "no QEMU tools or FreeDOS floppy")
class BootFromFormats(unittest.TestCase):
    """FreeDOS boots from the qcow2 or VDI that vlogo-setup prepared, runs
    C:\\AUTOEXEC.BAT as Windows 9x's start-up would, and the logo changes."""

    def test_freedos_boots_from_a_prepared_qcow2_and_vdi_and_rotates_the_logo(self):
        for format_name in ("qcow2", "vdi"):
            with self.subTest(format=format_name):
                machine = Machine("setup-" + format_name)
                try:
                    machine.c.put("AUTOEXEC.BAT", AUTOEXEC)
                    machine.c.make_folder("WINDOWS")
                    offset = machine.c.offset
                    image = os.path.join(machine.root, "c." + format_name)
                    tool("qemu-img", "convert", "-O", format_name, machine.c.path, image)
                    os.unlink(machine.c.path)
                    machine.c = RawDisk(image, offset)
                    machine.c_format = format_name
                    result = setup("install", image)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    raw = os.path.join(machine.root, "contents.img")

                    def contents():
                        tool("qemu-img", "convert", "-O", "raw", image, raw)
                        return RawDisk(raw, offset)

                    logos = [contents().get("VLOGO\\LOGO%d.SYS" % n) for n in (1, 2, 3)]
                    machine.put_on_floppy("RUNTEST.COM", read(RUNTEST_COM))
                    seen = set()
                    for ticks in (300000, 300007, 300013, 300021, 300030, 300044):
                        machine.run(["A:\\RUNTEST.COM /Q /T%d A:\\COMMAND.COM /C C:\\AUTOEXEC.BAT" % ticks])
                        installed = contents().get("LOGO.SYS")
                        self.assertIn(installed, logos, "c:\\logo.sys is one of the three, byte for byte")
                        seen.add(logos.index(installed))
                    self.assertGreater(len(seen), 1, "the logo changes from start to start")
                    self.assertEqual(info(image)["format"], format_name)
                    check = subprocess.run(["qemu-img", "check", image], capture_output=True, text=True)
                    self.assertEqual(check.returncode, 0, check.stdout)
                finally:
                    machine.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
