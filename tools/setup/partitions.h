// Where drive C: lies on a disk, as DOS finds it: the first primary FAT
// partition of the MBR, else the first logical drive in the extended
// partition's chain; or the whole disk when it is a bare FAT volume.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/outcome.h"

namespace setup {

struct Volume {
    int number = 0;             // 1-4 primary, 5 and up logical drives; 0 a bare volume
    uint8_t type = 0;           // the partition type byte (0 for a bare volume)
    uint64_t firstSector = 0;   // of the FAT volume on the disk
    uint64_t sectors = 0;       // its length (0 when unknown: a bare volume)
    int bits = 0;               // 12, 16 or 32 as its clusters count it, once the volume is read; 0 before
};

// Reads `count` bytes at `offset` of the disk; fewer at its end.
using ReadDisk = std::function<std::string(uint64_t offset, std::size_t count)>;

// The FAT volume to use: partition `partition` (1-4 primary, 5 and up the
// logical drives in order), or with 0 the one DOS makes drive C:.
tools::Outcome<Volume> FindVolume(const ReadDisk& read, int partition);

// "partition 1 (FAT16, type 06h), from sector 63, 15.7 MB" or "a bare FAT volume": the FAT
// as the volume counts it once read (a FAT12 volume in a type-06h partition is FAT12), else as
// the type byte names it.
std::string DescribeVolume(const Volume& volume);

}  // namespace setup
