// Where the parts of a FAT volume lie, as its boot sector says, and an
// entry of one of its folders as a value (the FAT volume reads and writes
// them: fat_volume.h).
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace setup::fat
