// DOS errors in the codes that the stop message reports.
#pragma once

#include <stdint.h>

namespace platform::dos {

// `error` is what the failed call returned; `deviceError` the device's code
// that the critical-error handler kept, when it ran during the call.
uint16_t StopCodeForDosError(uint16_t error, bool criticalErrorSeen, uint8_t deviceError);

}  // namespace platform::dos
