// Host vlogo's entry from the kernel, in place of a C library's start-up:
// the environment, --help and --version, static constructors, then main().
// Also the memory routines that g++ calls on its own.
#include <stddef.h>

#include "platform/host/stop_code.h"
#include "platform/host/system.h"
#include "platform/stop_codes.h"

int main();

namespace platform::host {

namespace {

const char HelpText[] =
    "Usage: vlogo [--help | --version]\n"
    "Puts one of three start-up logos for Windows 95, 98 and ME, LOGO1.SYS to\n"
    "LOGO3.SYS, in place as c:\\logo.sys, chosen by the time of day. The logos lie\n"
    "beside the program, or in ../share/vlogo beside its bin/ folder when there\n"
    "are none beside it. Drive C: is the folder named by VORAN_DRIVE_C (/mnt/c\n"
    "when unset). Any other argument is ignored, and so is all after --.\n"
    "Exit status: 0 when the logo is in place, else the code that the line\n"
    "\"Runtime error NNN at ...\" on standard output names.\n";

const char VersionText[] = "vlogo " VLOGO_VERSION "\n";

bool Same(const char* a, const char* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

// Writes `text` to standard output and ends: with 0, or with the stop code
// of a failing write (there is nowhere left to report it).
[[noreturn]] void Answer(const char* text, unsigned long length) {
    constexpr long Interrupted = -4;  // EINTR
    unsigned long sent = 0;
    while (sent < length) {
        long n = system::Write(1, text + sent, length - sent);
        if (n == Interrupted) continue;
        if (n <= 0) system::ExitProcess(n < 0 ? StopCodeForErrno(static_cast<int>(-n)) : stop_code::GeneralFailure);
        sent += static_cast<unsigned long>(n);
    }
    system::ExitProcess(0);
}

}  // namespace

}  // namespace platform::host

using InitFunction = void (*)();
extern InitFunction __init_array_start[];
extern InitFunction __init_array_end[];

// The kernel's stack at entry: the argument count, the arguments, a null,
// the environment, a null.
extern "C" [[noreturn]] __attribute__((used)) void vlogo_start(long* stack) {
    using namespace platform::host;
    int count = static_cast<int>(stack[0]);
    char** arguments = reinterpret_cast<char**>(stack + 1);
    system::SetEnvironment(arguments + count + 1);
    system::SetArguments(count - 1, arguments + 1);
    // Asked what it is, the program answers and touches nothing else; any
    // other argument is ignored, as on DOS, and so is all after "--".
    for (int i = 1; i < count && !Same(arguments[i], "--"); ++i) {
        if (Same(arguments[i], "--help")) Answer(HelpText, sizeof HelpText - 1);
        if (Same(arguments[i], "--version")) Answer(VersionText, sizeof VersionText - 1);
    }
    for (InitFunction* init = __init_array_start; init != __init_array_end; ++init) (*init)();
    system::ExitProcess(main());
}

__asm__(".pushsection .text\n"
        ".globl _start\n"
        ".type _start, @function\n"
        "_start:\n"
        "\txor %ebp, %ebp\n"
        "\tmov %rsp, %rdi\n"
        "\tand $-16, %rsp\n"
        "\tcall vlogo_start\n"
        "\thlt\n"
        ".popsection\n");

// What g++ emits calls to for copies and fills of structures and arrays.
extern "C" {

void* memcpy(void* to, const void* from, size_t count) {
    void* start = to;
    __asm__ volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
    return start;
}

void* memmove(void* to, const void* from, size_t count) {
    if (to <= from || static_cast<const char*>(from) + count <= to) return memcpy(to, from, count);
    char* t = static_cast<char*>(to) + count - 1;
    const char* f = static_cast<const char*>(from) + count - 1;
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(t), "+S"(f), "+c"(count) : : "memory");
    return to;
}

void* memset(void* to, int value, size_t count) {
    void* start = to;
    __asm__ volatile("rep stosb" : "+D"(to), "+c"(count) : "a"(value) : "memory");
    return start;
}

int memcmp(const void* a, const void* b, size_t count) {
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    int difference = 0;
    __asm__ volatile("" : "+r"(x));  // keeps g++ from turning the loop into a call of this very function
    for (size_t i = 0; i < count && difference == 0; ++i) difference = x[i] - y[i];
    return difference;
}

}  // extern "C"
