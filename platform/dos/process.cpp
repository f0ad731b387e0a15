// The process under DOS: start-up, the program's path, standard output and
// the exit, with the break and critical-error vectors.
#include "platform/dos/console.h"
#include "platform/dos/handlers.h"
#include "platform/dos/services.h"
#include "platform/platform.h"
#include "platform/stop_codes.h"

namespace platform {

namespace {

using namespace dos;

// DOS puts INT 22h to 24h back from the PSP when a program ends, but not
// INT 1Bh: left pointing here, Ctrl-Break after the exit would jump into
// freed memory. Saved before anything can end the run (the start-up code's
// own stops come before main).
Vector SavedBreakKey;

constexpr uint16_t PspEnvironment = 0x2C;
constexpr uint16_t EnvironmentLimit = 0x8000;

}  // namespace

StartFacts StartPlatform() {
    StartFacts facts = dos::StartConsole();
    SavedBreakKey = GetVector(0x1B);
    SetVectorToOwn(0x1B, DosBreakKeyHandler);
    SetVectorToOwn(0x23, DosControlCHandler);
    SetVectorToOwn(0x24, DosCriticalErrorHandler);
    return facts;
}

bool TakeBreakKey() {
    if (!DosBreakKeyPressed) return false;
    DosBreakKeyPressed = 0;
    return true;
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
        if (path.length == ShortText::MaxLength) return stop_code::PathNotFound;
        path.chars[path.length++] = static_cast<char>(character);
    }
}

void CommandTail(ShortText& tail) {
    constexpr uint16_t PspTailLength = 0x80;
    uint16_t psp = ProgramSegment();
    uint8_t length = ReadFar8(psp, PspTailLength);
    if (length > 127) length = 127;
    tail.length = 0;
    for (uint16_t at = 0; at < length; ++at) {
        uint8_t character = ReadFar8(psp, static_cast<uint16_t>(PspTailLength + 1 + at));
        if (character == '\r') break;
        tail.chars[tail.length++] = static_cast<char>(character);
    }
}

void WriteStandardOutput(const char* bytes, uint16_t count) {
    uint16_t done;
    Write(1, bytes, count, done);
}

void EndProcess(uint8_t status) {
    SetVector(0x1B, SavedBreakKey);
    Exit(status);
}

}  // namespace platform
