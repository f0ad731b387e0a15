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
from harness import BUILD, first_write_gate, SyscallGate, calls_of, child_pids, make_fat_disk, read, write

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

    def vmdk_extent_a_fifo(self):
        fifo = os.path.join(self.root, "win98-flat.vmdk")
        os.mkfifo(fifo)
        image = os.path.join(self.root, "win98.vmdk")
        flat_vmdk(image, "win98-flat.vmdk", 65536)
        return image, [image], 0

    def vmdk_extent_a_socket(self):
        import socket
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(os.path.join(self.root, "win98-flat.vmdk"))
        self.addCleanup(listener.close)
        image = os.path.join(self.root, "win98.vmdk")
        flat_vmdk(image, "win98-flat.vmdk", 65536)
        return image, [image], 0

    def overlay_on_a_fifo(self):
        os.mkfifo(os.path.join(self.root, "base.img"))
        image = os.path.join(self.root, "win98.qcow2")
        tool("qemu-img", "create", "-q", "-f", "qcow2", "-u", "-b", "base.img", "-F", "raw", image, "32M")
        return image, [image], 0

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

    def qcow2_data_file_in(self, folder):
        """A qcow2 beside its raw data file, then the data file moved to `folder` and named there."""
        raw = os.path.join(self.root, "source.img")
        offset = self.raw_disk(raw)
        os.makedirs(folder, exist_ok=True)
        victim = os.path.join(folder, "data.raw")
        image = os.path.join(self.root, "win98.qcow2")
        tool("qemu-img", "create", "-q", "-f", "qcow2", "-o", "data_file=%s,data_file_raw=on" % victim, image,
             str(os.path.getsize(raw)))
        tool("qemu-img", "convert", "-n", "-f", "raw", "-O", "qcow2", raw, image)
        os.unlink(raw)
        return image, [victim], offset

    def qcow2_data_file_below(self):
        return self.qcow2_data_file_in(os.path.join(self.root, "sub"))

    def qcow2_data_file_in_a_sibling_folder(self):
        """imgs-other/ beside imgs/: a name that starts like the image's folder is no part of it."""
        sibling = self.root + "-other"
        self.addCleanup(shutil.rmtree, sibling, True)
        return self.qcow2_data_file_in(sibling)

    def qcow2_data_file_a_hard_link(self):
        """The data file beside the image is a second name of a file elsewhere."""
        image, [victim], offset = self.qcow2_data_file_in(self.elsewhere)
        link = os.path.join(self.root, "data.raw")
        os.link(victim, link)
        tool("qemu-img", "amend", "-f", "qcow2", "-o", "data_file=" + link, image)
        return image, [link], offset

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

    def root_data_file_under_a_users_image(self):
        """A user's qcow2 whose data file beside it only root may write."""
        raw = os.path.join(self.root, "source.img")
        offset = self.raw_disk(raw)
        image = os.path.join(self.root, "win98.qcow2")
        tool("qemu-img", "create", "-q", "-f", "qcow2", "-o", "data_file=data.raw,data_file_raw=on", "win98.qcow2",
             str(os.path.getsize(raw)), cwd=self.root)
        tool("qemu-img", "convert", "-n", "-f", "raw", "-O", "qcow2", raw, image, cwd=self.root)
        os.unlink(raw)
        data = os.path.join(self.root, "data.raw")
        os.chmod(data, 0o644)
        os.chown(image, 65534, 65534)
        return image, [data], offset

    def test_images_naming_files_elsewhere_or_devices_are_refused_and_their_victims_stay(self):
        # name, image maker, what the one line says, whether --allow-outside admits it
        cases = [
            ("flat VMDK extent elsewhere", self.vmdk_extent_elsewhere, "lies outside the image's folder", False),
            ("split VMDK extent elsewhere", self.split_vmdk_extent_elsewhere, "lies outside the image's", True),
            ("VMDK extent on a held loop device", self.vmdk_extent_on_a_held_device, "a device", False),
            ("VMDK extent a link to a loop device", self.vmdk_extent_a_link_to_a_device, "a device", False),
            ("VMDK extent a FIFO", self.vmdk_extent_a_fifo, "a FIFO", False),
            ("VMDK extent a socket", self.vmdk_extent_a_socket, "a socket", False),
            ("qcow2 overlay on a FIFO", self.overlay_on_a_fifo, "a FIFO", False),
            ("qcow2 data file elsewhere", self.qcow2_data_file_elsewhere, "lies outside the image's folder", True),
            ("qcow2 data file in a folder below", self.qcow2_data_file_below, "lies outside the image's folder", True),
            ("qcow2 data file in a sibling folder", self.qcow2_data_file_in_a_sibling_folder,
             "lies outside the image's folder", True),
            ("qcow2 data file a hard link to a file elsewhere", self.qcow2_data_file_a_hard_link, "a hard link", True),
            ("qcow2 overlay on a base elsewhere", self.overlay_on_a_base_elsewhere, "lies outside", True),
            ("0600 base under a 0644 overlay", self.overlay_on_a_private_base, "owner could not read", False),
            ("root's 0644 data file under a user's qcow2", self.root_data_file_under_a_users_image,
             "owner could not write", False),
        ]
        for name, make, saying, admitted in cases:
            with self.subTest(image=name):
                image, victims, offset = make()
                before = {victim: read(victim) for victim in victims}
                started = time.monotonic()
                # status only reads: a file only written is no concern of it.
                for command in ("install", "remove") + (("status",) if "write" not in saying else ()):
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
                    if b"also reads" in installed.stdout:
                        self.assertTrue(read(victims[0]) == before[victims[0]], "a base only read stays")
                for f in os.listdir(self.root):
                    if f != "tmp":
                        path = os.path.join(self.root, f)
                        shutil.rmtree(path) if os.path.isdir(path) else os.unlink(path)
                self.assertLess(time.monotonic() - started, 20, "refused without waiting")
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

    # ---- runs at once, and runs caught in the middle ----

    def image_of(self, format_name, name="win98"):
        raw = os.path.join(self.root, name + ".source")
        offset = self.raw_disk(raw)
        image = os.path.join(self.root, name + "." + format_name)
        tool("qemu-img", "convert", "-O", format_name, raw, image)
        os.unlink(raw)
        return image, offset

    def test_two_installs_at_once_never_tear_the_volume(self):
        for format_name in ("raw", "qcow2", "loop device"):
            for attempt in range(10):
                with self.subTest(format=format_name, attempt=attempt):
                    image, offset = self.image_of("raw" if format_name == "loop device" else format_name)
                    target = self.attach(image) if format_name == "loop device" else image
                    runs = [subprocess.Popen([SETUP, "install", target], stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE, env=self.env) for _ in range(2)]
                    results = [(run.wait(timeout=120), run.stdout.read(), run.stderr.read()) for run in runs]
                    for run in runs:
                        run.stdout.close()
                        run.stderr.close()
                    for code, out, err in results:
                        # Installed, already installed, or refused in one line as in use by the other.
                        if code != 0:
                            self.assertEqual(code, 1, err)
                            self.assertEqual(len(err.decode().strip().splitlines()), 1, err)
                            self.assertIn(IN_USE_BY_SETUP.encode(), err)
                    self.assertIn(0, [code for code, _, _ in results], results)
                    self.assert_installed(self.contents(image, offset))
                    self.assertEqual(os.listdir(self.scratch), [], "no export left")
                    if target != image:
                        subprocess.run(["losetup", "-d", target], check=True)
                        self.loops.remove(target)
                    os.unlink(image)

    def test_a_loop_device_and_its_backing_file_are_one_disk(self):
        # Either way round: the file while a loop device is attached to it,
        # and the device while its file is held by another run or a machine.
        image, offset = self.image_of("raw")
        before = read(image)
        device = self.attach(image)
        self.assert_one_line(self.setup("install", image), "is attached to the loop device " + device)
        self.assert_one_line(self.setup("install", "--dry-run", image), "is attached to the loop device " + device)
        status = self.setup("status", image)
        self.assertEqual((status.returncode, status.stderr), (1, b""), "status reads it")
        machine = subprocess.Popen(
            [sys.executable, "-c", "import fcntl, sys, time\nf = open(sys.argv[1], 'rb')\n"
             "fcntl.flock(f, fcntl.LOCK_SH)\nprint('held', flush=True)\ntime.sleep(600)\n", image],
            stdout=subprocess.PIPE)
        self.processes.append(machine)
        self.assertEqual(machine.stdout.readline(), b"held\n")
        self.assert_one_line(self.setup("install", device), IN_USE_BY_MACHINE)
        machine.kill()
        machine.wait()
        self.assertTrue(read(image) == before, "unchanged byte for byte")
        subprocess.run(["losetup", "-d", device], check=True)
        self.loops.remove(device)
        # Another run on the file, caught with its files not yet written.
        run, gate = self.paused_run(image)
        device = self.attach(image)
        self.assert_one_line(self.setup("install", device), IN_USE_BY_SETUP)
        gate.release()
        out, err = run.communicate(timeout=120)
        self.assertEqual(run.returncode, 0, err)
        self.assert_installed(self.contents(image, offset))

    def test_a_path_swapped_for_a_held_loop_device_is_never_written_through(self):
        card = os.path.join(self.elsewhere, "card.img")
        card_offset = self.raw_disk(card)
        device = self.attach(card)
        self.hold(device)
        card_bytes = read(card)
        image, offset = self.image_of("raw")
        path = os.path.join(self.root, "target")
        link = os.path.join(self.root, "link")
        plain = os.path.join(self.root, "plain")
        swapper = subprocess.Popen(
            [sys.executable, "-c", "import os, sys, time\n"
             "path, link, plain, image, device = sys.argv[1:]\n"
             "deadline = time.monotonic() + 20\n"
             "while time.monotonic() < deadline and not os.path.exists(path + '.stop'):\n"
             "    os.symlink(device, link); os.rename(link, path); time.sleep(0.003)\n"
             "    os.symlink(image, plain); os.rename(plain, path); time.sleep(0.003)\n",
             path, link, plain, image, device])
        self.processes.append(swapper)
        try:
            while not os.path.lexists(path):
                time.sleep(0.01)
            seen = set()
            for turn in range(40):
                result = self.setup("install" if turn % 2 == 0 else "remove", path)
                if result.returncode == 0:
                    seen.add("done")
                else:
                    lines = result.stderr.decode().strip().splitlines()
                    self.assertEqual(len(lines), 1, result.stderr)
                    self.assertIn("in use", lines[0])
                    seen.add("refused")
        finally:
            write(path + ".stop", b"")
            swapper.wait(timeout=30)
        self.assertEqual(seen, {"done", "refused"}, "both the image and the device were met")
        self.assertTrue(read(card) == card_bytes, "the held device byte for byte as it was")
        code, report = RawDisk(card, card_offset).fsck()
        self.assertEqual(code, 0, report)
        code, report = RawDisk(image, offset).fsck()
        self.assertEqual(code, 0, report)

    def paused_run(self, image, *args):
        """vlogo-setup stopped at its first write of the disk: the run caught
        with its export up and nothing yet written. Gives the process the
        test started (strace) and the gate, which holds the run's own pid and
        lets it on."""
        gate = first_write_gate(os.path.join(self.root, "gate"), SETUP, image, args, env=self.env)
        run = gate.start([SETUP, "install", image, *args], env=self.env)
        self.processes.append(run)
        return run, gate

    def command_of(self, pid):
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()

    def test_the_storage_daemon_killed_while_the_disk_is_read_is_named(self):
        # Held at its first, a middle and its last request over NBD (a sendto
        # of its own), the daemon killed there: the cause is named, never
        # what a read that failed seemed to show ("too small to be a disk").
        image, offset = self.image_of("qcow2")
        before = read(image)
        requests, done = calls_of([SETUP, "status", image], "sendto", env=self.env)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertGreater(requests, 3)
        for moment in (1, requests // 2, requests):
            with self.subTest(request=moment):
                gate = SyscallGate(os.path.join(self.root, "gate"), "sendto", moment)
                run = gate.start([SETUP, "status", image], env=self.env)
                self.processes.append(run)
                daemons = [pid for pid in child_pids(gate.pid) if self.command_of(pid).startswith("qemu-storage")]
                self.assertEqual(len(daemons), 1, child_pids(gate.pid))
                os.kill(daemons[0], signal.SIGKILL)
                gate.release()
                out, err = run.communicate(timeout=120)
                self.assertEqual(run.returncode, 1, out)
                self.assertEqual(len(err.decode().strip().splitlines()), 1, err)
                self.assertIn(b"QEMU's export of the image", err)
                self.assertIn(b"killed by SIGKILL", err)
                self.assertNotIn(b"VLOGO is installed", out)
                self.assertTrue(read(image) == before, "nothing was written")
                self.assertEqual(os.listdir(self.scratch), [], "no export left")

    def test_the_storage_daemon_killed_mid_run_is_reported_and_the_drive_stays(self):
        image, offset = self.image_of("qcow2")
        run, gate = self.paused_run(image)
        daemons = [pid for pid in child_pids(gate.pid) if self.command_of(pid).startswith("qemu-storage")]
        self.assertEqual(len(daemons), 1, child_pids(gate.pid))
        os.kill(daemons[0], signal.SIGKILL)
        gate.release()
        out, err = run.communicate(timeout=120)
        self.assertNotEqual(run.returncode, 0, out)
        self.assertNotIn(b"Installed", out)
        self.assertEqual(len(err.decode().strip().splitlines()), 1, err)
        self.assertNotIn(b"No such file or directory", err)
        self.assert_as_it_was(self.contents(image, offset))
        self.assertEqual(os.listdir(self.scratch), [], "no export left")

    def test_the_storage_daemon_killed_at_each_step_is_never_reported_as_success(self):
        """The daemon killed at each request of the writing run in turn: the run fails, never says "Installed", names the
        daemon's end, and says "nothing was changed" only when the drive is
        as it was."""
        # The requests after all that is read (what --dry-run sends), each NBD request a sendto.
        image, offset = self.image_of("qcow2")
        reading, done = calls_of([SETUP, "install", image, "--dry-run"], "sendto", env=self.env)
        self.assertEqual(done.returncode, 0, done.stderr)
        count, done = calls_of([SETUP, "install", image], "sendto", env=self.env)
        self.assertEqual(done.returncode, 0, done.stderr)
        moments = [("sendto", n) for n in sorted({reading + 1 + round(i * (count - reading - 1) / 11) for i in range(12)})]
        for call, moment in moments:
            with self.subTest(call=call, moment=moment):
                image, offset = self.image_of("qcow2")
                gate = SyscallGate(os.path.join(self.root, "gate"), call, moment)
                try:
                    run = gate.start([SETUP, "install", image], env=self.env)
                except AssertionError as ended:
                    # New bytes go out without waiting for each answer, so the
                    # sendto calls of a run vary by one or two (a send the
                    # socket took in part): one that made fewer ended, installed.
                    if "ended before" not in str(ended) or moment < count - 2:
                        raise
                    self.assert_installed(self.contents(image, offset))
                    continue
                self.processes.append(run)
                daemons = [pid for pid in child_pids(gate.pid) if self.command_of(pid).startswith("qemu-storage")]
                self.assertEqual(len(daemons), 1)
                os.kill(daemons[0], signal.SIGKILL)
                gate.release()
                out, err = run.communicate(timeout=120)
                self.assertEqual(os.listdir(self.scratch), [], "no export left")
                if b"Installed" in out:
                    # Killed at the flush that lets the disk go, after the run's own last flush: it holds it all.
                    self.assert_installed(self.contents(image, offset))
                    continue
                self.assertNotEqual(run.returncode, 0, out)
                if b"qemu-storage-daemon failed" in err:
                    # Killed while the writable export starts (disk.cpp names it so): nothing written yet.
                    self.assert_as_it_was(self.contents(image, offset))
                    continue
                self.assertIn(b"killed by SIGKILL", err)
                if b"nothing was changed" in err:
                    self.assert_as_it_was(self.contents(image, offset))

    def test_a_machine_started_mid_run_with_share_rw_is_refused(self):
        for format_name in ("raw", "qcow2"):
            with self.subTest(format=format_name):
                image, offset = self.image_of(format_name)
                run, gate = self.paused_run(image)
                try:
                    machine = subprocess.run(
                        ["qemu-system-i386", "-display", "none", "-S", "-drive",
                         "file=%s,format=%s,if=none,id=c" % (image, format_name), "-device",
                         "ide-hd,drive=c,share-rw=on"], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                    self.assertNotEqual(machine.returncode, 0)
                    self.assertIn(b"lock", machine.stderr)
                finally:
                    gate.release()
                out, err = run.communicate(timeout=120)
                self.assertEqual(run.returncode, 0, err)
                self.assert_installed(self.contents(image, offset))

    def test_a_qcow2_growing_on_a_full_file_system_is_reported_with_the_real_cause(self):
        small = os.path.join(self.root, "small")
        os.mkdir(small)
        image, offset = self.image_of("qcow2")
        # Room for the image as it is and a little more, not for VLOGO's files.
        size = os.path.getsize(image) + 256 * 1024
        tool("mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", small)
        self.mounts.append(small)
        placed = os.path.join(small, "win98.qcow2")
        shutil.copy(image, placed)
        before = read(placed)
        result = self.setup("install", placed)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertNotIn(b"Installed", result.stdout)
        self.assertIn(b"No space left on device", result.stderr)
        self.assertEqual(len(result.stderr.decode().strip().splitlines()), 1, result.stderr)
        shutil.copy(placed, image)
        self.assertEqual(self.contents(image, offset).get("AUTOEXEC.BAT"), AUTOEXEC, "AUTOEXEC.BAT as it was")
        self.assertTrue(len(before) > 0)
        self.assertEqual(os.listdir(self.scratch), [], "no export left")

    def test_a_full_tmpdir_stops_no_run(self):
        full = os.path.join(self.root, "full")
        os.mkdir(full)
        tool("mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", full)
        self.mounts.append(full)
        with open(os.path.join(full, "filler"), "wb") as f:
            try:
                f.write(bytes(1 << 20))
            except OSError:
                pass
        # A run keeps nothing of the drive on this machine: a full TMPDIR stops none.
        for format_name in ("raw", "qcow2"):
            with self.subTest(format=format_name):
                image, offset = self.image_of(format_name)
                result = subprocess.run([SETUP, "install", image], capture_output=True, timeout=120,
                                        env=dict(os.environ, TMPDIR=full))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_installed(self.contents(image, offset))
                self.assertEqual(os.listdir(full), ["filler"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
