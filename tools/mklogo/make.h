// From any picture to a start-up logo: scaled for the 4:3 screen, reduced to
// a palette of its own, with an optional cycling bar.
#pragma once

#include <string>

#include "mklogo/bmp.h"

namespace mklogo {

enum class Framing { Fit, Fill, Stretch };

struct MakeOptions {
    Framing framing = Framing::Fit;
    int cycleStart = 0;  // 0: no cycling bar; else the bar's first palette entry
    bool dither = true;
};

// Reads PNG, JPEG, BMP or GIF from `path` into `logo`; false with `error`.
bool MakeLogo(const std::string& path, const MakeOptions& options, Logo& logo, std::string& error);

// Entries `first` to 255 become a band of light, drawn along the bottom of
// the picture, that moves as Windows rotates those entries.
void DrawCyclingBar(Logo& logo, int first, Colour dim, Colour bright);

}  // namespace mklogo
