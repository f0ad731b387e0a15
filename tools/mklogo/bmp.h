// Windows start-up logos: uncompressed 320x400 BMPs with 256 colours,
// stretched by Windows to the 4:3 screen. The "colours important" field at
// offset 0x32 names the first palette entry that Windows cycles while it
// starts (0: none).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/logo_files.h"
#include "common/outcome.h"

namespace mklogo {

constexpr int LogoWidth = 320;
constexpr int LogoHeight = 400;
constexpr std::size_t PixelOffset = 14 + 40 + 256 * 4;
constexpr std::size_t StandardLogoSize = PixelOffset + LogoWidth * LogoHeight;  // 129,078
constexpr std::size_t InstalledLogoSize = logo_files::CopiedSize;  // what VLOGO copies: two bytes of padding more

struct Colour {
    uint8_t red, green, blue;
};

struct Logo {
    Colour palette[256]{};
    uint8_t pixels[LogoHeight][LogoWidth]{};  // top row first
    uint8_t cycleStart = 0;
};

// The file's bytes, InstalledLogoSize long.
std::vector<uint8_t> EncodeLogo(const Logo& logo);

// What a file is worth as a start-up logo.
struct Verdict {
    bool windowsShowsIt = false;
    bool vlogoInstallsIt = false;
    uint8_t cycleStart = 0;
    std::vector<std::string> faults;  // why not, in words
    bool needsPadding = false;        // a standard 129,078-byte logo
};

Verdict CheckLogo(const std::vector<uint8_t>& bytes);

// Reads a logo that Windows would show; fails with the first fault otherwise.
tools::Outcome<std::unique_ptr<Logo>> DecodeLogo(const std::vector<uint8_t>& bytes);

}  // namespace mklogo
