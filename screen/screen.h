// The installer's look: a prepared screen, texts in colour with lower-case
// letters dim and everything else bright, and the maker's signature.
#pragma once

#include <stdint.h>

#include "platform/short_text.h"

namespace screen {

// The maker's signature word, built by InitScreenModule.
extern ShortText Signature;

// Runs once at start-up, before the installer.
void InitScreenModule();

// Grey on black, a two-line underline cursor, a cleared screen.
void PrepareScreen();

// Lower-case a to z in `colour`, every other character in its bright variant.
void WriteColored(ShortText text, uint8_t colour);

// Programs the colour CRT controller's cursor start and end registers.
void SetCursorShape(uint8_t startLine, uint8_t endLine);

}  // namespace screen
