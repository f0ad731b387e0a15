// Pictures from outside (PNG, JPEG, BMP, GIF): their headers read and judged
// before anything is decoded, then decoded row by row to RGBA over black, all
// from an open file read as a stream: neither the file nor the picture is
// held whole (but for an interlaced one, within the bounds below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "common/outcome.h"

namespace mklogo {

enum class PictureFormat { Png, Jpeg, Bmp, Gif };

// Whatever a JPEG's scale, a header declaring more pixels than this is
// refused: a progressive JPEG keeps a coefficient of every pixel at full
// size (about 3 bytes a pixel), whatever it is decoded at. The largest
// camera photos (200 MP phone sensors) stay within it.
constexpr long long MaxDeclaredJpegPixels = 210'000'000;

// Ten times the scans of libjpeg's own progressive script (10), far more
// than encoders write: each one costs a pass over the whole picture.
constexpr int MaxJpegScans = 100;

// An interlaced PNG (Adam7) or GIF gives its rows out of order: it is held
// whole until its last pass, a PNG as RGBA (4 bytes a pixel), a GIF's frame
// as palette indices (1 byte), and refused when larger than these.
constexpr long long MaxInterlacedPngPixels = 5'000'000;
constexpr long long MaxInterlacedGifPixels = 16'000'000;

// What the header says, after every check that needs no decoding.
struct PictureHeader {
    PictureFormat format;
    int width, height;  // each at least 1
    bool hasAlpha;
    int frames = 1;     // a GIF's frames; only the first is decoded
};

// Reads the header(s) of `file` from its start: the format by its first
// bytes, the size from every place the format keeps one (a BMP's header of
// any version, top down or bottom up; PNG's IHDR; each JPEG frame; GIF's
// screen and each frame), refused when zero or when more than `pixelLimit`
// pixels would be decoded (a JPEG's at its smallest scale, 1/8); whether
// the file holds all the data its structure promises; a JPEG's scans
// counted. Reads the file through, skipping what it need not see.
tools::Outcome<PictureHeader> ReadPictureHeader(std::FILE* file, long long pixelLimit);

// Where a decoded picture goes: its size as decoded, then its rows, top row
// first, each width * 4 bytes of opaque RGBA. `begin` makes room for
// everything (it may throw std::bad_alloc); `take` allocates nothing.
struct PictureRows {
    std::function<void(int width, int height)> begin;
    std::function<void(const uint8_t* row)> take;
};

// Decodes a picture whose header passed ReadPictureHeader, reading `file`
// again from its start, into `rows`. A JPEG may come out smaller, by 2, 4
// or 8 but never by more than `largestReduction`: its decoder scales as it
// goes, at a fraction of the time and memory. What comes out is at most
// `pixelLimit` pixels, or refused. A PNG's rows are inflated up to the last
// one and no further; its text and profile chunks are skipped unread.
// Transparent parts are laid over black.
tools::Status DecodePicture(std::FILE* file, const PictureHeader& header, int largestReduction, long long pixelLimit,
                            PictureRows& rows);

// A stream over bytes in memory (for tests and fuzzers); null when the
// C library cannot make one.
struct CloseWithFclose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using PictureStream = std::unique_ptr<std::FILE, CloseWithFclose>;
PictureStream StreamOver(const std::vector<uint8_t>& bytes);

}  // namespace mklogo
