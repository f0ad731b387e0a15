#include "platform/dos/stop_code.h"

#include "platform/stop_codes.h"

namespace platform::dos {

namespace {
constexpr uint16_t FirstOldCriticalError = 19;  // write-protected: 19 + device code 0
constexpr uint16_t LastOldCriticalError = 31;   // general failure: 19 + device code 0Ch
}  // namespace

uint16_t StopCodeForDosError(uint16_t error, bool criticalErrorSeen, uint8_t deviceError) {
    // The critical-error handler answered "fail": the device says why, not
    // the call, which may come back with 83, 5 or 6 depending on the kernel.
    if (criticalErrorSeen) return static_cast<uint16_t>(stop_code::DeviceError + (deviceError & 0x0F));
    if (error == stop_code::FailedOnCriticalError) return stop_code::GeneralFailure;
    // Older DOS returns the critical error itself: 19 + the device code.
    if (error >= FirstOldCriticalError && error <= LastOldCriticalError)
        return static_cast<uint16_t>(stop_code::DeviceError + (error - FirstOldCriticalError));
    return error;
}

}  // namespace platform::dos
