// Reading an MBR and the extended partition's chain of EBRs to find the FAT
// volume DOS calls C:; a damaged or hostile table is refused or ends the
// chain, never followed round in circles.
#include "setup/partitions.h"

#include <cstdio>
#include <vector>

#include "common/bytes.h"

namespace setup {

namespace {

constexpr std::size_t SectorSize = 512;
constexpr int MaxLogicalDrives = 64;  // far more than DOS gives letters to

struct Entry {
    uint8_t type;
    uint32_t start;  // relative, as the table holds it
    uint32_t sectors;
};

bool IsFatType(uint8_t type) {
    return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C || type == 0x0E;
}

bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F; }

const char* FatName(uint8_t type) {
    switch (type) {
    case 0x01: return "FAT12";
    case 0x04:
    case 0x06:
    case 0x0E: return "FAT16";
    case 0x0B:
    case 0x0C: return "FAT32";
    default: return "not FAT";
    }
}

bool HasSignature(const std::string& sector) {
    return sector.size() >= SectorSize && static_cast<uint8_t>(sector[510]) == 0x55 &&
           static_cast<uint8_t>(sector[511]) == 0xAA;
}

Entry TableEntry(const std::string& sector, int index) {
    const char* at = sector.data() + 446 + 16 * index;
    return Entry{static_cast<uint8_t>(at[4]), tools::Little32(at + 8), tools::Little32(at + 12)};
}

bool IsFatBootSector(const std::string& sector) {
    if (sector.size() < SectorSize) return false;
    unsigned bytesPerSector = tools::Little16(sector.data() + 11);
    unsigned clusterSectors = static_cast<uint8_t>(sector[13]);
    bool jump = static_cast<uint8_t>(sector[0]) == 0xEB || static_cast<uint8_t>(sector[0]) == 0xE9;
    bool named = sector.compare(54, 3, "FAT") == 0 || sector.compare(82, 3, "FAT") == 0;
    // Sectors of 1,024 to 4,096 bytes are FAT too: recognised here so that the volume can refuse them by name.
    bool sectorSize = bytesPerSector >= SectorSize && bytesPerSector <= 4096 && (bytesPerSector & (bytesPerSector - 1)) == 0;
    return jump && named && sectorSize && clusterSectors != 0 &&
           (clusterSectors & (clusterSectors - 1)) == 0;
}

}  // namespace

tools::Outcome<Volume> FindVolume(const ReadDisk& read, int partition) {
    std::string head = read(0, SectorSize);
    if (head.size() < SectorSize) return tools::Failure{"is too small to be a disk image"};
    if (IsFatBootSector(head)) {
        if (partition != 0) return tools::Failure{"is a bare FAT volume: it has no partitions"};
        return Volume{};
    }
    if (!HasSignature(head)) return tools::Failure{"is not a FAT disk image (no partition table, no FAT volume)"};

    // Every partition DOS knows of, in DOS's order: the four primaries by
    // number, then the logical drives along the chain.
    std::vector<Volume> primaries, logicals;
    uint64_t extendedStart = 0;
    for (int index = 0; index < 4; ++index) {
        Entry entry = TableEntry(head, index);
        if (entry.type == 0xEE) return tools::Failure{"has a GPT partition table: Windows 9x does not boot from GPT"};
        primaries.push_back(Volume{index + 1, entry.type, entry.start, entry.sectors});
        if (IsExtendedType(entry.type) && extendedStart == 0 && entry.start != 0) extendedStart = entry.start;
    }
    if (extendedStart != 0) {
        uint64_t record = extendedStart;
        std::vector<uint64_t> seen;
        while (record != 0 && static_cast<int>(logicals.size()) < MaxLogicalDrives) {
            for (uint64_t earlier : seen)
                if (earlier == record) return tools::Failure{"has an extended partition whose chain loops"};
            seen.push_back(record);
            std::string ebr = read(record * SectorSize, SectorSize);
            if (!HasSignature(ebr)) break;  // the chain ends where the records stop
            Entry drive = TableEntry(ebr, 0), next = TableEntry(ebr, 1);
            if (drive.type != 0 && drive.start != 0)
                logicals.push_back(Volume{5 + static_cast<int>(logicals.size()), drive.type, record + drive.start,
                                          drive.sectors});
            record = IsExtendedType(next.type) && next.start != 0 ? extendedStart + next.start : 0;
        }
    }

    const Volume* chosen = nullptr;
    if (partition != 0) {
        for (const auto* list : {&primaries, &logicals})
            for (const Volume& volume : *list)
                if (volume.number == partition && volume.type != 0) chosen = &volume;
        if (chosen == nullptr) {
            // The ones there are, so that the next try names one.
            std::string there;
            for (const auto* list : {&primaries, &logicals})
                for (const Volume& volume : *list)
                    if (volume.type != 0 && !IsExtendedType(volume.type)) {
                        char type[8];
                        std::snprintf(type, sizeof type, "%02Xh", volume.type);
                        there += (there.empty() ? "" : ", ") + std::to_string(volume.number) + " (" +
                                 FatName(volume.type) + ", type " + type + ")";
                    }
            return tools::Failure{"has no partition " + std::to_string(partition) +
                                  (there.empty() ? std::string(": its partition table is empty")
                                                 : ": its partitions are " + there)};
        }
        if (!IsFatType(chosen->type)) {
            char type[8];
            std::snprintf(type, sizeof type, "%02Xh", chosen->type);
            return tools::Failure{"partition " + std::to_string(partition) + " (type " + type +
                                  ") is not a FAT partition"};
        }
    } else {
        for (const auto* list : {&primaries, &logicals})
            for (const Volume& volume : *list)
                if (chosen == nullptr && IsFatType(volume.type)) chosen = &volume;
        if (chosen == nullptr) return tools::Failure{"holds no FAT partition, primary or logical"};
    }
    if (!IsFatBootSector(read(chosen->firstSector * SectorSize, SectorSize))) {
        // A disk of larger sectors counts its partition table in them: its volume lies that much further in.
        for (unsigned size = 1024; size <= 4096; size *= 2) {
            std::string boot = read(chosen->firstSector * size, SectorSize);
            if (IsFatBootSector(boot) && tools::Little16(boot.data() + 11) == size)
                return tools::Failure{"partition " + std::to_string(chosen->number) + " has sectors of " +
                                      tools::Grouped(size) +
                                      " bytes: vlogo-setup reads and writes FAT volumes of 512-byte sectors only"};
        }
        return tools::Failure{"partition " + std::to_string(chosen->number) + " holds no FAT volume"};
    }
    return *chosen;
}

std::string DescribeVolume(const Volume& volume) {
    if (volume.number == 0) return "a bare FAT volume";
    char text[160];
    std::string fat = volume.bits != 0 ? "FAT" + std::to_string(volume.bits) : FatName(volume.type);
    std::snprintf(text, sizeof text, "%s partition %d (%s, type %02Xh), from sector %llu, %.1f MB",
                  volume.number <= 4 ? "primary" : "logical", volume.number, fat.c_str(), volume.type,
                  static_cast<unsigned long long>(volume.firstSector),
                  static_cast<double>(volume.sectors) * SectorSize / 1e6);
    return text;
}

}  // namespace setup
