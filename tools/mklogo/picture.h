// Pictures from outside (PNG, JPEG, BMP, GIF): their headers read and judged
// before anything is decoded, then decoded to RGBA over black.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/outcome.h"

namespace mklogo {

enum class PictureFormat { Png, Jpeg, Bmp, Gif };

// What the header says, after every check that needs no decoding.
struct PictureHeader {
    PictureFormat format;
    int width, height;  // each at least 1, their product at most the limit
    bool hasAlpha;
    int frames = 1;     // a GIF's frames; only the first is decoded
};

// Reads the header(s) of `file`: the format by its first bytes, the size
// from every place the format keeps one (a BMP's header of any version, top
// down or bottom up; PNG's IHDR; each JPEG frame; GIF's screen and each
// frame), refused when zero or above `pixelLimit` pixels; and whether the
// file holds all the data its structure promises.
tools::Outcome<PictureHeader> ReadPictureHeader(const std::vector<uint8_t>& file, long long pixelLimit);

struct FreeWithFree {
    void operator()(uint8_t* pixels) const { std::free(pixels); }
};

struct RgbaPicture {
    std::unique_ptr<uint8_t, FreeWithFree> pixels;  // width * height * 4, top row first, opaque
    int width = 0, height = 0;
};

// Decodes a picture whose header passed ReadPictureHeader. A JPEG may come
// out smaller, by 2, 4 or 8 but never by more than `largestReduction`:
// its decoder scales as it goes, at a fraction of the time and memory.
// Transparent parts are laid over black.
tools::Outcome<RgbaPicture> DecodePicture(const std::vector<uint8_t>& file, const PictureHeader& header,
                                          int largestReduction);

}  // namespace mklogo
