// The header checks of a picture SETUP.COM installs.
#include "setupdos/picture_check.h"

namespace picture_check {

namespace {

uint32_t Little32(const uint8_t* at) {
    // Each byte is widened to 32 bits before its shift, so the shifts by 16 and 24 hold even where
    // int has 16 bits.
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

uint16_t Little16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

}  // namespace

bool Accepted(const uint8_t* header, uint32_t size) {
    // Tested first: either size guarantees that all 54 header bytes came from the file.
    if (size != PictureSize && size != LogoSize) return false;
    if (header[0] != 'B' || header[1] != 'M') return false;
    // May differ from `size`: a padded logo can still state 129,078.
    uint32_t fileSize = Little32(header + 2);
    uint32_t colours = Little32(header + 46);
    uint32_t imageSize = Little32(header + 34);
    // Read unsigned, a top-down BMP's height of -400 fails here.
    return Little32(header + 14) == 40 && Little32(header + 18) == 320 && Little32(header + 22) == 400 &&
           Little16(header + 26) == 1 && Little16(header + 28) == 8 && Little32(header + 30) == 0 &&
           (colours == 0 || colours == 256) && Little32(header + 10) == HeaderSize + 1024 &&
           (fileSize == PictureSize || fileSize == LogoSize) && (imageSize == 0 || imageSize == 320 * 400) &&
           Little32(header + 50) <= 255;
}

}  // namespace picture_check
