#include "platform/file_name.h"

namespace platform {

bool HoldFileName(const ShortText& path, char (&name)[FileNameCapacity]) {
    if (path.length >= FileNameCapacity) return false;
    for (int i = 0; i < path.length; ++i) {
        if (path.chars[i] == 0) return false;
        name[i] = path.chars[i];
    }
    name[path.length] = 0;
    return true;
}

}  // namespace platform
