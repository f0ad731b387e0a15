// What a command reads of drive C: before it plans: the root, AUTOEXEC.BAT,
// MSDOS.SYS and LOGO.SYS, the Windows folders on the way, the StartUp batch
// file and VLOGO's folders, over any drive that can list and read.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/outcome.h"
#include "setup/plans.h"

namespace setup {

// An entry of a folder, spelt as the drive spells it.
struct ListedEntry {
    std::string name;
    bool folder = false;
};

// What Survey needs of a drive; paths are DOS paths from the root.
struct DriveReader {
    // The entries of the folder (none when it is not there).
    std::function<tools::Outcome<std::vector<ListedEntry>>(const std::string& folder)> list;
    // The bytes of those of the files that are there, by the path asked for;
    // a file over `limit` bytes is refused in one line.
    std::function<tools::Outcome<std::map<std::string, std::string>>(const std::vector<std::string>& paths,
                                                                     std::size_t limit)>
        read;
    std::function<tools::Outcome<Attributes>(const std::string& path)> attributes;
};

// The drive as the command's plan needs it; `folder` is the one the user
// named (or install's default), read beside the one VLOGO's line names.
tools::Outcome<DriveState> Survey(const DriveReader& drive, const std::string& folder);

}  // namespace setup
