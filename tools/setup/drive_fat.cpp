// Drive C: as a disk's FAT volume: read straight from its sectors, changed
// through mtools, given the open disk as /proc/self/fd/N so that no
// character of the user's path reaches mtools.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "common/bytes.h"
#include "setup/drive_backends.h"

namespace setup {

using tools::Failure;
using tools::Ok;
using tools::Outcome;
using tools::Status;

namespace {

ToolRun RunMtools(const Drive& drive, const std::string& tool, const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {tool, "-i", drive.mtoolsImage};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ToolRun run = RunTool(command);
    // A tool that failed because the image's export died says so, not what it saw.
    if (run.status != 0)
        if (auto reachable = DiskReachable(drive.disk); !reachable) run.err = reachable.why();
    return run;
}

// mtools' words for a failure, in one line: every message of mtools is
// matched here and nowhere else.
std::string MtoolsFailure(const ToolRun& run, const std::string& otherwise) {
    if (run.status == 127) return "mtools is not installed (Debian's package mtools)";
    if (run.status == -1 && PendingInterruption() != 0) return "interrupted";
    std::string text = run.err;
    // Said of every block device that keeps no geometry, such as a loop device.
    while (text.compare(0, 28, "Could not get geometry of de") == 0 && text.find('\n') != std::string::npos)
        text.erase(0, text.find('\n') + 1);
    std::size_t end = text.find('\n');
    if (end != std::string::npos) text.erase(end);
    std::string upper = tools::Upper(text);
    if (upper.find("DISK FULL") != std::string::npos) return "the disk is full";
    if (upper.find("NO SPACE LEFT ON DEVICE") != std::string::npos)
        return "the file system that holds the image is full (No space left on device)";
    if (upper.find("NO DIRECTORY SLOTS") != std::string::npos || upper.find("DIRECTORY FULL") != std::string::npos)
        return "the folder has no free entry (a full root folder)";
    if (run.status == -1) return otherwise + " (mtools was ended)";
    return text.empty() ? otherwise : text;
}

// The path as mtools is given it: "::/" and each part by the 8.3 name the
// drive holds where there is one, so that no long name's bytes reach mtools.
std::string MtoolsPath(Drive& drive, const std::string& path) {
    std::vector<std::string> parts = Components(path);
    std::string result = "::/", folder;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto entries = FolderEntries(drive, folder);
        const Entry* entry = entries ? FindEntry(*entries, parts[i]) : nullptr;
        std::string name = entry != nullptr ? entry->shortName : parts[i];
        result += (i > 0 ? "/" : "") + name;
        folder = InFolder(folder, entry != nullptr ? entry->name : parts[i]);
    }
    return result;
}

// A folder of files on the host for one mtools run, removed after it (and
// with the run's scratch folder when interrupted).
struct StagingFolder {
    std::string path;
    StagingFolder() {
        static int made = 0;
        auto scratch = HostScratchFolder();
        if (!scratch) return;
        std::string name = *scratch + "/" + std::to_string(made++);
        if (mkdir(name.c_str(), 0700) == 0) path = name;
    }
    ~StagingFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
};

// Writes all of `bytes`; 0, or why not (a short write that says nothing
// is a full disk).
int WriteAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

bool WriteHostFile(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    int failed = WriteAll(fd, bytes);
    if (close(fd) != 0 && failed == 0) failed = errno;
    errno = failed;
    return failed == 0;
}

std::string AttributeLetters(const Attributes& attributes) {
    std::string letters;
    letters += attributes.readOnly ? "+r" : "-r";
    letters += attributes.hidden ? " +h" : " -h";
    letters += attributes.system ? " +s" : " -s";
    letters += attributes.archive ? " +a" : " -a";
    return letters;
}

Attributes FatAttributes(uint8_t bits) {
    return Attributes{(bits & 0x01) != 0, (bits & 0x02) != 0, (bits & 0x04) != 0, (bits & 0x20) != 0};
}

Status MtoolsDelete(Drive& drive, const std::vector<std::string>& paths) {
    std::vector<std::string> arguments;
    for (const std::string& path : paths) arguments.push_back(MtoolsPath(drive, path));
    ToolRun run = RunMtools(drive, "mdel", arguments);
    drive.listings.clear();
    if (run.status != 0) return Failure{DosName(paths.front()) + ": " + MtoolsFailure(run, "cannot be deleted")};
    return Ok();
}

// The new folders and files, staged on this machine as the tree they make
// on the drive, go over in one mcopy; then the attributes that are not a
// new file's own.
Status MtoolsWrite(Drive& drive, const std::vector<std::string>& folders, const std::vector<NewFile>& files) {
    errno = 0;
    StagingFolder staging;
    if (staging.path.empty())
        return Failure{"no room for scratch files on this machine (TMPDIR): " +
                       std::string(errno != 0 ? std::strerror(errno) : "its folder cannot be made")};
    auto local = [&staging](const std::string& path) {
        std::string host = staging.path;
        for (const std::string& part : Components(path)) host += "/" + part;
        return host;
    };
    std::set<std::string> tops;
    std::error_code error;
    for (const std::string& folder : folders) {
        std::string spelt = Spelt(drive, folder);
        std::filesystem::create_directories(local(spelt), error);
        if (error) return Failure{"no room for scratch files on this machine (TMPDIR): " + error.message()};
        tops.insert(Components(spelt).front());
    }
    for (const NewFile& file : files) {
        std::string spelt = Spelt(drive, file.path);
        std::filesystem::create_directories(local(Parent(spelt)), error);
        if (error || !WriteHostFile(local(spelt), file.bytes))
            return Failure{"no room for scratch files on this machine (TMPDIR): " +
                           (error ? error.message() : std::string(std::strerror(errno)))};
        tops.insert(Components(spelt).front());
    }
    if (tops.empty()) return Ok();
    std::vector<std::string> arguments = {"-s", "-o"};
    for (const std::string& top : tops) arguments.push_back(local(top));
    arguments.push_back("::/");
    ToolRun run = RunMtools(drive, "mcopy", arguments);
    drive.listings.clear();
    if (run.status != 0) {
        std::string what = files.empty() ? DosName(folders.back()) : DosName(files.back().path);
        return Failure{what + ": " + MtoolsFailure(run, "cannot be written")};
    }
    for (const NewFile& file : files) {
        if (file.attributes == Attributes{}) continue;
        std::vector<std::string> letters;
        std::string word;
        for (char c : AttributeLetters(file.attributes) + " ") {
            if (c != ' ') word += c;
            else if (!word.empty()) letters.push_back(word), word.clear();
        }
        letters.push_back(MtoolsPath(drive, file.path));
        ToolRun set = RunMtools(drive, "mattrib", letters);
        if (set.status != 0)
            return Failure{DosName(file.path) + ": " + MtoolsFailure(set, "its attributes cannot be set")};
    }
    return Ok();
}

Status MtoolsPutInPlace(Drive& drive, const std::string& path, const std::string& to) {
    std::string folder = MtoolsPath(drive, Parent(to));
    std::string name = LastName(Spelt(drive, to));
    std::string destination = folder.size() > 3 ? folder + "/" + name : folder + name;
    ToolRun run = RunMtools(drive, "mmove", {"-o", MtoolsPath(drive, path), destination});
    drive.listings.clear();
    if (run.status != 0) return Failure{DosName(to) + ": " + MtoolsFailure(run, "cannot be put in place")};
    return Ok();
}

Status MtoolsRemoveFolder(Drive& drive, const std::string& folder) {
    ToolRun run = RunMtools(drive, "mrd", {MtoolsPath(drive, folder)});
    drive.listings.clear();
    if (run.status != 0) return Failure{DosName(folder) + ": " + MtoolsFailure(run, "cannot be removed")};
    return Ok();
}

// ---- a disk: its sectors ----

ReadDisk SectorReader(const Drive& drive) {
    Blocks blocks = drive.disk.blocks;
    return [blocks](uint64_t offset, std::size_t count) {
        // Short at the disk's end, empty on a failure, as the readers above expect.
        if (offset >= blocks.size) return std::string();
        auto bytes = blocks.read(offset, std::min<uint64_t>(count, blocks.size - offset));
        return bytes ? *bytes : std::string();
    };
}

// Writes go to the disk's blocks, where the reads come from.
fat::WriteDisk SectorWriter(const Drive& drive) {
    Blocks blocks = drive.disk.blocks;
    return [blocks](uint64_t offset, const std::string& bytes) { return static_cast<bool>(blocks.write(offset, bytes)); };
}

}  // namespace

namespace fat_drive {

Status Open(Drive& drive, int partition) {
    auto volume = FindVolume(SectorReader(drive), partition);
    if (!volume) return Failure{volume.why()};
    drive.volume = *volume;
    auto layout = fat::ReadLayout(SectorReader(drive), volume->firstSector * 512);
    if (!layout) return Failure{"C: (" + DescribeVolume(*volume) + "): " + layout.why()};
    drive.layout = *layout;
    drive.mtoolsImage = RawName(drive.disk) + "@@" + std::to_string(volume->firstSector * 512);
    return Ok();
}

Outcome<std::vector<Entry>> List(Drive& drive, const std::string& folder) {
    uint32_t cluster = 0;
    if (!Components(folder).empty()) {
        auto entry = EntryAt(drive, folder);
        if (!entry) return Failure{entry.why()};
        if (!*entry || !(*entry)->folder) return Failure{DosName(folder) + ": is not a folder"};
        cluster = (*entry)->fat.cluster;
        if (cluster == 0) return Failure{DosName(folder) + ": a folder entry without clusters (a damaged drive)"};
    }
    auto listed = fat::ListFolder(SectorReader(drive), drive.layout, cluster);
    if (!listed) return Failure{DosName(folder) + ": " + listed.why()};
    std::vector<Entry> entries;
    for (const fat::FolderEntry& found : *listed) {
        Entry entry;
        entry.name = found.name;
        entry.shortName = found.shortName;
        entry.folder = found.IsFolder();
        entry.fat = found;
        entries.push_back(entry);
    }
    return entries;
}

Outcome<std::string> Read(Drive& drive, const std::string& path, const Entry& entry, std::size_t limit) {
    auto bytes = fat::ReadFile(SectorReader(drive), drive.layout, entry.fat, limit);
    if (!bytes) return Failure{DosName(path) + ": " + bytes.why()};
    return bytes;
}

Attributes AttributesOf(const Entry& entry) { return FatAttributes(entry.fat.attributes); }

DriveOperations Operations(Drive& drive) {
    DriveOperations operations;
    Drive* d = &drive;
    operations.deleteFiles = [d](const std::vector<std::string>& paths) { return MtoolsDelete(*d, paths); };
    operations.write = [d](const std::vector<std::string>& folders, const std::vector<NewFile>& files) {
        return MtoolsWrite(*d, folders, files);
    };
    operations.flush = [d]() { return FlushDisk(d->disk); };
    operations.putInPlace = [d](const std::string& path, const std::string& to) { return MtoolsPutInPlace(*d, path, to); };
    operations.removeFolder = [d](const std::string& path) { return MtoolsRemoveFolder(*d, path); };
    operations.exists = [d](const std::string& path) -> Outcome<bool> {
        d->listings.clear();
        auto entry = EntryAt(*d, path);
        if (!entry) return Failure{entry.why()};
        return entry->has_value();
    };
    operations.interrupted = []() { return PendingInterruption() != 0; };
    operations.finishing = []() { HandleInterruptions(Interruptions::Wait); };
    operations.forgetCache = [d]() { posix_fadvise(d->disk.fd, 0, 0, POSIX_FADV_DONTNEED); };
        operations.noteFreeClusters = [d]() -> Status {
            auto noted = fat::NoteFreeClusters(SectorReader(*d), d->layout);
            if (!noted) return Failure{"C: " + noted.why()};
            d->freeBeforeRun = std::move(*noted);
            return Ok();
        };
        operations.freeClustersTakenSince = [d]() -> Outcome<uint32_t> {
            auto freed = fat::FreeClustersTakenSince(SectorReader(*d), SectorWriter(*d), d->layout, d->freeBeforeRun);
            if (!freed) return Failure{freed.why()};
            return *freed;
        };
        operations.holds = [d](const NewFile& file) -> Outcome<bool> {
            d->listings.clear();
            auto entry = EntryAt(*d, file.path);
            if (!entry) return Failure{entry.why()};
            if (!*entry || (*entry)->folder || (*entry)->fat.size != file.bytes.size() ||
                !(FatAttributes((*entry)->fat.attributes) == file.attributes))
                return false;
            auto bytes = fat::ReadFile(SectorReader(*d), d->layout, (*entry)->fat, file.bytes.size());
            if (!bytes) return Failure{DosName(file.path) + ": " + bytes.why()};
            return *bytes == file.bytes;
        };
        operations.clustersTakenSince = [d]() -> Outcome<uint32_t> {
            return fat::FreeClustersTakenSince(SectorReader(*d), nullptr, d->layout, d->freeBeforeRun);
        };
    return operations;
}

}  // namespace fat_drive

}  // namespace setup
