#include "platform/console.h"

#include "platform/platform.h"
#include "platform/stop.h"

namespace console {

uint8_t CurrentAttribute = 0x07;

namespace {

uint16_t Width = 80;
uint16_t Height = 25;
uint16_t WriteColumn = 0;
uint16_t WriteLine = 0;
volatile uint8_t BreakRequested = 0;
bool EndingOnBreak = false;

void NextLine() {
    if (WriteLine + 1 < Height)
        ++WriteLine;
    else
        platform::ScrollWindowUp(CurrentAttribute);
}

void ActOnBreak() {
    BreakRequested = 0;
    if (EndingOnBreak) return;  // the "^C" itself is being written
    EndingOnBreak = true;
    platform::DiscardTypedKeys();
    WriteChar('^');
    WriteChar('C');
    WriteChar('\r');
    WriteChar('\n');
    platform::EndAfterBreak();
}

}  // namespace

void Start(uint16_t width, uint16_t height, uint8_t attribute) {
    Width = width;
    Height = height;
    CurrentAttribute = attribute;
    WriteColumn = 0;
    WriteLine = 0;
    BreakRequested = 0;
    EndingOnBreak = false;
}

void SetForeground(uint8_t colour) {
    uint8_t foreground = colour < 16 ? colour : static_cast<uint8_t>((colour & 15) | 0x80);
    CurrentAttribute = static_cast<uint8_t>((CurrentAttribute & 0x70) | foreground);
}

void IntensityOn() { CurrentAttribute |= 0x08; }
void IntensityOff() { CurrentAttribute &= 0xF7; }

void WriteChar(uint8_t character) {
    switch (character) {
    case 7:
        platform::SoundBell();
        break;
    case 8:
        if (WriteColumn > 0) --WriteColumn;
        break;
    case 10:
        NextLine();
        break;
    case 13:
        WriteColumn = 0;
        break;
    default:
        platform::PutCell(WriteColumn, WriteLine, character, CurrentAttribute);
        // No deferred wrap: a full line moves on (and may scroll) at once.
        if (++WriteColumn == Width) {
            WriteColumn = 0;
            NextLine();
        }
        break;
    }
    platform::MoveCursor(WriteColumn, WriteLine);
    if (BreakRequested) ActOnBreak();
}

void Clear() {
    platform::ClearWindow(CurrentAttribute);
    WriteColumn = 0;
    WriteLine = 0;
    platform::MoveCursor(0, 0);
}

void CloseOutput() {
    if (BreakRequested) ActOnBreak();
}

void RequestBreak() { BreakRequested = 1; }

}  // namespace console
