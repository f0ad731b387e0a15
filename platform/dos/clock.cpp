#include "platform/dos/services.h"
#include "platform/platform.h"

namespace platform {

TimeOfDay ReadClock() {
    dos::Time now = dos::GetTime();
    return {now.hour, now.minute, now.second, now.hundredths};
}

}  // namespace platform
