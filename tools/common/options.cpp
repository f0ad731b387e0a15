// The prefix rule for long options, shared by mklogo and vlogo-setup.
#include "common/options.h"

namespace tools::options {

Outcome<std::string> MatchLong(const std::string& written, const std::vector<std::string>& names) {
    std::vector<std::string> begun;
    for (const std::string& name : names) {
        if (name == written) return name;
        // "--" alone begins every option and names none.
        if (written.size() > 2 && name.compare(0, written.size(), written) == 0) begun.push_back(name);
    }
    if (begun.size() == 1) return begun[0];
    if (begun.empty()) return Failure{"unknown option " + written};
    std::string all;
    for (const std::string& name : begun) all += (all.empty() ? "" : ", ") + name;
    return Failure{"ambiguous option " + written + " (" + all + ")"};
}

}  // namespace tools::options
