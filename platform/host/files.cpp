// DOS path names on the host. "c:" and "C:" name the folder in VORAN_DRIVE_C
// (/mnt/c when unset, where a Windows disk is usually mounted); there every
// name is looked up blind to case, as DOS would, so c:\logo.sys finds an
// existing LOGO.SYS. Any other path is a host path as it stands.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/file_name.h"
#include "platform/host/files.h"
#include "platform/host/stop_code.h"
#include "platform/host/terminal.h"
#include "platform/platform.h"
#include "platform/stop_codes.h"

namespace platform {

namespace {

constexpr uint16_t PathNotFound = stop_code::PathNotFound;
using HostPath = char[PATH_MAX];

// Mapped ahead, so that a signal handler needs nothing but unlink.
HostPath KillPath;
volatile sig_atomic_t RemoveOnKill = 0;

bool SameIgnoringCase(const char* a, const char* b, unsigned length) {
    for (unsigned i = 0; i < length; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return b[length] == 0;
}

// Replaces the last component of `path` (at `start`, after a '/', `length`
// long) by the name its folder already has for it, when one differs only in
// case.
void UseExistingSpelling(char* path, unsigned start, unsigned length) {
    struct stat exact;
    if (lstat(path, &exact) == 0) return;
    path[start - 1] = 0;
    int folder = open(start == 1 ? "/" : path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    path[start - 1] = '/';
    if (folder < 0) return;
    static char entries[8192];
    long got;
    bool found = false;
    while (!found && (got = syscall(SYS_getdents64, folder, entries, sizeof entries)) > 0) {
        for (long at = 0; at < got;) {
            // struct linux_dirent64: inode, offset, record length, type, name.
            const char* record = entries + at;
            unsigned short recordLength;
            __builtin_memcpy(&recordLength, record + 16, sizeof recordLength);
            const char* name = record + 19;
            if (SameIgnoringCase(path + start, name, length)) {
                for (unsigned i = 0; i < length; ++i) path[start + i] = name[i];
                found = true;
                break;
            }
            at += recordLength;
        }
    }
    close(folder);
}

// The last name mapped and the host path it gave: a run asks for the same
// name several times over (clear, create, rename the scratch file), and the
// spelling found once stands for the run.
ShortText LastDosPath;
HostPath LastHostPath;
bool HaveLastMapping = false;

bool SameText(const ShortText& a, const ShortText& b) {
    if (a.length != b.length) return false;
    for (int i = 0; i < a.length; ++i)
        if (a.chars[i] != b.chars[i]) return false;
    return true;
}

uint16_t MapPathAnew(const ShortText& dosPath, HostPath& host);

uint16_t MapPath(const ShortText& dosPath, HostPath& host) {
    if (!HaveLastMapping || !SameText(dosPath, LastDosPath)) {
        if (uint16_t code = MapPathAnew(dosPath, LastHostPath)) {
            HaveLastMapping = false;
            return code;
        }
        LastDosPath = dosPath;
        HaveLastMapping = true;
    }
    __builtin_memcpy(host, LastHostPath, sizeof host);
    return 0;
}

uint16_t MapPathAnew(const ShortText& dosPath, HostPath& host) {
    char name[FileNameCapacity];
    if (!HoldFileName(dosPath, name)) return PathNotFound;
    unsigned length = 0;
    auto append = [&](char c) {
        if (length + 1 >= PATH_MAX) return false;
        host[length++] = c;
        return true;
    };
    if ((name[0] == 'c' || name[0] == 'C') && name[1] == ':') {
        const char* root = getenv("VORAN_DRIVE_C");
        if (root == nullptr || root[0] == 0) root = "/mnt/c";
        for (const char* p = root; *p != 0; ++p)
            if (!append(*p)) return PathNotFound;
        const char* p = name + 2;
        while (*p != 0) {
            while (*p == '\\' || *p == '/') ++p;
            if (*p == 0) break;
            if (!append('/')) return PathNotFound;
            unsigned start = length;
            while (*p != 0 && *p != '\\' && *p != '/')
                if (!append(*p++)) return PathNotFound;
            host[length] = 0;
            UseExistingSpelling(host, start, length - start);
        }
    } else {
        for (const char* p = name; *p != 0; ++p)
            if (!append(*p)) return PathNotFound;
    }
    host[length] = 0;
    return 0;
}

// A missing file is 2 and a missing folder 3, though the host says ENOENT
// for both.
uint16_t StopCodeFor(int error, const char* hostPath) {
    if (error == ENOENT) {
        char parent[PATH_MAX];
        unsigned slash = 0, i = 0;
        for (; hostPath[i] != 0; ++i)
            if (hostPath[i] == '/') slash = i;
        if (slash > 0) {
            for (i = 0; i < slash; ++i) parent[i] = hostPath[i];
            parent[slash] = 0;
            struct stat folder;
            if (stat(parent, &folder) != 0 || !S_ISDIR(folder.st_mode)) return PathNotFound;
        }
    }
    return host::StopCodeForErrno(error);
}

uint16_t Open(const ShortText& path, int flags, FileHandle& handle) {
    host::FlushScreen();
    HostPath host;
    if (uint16_t code = MapPath(path, host)) return code;
    int fd = open(host, flags | O_CLOEXEC, 0666);
    if (fd < 0) return StopCodeFor(errno, host);
    handle = fd;
    return 0;
}

}  // namespace

uint16_t OpenForReading(const ShortText& path, FileHandle& handle) { return Open(path, O_RDONLY, handle); }

uint16_t CreateFile(const ShortText& path, FileHandle& handle) {
    // Never through whatever else has the name, a link above all: a root run
    // must not write outside drive C:.
    return Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, handle);
}

uint16_t ReadFile(FileHandle handle, void* buffer, uint16_t count, uint16_t& done) {
    done = 0;
    // A pipe may deliver a block in pieces; only the end of the file is short.
    while (done < count) {
        ssize_t n = read(handle, static_cast<char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return host::StopCodeForErrno(errno);
        if (n == 0) break;
        done = static_cast<uint16_t>(done + n);
    }
    return 0;
}

uint16_t WriteFile(FileHandle handle, const void* buffer, uint16_t count, uint16_t& done) {
    done = 0;
    while (done < count) {
        ssize_t n = write(handle, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            uint16_t code = host::StopCodeForErrno(errno);
            // A full disk or a size limit stores fewer bytes, as on DOS.
            return code == stop_code::ShortWrite ? 0 : code;
        }
        done = static_cast<uint16_t>(done + n);
    }
    return 0;
}

uint16_t CloseFile(FileHandle handle) {
    if (close(handle) != 0 && errno != EINTR) return host::StopCodeForErrno(errno);
    return 0;
}

uint16_t GetFileAttributes(const ShortText& path, uint8_t& attributes) {
    host::FlushScreen();
    HostPath host;
    if (uint16_t code = MapPath(path, host)) return code;
    struct stat info;
    if (stat(host, &info) != 0) return StopCodeFor(errno, host);
    attributes = 0;
    // No write bit at all is DOS's read-only, whoever runs the program.
    if ((info.st_mode & 0222) == 0) attributes |= ReadOnlyAttribute;
    if (S_ISDIR(info.st_mode)) attributes |= 0x10;
    return 0;
}

uint16_t DeleteFile(const ShortText& path) {
    host::FlushScreen();
    HostPath host;
    if (uint16_t code = MapPath(path, host)) return code;
    if (unlink(host) != 0) return StopCodeFor(errno, host);
    return 0;
}

bool RenameReplaces() { return true; }

uint16_t RenameFile(const ShortText& from, const ShortText& to) {
    host::FlushScreen();
    HostPath hostFrom, hostTo;
    if (uint16_t code = MapPath(from, hostFrom)) return code;
    if (uint16_t code = MapPath(to, hostTo)) return code;
    // One step: the old file stays whole until the new one takes its name.
    // The new logo keeps the old one's permissions; no set-id bits, which
    // would let a planted file hand them to a file that root wrote.
    struct stat old;
    if (lstat(hostTo, &old) == 0 && S_ISREG(old.st_mode)) {
        int fd = open(hostFrom, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return StopCodeFor(errno, hostFrom);
        bool changed = fchmod(fd, old.st_mode & 0777) == 0;
        int error = errno;
        close(fd);
        if (!changed) return host::StopCodeForErrno(error);
    }
    if (rename(hostFrom, hostTo) != 0) return StopCodeFor(errno, hostTo);
    return 0;
}

void SetFileToRemoveOnKill(const ShortText* path) {
    RemoveOnKill = 0;
    if (path != nullptr && MapPath(*path, KillPath) == 0) RemoveOnKill = 1;
}

namespace host {

void RemoveFileOnKill() {
    if (RemoveOnKill) unlink(KillPath);
}

}  // namespace host

}  // namespace platform
