// Host errors in the DOS codes that the stop message reports.
#pragma once

#include <stdint.h>

namespace platform::host {

uint16_t StopCodeForErrno(int error);

}  // namespace platform::host
