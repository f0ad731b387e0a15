// The Linux system calls that host vlogo makes, without a C library: each
// returns what the kernel returns, a negative error number on failure.
#pragma once

#include <stdint.h>

namespace platform::host::system {

// A file's type and permission bits, as the kernel gives them.
constexpr uint32_t TypeMask = 0170000;
constexpr uint32_t RegularFile = 0100000;
constexpr uint32_t Folder = 0040000;
constexpr bool IsRegularFile(uint32_t mode) { return (mode & TypeMask) == RegularFile; }
constexpr bool IsFolder(uint32_t mode) { return (mode & TypeMask) == Folder; }

long Open(const char* path, int flags, int mode);
long Read(int file, void* buffer, unsigned long count);
long Write(int file, const void* buffer, unsigned long count);
long Close(int file);
// The mode of the file at `path` (the link itself unless `followLinks`), or
// of an open file.
long PathMode(const char* path, bool followLinks, uint32_t& mode);
long FileMode(int file, uint32_t& mode);
long FileModeAndLinks(int file, uint32_t& mode, uint64_t& links);
long Truncate(int file, uint64_t length);
// The process's own limit on the size of a file it writes (ulimit -f), in bytes.
long FileSizeLimit(uint64_t& bytes);
// The file's offset back to its start.
long Rewind(int file);
long Unlink(const char* path);
long Rename(const char* from, const char* to);
long ChangeMode(int file, uint32_t mode);
long MakeFolder(const char* path);
long RemoveFolder(const char* path);
// Never through a link: a link at `path` fails (-EOPNOTSUPP); kernels
// before 6.6 lack the call (-ENOSYS).
long ChangePathModeNoFollow(const char* path, uint32_t mode);
long ReadLink(const char* path, char* buffer, unsigned long size);
// Whether `path` names anything (0), links followed.
long Exists(const char* path);
long ReadFolder(int folder, void* buffer, unsigned long size);
long Control(int file, unsigned long request, void* argument);
long FileFlags(int file);
long SetFileFlags(int file, long flags);

// Signal handlers: `handler` for `signal`, system calls restarted after it;
// or the signal ignored, or its default action back.
long HandleSignal(int signal, void (*handler)(int));
long IgnoreSignal(int signal);
long DefaultSignal(int signal);
long RaiseSignal(int signal);

long RealTime(int64_t& seconds, long& nanoseconds);
[[noreturn]] void ExitProcess(int status);

// The environment the process was started with; the start-up code sets it.
void SetEnvironment(char** variables);
// The arguments after the program's name; the start-up code sets them.
void SetArguments(int count, char** arguments);
int ArgumentCount();
const char* Argument(int index);
const char* EnvironmentValue(const char* name);

}  // namespace platform::host::system
