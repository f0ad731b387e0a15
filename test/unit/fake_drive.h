// A drive for the unit tests of Apply and Survey: files and folders by
// upper-case path, a log of what was done to it, and failures and
// interruptions at chosen moments.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "setup/apply.h"
#include "setup/survey.h"

namespace setup::fake {

using setup::DriveOperations;
using setup::NewFile;

// A drive as files and folders by upper-case path, with a log of what was
// done to it, that fails its `failAt`-th change (1-based; 0 never) and says
// it was interrupted from its `interruptAt`-th question on. Files a step
// puts in place later are held apart until then, as a FAT volume stages
// them; a write that fails leaves half of its files written.
struct FakeDrive {
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    std::map<std::string, std::string> staged;  // by upper-case path: written, no entry yet
    std::map<std::string, Attributes> attributes;  // those not as a new file has them
    std::set<std::string> unreadable;  // paths whose reading fails
    std::vector<std::string> log;
    int changes = 0, failAt = 0, questions = 0, interruptAt = 0;
    int failFrom = 0;  // every change from this one on fails (a disk that takes no more writes); 0 never

    bool operator==(const FakeDrive& other) const {
        return files == other.files && folders == other.folders && staged == other.staged;
    }

    bool Fails(const std::string& what);

    DriveOperations Operations();
    // The drive as Survey reads it: names as the paths spell them.
    setup::DriveReader Reader();
};

}  // namespace setup::fake
