// VLOGO's own sample logos, drawn by code.
#pragma once

#include "mklogo/bmp.h"

namespace mklogo {

constexpr int SampleCount = 3;

// Sample 1 to 3: a sunrise, rings, waves; each with a cycling bar at the
// bottom.
void DrawSample(int number, Logo& logo);

}  // namespace mklogo
