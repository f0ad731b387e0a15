// Virtual machines that hold a disk image without a lock: a VirtualBox
// machine in the saved state or a suspended VMware machine, whose resume
// would write its stale view of the disk back.
#pragma once

#include <string>

namespace setup {

// Why the image `name` in `folder` may not be written because a saved or
// suspended machine has it (naming the saved state and what to do), or "".
// VirtualBox: a .vbox file in the image's folder or its parent that names
// the disk and whose Machine has a stateFile. VMware: a .vmx in the image's
// folder that names the disk, with a .vmss (its suspended state) beside it.
std::string SavedMachineHolding(const std::string& folder, const std::string& name);

}  // namespace setup
