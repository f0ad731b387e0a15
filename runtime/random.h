// The program's random generator: a 32-bit linear congruential state.
#pragma once

#include <stdint.h>

namespace runtime::random {

extern uint32_t State;

// Low 16 bits hour * 256 + minute, high 16 bits second * 256 + hundredths:
// the two words of the clock.
void Seed(uint16_t hourMinute, uint16_t secondHundredths);

// A draw from 0..n-1: the state advances, then the top 32 bits of state * n.
uint32_t Draw(uint32_t n);

}  // namespace runtime::random
