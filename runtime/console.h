// The text console shared by both targets: one write position over a window
// that is the whole screen, the attribute rules, wrapping, scrolling, and
// the break key. Targets supply the drawing primitives of platform.h; the
// console decides every position.
#pragma once

#include <stdint.h>

namespace runtime::console {

// Bits 0-3 foreground (3 is intensity), 4-6 background, 7 blink.
extern uint8_t CurrentAttribute;

// With the window and attribute that StartPlatform found.
void Start(uint16_t width, uint16_t height, uint8_t attribute);

// Colour c below 16 keeps the background and clears blink; 16 or more sets
// blink with foreground c AND 15.
void SetForeground(uint8_t colour);
void IntensityOn();
void IntensityOff();

// Shows one character; the visible cursor stays where it was. Then, if the
// break key was pressed, the keys typed ahead are dropped, "^C" and CR LF
// are shown, the cursor is put after them and the result is 255 (the
// caller's check ends the run); otherwise 0.
uint16_t WriteChar(uint8_t character);

// Puts the visible cursor at the write position. Moving it is a BIOS call on
// DOS, so it follows once a text is out (and before the run ends), not
// after every character.
void ShowCursor();

// The window blank with the current attribute; the write position (and, at
// the next ShowCursor, the cursor) at the top left.
void Clear();

// The console's output is closed at the end of the run: a break pressed
// since the last character is taken as WriteChar does.
uint16_t CloseOutput();

}  // namespace runtime::console
