// CLOCK.COM: the stopwatch of bench/boot_cost.py. `CLOCK NAME` sends
// "clock NAME=<hex>" to QEMU's debug console, the time-stamp counter as 16
// hex digits: under -icount shift=0 it is QEMU's guest clock, a nanosecond
// a guest instruction. `CLOCK NAME /H` then writes DOS's buffers out and
// halts, so the harness can read the disk's counts and end the machine.
#include <stdint.h>

#include "platform/dos/services.h"

using namespace platform::dos;

namespace {

void Say(char c) { WritePortByte(0xE9, static_cast<uint8_t>(c)); }

void Say(const char* text) {
    while (*text) Say(*text++);
}

void SayHex(uint32_t value) {
    for (int shift = 28; shift >= 0; shift -= 4) Say("0123456789abcdef"[(value >> shift) & 15]);
}

}  // namespace

int main() {
    uint32_t low, high;
    asm volatile("rdtsc" : "=a"(low), "=d"(high));
    const uint16_t psp = ProgramSegment();
    const uint16_t end = static_cast<uint16_t>(0x81 + ReadFar8(psp, 0x80));
    uint16_t at = 0x81;
    while (at < end && ReadFar8(psp, at) == ' ') ++at;
    Say("clock ");
    bool halt = false;
    for (; at < end; ++at) {
        char c = static_cast<char>(ReadFar8(psp, at));
        if (c == '/') halt = true;
        if (c == ' ' || c == '/') continue;
        if (!halt) Say(c);
    }
    Say('=');
    SayHex(high);
    SayHex(low);
    Say("\r\n");
    if (!halt) Exit(0);
    uint16_t ax;
    Dos(0x0D00, 0, 0, nullptr, ax);  // disk reset: DOS's buffers go to the disk
    Say("halted\r\n");
    for (;;) asm volatile("cli\n\thlt");
}
