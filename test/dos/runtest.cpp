// RUNTEST.COM: runs a DOS program the way the end-to-end tests need and
// records what it left: exit code, the text screen with its attributes, the
// cursor and the CRT controller's cursor registers, and the Ctrl-Break
// vector before and after.
//
//   RUNTEST [/Tticks] [/H] [/B] PROGRAM [ARGUMENTS]
//     /Tticks  set the BIOS tick count (the time of day) and hold it there
//              through the run
//     /H       leave the program a single free file handle
//     /B       press Ctrl-Break when the program first writes to a file
//     /Mmode   put the display in this video mode (decimal) first
//     /Lkib    leave the program only this many KiB of memory
//     /Cx      make drive C: another name of drive x first, as SUBST would
//     /Q       under QEMU: send the results line to the debug console (port
//              E9h) instead of the files, write the disks' buffers out and
//              halt, so the harness reads the screen as the program left it
//
// Results go to RESULT.TXT and SCREEN.DAT in the current directory. Nothing
// is shown on the screen; the exit code is the program's.
#include <stdint.h>

#include "platform/dos/dos.h"

using namespace platform::dos;

extern "C" {
__attribute__((regparm(0))) uint16_t RunProgram(const char* name, void* parameterBlock);
void BreakingDosHook();
extern uint16_t OriginalDos[2];
extern char __program_paragraphs[];
}

namespace {

struct ExecBlock {
    uint16_t environment;
    uint16_t tailOffset, tailSegment;
    uint16_t fcb1Offset, fcb1Segment;
    uint16_t fcb2Offset, fcb2Segment;
};

char ProgramName[128];
char Tail[128];
ExecBlock Block;
char Line[160];
unsigned LineLength;
uint8_t Screen[132 * 60 * 2];

// INT 21h function `function` with the block as the caller filled it.
void Call(uint8_t function, Registers& registers) {
    registers.ah = function;
    Raise(0x21);
}

void Put(const char* text) {
    while (*text) Line[LineLength++] = *text++;
}

void PutNumber(unsigned value, unsigned base = 10, int width = 1) {
    char digits[12];
    int count = 0;
    do {
        digits[count++] = "0123456789ABCDEF"[value % base];
        value /= base;
    } while (value != 0 || count < width);
    while (count > 0) Line[LineLength++] = digits[--count];
}

void GetVector(uint8_t vector, uint16_t& segment, uint16_t& offset) {
    Registers& registers = FreshRegisters();
    registers.al = vector;
    Call(0x35, registers);
    segment = registers.es;
    offset = registers.bx;
}

void SetVector(uint8_t vector, uint16_t segment, uint16_t offset) {
    Registers& registers = FreshRegisters();
    registers.al = vector;
    registers.ds = segment;
    registers.dx = offset;
    Call(0x25, registers);
}

void WriteFile(const char* name, const void* bytes, uint16_t count) {
    Registers& registers = FreshRegisters();
    registers.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name));
    Call(0x3C, registers);
    if (registers.eflags & CarryFlag) return;
    uint16_t handle = registers.ax;
    FreshRegisters();
    registers.bx = handle;
    registers.cx = count;
    registers.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(bytes));
    Call(0x40, registers);
    FreshRegisters();
    registers.bx = handle;
    Call(0x3E, registers);
}

uint8_t ReadCrt(uint8_t index) {
    WritePortByte(0x3D4, index);
    return ReadPortByte(0x3D5);
}

// DOS finds a drive through its entry in the current directory table (List
// of Lists + 16h, 88 bytes an entry from DOS 4 on). C:'s entry becomes a
// copy of `drive`'s, path "X:\" and all, so C:\NAME resolves to X:\NAME.
void MakeDriveCName(char drive) {
    Registers& registers = FreshRegisters();
    Call(0x52, registers);
    uint16_t tableOffset = ReadFar16(registers.es, static_cast<uint16_t>(registers.bx + 0x16));
    uint16_t tableSegment = ReadFar16(registers.es, static_cast<uint16_t>(registers.bx + 0x18));
    constexpr uint16_t EntrySize = 88;
    uint16_t from = static_cast<uint16_t>(tableOffset + (drive - 'A') * EntrySize);
    uint16_t to = static_cast<uint16_t>(tableOffset + 2 * EntrySize);
    for (uint16_t i = 0; i < EntrySize; i += 2)
        WriteFar16(tableSegment, static_cast<uint16_t>(to + i), ReadFar16(tableSegment, static_cast<uint16_t>(from + i)));
}

void SendToDebugConsole(const char* text, unsigned length) {
    constexpr uint16_t DebugConsolePort = 0xE9;
    for (unsigned i = 0; i < length; ++i) WritePortByte(DebugConsolePort, static_cast<uint8_t>(text[i]));
}

// The harness reads the disks once the line has come: what the program wrote
// to a redirected standard output must be on disk by then.
[[noreturn]] void ReportToQemu() {
    Registers& registers = FreshRegisters();
    registers.bx = 1;
    Call(0x68, registers);  // commit standard output
    Call(0x0D, FreshRegisters());  // write every buffer out
    SendToDebugConsole(Line, LineLength);
    for (;;) asm volatile("cli\n\thlt");
}

}  // namespace

int main() {
    uint16_t psp = ProgramSegment();
    // Give back the memory past our own, or EXEC has none to load into.
    Registers& registers = FreshRegisters();
    registers.bx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__program_paragraphs));
    Call(0x4A, registers);

    // The command tail: options, the program, its arguments.
    uint8_t length = ReadFar8(psp, 0x80);
    uint16_t at = 0x81, end = static_cast<uint16_t>(0x81 + length);
    uint32_t ticks = 0;
    bool setTicks = false, noHandles = false, pressBreak = false, underQemu = false;
    char driveForC = 0;
    int videoMode = -1;
    unsigned leaveKib = 0;
    for (;;) {
        while (at < end && ReadFar8(psp, at) == ' ') ++at;
        if (at >= end || ReadFar8(psp, at) != '/') break;
        char option = static_cast<char>(ReadFar8(psp, at + 1) & ~0x20);
        at += 2;
        if (option == 'T') {
            setTicks = true;
            while (at < end && ReadFar8(psp, at) >= '0' && ReadFar8(psp, at) <= '9')
                ticks = ticks * 10 + (ReadFar8(psp, at++) - '0');
        } else if (option == 'H') {
            noHandles = true;
        } else if (option == 'B') {
            pressBreak = true;
        } else if (option == 'C') {
            driveForC = static_cast<char>(ReadFar8(psp, at++) & ~0x20);
        } else if (option == 'Q') {
            underQemu = true;
        } else if (option == 'L') {
            while (at < end && ReadFar8(psp, at) >= '0' && ReadFar8(psp, at) <= '9')
                leaveKib = leaveKib * 10 + (ReadFar8(psp, at++) - '0');
        } else if (option == 'M') {
            videoMode = 0;
            while (at < end && ReadFar8(psp, at) >= '0' && ReadFar8(psp, at) <= '9')
                videoMode = videoMode * 10 + (ReadFar8(psp, at++) - '0');
        }
    }
    // The machine has booted as far as the test's batch file.
    if (underQemu) SendToDebugConsole("started\r\n", 9);
    unsigned nameLength = 0;
    while (at < end && ReadFar8(psp, at) != ' ') ProgramName[nameLength++] = static_cast<char>(ReadFar8(psp, at++));
    ProgramName[nameLength] = 0;
    unsigned tailLength = 0;
    while (at < end) Tail[1 + tailLength++] = static_cast<char>(ReadFar8(psp, at++));
    Tail[0] = static_cast<char>(tailLength);
    Tail[1 + tailLength] = '\r';

    Block.environment = 0;
    Block.tailOffset = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(Tail));
    Block.tailSegment = Block.fcb1Segment = Block.fcb2Segment = psp;
    Block.fcb1Offset = 0x5C;
    Block.fcb2Offset = 0x6C;

    // Taking all free memory but the amount asked for.
    uint16_t taken = 0;
    if (leaveKib > 0) {
        FreshRegisters().bx = 0xFFFF;
        Call(0x48, registers);
        uint16_t largest = registers.bx;
        FreshRegisters().bx = static_cast<uint16_t>(largest - leaveKib * 64);
        Call(0x48, registers);
        if (!(registers.eflags & CarryFlag)) taken = registers.ax;
    }

    if (driveForC != 0) MakeDriveCName(driveForC);

    if (videoMode >= 0) {
        FreshRegisters().ax = static_cast<uint16_t>(videoMode);
        Raise(0x10);
    }

    uint16_t breakSegmentBefore, breakOffsetBefore, breakSegmentAfter, breakOffsetAfter;
    GetVector(0x1B, breakSegmentBefore, breakOffsetBefore);

    uint16_t handles[20];
    int opened = 0;
    if (noHandles) {
        static const char nul[] = "NUL";
        for (;;) {
            FreshRegisters();
            registers.ax = 0x3D00;
            registers.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(nul));
            Call(0x3D, registers);
            if ((registers.eflags & CarryFlag) || opened == 20) break;
            handles[opened++] = registers.ax;
        }
        // EXEC needs one to open the program with; it is free again when the
        // program starts, and the program's first open takes it.
        FreshRegisters();
        registers.bx = handles[--opened];
        Call(0x3E, registers);
    }
    if (pressBreak) {
        GetVector(0x21, OriginalDos[1], OriginalDos[0]);
        SetVector(0x21, psp, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(BreakingDosHook)));
    }
    constexpr uint16_t PicMaskPort = 0x21;
    constexpr uint8_t TimerIrq = 0x01;
    if (setTicks) {
        // The timer interrupt stays masked through the run, so the clock
        // reads exactly this however long loading takes.
        asm volatile("cli");
        WritePortByte(PicMaskPort, ReadPortByte(PicMaskPort) | TimerIrq);
        WriteFar16(BiosDataSegment, 0x6C, static_cast<uint16_t>(ticks));
        WriteFar16(BiosDataSegment, 0x6E, static_cast<uint16_t>(ticks >> 16));
        asm volatile("sti");
    }

    uint16_t execError = RunProgram(ProgramName, &Block);

    if (setTicks) WritePortByte(PicMaskPort, ReadPortByte(PicMaskPort) & ~TimerIrq);

    if (pressBreak) SetVector(0x21, OriginalDos[1], OriginalDos[0]);
    for (int i = 0; i < opened; ++i) {
        FreshRegisters();
        registers.bx = handles[i];
        Call(0x3E, registers);
    }
    GetVector(0x1B, breakSegmentAfter, breakOffsetAfter);
    if (taken != 0) {
        FreshRegisters().es = taken;
        Call(0x49, registers);
    }
    Call(0x4D, registers);
    uint8_t exitCode = execError ? 0 : registers.al;
    uint8_t terminationType = registers.ah;

    uint16_t columns = ReadFar16(BiosDataSegment, 0x4A);
    uint8_t lastRow = ReadFar8(BiosDataSegment, 0x84);
    uint16_t rows = lastRow ? lastRow + 1 : 25;
    uint16_t cursor = ReadFar16(BiosDataSegment, 0x50);
    uint16_t cells = static_cast<uint16_t>(columns * rows * 2);
    uint16_t video = (ReadFar8(BiosDataSegment, 0x49) == 7) ? 0xB000 : 0xB800;
    if (!underQemu) {
        for (uint16_t i = 0; i < cells && i < sizeof Screen; ++i) Screen[i] = ReadFar8(video, i);
        WriteFile("SCREEN.DAT", Screen, cells);
    }

    Put("exec=");
    PutNumber(execError);
    Put(" exit=");
    PutNumber(exitCode);
    Put(" type=");
    PutNumber(terminationType);
    Put(" mode=");
    PutNumber(ReadFar8(BiosDataSegment, 0x49));
    Put(" columns=");
    PutNumber(columns);
    Put(" rows=");
    PutNumber(rows);
    Put(" cursor=");
    PutNumber(cursor & 0xFF);
    Put(",");
    PutNumber(cursor >> 8);
    Put(" crt=");
    PutNumber(ReadCrt(0x0A));
    Put(",");
    PutNumber(ReadCrt(0x0B));
    Put(" int1b=");
    PutNumber(breakSegmentBefore, 16, 4);
    Put(":");
    PutNumber(breakOffsetBefore, 16, 4);
    Put(",");
    PutNumber(breakSegmentAfter, 16, 4);
    Put(":");
    PutNumber(breakOffsetAfter, 16, 4);
    Put("\r\n");
    if (underQemu) ReportToQemu();
    WriteFile("RESULT.TXT", Line, static_cast<uint16_t>(LineLength));

    FreshRegisters();
    registers.al = exitCode;
    Call(0x4C, registers);
    return 0;
}
