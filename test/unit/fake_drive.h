// A drive for the unit tests of Apply and Survey: files and folders by
// upper-case path, a log of what was done to it, and failures and
// interruptions at chosen moments.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "setup/apply.h"
#include "setup/survey.h"

namespace setup::fake {

using setup::DriveOperations;
using setup::NewFile;

// A drive as files and folders by upper-case path and the clusters its FAT
// has taken, with a log of what was done to it, that fails its `failAt`-th
// change (1-based; 0 never) and says it was interrupted from its
// `interruptAt`-th question on. A write that fails takes clusters that no
// file holds, as a dying mcopy can.
struct FakeDrive {
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    std::set<uint32_t> clusters = {2, 3, 4};
    std::set<uint32_t> clustersNoted, unflushed;
    std::map<std::string, Attributes> attributes;  // those not as a new file has them
    std::set<std::string> unreadable;  // paths whose reading fails
    std::vector<std::string> log;
    int changes = 0, failAt = 0, questions = 0, interruptAt = 0;
    bool mendingFails = false, mendingFreesNothing = false, flushAfterMendingFails = false, mended = false;

    bool operator==(const FakeDrive& other) const {
        return files == other.files && folders == other.folders && clusters == other.clusters;
    }

    bool Fails(const std::string& what);

    DriveOperations Operations();
    // The drive as Survey reads it: names as the paths spell them.
    setup::DriveReader Reader();
};

}  // namespace setup::fake
