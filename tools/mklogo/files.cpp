#include "mklogo/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mklogo {

using tools::Failure;
using tools::Ok;
using tools::Outcome;
using tools::Status;

namespace {

// The temporary file in the making, for the signal handlers.
char TemporaryPath[PATH_MAX];
volatile sig_atomic_t HaveTemporary = 0;

void OnSignal(int signal) {
    if (HaveTemporary) unlink(TemporaryPath);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::string Reason(int error) {
    switch (error) {
    case ENOENT:
        return "no such file";
    case EACCES:
    case EPERM:
        return "permission denied";
    case EISDIR:
        return "is a folder";
    case ENOSPC:
        return "the disk is full";
    default:
        return std::strerror(error);
    }
}

std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// What `path` names once every link is followed; `path` itself when it does
// not exist yet.
Outcome<std::string> ResolveLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat entry;
        if (lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return path;
        char target[PATH_MAX];
        ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length < 0) return Failure{Reason(errno)};
        std::string next(target, static_cast<std::size_t>(length));
        if (next[0] != '/') {
            std::size_t slash = path.rfind('/');
            next = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + next;
        }
        path = next;
    }
    return Failure{"too many links"};
}

// An open file descriptor, closed when it goes.
struct Descriptor {
    int fd;
    explicit Descriptor(int opened) : fd(opened) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// Opens `path` for reading without blocking (opening a FIFO would wait for a
// writer, and a device may wait for a medium), and only a regular file.
Status OpenRegular(const std::string& path, Descriptor& file, struct stat& info) {
    file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file.fd < 0) return Failure{Reason(errno)};
    if (fstat(file.fd, &info) != 0) return Failure{Reason(errno)};
    if (!S_ISREG(info.st_mode)) return Failure{"is " + KindOf(info.st_mode) + ", not a file that mklogo reads"};
    return Ok();
}

}  // namespace

Outcome<OpenedFile> OpenForReading(const std::string& path) {
    Descriptor file(-1);
    struct stat info;
    if (Status opened = OpenRegular(path, file, info); !opened) return Failure{opened.why()};
    OpenedFile result;
    result.stream.reset(fdopen(file.fd, "rb"));
    if (!result.stream) return Failure{Reason(errno)};
    file.fd = -1;  // the stream closes it now
    result.size = static_cast<long long>(info.st_size);
    return result;
}

Outcome<FileStart> ReadFileUpTo(const std::string& path, std::size_t limit) {
    Descriptor file(-1);
    struct stat info;
    if (Status opened = OpenRegular(path, file, info); !opened) return Failure{opened.why()};
    // The buffer is sized from the file, one byte over to see a file that
    // grew; it grows only if the file does.
    std::size_t expected = static_cast<std::size_t>(info.st_size) < limit ? static_cast<std::size_t>(info.st_size) : limit;
    FileStart start;
    start.bytes.resize(expected + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == start.bytes.size()) {
            if (got > limit) break;
            start.bytes.resize(std::min(limit + 1, got + got / 2 + 4096));
        }
        ssize_t n = read(file.fd, start.bytes.data() + got, start.bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failure{Reason(errno)};
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    start.tooLarge = got > limit;
    start.bytes.resize(start.tooLarge ? limit : got);
    return start;
}

Status WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (path == "-") {
        if (WriteAll(STDOUT_FILENO, bytes)) return Ok();
        return Failure{Reason(errno)};
    }
    Outcome<std::string> target = ResolveLinks(path);
    if (!target) return Failure{target.why()};
    struct stat existing;
    bool replacing = stat(target->c_str(), &existing) == 0;
    if (replacing && !S_ISREG(existing.st_mode))
        return Failure{"is " + KindOf(existing.st_mode) + ": mklogo writes only regular files, and left it alone"};
    std::string temporary = *target + ".XXXXXX";
    if (temporary.size() >= sizeof TemporaryPath) return Failure{"the name is too long"};
    std::memcpy(TemporaryPath, temporary.c_str(), temporary.size() + 1);
    HaveTemporary = 0;
    // Held off between the file's making and its note, a signal cannot
    // leave it behind.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal);
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    int fd = mkstemp(TemporaryPath);
    int made = errno;
    if (fd >= 0) HaveTemporary = 1;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) return Failure{Reason(made)};
    bool ok;
    if (replacing) {
        ok = fchmod(fd, existing.st_mode & 07777) == 0 &&
             (geteuid() != 0 || fchown(fd, existing.st_uid, existing.st_gid) == 0);
    } else {
        mode_t mask = umask(0);
        umask(mask);
        ok = fchmod(fd, 0666 & ~mask) == 0;
    }
    ok = ok && WriteAll(fd, bytes);
    int savedErrno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && std::rename(TemporaryPath, target->c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) unlink(TemporaryPath);
    HaveTemporary = 0;
    if (!ok) return Failure{Reason(savedErrno)};
    return Ok();
}

void RemoveTemporaryFilesOnSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, OnSignal);
}

}  // namespace mklogo
