// The one rule of the host tools for long options written short: a prefix
// names the option it begins when it begins no other.
#pragma once

#include <string>
#include <vector>

#include "common/outcome.h"

namespace tools::options {

// The long option among `names` (each written "--name") that `written`
// ("--fi", without any "=value") names: the one it equals, else the only
// one it begins. Refused in words that name it: "unknown option --x", or
// "ambiguous option --f (--fit, --fill)".
Outcome<std::string> MatchLong(const std::string& written, const std::vector<std::string>& names);

}  // namespace tools::options
