// DOS's rules for names on drive C:.
#include "setup/dos_names.h"

#include "common/bytes.h"

namespace setup {

tools::Outcome<std::string> DosFolder(const std::string& given) {
    std::size_t start = 0;
    if (given.size() >= 2 && given[1] == ':') {
        if (given[0] != 'c' && given[0] != 'C') return tools::Failure{"the folder must be on drive C:"};
        start = 2;
    }
    std::string result, part;
    for (std::size_t i = start; i <= given.size(); ++i) {
        char c = i < given.size() ? given[i] : '\\';
        if (c == '\\' || c == '/') {
            if (!part.empty() && !result.empty()) result += '\\';
            result += tools::Upper(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (result.empty()) return tools::Failure{"needs a folder on drive C:, such as C:\\VLOGO"};
    return result;
}

}  // namespace setup
