// Linux's system calls on x86-64 by the `syscall` instruction: the whole of
// what host vlogo asks of the kernel, with no C library between.
#include "platform/host/system.h"

#include <asm/stat.h>
#include <asm/unistd.h>
#include <linux/errno.h>
#include <linux/fcntl.h>

#if !defined(__x86_64__)
#error "host vlogo makes its system calls itself, and knows x86-64's only"
#endif

namespace platform::host::system {

namespace {

long Call(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
    long result;
    register long r10 __asm__("r10") = d;
    register long r8 __asm__("r8") = e;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                     : "rcx", "r11", "memory");
    return result;
}

long Pointer(const void* p) { return reinterpret_cast<long>(p); }

// The kernel's own sigaction on x86-64: its handler returns through
// rt_sigreturn, which the caller supplies.
struct KernelSignalAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;
};
constexpr unsigned long RestorerGiven = 0x04000000;  // SA_RESTORER
constexpr unsigned long RestartCalls = 0x10000000;   // SA_RESTART

extern "C" void vlogo_signal_return();
__asm__(".pushsection .text\n"
        ".type vlogo_signal_return, @function\n"
        "vlogo_signal_return:\n"
        "\tmov $15, %eax\n"  // rt_sigreturn
        "\tsyscall\n"
        ".popsection\n");
static_assert(__NR_rt_sigreturn == 15);

long SetSignalAction(int signal, void (*handler)(int), unsigned long flags) {
    KernelSignalAction action{handler, flags | RestorerGiven, vlogo_signal_return, 0};
    return Call(__NR_rt_sigaction, signal, Pointer(&action), 0, sizeof action.mask);
}

// fchmodat2 came with Linux 6.6, after the headers of this build.
constexpr long ChangeModeAtNumber = 452;

char** Environment = nullptr;

}  // namespace

long Open(const char* path, int flags, int mode) { return Call(__NR_openat, AT_FDCWD, Pointer(path), flags, mode); }

long Read(int file, void* buffer, unsigned long count) {
    return Call(__NR_read, file, Pointer(buffer), static_cast<long>(count));
}

long Write(int file, const void* buffer, unsigned long count) {
    return Call(__NR_write, file, Pointer(buffer), static_cast<long>(count));
}

long Close(int file) { return Call(__NR_close, file); }

long PathMode(const char* path, bool followLinks, uint32_t& mode) {
    struct stat status;
    long result = Call(__NR_newfstatat, AT_FDCWD, Pointer(path), Pointer(&status), followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
    if (result == 0) mode = status.st_mode;
    return result;
}

long FileMode(int file, uint32_t& mode) {
    struct stat status;
    long result = Call(__NR_fstat, file, Pointer(&status));
    if (result == 0) mode = status.st_mode;
    return result;
}

long FileModeAndLinks(int file, uint32_t& mode, uint64_t& links) {
    struct stat status;
    long result = Call(__NR_fstat, file, Pointer(&status));
    if (result == 0) mode = status.st_mode, links = status.st_nlink;
    return result;
}

long Truncate(int file, uint64_t length) { return Call(__NR_ftruncate, file, static_cast<long>(length)); }

long FileSizeLimit(uint64_t& bytes) {
    uint64_t limits[2] = {};  // soft, hard; RLIM_INFINITY is all ones
    long result = Call(__NR_prlimit64, 0, 1 /* RLIMIT_FSIZE */, 0, Pointer(limits));
    if (result == 0) bytes = limits[0];
    return result;
}

long Rewind(int file) { return Call(__NR_lseek, file, 0, 0 /* SEEK_SET */); }

long Unlink(const char* path) { return Call(__NR_unlink, Pointer(path)); }

long Rename(const char* from, const char* to) { return Call(__NR_rename, Pointer(from), Pointer(to)); }

long ChangeMode(int file, uint32_t mode) { return Call(__NR_fchmod, file, mode); }

long MakeFolder(const char* path) { return Call(__NR_mkdir, Pointer(path), 0777); }

long RemoveFolder(const char* path) { return Call(__NR_rmdir, Pointer(path)); }

long ChangePathModeNoFollow(const char* path, uint32_t mode) {
    return Call(ChangeModeAtNumber, AT_FDCWD, Pointer(path), mode, AT_SYMLINK_NOFOLLOW);
}

long ReadLink(const char* path, char* buffer, unsigned long size) {
    return Call(__NR_readlink, Pointer(path), Pointer(buffer), static_cast<long>(size));
}

long Exists(const char* path) { return Call(__NR_faccessat, AT_FDCWD, Pointer(path), 0 /* F_OK */); }

long ReadFolder(int folder, void* buffer, unsigned long size) {
    return Call(__NR_getdents64, folder, Pointer(buffer), static_cast<long>(size));
}

long Control(int file, unsigned long request, void* argument) {
    return Call(__NR_ioctl, file, static_cast<long>(request), Pointer(argument));
}

long FileFlags(int file) { return Call(__NR_fcntl, file, F_GETFL); }

long SetFileFlags(int file, long flags) { return Call(__NR_fcntl, file, F_SETFL, flags); }

long HandleSignal(int signal, void (*handler)(int)) { return SetSignalAction(signal, handler, RestartCalls); }

long IgnoreSignal(int signal) { return SetSignalAction(signal, reinterpret_cast<void (*)(int)>(1), 0); }

long DefaultSignal(int signal) { return SetSignalAction(signal, nullptr, 0); }

long RaiseSignal(int signal) {
    long process = Call(__NR_getpid);
    return Call(__NR_tgkill, process, Call(__NR_gettid), signal);
}

long RealTime(int64_t& seconds, long& nanoseconds) {
    struct {
        int64_t seconds;
        long nanoseconds;
    } now{};
    long result = Call(__NR_clock_gettime, 0 /* CLOCK_REALTIME */, Pointer(&now));
    seconds = now.seconds;
    nanoseconds = now.nanoseconds;
    return result;
}

void ExitProcess(int status) {
    for (;;) Call(__NR_exit_group, status);
}

void SetEnvironment(char** variables) { Environment = variables; }

namespace {
int Count = 0;
char** Arguments = nullptr;
}  // namespace

void SetArguments(int count, char** arguments) {
    Count = count;
    Arguments = arguments;
}

int ArgumentCount() { return Count; }

const char* Argument(int index) { return index >= 0 && index < Count ? Arguments[index] : nullptr; }

const char* EnvironmentValue(const char* name) {
    if (Environment == nullptr) return nullptr;
    for (char** variable = Environment; *variable != nullptr; ++variable) {
        const char* at = *variable;
        const char* wanted = name;
        while (*wanted != 0 && *at == *wanted) ++at, ++wanted;
        if (*wanted == 0 && *at == '=') return at + 1;
    }
    return nullptr;
}

}  // namespace platform::host::system
