// A FAT12, FAT16 or FAT32 volume's layout, read from its boot sector.
#include "setup/fat_layout.h"

#include "common/bytes.h"

namespace setup::fat {

using tools::Failure;
using tools::Outcome;

namespace {

// Through unsigned char, so that 80h reads as 128 and not as a negative number.
unsigned Byte(const std::string& bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

}  // namespace

Outcome<Layout> ReadLayout(const ReadDisk& read, uint64_t volumeOffset) {
    std::string boot = read(volumeOffset, 512);
    if (boot.size() < 512) return Failure{"the FAT volume's boot sector cannot be read"};
    Layout layout;
    layout.volumeOffset = volumeOffset;
    layout.bytesPerSector = tools::Little16(boot.data() + 11);
    layout.sectorsPerCluster = Byte(boot, 13);
    uint32_t reserved = tools::Little16(boot.data() + 14);
    uint32_t fats = Byte(boot, 16);
    layout.rootEntries = tools::Little16(boot.data() + 17);
    uint32_t total = tools::Little16(boot.data() + 19);
    // The 16-bit count is 0 when the volume needs the 32-bit one.
    if (total == 0) total = tools::Little32(boot.data() + 32);
    uint32_t fatSectors = tools::Little16(boot.data() + 22);
    // FAT32 leaves the 16-bit size 0 and keeps its own at 36.
    if (fatSectors == 0) fatSectors = tools::Little32(boot.data() + 36);
    uint32_t spc = layout.sectorsPerCluster, bps = layout.bytesPerSector;
    // A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4.
    if ((bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) || spc == 0 || (spc & (spc - 1)) != 0 ||
        reserved == 0 || fats == 0 || fatSectors == 0)
        return Failure{"not a FAT volume its boot sector describes"};
    // Rounded up to whole sectors: 512 entries of 32 bytes fill 32 sectors of 512.
    uint64_t rootSectors = (uint64_t{layout.rootEntries} * 32 + bps - 1) / bps;
    uint64_t before = reserved + uint64_t{fats} * fatSectors + rootSectors;
    if (total <= before) return Failure{"not a FAT volume its boot sector describes"};
    layout.clusters = static_cast<uint32_t>((total - before) / spc);
    // The cluster count alone decides the type: 4,084 clusters make FAT12, 4,085 FAT16.
    layout.bits = layout.clusters < 4085 ? 12 : layout.clusters < 65525 ? 16 : 32;
    uint64_t fatEntriesHeld = uint64_t{fatSectors} * bps * 8 / static_cast<uint64_t>(layout.bits);
    // Entries 0 and 1 belong to no cluster, hence the 2. Nine sectors of 512 bytes hold 3,072
    // FAT12 entries, enough for 3,070 clusters.
    if (fatEntriesHeld < uint64_t{layout.clusters} + 2) return Failure{"its FAT is too small for its clusters"};
    layout.fatOffset = volumeOffset + uint64_t{reserved} * bps;
    layout.fats = fats;
    layout.fatBytes = uint64_t{fatSectors} * bps;
    layout.rootOffset = layout.fatOffset + uint64_t{fats} * fatSectors * bps;
    layout.dataOffset = volumeOffset + before * bps;
    if (layout.bits == 32) {
        layout.rootCluster = tools::Little32(boot.data() + 44);
        layout.rootEntries = 0;
        uint32_t fsInfo = tools::Little16(boot.data() + 48);
        // 0 and FFFFh mean there is none, and a sector past the reserved ones would lie in the
        // FAT; the offset then stays 0.
        if (fsInfo != 0 && fsInfo != 0xFFFF && fsInfo < reserved)
            layout.fsInfoOffset = volumeOffset + uint64_t{fsInfo} * bps;
    }
    return layout;
}

}  // namespace setup::fat
