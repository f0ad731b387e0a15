// The process under DOS: start-up, the program's path, standard output and
// the exit, with the break and critical-error vectors.
#include "platform/dos/dos.h"
#include "platform/dos/start.h"
#include "platform/platform.h"

namespace platform {

namespace {

using namespace dos;

// DOS puts INT 22h to 24h back from the PSP when a program ends, but not
// INT 1Bh: left pointing here, Ctrl-Break after the exit would jump into
// freed memory.
uint16_t SavedBreakKeyOffset;
uint16_t SavedBreakKeySegment;
bool BreakKeyHooked = false;

void SetVector(uint8_t vector, uint16_t segment, uint16_t offset) {
    Registers& registers = FreshRegisters();
    registers.ah = 0x25;
    registers.al = vector;
    registers.ds = segment;
    registers.dx = offset;
    Raise(0x21);
}

void Hook(uint8_t vector, void (*handler)()) {
    SetVector(vector, ProgramSegment(), static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler)));
}

constexpr uint16_t PspEnvironment = 0x2C;
constexpr uint16_t EnvironmentLimit = 0x8000;

}  // namespace

void StartPlatform() {
    StartConsole();
    Registers& registers = FreshRegisters();
    registers.ax = 0x351B;
    Raise(0x21);
    SavedBreakKeySegment = registers.es;
    SavedBreakKeyOffset = registers.bx;
    Hook(0x1B, DosBreakKeyHandler);
    BreakKeyHooked = true;
    Hook(0x23, DosControlCHandler);
    Hook(0x24, DosCriticalErrorHandler);
}

uint16_t ProgramPath(ShortText& path) {
    // After the environment's variables and their closing 0: a count word
    // (1 from DOS 3 on) and the program's full path.
    path.length = 0;
    uint16_t environment = ReadFar16(ProgramSegment(), PspEnvironment);
    if (environment == 0) return 0;
    uint16_t at = 0;
    while (ReadFar8(environment, at) != 0) {  // one variable
        while (ReadFar8(environment, at) != 0)
            if (++at >= EnvironmentLimit) return 0;
        ++at;
    }
    ++at;
    if (ReadFar16(environment, at) == 0) return 0;
    at += 2;
    for (;;) {
        uint8_t character = ReadFar8(environment, at++);
        if (character == 0) return 0;
        if (path.length == text::MaxLength) return 3;
        path.chars[path.length++] = static_cast<char>(character);
    }
}

void WriteStandardOutput(const char* bytes, uint16_t count) {
    Registers& registers = FreshRegisters();
    registers.ah = 0x40;
    registers.bx = 1;
    registers.cx = count;
    registers.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(bytes));
    Raise(0x21);
}

void EndProcess(uint8_t status) {
    if (BreakKeyHooked) SetVector(0x1B, SavedBreakKeySegment, SavedBreakKeyOffset);
    Registers& registers = FreshRegisters();
    registers.ah = 0x4C;
    registers.al = status;
    Raise(0x21);
    for (;;) {
    }
}

}  // namespace platform
