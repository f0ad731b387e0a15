// Folders and files of a FAT volume read straight from its sectors: each
// entry a value (never a line of another program's output that a name could
// forge), every chain bounded, every byte of a name kept or shown escaped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/outcome.h"
#include "setup/partitions.h"

namespace setup::fat {

// Where the parts of a FAT volume lie, from its boot sector.
struct Layout {
    uint64_t volumeOffset = 0;  // bytes from the disk's start
    uint32_t bytesPerSector = 0, sectorsPerCluster = 0;
    uint64_t fatOffset = 0;   // the first FAT, in bytes from the disk's start
    uint32_t fats = 0;        // copies of the FAT, one after the other
    uint64_t fatBytes = 0;    // the size of each
    uint64_t fsInfoOffset = 0;  // FAT32: its FSInfo sector (free-cluster count), else 0
    uint64_t rootOffset = 0;  // FAT12/16: the fixed root folder
    uint32_t rootEntries = 0;
    uint32_t rootCluster = 0;  // FAT32: the root folder's first cluster
    uint64_t dataOffset = 0;   // cluster 2
    uint32_t clusters = 0;     // data clusters on the volume
    int bits = 0;              // 12, 16 or 32
};

tools::Outcome<Layout> ReadLayout(const ReadDisk& read, uint64_t volumeOffset);

struct FolderEntry {
    std::string name;       // the long name when a valid one is there (UTF-8), else the short one
    std::string shortName;  // "NAME.EXT" as the entry holds it
    uint8_t attributes = 0;  // FAT's: 01h read-only, 02h hidden, 04h system, 10h folder, 20h archive
    uint32_t cluster = 0;    // the first cluster (0: an empty file)
    uint32_t size = 0;
    bool IsFolder() const { return (attributes & 0x10) != 0; }
};

// The folder at `cluster` (0 for the root), without "." and "..", volume
// labels and deleted entries. A control byte or any byte a name may not
// hold is shown as \xNN, so that no name can pass for another. A chain that
// loops, leaves the volume or runs on past 65,536 entries is refused.
tools::Outcome<std::vector<FolderEntry>> ListFolder(const ReadDisk& read, const Layout& layout, uint32_t cluster);

// A file's bytes; refused when it is over `limit` bytes or its chain is
// shorter than its size says, loops or leaves the volume.
tools::Outcome<std::string> ReadFile(const ReadDisk& read, const Layout& layout, const FolderEntry& file,
                                     std::size_t limit);

// Writes `bytes` at `offset` of the disk; false when not all of them went.
using WriteDisk = std::function<bool(uint64_t offset, const std::string& bytes)>;

// What a run that is taken back needs to leave the FAT as it found it: one
// bit a cluster (a 32nd of a FAT32 FAT), not the FAT itself.
struct FreeClusters {
    std::vector<bool> free;  // by cluster number, 0 and 1 included
    std::string fsInfo;      // FAT32: the FSInfo sector as it was
};

// Which clusters the FAT (its first copy) has free now.
tools::Outcome<FreeClusters> NoteFreeClusters(const ReadDisk& read, const Layout& layout);

// After a run whose files and folders are all gone again: in every copy of
// the FAT, frees each cluster taken since `before` was noted, and ends
// where it ended before any chain that ran on into one (a folder that
// grew); the FSInfo sector goes back as it was. Only the parts of the FAT
// that change are written. Gives how many clusters it freed. With no
// `write`, writes nothing and gives how many entries, in all copies, it
// would change: 0 when the FAT is as it was noted.
tools::Outcome<uint32_t> FreeClustersTakenSince(const ReadDisk& read, const WriteDisk& write, const Layout& layout,
                                                const FreeClusters& before);

}  // namespace setup::fat
