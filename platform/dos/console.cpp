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

void CallVideoBios(Registers& registers) { DosInterrupt(0x10, &registers, &registers); }

}  // namespace

namespace dos {

void StartConsole() {
    Registers registers = ProgramRegisters();
    registers.ah = 0x0F;
    CallVideoBios(registers);
    uint8_t mode = registers.al & 0x7F;
    if (mode > 3 && mode != 7) {
        // Graphics, or a text mode of another kind: 80x25 colour text.
        registers = ProgramRegisters();
        registers.ax = 0x0003;
        CallVideoBios(registers);
        mode = 3;
        registers = ProgramRegisters();
        registers.ah = 0x0F;
        CallVideoBios(registers);
    }
    ActivePage = registers.bh;
    VideoSegment = mode == 7 ? 0xB000 : 0xB800;
    Columns = ReadFar16(BiosDataSegment, 0x4A);
    uint8_t lastRow = ReadFar8(BiosDataSegment, 0x84);
    Rows = lastRow == 0 ? 25 : static_cast<uint16_t>(lastRow + 1);  // a CGA BIOS keeps no row count
    PageOffset = ReadFar16(BiosDataSegment, 0x4E);

    registers = ProgramRegisters();
    registers.ah = 0x08;  // character and attribute under the cursor
    registers.bh = ActivePage;
    CallVideoBios(registers);
    console::Start(Columns, Rows, registers.ah & 0x7F);
}

}  // namespace dos

void PutCell(uint16_t column, uint16_t line, uint8_t character, uint8_t attribute) {
    WriteFar16(VideoSegment, CellOffset(column, line), static_cast<uint16_t>(attribute << 8 | character));
}

void MoveCursor(uint16_t column, uint16_t line) {
    Registers registers = ProgramRegisters();
    registers.ah = 0x02;
    registers.bh = ActivePage;
    registers.dh = static_cast<uint8_t>(line);
    registers.dl = static_cast<uint8_t>(column);
    CallVideoBios(registers);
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
    Registers registers = ProgramRegisters();
    registers.ax = 0x0E07;  // teletype output of BEL beeps and moves nothing
    registers.bh = ActivePage;
    CallVideoBios(registers);
}

void DiscardTypedKeys() {
    for (;;) {
        Registers registers = ProgramRegisters();
        registers.ah = 0x01;  // key waiting?
        DosInterrupt(0x16, &registers, &registers);
        if (registers.eflags & ZeroFlag) return;
        registers = ProgramRegisters();
        registers.ah = 0x00;  // take it
        DosInterrupt(0x16, &registers, &registers);
    }
}

void WritePort(uint16_t port, uint8_t value) { WritePortByte(port, value); }

}  // namespace platform
