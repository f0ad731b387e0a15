// Real-mode DOS beneath the program: one register block, one interrupt
// path, and a few accessors for memory outside the program's segment.
#pragma once

#include <stdint.h>

namespace platform::dos {

// The register image that DosInterrupt loads before the INT and stores
// after it. Its layout is the order of pushal/popal, then the segment
// registers and the flags, as interrupt_call.S pushes and pops them: change
// both together.
struct Registers {
    union {
        struct {
            uint32_t edi, esi, ebp, unusedEsp, ebx, edx, ecx, eax;
        };
        struct {
            uint16_t di, hdi, si, hsi, bp, hbp, unusedSp, hsp, bx, hbx, dx, hdx, cx, hcx, ax, hax;
        };
        struct {
            uint8_t dil, dih, di2, di3, sil, sih, si2, si3, bpl, bph, bp2, bp3, spl, sph, sp2, sp3;
            uint8_t bl, bh, bx2, bx3, dl, dh, dx2, dx3, cl, ch, cx2, cx3, al, ah, ax2, ax3;
        };
    };
    uint16_t gs, fs, es, ds;
    uint32_t eflags;
};
static_assert(sizeof(Registers) == 44, "interrupt_call.S copies 11 dwords");

constexpr uint32_t CarryFlag = 0x0001;
constexpr uint32_t ZeroFlag = 0x0040;

// The program's one register block: a call fills it, raises the interrupt
// and reads the results back from it. FreshRegisters clears it and puts DS
// and ES on the program's own segment.
Registers& FreshRegisters();

// Raises `vector` with the block loaded and stores what it returned in the
// block; false when the carry flag came back set.
bool Raise(uint8_t vector);

}  // namespace platform::dos

extern "C" {
// Raises interrupt `vector` with `in` loaded; `out` (may be null) receives
// the registers and flags it returned with.
__attribute__((regparm(0))) void DosInterrupt(uint32_t vector, const platform::dos::Registers* in,
                                              platform::dos::Registers* out);

// Handlers in handlers.S, and what they record.
void DosBreakKeyHandler();       // INT 1Bh
void DosControlCHandler();       // INT 23h
void DosCriticalErrorHandler();  // INT 24h
extern volatile uint8_t DosCriticalErrorSeen;
extern volatile uint8_t DosDeviceError;
}

namespace platform::dos {

inline uint16_t ProgramSegment() {
    uint16_t segment;
    asm volatile("movw %%ds, %0" : "=r"(segment));
    return segment;
}

// FS is the far segment register: g++ relies on ES being equal to DS, and
// FS is otherwise unused.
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

inline void WritePortByte(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }

inline uint8_t ReadPortByte(uint16_t port) {
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

// The BIOS data area.
constexpr uint16_t BiosDataSegment = 0x0040;

}  // namespace platform::dos
