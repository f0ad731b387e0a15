#include "runtime/console.h"

#include "platform/platform.h"
#include "platform/stop_codes.h"

namespace runtime::console {

uint8_t CurrentAttribute = 0x07;

namespace {

uint16_t Width = 80;
uint16_t Height = 25;
uint16_t WriteColumn = 0;
uint16_t WriteLine = 0;

void NextLine() {
    if (WriteLine + 1 < Height)
        ++WriteLine;
    else
        platform::ScrollWindowUp(CurrentAttribute);
}

void Show(uint8_t character) {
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
}

uint16_t TakeBreak() {
    if (!platform::TakeBreakKey()) return 0;
    platform::DiscardTypedKeys();
    for (const char* at = "^C\r\n"; *at != 0; ++at) Show(static_cast<uint8_t>(*at));
    ShowCursor();
    return stop_code::UserBreak;
}

}  // namespace

void Start(uint16_t width, uint16_t height, uint8_t attribute) {
    Width = width;
    Height = height;
    CurrentAttribute = attribute;
    WriteColumn = 0;
    WriteLine = 0;
}

void SetForeground(uint8_t colour) {
    uint8_t foreground = colour < 16 ? colour : static_cast<uint8_t>((colour & 15) | 0x80);
    CurrentAttribute = static_cast<uint8_t>((CurrentAttribute & 0x70) | foreground);
}

void IntensityOn() { CurrentAttribute |= 0x08; }
void IntensityOff() { CurrentAttribute &= 0xF7; }

uint16_t WriteChar(uint8_t character) {
    Show(character);
    return TakeBreak();
}

void Clear() {
    platform::ClearWindow(CurrentAttribute);
    WriteColumn = 0;
    WriteLine = 0;
}

void ShowCursor() { platform::MoveCursor(WriteColumn, WriteLine); }

uint16_t CloseOutput() { return TakeBreak(); }

}  // namespace runtime::console
