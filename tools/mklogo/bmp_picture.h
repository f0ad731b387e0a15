// BMP pictures read by mklogo's own rules: every header version, palettes of
// any size, bit fields of any widths, either row order; what a BMP cannot
// mean (compressions, damaged fields) refused in words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "common/outcome.h"

namespace mklogo::bmp_picture {

// The first bytes of a file that ReadLayout needs: the file header, the
// largest info header and the bit fields that may follow a short one.
constexpr std::size_t LayoutBytes = 14 + 124 + 16;

struct Layout {
    int width, height;  // the picture's, each at least 1
    bool topDown;       // a negative height: the top row comes first
    int bits;           // per pixel: 1, 4, 8, 16, 24 or 32
    uint32_t masks[4];  // red, green, blue, alpha: the bits of a 16- or 32-bit pixel each takes
    bool hasAlpha;      // an alpha mask that counts (bit fields that name one)
    long long paletteAt;
    int paletteEntries;  // read from the file, at most 2^bits; an index at or past them is black
    int entryBytes;      // 3 (OS/2 1.x) or 4
    long long pixelsAt;  // the pixel offset as the file header gives it
    long long rowBytes;  // padded to 4 bytes
};

// The layout that `start` (the file's first `have` bytes, at most
// LayoutBytes) declares, judged against the file's `fileSize`: a size of at
// most `pixelLimit` pixels; a known header, depth and compression; masks
// whose bits run unbroken; the palette and every row within the file.
tools::Outcome<Layout> ReadLayout(const uint8_t* start, std::size_t have, long long fileSize, long long pixelLimit);

// The rows of `file`, top row first, each width * 4 bytes of RGBA (alpha
// 255 unless the layout has alpha), given to `take` one at a time.
tools::Status DecodeRows(std::FILE* file, const Layout& layout, const std::function<void(const uint8_t*)>& take);

}  // namespace mklogo::bmp_picture
