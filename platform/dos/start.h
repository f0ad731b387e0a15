// Start-up steps of the DOS layer, called by StartPlatform.
#pragma once

namespace platform::dos {

void StartConsole();

}  // namespace platform::dos
