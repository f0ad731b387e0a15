// Drive C: as a mounted folder: worked on through file descriptors, one
// component at a time and never through a link; a file that replaces
// another is written under its scratch name and renamed over it.
#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "setup/drive_backends.h"

namespace setup {

using tools::Failure;
using tools::Ok;
using tools::Outcome;
using tools::Status;

namespace {

// Writes all of `bytes`; 0, or why not (a short write that says nothing
// is a full disk).
int WriteAll(int fd, const std::string& bytes) {
    // The offset moves only by what write took, so a partial write goes on from the first byte not
    // yet taken. Empty `bytes` gives 0 without a call to write.
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // Nothing was taken when a signal cut the call short, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// The mode bits answer first, for read-only alone. Where the file system knows the FAT ioctl, its
// answer replaces that one and fills in the other three; elsewhere hidden, system and archive keep
// their defaults.
Attributes HostAttributes(int fd) {
    Attributes attributes;
    struct stat info;
    // Read-only means that nobody may write: 0444 is read-only, 0644 is not.
    if (fstat(fd, &info) == 0) attributes.readOnly = (info.st_mode & 0222) == 0;
    uint32_t fat = 0;
    if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &fat) == 0) {
        attributes.readOnly = (fat & ATTR_RO) != 0;
        attributes.hidden = (fat & ATTR_HIDDEN) != 0;
        attributes.system = (fat & ATTR_SYS) != 0;
        attributes.archive = (fat & ATTR_ARCH) != 0;
    }
    return attributes;
}

// Sets the FAT attributes where the ioctl works and the mode elsewhere, never both. `mode` counts
// only in the second case, where hidden, system and archive have nowhere to go.
void SetHostAttributes(int fd, const Attributes& attributes, mode_t mode) {
    uint32_t fat = 0;
    if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &fat) == 0) {
        // Only these four bits are replaced; the others go back as they were read. With 20h on the
        // disk and only readOnly wanted, 20h is cleared and 01h set.
        fat = (fat & ~static_cast<uint32_t>(ATTR_RO | ATTR_HIDDEN | ATTR_SYS | ATTR_ARCH)) |
              (attributes.readOnly ? ATTR_RO : 0) | (attributes.hidden ? ATTR_HIDDEN : 0) |
              (attributes.system ? ATTR_SYS : 0) | (attributes.archive ? ATTR_ARCH : 0);
        ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &fat);
        return;
    }
    fchmod(fd, attributes.readOnly ? mode & ~static_cast<mode_t>(0222) : mode);
}

// What a new file gets: 0666 under the umask.
mode_t NewFileMode() {
    // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives
    // 0644.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

Outcome<std::vector<Entry>> ListHostFolder(int fd, const std::string& folder) {
    // A new open of "." rather than a dup: closedir closes this one and leaves the caller's `fd`
    // open, and the reading position is not shared with it.
    int copy = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
    if (dir == nullptr) return Failure{DosName(folder) + ": " + Reason(errno)};
    std::vector<Entry> entries;
    while (dirent* found = readdir(dir)) {
        std::string name = found->d_name;
        if (name == "." || name == "..") continue;
        struct stat info;
        // An entry that went away since readdir is passed over. A link is described as itself, so
        // a link to a folder has `link` set and `folder` not, which HostFolder relies on to refuse
        // it.
        if (fstatat(dirfd(dir), found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        Entry entry;
        entry.name = entry.shortName = name;
        entry.folder = S_ISDIR(info.st_mode);
        entry.link = S_ISLNK(info.st_mode);
        entries.push_back(entry);
    }
    closedir(dir);
    return entries;
}

// A descriptor of the folder, each component spelt as the drive has it;
// a link anywhere on the way is refused, never followed.
Outcome<int> HostFolder(Drive& drive, const std::string& folder) {
    // The walk closes each descriptor it leaves, so it starts from one of its own and not from the
    // drive's. An empty `folder` gives this one back. The caller closes what it gets.
    int fd = openat(drive.disk.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> parts = Components(folder);
    for (std::size_t i = 0; i < parts.size() && fd >= 0; ++i) {
        // O_NOFOLLOW does not stop "..", which could climb out of the drive.
        if (parts[i] == "." || parts[i] == "..") {
            close(fd);
            return Failure{DosName(folder) + ": a path with . or .. in it"};
        }
        auto entries = Listing(drive, Join(parts, i));
        // When the listing fails or lacks the name, the name is tried as given, and openat says
        // what is wrong.
        const Entry* entry = entries ? FindEntry(**entries, parts[i]) : nullptr;
        if (entry != nullptr && entry->link) {
            close(fd);
            return Failure{DosName(Join(parts, i + 1)) + ": is a symbolic link, which a FAT drive cannot hold"};
        }
        // O_NOFOLLOW guards only the last component of a path, hence one open for each. It also
        // refuses a name that became a link after it was listed.
        int next = openat(fd, (entry != nullptr ? entry->name : parts[i]).c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Kept before close, which may change errno.
        int saved = errno;
        close(fd);
        if (next < 0) return Failure{DosName(Join(parts, i + 1)) + ": " + Reason(saved)};
        fd = next;
    }
    // Only a failure to open the drive's root comes here; a failed step has returned from within
    // the loop.
    if (fd < 0) return Failure{DosName(folder) + ": " + Reason(errno)};
    return fd;
}

// Runs `act` with a descriptor of the folder that holds `path`.
template <typename Act>
Status InParent(Drive& drive, const std::string& path, Act act) {
    auto parent = HostFolder(drive, Parent(Spelt(drive, path)));
    if (!parent) return Failure{parent.why()};
    Status result = act(*parent, LastName(Spelt(drive, path)));
    close(*parent);
    // Even an `act` that failed may have changed the folder, so the listings are dropped either
    // way. HostWrite needs this to find files' places in folders it has just made.
    drive.listings.clear();
    return result;
}

// Stops at the first failure, and what was deleted before it stays deleted.
Status HostDelete(Drive& drive, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        Status deleted = InParent(drive, path, [&](int parent, const std::string& name) -> Status {
            // A file already gone counts as deleted, so a list can be gone through again. A
            // missing parent folder is still a failure, from InParent.
            if (unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
                return Failure{DosName(path) + ": cannot be deleted (" + Reason(errno) + ")"};
            return Ok();
        });
        if (!deleted) return deleted;
    }
    return Ok();
}

// Folders are made in the order given, so a parent must come before its child. A failure ends the
// run without taking back what was made.
Status HostWrite(Drive& drive, const std::vector<std::string>& folders, const std::vector<NewFile>& files) {
    for (const std::string& folder : folders) {
        Status made = InParent(drive, folder, [&](int parent, const std::string& name) -> Status {
            if (mkdirat(parent, name.c_str(), 0777) != 0) return Failure{DosName(folder) + ": " + Reason(errno)};
            return Ok();
        });
        if (!made) return made;
    }
    for (const NewFile& file : files) {
        mode_t mode = NewFileMode();
        bool keepsMode = false;
        if (!file.takesModeOf.empty()) {
            // Its result is not needed: when the file is missing, a link or out of reach, `mode`
            // stays that of a new file.
            InParent(drive, file.takesModeOf, [&](int parent, const std::string& name) -> Status {
                struct stat info;
                if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
                    mode = info.st_mode & 0777;
                    keepsMode = true;
                }
                return Ok();
            });
        }
        Status written = InParent(drive, file.path, [&](int parent, const std::string& name) -> Status {
            // O_EXCL refuses a name that is already there, so an existing file is never written
            // over here.
            int fd = openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) return Failure{DosName(file.path) + ": " + Reason(errno)};
            int saved = WriteAll(fd, file.bytes);
            bool whole = saved == 0;
            // The bytes are on the disk before a later rename can give them the name of the file
            // they replace.
            if (whole && fsync(fd) != 0) whole = false, saved = errno;
            // Unlike the mode given to openat, this one is not cut down by the umask.
            if (whole && keepsMode) fchmod(fd, mode);
            // Comes after the mode is set because, without the FAT ioctl, it sets the mode again
            // from the same value: 0664 with readOnly ends as 0444.
            if (whole && !(file.attributes == Attributes{})) SetHostAttributes(fd, file.attributes, mode);
            // Closed on every path, but its error counts only when nothing failed earlier, so the
            // first reason is the one reported.
            if (close(fd) != 0 && whole) whole = false, saved = errno;
            if (!whole) return Failure{DosName(file.path) + ": cannot be written (" + Reason(saved) + ")"};
            return Ok();
        });
        if (!written) return written;
    }
    return Ok();
}

Status HostPutInPlace(Drive& drive, const std::string& path, const std::string& to) {
    std::string spelt = Spelt(drive, to);
    return InParent(drive, path, [&](int parent, const std::string& name) -> Status {
        // Both names are looked up in the folder of `path`, so `to` must lie in that folder too.
        // The rename is one step: the name leads to the old file or the new one.
        if (renameat(parent, name.c_str(), parent, LastName(spelt).c_str()) != 0)
            return Failure{DosName(to) + ": cannot be put in place (" + Reason(errno) + ")"};
        // The rename is a change to the folder, so it is the folder that is flushed.
        fsync(parent);
        return Ok();
    });
}

Status HostRemoveFolder(Drive& drive, const std::string& folder) {
    return InParent(drive, folder, [&](int parent, const std::string& name) -> Status {
        // Removes an empty folder only, and a missing one is a failure, unlike in HostDelete.
        if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0)
            return Failure{DosName(folder) + ": cannot be removed (" + Reason(errno) + ")"};
        return Ok();
    });
}

}  // namespace

namespace folder_drive {

Outcome<std::vector<Entry>> List(Drive& drive, const std::string& folder) {
    auto fd = HostFolder(drive, folder);
    if (!fd) return Failure{fd.why()};
    auto listed = ListHostFolder(*fd, folder);
    close(*fd);
    return listed;
}

Outcome<std::string> Read(Drive& drive, const std::string& path, const Entry& entry, std::size_t limit) {
    auto parent = HostFolder(drive, Parent(Spelt(drive, path)));
    if (!parent) return Failure{parent.why()};
    // Without O_NONBLOCK, opening a pipe would wait for a writer; this way it opens and the check
    // below refuses it.
    int fd = openat(*parent, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int saved = errno;
    close(*parent);
    struct stat info;
    if (fd < 0) return Failure{DosName(path) + ": " + Reason(saved)};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return Failure{DosName(path) + ": is not a file"};
    }
    if (static_cast<uint64_t>(info.st_size) > limit) {
        close(fd);
        return Failure{DosName(path) + ": is over " + std::to_string(limit / 1024) + " KiB"};
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    ssize_t n;
    // The file may grow after fstat, so the size is watched here too. Reading stops once past
    // `limit`, with at most one chunk more than that held.
    while ((n = read(fd, chunk, sizeof chunk)) > 0 && bytes.size() <= limit)
        bytes.append(chunk, static_cast<std::size_t>(n));
    close(fd);
    if (n < 0) return Failure{DosName(path) + ": cannot be read"};
    if (bytes.size() > limit) return Failure{DosName(path) + ": is over " + std::to_string(limit / 1024) + " KiB"};
    return bytes;
}

Outcome<Attributes> AttributesOf(Drive& drive, const std::string& path, const Entry& entry) {
    auto parent = HostFolder(drive, Parent(Spelt(drive, path)));
    if (!parent) return Failure{parent.why()};
    int fd = openat(*parent, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int saved = errno;
    close(*parent);
    if (fd < 0) return Failure{DosName(path) + ": " + Reason(saved)};
    Attributes attributes = HostAttributes(fd);
    close(fd);
    return attributes;
}

DriveOperations Operations(Drive& drive) {
    DriveOperations operations;
    // The functions keep this pointer, so the drive must outlive the operations.
    Drive* d = &drive;
    operations.deleteFiles = [d](const std::vector<std::string>& paths) { return HostDelete(*d, paths); };
    // A file put in place later is written under its scratch name (its path): a rename puts it there.
    operations.write = [d](const std::vector<std::string>& folders, const std::vector<NewFile>& files,
                           const std::set<std::string>&) { return HostWrite(*d, folders, files); };
    operations.flush = [d]() { return FlushDisk(d->disk); };
    operations.putInPlace = [d](const std::string& path, const std::string& to) { return HostPutInPlace(*d, path, to); };
    operations.removeFolder = [d](const std::string& path) { return HostRemoveFolder(*d, path); };
    operations.exists = [d](const std::string& path) -> Outcome<bool> {
        // Dropped first, so that the answer comes from the folder as it is now.
        d->listings.clear();
        auto entry = EntryAt(*d, path);
        if (!entry) return Failure{entry.why()};
        return entry->has_value();
    };
    operations.interrupted = []() { return PendingInterruption() != 0; };
    operations.finishing = []() { HandleInterruptions(Interruptions::Wait); };
    return operations;
}

}  // namespace folder_drive

}  // namespace setup
