// From any picture to a start-up logo: scaled for the 4:3 screen, reduced to
// a palette of its own, with an optional cycling bar.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mklogo/bmp.h"

namespace mklogo {

enum class Framing { Fit, Fill, Stretch };

// Pictures larger than these are refused before they are decoded: they
// bound the time spent decoding (a JPEG's pixels counted at the scale it is
// decoded at) and reading through a file. Neither is held whole: rows are
// averaged into blocks of a few times the logo's size as they come.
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

// A picture scaled to the part of the logo it covers, before its colours
// are reduced: RGBA, opaque, top row first.
struct LogoArea {
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    int framesLeftOut = 0;  // an animated GIF's frames after the first, not shown
};

// The picture in `file` (PNG, JPEG, BMP or GIF, read from its start as a
// stream) checked, decoded and scaled for `framing`; refused in words when
// its header, its size or its data will not do.
tools::Outcome<LogoArea> ScalePictureForLogo(std::FILE* file, Framing framing, long long pixelLimit);
// The same for a picture's bytes in memory.
tools::Outcome<LogoArea> ScalePictureForLogo(const std::vector<uint8_t>& file, Framing framing, long long pixelLimit);

// What a user is told about a picture that made a logo.
struct PictureNotes {
    int framesLeftOut = 0;  // an animated GIF: only its first frame is in the logo
};

// The warning for `notes`, one line without the tool's name ("PATH: the
// GIF is animated..."); empty when there is nothing to say.
std::string PictureWarning(const std::string& path, const PictureNotes& notes);

// A logo from the PNG, JPEG, BMP or GIF picture at `path`; what the user
// should hear about the picture goes to `notes`, when given.
tools::Outcome<std::unique_ptr<Logo>> MakeLogo(const std::string& path, const MakeOptions& options,
                                               PictureNotes* notes = nullptr);

// Entries `first` to 255 become a band of light, drawn along the bottom of
// the picture, that moves as Windows rotates those entries.
void DrawCyclingBar(Logo& logo, int first, Colour dim, Colour bright);

}  // namespace mklogo
