// The DOS layer's console start-up, called by StartPlatform.
#pragma once

#include "platform/platform.h"

namespace platform::dos {

// A text mode over the whole screen; what it is like.
StartFacts StartConsole();

}  // namespace platform::dos
