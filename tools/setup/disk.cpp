// Opening vlogo-setup's target below the FAT volume: one open, read-only,
// every check on that descriptor, the run's locks, the way its raw bytes are
// reached (Blocks), and the step that makes it writable.
#include "setup/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "common/bytes.h"
#include "setup/block_device.h"
#include "setup/nbd_blocks.h"
#include "setup/saved_machines.h"

namespace setup {

using tools::Failure;
using tools::Ok;
using tools::Outcome;
using tools::Status;

// How a Disk's Blocks reach its bytes; shared by every copy of the Disk and
// its Blocks, so that MakeWritable changes them all.
struct DiskReach {
    int fd = -1;               // raw bytes: pread, pwrite, fsync
    std::vector<int> held;     // descriptors that hold the run's locks and claims, to the end
    Export exported;           // a QEMU format's export
    nbd_handle* nbd = nullptr; // an NBD URI's connection
    Blocks served;             // the export's or the URI's Blocks, made again when the export is
    bool unflushed = false;    // written since the last flush that succeeded (a flush after none is skipped)
    // The served disk's sectors this run has read or written, by number:
    // each read over NBD is a round trip, and a run reads its boot sector,
    // FAT and folders more than once (and again once the export is made
    // writable). The run holds the disk alone, so they stay true.
    std::map<uint64_t, std::string> sectors;
    ~DiskReach() {
        CloseNbd(nbd);
        for (int fd : held) close(fd);
    }
};

namespace {

constexpr uint64_t Sector = 512;
constexpr uint64_t ReadAheadSectors = 1024;  // 512 KiB
bool filesOutsideAllowed = false;
std::string hostScratch;  // the run's own folder of scratch files on the host, once made

std::string FdName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

Disk NewDisk(Disk::Kind kind, const std::string& target, const std::string& format, int fd, bool forWriting) {
    Disk disk;
    disk.kind = kind;
    disk.target = target;
    disk.format = format;
    disk.rawPath = target;
    disk.fd = fd;
    disk.forWriting = forWriting;
    disk.reach = std::make_shared<DiskReach>();
    return disk;
}

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Blocks over the descriptor the reach holds (the same number before and
// after MakeWritable).
Blocks DescriptorBlocks(const std::shared_ptr<DiskReach>& reach, uint64_t size) {
    Blocks blocks;
    blocks.size = size;
    blocks.read = [reach, size](uint64_t offset, std::size_t count) -> Outcome<std::string> {
        if (offset > size || count > size - offset)
            return Failure{"a read of " + std::to_string(count) + " bytes at byte " + std::to_string(offset) +
                           " lies past the disk's end (" + std::to_string(size) + " bytes)"};
        std::string bytes(count, '\0');
        for (std::size_t got = 0; got < count;) {
            ssize_t n = pread(reach->fd, bytes.data() + got, count - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                return Failure{"a read at byte " + std::to_string(offset + got) + " failed: " + std::strerror(errno)};
            if (n == 0) return Failure{"the disk ended at byte " + std::to_string(offset + got) + " (was it cut short?)"};
            got += static_cast<std::size_t>(n);
        }
        return bytes;
    };
    blocks.write = [reach, size](uint64_t offset, const std::string& bytes) -> Status {
        if (offset > size || bytes.size() > size - offset)
            return Failure{"a write of " + std::to_string(bytes.size()) + " bytes at byte " + std::to_string(offset) +
                           " lies past the disk's end (" + std::to_string(size) + " bytes)"};
        reach->unflushed = true;
        for (std::size_t done = 0; done < bytes.size();) {
            ssize_t n = pwrite(reach->fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                return Failure{"a write at byte " + std::to_string(offset + done) + " failed: " +
                               (n == 0 ? "nothing was written" : std::strerror(errno))};
            done += static_cast<std::size_t>(n);
        }
        return Ok();
    };
    blocks.flush = [reach]() -> Status {
        if (!reach->unflushed) return Ok();
        if (fsync(reach->fd) != 0)
            return Failure{std::string("what was written did not reach the disk: ") + std::strerror(errno)};
        reach->unflushed = false;
        return Ok();
    };
    return blocks;
}

// Blocks that go through whatever NBD connection the reach holds now.
Blocks ServedBlocks(const std::shared_ptr<DiskReach>& reach) {
    Blocks blocks;
    blocks.size = reach->served.size;
    uint64_t size = blocks.size;
    blocks.read = [reach, size](uint64_t offset, std::size_t count) -> Outcome<std::string> {
        // A disk that ends inside a sector, or a read past its end, goes
        // straight to the server (which says what is wrong with it).
        if (size % Sector != 0 || offset > size || count > size - offset) return reach->served.read(offset, count);
        uint64_t first = offset / Sector, last = (offset + count + Sector - 1) / Sector;
        for (uint64_t sector = first; sector < last;) {
            if (reach->sectors.count(sector) != 0) {
                ++sector;
                continue;
            }
            uint64_t missing = sector;
            while (sector < last && reach->sectors.count(sector) == 0) ++sector;
            // Read whole 512 KiB blocks of the disk: a FAT volume's boot
            // sector, FAT, root folder and first files lie close together,
            // a file is often read from its end back (remove reads every
            // one of VLOGO's), and a longer read costs less than another
            // round trip.
            uint64_t from = missing / ReadAheadSectors * ReadAheadSectors;
            uint64_t through = std::max(sector, std::min(from + ReadAheadSectors, size / Sector));
            auto got = reach->served.read(from * Sector, static_cast<std::size_t>((through - from) * Sector));
            // Bytes not asked for are no cause to fail: what was asked is read alone then.
            if (!got && (from < missing || through > sector)) {
                from = missing;
                through = sector;
                got = reach->served.read(from * Sector, static_cast<std::size_t>((through - from) * Sector));
            }
            if (!got) {
                reach->sectors.clear();  // a write answered only now may have failed
                return got;
            }
            for (uint64_t at = from; at < through; ++at)
                reach->sectors.emplace(at, got->substr(static_cast<std::size_t>((at - from) * Sector), Sector));
        }
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>((last - first) * Sector));
        for (uint64_t sector = first; sector < last; ++sector) bytes += reach->sectors[sector];
        return bytes.substr(static_cast<std::size_t>(offset - first * Sector), count);
    };
    auto write = [reach](uint64_t offset, const std::string& bytes, bool later) {
        reach->unflushed = true;
        Status written = later && reach->served.writeLater ? reach->served.writeLater(offset, bytes)
                                                           : reach->served.write(offset, bytes);
        // What the disk now holds. A failure (this write's, or one sent
        // earlier and answered only now) leaves it unknown: read again.
        if (!written) {
            reach->sectors.clear();
            return written;
        }
        uint64_t end = offset + bytes.size();
        for (uint64_t sector = offset / Sector; sector * Sector < end; ++sector) {
            auto held = reach->sectors.find(sector);
            uint64_t start = sector * Sector, from = std::max(start, offset), to = std::min(start + Sector, end);
            if (held != reach->sectors.end()) {
                held->second.replace(static_cast<std::size_t>(from - start), static_cast<std::size_t>(to - from),
                                     bytes, static_cast<std::size_t>(from - offset),
                                     static_cast<std::size_t>(to - from));
            } else if (from == start && to == start + Sector) {
                reach->sectors[sector] = bytes.substr(static_cast<std::size_t>(from - offset), Sector);
            }
        }
        return written;
    };
    blocks.write = [write](uint64_t offset, const std::string& bytes) { return write(offset, bytes, false); };
    blocks.writeLater = [write](uint64_t offset, const std::string& bytes) { return write(offset, bytes, true); };
    blocks.flush = [reach]() -> Status {
        if (!reach->unflushed) return Ok();
        if (Status flushed = reach->served.flush(); !flushed) {
            // A write answered only now may have failed: what is on the disk is not known.
            reach->sectors.clear();
            return flushed;
        }
        reach->unflushed = false;
        return Ok();
    };
    return blocks;
}

void ServeExport(const std::shared_ptr<DiskReach>& reach) {
    DiskReach* raw = reach.get();
    reach->served = NbdBlocks(reach->exported.nbd, [raw]() { return ExportAlive(raw->exported); });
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
    ssize_t n = readlink(FdName(image.fd).c_str(), real, sizeof real - 1);
    if (n <= 0) return Failure{std::string("its name cannot be read back: ") + std::strerror(errno)};
    std::string path(real, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    if (path[0] != '/' || slash == std::string::npos) return Failure{"it has no folder (was it deleted?)"};
    image.folderPath = slash == 0 ? "/" : path.substr(0, slash);
    image.name = path.substr(slash + 1);
    // QEMU reaches the folder as /proc/self/fd/N.
    image.folderFd = open(image.folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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
    if (disk.image.fd >= 0) close(disk.image.fd);
    disk.image.folderFd = -1;
    disk.image.fd = -1;
}

// A loop device's backing file (device and inode), from the device open on `fd`.
bool LoopBacking(int fd, dev_t* device, ino_t* inode) {
    struct loop_info64 info {};
    if (ioctl(fd, LOOP_GET_STATUS64, &info) != 0) return false;
    *device = static_cast<dev_t>(info.lo_device);
    *inode = static_cast<ino_t>(info.lo_inode);
    return true;
}

// The loop device attached to the file open on `fd` ("/dev/loop3"), or "".
std::string AttachedLoopDevice(int fd) {
    struct stat file;
    if (fstat(fd, &file) != 0) return "";
    std::string found;
    if (DIR* block = opendir("/sys/block")) {
        while (dirent* entry = readdir(block)) {
            std::string name = entry->d_name;
            if (name.compare(0, 4, "loop") != 0) continue;
            if (access(("/sys/block/" + name + "/loop/backing_file").c_str(), F_OK) != 0) continue;
            // The device's own word on its file: device and inode, not a name.
            int loop = open(("/dev/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            dev_t device = 0;
            ino_t inode = 0;
            bool known = loop >= 0 && LoopBacking(loop, &device, &inode);
            if (loop >= 0) close(loop);
            if (!known) {
                struct stat named;
                std::string path = ReadSmallFile("/sys/block/" + name + "/loop/backing_file");
                while (!path.empty() && path.back() == '\n') path.pop_back();
                if (stat(path.c_str(), &named) != 0) continue;
                device = named.st_dev, inode = named.st_ino;
            }
            if (device == file.st_dev && inode == file.st_ino) {
                found = "/dev/" + name;
                break;
            }
        }
        closedir(block);
    }
    return found;
}

// VMware's lock folder beside an image: a machine that has the image open
// keeps a lock file in it; an empty one is left by a machine that ended
// without removing it. Anything in it counts as a running machine.
std::string VmwareLockFolder(const ImageFile& image) {
    std::string name = image.name + ".lck";
    struct stat info;
    if (fstatat(image.folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) return "";
    bool empty = true;
    int at = openat(image.folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* folder = at >= 0 ? fdopendir(at) : nullptr;
    if (folder == nullptr) {
        if (at >= 0) close(at);
        empty = false;
    } else {
        while (dirent* entry = readdir(folder))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
        closedir(folder);
    }
    if (!empty) return "is in use by a running virtual machine: shut it down first (VMware's lock folder " + name + " holds its lock)";
    return "VMware's lock folder " + image.folderPath + "/" + name +
           " is beside the image: if no VMware machine runs, remove it (rmdir); nothing was changed";
}

Outcome<Disk> OpenImageFile(const std::string& target, int fd, const struct stat& info, bool forWriting) {
    Disk disk = NewDisk(Disk::Kind::ImageFile, target, "", -1, forWriting);
    disk.image.fd = fd;
    auto refuse = [&](const std::string& why) -> Outcome<Disk> {
        CloseImage(disk);
        return Failure{why};
    };
    if (forWriting) {
        // No write bit at all is read-only, whoever runs the tool.
        if ((info.st_mode & 0222) == 0) return refuse("is read-only: nothing was changed");
        if (faccessat(AT_FDCWD, FdName(fd).c_str(), W_OK, AT_EACCESS) != 0)
            return refuse(errno == EROFS ? "is on a read-only file system (write-protected?): nothing was changed"
                                         : "is read-only for this user: nothing was changed");
        // The locks come before any check, and last to the end of the run.
        if (auto locked = LockForRun(fd); !locked) return refuse(locked.why());
        if (std::string loop = AttachedLoopDevice(fd); !loop.empty())
            return refuse("is attached to the loop device " + loop + ", which writes it too: name " + loop +
                          " instead, or detach it first (losetup -d " + loop + "): nothing was changed");
    }
    if (auto found = FindImageFolder(disk.image); !found) return refuse(found.why());
    if (std::string descriptor = DescriptorNaming(disk.image); !descriptor.empty())
        return refuse("is an extent of the VMDK " + disk.image.folderPath + "/" + descriptor +
                      ", not a disk of its own: name " + descriptor + " (its descriptor) instead; nothing was changed");
    if (forWriting) {
        if (std::string why = VmwareLockFolder(disk.image); !why.empty()) return refuse(why);
        if (std::string why = SavedMachineHolding(disk.image.folderPath, disk.image.name); !why.empty())
            return refuse(why);
    }
    auto facts = ReadImage(disk.image, forWriting, filesOutsideAllowed);
    if (!facts) return refuse(facts.why());
    disk.facts = *facts;
    disk.format = facts->format;
    for (const NamedFile& named : facts->others)
        (named.written ? disk.otherFilesWritten : disk.otherFilesRead).push_back(named.name);
    if (disk.format == "raw") {
        // The bytes through a descriptor of their own (the image's keeps the
        // locks while MakeWritable puts a writable one in its place).
        disk.fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (disk.fd < 0) return refuse(std::strerror(errno));
        disk.reach->fd = disk.fd;
        disk.blocks = DescriptorBlocks(disk.reach, static_cast<uint64_t>(info.st_size));
        return disk;
    }
    if (std::string why = WithoutItsParent(fd, disk.format); !why.empty()) return refuse(why);
    if (forWriting && !facts->unwritable.empty()) return refuse(facts->unwritable);
    auto exported = StartExport(disk.image, disk.facts, false, forWriting);
    if (!exported) return refuse(exported.why());
    disk.reach->exported = *exported;
    ServeExport(disk.reach);
    disk.blocks = ServedBlocks(disk.reach);
    disk.rawPath = exported->uri;
    return disk;
}

Outcome<Disk> OpenBlockDevice(const std::string& target, int fd, const struct stat& info, bool forWriting) {
    Disk disk = NewDisk(Disk::Kind::BlockDevice, target, "raw", -1, forWriting);
    disk.reach->held.push_back(fd);
    auto refuse = [&](const std::string& why) -> Outcome<Disk> { return Failure{why}; };
    // A machine may run on the device itself; QEMU locks it as it locks
    // images. The lock (and its mark) comes before the claim, so that a
    // second run that finds the device claimed finds the mark too.
    if (forWriting)
        if (auto locked = LockForRun(fd); !locked) return refuse(locked.why());
    // The claim (O_EXCL): refused while the device is mounted or claimed.
    int claim = open(FdName(fd).c_str(), O_RDONLY | O_EXCL | O_NOCTTY | O_CLOEXEC);
    if (claim < 0) {
        int error = errno;
        if (error != EBUSY) return refuse(std::strerror(error));
        if (HeldBySetup(fd)) return refuse("is in use by another vlogo-setup: let it finish first");
        std::string use = BlockDeviceUse(fd);
        return refuse((use.empty() ? "is in use (mounted, or opened exclusively by another program)" : use) +
                      ": unmount it first");
    }
    struct stat claimed;
    if (fstat(claim, &claimed) != 0 || claimed.st_rdev != info.st_rdev) {
        close(claim);
        return refuse("was replaced while being opened: nothing was changed");
    }
    disk.reach->held.push_back(claim);
    if (auto checked = CheckBlockDevice(claim, forWriting); !checked) return refuse(checked.why());
    // A loop device and its backing file are one disk: the file is locked
    // as the device is, so that a run or a machine on the file is refused.
    dev_t device = 0;
    ino_t inode = 0;
    if (forWriting && LoopBacking(claim, &device, &inode)) {
        std::string sys = "/sys/dev/block/" + std::to_string(major(info.st_rdev)) + ":" +
                          std::to_string(minor(info.st_rdev)) + "/loop/backing_file";
        std::string path = ReadSmallFile(sys);
        while (!path.empty() && path.back() == '\n') path.pop_back();
        int file = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat backing;
        if (file >= 0 && fstat(file, &backing) == 0 && backing.st_dev == device && backing.st_ino == inode) {
            disk.reach->held.push_back(file);
            if (auto locked = LockForRun(file); !locked)
                return refuse("is a loop device whose file " + path + " " + locked.why());
        } else if (file >= 0) {
            close(file);
        }
    }
    uint64_t size = 0;
    if (ioctl(claim, BLKGETSIZE64, &size) != 0) return refuse(std::string("its size cannot be read: ") + std::strerror(errno));
    disk.fd = fcntl(claim, F_DUPFD_CLOEXEC, 3);
    if (disk.fd < 0) return refuse(std::strerror(errno));
    disk.reach->fd = disk.fd;
    disk.blocks = DescriptorBlocks(disk.reach, size);
    return disk;
}

Outcome<Disk> OpenNbd(const std::string& target, bool forWriting) {
    Disk disk = NewDisk(Disk::Kind::Nbd, target, "raw", -1, forWriting);
    auto connected = ConnectNbd(target);
    if (!connected) return Failure{connected.why()};
    disk.reach->nbd = *connected;
    if (forWriting && !NbdWritable(*connected)) return Failure{"is served read-only by its NBD server: nothing was changed"};
    if (forWriting && !NbdFlushes(*connected))
        return Failure{"is served by an NBD server that cannot flush, so a write could be lost unseen: "
                       "nothing was changed"};
    disk.reach->served = NbdBlocks(*connected, nullptr);
    disk.blocks = ServedBlocks(disk.reach);
    return disk;
}

const char* KindOfFile(mode_t mode) {
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

// Opens the file open on `fd` again for writing, under the same number
// `into`, and checks that it is the same file.
Status ReopenWritable(int fd, int into) {
    struct stat before, after;
    if (fstat(fd, &before) != 0) return Failure{std::strerror(errno)};
    int writable = open(FdName(fd).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (writable < 0) {
        int error = errno;
        if (error == EROFS) return Failure{"is on a read-only file system (write-protected?): nothing was changed"};
        if (error == EACCES || error == EPERM) return Failure{"is read-only for this user: nothing was changed"};
        return Failure{std::string("cannot be opened for writing: ") + std::strerror(error) + ": nothing was changed"};
    }
    if (fstat(writable, &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino ||
        after.st_rdev != before.st_rdev) {
        close(writable);
        return Failure{"was replaced during the run: nothing was changed"};
    }
    if (dup3(writable, into, O_CLOEXEC) < 0) {
        int error = errno;
        close(writable);
        return Failure{std::strerror(error)};
    }
    close(writable);
    return Ok();
}

}  // namespace

void AllowFilesOutsideImageFolder(bool allowed) { filesOutsideAllowed = allowed; }

Outcome<Disk> OpenDisk(const std::string& target, bool forWriting) {
    HandleEndingSignals(target);
    KeepInheritedDescriptorsFromChildren();
    if (IsNbdUri(target)) return OpenNbd(target, forWriting);
    // One open, read-only, whatever the target is: O_NONBLOCK keeps a FIFO
    // from holding the run; the kind is told from this descriptor. A block
    // device is claimed (O_EXCL) once its lock is taken.
    int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (error == EACCES || error == EPERM) {
            struct stat info;
            if (stat(target.c_str(), &info) == 0 && S_ISBLK(info.st_mode))
                return Failure{std::string(std::strerror(error)) + ": a disk device needs root (sudo)"};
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
    if (S_ISBLK(info.st_mode)) {
        if (forWriting && faccessat(AT_FDCWD, FdName(fd).c_str(), W_OK, AT_EACCESS) != 0 && errno != EROFS) {
            int error = errno;
            close(fd);
            return Failure{std::string(std::strerror(error)) + ": a disk device needs root (sudo)"};
        }
        return OpenBlockDevice(target, fd, info, forWriting);
    }
    if (S_ISREG(info.st_mode)) return OpenImageFile(target, fd, info, forWriting);
    close(fd);
    return Failure{std::string("is ") + KindOfFile(info.st_mode) +
                   ", neither a folder, a disk image nor a block device: nothing was changed"};
}

Status MakeWritable(Disk& disk) {
    if (disk.writable) return Ok();
    if (!disk.forWriting) return Failure{"was opened only to be read"};
    DiskReach& reach = *disk.reach;
    switch (disk.kind) {
    case Disk::Kind::Folder:
    case Disk::Kind::Nbd:  // its server was found to take writes when it was opened
        break;
    case Disk::Kind::BlockDevice:
        if (auto reopened = ReopenWritable(reach.held[0], disk.fd); !reopened) return reopened;
        break;
    case Disk::Kind::ImageFile:
        if (disk.format == "raw") {
            if (auto reopened = ReopenWritable(disk.image.fd, disk.fd); !reopened) return reopened;
            break;
        }
        // QEMU opens the image writable only now, in the same daemon.
        if (auto made = MakeExportWritable(reach.exported, disk.format); !made) {
            // A node QEMU cannot reopen (a VMDK's extents, opened by the
            // VMDK driver itself): the export started again writable, which
            // also names any other cause; a daemon that died is the cause.
            if (auto alive = ExportAlive(reach.exported); !alive) return alive;
            if (auto ended = EndExport(reach.exported); !ended) return ended;
            auto started = StartExport(disk.image, disk.facts, true);
            if (!started) return Failure{started.why()};
            reach.exported = *started;
        }
        disk.rawPath = reach.exported.uri;
        ServeExport(disk.reach);
        break;
    }
    disk.writable = true;
    return Ok();
}

Status FlushDisk(Disk& disk) {
    if (!disk.writable) return Ok();
    if (disk.kind == Disk::Kind::Folder) {
        if (disk.fd < 0 || syncfs(disk.fd) != 0)
            return Failure{std::string("what was written may not have reached the drive: ") + std::strerror(errno)};
        return Ok();
    }
    if (auto alive = DiskReachable(disk); !alive) return alive;
    // fsync of a raw file or device; a flush of the NBD disk, which QEMU's
    // export passes on to the image.
    if (auto flushed = disk.blocks.flush(); !flushed) return flushed;
    return DiskReachable(disk);
}

Status DiskReachable(const Disk& disk) {
    if (disk.reach && disk.reach->exported.daemon > 0) return ExportAlive(disk.reach->exported);
    return Ok();
}

Status CloseDisk(Disk& disk) {
    std::string why;
    if (!disk.reach) return Ok();
    DiskReach& reach = *disk.reach;
    // A daemon's end that the run has reported already is not said twice.
    bool endTold = reach.exported.endTold;
    if (disk.writable)
        if (auto flushed = FlushDisk(disk); !flushed && !endTold) why = flushed.why();
    // The raw file is let go before the export's daemon ends.
    if (disk.fd >= 0) close(disk.fd);
    disk.fd = -1;
    reach.fd = -1;
    if (!reach.exported.folder.empty())
        if (auto ended = EndExport(reach.exported); !ended && why.empty()) why = ended.why();
    CloseNbd(reach.nbd);
    reach.nbd = nullptr;
    for (int fd : reach.held) close(fd);
    reach.held.clear();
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


}  // namespace setup
