// Reading and changing drive C: for vlogo-setup. A mounted folder is worked
// on through file descriptors, one component at a time and never through a
// link; a disk's FAT volume is read from its sectors and changed through
// mtools, given the open disk as /proc/self/fd/N so that no character of the
// user's path reaches mtools.
#include "setup/drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "common/bytes.h"
#include "platform/logo_files.h"

namespace setup {

using tools::Failure;
using tools::Ok;
using tools::Outcome;
using tools::Status;

namespace {

std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

std::string Join(const std::vector<std::string>& parts, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) path += (path.empty() ? "" : "\\") + parts[i];
    return path;
}

std::string Parent(const std::string& path) {
    std::vector<std::string> parts = Components(path);
    return Join(parts, parts.empty() ? 0 : parts.size() - 1);
}

std::string LastName(const std::string& path) {
    std::vector<std::string> parts = Components(path);
    return parts.empty() ? "" : parts.back();
}

std::string Key(const std::string& folder) { return tools::Upper(Join(Components(folder), 99)); }

std::string WithName(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "\\" + name;
}

// The entry of that name, blind to case: by its short name first, as DOS
// finds it (it reads no long names), then by its long name.
const Entry* FindEntry(const std::vector<Entry>& entries, const std::string& name) {
    std::string wanted = tools::Upper(name);
    for (const Entry& entry : entries)
        if (tools::Upper(entry.shortName) == wanted) return &entry;
    for (const Entry& entry : entries)
        if (tools::Upper(entry.name) == wanted) return &entry;
    return nullptr;
}

std::string Reason(int error) { return error == ENOSPC ? "the disk is full" : std::strerror(error); }

// ---- a disk: mtools ----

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
        folder = WithName(folder, entry != nullptr ? entry->name : parts[i]);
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

// ---- a mounted folder, through descriptors ----

Attributes HostAttributes(int fd) {
    Attributes attributes;
    struct stat info;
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

void SetHostAttributes(int fd, const Attributes& attributes, mode_t mode) {
    uint32_t fat = 0;
    if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &fat) == 0) {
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
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

Outcome<std::vector<Entry>> ListHostFolder(int fd, const std::string& folder) {
    int copy = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
    if (dir == nullptr) return Failure{DosName(folder) + ": " + Reason(errno)};
    std::vector<Entry> entries;
    while (dirent* found = readdir(dir)) {
        std::string name = found->d_name;
        if (name == "." || name == "..") continue;
        struct stat info;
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

Outcome<const std::vector<Entry>*> Listing(Drive& drive, const std::string& folder);

// A descriptor of the folder, each component spelt as the drive has it;
// a link anywhere on the way is refused, never followed.
Outcome<int> HostFolder(Drive& drive, const std::string& folder) {
    int fd = openat(drive.disk.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> parts = Components(folder);
    for (std::size_t i = 0; i < parts.size() && fd >= 0; ++i) {
        if (parts[i] == "." || parts[i] == "..") {
            close(fd);
            return Failure{DosName(folder) + ": a path with . or .. in it"};
        }
        auto entries = Listing(drive, Join(parts, i));
        const Entry* entry = entries ? FindEntry(**entries, parts[i]) : nullptr;
        if (entry != nullptr && entry->link) {
            close(fd);
            return Failure{DosName(Join(parts, i + 1)) + ": is a symbolic link, which a FAT drive cannot hold"};
        }
        int next = openat(fd, (entry != nullptr ? entry->name : parts[i]).c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int saved = errno;
        close(fd);
        if (next < 0) return Failure{DosName(Join(parts, i + 1)) + ": " + Reason(saved)};
        fd = next;
    }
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
    drive.listings.clear();
    return result;
}

Status HostDelete(Drive& drive, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        Status deleted = InParent(drive, path, [&](int parent, const std::string& name) -> Status {
            if (unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
                return Failure{DosName(path) + ": cannot be deleted (" + Reason(errno) + ")"};
            return Ok();
        });
        if (!deleted) return deleted;
    }
    return Ok();
}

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
            int fd = openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) return Failure{DosName(file.path) + ": " + Reason(errno)};
            int saved = WriteAll(fd, file.bytes);
            bool whole = saved == 0;
            if (whole && fsync(fd) != 0) whole = false, saved = errno;
            if (whole && keepsMode) fchmod(fd, mode);
            if (whole && !(file.attributes == Attributes{})) SetHostAttributes(fd, file.attributes, mode);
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
        if (renameat(parent, name.c_str(), parent, LastName(spelt).c_str()) != 0)
            return Failure{DosName(to) + ": cannot be put in place (" + Reason(errno) + ")"};
        fsync(parent);
        return Ok();
    });
}

Status HostRemoveFolder(Drive& drive, const std::string& folder) {
    return InParent(drive, folder, [&](int parent, const std::string& name) -> Status {
        if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0)
            return Failure{DosName(folder) + ": cannot be removed (" + Reason(errno) + ")"};
        return Ok();
    });
}

Outcome<const std::vector<Entry>*> Listing(Drive& drive, const std::string& folder) {
    std::string key = Key(folder);
    auto known = drive.listings.find(key);
    if (known != drive.listings.end()) return &known->second;
    std::vector<Entry> entries;
    if (IsFolder(drive)) {
        auto fd = HostFolder(drive, folder);
        if (!fd) return Failure{fd.why()};
        auto listed = ListHostFolder(*fd, folder);
        close(*fd);
        if (!listed) return Failure{listed.why()};
        entries = std::move(*listed);
    } else {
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
        for (const fat::FolderEntry& found : *listed) {
            Entry entry;
            entry.name = found.name;
            entry.shortName = found.shortName;
            entry.folder = found.IsFolder();
            entry.fat = found;
            entries.push_back(entry);
        }
    }
    return &(drive.listings[key] = std::move(entries));
}

}  // namespace

std::string ScratchPath(const std::string& path) {
    std::string name = LastName(path);
    name = name.substr(0, logo_files::ScratchStemLength(name.data(), static_cast<int>(name.size()))) +
           logo_files::ScratchExtension;
    return WithName(Parent(path), name);
}

bool IsFolder(const Drive& drive) { return drive.disk.kind == Disk::Kind::Folder; }

std::string Spelt(Drive& drive, const std::string& path) {
    std::vector<std::string> parts = Components(path);
    std::string spelt;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto entries = Listing(drive, spelt);
        const Entry* entry = entries ? FindEntry(**entries, parts[i]) : nullptr;
        spelt = WithName(spelt, entry != nullptr ? entry->name : parts[i]);
    }
    return spelt;
}

Outcome<Drive> OpenDrive(const std::string& target, int partition, bool forWriting) {
    auto disk = OpenDisk(target, forWriting);
    if (!disk) return Failure{disk.why()};
    Drive drive;
    drive.disk = *disk;
    if (IsFolder(drive)) {
        if (partition != 0) {
            CloseDisk(drive.disk);
            return Failure{"--partition is for disks, not folders"};
        }
        // Everything below is reached through the descriptor the folder was checked on.
        return drive;
    }
    auto volume = FindVolume(SectorReader(drive), partition);
    if (!volume) {
        CloseDisk(drive.disk);
        return Failure{volume.why()};
    }
    drive.volume = *volume;
    auto layout = fat::ReadLayout(SectorReader(drive), volume->firstSector * 512);
    if (!layout) {
        CloseDisk(drive.disk);
        return Failure{"C: (" + DescribeVolume(*volume) + "): " + layout.why()};
    }
    drive.layout = *layout;
    drive.mtoolsImage = RawName(drive.disk) + "@@" + std::to_string(volume->firstSector * 512);
    return drive;
}

Outcome<std::optional<Entry>> EntryAt(Drive& drive, const std::string& path) {
    // Down from the root, so that a folder that is not there is never read.
    std::vector<std::string> parts = Components(path);
    std::optional<Entry> found = Entry{"", "", true, false, {}};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!found->folder || found->link) return std::optional<Entry>();
        auto entries = Listing(drive, Join(parts, i));
        if (!entries) return Failure{entries.why()};
        const Entry* entry = FindEntry(**entries, parts[i]);
        if (entry == nullptr) return std::optional<Entry>();
        found = *entry;
    }
    return found;
}

Outcome<std::vector<Entry>> FolderEntries(Drive& drive, const std::string& folder) {
    auto entry = EntryAt(drive, folder);
    if (!entry) return Failure{entry.why()};
    if (!*entry || !(*entry)->folder || (*entry)->link) return std::vector<Entry>();
    auto entries = Listing(drive, folder);
    if (!entries) return Failure{entries.why()};
    return **entries;
}

Outcome<std::map<std::string, std::string>> ReadFiles(Drive& drive, const std::vector<std::string>& paths,
                                                      std::size_t limit) {
    std::map<std::string, std::string> files;
    for (const std::string& path : paths) {
        auto entry = EntryAt(drive, path);
        if (!entry) return Failure{entry.why()};
        if (!*entry || (*entry)->folder) continue;
        if ((*entry)->link) return Failure{DosName(path) + ": is a symbolic link, which a FAT drive cannot hold"};
        if (!IsFolder(drive)) {
            auto bytes = fat::ReadFile(SectorReader(drive), drive.layout, (*entry)->fat, limit);
            if (!bytes) return Failure{DosName(path) + ": " + bytes.why()};
            files[path] = std::move(*bytes);
            continue;
        }
        auto parent = HostFolder(drive, Parent(Spelt(drive, path)));
        if (!parent) return Failure{parent.why()};
        int fd = openat(*parent, (*entry)->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
        while ((n = read(fd, chunk, sizeof chunk)) > 0 && bytes.size() <= limit)
            bytes.append(chunk, static_cast<std::size_t>(n));
        close(fd);
        if (n < 0) return Failure{DosName(path) + ": cannot be read"};
        if (bytes.size() > limit) return Failure{DosName(path) + ": is over " + std::to_string(limit / 1024) + " KiB"};
        files[path] = std::move(bytes);
    }
    return files;
}

Outcome<Attributes> ReadAttributes(Drive& drive, const std::string& path) {
    auto entry = EntryAt(drive, path);
    if (!entry) return Failure{entry.why()};
    if (!*entry) return Failure{DosName(path) + ": is not there"};
    if (!IsFolder(drive)) return FatAttributes((*entry)->fat.attributes);
    auto parent = HostFolder(drive, Parent(Spelt(drive, path)));
    if (!parent) return Failure{parent.why()};
    int fd = openat(*parent, (*entry)->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int saved = errno;
    close(*parent);
    if (fd < 0) return Failure{DosName(path) + ": " + Reason(saved)};
    Attributes attributes = HostAttributes(fd);
    close(fd);
    return attributes;
}

DriveOperations Operations(Drive& drive) {
    DriveOperations operations;
    Drive* d = &drive;
    bool folder = IsFolder(drive);
    operations.deleteFiles = [d, folder](const std::vector<std::string>& paths) {
        return folder ? HostDelete(*d, paths) : MtoolsDelete(*d, paths);
    };
    operations.write = [d, folder](const std::vector<std::string>& folders, const std::vector<NewFile>& files) {
        return folder ? HostWrite(*d, folders, files) : MtoolsWrite(*d, folders, files);
    };
    operations.flush = [d]() { return FlushDisk(d->disk); };
    operations.putInPlace = [d, folder](const std::string& path, const std::string& to) {
        return folder ? HostPutInPlace(*d, path, to) : MtoolsPutInPlace(*d, path, to);
    };
    operations.removeFolder = [d, folder](const std::string& path) {
        return folder ? HostRemoveFolder(*d, path) : MtoolsRemoveFolder(*d, path);
    };
    operations.exists = [d](const std::string& path) -> Outcome<bool> {
        d->listings.clear();
        auto entry = EntryAt(*d, path);
        if (!entry) return Failure{entry.why()};
        return entry->has_value();
    };
    operations.interrupted = []() { return PendingInterruption() != 0; };
    operations.finishing = []() { HandleInterruptions(Interruptions::Wait); };
    if (!folder) operations.forgetCache = [d]() { posix_fadvise(d->disk.fd, 0, 0, POSIX_FADV_DONTNEED); };
    if (!folder) {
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
    }
    return operations;
}

Status CloseDrive(Drive& drive) { return CloseDisk(drive.disk); }

}  // namespace setup
