// The file layer's hold on a path name: 79 characters and a closing 0. Both
// targets apply it before a path reaches the system.
#pragma once

#include "platform/short_text.h"

namespace platform {

constexpr int FileNameCapacity = 80;

// Copies `path` into `name` with a closing 0. False when the name cannot be
// held whole (over 79 characters, or holding a 0): the caller fails with 3
// rather than open a file of a shorter name.
inline bool HoldFileName(const ShortText& path, char (&name)[FileNameCapacity]) {
    if (path.length >= FileNameCapacity) return false;
    for (int i = 0; i < path.length; ++i) {
        if (path.chars[i] == 0) return false;
        name[i] = path.chars[i];
    }
    name[path.length] = 0;
    return true;
}

}  // namespace platform
