// Opening vlogo-setup's target below the FAT volume: what kind it is, how
// its raw bytes are reached, and when it must be refused because it is
// read-only or in use.
#include "setup/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/bytes.h"

namespace setup {

using tools::Failure;
using tools::Ok;
using tools::Outcome;
using tools::Status;

namespace {

// ---- what an interrupted run must end ----

// The tool running now, the export's daemon and its files, for the signal
// handler: plain values, set before they are needed and cleared after.
volatile pid_t runningTool = 0;
volatile pid_t runningDaemon = 0;
char daemonMountPoint[PATH_MAX];
char daemonLog[PATH_MAX];
char daemonFolder[PATH_MAX];
char interruptedLine[PATH_MAX + 64];
char hostScratch[PATH_MAX];  // the run's own folder of scratch files on the host

// Empties and removes a folder of files and folders of files, with calls
// that are safe in a signal handler.
void RemoveTree(int at, const char* name, int depth) {
    int folder = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    char entries[4096];
    for (long got; (got = syscall(SYS_getdents64, folder, entries, sizeof entries)) > 0;) {
        for (long offset = 0; offset < got;) {
            auto* entry = reinterpret_cast<dirent64*>(entries + offset);
            offset += entry->d_reclen;
            const char* child = entry->d_name;
            if (std::strcmp(child, ".") == 0 || std::strcmp(child, "..") == 0) continue;
            if (unlinkat(folder, child, 0) != 0 && depth > 0) RemoveTree(folder, child, depth - 1);
        }
    }
    close(folder);
    unlinkat(at, name, AT_REMOVEDIR);
}

void RemoveHostScratch() {
    if (hostScratch[0] == '\0') return;
    RemoveTree(AT_FDCWD, hostScratch, 40);  // deeper than any folder path on C:
    hostScratch[0] = '\0';
}

void Pause(long milliseconds) {
    timespec pause{0, milliseconds * 1000000L};
    nanosleep(&pause, nullptr);
}

// Ends `child` with SIGTERM, or SIGKILL when it has not ended within
// `milliseconds`; true when it ended by itself. Safe in a signal handler.
bool EndChild(pid_t child, long milliseconds, int* status) {
    kill(child, SIGTERM);
    for (long waited = 0; waited < milliseconds; waited += 10) {
        pid_t ended = waitpid(child, status, WNOHANG);
        if (ended == child) return true;
        if (ended < 0 && errno == ECHILD) return true;  // already waited for
        Pause(10);
    }
    kill(child, SIGKILL);
    waitpid(child, status, 0);
    return false;
}

// The export's mount point, log and folder go; a mount left by a killed
// daemon is detached first. Safe in a signal handler.
void RemoveExportFiles() {
    if (daemonMountPoint[0] != '\0' && unlink(daemonMountPoint) != 0 && errno == EBUSY) {
        umount2(daemonMountPoint, MNT_DETACH);
        unlink(daemonMountPoint);
    }
    if (daemonLog[0] != '\0') unlink(daemonLog);
    if (daemonFolder[0] != '\0') rmdir(daemonFolder);
    daemonMountPoint[0] = daemonLog[0] = daemonFolder[0] = '\0';
}

// While a plan is carried out an ending signal is noted and ends only the
// running tool, so that the run takes back what it made; a second one ends
// the run at once.
volatile sig_atomic_t deferring = 0;  // 1: the running tool is ended; 2: it runs on
volatile sig_atomic_t deferredSignal = 0;

void EndInterruptedRun(int signal) {
    if (deferring != 0 && deferredSignal == 0) {
        deferredSignal = signal;
        if (deferring == 1 && runningTool > 0) kill(runningTool, SIGTERM);
        return;
    }
    int status;
    if (runningTool > 0) EndChild(runningTool, 2000, &status);
    if (runningDaemon > 0) EndChild(runningDaemon, 10000, &status);
    RemoveExportFiles();
    RemoveHostScratch();
    ssize_t ignored = write(2, interruptedLine, std::strlen(interruptedLine));
    (void)ignored;
    ::signal(signal, SIG_DFL);
    raise(signal);
}

const int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void HandleEndingSignals(const std::string& target) {
    std::snprintf(interruptedLine, sizeof interruptedLine, "vlogo-setup: %s: interrupted\n", target.c_str());
    struct sigaction action {};
    action.sa_handler = EndInterruptedRun;
    sigemptyset(&action.sa_mask);
    for (int signal : EndingSignals) sigaddset(&action.sa_mask, signal);
    for (int signal : EndingSignals) sigaction(signal, &action, nullptr);
}

// The ending signals held off while a child is started and recorded.
void HoldEndingSignals(bool hold) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : EndingSignals) sigaddset(&set, signal);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// Starts `command` with the given standard streams (-1: /dev/null); with
// `ownGroup` in a process group of its own, so that a Ctrl-C at the
// terminal reaches it only through this program. It is ended (SIGTERM)
// when this program dies.
pid_t Start(const std::vector<std::string>& command, int out, int err, bool ownGroup) {
    // Made before the fork: the child of a process with threads (the logo
    // maker's) may not allocate.
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    if (!ownGroup) {
        // A short-lived tool: spawned without copying this process's pages,
        // which costs a fork of the logo maker's libraries every time.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
        else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
        else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        // While the last steps finish, a tool ignores the ending signals (a
        // Ctrl-C at the terminal reaches it too), so that it is let finish:
        // it inherits SIG_IGN, set here for the spawn alone.
        bool shielded = deferring == 2;
        struct sigaction ignore {}, saved[3];
        ignore.sa_handler = SIG_IGN;
        for (std::size_t i = 0; i < 3; ++i) {
            if (shielded) sigaction(EndingSignals[i], &ignore, &saved[i]);
            else sigaddset(&defaults, EndingSignals[i]);
        }
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        pid_t child = -1;
        // A program that is not there is told by the exit status, as after a fork.
        if (int failed = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ); failed != 0) {
            child = -1;
            errno = failed;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (shielded)
            for (std::size_t i = 0; i < 3; ++i) sigaction(EndingSignals[i], &saved[i], nullptr);
        return child;
    }
    pid_t parent = getpid();
    pid_t child = fork();
    if (child != 0) return child;
    if (ownGroup) setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    int nothing = open("/dev/null", O_RDWR);
    dup2(nothing, 0);
    dup2(out >= 0 ? out : nothing, 1);
    dup2(err >= 0 ? err : nothing, 2);
    for (int signal : EndingSignals) ::signal(signal, SIG_DFL);
    HoldEndingSignals(false);
    execvp(argv[0], argv.data());
    _exit(127);
}

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::string FirstLine(std::string text, const std::string& dropPrefix = "") {
    if (std::size_t end = text.find('\n'); end != std::string::npos) text.erase(end);
    if (!dropPrefix.empty() && text.compare(0, dropPrefix.size(), dropPrefix) == 0) text.erase(0, dropPrefix.size());
    return text;
}

Disk NewDisk(Disk::Kind kind, const std::string& target, const std::string& format, const std::string& rawPath) {
    Disk disk;
    disk.kind = kind;
    disk.target = target;
    disk.format = format;
    disk.rawPath = rawPath;
    return disk;
}

// ---- locks ----

// QEMU's image locks: a process that has an image open holds shared locks
// on byte 100 + n for each permission n it holds and on byte 200 + n for
// each it lets nobody else have (0 consistent reads, 1 writes).
constexpr off_t QemuHeldBase = 100;
constexpr off_t QemuDeniedBase = 200;
constexpr off_t QemuWrite = 1;

bool LockedByOthers(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;  // the whole file: QEMU's bytes and whole-file locks alike
    if (fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
    flock(fd, LOCK_UN);
    return false;
}

// Holds the locks a QEMU writer holds, so that a machine started during the
// run is refused by QEMU itself ("Failed to get write lock").
bool HoldWriterLocks(int fd) {
    for (off_t byte : {QemuHeldBase, QemuHeldBase + QemuWrite, QemuDeniedBase + QemuWrite}) {
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = byte;
        lock.l_len = 1;
        if (fcntl(fd, F_OFD_SETLK, &lock) != 0) return false;
    }
    return true;
}

const char InUse[] = "is in use by a running virtual machine: shut it down first";

// ---- block devices ----

std::string DeviceNumber(dev_t device) { return std::to_string(major(device)) + ":" + std::to_string(minor(device)); }

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Where the device of that number is mounted in this namespace, or "".
std::string MountPointOf(const std::string& number) {
    std::istringstream lines(ReadSmallFile("/proc/self/mountinfo"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (device != number) continue;
        std::string plain;  // the kernel writes space, tab, newline and backslash as \ooo
        for (std::size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                plain += static_cast<char>(std::strtol(point.substr(i + 1, 3).c_str(), nullptr, 8));
                i += 3;
            } else {
                plain += point[i];
            }
        }
        return plain;
    }
    return "";
}

std::vector<std::string> FolderEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* folder = opendir(path.c_str())) {
        while (dirent* entry = readdir(folder))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(folder);
    }
    return names;
}

// Why the device or one of its partitions is in use: mounted, or held by
// another block device (device mapper, RAID); "" when none is seen. Some
// kernels let a whole disk be opened exclusively while a partition of it is
// mounted, so the partitions are looked up too.
std::string DeviceUse(dev_t device) {
    std::string sys = "/sys/dev/block/" + DeviceNumber(device);
    std::vector<std::pair<std::string, std::string>> devices = {{"", DeviceNumber(device)}};
    for (const std::string& name : FolderEntries(sys))
        if (access((sys + "/" + name + "/partition").c_str(), F_OK) == 0) {
            std::string number = ReadSmallFile(sys + "/" + name + "/dev");
            while (!number.empty() && number.back() == '\n') number.pop_back();
            devices.push_back({name, number});
        }
    for (const auto& [name, number] : devices) {
        std::string point = MountPointOf(number);
        std::vector<std::string> holders = FolderEntries("/sys/dev/block/" + number + "/holders");
        std::string why = !point.empty() ? "mounted at " + point : !holders.empty() ? "held by /dev/" + holders[0] : "";
        if (why.empty()) continue;
        return name.empty() ? "is in use (" + why + ")" : "is in use: its partition /dev/" + name + " is " + why;
    }
    return "";
}

Outcome<Disk> OpenBlockDevice(const std::string& target, const struct stat& info, bool forWriting) {
    // An exclusive open fails while the device is mounted or claimed.
    int fd = open(target.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_EXCL | O_NOCTTY);
    if (fd < 0 && errno == EBUSY) {
        std::string use = DeviceUse(info.st_rdev);
        return Failure{(use.empty() ? "is in use (mounted?)" : use) + ": unmount it first"};
    }
    if (fd < 0 && (errno == EACCES || errno == EPERM))
        return Failure{std::string(std::strerror(errno)) + ": a disk device needs root (sudo)"};
    if (fd < 0 && errno == EROFS) return Failure{"is read-only (write-protected?): nothing was changed"};
    if (fd < 0) return Failure{std::strerror(errno)};
    if (std::string use = DeviceUse(info.st_rdev); !use.empty()) {
        close(fd);
        return Failure{use + ": unmount it first"};
    }
    int readOnly = 0;
    if (forWriting && ioctl(fd, BLKROGET, &readOnly) == 0 && readOnly != 0) {
        close(fd);
        return Failure{"is read-only (write-protected?): nothing was changed"};
    }
    // A machine may run on the device itself; QEMU locks it as it locks images.
    if (forWriting && (LockedByOthers(fd) || !HoldWriterLocks(fd))) {
        close(fd);
        return Failure{InUse};
    }
    Disk disk = NewDisk(Disk::Kind::BlockDevice, target, "raw", target);
    disk.fd = fd;
    disk.writable = forWriting;
    return disk;
}

// ---- image files ----

std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char here[PATH_MAX];
    return std::string(getcwd(here, sizeof here) ? here : ".") + "/" + path;
}

// A JSON string, for QEMU's options: any character of a file name passes.
std::string Json(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// The value of a top-level string field in qemu-img's JSON (indented by four).
std::string TopLevelField(const std::string& json, const std::string& name) {
    std::string key = "\n    \"" + name + "\": \"";
    std::size_t at = json.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return json.substr(at, json.find('"', at) - at);
}

struct ImageFacts {
    std::string format, json;
};

Outcome<ImageFacts> TellFormat(const std::string& absolute) {
    // -U: a machine holding the image does not keep it from being read.
    ToolRun info = RunTool({"qemu-img", "info", "-U", "--output=json",
                            "json:{\"file\":{\"driver\":\"file\",\"filename\":" + Json(absolute) + "}}"});
    if (info.status == 127) return Failure{"telling an image's format needs qemu-img (Debian's qemu-utils)"};
    if (info.status != 0) {
        // QEMU names the file by the options it was given: said once, by the caller.
        std::string line = FirstLine(info.err, "qemu-img: ");
        if (line.compare(0, 15, "Could not open ") == 0 && line.find("': ") != std::string::npos)
            line.erase(0, line.find("': ") + 3);
        return Failure{"QEMU cannot read it: " + line};
    }
    ImageFacts facts{TopLevelField(info.out, "format"), info.out};
    if (facts.format.empty()) return Failure{"qemu-img did not say its format"};
    return facts;
}

// What keeps QEMU from changing the image in place, or "".
std::string Unwritable(const ImageFacts& facts) {
    if (facts.format == "vmdk" && (facts.json.find("\"create-type\": \"streamOptimized\"") != std::string::npos ||
                                   facts.json.find("\"compressed\": true") != std::string::npos))
        return "is a stream-optimised (compressed) VMDK, which QEMU cannot change in place: make a sparse copy "
               "(qemu-img convert -O vmdk IMAGE COPY.vmdk) and use that";
    return "";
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

bool Mounted(const std::string& file, const std::string& folder) {
    struct stat fileInfo, folderInfo;
    return stat(file.c_str(), &fileInfo) == 0 && stat(folder.c_str(), &folderInfo) == 0 &&
           fileInfo.st_dev != folderInfo.st_dev;
}

// The daemon's words for a failure, as one line of ours.
std::string ExportFailure(const std::string& log, const std::string& format) {
    std::string line = FirstLine(log, "qemu-storage-daemon: ");
    // QEMU repeats the option that failed first ("--blockdev {...}: "); the options are ours.
    if (line.compare(0, 2, "--") == 0 && line.find("}: ") != std::string::npos) line.erase(0, line.find("}: ") + 3);
    if (line.find("Failed to get") != std::string::npos && line.find("lock") != std::string::npos) return InUse;
    if (line.find("Failed to lock byte") != std::string::npos) return InUse;
    if (line.find("read-only") != std::string::npos || line.find("read only") != std::string::npos)
        return "QEMU reads " + format + " images but cannot write this one: " + line;
    return "QEMU cannot open it as a " + format + " image: " + (line.empty() ? "qemu-storage-daemon failed" : line);
}

constexpr long ExportStartMilliseconds = 60000;
constexpr long ExportEndMilliseconds = 30000;

// Shows the image as a raw file at a mount point of a private folder, for
// as long as the run lasts: qemu-storage-daemon, QEMU's block layer without
// a machine, so writes go where QEMU puts them (the top of a backing
// chain) and the image keeps its format, identity and snapshots.
Status StartExport(Disk& disk, const std::string& absolute) {
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return Failure{"reaching a " + disk.format + " image needs FUSE, and " +
                       (access("/dev/fuse", F_OK) == 0 ? "/dev/fuse cannot be opened by this user"
                                                       : "this machine has none (no /dev/fuse)") +
                       ": nothing was changed"};
    if (geteuid() != 0 && RunTool({"fusermount3", "-V"}).status == 127)
        return Failure{"reaching a " + disk.format + " image as a user other than root needs fusermount3 "
                       "(Debian's fuse3): nothing was changed"};
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/vlogo-setup-XXXXXX";
    if (pattern.size() >= PATH_MAX - 16 || mkdtemp(pattern.data()) == nullptr)
        return Failure{std::string("no private folder for the image's export: ") + std::strerror(errno)};
    disk.exportFolder = pattern;
    disk.rawPath = pattern + "/disk";
    std::string log = pattern + "/log";
    std::snprintf(daemonFolder, sizeof daemonFolder, "%s", pattern.c_str());
    std::snprintf(daemonMountPoint, sizeof daemonMountPoint, "%s", disk.rawPath.c_str());
    std::snprintf(daemonLog, sizeof daemonLog, "%s", log.c_str());
    int point = open(disk.rawPath.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    int logFd = open(log.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (point >= 0) close(point);
    if (point < 0 || logFd < 0) {
        if (logFd >= 0) close(logFd);
        RemoveExportFiles();
        return Failure{std::string("no mount point for the image's export: ") + std::strerror(errno)};
    }
    // A reading run takes no lock: status reads an image a machine holds.
    std::string readOnly = disk.writable ? "" : ",\"read-only\":true,\"force-share\":true";
    std::string unlocked = disk.writable ? "" : ",\"read-only\":true,\"locking\":\"off\"";
    std::vector<std::string> command = {
        "qemu-storage-daemon",
        "--blockdev", "{\"driver\":\"file\",\"node-name\":\"file\",\"filename\":" + Json(absolute) + unlocked + "}",
        "--blockdev", "{\"driver\":" + Json(disk.format) + ",\"node-name\":\"disk\",\"file\":\"file\"" + readOnly + "}",
        "--export", "{\"type\":\"fuse\",\"id\":\"raw\",\"node-name\":\"disk\",\"mountpoint\":" + Json(disk.rawPath) +
                        ",\"writable\":" + (disk.writable ? "true" : "false") + "}"};
    HoldEndingSignals(true);
    pid_t daemon = Start(command, -1, logFd, true);
    runningDaemon = daemon;
    disk.exportDaemon = daemon;
    HoldEndingSignals(false);
    close(logFd);
    for (long waited = 0;; waited += 10) {
        int status = 0;
        if (waitpid(daemon, &status, WNOHANG) == daemon) {
            runningDaemon = 0;
            disk.exportDaemon = 0;
            std::string why = ExitStatus(status) == 127
                                  ? "reaching a " + disk.format +
                                        " image needs qemu-storage-daemon (Debian's qemu-system-common)"
                                  : ExportFailure(ReadSmallFile(log), disk.format);
            RemoveExportFiles();
            return Failure{why};
        }
        if (Mounted(disk.rawPath, disk.exportFolder)) break;
        if (waited >= ExportStartMilliseconds) {
            int status;
            EndChild(daemon, ExportEndMilliseconds, &status);
            runningDaemon = 0;
            disk.exportDaemon = 0;
            RemoveExportFiles();
            return Failure{"QEMU's export of the image did not start within a minute: nothing was changed"};
        }
        Pause(10);
    }
    disk.fd = open(disk.rawPath.c_str(), disk.writable ? O_RDWR : O_RDONLY);
    if (disk.fd < 0) {
        std::string why = std::string("the image's export cannot be opened: ") + std::strerror(errno);
        CloseDisk(disk);
        return Failure{why};
    }
    return Ok();
}

Outcome<Disk> OpenImageFile(const std::string& target, const struct stat& info, bool forWriting) {
    // No write bit at all is read-only, whoever runs the tool.
    if (forWriting && (info.st_mode & 0222) == 0) return Failure{"is read-only: nothing was changed"};
    int fd = open(target.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 && errno == EROFS) return Failure{"is on a read-only file system: nothing was changed"};
    if (fd < 0 && errno == EACCES && forWriting) return Failure{"is read-only for this user: nothing was changed"};
    if (fd < 0) return Failure{std::strerror(errno)};
    fcntl(fd, F_SETFL, 0);
    std::string absolute = Absolute(target);
    auto refuse = [&](const std::string& why) -> Outcome<Disk> {
        close(fd);
        return Failure{why};
    };
    // VMware marks an image it has open with a folder beside it.
    struct stat lockFolder;
    bool vmwareLock = stat((target + ".lck").c_str(), &lockFolder) == 0 && S_ISDIR(lockFolder.st_mode);
    if (forWriting && (LockedByOthers(fd) || vmwareLock)) return refuse(InUse);
    auto facts = TellFormat(absolute);
    if (!facts) return refuse(facts.why());
    Disk disk = NewDisk(Disk::Kind::ImageFile, target, facts->format, target);
    disk.writable = forWriting;
    if (disk.format == "raw") {
        if (forWriting && !HoldWriterLocks(fd)) return refuse(InUse);
        disk.fd = fd;
        return disk;
    }
    if (std::string why = WithoutItsParent(fd, disk.format); !why.empty()) return refuse(why);
    // The daemon takes QEMU's own locks; this descriptor would stand in its way.
    close(fd);
    if (forWriting)
        if (std::string why = Unwritable(*facts); !why.empty()) return Failure{why};
    if (auto started = StartExport(disk, absolute); !started) return Failure{started.why()};
    return disk;
}

const char* KindOfFile(mode_t mode) {
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

}  // namespace

Outcome<Disk> OpenDisk(const std::string& target, bool forWriting) {
    // stat, never open, before the kind is known: opening a FIFO blocks.
    struct stat info;
    if (stat(target.c_str(), &info) != 0) return Failure{std::strerror(errno)};
    HandleEndingSignals(target);
    if (S_ISDIR(info.st_mode)) {
        if (forWriting && (info.st_mode & 0222) == 0) return Failure{"is read-only: nothing was changed"};
        Disk disk = NewDisk(Disk::Kind::Folder, target, "", target);
        disk.writable = forWriting;
        return disk;
    }
    if (S_ISBLK(info.st_mode)) return OpenBlockDevice(target, info, forWriting);
    if (S_ISREG(info.st_mode)) return OpenImageFile(target, info, forWriting);
    return Failure{std::string("is ") + KindOfFile(info.st_mode) +
                   ", neither a folder, a disk image nor a block device: nothing was changed"};
}

Status CloseDisk(Disk& disk) {
    std::string why;
    if (disk.kind == Disk::Kind::Folder && disk.writable) {
        int folder = open(disk.target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || syncfs(folder) != 0)
            why = std::string("what was written may not have reached the drive: ") + std::strerror(errno);
        if (folder >= 0) close(folder);
    }
    if (disk.fd >= 0) {
        // mtools writes through its own descriptors; fsync reaches the file's
        // or device's pages all the same, and the export flushes the image.
        if (disk.writable && fsync(disk.fd) != 0)
            why = std::string("what was written did not reach the disk: ") + std::strerror(errno);
        close(disk.fd);
        disk.fd = -1;
    }
    if (disk.exportDaemon > 0) {
        int status = 0;
        bool ended = EndChild(disk.exportDaemon, ExportEndMilliseconds, &status);
        runningDaemon = 0;
        disk.exportDaemon = 0;
        if (why.empty() && (!ended || ExitStatus(status) != 0)) {
            std::string line = FirstLine(ReadSmallFile(disk.exportFolder + "/log"), "qemu-storage-daemon: ");
            why = "QEMU's export of the image " + std::string(ended ? "failed" : "did not end") +
                  (line.empty() ? "" : ": " + line);
        }
    }
    if (!disk.exportFolder.empty()) {
        RemoveExportFiles();
        disk.exportFolder.clear();
    }
    RemoveHostScratch();
    if (!why.empty()) return Failure{why};
    return Ok();
}

void HandleInterruptions(Interruptions handling) {
    deferring = handling == Interruptions::EndTheRun ? 0 : handling == Interruptions::EndTheTool ? 1 : 2;
}

int PendingInterruption() { return deferredSignal; }

Status FlushDisk(Disk& disk) {
    int result = disk.kind == Disk::Kind::Folder ? syncfs(disk.fd) : fsync(disk.fd);
    if (result != 0) return Failure{std::string("what was written did not reach the disk: ") + std::strerror(errno)};
    return Ok();
}

Outcome<std::string> HostScratchFolder() {
    if (hostScratch[0] != '\0') return std::string(hostScratch);
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vlogo-setup-XXXXXX";
    if (pattern.size() >= sizeof hostScratch) return Failure{"TMPDIR is too long a name"};
    char name[PATH_MAX];
    std::snprintf(name, sizeof name, "%s", pattern.c_str());
    HoldEndingSignals(true);
    bool made = mkdtemp(name) != nullptr;
    if (made) std::snprintf(hostScratch, sizeof hostScratch, "%s", name);
    HoldEndingSignals(false);
    if (!made) return Failure{"no room for scratch files on this machine: " + std::string(std::strerror(errno))};
    return std::string(hostScratch);
}

std::string RawName(const Disk& disk) { return "/proc/self/fd/" + std::to_string(disk.fd); }

ToolRun RunTool(const std::vector<std::string>& command) {
    ToolRun run{-1, "", ""};
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return run;
    }
    HoldEndingSignals(true);
    pid_t child = Start(command, out[1], err[1], false);
    int spawnError = errno;
    runningTool = child;
    HoldEndingSignals(false);
    close(out[1]);
    close(err[1]);
    pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&run.out, &run.err};
    for (int open = 2; open > 0;) {
        if (poll(streams, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            char chunk[65536];
            ssize_t n = read(streams[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                into[i]->append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(streams[i].fd);
                streams[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& stream : streams)
        if (stream.fd >= 0) close(stream.fd);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child) run.status = ExitStatus(status);
    if (child < 0 && spawnError == ENOENT) run.status = 127;
    runningTool = 0;
    return run;
}

}  // namespace setup
