// The console on the PC's text display: characters straight into video
// memory, the visible cursor through the BIOS.
#include "platform/dos/console.h"

#include "platform/dos/services.h"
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

// The video BIOS function in AH (AL with it) on the active page; gives AX.
uint16_t CallVideoBios(uint16_t ax, uint16_t dx = 0) {
    uint16_t bx = static_cast<uint16_t>(ActivePage << 8);
    VideoBios(ax, bx, dx);
    return ax;
}

}  // namespace

namespace dos {

StartFacts StartConsole() {
    uint16_t ax = 0x0F00, bx = 0;
    VideoBios(ax, bx);
    uint8_t mode = ax & 0x7F;
    ActivePage = static_cast<uint8_t>(bx >> 8);
    if (mode > 3 && mode != 7) {
        // Graphics, or a text mode of another kind: 80x25 colour text, on
        // page 0 as every mode set leaves it.
        ActivePage = 0;
        CallVideoBios(0x0003);
        mode = 3;
    }
    VideoSegment = mode == 7 ? 0xB000 : 0xB800;
    Columns = ReadFar16(bios_data::Segment, bios_data::Columns);
    uint8_t lastRow = ReadFar8(bios_data::Segment, bios_data::LastRow);
    Rows = lastRow == 0 ? 25 : static_cast<uint16_t>(lastRow + 1);  // a CGA BIOS keeps no row count
    PageOffset = ReadFar16(bios_data::Segment, bios_data::PageOffset);

    uint16_t under = CallVideoBios(0x0800);  // character and attribute under the cursor
    return {Columns, Rows, static_cast<uint8_t>((under >> 8) & 0x7F)};
}

}  // namespace dos

void PutCell(uint16_t column, uint16_t line, uint8_t character, uint8_t attribute) {
    WriteFar16(VideoSegment, CellOffset(column, line), static_cast<uint16_t>(attribute << 8 | character));
}

void MoveCursor(uint16_t column, uint16_t line) { CallVideoBios(0x0200, static_cast<uint16_t>(line << 8 | column)); }

// Moves video memory itself: the BIOS scroll call misbehaves on some
// emulators when asked for a whole-screen window.
void ScrollWindowUp(uint8_t attribute) {
    ScrollFar16(VideoSegment, PageOffset, Columns, Rows, static_cast<uint16_t>(attribute << 8 | ' '));
}

void ClearWindow(uint8_t attribute) {
    FillFar16(VideoSegment, PageOffset, static_cast<uint16_t>(Rows * Columns), static_cast<uint16_t>(attribute << 8 | ' '));
}

void SoundBell() {
    CallVideoBios(0x0E07);  // teletype output of BEL beeps and moves nothing
}

void DiscardTypedKeys() {
    while (KeyWaiting()) TakeKey();
}

void WritePort(uint16_t port, uint8_t value) { WritePortByte(port, value); }

}  // namespace platform
