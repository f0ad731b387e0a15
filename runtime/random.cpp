#include "runtime/random.h"

namespace runtime::random {

uint32_t State = 0;

void Seed(uint16_t hourMinute, uint16_t secondHundredths) { State = uint32_t{secondHundredths} << 16 | hourMinute; }

uint32_t Draw(uint32_t n) {
    State = State * 134775813u + 1u;
    return static_cast<uint32_t>((static_cast<uint64_t>(State) * n) >> 32);
}

}  // namespace runtime::random
