// WIN.COM for the boot stories: stands in for Windows. It says on QEMU's
// debug console (port E9h) how it was started (its command tail and the
// environment DOS gave it) and how big c:\logo.sys was then, writes DOS's
// buffers out and ends the machine through QEMU's isa-debug-exit port, as
// Windows never goes back to the batch file that started it.
#include <stdint.h>

#include "platform/dos/services.h"

using namespace platform::dos;

namespace {

constexpr uint16_t DebugConsole = 0xE9;
constexpr uint16_t DebugExit = 0xF4;
char Buffer[4096];

void Say(char c) { WritePortByte(DebugConsole, static_cast<uint8_t>(c)); }

void Say(const char* text) {
    while (*text) Say(*text++);
}

void SayNumber(uint32_t value) {
    char digits[10];
    int count = 0;
    do digits[count++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    while (count > 0) Say(digits[--count]);
}

// The bytes of c:\logo.sys, or -1 when it cannot be opened.
int32_t LogoSize() {
    uint16_t handle, done;
    if (OpenForReading("C:\\LOGO.SYS", handle) != 0) return -1;
    int32_t size = 0;
    while (Read(handle, Buffer, sizeof Buffer, done) == 0 && done > 0) size += done;
    Close(handle);
    return size;
}

}  // namespace

int main() {
    const uint16_t psp = ProgramSegment();
    Say("windows tail=[");
    for (uint8_t i = 0, length = ReadFar8(psp, 0x80); i < length; ++i) Say(static_cast<char>(ReadFar8(psp, 0x81 + i)));
    Say("] env=[");
    const uint16_t environment = ReadFar16(psp, 0x2C);
    for (uint16_t at = 0; at < 0x8000 && ReadFar8(environment, at) != 0; ++at) {
        for (; ReadFar8(environment, at) != 0; ++at) Say(static_cast<char>(ReadFar8(environment, at)));
        Say('|');
    }
    Say("] logo=");
    int32_t size = LogoSize();
    if (size < 0) Say("none");
    else SayNumber(static_cast<uint32_t>(size));
    Say("\r\n");
    uint16_t ax;
    Dos(0x0D00, 0, 0, nullptr, ax);  // disk reset: DOS's buffers go to the disk
    WritePortByte(DebugExit, 0);
    for (;;) asm volatile("cli\n\thlt");
}
