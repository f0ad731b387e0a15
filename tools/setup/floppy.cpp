// vlogo-setup floppy: the image formatted and filled by the FAT layer over
// the blocks of a scratch file, which becomes the user's file only once it
// is whole and on the disk.
#include "setup/floppy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/bytes.h"
#include "mklogo/files.h"
#include "platform/logo_files.h"
#include "setup/blocks.h"
#include "setup/child_processes.h"
#include "setup/fat_volume.h"
#include "setup/plans.h"
#include "source_time.h"

namespace setup::floppy {

using tools::Failure;
using tools::Outcome;
using tools::Status;

namespace {

constexpr uint64_t FloppySectors = 2880;  // 1.44 MB: 80 tracks, 2 sides, 18 sectors
constexpr uint64_t FloppyBytes = FloppySectors * 512;
constexpr std::size_t LargestCarried = 65536;  // SETUP.COM and README.TXT are far smaller

std::string Why(int error) { return std::strerror(error); }

// VLOGO's source time as a folder entry holds it, in UTC (DOS keeps no
// zone); before 1980 DOS's first moment, after 2107 its last.
fat::DosStamp SourceStamp() {
    std::time_t when = static_cast<std::time_t>(VLOGO_SOURCE_TIME);
    std::tm utc{};
    gmtime_r(&when, &utc);
    fat::DosStamp stamp;
    int year = utc.tm_year + 1900;
    if (year < 1980) return stamp;
    if (year > 2107) return fat::DosStamp{static_cast<uint16_t>(127 << 9 | 12 << 5 | 31), static_cast<uint16_t>(23 << 11 | 59 << 5 | 29)};
    stamp.date = static_cast<uint16_t>((year - 1980) << 9 | (utc.tm_mon + 1) << 5 | utc.tm_mday);
    stamp.time = static_cast<uint16_t>(utc.tm_hour << 11 | utc.tm_min << 5 | utc.tm_sec / 2);
    return stamp;
}

Outcome<std::string> ReadCarried(const std::string& path) {
    auto read = mklogo::ReadFileUpTo(path, LargestCarried);
    if (!read) return Failure{path + ": " + read.why()};
    if (read->tooLarge) return Failure{path + ": larger than " + tools::Grouped(LargestCarried) + " bytes"};
    return std::string(read->bytes.begin(), read->bytes.end());
}

// The scratch file: removed on every way out unless it was put in place,
// and by the signal handler while it is registered.
struct Scratch {
    std::string path;
    int fd = -1;
    int slot = -1;
    bool placed = false;
    ~Scratch() {
        if (fd >= 0) close(fd);
        if (placed || path.empty()) return;
        if (slot >= 0) cleanup::UndoNow(slot);
        else unlink(path.c_str());
    }
};

// The blocks of the scratch file. Nothing but this run knows the file
// until it is renamed, so the FAT layer's flushes between its steps need
// not reach the disk: the one fsync before the rename is what counts.
Blocks FileBlocks(int fd) {
    Blocks blocks;
    blocks.size = FloppyBytes;
    blocks.read = [fd](uint64_t offset, std::size_t count) -> Outcome<std::string> {
        std::string bytes(count, '\0');
        for (std::size_t done = 0; done < count;) {
            ssize_t got = pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return Failure{Why(errno)};
            if (got == 0) return Failure{"the image ends early"};
            done += static_cast<std::size_t>(got);
        }
        return bytes;
    };
    blocks.write = [fd](uint64_t offset, const std::string& bytes) -> Status {
        for (std::size_t done = 0; done < bytes.size();) {
            ssize_t put = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return Failure{Why(errno)};
            done += static_cast<std::size_t>(put);
        }
        return tools::Ok();
    };
    blocks.flush = []() -> Status { return tools::Ok(); };
    return blocks;
}

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Renames `from` to `to` unless something is at `to`: atomically where the
// file system can (renameat2, else a hard link), else after one more look.
Status PutInPlace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return tools::Ok();
    int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return Failure{Why(error)};
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return tools::Ok();
    }
    error = errno;
    if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP) return Failure{Why(error)};
    // A file system without hard links (FAT on a USB stick).
    if (Status free = CheckFree(to); !free) return free;
    if (rename(from.c_str(), to.c_str()) != 0) return Failure{Why(errno)};
    return tools::Ok();
}

Status SyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Failure{"its folder cannot be flushed: " + Why(errno)};
    // Some file systems do not flush folders (EINVAL): the rename is as durable as they make it.
    bool synced = fsync(fd) == 0 || errno == EINVAL;
    int error = errno;
    close(fd);
    if (!synced) return Failure{"its folder cannot be flushed: " + Why(error)};
    return tools::Ok();
}

// The FAT volume of the floppy on `blocks`, holding `files`.
Status Fill(const Blocks& blocks, const std::vector<CarriedFile>& files) {
    fat::FormatOptions options;
    options.bits = 12;
    options.sectorsPerCluster = 1;
    options.label = "VLOGO";
    options.volumeId = VolumeId(files);
    options.labelStamp = SourceStamp();
    if (Status formatted = fat::Format(blocks, 0, FloppySectors, options); !formatted) return formatted;
    auto volume = fat::OpenVolume(blocks, 0);
    if (!volume) return Failure{volume.why()};
    fat::StampEntries(**volume, SourceStamp());
    Status filled = tools::Ok();
    for (const CarriedFile& file : files) {
        auto staged = fat::Stage(**volume, file.bytes);
        if (!staged) {
            filled = Failure{file.name + ": " + staged.why()};
            break;
        }
        filled = fat::AddFile(**volume, "", file.name, *staged, 0x20);  // archive, as DOS writes a new file
        if (!filled) break;
    }
    if (filled) filled = fat::Flush(**volume);
    fat::CloseVolume(*volume);
    return filled;
}

}  // namespace

Outcome<std::vector<CarriedFile>> Contents(const std::string& share, const std::vector<std::string>& logos) {
    std::vector<CarriedFile> files;
    for (const char* name : {"SETUP.COM", ProgramName}) {
        auto bytes = ReadCarried(share + "/" + name);
        if (!bytes) return Failure{bytes.why()};
        files.push_back({name, *bytes});
    }
    for (std::size_t i = 0; i < logos.size() && i < logo_files::LogoCount; ++i)
        files.push_back({logo_files::Names[i], logos[i]});
    std::string readme = share + "/README.TXT";
    if (access(readme.c_str(), F_OK) != 0) readme = share + "/dist/README.TXT";  // a build folder
    auto bytes = ReadCarried(readme);
    if (!bytes) return Failure{bytes.why()};
    files.push_back({"README.TXT", *bytes});
    return files;
}

Status CheckFree(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) return Failure{"is there already: remove it or name another file"};
    if (errno != ENOENT) return Failure{Why(errno)};
    return tools::Ok();
}

uint32_t VolumeId(const std::vector<CarriedFile>& files) {
    // FNV-1a over each name and its bytes, a zero after each, so that no two
    // ways of cutting the same bytes into names and files give one id.
    uint32_t hash = 2166136261u;
    auto add = [&hash](const std::string& bytes) {
        for (char c : bytes) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
        hash *= 16777619u;
    };
    for (const CarriedFile& file : files) {
        add(file.name);
        add(file.bytes);
    }
    return hash;
}

Status Write(const std::string& path, const std::vector<CarriedFile>& files) {
    if (Status free = CheckFree(path); !free) return free;
    HandleEndingSignals(path);
    Scratch scratch;
    std::string pattern = path + ".new-XXXXXX";
    // Made and registered with the signals held, so that an interruption
    // in between cannot leave it.
    HoldEndingSignals(true);
    scratch.fd = mkostemp(pattern.data(), O_CLOEXEC);
    int error = errno;
    if (scratch.fd >= 0) {
        scratch.path = pattern;
        scratch.slot = cleanup::Add(cleanup::Kind::File, 0, pattern);
    }
    HoldEndingSignals(false);
    if (scratch.fd < 0) return Failure{"cannot be made there: " + Why(error)};
    if (scratch.slot < 0) return Failure{"cannot be made: too many things to clean up"};
    // mkostemp makes it 0600: the image gets what a new file gets.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(scratch.fd, 0666 & ~mask) != 0) return Failure{"cannot be made: " + Why(errno)};
    // All its room taken first: a full disk is told at once, never as a
    // write that fails in the middle.
    if (int failed = posix_fallocate(scratch.fd, 0, FloppyBytes); failed != 0)
        return Failure{"no room for the image (" + tools::Grouped(FloppyBytes / 1024) + " KiB): " + Why(failed)};
    if (Status filled = Fill(FileBlocks(scratch.fd), files); !filled) return Failure{"cannot be written: " + filled.why()};
    if (fsync(scratch.fd) != 0) return Failure{"cannot be written: " + Why(errno)};
    if (close(scratch.fd) != 0) {
        scratch.fd = -1;
        return Failure{"cannot be written: " + Why(errno)};
    }
    scratch.fd = -1;
    // From the rename on the image is the user's: an interruption then
    // waits for the report; one before it removes the scratch file.
    HoldEndingSignals(true);
    Status placed = PutInPlace(scratch.path, path);
    if (placed) {
        scratch.placed = true;
        cleanup::Drop(scratch.slot);
        HandleInterruptions(Interruptions::Wait);
    }
    HoldEndingSignals(false);
    if (!placed) return Failure{"cannot be put in place: " + placed.why()};
    if (Status synced = SyncFolder(FolderOf(path)); !synced)
        return Failure{"is written, but " + synced.why()};
    return tools::Ok();
}

}  // namespace setup::floppy
