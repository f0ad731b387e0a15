// Finding drive C: on a disk as DOS does: a table of disks drawn sector by
// sector, each with the volume that must be found or the refusal.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "setup/partitions.h"

namespace {

using Sectors = std::map<uint64_t, std::string>;

std::string BootSector(unsigned bytesPerSector = 512) {
    std::string sector(512, '\0');
    sector[0] = '\xEB';
    sector[11] = static_cast<char>(bytesPerSector & 0xFF), sector[12] = static_cast<char>(bytesPerSector >> 8);
    sector[13] = 4;
    sector.replace(54, 3, "FAT");
    sector[510] = '\x55', sector[511] = '\xAA';
    return sector;
}

struct PartitionEntry {
    uint8_t type;
    uint32_t start, sectors;
};

std::string Table(std::initializer_list<PartitionEntry> entries) {
    std::string sector(512, '\0');
    int index = 0;
    for (const PartitionEntry& entry : entries) {
        std::size_t at = 446 + 16 * index++;
        sector[at + 4] = static_cast<char>(entry.type);
        for (int i = 0; i < 4; ++i) {
            sector[at + 8 + i] = static_cast<char>(entry.start >> (8 * i));
            sector[at + 12 + i] = static_cast<char>(entry.sectors >> (8 * i));
        }
    }
    sector[510] = '\x55', sector[511] = '\xAA';
    return sector;
}

setup::ReadDisk Reader(const Sectors& sectors) {
    return [sectors](uint64_t offset, std::size_t count) {
        std::string bytes;
        for (uint64_t at = offset; at < offset + count; at += 512) {
            auto found = sectors.find(at / 512);
            bytes += found != sectors.end() ? found->second : std::string(512, '\0');
        }
        return bytes.substr(0, count);
    };
}

// An extended partition at 100 with three logical drives: EBRs at 100,
// 110 and 120 (the next EBR counted from the extended partition's start),
// each drive one sector after its EBR (counted from the EBR).
Sectors ThreeLogicalDrives() {
    return {{0, Table({{0x82, 1, 50}, {0x0F, 100, 900}})},
            {100, Table({{0x06, 1, 9}, {0x05, 10, 10}})},   {101, BootSector()},
            {110, Table({{0x0B, 1, 9}, {0x05, 20, 10}})},   {111, BootSector()},
            {120, Table({{0x0E, 1, 500}})},                  {121, BootSector()}};
}

struct Case {
    const char* name;
    Sectors disk;
    int partition;
    int number;            // of the volume found; -1: refused
    uint64_t firstSector;  // of the volume found
    const char* refusal;   // a part of the message
};

TEST(FindVolume, FindsCAsDosDoesOrRefusesInOneLine) {
    Sectors looping = ThreeLogicalDrives();
    looping[120] = Table({{0x0E, 1, 500}, {0x05, 10, 10}});  // the third EBR names the second as the next
    Sectors selfLooping = ThreeLogicalDrives();
    selfLooping[110] = Table({{0x0B, 1, 9}, {0x05, 10, 10}});  // the second names itself
    const Case cases[] = {
        {"a bare volume", {{0, BootSector()}}, 0, 0, 0, ""},
        {"a primary FAT partition", {{0, Table({{0x06, 63, 1000}})}, {63, BootSector()}}, 0, 1, 63, ""},
        {"the first FAT primary after a swap partition",
         {{0, Table({{0x82, 1, 50}, {0x0C, 2048, 1000}})}, {2048, BootSector()}}, 0, 2, 2048, ""},
        {"no primary FAT: the first logical drive", ThreeLogicalDrives(), 0, 5, 101, ""},
        {"the second logical drive", ThreeLogicalDrives(), 6, 6, 111, ""},
        {"the third logical drive", ThreeLogicalDrives(), 7, 7, 121, ""},
        // Those there are named, the extended partition not among them.
        {"no fourth logical drive", ThreeLogicalDrives(), 8, -1, 0,
         "has no partition 8: its partitions are 1 (not FAT, type 82h), 5 (FAT16, type 06h), 6 (FAT32, type 0Bh), "
         "7 (FAT16, type 0Eh)"},
        {"no second primary", {{0, Table({{0x06, 63, 1000}})}, {63, BootSector()}}, 2, -1, 0,
         "has no partition 2: its partitions are 1 (FAT16, type 06h)"},
        {"no partition at all", {{0, Table({})}}, 1, -1, 0, "has no partition 1: its partition table is empty"},
        {"a swap partition by number", ThreeLogicalDrives(), 1, -1, 0, "not a FAT partition"},
        {"an EBR chain that loops back", looping, 0, -1, 0, "loops"},
        {"an EBR that names itself", selfLooping, 7, -1, 0, "loops"},
        {"a GPT disk", {{0, Table({{0xEE, 1, 1000}})}}, 0, -1, 0, "GPT"},
        {"a partition without a FAT volume", {{0, Table({{0x06, 63, 1000}})}}, 0, -1, 0, "holds no FAT volume"},
        {"zeros", {}, 0, -1, 0, "not a FAT disk image"},
        // FAT of larger sectors is found as FAT (the volume then refuses it by its sector size).
        {"a bare volume of 1,024-byte sectors", {{0, BootSector(1024)}}, 0, 0, 0, ""},
        {"a bare volume of 4,096-byte sectors", {{0, BootSector(4096)}}, 0, 0, 0, ""},
        {"a partition of 2,048-byte sectors", {{0, Table({{0x06, 64, 1000}})}, {64, BootSector(2048)}}, 0, 1, 64, ""},
        // The table counted in the disk's 1,024-byte sectors: the volume lies at 63 x 1,024 bytes.
        {"a table counted in 1,024-byte sectors", {{0, Table({{0x06, 63, 1000}})}, {126, BootSector(1024)}}, 0, -1, 0,
         "partition 1 has sectors of 1,024 bytes: vlogo-setup reads and writes FAT volumes of 512-byte sectors only"},
        {"a table counted in 4,096-byte sectors", {{0, Table({{0x0C, 63, 1000}})}, {504, BootSector(4096)}}, 0, -1, 0,
         "partition 1 has sectors of 4,096 bytes"},
        {"a boot sector of 8,192-byte sectors", {{0, BootSector(8192)}}, 0, -1, 0, "holds no FAT partition"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto volume = setup::FindVolume(Reader(c.disk), c.partition);
        if (c.number < 0) {
            ASSERT_FALSE(volume);
            EXPECT_NE(volume.why().find(c.refusal), std::string::npos) << volume.why();
            EXPECT_EQ(volume.why().find('\n'), std::string::npos);
            continue;
        }
        ASSERT_TRUE(volume) << volume.why();
        EXPECT_EQ(volume->number, c.number);
        EXPECT_EQ(volume->firstSector, c.firstSector);
    }
}

// A FAT12 volume in a type-06h partition is described by what it is, the type byte kept.
TEST(DescribeVolume, NamesTheFatTheVolumeCountsOnceRead) {
    setup::Volume volume{1, 0x06, 63, 20417};
    EXPECT_EQ(setup::DescribeVolume(volume), "primary partition 1 (FAT16, type 06h), from sector 63, 10.5 MB");
    volume.bits = 12;
    EXPECT_EQ(setup::DescribeVolume(volume), "primary partition 1 (FAT12, type 06h), from sector 63, 10.5 MB");
    volume.type = 0x0C, volume.bits = 16;
    EXPECT_EQ(setup::DescribeVolume(volume), "primary partition 1 (FAT16, type 0Ch), from sector 63, 10.5 MB");
}

}  // namespace
