// The console on the PC's text display: characters straight into video
// memory, the visible cursor through the BIOS.
#include "platform/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/start.h"
#include "platform/platform.h"

namespace platform {

namespace {

using namespace dos;

uint16_t VideoSegment = 0xB800;
uint16_t PageOffset = 0;
uint8_t ActivePage = 0;
uint16_t Columns = 80;
uint16_t Rows = 25;

uint16_t CellOffset(uint16_t column, uint16_t line) {
    return static_cast<uint16_t>(PageOffset + (line * Columns + column) * 2);
}

// The video BIOS with a fresh block and AX set.
Registers& CallVideoBios(uint16_t ax) {
    Registers& registers = FreshRegisters();
    registers.ax = ax;
    registers.bh = ActivePage;
    Raise(0x10);
    return registers;
}

}  // namespace

namespace dos {

void StartConsole() {
    Registers& registers = CallVideoBios(0x0F00);
    uint8_t mode = registers.al & 0x7F;
    if (mode > 3 && mode != 7) {
        // Graphics, or a text mode of another kind: 80x25 colour text.
        CallVideoBios(0x0003);
        mode = 3;
        CallVideoBios(0x0F00);
    }
    ActivePage = registers.bh;
    VideoSegment = mode == 7 ? 0xB000 : 0xB800;
    Columns = ReadFar16(BiosDataSegment, 0x4A);
    uint8_t lastRow = ReadFar8(BiosDataSegment, 0x84);
    Rows = lastRow == 0 ? 25 : static_cast<uint16_t>(lastRow + 1);  // a CGA BIOS keeps no row count
    PageOffset = ReadFar16(BiosDataSegment, 0x4E);

    CallVideoBios(0x0800);  // character and attribute under the cursor
    console::Start(Columns, Rows, registers.ah & 0x7F);
}

}  // namespace dos

void PutCell(uint16_t column, uint16_t line, uint8_t character, uint8_t attribute) {
    WriteFar16(VideoSegment, CellOffset(column, line), static_cast<uint16_t>(attribute << 8 | character));
}

void MoveCursor(uint16_t column, uint16_t line) {
    Registers& registers = FreshRegisters();
    registers.ah = 0x02;
    registers.bh = ActivePage;
    registers.dh = static_cast<uint8_t>(line);
    registers.dl = static_cast<uint8_t>(column);
    Raise(0x10);
}

// Moves video memory itself: the BIOS scroll call misbehaves on some
// emulators when asked for a whole-screen window.
void ScrollWindowUp(uint8_t attribute) {
    uint16_t last = CellOffset(0, Rows - 1);
    for (uint16_t offset = PageOffset; offset < last; offset += 2)
        WriteFar16(VideoSegment, offset, ReadFar16(VideoSegment, offset + Columns * 2));
    for (uint16_t column = 0; column < Columns; ++column) PutCell(column, Rows - 1, ' ', attribute);
}

void ClearWindow(uint8_t attribute) {
    for (uint16_t line = 0; line < Rows; ++line)
        for (uint16_t column = 0; column < Columns; ++column) PutCell(column, line, ' ', attribute);
}

void SoundBell() {
    CallVideoBios(0x0E07);  // teletype output of BEL beeps and moves nothing
}

void DiscardTypedKeys() {
    for (;;) {
        Registers& registers = FreshRegisters();
        registers.ah = 0x01;  // key waiting?
        Raise(0x16);
        if (registers.eflags & ZeroFlag) return;
        FreshRegisters();  // AH 0: take it
        Raise(0x16);
    }
}

void WritePort(uint16_t port, uint8_t value) { WritePortByte(port, value); }

}  // namespace platform
