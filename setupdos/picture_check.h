// What SETUP.COM takes as a picture to install: a 320 x 400 BMP in 256
// colours, uncompressed, as Paint saves it (129,078 bytes), or a logo
// already padded to the 129,080 that VLOGO copies. The header is judged by
// the rules of `mklogo check`.
#pragma once

#include <stdint.h>

namespace picture_check {

constexpr uint16_t HeaderSize = 54;
constexpr uint32_t PictureSize = 129078;  // 14 + 40 + 1,024 + 128,000
constexpr uint32_t LogoSize = 129080;

// Whether Windows shows a file of `size` bytes starting with `header` (its
// first 54 bytes, or all there are) and VLOGO installs it once it holds
// LogoSize bytes.
bool Accepted(const uint8_t* header, uint32_t size);

// The zero bytes that make an accepted file LogoSize long.
constexpr uint8_t PaddingFor(uint32_t size) { return size < LogoSize ? static_cast<uint8_t>(LogoSize - size) : 0; }

}  // namespace picture_check
