// DOS's rules for names on drive C:, for the folder VLOGO goes into.
#pragma once

#include <string>

#include "common/outcome.h"

namespace setup {

// The folder given with --folder as a path on C: of DOS names, in upper
// case with backslashes and without "C:\": "TOOLS\\VLOGO".
tools::Outcome<std::string> DosFolder(const std::string& given);

}  // namespace setup
