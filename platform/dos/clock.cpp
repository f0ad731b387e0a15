#include "platform/dos/services.h"
#include "platform/platform.h"

namespace platform {

TimeOfDay ReadClock() {
    dos::Time now = dos::GetTime();
    return {static_cast<uint16_t>(now.hour << 8 | now.minute), static_cast<uint16_t>(now.second << 8 | now.hundredths)};
}

}  // namespace platform
