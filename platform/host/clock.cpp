#include <time.h>

#include "platform/host/local_time.h"
#include "platform/platform.h"

namespace platform {

TimeOfDay ReadClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t local = now.tv_sec + host::LocalUtcOffset(now.tv_sec);
    int64_t secondOfDay = ((local % 86400) + 86400) % 86400;
    TimeOfDay time;
    time.hourMinute = static_cast<uint16_t>(secondOfDay / 3600 * 256 + secondOfDay / 60 % 60);
    time.secondHundredths = static_cast<uint16_t>(secondOfDay % 60 * 256 + now.tv_nsec / 10000000);
    return time;
}

}  // namespace platform
