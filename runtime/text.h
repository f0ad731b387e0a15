// The operations on ShortText. Positions count from 1, as the texts of the
// report are described; every result is cut at 255 characters.
#pragma once

#include <stdint.h>

#include "platform/short_text.h"

namespace runtime::text {

// A text from a NUL-terminated literal.
ShortText Text(const char* literal);

// Concatenation in place: `piece` appended to `text`.
void Append(ShortText& text, const ShortText& piece);
void Append(ShortText& text, const char* literal);

// `count` characters from position `start`: a start below 1 counts as 1, a
// negative count as 0, and the piece never reaches past the end.
ShortText Piece(const ShortText& source, int start, int count);

// The character at `position` into `character`: 0, or 201 (the index check)
// for a position outside 1..length, for the caller to check.
uint16_t CharAt(const ShortText& source, int position, uint8_t& character);

}  // namespace runtime::text
