#include <time.h>

#include "platform/platform.h"

namespace platform {

TimeOfDay ReadClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    TimeOfDay time;
    time.hour = static_cast<uint8_t>(local.tm_hour);
    time.minute = static_cast<uint8_t>(local.tm_min);
    time.second = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);  // leap second
    time.hundredths = static_cast<uint8_t>(now.tv_nsec / 10000000);
    return time;
}

}  // namespace platform
