// Opening the target of a run: a folder, or a raw disk image file.
#include "setup/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace setup {

tools::Outcome<Disk> OpenDisk(const std::string& target, bool forWriting) {
    struct stat info;
    if (stat(target.c_str(), &info) != 0) return tools::Failure{std::strerror(errno)};
    if (forWriting && (info.st_mode & 0222) == 0) return tools::Failure{"is read-only: nothing was changed"};
    Disk disk;
    disk.target = target;
    disk.rawPath = target;
    if (S_ISDIR(info.st_mode)) {
        disk.kind = Disk::Kind::Folder;
        disk.fd = open(target.c_str(), O_RDONLY | O_DIRECTORY);
    } else if (S_ISREG(info.st_mode)) {
        disk.kind = Disk::Kind::ImageFile;
        disk.format = "raw";
        disk.fd = open(target.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_NONBLOCK);
    } else {
        return tools::Failure{"is neither a folder nor a disk image"};
    }
    if (disk.fd < 0) return tools::Failure{std::strerror(errno)};
    disk.writable = forWriting;
    return disk;
}

tools::Status CloseDisk(Disk& disk) {
    bool synced = !disk.writable || fsync(disk.fd) == 0;
    int saved = errno;
    close(disk.fd);
    disk.fd = -1;
    if (!synced) return tools::Failure{std::string("cannot be written out: ") + std::strerror(saved)};
    return tools::Ok();
}

}  // namespace setup
