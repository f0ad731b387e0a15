#include "mklogo/samples.h"

#include <cmath>

#include "mklogo/make.h"

namespace mklogo {

namespace {

constexpr int BarFirst = 224;  // entries 224..255 cycle
constexpr int PictureColours = BarFirst - 1;  // entries 1..223; 0 stays black

Colour Mix(Colour a, Colour b, double t) {
    auto channel = [t](uint8_t x, uint8_t y) { return static_cast<uint8_t>(std::lround(x + (y - x) * t)); };
    return {channel(a.red, b.red), channel(a.green, b.green), channel(a.blue, b.blue)};
}

// A ramp from `from` to `to` over the picture's entries.
void RampPalette(Logo& logo, Colour from, Colour to) {
    for (int i = 1; i <= PictureColours; ++i) logo.palette[i] = Mix(from, to, (i - 1) / double(PictureColours - 1));
}

uint8_t Shade(double t) {
    if (t < 0) t = 0;
    if (t > 1) t = 1;
    return static_cast<uint8_t>(1 + std::lround(t * (PictureColours - 1)));
}

void DrawSunrise(Logo& logo) {
    RampPalette(logo, {10, 10, 60}, {255, 200, 80});
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < LogoWidth; ++x) {
            double dx = (x - 160) * 5.0 / 3, dy = y - 300;  // a logo pixel is 5:3 wide on screen
            double distance = std::sqrt(dx * dx + dy * dy);
            double sky = y / 360.0 * 0.55;
            logo.pixels[y][x] = Shade(distance < 50 ? 1.0 : sky + 0.4 * std::exp(-(distance - 50) / 60));
        }
    DrawCyclingBar(logo, BarFirst, {60, 20, 0}, {255, 220, 120});
}

void DrawRings(Logo& logo) {
    RampPalette(logo, {0, 40, 30}, {120, 255, 200});
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < LogoWidth; ++x) {
            double dx = (x - 160) * 5.0 / 3, dy = y - 180;
            double distance = std::sqrt(dx * dx + dy * dy);
            logo.pixels[y][x] = Shade(0.5 + 0.5 * std::sin(distance / 9) * std::exp(-distance / 200));
        }
    DrawCyclingBar(logo, BarFirst, {0, 30, 20}, {160, 255, 220});
}

void DrawWaves(Logo& logo) {
    RampPalette(logo, {30, 0, 50}, {240, 140, 255});
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < LogoWidth; ++x) {
            double wave = std::sin(x / 20.0 + 3 * std::sin(y / 45.0)) * std::cos(y / 30.0 - x / 70.0);
            logo.pixels[y][x] = Shade(0.5 + 0.45 * wave);
        }
    DrawCyclingBar(logo, BarFirst, {40, 0, 60}, {255, 180, 255});
}

}  // namespace

void DrawSample(int number, Logo& logo) {
    logo = Logo{};
    if (number == 1)
        DrawSunrise(logo);
    else if (number == 2)
        DrawRings(logo);
    else
        DrawWaves(logo);
}

}  // namespace mklogo
