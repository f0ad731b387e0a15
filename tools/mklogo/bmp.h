// Windows start-up logos: uncompressed 320x400 BMPs with 256 colours. The
// "colours important" field names the first palette entry that Windows
// cycles while it starts (0: none).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mklogo {

constexpr int LogoWidth = 320;
constexpr int LogoHeight = 400;
constexpr std::size_t StandardLogoSize = 14 + 40 + 256 * 4 + LogoWidth * LogoHeight;  // 129,078
constexpr std::size_t InstalledLogoSize = 129080;  // what VLOGO copies: two bytes of padding more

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

// Writes `bytes` to `path` by way of a temporary file beside it, so a failure
// leaves no partial file. False with `error` set on failure.
bool WriteFileSafely(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace mklogo
