#include "platform/dos/stop_code.h"

namespace platform::dos {

namespace {
constexpr uint16_t FailOnCriticalError = 83;
constexpr uint16_t FirstCriticalError = 19;  // write-protected, as 19 + device code 0
constexpr uint16_t LastCriticalError = 31;   // general failure, device code 0Ch
constexpr uint16_t DeviceFailure = 150;
constexpr uint8_t GeneralFailure = 0x0C;
}  // namespace

uint16_t StopCodeForDosError(uint16_t error, bool criticalErrorSeen, uint8_t deviceError) {
    // The critical-error handler answered "fail": the device says why.
    if (error == FailOnCriticalError)
        return static_cast<uint16_t>(DeviceFailure + (criticalErrorSeen ? deviceError : GeneralFailure));
    // Older DOS returns the critical error itself: 19 + the device code.
    if (error >= FirstCriticalError && error <= LastCriticalError)
        return static_cast<uint16_t>(DeviceFailure + (error - FirstCriticalError));
    return error;
}

}  // namespace platform::dos
