// The logo as Windows shows it: stretched to a 640x480 screen, and with the
// palette cycling as an animation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mklogo/bmp.h"
#include "common/outcome.h"

namespace mklogo {

constexpr int PreviewWidth = 640;
constexpr int PreviewHeight = 480;

// The screen's palette indices, row by row.
std::vector<uint8_t> StretchToScreen(const Logo& logo);

// PNG bytes of the screen at rest.
tools::Outcome<std::vector<uint8_t>> EncodePreviewPng(const Logo& logo);

// GIF bytes of one full turn of the cycling entries, one step a frame (one
// frame when the logo does not cycle).
tools::Outcome<std::vector<uint8_t>> EncodePreviewGif(const Logo& logo);

}  // namespace mklogo
