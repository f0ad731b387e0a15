// Reading and changing drive C: for vlogo-setup. A mounted folder is worked
// on through file descriptors, one component at a time and never through a
// link; a disk through mtools, given the open disk as /proc/self/fd/N so
// that no character of the user's path reaches mtools, with each folder
// listed once and files read and written several to an mtools run.
#include "setup/drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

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

std::string ScratchName(const std::string& name) {
    return name.substr(0, logo_files::ScratchStemLength(name.data(), static_cast<int>(name.size()))) +
           logo_files::ScratchExtension;
}

std::string WithName(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "\\" + name;
}

const Entry* FindEntry(const std::vector<Entry>& entries, const std::string& name) {
    for (const Entry& entry : entries)
        if (tools::Upper(entry.name) == tools::Upper(name)) return &entry;
    return nullptr;
}

std::string Reason(int error) { return std::strerror(error); }

// What a new file gets: 0666 under the umask.
mode_t NewFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// ---- a disk, through mtools ----

// Runs an mtools command on the drive's volume, given the disk by its
// descriptor: no character of the user's path reaches mtools.
ToolRun Mtools(const Drive& drive, const std::string& tool, const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {tool, "-i", drive.mtoolsImage};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ToolRun run = RunTool(command);
    // A tool that failed because the image's export died says so, not what it saw.
    if (run.status != 0)
        if (auto reachable = DiskReachable(drive.disk); !reachable) run.err = reachable.why();
    return run;
}

std::string Msdos(const std::string& path) {
    std::string result = "::/";
    for (const std::string& part : Components(path)) result += (result.size() > 3 ? "/" : "") + part;
    return result;
}

std::string MsdosFolder(const std::string& folder) {
    std::string result = Msdos(folder);
    return result.back() == '/' ? result : result + "/";
}

// mtools' own words for a failure, in one line.
std::string Why(const ToolRun& run, const std::string& otherwise) {
    if (run.status == 127) return "mtools is not installed (Debian's package mtools)";
    std::string text = run.err;
    // Said of every block device that keeps no geometry, such as a loop device.
    while (text.compare(0, 28, "Could not get geometry of de") == 0 && text.find('\n') != std::string::npos)
        text.erase(0, text.find('\n') + 1);
    std::size_t end = text.find('\n');
    if (end != std::string::npos) text.erase(end);
    std::string lower = tools::Upper(text);
    if (lower.find("DISK FULL") != std::string::npos) return "the disk is full";
    if (lower.find("NO DIRECTORY SLOTS") != std::string::npos || lower.find("DIRECTORY FULL") != std::string::npos)
        return "the folder has no free entry (a full root folder)";
    return text.empty() ? otherwise : text;
}

// A folder of scratch files on the host for one mtools run, emptied and
// removed after it (and with the run's scratch folder if interrupted).
struct LocalFolder {
    std::string path;
    LocalFolder() {
        static int made = 0;
        auto scratch = HostScratchFolder();
        if (!scratch) return;
        std::string name = *scratch + "/" + std::to_string(made++);
        if (mkdir(name.c_str(), 0700) == 0) path = name;
    }
    ~LocalFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    LocalFolder(const LocalFolder&) = delete;
    LocalFolder& operator=(const LocalFolder&) = delete;
};

bool WriteLocal(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    bool whole = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && whole;
}

bool ReadLocal(const std::string& path, std::string& bytes) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(n));
    close(fd);
    return n == 0;
}

Outcome<std::vector<Entry>> ListImageFolder(const Drive& drive, const std::string& folder) {
    ToolRun run = Mtools(drive, "mdir", {"-a", "-b", MsdosFolder(folder)});
    if (run.status != 0) return Failure{DosName(folder) + ": " + Why(run, "cannot be listed")};
    std::vector<Entry> entries;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        bool isFolder = !line.empty() && line.back() == '/';
        while (!line.empty() && line.back() == '/') line.pop_back();
        std::size_t slash = line.rfind('/');
        std::string name = line.substr(slash == std::string::npos ? 0 : slash + 1);
        if (!name.empty()) entries.push_back(Entry{name, isFolder, false});
    }
    return entries;
}

// ---- a mounted folder, through descriptors ----

int OpenFolderFd(int at, const std::string& name) {
    return openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
        entries.push_back(Entry{name, S_ISDIR(info.st_mode), S_ISLNK(info.st_mode)});
    }
    closedir(dir);
    return entries;
}

}  // namespace

// ---- listings, shared by both kinds ----

namespace {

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
            return Failure{DosName(Join(parts, i + 1)) + ": is a symbolic link, which a FAT drive cannot hold: "
                                                         "nothing was changed"};
        }
        int next = OpenFolderFd(fd, entry != nullptr ? entry->name : parts[i]);
        int saved = errno;
        close(fd);
        if (next < 0) return Failure{DosName(Join(parts, i + 1)) + ": " + Reason(saved)};
        fd = next;
    }
    if (fd < 0) return Failure{DosName(folder) + ": " + Reason(errno)};
    return fd;
}

Outcome<const std::vector<Entry>*> Listing(Drive& drive, const std::string& folder) {
    std::string key = Key(folder);
    auto known = drive.listings.find(key);
    if (known != drive.listings.end()) return &known->second;
    Outcome<std::vector<Entry>> entries = Failure{""};
    if (IsFolder(drive)) {
        auto fd = HostFolder(drive, folder);
        if (!fd) return Failure{fd.why()};
        entries = ListHostFolder(*fd, folder);
        close(*fd);
    } else {
        entries = ListImageFolder(drive, folder);
    }
    if (!entries) return Failure{entries.why()};
    return &(drive.listings[key] = std::move(*entries));
}

// The listing as the drive has it after a change of ours.
void Note(Drive& drive, const std::string& path, bool present, bool folder = false) {
    auto known = drive.listings.find(Key(Parent(path)));
    if (known == drive.listings.end()) return;
    std::vector<Entry>& entries = known->second;
    std::string name = LastName(path);
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (tools::Upper(it->name) == tools::Upper(name)) {
            entries.erase(it);
            break;
        }
    if (present) entries.push_back(Entry{name, folder, false});
    if (present && folder) drive.listings[Key(path)];
}

// The path spelt as the drive spells its existing parts.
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

// ---- attributes of a mounted FAT folder (other file systems have only the write bits) ----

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

std::string AttributeLetters(const Attributes& attributes) {
    std::string letters;
    letters += attributes.readOnly ? "+r" : "-r";
    letters += attributes.hidden ? " +h" : " -h";
    letters += attributes.system ? " +s" : " -s";
    letters += attributes.archive ? " +a" : " -a";
    return letters;
}

// ---- carrying out changes ----

struct Placed {
    std::string path;       // where the bytes went
    std::string finalPath;  // where they belong
    const FileChange* change;
};

// Where a change's bytes are first written: its folder as the drive spells
// it, the file of that name already there, and the name to write under (the
// scratch name when there is one).
struct Destination {
    std::string folder;
    std::optional<Entry> existing;
    std::string name;
};

Outcome<Destination> Destine(Drive& drive, const FileChange& change) {
    std::string folder = Spelt(drive, Parent(change.path));
    auto found = Look(drive, change.path);
    if (!found) return Failure{found.why()};
    if (*found && (*found)->folder) return Failure{DosName(change.path) + ": a folder of that name is in the way"};
    std::string name = *found ? ScratchName((*found)->name) : LastName(change.path);
    return Destination{folder, *found, name};
}

Status ApplyToImage(Drive& drive, const Changes& changes) {
    std::vector<std::string> madeFolders;
    std::vector<Placed> placed;
    auto takeBack = [&](const std::string& why) -> Status {
        std::vector<std::string> written;
        for (const Placed& file : placed) written.push_back(Msdos(file.path));
        if (!written.empty()) {
            std::vector<std::string> arguments = written;
            Mtools(drive, "mdel", arguments);
        }
        for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) Mtools(drive, "mrd", {Msdos(*it)});
        drive.listings.clear();
        return Failure{why};
    };

    std::vector<std::string> newFolders;
    for (const std::string& folder : changes.folders) {
        auto entry = Look(drive, folder);
        if (!entry) return Failure{entry.why()};
        if (*entry && !(*entry)->folder) return Failure{DosName(folder) + ": a file of that name is in the way"};
        if (!*entry) newFolders.push_back(folder);
    }

    std::vector<std::string> leftovers;
    for (const FileChange& change : changes.files) {
        auto destination = Destine(drive, change);
        if (!destination) return Failure{destination.why()};
        const auto& [folder, existing, name] = *destination;
        std::string at = WithName(folder, name);
        if (existing) {
            auto leftover = Look(drive, at);
            if (!leftover) return Failure{leftover.why()};
            if (*leftover && (*leftover)->folder)
                return Failure{DosName(at) + ": a folder is in the way of the scratch file: remove it first"};
            if (*leftover) leftovers.push_back(Msdos(at));
        }
        placed.push_back(Placed{at, WithName(folder, existing ? existing->name : name), &change});
    }
    if (!leftovers.empty()) {
        ToolRun run = Mtools(drive, "mdel", leftovers);
        if (run.status != 0) return Failure{Why(run, "a leftover scratch file cannot be removed")};
    }

    // Every file written in full first: the new folders and the files,
    // staged on this machine as the tree they make on the drive, go over in
    // one mcopy (none when there is nothing to write: given no source,
    // mcopy would copy the drive out instead).
    LocalFolder staging;
    if (staging.path.empty()) return Failure{"no room for scratch files on this machine"};
    auto local = [&staging](const std::string& path) {
        std::string host = staging.path;
        for (const std::string& part : Components(path)) host += "/" + part;
        return host;
    };
    std::set<std::string> tops;
    std::error_code error;
    for (const std::string& folder : newFolders) {
        std::filesystem::create_directories(local(Spelt(drive, folder)), error);
        tops.insert(Components(Spelt(drive, folder)).front());
    }
    for (const Placed& file : placed) {
        std::filesystem::create_directories(local(Parent(file.path)), error);
        if (!WriteLocal(local(file.path), file.change->bytes))
            return Failure{"no room for scratch files: " + Reason(errno)};
        tops.insert(Components(file.path).front());
    }
    if (!tops.empty()) {
        std::vector<std::string> arguments = {"-s", "-o"};
        for (const std::string& top : tops) arguments.push_back(local(top));
        arguments.push_back("::/");
        for (const std::string& folder : newFolders) {
            madeFolders.push_back(Spelt(drive, folder));
            Note(drive, folder, true, true);
        }
        ToolRun run = Mtools(drive, "mcopy", arguments);
        if (run.status != 0) {
            std::string what = placed.empty() ? DosName(changes.folders.back()) : DosName(placed.back().finalPath);
            return takeBack(what + ": " + Why(run, "cannot be written"));
        }
        for (const Placed& file : placed) Note(drive, file.path, true);
    }

    // Then put in place, attributes, deletions.
    for (const Placed& file : placed) {
        if (file.path != file.finalPath) {
            ToolRun run = Mtools(drive, "mmove", {"-o", Msdos(file.path), Msdos(file.finalPath)});
            if (run.status != 0)
                return Failure{DosName(file.finalPath) + ": " + Why(run, "cannot be put in place") + " (the new file is " +
                               DosName(file.path) + ")"};
            Note(drive, file.path, false);
            Note(drive, file.finalPath, true);
        }
        Attributes wanted;
        if (file.change->attributes) wanted = *file.change->attributes;
        else wanted.archive = true;
        if (!(wanted == Attributes{false, false, false, true})) {
            std::istringstream letters(AttributeLetters(wanted));
            std::vector<std::string> arguments;
            for (std::string word; letters >> word;) arguments.push_back(word);
            arguments.push_back(Msdos(file.finalPath));
            ToolRun run = Mtools(drive, "mattrib", arguments);
            if (run.status != 0) return Failure{DosName(file.finalPath) + ": " + Why(run, "its attributes cannot be set")};
        }
    }
    std::vector<std::string> deletions;
    for (const std::string& path : changes.deletions) {
        auto entry = Look(drive, path);
        if (entry && *entry && !(*entry)->folder) deletions.push_back(path);
    }
    if (!deletions.empty()) {
        std::vector<std::string> arguments;
        for (const std::string& path : deletions) arguments.push_back(Msdos(path));
        ToolRun run = Mtools(drive, "mdel", arguments);
        if (run.status != 0) return Failure{Why(run, "cannot be deleted")};
        for (const std::string& path : deletions) Note(drive, path, false);
    }
    for (const std::string& folder : changes.emptyFolders) {
        auto entries = Listing(drive, folder);
        auto entry = Look(drive, folder);
        if (!entry || !*entry || !entries || !(*entries)->empty()) continue;
        ToolRun run = Mtools(drive, "mrd", {Msdos(folder)});
        if (run.status != 0) return Failure{DosName(folder) + ": " + Why(run, "cannot be removed")};
        Note(drive, folder, false);
    }
    return Ok();
}

Status ApplyToFolder(Drive& drive, const Changes& changes) {
    std::vector<std::string> madeFolders, madeFiles;
    std::vector<Placed> placed;
    auto takeBack = [&](const std::string& why) -> Status {
        for (const std::string& path : madeFiles) {
            auto parent = HostFolder(drive, Parent(path));
            if (parent) {
                unlinkat(*parent, LastName(path).c_str(), 0);
                close(*parent);
            }
        }
        for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) {
            auto parent = HostFolder(drive, Parent(*it));
            if (parent) {
                unlinkat(*parent, LastName(*it).c_str(), AT_REMOVEDIR);
                close(*parent);
            }
        }
        drive.listings.clear();
        return Failure{why};
    };

    for (const std::string& folder : changes.folders) {
        auto entry = Look(drive, folder);
        if (!entry) return takeBack(entry.why());
        if (*entry && (*entry)->link)
            return takeBack(DosName(folder) + ": is a symbolic link, which a FAT drive cannot hold: nothing was changed");
        if (*entry && !(*entry)->folder) return takeBack(DosName(folder) + ": a file of that name is in the way");
        if (*entry) continue;
        std::string spelt = Spelt(drive, folder);
        if (LastName(spelt) == "." || LastName(spelt) == "..")
            return takeBack(DosName(folder) + ": a path with . or .. in it");
        auto parent = HostFolder(drive, Parent(spelt));
        if (!parent) return takeBack(parent.why());
        int made = mkdirat(*parent, LastName(spelt).c_str(), 0777);
        int saved = errno;
        close(*parent);
        if (made != 0) return takeBack(DosName(folder) + ": " + Reason(saved));
        madeFolders.push_back(spelt);
        Note(drive, spelt, true, true);
    }

    for (const FileChange& change : changes.files) {
        auto destination = Destine(drive, change);
        if (!destination) return takeBack(destination.why());
        const auto& [folder, existing, name] = *destination;
        auto parent = HostFolder(drive, folder);
        if (!parent) return takeBack(parent.why());
        // Whatever has the scratch name is removed (a folder is refused),
        // and the file is then made anew without following any link.
        if (existing) {
            auto leftover = Look(drive, WithName(folder, name));
            if (leftover && *leftover) {
                if ((*leftover)->folder) {
                    close(*parent);
                    return takeBack(DosName(WithName(folder, name)) +
                                    ": a folder is in the way of the scratch file: remove it first");
                }
                unlinkat(*parent, (*leftover)->name.c_str(), 0);
                Note(drive, WithName(folder, (*leftover)->name), false);
            }
        }
        mode_t mode = 0666;
        Attributes attributes;
        bool keepOwn = false;
        if (existing) {
            struct stat info;
            if (fstatat(*parent, existing->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
                mode = info.st_mode & 0777;
            int old = openat(*parent, existing->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (old >= 0) {
                attributes = HostAttributes(old);
                keepOwn = true;
                close(old);
            }
        }
        int fd = openat(*parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        int saved = errno;
        if (fd < 0) {
            close(*parent);
            return takeBack(DosName(change.path) + ": " + Reason(saved));
        }
        madeFiles.push_back(WithName(folder, name));
        Note(drive, WithName(folder, name), true);
        bool whole = write(fd, change.bytes.data(), change.bytes.size()) == static_cast<ssize_t>(change.bytes.size());
        saved = errno;
        if (whole && fsync(fd) != 0) {
            whole = false;
            saved = errno;
        }
        if (whole && existing) fchmod(fd, mode);
        if (whole && (change.attributes || keepOwn))
            SetHostAttributes(fd, change.attributes ? *change.attributes : attributes, existing ? mode : NewFileMode());
        if (close(fd) != 0 && whole) {
            whole = false;
            saved = errno;
        }
        close(*parent);
        if (!whole)
            return takeBack(DosName(change.path) + ": cannot be written (" +
                            (saved == ENOSPC ? std::string("the disk is full") : Reason(saved)) + ")");
        placed.push_back(Placed{WithName(folder, name), WithName(folder, existing ? existing->name : name), &change});
    }

    for (const Placed& file : placed) {
        if (file.path == file.finalPath) continue;
        auto parent = HostFolder(drive, Parent(file.path));
        if (!parent) return Failure{parent.why()};
        int moved = renameat(*parent, LastName(file.path).c_str(), *parent, LastName(file.finalPath).c_str());
        int saved = errno;
        if (moved == 0) fsync(*parent);
        close(*parent);
        if (moved != 0)
            return Failure{DosName(file.finalPath) + ": cannot be put in place (" + Reason(saved) + "; the new file is " +
                           DosName(file.path) + ")"};
        Note(drive, file.path, false);
        Note(drive, file.finalPath, true);
    }
    for (const std::string& path : changes.deletions) {
        auto entry = Look(drive, path);
        if (!entry || !*entry || (*entry)->folder) continue;
        auto parent = HostFolder(drive, Parent(path));
        if (!parent) return Failure{parent.why()};
        int removed = unlinkat(*parent, (*entry)->name.c_str(), 0);
        int saved = errno;
        close(*parent);
        if (removed != 0) return Failure{DosName(path) + ": " + Reason(saved)};
        Note(drive, path, false);
    }
    for (const std::string& folder : changes.emptyFolders) {
        auto entry = Look(drive, folder);
        if (!entry || !*entry || !(*entry)->folder || (*entry)->link) continue;
        auto parent = HostFolder(drive, Parent(folder));
        if (!parent) continue;
        if (unlinkat(*parent, (*entry)->name.c_str(), AT_REMOVEDIR) == 0) Note(drive, folder, false);
        close(*parent);
    }
    return Ok();
}

}  // namespace

std::string DosName(const std::string& path) {
    std::string name = "C:\\";
    for (const std::string& part : Components(path)) name += (name.size() > 3 ? "\\" : "") + part;
    return name;
}

bool IsFolder(const Drive& drive) { return drive.disk.kind == Disk::Kind::Folder; }

void ListAhead(Drive& drive, const std::vector<std::string>& folders) {
    if (IsFolder(drive) || drive.listings.count("") != 0) return;
    std::vector<std::string> arguments = {"-a", "-b", "::/"};
    for (const std::string& folder : folders)
        if (!Components(folder).empty()) arguments.push_back(MsdosFolder(folder));
    ToolRun run = Mtools(drive, "mdir", arguments);
    // Folders that are not there only add their "not found"; anything else
    // leaves the listing to be made, and its failure told, one at a time.
    std::istringstream errors(run.err);
    for (std::string line; std::getline(errors, line);)
        if (!line.empty() && line.find("not found") == std::string::npos) return;
    if (run.status != 0 && run.err.empty()) return;
    std::map<std::string, std::vector<Entry>> found;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 3, "::/") != 0) continue;
        bool isFolder = line.back() == '/';
        while (!line.empty() && line.back() == '/') line.pop_back();
        std::size_t slash = line.rfind('/');
        std::string name = line.substr(slash + 1);
        if (!name.empty()) found[Key(line.substr(3, slash > 3 ? slash - 3 : 0))].push_back(Entry{name, isFolder, false});
    }
    drive.listings[""] = found[""];
    // A folder counts as listed only where its parent's listing shows it.
    for (const std::string& folder : folders) {
        if (Components(folder).empty()) continue;
        auto parent = drive.listings.find(Key(Parent(folder)));
        if (parent == drive.listings.end()) continue;
        const Entry* entry = FindEntry(parent->second, LastName(folder));
        if (entry != nullptr && entry->folder) drive.listings[Key(folder)] = found[Key(folder)];
    }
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
        // Everything below is reached through this descriptor of the folder.
        drive.disk.fd = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (drive.disk.fd < 0) {
            std::string why = Reason(errno);
            CloseDisk(drive.disk);
            return Failure{why};
        }
        return drive;
    }
    int fd = drive.disk.fd;
    auto volume = FindVolume(
        [fd](uint64_t offset, std::size_t count) {
            std::string bytes(count, '\0');
            ssize_t n = pread(fd, bytes.data(), count, static_cast<off_t>(offset));
            bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            return bytes;
        },
        partition);
    if (!volume) {
        CloseDisk(drive.disk);
        return Failure{volume.why()};
    }
    drive.volume = *volume;
    drive.mtoolsImage = RawName(drive.disk) + "@@" + std::to_string(volume->firstSector * 512);
    return drive;
}

Outcome<std::optional<Entry>> Look(Drive& drive, const std::string& path) {
    // Down from the root, so that a folder that is not there is never listed.
    std::vector<std::string> parts = Components(path);
    std::optional<Entry> found = Entry{"", true, false};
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

Outcome<std::map<std::string, std::string>> ReadFiles(Drive& drive, const std::vector<std::string>& paths) {
    std::map<std::string, std::string> files;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> byFolder;  // spelt folder: (asked, name)
    for (const std::string& path : paths) {
        auto entry = Look(drive, path);
        if (!entry) return Failure{entry.why()};
        if (!*entry || (*entry)->folder) continue;
        if ((*entry)->link)
            return Failure{DosName(path) + ": is a symbolic link, which a FAT drive cannot hold: nothing was changed"};
        byFolder[Spelt(drive, Parent(path))].push_back({path, (*entry)->name});
    }
    for (const auto& [folder, wanted] : byFolder) {
        if (IsFolder(drive)) {
            auto parent = HostFolder(drive, folder);
            if (!parent) return Failure{parent.why()};
            for (const auto& [asked, name] : wanted) {
                int fd = openat(*parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                struct stat info;
                if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
                    int saved = errno;
                    if (fd >= 0) close(fd);
                    close(*parent);
                    return Failure{DosName(asked) + ": " + (fd < 0 ? Reason(saved) : "is not a file")};
                }
                std::string bytes;
                char chunk[65536];
                ssize_t n;
                while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(n));
                close(fd);
                if (n < 0) {
                    close(*parent);
                    return Failure{DosName(asked) + ": cannot be read"};
                }
                files[asked] = std::move(bytes);
            }
            close(*parent);
            continue;
        }
        LocalFolder local;
        if (local.path.empty()) return Failure{"no room for scratch files on this machine"};
        std::vector<std::string> arguments = {"-n"};
        for (const auto& [asked, name] : wanted) arguments.push_back(Msdos(WithName(folder, name)));
        arguments.push_back(local.path + "/");
        ToolRun run = Mtools(drive, "mcopy", arguments);
        for (const auto& [asked, name] : wanted) {
            std::string bytes;
            if (!ReadLocal(local.path + "/" + name, bytes))
                return Failure{DosName(asked) + ": " + Why(run, "cannot be read")};
            files[asked] = std::move(bytes);
        }
    }
    return files;
}

Outcome<Attributes> ReadAttributes(Drive& drive, const std::string& path) {
    Attributes attributes;
    std::string spelt = Spelt(drive, path);
    if (IsFolder(drive)) {
        auto parent = HostFolder(drive, Parent(spelt));
        if (!parent) return Failure{parent.why()};
        int fd = openat(*parent, LastName(spelt).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        close(*parent);
        if (fd < 0) return Failure{DosName(path) + ": " + Reason(errno)};
        attributes = HostAttributes(fd);
        close(fd);
        return attributes;
    }
    ToolRun run = Mtools(drive, "mattrib", {Msdos(spelt)});
    std::size_t names = run.out.find("::");
    if (run.status != 0 || names == std::string::npos)
        return Failure{DosName(path) + ": " + Why(run, "its attributes cannot be read")};
    std::string letters = run.out.substr(0, names);
    attributes.archive = letters.find('A') != std::string::npos;
    attributes.system = letters.find('S') != std::string::npos;
    attributes.hidden = letters.find('H') != std::string::npos;
    attributes.readOnly = letters.find('R') != std::string::npos;
    return attributes;
}

Status Apply(Drive& drive, const Changes& changes) {
    return IsFolder(drive) ? ApplyToFolder(drive, changes) : ApplyToImage(drive, changes);
}

Status CloseDrive(Drive& drive) { return CloseDisk(drive.disk); }

}  // namespace setup
