// QEMU's side of an image: its lock protocol, what qemu-img says the image
// is and names (read as JSON), and the storage daemon's NBD export.
#include "setup/qemu_image.h"

#include "setup/image_header.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <utility>

#include "common/bytes.h"
#include "setup/child_processes.h"
#include "setup/nbd_blocks.h"

namespace setup {

using nlohmann::json;
using tools::Failure;
using tools::Ok;
using tools::Outcome;
using tools::Status;

namespace {

const char InUseByMachine[] = "is in use by a running virtual machine: shut it down first";
const char InUseBySetup[] = "is in use by another vlogo-setup: let it finish first";

// QEMU's image locks: a process that has an image open holds shared locks
// on byte 100 + n for each permission n it holds and on byte 200 + n for
// each it lets nobody else have (0 consistent reads, 1 writes).
constexpr off_t QemuHeldBase = 100;
constexpr off_t QemuDeniedBase = 200;
constexpr off_t QemuWrite = 1;
// vlogo-setup's own lock: one byte far beyond any image's end and QEMU's bytes.
constexpr off_t SetupByte = 0x7ffffffffff0;

std::string FirstLine(std::string text, const std::string& dropPrefix = "") {
    if (std::size_t end = text.find('\n'); end != std::string::npos) text.erase(end);
    if (!dropPrefix.empty() && text.compare(0, dropPrefix.size(), dropPrefix) == 0) text.erase(0, dropPrefix.size());
    return text;
}

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string FdName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// What the descriptor's file is called now (the kernel's word for it).
std::string RealPath(int fd) {
    char path[PATH_MAX];
    ssize_t n = readlink(FdName(fd).c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "";
}

std::string Folder(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// ---- the files an image names ----

struct Checking {
    const ImageFile& image;
    struct stat owner;  // the image file's
    bool allowOutside;
};

// A name as qemu-img gave it (through the folder's descriptor), as the user knows it.
std::string Shown(const ImageFile& image, const std::string& name) {
    std::string prefix = FdName(image.folderFd) + "/";
    if (name.compare(0, prefix.size(), prefix) == 0) return image.folderPath + "/" + name.substr(prefix.size());
    return name;
}

// Whether the user is in the group, by the user's own groups (the image's
// group when the user has no entry).
bool InGroups(uid_t user, gid_t imageGroup, gid_t group) {
    passwd* entry = getpwuid(user);
    if (entry == nullptr) return group == imageGroup;
    if (group == entry->pw_gid) return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) < 0) return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<std::size_t>(i)] == group) return true;
    return false;
}

// Whether the image's owner could itself read (and write) the file.
bool OwnerMay(const struct stat& owner, const struct stat& file, bool write) {
    if (owner.st_uid == 0) return true;
    mode_t read = S_IROTH, written = S_IWOTH;
    if (file.st_uid == owner.st_uid) read = S_IRUSR, written = S_IWUSR;
    else if (InGroups(owner.st_uid, owner.st_gid, file.st_gid)) read = S_IRGRP, written = S_IWGRP;
    return (file.st_mode & read) != 0 && (!write || (file.st_mode & written) != 0);
}

Outcome<NamedFile> CheckNamedFile(const Checking& checking, const std::string& name, bool written) {
    NamedFile named;
    named.name = Shown(checking.image, name);
    named.written = written;
    std::string says = "names " + named.name + ", ";
    // O_PATH: a device or FIFO is looked at, never opened. The daemon is
    // given the file checked, as /proc/self/fd/N.
    named.fd = open(name.c_str(), O_PATH | O_CLOEXEC);
    if (named.fd < 0) return Failure{says + "which cannot be reached: " + std::strerror(errno)};
    auto refuse = [&](const std::string& why) -> Outcome<NamedFile> {
        close(named.fd);
        return Failure{says + why + ": nothing was changed"};
    };
    struct stat info;
    if (fstat(named.fd, &info) != 0) return refuse(std::string("which cannot be read: ") + std::strerror(errno));
    if (S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode)) return refuse("a device, which an image may not reach");
    if (S_ISFIFO(info.st_mode)) return refuse("a FIFO, which an image may not reach");
    if (S_ISSOCK(info.st_mode)) return refuse("a socket, which an image may not reach");
    if (!S_ISREG(info.st_mode)) return refuse("which is not a file");
    // In the image's own folder itself, not below it, and no hard link to a
    // file elsewhere (a second name of it could lie anywhere).
    std::string real = RealPath(named.fd);
    std::string folder = RealPath(checking.image.folderFd);
    bool inside = !folder.empty() && Folder(real) == folder;
    if (!inside && !checking.allowOutside)
        return refuse("which lies outside the image's folder (--allow-outside admits it)");
    if (info.st_nlink > 1 && !checking.allowOutside)
        return refuse("which has " + std::to_string(info.st_nlink) +
                      " names (a hard link: the others may lie anywhere; --allow-outside admits it)");
    if (geteuid() == 0 && !OwnerMay(checking.owner, info, written))
        return refuse(std::string("which the image's owner could not ") + (written ? "write" : "read") + " itself");
    named.device = info.st_dev;
    named.inode = info.st_ino;
    return named;
}

// What qemu-img says of one file of a chain (it opens no backing file; a
// VMDK's extents it does open, so they are looked at first).
Outcome<json> ImageInfo(const std::string& name) {
    json options = {{"file", {{"driver", "file"}, {"filename", name}}}};
    // -U: a machine holding the image does not keep it from being read; a
    // limit: a FIFO put in place of a checked file would hold qemu-img for ever.
    ToolRun info = RunTool({"qemu-img", "info", "-U", "--output=json", "json:" + options.dump()}, 30000);
    if (info.status == 127) return Failure{"telling an image's format needs qemu-img (Debian's qemu-utils)"};
    if (info.status == -1) return Failure{"qemu-img did not finish reading it within 30 s (does it name a FIFO?)"};
    if (info.status != 0) {
        // QEMU names the file by the options it was given: said once, by the caller.
        std::string line = FirstLine(info.err, "qemu-img: ");
        if (line.compare(0, 15, "Could not open ") == 0 && line.find("': ") != std::string::npos)
            line.erase(0, line.find("': ") + 3);
        return Failure{"QEMU cannot read it: " + line};
    }
    json facts = json::parse(info.out, nullptr, false);
    if (!facts.is_object()) return Failure{"qemu-img did not say what the image is"};
    return facts;
}

// A file's first 64 KiB, read only when it is a regular file (a FIFO put in
// place of a checked file would hold the read for ever); "" otherwise.
std::string FirstBytes(const std::string& name) {
    int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "";
    struct stat info;
    std::string text(65536, '\0');
    ssize_t got = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? pread(fd, text.data(), text.size(), 0) : -1;
    close(fd);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

// The extents a VMDK descriptor file names ("RW 65536 FLAT "name" 0"),
// read before QEMU opens them: one may be a FIFO, which would hold it.
std::vector<std::string> DescriptorExtents(const std::string& text, const std::string& folder) {
    std::vector<std::string> extents;
    if (text.compare(0, 4, "KDMV") == 0 || text.find("# Disk DescriptorFile") == std::string::npos) return extents;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        line.erase(0, start);
        if (line.compare(0, 3, "RW ") != 0 && line.compare(0, 7, "RDONLY ") != 0 && line.compare(0, 9, "NOACCESS ") != 0)
            continue;
        std::size_t open = line.find('"'), close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close == std::string::npos) continue;
        std::string extent = line.substr(open + 1, close - open - 1);
        if (!extent.empty()) extents.push_back(extent[0] == '/' ? extent : folder + "/" + extent);
    }
    return extents;
}

// Whether QEMU would take the image for raw without a doubt, so that no
// qemu-img need be asked: its first sector ends as a boot sector or a
// partition table does (55 AA), and holds none of the marks by which QEMU
// tells its other formats (each at the start, VDI's at byte 64, a VMDK
// descriptor's "version=" line), and its name does not end in .dmg (QEMU
// takes such a file for an Apple disk image by its name alone). Anything
// else is left to qemu-img. `start`: the image's first bytes, as read.
bool SurelyRaw(const ImageFile& image, const std::string& start) {
    if (image.name.size() >= 4 && tools::Upper(image.name.substr(image.name.size() - 4)) == ".DMG") return false;
    if (start.size() < 512) return false;
    if (static_cast<uint8_t>(start[510]) != 0x55 || static_cast<uint8_t>(start[511]) != 0xAA) return false;
    return FormatMarks(start).empty();
}

std::string Text(const json& object, const char* key) {
    auto field = object.find(key);
    return field != object.end() && field->is_string() ? field->get<std::string>() : "";
}

const json& Data(const json& element) {
    static const json none = json::object();
    auto specific = element.find("format-specific");
    if (specific == element.end() || !specific->is_object()) return none;
    auto data = specific->find("data");
    return data != specific->end() && data->is_object() ? *data : none;
}

bool SameFile(const NamedFile& named, const struct stat& info) {
    return named.device == info.st_dev && named.inode == info.st_ino;
}

// Every file the daemon holds open must be one that was checked: a name
// changed between the check and QEMU's open is caught here, before any write.
std::string UncheckedFileOpen(pid_t daemon, const ImageFile& image, const ImageFacts& facts, const std::string& log) {
    struct stat imageInfo, logInfo {};
    fstat(image.fd, &imageInfo);
    stat(log.c_str(), &logInfo);
    std::string folder = "/proc/" + std::to_string(daemon) + "/fd";
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return "";  // ended: said by the caller's next look at it
    std::string found;
    while (dirent* open = readdir(listing)) {
        if (open->d_name[0] == '.') continue;
        std::string entry = folder + "/" + open->d_name;
        struct stat info;
        if (stat(entry.c_str(), &info) != 0) continue;
        if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) continue;
        if (info.st_dev == imageInfo.st_dev && info.st_ino == imageInfo.st_ino) continue;
        if (info.st_dev == logInfo.st_dev && info.st_ino == logInfo.st_ino) continue;
        bool checked = false;
        for (const NamedFile& named : facts.others) checked = checked || SameFile(named, info);
        if (checked) continue;
        char path[PATH_MAX];
        ssize_t n = readlink(entry.c_str(), path, sizeof path - 1);
        found = "QEMU opened " + (n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("a file")) +
                ", which is not what the image named when it was checked: nothing was changed";
        break;
    }
    closedir(listing);
    return found;
}

// The daemon's words for a failure, as one line of ours.
std::string ExportFailure(const std::string& log, const std::string& format) {
    std::string line = FirstLine(log, "qemu-storage-daemon: ");
    // QEMU repeats the option that failed first ("--blockdev {...}: "); the options are ours.
    if (line.compare(0, 2, "--") == 0 && line.find("}: ") != std::string::npos) line.erase(0, line.find("}: ") + 3);
    // A file opened twice within the image (a hand-written VMDK that names
    // one extent twice) fails QEMU's own resize lock: no machine involved.
    if (line.find("Failed to get \"resize\" lock") != std::string::npos ||
        line.find("Failed to get resize lock") != std::string::npos)
        return "names one file twice (QEMU cannot lock it against itself: " + line +
               "): each extent must be named once; nothing was changed";
    if ((line.find("Failed to get") != std::string::npos && line.find("lock") != std::string::npos) ||
        line.find("Failed to lock byte") != std::string::npos)
        return std::string("a file it names ") + InUseByMachine + " (QEMU: " + line + ")";
    if (line.find("read-only") != std::string::npos || line.find("read only") != std::string::npos)
        return "QEMU reads " + format + " images but cannot write this one: " + line;
    return "QEMU cannot open it as a " + format + " image: " + (line.empty() ? "qemu-storage-daemon failed" : line);
}

constexpr long ExportStartMilliseconds = 60000;
constexpr long ExportEndMilliseconds = 30000;

std::string Killed(int signal) {
    const char* name = sigabbrev_np(signal);
    return "killed by " + (name ? "SIG" + std::string(name) : "signal " + std::to_string(signal));
}

std::string HowItEnded(int status, const std::string& log) {
    std::string line = FirstLine(ReadSmallFile(log), "qemu-storage-daemon: ");
    if (WIFSIGNALED(status)) return Killed(WTERMSIG(status));
    return "exit status " + std::to_string(ExitStatus(status)) + (line.empty() ? "" : ": " + line);
}

void Forget(Export& exported) {
    CloseNbd(exported.nbd);
    exported.nbd = nullptr;
    if (exported.monitor >= 0) close(exported.monitor);
    exported.monitor = -1;
    exported.daemon = 0;
    if (!exported.folder.empty()) RemovePrivateFolder(exported.folder);
    exported.folder.clear();
}

bool SocketAddress(const std::string& path, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A unix socket at `path`: listening there, or connected to it; -1 when
// it cannot be had (errno says why).
int UnixSocket(const std::string& path, bool listening) {
    sockaddr_un address;
    if (!SocketAddress(path, &address)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    auto* named = reinterpret_cast<sockaddr*>(&address);
    if (listening ? bind(fd, named, sizeof address) != 0 || listen(fd, 8) != 0
                  : connect(fd, named, sizeof address) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The storage daemon's monitor (QMP): one command at a time, its reply
// read past the greeting and any events.
struct Monitor {
    int fd = -1;
    std::string pending;
};

constexpr long MonitorMilliseconds = 30000;

Outcome<json> MonitorReply(Monitor& monitor) {
    for (;;) {
        if (std::size_t end = monitor.pending.find('\n'); end != std::string::npos) {
            json line = json::parse(monitor.pending.substr(0, end), nullptr, false);
            monitor.pending.erase(0, end + 1);
            if (line.is_object() && !line.contains("QMP") && !line.contains("event")) return line;
            continue;
        }
        pollfd ready{monitor.fd, POLLIN, 0};
        int got = poll(&ready, 1, static_cast<int>(MonitorMilliseconds));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return Failure{"QEMU's monitor did not answer within 30 s"};
        char chunk[4096];
        ssize_t n = read(monitor.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Failure{"QEMU's monitor went away"};
        monitor.pending.append(chunk, static_cast<std::size_t>(n));
    }
}

Status MonitorSend(Monitor& monitor, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = write(monitor.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Failure{std::string("QEMU's monitor cannot be written to: ") + std::strerror(errno)};
        done += static_cast<std::size_t>(n);
    }
    return Ok();
}

// A lock request (or probe) for the one byte at `start`.
struct flock OneByteLock(short type, off_t start) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = 1;
    return lock;
}

}  // namespace

std::string ImageFile::QemuName() const { return FdName(folderFd) + "/" + name; }

Status LockForRun(int fd) {
    // All on a read-only descriptor: the run writes nothing until it has
    // decided to. Ours first, a mark that says who holds the file: a shared
    // lock on one byte far past QEMU's, taken before the exclusive lock, so
    // that whoever finds the file held sees the mark of a run of ours that
    // holds it (or is about to).
    struct flock own = OneByteLock(F_RDLCK, SetupByte);
    if (fcntl(fd, F_OFD_SETLK, &own) != 0) {
        if (errno != EAGAIN && errno != EACCES) return Failure{std::string("cannot be locked: ") + std::strerror(errno)};
        return Failure{HeldBySetup(fd) ? InUseBySetup : InUseByMachine};  // a whole-file write lock, say
    }
    // The one exclusive lock, a whole-file flock (VirtualBox locks so too):
    // of two runs, one holds it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return Failure{HeldBySetup(fd) ? InUseBySetup : InUseByMachine};
    // QEMU's order: take the locks, then look for anyone else's, so that of
    // two starting at once neither goes on unseen.
    for (off_t byte : {QemuHeldBase, QemuHeldBase + QemuWrite, QemuDeniedBase + QemuWrite}) {
        struct flock lock = OneByteLock(F_RDLCK, byte);
        if (fcntl(fd, F_OFD_SETLK, &lock) != 0) return Failure{InUseByMachine};
    }
    // Anyone else's lock of any kind below our mark (another run's mark is
    // told by the flock above): a machine that has the file open, even
    // read-only, stays refused.
    struct flock probe = OneByteLock(F_WRLCK, 0);
    probe.l_len = SetupByte;
    if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return Failure{InUseByMachine};
    return Ok();
}

bool HeldBySetup(int fd) {
    struct flock holder = OneByteLock(F_WRLCK, SetupByte);
    return fcntl(fd, F_OFD_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_start == SetupByte &&
           holder.l_len == 1;
}

Outcome<ImageFacts> ReadImage(const ImageFile& image, bool forWriting, bool allowOutside) {
    ImageFacts facts;
    Checking checking{image, {}, allowOutside};
    fstat(image.fd, &checking.owner);
    // Each file is checked before any QEMU program opens it.
    auto add = [&](const std::string& name, bool written) -> Status {
        for (const NamedFile& seen : facts.others)
            if (seen.name == Shown(image, name)) return Ok();
        auto named = CheckNamedFile(checking, name, written && forWriting);
        if (!named) return Failure{named.why()};
        facts.others.push_back(*named);
        return Ok();
    };
    auto refuse = [&](const std::string& why) -> Outcome<ImageFacts> {
        CloseNamedFiles(facts);
        return Failure{why};
    };
    constexpr int LongestChain = 16;
    // Each file of the chain is read through the descriptor it was checked
    // on; a VMDK descriptor that names extents beside it is read by its
    // name in its folder, QEMU's only way to find them (what QEMU then
    // opens is compared with what was checked, before anything is written).
    std::string own = FdName(image.fd), folder = FdName(image.folderFd);
    for (int depth = 0;; ++depth) {
        bool top = depth == 0;  // only the top of a chain is written
        if (depth == LongestChain) return refuse("has a backing chain of more than 16 files");
        std::string start = FirstBytes(own);
        std::vector<std::string> extents = DescriptorExtents(start, folder);
        std::set<std::pair<dev_t, ino_t>> extentFiles;
        for (const std::string& extent : extents) {
            struct stat info;
            // One file as two extents: QEMU would fail its own lock on it
            // once writable, and a hand-written descriptor can do it.
            if (stat(extent.c_str(), &info) == 0 && !extentFiles.insert({info.st_dev, info.st_ino}).second)
                return refuse("names " + Shown(image, extent) +
                              " as two extents (one file opened twice): each extent must be a file of its own; "
                              "nothing was changed");
            if (auto added = add(extent, top); !added) return refuse(added.why());
        }
        if (!extents.empty()) own = top ? image.QemuName() : facts.others[facts.backingChain.back()].name;
        if (top) facts.qemuName = own;
        if (top && extents.empty() && SurelyRaw(image, start)) {
            facts.format = "raw";
            break;
        }
        std::string shown = top ? "" : facts.others[facts.backingChain.back()].name;
        // A qcow2 or VDI header says it all; any other file qemu-img reads.
        std::optional<HeaderFacts> header = extents.empty() ? KnownHeader(start) : std::nullopt;
        json element = json::object();
        if (!header) {
            auto told = ImageInfo(own);
            if (!told) return refuse(top ? told.why() : "names " + shown + ": " + told.why());
            element = *told;
        }
        std::string format = header ? header->format : Text(element, "format");
        if (format.empty()) return refuse("qemu-img did not say the format of " + (top ? "the image" : shown));
        if (top) facts.format = format;
        else facts.others[facts.backingChain.back()].backingFormat = format;
        const json& data = Data(element);
        if (top && facts.format == "vmdk") {
            bool compressed = Text(data, "create-type") == "streamOptimized";
            if (auto listed = data.find("extents"); listed != data.end() && listed->is_array())
                for (const json& extent : *listed)
                    compressed = compressed || (extent.is_object() && extent.value("compressed", false));
            if (compressed)
                facts.unwritable = "is a stream-optimised (compressed) VMDK, which QEMU cannot change in place: make "
                                   "a sparse copy (qemu-img convert -O vmdk IMAGE COPY.vmdk) and use that";
        }
        // Names as the file holds them, relative ones taken from its own folder.
        auto beside = [&](const std::string& name) { return name[0] == '/' ? name : folder + "/" + name; };
        if (std::string dataFile = header ? header->dataFile : Text(data, "data-file"); !dataFile.empty()) {
            if (auto added = add(beside(dataFile), top); !added) return refuse(added.why());
            if (top) facts.dataFile = FdName(facts.others.back().fd);
        }
        if (auto listed = data.find("extents"); listed != data.end() && listed->is_array())
            for (const json& extent : *listed) {
                std::string name = extent.is_object() ? Text(extent, "filename") : "";
                if (name.empty() || name == own) continue;
                if (auto added = add(name, top); !added) return refuse(added.why());
            }
        std::string backing = header ? header->backing : Text(element, "backing-filename");
        if (backing.empty()) break;
        backing = beside(backing);
        for (const NamedFile& seen : facts.others)
            if (seen.name == Shown(image, backing) && !seen.written)
                return refuse("names " + seen.name + " twice in its backing chain");
        if (auto added = add(backing, false); !added) return refuse(added.why());
        facts.backingChain.push_back(facts.others.size() - 1);
        own = FdName(facts.others.back().fd);
        folder = Folder(facts.others.back().name);
    }
    return facts;
}

std::string DescriptorNaming(const ImageFile& image) {
    auto endsVmdk = [](const std::string& name) {
        return name.size() > 5 && tools::Upper(name.substr(name.size() - 5)) == ".VMDK";
    };
    if (!endsVmdk(image.name)) return "";
    struct stat own;
    if (fstat(image.fd, &own) != 0) return "";
    std::string folder = FdName(image.folderFd);
    DIR* listing = opendir(image.folderPath.c_str());
    if (listing == nullptr) return "";
    std::string found;
    while (dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name == image.name || !endsVmdk(name)) continue;
        for (const std::string& extent : DescriptorExtents(FirstBytes(folder + "/" + name), folder)) {
            struct stat info;
            if (stat(extent.c_str(), &info) == 0 && info.st_dev == own.st_dev && info.st_ino == own.st_ino)
                found = name;
        }
        if (!found.empty()) break;
    }
    closedir(listing);
    return found;
}

void CloseNamedFiles(ImageFacts& facts) {
    for (NamedFile& named : facts.others)
        if (named.fd >= 0) {
            close(named.fd);
            named.fd = -1;
        }
}

Outcome<Export> StartExport(const ImageFile& image, const ImageFacts& facts, bool writable, bool reopenable) {
    const std::string& format = facts.format;
    auto folder = MakePrivateFolder();
    if (!folder) return Failure{folder.why() + ": nothing was changed"};
    Export exported;
    exported.folder = *folder;
    std::string socket = *folder + "/nbd", log = *folder + "/log";
    exported.uri = "nbd+unix:///disk?socket=" + socket;
    int logFd = open(log.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (logFd < 0) {
        int error = errno;
        Forget(exported);
        return Failure{std::string("no room for the image's export: ") + std::strerror(error)};
    }
    // The image file goes unlocked by QEMU: this run's descriptor holds a
    // writer's locks for it from before the first check to the end.
    json file = {{"driver", "file"}, {"node-name", "file"}, {"filename", facts.qemuName}, {"locking", "off"}};
    json disk = {{"driver", format}, {"node-name", "disk"}, {"file", "file"}};
    // What the nodes become when a read-only export is made writable, all
    // named: QEMU reopens every node the options give, and keeps children
    // only when they are named.
    json reopened = json::array();
    json fileWritable = file, diskWritable = disk;
    fileWritable["read-only"] = false;
    diskWritable["read-only"] = false;
    if (!writable) {
        // Opened read-only until the run writes: QEMU changes nothing of an
        // image it only reads (a parallels image it would rewrite). A run
        // that only reads lets a machine share the image (QEMU cannot
        // reopen a node so opened writable).
        file["read-only"] = true;
        disk["read-only"] = true;
        if (!reopenable) disk["force-share"] = true;
    }
    reopened.push_back(fileWritable);
    if (!facts.dataFile.empty()) {
        json data = {{"driver", "file"}, {"node-name", "data"}, {"filename", facts.dataFile}, {"locking", "off"}};
        json dataWritable = data;
        dataWritable["read-only"] = false;
        reopened.push_back(dataWritable);
        if (!writable) data["read-only"] = true;
        disk["data-file"] = data;
        diskWritable["data-file"] = "data";
    }
    // The backing chain as it was checked, each file by its descriptor.
    json below = nullptr;
    std::size_t depth = facts.backingChain.size();
    for (auto link = facts.backingChain.rbegin(); link != facts.backingChain.rend(); ++link) {
        const NamedFile& named = facts.others[*link];
        json node = {{"driver", named.backingFormat}, {"read-only", true},
                     {"node-name", "backing" + std::to_string(--depth)},
                     {"file", {{"driver", "file"}, {"filename", FdName(named.fd)}, {"read-only", true}}}};
        if (!below.is_null() || named.backingFormat == "qcow2") node["backing"] = below;
        below = node;
    }
    if (!below.is_null()) {
        disk["backing"] = below;
        diskWritable["backing"] = "backing0";
    }
    reopened.push_back(diskWritable);
    exported.reopened = reopened.dump();
    // The sockets are made before the daemon: the NBD server's, bound in
    // the private folder and given by number, which this run connects to at
    // once (the export is up when its first bytes come), and this run's end
    // of a pair for its monitor.
    int listener = UnixSocket(socket, true);
    if (listener < 0) {
        int error = errno;
        close(logFd);
        Forget(exported);
        return Failure{std::string("no socket for the image's export: ") + std::strerror(error)};
    }
    std::vector<int> given = {listener};
    json server = {{"addr", {{"type", "fd"}, {"str", std::to_string(listener)}}}};
    json nbd = {{"type", "nbd"}, {"id", "nbd"}, {"node-name", "disk"}, {"name", "disk"}, {"writable", writable}};
    std::vector<std::string> command = {"qemu-storage-daemon", "--blockdev", file.dump(), "--blockdev",
                                        disk.dump(), "--nbd-server", server.dump(), "--export", nbd.dump()};
    int monitorPair[2] = {-1, -1};
    if (reopenable && !writable) {
        // Its monitor: the export is made writable through it, without a second daemon.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, monitorPair) != 0) {
            int error = errno;
            close(listener);
            close(logFd);
            Forget(exported);
            return Failure{std::string("no socket for the image's export: ") + std::strerror(error)};
        }
        exported.monitor = monitorPair[0];
        // Said now, answered while the daemon starts: the monitor is ready when it is needed.
        Monitor monitor;
        monitor.fd = exported.monitor;
        MonitorSend(monitor, "{\"execute\": \"qmp_capabilities\"}\n");
        given.push_back(monitorPair[1]);
        command.insert(command.end(), {"--chardev", "socket,id=qmp,fd=" + std::to_string(monitorPair[1]),
                                       "--monitor", "chardev=qmp,mode=control"});
    }
    // It is given exactly the descriptors its options name.
    exported.daemon = StartProcess(command, logFd, given);
    int startError = errno;
    close(logFd);
    if (monitorPair[1] >= 0) close(monitorPair[1]);
    // Connected while this run still holds the listening socket too; once it
    // lets go, a daemon that dies drops the connection.
    int client = exported.daemon > 0 ? UnixSocket(socket, false) : -1;
    close(listener);
    if (exported.daemon < 0) {
        exported.daemon = 0;
        Forget(exported);
        return Failure{std::string("qemu-storage-daemon cannot be started: ") + std::strerror(startError)};
    }
    auto ended = [&](int status) -> Failure {
        std::string why = WIFSIGNALED(status)
                              ? "QEMU's export of the image (qemu-storage-daemon) ended as it started, " +
                                    Killed(WTERMSIG(status)) + ": nothing was changed"
                          : ExitStatus(status) == 127
                              ? "reaching a " + format + " image needs qemu-storage-daemon (Debian's qemu-system-common)"
                              : ExportFailure(ReadSmallFile(log), format);
        exported.daemon = 0;
        Forget(exported);
        return Failure{why};
    };
    if (client < 0) {
        int error = errno;
        EndExport(exported);
        return Failure{std::string("QEMU's export of the image cannot be reached: ") + std::strerror(error)};
    }
    LoadNbdLibrary();
    // Waited for on the connection and on the daemon's end together.
    int daemonEnd = static_cast<int>(syscall(SYS_pidfd_open, exported.daemon, 0));
    bool dropped = false;
    timespec started;
    clock_gettime(CLOCK_MONOTONIC, &started);
    for (;;) {
        int status = 0;
        if (ProcessEnded(exported.daemon, &status)) {
            close(client);
            if (daemonEnd >= 0) close(daemonEnd);
            return ended(status);
        }
        if (!dropped) {
            char first;
            ssize_t got = recv(client, &first, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got > 0) break;
            dropped = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long waited = (now.tv_sec - started.tv_sec) * 1000 + (now.tv_nsec - started.tv_nsec) / 1000000;
        if (waited >= ExportStartMilliseconds) {
            close(client);
            if (daemonEnd >= 0) close(daemonEnd);
            EndExport(exported);
            return Failure{"QEMU's export of the image did not start within a minute: nothing was changed"};
        }
        pollfd watched[2] = {{dropped ? -1 : client, POLLIN, 0}, {daemonEnd, POLLIN, 0}};
        // Without a pidfd (an old kernel) its end is looked for every millisecond.
        poll(watched, 2, daemonEnd >= 0 ? 1000 : 1);
    }
    if (daemonEnd >= 0) close(daemonEnd);
    auto connected = ConnectNbdSocket(client, "disk");
    if (!connected) {
        if (auto alive = ExportAlive(exported); !alive) {
            EndExport(exported);
            return Failure{alive.why()};
        }
        EndExport(exported);
        return Failure{connected.why()};
    }
    exported.nbd = *connected;
    if (std::string why = UncheckedFileOpen(exported.daemon, image, facts, log); !why.empty()) {
        EndExport(exported);
        return Failure{why};
    }
    return exported;
}

Status MakeExportWritable(Export& exported, const std::string& format) {
    if (exported.monitor < 0) return Failure{"QEMU's export of the image cannot be made writable"};
    auto failed = [&](const std::string& why) -> Status {
        if (auto alive = ExportAlive(exported); !alive) return alive;
        return Failure{ExportFailure(why, format)};
    };
    // The read-only export stays, without this run's connection to it (QEMU
    // reopens the node writable under it): the node reopened writable, then
    // a writable export of it. The commands go together and QEMU answers
    // them in turn; the first refused one is the cause (those after it fail
    // for it).
    CloseNbd(exported.nbd);
    exported.nbd = nullptr;
    Monitor monitor;
    monitor.fd = exported.monitor;
    json requests[] = {
        {{"execute", "blockdev-reopen"}, {"arguments", {{"options", json::parse(exported.reopened)}}}},
        // A name of its own: the read-only export keeps "disk".
        {{"execute", "block-export-add"},
         {"arguments",
          {{"type", "nbd"}, {"id", "written"}, {"node-name", "disk"}, {"name", "written"}, {"writable", true}}}}};
    // Connected first: QEMU takes the connection while it reopens the node,
    // and the export is asked for by name once it is there.
    int client = UnixSocket(exported.folder + "/nbd", false);
    if (client < 0) return failed(std::string("QEMU's export of the image cannot be reached: ") + std::strerror(errno));
    std::string text;
    for (const json& request : requests) text += request.dump() + "\n";
    if (auto sent = MonitorSend(monitor, text); !sent) {
        close(client);
        return failed(sent.why());
    }
    // qmp_capabilities, sent as the daemon started, is answered first.
    std::string refused;
    for (std::size_t answered = 0; answered < std::size(requests) + 1; ++answered) {
        auto reply = MonitorReply(monitor);
        if (!reply) {
            close(client);
            return failed(reply.why());
        }
        if (auto error = reply->find("error"); error != reply->end() && refused.empty())
            refused = error->is_object() ? error->value("desc", std::string("failed")) : std::string("failed");
    }
    if (!refused.empty()) {
        close(client);
        return failed(refused);
    }
    exported.uri = "nbd+unix:///written?socket=" + exported.folder + "/nbd";
    auto connected = ConnectNbdSocket(client, "written");
    if (!connected) return failed(connected.why());
    exported.nbd = *connected;
    return Ok();
}

Status ExportAlive(const Export& exported) {
    if (exported.daemon <= 0) return Failure{"QEMU's export of the image is not running"};
    // Looked at, not waited for: EndExport still reaps it.
    siginfo_t ended {};
    if (waitid(P_PID, static_cast<id_t>(exported.daemon), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        ended.si_pid != exported.daemon)
        return Ok();
    std::string how = ended.si_code == CLD_EXITED ? "exit status " + std::to_string(ended.si_status) + ": " +
                                                        FirstLine(ReadSmallFile(exported.folder + "/log"),
                                                                  "qemu-storage-daemon: ")
                                                  : Killed(ended.si_status);
    exported.endTold = true;
    return Failure{"QEMU's export of the image (qemu-storage-daemon) ended during the run, " + how};
}

Status EndExport(Export& exported) {
    std::string why;
    // The connection goes first: the daemon then ends with no request open.
    CloseNbd(exported.nbd);
    exported.nbd = nullptr;
    if (exported.daemon > 0) {
        int status = 0;
        bool ended = EndProcess(exported.daemon, ExportEndMilliseconds, &status);
        if (!ended) why = "QEMU's export of the image did not end within 30 s";
        else if (ExitStatus(status) != 0 && !exported.endTold)
            why = "QEMU's export of the image failed at its end, " + HowItEnded(status, exported.folder + "/log");
    }
    Forget(exported);
    if (!why.empty()) return Failure{why};
    return Ok();
}

}  // namespace setup
