// SETUP.COM's commands: install VLOGO on drive C: from the folder SETUP lies
// in (or from three pictures), take it out again, say what is installed,
// and the usage.
#pragma once

#include <stdint.h>

#include "platform/short_text.h"

namespace setupdos {

// The folder an install goes to when none is named.
inline constexpr char DefaultFolder[] = "C:\\VLOGO";
// The longest folder SETUP takes, so that every line it shows fits 80
// columns.
constexpr int LongestFolder = 40;

// What the command line asks for.
struct Request {
    enum class Kind : uint8_t { Install, Remove, Status, Usage, Bad } kind;
    bool folderGiven;
    ShortText folder;          // C:\... without a closing backslash, in capitals
    uint8_t pictureCount;      // 0 or 3
    ShortText pictures[3];
};

// The command tail (as DOS gives it) read as SETUP's arguments.
Request ReadCommandLine(const ShortText& tail);

// The whole run; ends the process.
[[noreturn]] void Run();

}  // namespace setupdos
