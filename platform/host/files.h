// What the host's signal handlers need of its file layer.
#pragma once

namespace platform::host {

// Removes the file set by SetFileToRemoveOnKill, if any. Safe in a signal
// handler.
void RemoveFileOnKill();

}  // namespace platform::host
