// From any picture to a start-up logo: scaled for the 4:3 screen, reduced to
// a palette of its own, with an optional cycling bar.
#pragma once

#include <string>

#include "mklogo/bmp.h"

namespace mklogo {

enum class Framing { Fit, Fill, Stretch };

// Pictures larger than these are refused before they are decoded: a
// picture this size already needs 160 MB as RGBA.
constexpr std::size_t MaxPictureFileSize = 256u << 20;
constexpr long long MaxPicturePixels = 40'000'000;

// The smallest first cycling entry: entry 0 is the borders' black and the
// picture needs at least two entries of its own below the cycling ones.
constexpr int SmallestCycleStart = 3;

struct MakeOptions {
    Framing framing = Framing::Fit;
    int cycleStart = 0;  // 0: no cycling bar; else the bar's first palette entry
    bool dither = true;
};

// A logo from the PNG, JPEG, BMP or GIF picture at `path`.
tools::Outcome<std::unique_ptr<Logo>> MakeLogo(const std::string& path, const MakeOptions& options);

// Entries `first` to 255 become a band of light, drawn along the bottom of
// the picture, that moves as Windows rotates those entries.
void DrawCyclingBar(Logo& logo, int first, Colour dim, Colour bright);

}  // namespace mklogo
