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
//     /Kn      press Ctrl-Break just after the program's n-th cursor move
//     /Y       type x, y and z first: they wait in the keyboard buffer
//     /Mmode   put the display in this video mode (decimal) first
//     /Lkib    leave the program only this many KiB of memory
//     /Rn      make the BIOS data say the screen has n rows, so the program's
//              window is that small and its report scrolls
//     /Cx      make drive C: another name of drive x first, as SUBST would
//     /Q       under QEMU: send the results line to the debug console (port
//              E9h) instead of the files, write the disks' buffers out and
//              halt, so the harness reads the screen as the program left it
//     /E       under Bochs, whose memory the harness cannot read: write the
//              files, then send the line to the debug console and halt as /Q
//     /F       load the 8x8 font after /M: 43 lines on EGA, 50 on VGA
//     /W       give the program a path of 264 characters in its environment,
//              more than a program can hold
//     /P       paint every cell of the screen first, so that a clearing that
//              misses a line shows
//
// Results go to RESULT.TXT and SCREEN.DAT in the current directory. Nothing
// is shown on the screen; the exit code is the program's.
#include <stdint.h>

#include "platform/dos/services.h"
#include "test/dos/child.h"

using namespace platform::dos;

extern "C" {
__attribute__((regparm(0))) uint16_t RunProgram(const char* name, void* parameterBlock);
void BreakingDosHook();
void BreakingVideoHook();
void LongPathDosHook();
extern uint16_t OriginalDos[2];  // offset, then segment, as a far jump reads it
extern uint16_t OriginalVideo[2];
extern uint16_t OriginalDosForPath[2];
extern uint16_t LongEnvironment;  // a segment
extern uint16_t CursorMovesBeforeBreak;
extern char __program_paragraphs[];
}

namespace {

char Line[160];
unsigned LineLength;
uint8_t Screen[132 * 60 * 2];
// An environment of no variables, then the count word and the path.
alignas(16) char LongPathEnvironment[300];

void MakeLongPathEnvironment() {
    char* at = LongPathEnvironment;
    *at++ = 0;
    *at++ = 1;
    *at++ = 0;
    for (const char* part = "C:\\"; *part; ++part) *at++ = *part;
    for (int folder = 0; folder < 28; ++folder)
        for (const char* part = "LONGNAME\\"; *part; ++part) *at++ = *part;
    for (const char* part = "VLOGO.COM"; *part; ++part) *at++ = *part;
    *at = 0;
    LongEnvironment = static_cast<uint16_t>(ProgramSegment() + reinterpret_cast<uintptr_t>(LongPathEnvironment) / 16);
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

void PutVector(Vector vector) {
    PutNumber(vector.segment, 16, 4);
    Put(":");
    PutNumber(vector.offset, 16, 4);
}

void WriteWholeFile(const char* name, const void* bytes, uint16_t count) {
    uint16_t handle, done;
    if (Create(name, handle) != 0) return;
    Write(handle, bytes, count, done);
    Close(handle);
}

uint8_t ReadCrt(uint8_t index) {
    WritePortByte(0x3D4, index);
    return ReadPortByte(0x3D5);
}

// Memory services that only RUNTEST needs: resize its own block, take and
// give back a block; 0 or DOS's error.
uint16_t ResizeOwnMemory(uint16_t paragraphs) {
    uint16_t ax = 0x4A00;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "+b"(paragraphs), "=@ccc"(failed) : : "memory");
    return failed ? ax : 0;
}

// The largest free block when `paragraphs` is too many: BX comes back with it.
uint16_t Allocate(uint16_t& paragraphs, uint16_t& segment) {
    uint16_t ax = 0x4800;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "+b"(paragraphs), "=@ccc"(failed) : : "memory");
    if (!failed) segment = ax;
    return failed ? ax : 0;
}

void Free(uint16_t segment) {
    asm volatile("pushw %%es\n\tmovw %1, %%es\n\tint $0x21\n\tpopw %%es" : : "a"(uint16_t{0x4900}), "r"(segment)
                 : "memory");
}

// The exit code and the way the last child ended (0 normal, 1 Ctrl-C, 2
// critical error, 3 resident).
uint16_t ChildReturnCode() {
    uint16_t ax = 0x4D00;
    asm volatile("int $0x21" : "+a"(ax) : : "memory");
    return ax;
}

// A keystroke into the BIOS keyboard buffer, as if typed (INT 16h AH=05h).
void StoreKey(uint16_t key) {
    uint16_t ax = 0x0500;
    asm volatile("int $0x16" : "+a"(ax) : "c"(key) : "memory");
}

void FlushAllBuffers() {
    uint16_t ax = 0x0D00;
    asm volatile("int $0x21" : "+a"(ax) : : "memory");
}

// DOS finds a drive through its entry in the current directory table (List
// of Lists + 16h, 88 bytes an entry from DOS 4 on). C:'s entry becomes a
// copy of `drive`'s, path "X:\\" and all, so C:\\NAME resolves to X:\\NAME.
void MakeDriveCName(char drive) {
    uint16_t es, bx, ax = 0x5200;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %0\n\tpopw %%es" : "=r"(es), "=b"(bx), "+a"(ax) : : "memory");
    uint16_t tableOffset = ReadFar16(es, static_cast<uint16_t>(bx + 0x16));
    uint16_t tableSegment = ReadFar16(es, static_cast<uint16_t>(bx + 0x18));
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
[[noreturn]] void ReportOnDebugConsole() {
    Commit(1);
    FlushAllBuffers();
    SendToDebugConsole(Line, LineLength);
    for (;;) asm volatile("cli\n\thlt");
}

unsigned ReadNumber(uint16_t psp, uint16_t& at, uint16_t end) {
    unsigned value = 0;
    while (at < end && ReadFar8(psp, at) >= '0' && ReadFar8(psp, at) <= '9') value = value * 10 + (ReadFar8(psp, at++) - '0');
    return value;
}

}  // namespace

int main() {
    uint16_t psp = ProgramSegment();
    // Give back the memory past our own, or EXEC has none to load into.
    ResizeOwnMemory(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__program_paragraphs)));

    // The command tail: options, the program, its arguments.
    uint8_t length = ReadFar8(psp, 0x80);
    uint16_t at = 0x81, end = static_cast<uint16_t>(0x81 + length);
    uint32_t ticks = 0;
    bool setTicks = false, noHandles = false, pressBreak = false, underQemu = false, filesThenHalt = false;
    bool smallFont = false, paint = false, longPath = false;
    char driveForC = 0;
    bool typeAhead = false;
    unsigned windowRows = 0;
    int videoMode = -1;
    unsigned leaveKib = 0;
    for (;;) {
        while (at < end && ReadFar8(psp, at) == ' ') ++at;
        if (at >= end || ReadFar8(psp, at) != '/') break;
        char option = static_cast<char>(ReadFar8(psp, at + 1) & ~0x20);
        at += 2;
        if (option == 'T') {
            setTicks = true;
            ticks = ReadNumber(psp, at, end);
        } else if (option == 'H') {
            noHandles = true;
        } else if (option == 'B') {
            pressBreak = true;
        } else if (option == 'K') {
            CursorMovesBeforeBreak = static_cast<uint16_t>(ReadNumber(psp, at, end));
        } else if (option == 'R') {
            windowRows = ReadNumber(psp, at, end);
        } else if (option == 'Y') {
            typeAhead = true;
        } else if (option == 'C') {
            driveForC = static_cast<char>(ReadFar8(psp, at++) & ~0x20);
        } else if (option == 'Q') {
            underQemu = true;
        } else if (option == 'E') {
            filesThenHalt = true;
        } else if (option == 'F') {
            smallFont = true;
        } else if (option == 'P') {
            paint = true;
        } else if (option == 'W') {
            longPath = true;
        } else if (option == 'L') {
            leaveKib = ReadNumber(psp, at, end);
        } else if (option == 'M') {
            videoMode = static_cast<int>(ReadNumber(psp, at, end));
        }
    }
    // The machine has booted as far as the test's batch file.
    if (underQemu || filesThenHalt) SendToDebugConsole("started\r\n", 9);
    child::Prepare(psp, at, end);

    // Taking all free memory but the amount asked for.
    uint16_t taken = 0;
    if (leaveKib > 0) {
        uint16_t largest = 0xFFFF;
        Allocate(largest, taken);
        uint16_t paragraphs = static_cast<uint16_t>(largest - leaveKib * 64);
        if (Allocate(paragraphs, taken) != 0) taken = 0;
    }

    if (driveForC != 0) MakeDriveCName(driveForC);
    if (windowRows != 0) {
        uint16_t word = ReadFar16(bios_data::Segment, bios_data::LastRow);
        WriteFar16(bios_data::Segment, bios_data::LastRow, static_cast<uint16_t>((word & 0xFF00) | (windowRows - 1)));
    }

    if (videoMode >= 0) {
        uint16_t ax = static_cast<uint16_t>(videoMode), bx = 0;
        VideoBios(ax, bx);
    }
    if (smallFont) {
        uint16_t ax = 0x1112, bx = 0;  // the ROM's 8x8 font into block 0, rows recounted
        VideoBios(ax, bx);
    }
    if (paint) {
        uint8_t lastRow = ReadFar8(bios_data::Segment, bios_data::LastRow);
        uint16_t cells = static_cast<uint16_t>(ReadFar16(bios_data::Segment, bios_data::Columns) * (lastRow ? lastRow + 1 : 25));
        uint16_t video = ReadFar8(bios_data::Segment, bios_data::VideoMode) == 7 ? 0xB000 : 0xB800;
        FillFar16(video, ReadFar16(bios_data::Segment, bios_data::PageOffset), cells, 0x4EB0);  // yellow shading on red
    }

    Vector breakKeyBefore = GetVector(0x1B);

    uint16_t handles[20];
    int opened = 0;
    if (noHandles) {
        while (opened < 20 && OpenForReading("NUL", handles[opened]) == 0) ++opened;
        // EXEC needs one to open the program with; it is free again when the
        // program starts, and the program's first open takes it.
        Close(handles[--opened]);
    }
    static const uint16_t TypedKeys[] = {0x2D78, 0x1579, 0x2C7A};  // x, y, z
    if (typeAhead)
        for (uint16_t key : TypedKeys) StoreKey(key);
    if (CursorMovesBeforeBreak != 0) {
        Vector video = GetVector(0x10);
        OriginalVideo[0] = video.offset;
        OriginalVideo[1] = video.segment;
        SetVector(0x10, Handler(BreakingVideoHook));
    }
    if (longPath) {
        MakeLongPathEnvironment();
        Vector dos = GetVector(0x21);
        OriginalDosForPath[0] = dos.offset;
        OriginalDosForPath[1] = dos.segment;
        SetVector(0x21, Handler(LongPathDosHook));
    }
    if (pressBreak) {
        Vector dos = GetVector(0x21);
        OriginalDos[0] = dos.offset;
        OriginalDos[1] = dos.segment;
        SetVector(0x21, Handler(BreakingDosHook));
    }
    constexpr uint16_t PicMaskPort = 0x21;
    constexpr uint8_t TimerIrq = 0x01;
    if (setTicks) {
        // The timer interrupt stays masked through the run, so the clock
        // reads exactly this however long loading takes.
        asm volatile("cli");
        WritePortByte(PicMaskPort, ReadPortByte(PicMaskPort) | TimerIrq);
        WriteFar16(bios_data::Segment, bios_data::TimerTicks, static_cast<uint16_t>(ticks));
        WriteFar16(bios_data::Segment, bios_data::TimerTicks + 2, static_cast<uint16_t>(ticks >> 16));
        asm volatile("sti");
    }

    uint16_t execError = RunProgram(child::ProgramName, &child::Block);
    // Straight after the EXEC, before any other call can change it.
    uint16_t returned = ChildReturnCode();
    uint8_t exitCode = execError ? 0 : static_cast<uint8_t>(returned);
    uint8_t terminationType = static_cast<uint8_t>(returned >> 8);

    if (setTicks) WritePortByte(PicMaskPort, ReadPortByte(PicMaskPort) & ~TimerIrq);

    if (pressBreak) SetVector(0x21, {OriginalDos[1], OriginalDos[0]});
    if (longPath) SetVector(0x21, {OriginalDosForPath[1], OriginalDosForPath[0]});
    if (OriginalVideo[1] != 0) SetVector(0x10, {OriginalVideo[1], OriginalVideo[0]});
    for (int i = 0; i < opened; ++i) Close(handles[i]);
    Vector breakKeyAfter = GetVector(0x1B);
    if (taken != 0) Free(taken);

    uint16_t columns = ReadFar16(bios_data::Segment, bios_data::Columns);
    uint8_t lastRow = ReadFar8(bios_data::Segment, bios_data::LastRow);
    uint16_t rows = lastRow ? lastRow + 1 : 25;
    uint16_t cursor = ReadFar16(bios_data::Segment, bios_data::CursorPosition);
    uint16_t cells = static_cast<uint16_t>(columns * rows * 2);
    uint8_t mode = ReadFar8(bios_data::Segment, bios_data::VideoMode);
    uint16_t video = mode == 7 ? 0xB000 : 0xB800;
    if (!underQemu) {
        for (uint16_t i = 0; i < cells && i < sizeof Screen; ++i) Screen[i] = ReadFar8(video, i);
        WriteWholeFile("SCREEN.DAT", Screen, cells);
    }

    Put("exec=");
    PutNumber(execError);
    Put(" exit=");
    PutNumber(exitCode);
    Put(" type=");
    PutNumber(terminationType);
    Put(" mode=");
    PutNumber(mode);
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
    PutVector(breakKeyBefore);
    Put(",");
    PutVector(breakKeyAfter);
    Put(" keys=");
    PutNumber(KeyWaiting() ? TakeKey() : 0, 16, 4);
    Put("\r\n");
    if (underQemu) ReportOnDebugConsole();
    WriteWholeFile("RESULT.TXT", Line, static_cast<uint16_t>(LineLength));
    if (filesThenHalt) ReportOnDebugConsole();
    Exit(exitCode);
}
