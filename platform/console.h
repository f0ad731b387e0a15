// The text console shared by both targets: one write position over a window
// that is the whole screen, the attribute rules, wrapping, scrolling and the
// break flag. Targets supply the drawing primitives of platform.h.
#pragma once

#include <stdint.h>

namespace console {

// Bits 0-3 foreground (3 is intensity), 4-6 background, 7 blink.
extern uint8_t CurrentAttribute;

void Start(uint16_t width, uint16_t height, uint8_t attribute);

// Colour c below 16 keeps the background and clears blink; 16 or more sets
// blink with foreground c AND 15.
void SetForeground(uint8_t colour);
void IntensityOn();
void IntensityOff();

void WriteChar(uint8_t character);
void Clear();

// Called when the console output is closed at the end of the run.
void CloseOutput();

// Safe from a signal or interrupt handler: the break is acted on after the
// next character shown.
void RequestBreak();

}  // namespace console
