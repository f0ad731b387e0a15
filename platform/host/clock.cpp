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
    time.hour = static_cast<uint8_t>(secondOfDay / 3600);
    time.minute = static_cast<uint8_t>(secondOfDay / 60 % 60);
    time.second = static_cast<uint8_t>(secondOfDay % 60);
    time.hundredths = static_cast<uint8_t>(now.tv_nsec / 10000000);
    return time;
}

}  // namespace platform
