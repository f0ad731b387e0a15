// Block devices as vlogo-setup's target (a CF card, an old disk, a loop
// device): whether one is in use, mounted or write-protected, told from the
// descriptor the run writes through.
#pragma once

#include <string>

#include "common/outcome.h"

namespace setup {

// Checks the device open on `fd` (opened with O_EXCL, so that a claimed
// device was refused already): refused in one line when it or one of its
// partitions is mounted or held by another device, or, for writing, when it
// is read-only.
tools::Status CheckBlockDevice(int fd, bool forWriting);

// Why the device open on `fd` is in use ("is in use (mounted at /mnt)"),
// for an open that failed with EBUSY; "" when nothing is seen.
std::string BlockDeviceUse(int fd);
std::string BlockDeviceUseOfPath(const char* path);

}  // namespace setup
