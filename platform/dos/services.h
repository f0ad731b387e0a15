// The BIOS and DOS services that VLOGO.COM and RUNTEST.COM use, one small
// wrapper each. The registers go in and come out through asm constraints,
// so callers see arguments and results, never a register image. Every DOS
// wrapper returns 0 or DOS's error number (the carry flag came back set).
//
// A service keeps only what its documentation promises, and that only in
// the low 16 bits: video BIOSes, disk caches, memory managers and network
// redirectors of the 386 era may change the upper halves of the 32-bit
// registers, in which g++'s real-mode code keeps values, and some video
// BIOSes change BP, SI and DI outright. So every wrapper hands each register
// but ESP to the compiler as changed: those it loads as "+" operands, the
// others as clobbers; EBP, which cannot be a clobber in every function, is
// saved around the call. DOS calls go through CallDos (services.S), which
// saves EBP, ESI and EDI for all of them in one place. The DOS build makes
// EBX, ESI and EDI call-used, so a clobber costs no saving in the functions
// around a call. The segment registers are kept, as every service promises.
#pragma once

#include <stdint.h>

namespace platform::dos {

// ---- memory outside the program's segment ----
// FS is the far segment register: g++ relies on ES being equal to DS, and
// FS is otherwise unused.

inline uint16_t ProgramSegment() {
    uint16_t segment;
    asm volatile("movw %%ds, %0" : "=r"(segment));
    return segment;
}

inline uint8_t ReadFar8(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(value) : "r"(segment), "r"(uint32_t{offset}) : "memory");
    return value;
}

inline uint16_t ReadFar16(uint16_t segment, uint16_t offset) {
    uint16_t value;
    asm volatile("movw %1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(value) : "r"(segment), "r"(uint32_t{offset}) : "memory");
    return value;
}

inline void WriteFar16(uint16_t segment, uint16_t offset, uint16_t value) {
    asm volatile("movw %0, %%fs\n\tmovw %1, %%fs:(%2)" : : "r"(segment), "r"(value), "r"(uint32_t{offset}) : "memory");
}

// `count` words of `value` from segment:offset on (rep stosw through ES,
// which compiled code expects back equal to DS).
inline void FillFar16(uint16_t segment, uint16_t offset, uint16_t count, uint16_t value) {
    asm volatile("pushw %%es\n\tmovw %3, %%es\n\trep stosw\n\tpopw %%es"
                 : "+D"(offset), "+c"(count)
                 : "a"(value), "r"(segment)
                 : "memory");
}

// Scrolls `lines` lines of `columns` cells from segment:offset on up by one:
// the lines below the first move up (rep movsw), and the last is filled with
// `blank` (rep stosw from where the move ended). DS and ES are put back.
inline void ScrollFar16(uint16_t segment, uint16_t offset, uint16_t columns, uint16_t lines, uint16_t blank) {
    uint16_t moved = static_cast<uint16_t>((lines - 1) * columns);
    uint16_t from = static_cast<uint16_t>(offset + columns * 2);
    asm volatile(
        "pushw %%ds\n\tpushw %%es\n\tmovw %4, %%ds\n\tmovw %4, %%es\n\trep movsw\n\t"
        "movw %5, %%cx\n\trep stosw\n\tpopw %%es\n\tpopw %%ds"
        : "+D"(offset), "+S"(from), "+c"(moved)
        : "a"(blank), "r"(segment), "r"(columns)
        : "memory");
}

// The BIOS data area and the fields the program reads.
namespace bios_data {
constexpr uint16_t Segment = 0x0040;
constexpr uint16_t VideoMode = 0x49;
constexpr uint16_t Columns = 0x4A;
constexpr uint16_t PageOffset = 0x4E;
constexpr uint16_t CursorPosition = 0x50;  // page 0: column, then line
constexpr uint16_t TimerTicks = 0x6C;      // a dword
constexpr uint16_t LastRow = 0x84;         // EGA and later; 0 on CGA
}  // namespace bios_data

inline void WritePortByte(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }

inline uint8_t ReadPortByte(uint16_t port) {
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

// ---- DOS, INT 21h ----

extern "C" void CallDos();  // services.S: INT 21h, keeping EBP, ESI and EDI

// AX, BX, CX and DX in, AX back: the shape of most file calls.
inline uint16_t Dos(uint16_t function, uint16_t bx, uint16_t cx, const void* dx, uint16_t& ax) {
    bool failed;
    uint16_t result = function;
    asm volatile("callw CallDos" : "+a"(result), "+b"(bx), "+c"(cx), "+d"(dx), "=@ccc"(failed) : : "memory");
    ax = result;
    return failed ? result : 0;
}

inline uint16_t OpenForReading(const char* name, uint16_t& handle) { return Dos(0x3D00, 0, 0, name, handle); }

// A new file of normal attributes; an existing one is cut to nothing.
inline uint16_t Create(const char* name, uint16_t& handle) { return Dos(0x3C00, 0, 0, name, handle); }

inline uint16_t Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
    return Dos(0x3F00, handle, count, buffer, done);
}

inline uint16_t Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
    return Dos(0x4000, handle, count, buffer, done);
}

// The file pointer to the file's start: AL 0, CX:DX 0.
inline uint16_t Rewind(uint16_t handle) {
    uint16_t ax;
    return Dos(0x4200, handle, 0, nullptr, ax);
}

inline uint16_t Close(uint16_t handle) {
    uint16_t ax;
    return Dos(0x3E00, handle, 0, nullptr, ax);
}

// Writes the file's buffers out and brings its directory entry up to date.
inline uint16_t Commit(uint16_t handle) {
    uint16_t ax;
    return Dos(0x6800, handle, 0, nullptr, ax);
}

inline uint16_t Delete(const char* name) {
    uint16_t ax;
    return Dos(0x4100, 0, 0, name, ax);
}

inline uint16_t GetAttributes(const char* name, uint16_t& attributes) {
    bool failed;
    uint16_t ax = 0x4300;
    asm volatile("callw CallDos" : "+a"(ax), "=c"(attributes), "+d"(name), "=@ccc"(failed) : : "ebx", "memory");
    return failed ? ax : 0;
}

inline uint16_t SetAttributes(const char* name, uint16_t attributes) {
    uint16_t ax;
    return Dos(0x4301, 0, attributes, name, ax);
}

inline uint16_t MakeFolder(const char* name) {
    uint16_t ax;
    return Dos(0x3900, 0, 0, name, ax);
}

inline uint16_t RemoveFolder(const char* name) {
    uint16_t ax;
    return Dos(0x3A00, 0, 0, name, ax);
}

// ES is DS already, so ES:DI names the new name.
inline uint16_t Rename(const char* from, const char* to) {
    bool failed;
    uint16_t ax = 0x5600;
    asm volatile("callw CallDos" : "+a"(ax), "+d"(from), "+D"(to), "=@ccc"(failed) : : "ebx", "ecx", "memory");
    return failed ? ax : 0;
}

struct Time {
    uint8_t hour, minute, second, hundredths;
};

inline Time GetTime() {
    uint16_t hourMinute, secondHundredths, ax = 0x2C00;
    asm volatile("callw CallDos" : "+a"(ax), "=c"(hourMinute), "=d"(secondHundredths) : : "ebx");
    return {static_cast<uint8_t>(hourMinute >> 8), static_cast<uint8_t>(hourMinute),
            static_cast<uint8_t>(secondHundredths >> 8), static_cast<uint8_t>(secondHundredths)};
}

struct Vector {
    uint16_t segment, offset;
};

inline Vector GetVector(uint8_t number) {
    uint16_t ax = static_cast<uint16_t>(0x3500 | number), offset;
    asm volatile("pushw %%es\n\tcallw CallDos\n\tmovw %%es, %%ax\n\tpopw %%es"
                 : "+a"(ax), "=b"(offset)
                 :
                 : "ecx", "edx");
    return {ax, offset};
}

inline void SetVector(uint8_t number, Vector vector) {
    uint16_t ax = static_cast<uint16_t>(0x2500 | number);
    asm volatile("pushw %%ds\n\tmovw %%bx, %%ds\n\tcallw CallDos\n\tpopw %%ds"
                 : "+a"(ax), "+b"(vector.segment), "+d"(vector.offset)
                 :
                 : "ecx", "memory");
}

// Points a vector at a handler of this program's own: DS is its segment, so
// DS:DX names it as it stands.
inline void SetVectorToOwn(uint8_t number, void (*handler)()) {
    uint16_t ax = static_cast<uint16_t>(0x2500 | number);
    uint16_t dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler));
    asm volatile("callw CallDos" : "+a"(ax), "+d"(dx) : : "ebx", "ecx", "memory");
}

// A handler of this program's own, for SetVector.
inline Vector Handler(void (*handler)()) {
    return {ProgramSegment(), static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler))};
}

[[noreturn]] inline void Exit(uint8_t status) {
    asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | status)));
    __builtin_unreachable();
}

// ---- the video BIOS, INT 10h ----

inline void VideoBios(uint16_t& ax, uint16_t& bx, uint16_t dx = 0) {
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(ax), "+b"(bx), "+d"(dx)
                 :
                 : "ecx", "esi", "edi", "memory");
}

// ---- the keyboard BIOS, INT 16h ----

inline bool KeyWaiting() {
    bool none;
    uint16_t ax = 0x0100;
    asm volatile("pushl %%ebp\n\tint $0x16\n\tpopl %%ebp"
                 : "+a"(ax), "=@ccz"(none)
                 :
                 : "ebx", "ecx", "edx", "esi", "edi", "memory");
    return !none;
}

inline uint16_t TakeKey() {
    uint16_t key = 0;
    asm volatile("pushl %%ebp\n\tint $0x16\n\tpopl %%ebp"
                 : "+a"(key)
                 :
                 : "ebx", "ecx", "edx", "esi", "edi", "memory");
    return key;
}

}  // namespace platform::dos
