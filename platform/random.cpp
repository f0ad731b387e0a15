#include "platform/random.h"

namespace platform {

uint32_t RandomState = 0;

void SeedRandom(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths) {
    uint32_t low = static_cast<uint32_t>(hour) * 256 + minute;
    uint32_t high = static_cast<uint32_t>(second) * 256 + hundredths;
    RandomState = (high << 16) | low;
}

uint32_t Random(uint32_t n) {
    RandomState = RandomState * 134775813u + 1u;
    return static_cast<uint32_t>((static_cast<uint64_t>(RandomState) * n) >> 32);
}

}  // namespace platform
