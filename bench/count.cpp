// COUNT.COM: runs a DOS program and counts the BIOS and DOS calls made while
// it runs, by the program and by DOS for it: INT 10h and INT 21h calls, and
// the sectors INT 13h is asked to read and write. For bench/run under QEMU:
// the counts go to the debug console (port E9h) as one line,
//
//   counts int10=N int21=N read=N written=N exit=N
//
//   COUNT PROGRAM [ARGUMENTS]
//
// The counts include COUNT's own EXEC call; bench/run takes a run of an
// empty command off every figure.
#include <stdint.h>

#include "platform/dos/services.h"
#include "test/dos/child.h"

using namespace platform::dos;

extern "C" {
__attribute__((regparm(0))) uint16_t RunProgram(const char* name, void* parameterBlock);
__attribute__((regparm(0))) uint16_t RunProgramStepped(const char* name, void* parameterBlock);
void CountingStepHook();
extern volatile uint16_t InstructionsLow, InstructionsHigh;
void CountingVideoHook();
void CountingDosHook();
void CountingDiskHook();
extern uint16_t CountedOriginalVideo[2];  // offset, then segment, as a far jump reads it
extern uint16_t CountedOriginalDos[2];
extern uint16_t OriginalDisk[2];
extern volatile uint16_t VideoCalls, DosCalls, SectorsRead, SectorsWritten;
extern char __program_paragraphs[];
}

namespace {

char Line[96];
unsigned LineLength;

void Put(const char* text) {
    while (*text) Line[LineLength++] = *text++;
}

void PutNumber(uint32_t value) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) Line[LineLength++] = digits[--count];
}

}  // namespace

int main() {
    uint16_t psp = ProgramSegment();
    // Give back the memory past our own, or EXEC has none to load into.
    uint16_t ax = 0x4A00, paragraphs = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__program_paragraphs));
    asm volatile("int $0x21" : "+a"(ax), "+b"(paragraphs) : : "cc", "memory");

    // The command tail: /I, then the program, then its arguments.
    uint8_t length = ReadFar8(psp, 0x80);
    uint16_t at = 0x81, end = static_cast<uint16_t>(0x81 + length);
    while (at < end && ReadFar8(psp, at) == ' ') ++at;
    bool stepped = at + 1 < end && ReadFar8(psp, at) == '/' && (ReadFar8(psp, at + 1) & ~0x20) == 'I';
    if (stepped) at += 2;
    while (at < end && ReadFar8(psp, at) == ' ') ++at;
    child::Prepare(psp, at, end);

    child::Hook(0x10, CountedOriginalVideo, CountingVideoHook);
    child::Hook(0x13, OriginalDisk, CountingDiskHook);
    child::Hook(0x21, CountedOriginalDos, CountingDosHook);
    uint16_t originalStep[2];
    if (stepped) child::Hook(0x01, originalStep, CountingStepHook);
    uint16_t execError = stepped ? RunProgramStepped(child::ProgramName, &child::Block) : RunProgram(child::ProgramName, &child::Block);
    // Read before any call of our own adds to them.
    uint16_t video = VideoCalls, dos = DosCalls, read = SectorsRead, written = SectorsWritten;
    uint32_t instructions = uint32_t{InstructionsHigh} << 16 | InstructionsLow;
    uint16_t returned = 0x4D00;
    asm volatile("int $0x21" : "+a"(returned) : : "memory");
    if (stepped) child::Unhook(0x01, originalStep);
    child::Unhook(0x21, CountedOriginalDos);
    child::Unhook(0x13, OriginalDisk);
    child::Unhook(0x10, CountedOriginalVideo);

    Put("counts int10=");
    PutNumber(video);
    Put(" int21=");
    PutNumber(dos);
    Put(" read=");
    PutNumber(read);
    Put(" written=");
    PutNumber(written);
    Put(" instructions=");
    PutNumber(instructions);
    Put(" exit=");
    PutNumber(execError ? 1000 + execError : returned & 0xFF);
    Put("\r\n");
    for (unsigned i = 0; i < LineLength; ++i) WritePortByte(0xE9, static_cast<uint8_t>(Line[i]));
    Exit(0);
}
