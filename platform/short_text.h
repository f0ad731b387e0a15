// ShortText: the program's one text type, a counted string of at most 255
// single-byte characters. Positions count from 1, as the texts of the report
// are described.
#pragma once

#include <stdint.h>

struct ShortText {
    uint8_t length;
    char chars[255];
};

namespace text {

constexpr int MaxLength = 255;

// A text from a NUL-terminated literal, cut at 255 characters.
ShortText Text(const char* literal);

// a followed by b, cut at 255 characters.
ShortText Concat(const ShortText& a, const ShortText& b);

// The same in place: `piece` appended to `text`, cut at 255 characters.
void Append(ShortText& text, const ShortText& piece);
void Append(ShortText& text, const char* literal);

// `count` characters from position `start`: a start below 1 counts as 1, a
// negative count as 0, and the piece never reaches past the end.
ShortText Piece(const ShortText& source, int start, int count);

// The character at `position`; outside 1..length stops the run (code 201).
uint8_t CharAt(const ShortText& source, int position);

}  // namespace text
