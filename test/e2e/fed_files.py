"""Regular files whose reads wait for the test: a user-space file system
(FUSE, spoken directly on /dev/fuse) whose files are read only as far as the
test has fed them, like a logo on a network share that stalls. It needs root
and /dev/fuse; `available()` says whether this machine has both."""

import ctypes
import errno
import os
import struct
import threading

LOOKUP, FORGET, GETATTR, OPEN, READ, STATFS, RELEASE, GETXATTR, LISTXATTR = 1, 2, 3, 14, 15, 17, 18, 22, 23
FLUSH, INIT, OPENDIR, READDIR, RELEASEDIR, ACCESS, INTERRUPT, BATCH_FORGET = 25, 26, 27, 28, 29, 34, 36, 42
IN_HEADER = struct.Struct("<IIQQIIII")
OUT_HEADER = struct.Struct("<IiQ")
ATTR = struct.Struct("<QQQQQQIIIIIIIIII")
DIRECT_IO = 1  # FOPEN_DIRECT_IO: every read() reaches the server
ROOT = 1
MS_NOSUID, MS_NODEV, MNT_DETACH = 2, 4, 2

_libc = ctypes.CDLL(None, use_errno=True)


def available():
    return os.geteuid() == 0 and os.path.exists("/dev/fuse")


class FedFolder:
    """A folder of read-only files of the given sizes, all of one content
    that `feed` hands out: a read returns what has been fed past its offset,
    and waits while there is none. A signal to the reader ends its wait."""

    def __init__(self, mountpoint, sizes):
        self.mountpoint = mountpoint
        self.names = list(sizes)
        self.sizes = [sizes[n] for n in self.names]
        self.data = b""
        self.waiting = {}  # unique: (node, offset, size)
        self.opened_flags = []
        self.lock = threading.Lock()
        self.device = os.open("/dev/fuse", os.O_RDWR | os.O_CLOEXEC)
        options = "fd=%d,rootmode=40000,user_id=%d,group_id=%d" % (self.device, os.getuid(), os.getgid())
        if _libc.mount(b"vlogo-fed", mountpoint.encode(), b"fuse.vlogo-fed", MS_NOSUID | MS_NODEV,
                       options.encode()) != 0:
            os.close(self.device)
            raise OSError(ctypes.get_errno(), "mount of the fed folder")
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def path(self, name):
        return os.path.join(self.mountpoint, name)

    def feed(self, data):
        with self.lock:
            self.data += data
            for unique, request in list(self.waiting.items()):
                if self._answer_read(unique, *request):
                    del self.waiting[unique]

    def close(self):
        """Feeds the rest, so no reader waits on, and takes the folder away."""
        self.feed(b"\0" * max(max(self.sizes) - len(self.data), 0))
        _libc.umount2(self.mountpoint.encode(), MNT_DETACH)
        self.thread.join(timeout=5)
        os.close(self.device)

    # ---- the protocol ----

    def _reply(self, unique, payload=b"", error=0):
        try:
            os.write(self.device, OUT_HEADER.pack(OUT_HEADER.size + len(payload), -error, unique) + payload)
        except OSError:
            pass  # the request is gone (its reader interrupted, the folder unmounted)

    def _attr(self, node):
        if node == ROOT:
            return ATTR.pack(ROOT, 0, 0, 0, 0, 0, 0, 0, 0, 0o40555, 2, os.getuid(), os.getgid(), 0, 4096, 0)
        size = self.sizes[node - 2]
        return ATTR.pack(node, size, (size + 511) // 512, 0, 0, 0, 0, 0, 0, 0o100444, 1, os.getuid(), os.getgid(),
                         0, 4096, 0)

    def _answer_read(self, unique, node, offset, size):
        end = min(offset + size, self.sizes[node - 2])
        if offset < end and len(self.data) <= offset:
            return False
        self._reply(unique, self.data[offset:min(end, len(self.data))])
        return True

    def _serve(self):
        while True:
            try:
                request = os.read(self.device, 1 << 17)
            except OSError as error:
                if error.errno in (errno.EINTR, errno.ENOENT):
                    continue
                return  # ENODEV: unmounted
            _, opcode, unique, node, _, _, _, _ = IN_HEADER.unpack_from(request)
            body = request[IN_HEADER.size:]
            if opcode == INIT:
                major, minor, readahead, _ = struct.unpack_from("<IIII", body)
                self._reply(unique, struct.pack("<IIIIHHIIHHI28x", 7, 31, readahead, 0, 16, 12, 65536, 1, 0, 0, 0))
            elif opcode == LOOKUP:
                name = body.split(b"\0", 1)[0].decode()
                if node != ROOT or name not in self.names:
                    self._reply(unique, error=errno.ENOENT)
                else:
                    child = self.names.index(name) + 2
                    self._reply(unique, struct.pack("<QQQQII", child, 0, 1, 1, 0, 0) + self._attr(child))
            elif opcode == GETATTR:
                self._reply(unique, struct.pack("<QII", 1, 0, 0) + self._attr(node))
            elif opcode in (OPEN, OPENDIR):
                self.opened_flags.append(struct.unpack_from("<I", body)[0])
                self._reply(unique, struct.pack("<QII", 0, DIRECT_IO if opcode == OPEN else 0, 0))
            elif opcode == READ:
                _, offset, size = struct.unpack_from("<QQI", body)
                with self.lock:
                    if not self._answer_read(unique, node, offset, size):
                        self.waiting[unique] = (node, offset, size)
            elif opcode == INTERRUPT:
                (interrupted,) = struct.unpack_from("<Q", body)
                with self.lock:
                    if self.waiting.pop(interrupted, None) is not None:
                        self._reply(interrupted, error=errno.EINTR)
            elif opcode in (FORGET, BATCH_FORGET):
                pass  # no answer expected
            elif opcode in (FLUSH, RELEASE, RELEASEDIR, ACCESS):
                self._reply(unique)
            elif opcode == READDIR:
                self._reply(unique)  # nothing listed: the names are looked up
            elif opcode == STATFS:
                self._reply(unique, bytes(80))
            else:
                self._reply(unique, error=errno.ENOSYS)
