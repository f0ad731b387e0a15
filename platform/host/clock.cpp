// The time of day on the host: the system clock in local time.
#include "platform/host/local_time.h"
#include "platform/host/system.h"
#include "platform/platform.h"

namespace platform {

TimeOfDay ReadClock() {
    int64_t seconds = 0;
    long nanoseconds = 0;
    host::system::RealTime(seconds, nanoseconds);
    int64_t local = seconds + host::LocalUtcOffset(seconds);
    int64_t secondOfDay = ((local % 86400) + 86400) % 86400;
    TimeOfDay time;
    time.hourMinute = static_cast<uint16_t>(secondOfDay / 3600 * 256 + secondOfDay / 60 % 60);
    time.secondHundredths = static_cast<uint16_t>(secondOfDay % 60 * 256 + nanoseconds / 10000000);
    return time;
}

}  // namespace platform
