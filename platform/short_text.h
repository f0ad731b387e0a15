// ShortText: the program's one text type, a counted string of at most 255
// single-byte characters. Every path and report line is one; the boundary
// passes paths as ShortText. Its operations are runtime/text.h.
#pragma once

#include <stdint.h>

struct ShortText {
    static constexpr int MaxLength = 255;
    uint8_t length;
    char chars[MaxLength];
};
