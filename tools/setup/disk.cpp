// Opening vlogo-setup's target below the FAT volume: one open, every check
// on that descriptor, the run's locks, and the way its raw bytes are reached.
#include "setup/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "common/bytes.h"
#include "setup/block_device.h"

namespace setup {

using tools::Failure;
using tools::Ok;
using tools::Outcome;
using tools::Status;

namespace {

bool filesOutsideAllowed = false;
std::string hostScratch;  // the run's own folder of scratch files on the host, once made

Disk NewDisk(Disk::Kind kind, const std::string& target, const std::string& format, int fd, bool writable) {
    Disk disk;
    disk.kind = kind;
    disk.target = target;
    disk.format = format;
    disk.rawPath = target;
    disk.fd = fd;
    disk.writable = writable;
    return disk;
}

// A differencing image whose parent QEMU ignores: it would read every
// block the child does not hold as zeros, and a FAT written from that
// would wreck the disk. Told by the image's own type field.
std::string WithoutItsParent(int fd, const std::string& format) {
    unsigned char head[512] = {};
    if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return "";
    auto big32 = [&](int at) {
        return unsigned(head[at]) << 24 | unsigned(head[at + 1]) << 16 | unsigned(head[at + 2]) << 8 | head[at + 3];
    };
    if (format == "vpc" && std::memcmp(head, "conectix", 8) == 0 && big32(60) == 4)
        return "is a differencing VHD, which QEMU reads without its parent: merge it into its parent first";
    if (format == "vdi" && tools::Little32(reinterpret_cast<const char*>(head) + 0x4C) == 4)
        return "is a differencing VDI (a VirtualBox snapshot), which QEMU reads without its parent: "
               "delete the machine's snapshots in VirtualBox first, which merges them";
    return "";
}

// The image's folder, held open for the run, and the image's name in it:
// checked to be the very file open on `fd`.
Status FindImageFolder(ImageFile& image) {
    char real[PATH_MAX];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(image.fd)).c_str(), real, sizeof real - 1);
    if (n <= 0) return Failure{std::string("its name cannot be read back: ") + std::strerror(errno)};
    std::string path(real, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    if (path[0] != '/' || slash == std::string::npos) return Failure{"it has no folder (was it deleted?)"};
    image.folderPath = slash == 0 ? "/" : path.substr(0, slash);
    image.name = path.substr(slash + 1);
    // Not close-on-exec: QEMU reaches the folder as /proc/self/fd/N.
    image.folderFd = open(image.folderPath.c_str(), O_PATH | O_DIRECTORY);
    if (image.folderFd < 0) return Failure{"its folder cannot be opened: " + std::string(std::strerror(errno))};
    struct stat opened, named;
    if (fstat(image.fd, &opened) != 0 || fstatat(image.folderFd, image.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return Failure{"it was moved or replaced while being opened: nothing was changed"};
    return Ok();
}

void CloseImage(Disk& disk) {
    CloseNamedFiles(disk.facts);
    if (disk.image.folderFd >= 0) close(disk.image.folderFd);
    if (disk.image.fd >= 0 && disk.image.fd != disk.fd) close(disk.image.fd);
    disk.image.folderFd = -1;
    disk.image.fd = -1;
}

Outcome<Disk> OpenImageFile(const std::string& target, int fd, const struct stat& info, bool forWriting) {
    Disk disk = NewDisk(Disk::Kind::ImageFile, target, "", -1, forWriting);
    disk.image.fd = fd;
    auto refuse = [&](const std::string& why) -> Outcome<Disk> {
        CloseImage(disk);
        return Failure{why};
    };
    // No write bit at all is read-only, whoever runs the tool.
    if (forWriting && (info.st_mode & 0222) == 0) return refuse("is read-only: nothing was changed");
    // The locks come before any check, and last to the end of the run.
    if (forWriting)
        if (auto locked = LockForRun(fd); !locked) return refuse(locked.why());
    // VMware marks an image it has open with a folder beside it.
    struct stat lockFolder;
    if (forWriting && stat((target + ".lck").c_str(), &lockFolder) == 0 && S_ISDIR(lockFolder.st_mode))
        return refuse("is in use by a running virtual machine: shut it down first");
    if (auto found = FindImageFolder(disk.image); !found) return refuse(found.why());
    auto facts = ReadImage(disk.image, forWriting, filesOutsideAllowed);
    if (!facts) return refuse(facts.why());
    disk.facts = *facts;
    disk.format = facts->format;
    for (const NamedFile& named : facts->others)
        (named.written ? disk.otherFilesWritten : disk.otherFilesRead).push_back(named.name);
    if (disk.format == "raw") {
        fcntl(fd, F_SETFD, 0);  // mtools is given it
        disk.fd = fd;
        return disk;
    }
    if (std::string why = WithoutItsParent(fd, disk.format); !why.empty()) return refuse(why);
    if (forWriting && !facts->unwritable.empty()) return refuse(facts->unwritable);
    auto exported = StartExport(disk.image, disk.facts, forWriting);
    if (!exported) return refuse(exported.why());
    disk.exported = *exported;
    disk.fd = exported->fd;
    disk.rawPath = exported->mountPoint;
    return disk;
}

Outcome<Disk> OpenBlockDevice(const std::string& target, int fd, bool forWriting) {
    auto refuse = [&](const std::string& why) -> Outcome<Disk> {
        close(fd);
        return Failure{why};
    };
    // A machine may run on the device itself; QEMU locks it as it locks images.
    if (forWriting)
        if (auto locked = LockForRun(fd); !locked) return refuse(locked.why());
    if (auto checked = CheckBlockDevice(fd, forWriting); !checked) return refuse(checked.why());
    fcntl(fd, F_SETFD, 0);  // mtools is given it
    return NewDisk(Disk::Kind::BlockDevice, target, "raw", fd, forWriting);
}

const char* KindOfFile(mode_t mode) {
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

}  // namespace

void AllowFilesOutsideImageFolder(bool allowed) { filesOutsideAllowed = allowed; }

Outcome<Disk> OpenDisk(const std::string& target, bool forWriting) {
    HandleEndingSignals(target);
    // One open, whatever the target is: O_EXCL claims a block device (and
    // fails while it is mounted or claimed), O_NONBLOCK keeps a FIFO from
    // holding the run; the kind is told from this descriptor.
    // Close-on-exec until a child is to reach it: the run's locks belong to
    // this open, and last as long as any process holds it.
    int fd = open(target.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_EXCL | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EISDIR) fd = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (error == EBUSY) {
            // Looked at again only for the words: a device another run of ours has claimed.
            // That run claims it a moment before it locks it, and lets the lock go a moment
            // before the claim: the lock is looked for over 200 ms, and the refusal stands.
            int look = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            bool ours = false;
            for (int glance = 0; look >= 0 && !ours && glance < 20; ++glance) {
                ours = HeldBySetup(look);
                if (!ours) usleep(10000);
            }
            if (look >= 0) close(look);
            if (ours) return Failure{"is in use by another vlogo-setup: let it finish first"};
            std::string use = BlockDeviceUseOfPath(target.c_str());
            return Failure{(use.empty() ? "is in use (mounted?)" : use) + ": unmount it first"};
        }
        if (error == EROFS) return Failure{"is on a read-only file system (write-protected?): nothing was changed"};
        if ((error == EACCES || error == EPERM) && forWriting) {
            struct stat info;
            if (stat(target.c_str(), &info) == 0 && S_ISBLK(info.st_mode))
                return Failure{std::string(std::strerror(error)) + ": a disk device needs root (sudo)"};
            return Failure{"is read-only for this user: nothing was changed"};
        }
        return Failure{std::strerror(error)};
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        int error = errno;
        close(fd);
        return Failure{std::strerror(error)};
    }
    if (S_ISDIR(info.st_mode)) {
        if (forWriting && (info.st_mode & 0222) == 0) {
            close(fd);
            return Failure{"is read-only: nothing was changed"};
        }
        return NewDisk(Disk::Kind::Folder, target, "", fd, forWriting);
    }
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (S_ISBLK(info.st_mode)) return OpenBlockDevice(target, fd, forWriting);
    if (S_ISREG(info.st_mode)) return OpenImageFile(target, fd, info, forWriting);
    close(fd);
    return Failure{std::string("is ") + KindOfFile(info.st_mode) +
                   ", neither a folder, a disk image nor a block device: nothing was changed"};
}

Status FlushDisk(Disk& disk) {
    if (!disk.writable) return Ok();
    if (disk.kind == Disk::Kind::Folder) {
        if (disk.fd < 0 || syncfs(disk.fd) != 0)
            return Failure{std::string("what was written may not have reached the drive: ") + std::strerror(errno)};
        return Ok();
    }
    if (disk.exported.daemon > 0)
        if (auto alive = ExportAlive(disk.exported); !alive) return alive;
    // mtools writes through its own descriptors; fsync reaches the file's or
    // device's pages all the same, and the export flushes the image.
    if (disk.fd >= 0 && fsync(disk.fd) != 0) {
        int error = errno;
        if (disk.exported.daemon > 0)
            if (auto alive = ExportAlive(disk.exported); !alive) return alive;
        return Failure{std::string("what was written did not reach the disk: ") + std::strerror(error)};
    }
    if (disk.exported.daemon > 0) return ExportAlive(disk.exported);
    return Ok();
}

Status DiskReachable(const Disk& disk) {
    if (disk.exported.daemon > 0) return ExportAlive(disk.exported);
    return Ok();
}

Status CloseDisk(Disk& disk) {
    std::string why;
    // A daemon's end that the run has reported already is not said twice.
    bool endTold = disk.exported.endTold;
    if (disk.writable && disk.fd >= 0)
        if (auto flushed = FlushDisk(disk); !flushed && !endTold) why = flushed.why();
    // The export's file is let go before its daemon ends; a raw image's
    // descriptor is the image's own, closed with it.
    if (disk.fd >= 0 && disk.fd != disk.image.fd) close(disk.fd);
    disk.fd = -1;
    if (!disk.exported.folder.empty()) {
        disk.exported.fd = -1;
        if (auto ended = EndExport(disk.exported); !ended && why.empty()) why = ended.why();
    }
    CloseImage(disk);  // the run's locks go with the image's descriptor
    if (!hostScratch.empty()) {
        RemovePrivateFolder(hostScratch);
        hostScratch.clear();
    }
    if (!why.empty()) return Failure{why};
    return Ok();
}

Outcome<std::string> HostScratchFolder() {
    if (!hostScratch.empty()) return hostScratch;
    auto folder = MakePrivateFolder();
    if (!folder) return Failure{folder.why()};
    hostScratch = *folder;
    return hostScratch;
}

std::string RawName(const Disk& disk) { return "/proc/self/fd/" + std::to_string(disk.fd); }

}  // namespace setup
