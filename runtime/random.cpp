#include "runtime/random.h"

namespace runtime::random {

uint32_t State = 0;

void Seed(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths) {
    uint32_t low = static_cast<uint32_t>(hour) * 256 + minute;
    uint32_t high = static_cast<uint32_t>(second) * 256 + hundredths;
    State = (high << 16) | low;
}

uint32_t Draw(uint32_t n) {
    State = State * 134775813u + 1u;
    return static_cast<uint32_t>((static_cast<uint64_t>(State) * n) >> 32);
}

}  // namespace runtime::random
