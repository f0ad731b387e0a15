// DOS path names on the host. "c:" and "C:" name the folder in VORAN_DRIVE_C
// (/mnt/c when unset, where a Windows disk is usually mounted); there every
// name is looked up blind to case, as DOS would, so c:\logo.sys finds an
// existing LOGO.SYS. Any other path is a host path as it stands.
#include <linux/errno.h>
#include <linux/fcntl.h>

#include "platform/file_name.h"
#include "platform/host/files.h"
#include "platform/logo_files.h"
#include "platform/host/stop_code.h"
#include "platform/host/system.h"
#include "platform/host/terminal.h"
#include "platform/platform.h"
#include "platform/stop_codes.h"

namespace platform {

namespace {

namespace system = host::system;

constexpr uint16_t PathNotFound = stop_code::PathNotFound;
// A host path: drive C:'s folder and a name of the file layer. Small, so
// that the few a run needs share a page of memory; a longer one fails as a
// name the layer cannot hold.
constexpr unsigned HostPathCapacity = 512;
using HostPath = char[HostPathCapacity];

// The file that OpenForWriting opened, and how far it has been written: a
// write of no bytes ends it there.
int OverwrittenFile = NoFile;
uint64_t OverwrittenLength = 0;

// Mapped ahead, so that a signal handler needs nothing but unlink.
HostPath KillPath;
volatile int RemoveOnKill = 0;

bool SameIgnoringCase(const char* a, const char* b, unsigned length) {
    for (unsigned i = 0; i < length; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return b[length] == 0;
}

// What a lookup learnt of a path's last name.
enum class Presence { Unknown, Present, Absent };

// Replaces the last component of `path` (at `start`, after a '/', `length`
// long) by the name its folder already has for it, when one differs only in
// case. Absent: neither the name nor any spelling of it is in the folder.
Presence UseExistingSpelling(char* path, unsigned start, unsigned length) {
    uint32_t mode;
    long exact = system::PathMode(path, false, mode);
    if (exact == 0) return Presence::Present;
    if (exact != -ENOENT) return Presence::Unknown;
    path[start - 1] = 0;
    long folder = system::Open(start == 1 ? "/" : path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    path[start - 1] = '/';
    if (folder < 0) return Presence::Unknown;
    static char entries[8192];
    long got;
    Presence found = Presence::Absent;
    while (found == Presence::Absent && (got = system::ReadFolder(static_cast<int>(folder), entries, sizeof entries)) > 0) {
        for (long at = 0; at < got;) {
            // struct linux_dirent64: inode, offset, record length, type, name.
            const char* record = entries + at;
            unsigned short recordLength;
            __builtin_memcpy(&recordLength, record + 16, sizeof recordLength);
            const char* name = record + 19;
            if (SameIgnoringCase(path + start, name, length)) {
                for (unsigned i = 0; i < length; ++i) path[start + i] = name[i];
                found = Presence::Present;
                break;
            }
            at += recordLength;
        }
    }
    if (got < 0) found = Presence::Unknown;
    system::Close(static_cast<int>(folder));
    return found;
}

// The names mapped so far and the host paths they gave: a run asks for the
// same names several times over (look at the target, clear, create and
// rename the scratch file), and the spelling found once stands for the run.
// Least recently used goes first, so the two names of one rename never push
// each other out.
struct Mapping {
    ShortText dosPath;
    HostPath hostPath;
    unsigned lastUse;  // 0: free
};
constexpr int MappingCount = 4;
Mapping Mappings[MappingCount];
unsigned UseCount = 0;

bool SameText(const ShortText& a, const ShortText& b) {
    if (a.length != b.length) return false;
    for (int i = 0; i < a.length; ++i)
        if (a.chars[i] != b.chars[i]) return false;
    return true;
}

uint16_t MapPathAnew(const ShortText& dosPath, HostPath& host, Presence& presence) {
    presence = Presence::Unknown;
    char name[FileNameCapacity];
    if (!HoldFileName(dosPath, name)) return PathNotFound;
    unsigned length = 0;
    auto append = [&](char c) {
        if (length + 1 >= HostPathCapacity) return false;
        host[length++] = c;
        return true;
    };
    if ((name[0] == 'c' || name[0] == 'C') && name[1] == ':') {
        const char* root = system::EnvironmentValue("VORAN_DRIVE_C");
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
            presence = UseExistingSpelling(host, start, length - start);
        }
    } else {
        for (const char* p = name; *p != 0; ++p)
            if (!append(*p)) return PathNotFound;
    }
    host[length] = 0;
    return 0;
}

// The host path of `dosPath`, valid until four other names have been
// mapped. `fresh` tells what the lookup found when this call made it.
uint16_t MapPath(const ShortText& dosPath, const char*& host, Presence* fresh = nullptr) {
    if (fresh != nullptr) *fresh = Presence::Unknown;
    Mapping* oldest = &Mappings[0];
    for (Mapping& mapping : Mappings) {
        if (mapping.lastUse != 0 && SameText(mapping.dosPath, dosPath)) {
            mapping.lastUse = ++UseCount;
            host = mapping.hostPath;
            return 0;
        }
        if (mapping.lastUse < oldest->lastUse) oldest = &mapping;
    }
    Presence presence;
    oldest->lastUse = 0;
    if (uint16_t code = MapPathAnew(dosPath, oldest->hostPath, presence)) return code;
    oldest->dosPath = dosPath;
    oldest->lastUse = ++UseCount;
    if (fresh != nullptr) *fresh = presence;
    host = oldest->hostPath;
    return 0;
}

// A missing file is 2 and a missing folder 3, though the host says ENOENT
// for both.
uint16_t StopCodeFor(long error, const char* hostPath) {
    if (error == -ENOENT) {
        HostPath parent;
        unsigned slash = 0, i = 0;
        for (; hostPath[i] != 0; ++i)
            if (hostPath[i] == '/') slash = i;
        if (slash > 0) {
            for (i = 0; i < slash; ++i) parent[i] = hostPath[i];
            parent[slash] = 0;
            uint32_t mode;
            if (system::PathMode(parent, true, mode) != 0 || !system::IsFolder(mode)) return PathNotFound;
        }
    }
    return host::StopCodeForErrno(static_cast<int>(-error));
}

}  // namespace

uint16_t OpenForReading(const ShortText& path, FileHandle& handle) {
    host::FlushScreen();
    const char* host;
    if (uint16_t code = MapPath(path, host)) return code;
    // Only a regular file is a logo. A FIFO, a device or a socket is refused
    // before it is opened (opening some devices does something) and again
    // after, in case it took the name meanwhile; the open never waits.
    uint32_t mode;
    long found = system::PathMode(host, true, mode);
    if (found != 0) return StopCodeFor(found, host);
    if (!system::IsRegularFile(mode)) return stop_code::AccessDenied;
    long fd = system::Open(host, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    // A lease that another program holds on the file: it is in use.
    if (fd == -EWOULDBLOCK) return stop_code::AccessDenied;
    if (fd < 0) return StopCodeFor(fd, host);
    int file = static_cast<int>(fd);
    long checked = system::FileMode(file, mode);
    if (checked == 0 && !system::IsRegularFile(mode)) checked = -EACCES;
    // From here reads wait for data as reads of a file do.
    if (checked == 0) checked = system::SetFileFlags(file, 0);
    if (checked != 0) {
        system::Close(file);
        return host::StopCodeForErrno(static_cast<int>(-checked));
    }
    handle = file;
    return 0;
}

uint16_t CreateFile(const ShortText& path, FileHandle& handle) {
    host::FlushScreen();
    const char* host;
    if (uint16_t code = MapPath(path, host)) return code;
    // Never through whatever else has the name, a link above all: a root run
    // must not write outside drive C:.
    long fd = system::Open(host, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return StopCodeFor(fd, host);
    handle = static_cast<FileHandle>(fd);
    return 0;
}

uint16_t ReadFile(FileHandle handle, void* buffer, uint16_t count, uint16_t& done) {
    done = 0;
    // A network or user-space file system may deliver a block in pieces; only
    // the end of the file is short.
    while (done < count) {
        long n = system::Read(handle, static_cast<char*>(buffer) + done, count - done);
        if (n == -EINTR) continue;
        if (n < 0) return host::StopCodeForErrno(static_cast<int>(-n));
        if (n == 0) break;
        done = static_cast<uint16_t>(done + n);
    }
    return 0;
}

uint16_t WriteFile(FileHandle handle, const void* buffer, uint16_t count, uint16_t& done) {
    done = 0;
    // A new file already ends where its writes end.
    if (count == 0 && handle == OverwrittenFile) {
        long cut = system::Truncate(handle, OverwrittenLength);
        return cut == 0 ? 0 : host::StopCodeForErrno(static_cast<int>(-cut));
    }
    while (done < count) {
        long n = system::Write(handle, static_cast<const char*>(buffer) + done, count - done);
        if (n == -EINTR) continue;
        if (n < 0) {
            uint16_t code = host::StopCodeForErrno(static_cast<int>(-n));
            // A full disk or quota stores fewer bytes, as on DOS. The
            // process's own file-size limit (EFBIG) fails the write instead:
            // written over in place, the old logo would meet it too.
            return code == stop_code::ShortWrite && n != -EFBIG ? 0 : code;
        }
        done = static_cast<uint16_t>(done + n);
        if (handle == OverwrittenFile) OverwrittenLength += static_cast<uint64_t>(n);
    }
    return 0;
}

uint16_t OpenForWriting(const ShortText& path, FileHandle& handle) {
    host::FlushScreen();
    const char* host;
    if (uint16_t code = MapPath(path, host)) return code;
    // Only a regular file of one name, never through a link: a root run must
    // not write outside drive C:, nor into a file that another name shares.
    // A FIFO or a device is refused before the open; the open never waits.
    uint32_t mode;
    long found = system::PathMode(host, false, mode);
    if (found != 0) return StopCodeFor(found, host);
    if (!system::IsRegularFile(mode)) return stop_code::AccessDenied;
    long fd = system::Open(host, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return StopCodeFor(fd, host);
    int file = static_cast<int>(fd);
    uint64_t links = 0;
    long checked = system::FileModeAndLinks(file, mode, links);
    if (checked == 0 && (!system::IsRegularFile(mode) || links != 1)) checked = -EACCES;
    if (checked == 0) checked = system::SetFileFlags(file, 0);
    // A file-size limit below the copy would stop it halfway through the old
    // logo: refused before a byte is written, so the old logo stays whole.
    uint64_t limit = 0;
    if (checked == 0 && system::FileSizeLimit(limit) == 0 && limit < logo_files::CopiedSize) checked = -EFBIG;
    if (checked != 0) {
        system::Close(file);
        return host::StopCodeForErrno(static_cast<int>(-checked));
    }
    handle = file;
    OverwrittenFile = file;
    OverwrittenLength = 0;
    return 0;
}

// A full folder (no inode, or FAT's full root folder) is ENOSPC to Linux.
bool NoRoomFor(uint16_t code) { return code == stop_code::ShortWrite; }

uint16_t RewindFile(FileHandle handle) {
    long rewound = system::Rewind(handle);
    return rewound < 0 ? host::StopCodeForErrno(static_cast<int>(-rewound)) : 0;
}

uint16_t CloseFile(FileHandle handle) {
    if (handle == OverwrittenFile) OverwrittenFile = NoFile;
    long closed = system::Close(handle);
    if (closed != 0 && closed != -EINTR) return host::StopCodeForErrno(static_cast<int>(-closed));
    return 0;
}

uint16_t GetFileAttributes(const ShortText& path, uint8_t& attributes) {
    host::FlushScreen();
    const char* host;
    if (uint16_t code = MapPath(path, host)) return code;
    uint32_t mode;
    if (long failed = system::PathMode(host, true, mode)) return StopCodeFor(failed, host);
    attributes = 0;
    // No write bit at all is DOS's read-only, whoever runs the program.
    if ((mode & 0222) == 0) attributes |= ReadOnlyAttribute;
    if (system::IsFolder(mode)) attributes |= 0x10;
    return 0;
}

uint16_t DeleteFile(const ShortText& path) {
    host::FlushScreen();
    const char* host;
    Presence presence;
    if (uint16_t code = MapPath(path, host, &presence)) return code;
    // The lookup has just read the folder and found no spelling of the name.
    if (presence == Presence::Absent) return stop_code::FileNotFound;
    if (long failed = system::Unlink(host)) return StopCodeFor(failed, host);
    return 0;
}

uint16_t SetFileAttributes(const ShortText& path, uint8_t attributes) {
    host::FlushScreen();
    const char* host;
    if (uint16_t code = MapPath(path, host)) return code;
    uint32_t mode;
    if (long failed = system::PathMode(host, false, mode)) return StopCodeFor(failed, host);
    if (!system::IsRegularFile(mode)) return stop_code::AccessDenied;
    // Read-only takes every write bit away; otherwise the owner may write.
    uint32_t wanted = (attributes & ReadOnlyAttribute) ? (mode & 0555) : (mode & 0777) | 0200;
    long fd = system::Open(host, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return StopCodeFor(fd, host);
    long changed = system::ChangeMode(static_cast<int>(fd), wanted & 0777);
    system::Close(static_cast<int>(fd));
    return changed == 0 ? 0 : host::StopCodeForErrno(static_cast<int>(-changed));
}

uint16_t MakeFolder(const ShortText& path) {
    host::FlushScreen();
    const char* host;
    if (uint16_t code = MapPath(path, host)) return code;
    if (long failed = system::MakeFolder(host)) return failed == -EEXIST ? stop_code::AccessDenied : StopCodeFor(failed, host);
    return 0;
}

uint16_t RemoveFolder(const ShortText& path) {
    host::FlushScreen();
    const char* host;
    if (uint16_t code = MapPath(path, host)) return code;
    if (long failed = system::RemoveFolder(host))
        return failed == -ENOTEMPTY ? stop_code::AccessDenied : StopCodeFor(failed, host);
    return 0;
}

bool RenameReplaces() { return true; }

uint16_t RenameFile(const ShortText& from, const ShortText& to) {
    host::FlushScreen();
    const char* hostFrom;
    const char* hostTo;
    if (uint16_t code = MapPath(from, hostFrom)) return code;
    if (uint16_t code = MapPath(to, hostTo)) return code;
    // One step: the old file stays whole until the new one takes its name.
    // The new logo keeps the old one's permissions; no set-id bits, which
    // would let a planted file hand them to a file that root wrote. The mode
    // never goes through a link that took the scratch name meanwhile.
    uint32_t old;
    if (system::PathMode(hostTo, false, old) == 0 && system::IsRegularFile(old)) {
        long changed = system::ChangePathModeNoFollow(hostFrom, old & 0777);
        if (changed == -ENOSYS) {
            long fd = system::Open(hostFrom, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
            if (fd < 0) return StopCodeFor(fd, hostFrom);
            changed = system::ChangeMode(static_cast<int>(fd), old & 0777);
            system::Close(static_cast<int>(fd));
        }
        if (changed == -EOPNOTSUPP) changed = -ELOOP;  // a link, as O_NOFOLLOW reports it
        if (changed != 0) return StopCodeFor(changed, hostFrom);
    }
    if (long failed = system::Rename(hostFrom, hostTo)) return StopCodeFor(failed, hostTo);
    return 0;
}

void SetFileToRemoveOnKill(const ShortText* path) {
    RemoveOnKill = 0;
    const char* host;
    if (path == nullptr || MapPath(*path, host) != 0) return;
    unsigned i = 0;
    for (; host[i] != 0; ++i) KillPath[i] = host[i];
    KillPath[i] = 0;
    RemoveOnKill = 1;
}

namespace host {

void RemoveFileOnKill() {
    if (RemoveOnKill) system::Unlink(KillPath);
}

}  // namespace host

}  // namespace platform
