// Reading FAT folders and files from sectors drawn in the test: long names,
// names with control bytes that must not pass for others, chains that
// loop or end early, files over the limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "setup/fat_folders.h"

namespace {

using setup::fat::FolderEntry;

// A FAT12 volume of 100 sectors: boot sector, two one-sector FATs, a
// one-sector root folder of 16 entries, then clusters 2 and up of one sector.
struct Volume {
    std::string bytes = std::string(100 * 512, '\0');
    int rootUsed = 0;

    Volume() {
        bytes[0] = '\xEB';
        bytes[11] = 0, bytes[12] = 2;
        bytes[13] = 1;               // a sector a cluster
        bytes[14] = 1;               // reserved
        bytes[16] = 2;               // FATs
        bytes[17] = 16;              // root entries
        bytes[19] = 100;             // sectors
        bytes[22] = 1;               // sectors a FAT
        bytes.replace(54, 5, "FAT12");
        bytes[510] = '\x55', bytes[511] = '\xAA';
        Link(0, 0xFF8);
        Link(1, 0xFFF);
    }

    static constexpr std::size_t Fat = 512, Root = 3 * 512, Data = 4 * 512;

    void Link(uint32_t n, uint32_t next) {
        std::size_t at = Fat + n + n / 2;
        unsigned pair = static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
        pair = n % 2 ? (pair & 0x000F) | next << 4 : (pair & 0xF000) | next;
        bytes[at] = static_cast<char>(pair & 0xFF);
        bytes[at + 1] = static_cast<char>(pair >> 8);
    }

    static std::string Short(const std::string& eleven, uint8_t attributes, uint16_t cluster, uint32_t size) {
        std::string entry = eleven;
        entry.resize(32, '\0');
        entry[11] = static_cast<char>(attributes);
        entry[26] = static_cast<char>(cluster & 0xFF), entry[27] = static_cast<char>(cluster >> 8);
        for (int i = 0; i < 4; ++i) entry[28 + i] = static_cast<char>(size >> (8 * i));
        return entry;
    }

    // The long-name entries for `name` (up to 13 characters) before a short entry.
    static std::string Long(const std::string& name, const std::string& eleven) {
        uint8_t sum = 0;
        for (char c : eleven) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(c));
        std::string entry(32, '\0');
        entry[0] = 0x41;
        entry[11] = 0x0F;
        entry[13] = static_cast<char>(sum);
        const int places[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (std::size_t i = 0; i < 13; ++i) {
            uint16_t code = i < name.size() ? static_cast<uint8_t>(name[i]) : i == name.size() ? 0 : 0xFFFF;
            entry[places[i]] = static_cast<char>(code & 0xFF);
            entry[places[i] + 1] = static_cast<char>(code >> 8);
        }
        return entry;
    }

    void AddToRoot(const std::string& entries) {
        bytes.replace(Root + 32 * rootUsed, entries.size(), entries);
        rootUsed += static_cast<int>(entries.size() / 32);
    }

    void MirrorFat() { bytes.replace(2 * 512, 512, bytes.substr(Fat, 512)); }

    void PutCluster(uint32_t n, const std::string& data) { bytes.replace(Data + (n - 2) * 512, data.size(), data); }

    setup::ReadDisk Reader() const {
        return [this](uint64_t offset, std::size_t count) {
            return offset >= bytes.size() ? std::string() : bytes.substr(offset, count);
        };
    }
};

// "NAMEn   EXT" for the n-th of many files.
std::string Numbered(const char* stem, int n, const char* extension) {
    char eleven[16];
    std::snprintf(eleven, sizeof eleven, "%-5s%02d %-3s", stem, n, extension);
    return std::string(eleven, 11);
}

std::vector<std::string> Names(const std::vector<FolderEntry>& entries) {
    std::vector<std::string> names;
    for (const FolderEntry& entry : entries) names.push_back(entry.name);
    return names;
}

TEST(FatFolders, ListsTheRootWithLongNamesAndWithoutLabelsOrDeletedEntries) {
    Volume volume;
    volume.AddToRoot(Volume::Short("WIN98      ", 0x08, 0, 0));  // the label
    volume.AddToRoot(Volume::Short("AUTOEXECBAT", 0x27, 2, 20));
    volume.AddToRoot(Volume::Short("\xE5OLD    TXT", 0x20, 0, 0));
    volume.AddToRoot(Volume::Long("Start Menu", "STARTM~1   ") + Volume::Short("STARTM~1   ", 0x10, 3, 0));
    // A long-name entry numbered 0 after a whole long name: no part of any.
    std::string stray = Volume::Long("Stray", "STRAY      ");
    stray[0] = 0x20;  // sequence number 0, not the first of a name
    volume.AddToRoot(Volume::Long("Stray", "STRAY      ") + stray + Volume::Short("STRAY      ", 0x20, 0, 0));
    // A long name whose checksum is not its short entry's: the short name counts.
    volume.AddToRoot(Volume::Long("Forged", "OTHER      ") + Volume::Short("PLAIN      ", 0x20, 0, 0));
    auto layout = setup::fat::ReadLayout(volume.Reader(), 0);
    ASSERT_TRUE(layout) << layout.why();
    EXPECT_EQ(layout->bits, 12);
    auto entries = setup::fat::ListFolder(volume.Reader(), *layout, 0);
    ASSERT_TRUE(entries) << entries.why();
    EXPECT_EQ(Names(*entries), (std::vector<std::string>{"AUTOEXEC.BAT", "Start Menu", "STRAY", "PLAIN"}));
    EXPECT_EQ((*entries)[1].shortName, "STARTM~1");
    EXPECT_TRUE((*entries)[1].IsFolder());
    EXPECT_EQ((*entries)[0].attributes & 0x07, 0x07);
}

TEST(FatFolders, ANameWithControlBytesIsOneEntryShownEscaped) {
    Volume volume;
    volume.AddToRoot(Volume::Short("\x0A\x0D" "C     TXT", 0x20, 0, 0));
    // A long name that holds a line break and what a listing line looks like.
    volume.AddToRoot(Volume::Long("X\n::/VLOGO/", "X~1        ") + Volume::Short("X~1        ", 0x20, 0, 0));
    auto layout = setup::fat::ReadLayout(volume.Reader(), 0);
    ASSERT_TRUE(layout);
    auto entries = setup::fat::ListFolder(volume.Reader(), *layout, 0);
    ASSERT_TRUE(entries) << entries.why();
    EXPECT_EQ(Names(*entries), (std::vector<std::string>{"\\x0A\\x0DC.TXT", "X\\x0A::\\x2FVLOGO\\x2F"}));
}

TEST(FatFolders, AFolderAcrossClustersAndAFileAcrossAGap) {
    Volume volume;
    volume.AddToRoot(Volume::Short("SUB        ", 0x10, 2, 0));
    std::string first;
    for (int i = 0; i < 16; ++i) first += Volume::Short(Numbered("FILE", i, "TXT"), 0x20, 0, 0);
    volume.PutCluster(2, first);
    volume.PutCluster(5, Volume::Short("LAST    SYS", 0x20, 7, 700));
    volume.Link(2, 5);
    volume.Link(5, 0xFFF);
    volume.PutCluster(7, std::string(512, 'a'));
    volume.PutCluster(9, std::string(188, 'b'));
    volume.Link(7, 9);
    volume.Link(9, 0xFFF);
    auto layout = setup::fat::ReadLayout(volume.Reader(), 0);
    ASSERT_TRUE(layout);
    auto entries = setup::fat::ListFolder(volume.Reader(), *layout, 2);
    ASSERT_TRUE(entries) << entries.why();
    ASSERT_EQ(entries->size(), 17u);
    EXPECT_EQ(entries->back().name, "LAST.SYS");
    auto bytes = setup::fat::ReadFile(volume.Reader(), *layout, entries->back(), 1 << 20);
    ASSERT_TRUE(bytes) << bytes.why();
    EXPECT_EQ(*bytes, std::string(512, 'a') + std::string(188, 'b'));
    auto refused = setup::fat::ReadFile(volume.Reader(), *layout, entries->back(), 600);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.why().find("over"), std::string::npos);
}

TEST(FatFolders, BrokenChainsAreRefusedNotFollowed) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> links;
        uint32_t size;
    };
    const Case cases[] = {
        {"a chain that loops", {{2, 3}, {3, 2}}, 3 * 512},
        {"a chain into a free cluster", {{2, 0}}, 2 * 512},
        {"a chain that leaves the volume", {{2, 4000}}, 2 * 512},
        {"a chain shorter than the file", {{2, 0xFFF}}, 2 * 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Volume volume;
        for (auto [from, to] : c.links) volume.Link(from, to);
        auto layout = setup::fat::ReadLayout(volume.Reader(), 0);
        ASSERT_TRUE(layout);
        FolderEntry file;
        file.cluster = 2;
        file.size = c.size;
        EXPECT_FALSE(setup::fat::ReadFile(volume.Reader(), *layout, file, 1 << 20));
    }
    // A folder whose clusters are full of entries and loop.
    Volume looping;
    std::string full;
    for (int i = 0; i < 16; ++i) full += Volume::Short(Numbered("F", i, ""), 0x20, 0, 0);
    looping.PutCluster(2, full);
    looping.PutCluster(3, full);
    looping.Link(2, 3);
    looping.Link(3, 2);
    auto layout = setup::fat::ReadLayout(looping.Reader(), 0);
    ASSERT_TRUE(layout);
    auto listed = setup::fat::ListFolder(looping.Reader(), *layout, 2);
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.why().find("loops"), std::string::npos);
    Volume zeros;
    zeros.bytes.assign(512, '\0');
    EXPECT_FALSE(setup::fat::ReadLayout(zeros.Reader(), 0));
}

TEST(FatFolders, ClustersTakenSinceANoteAreFreedInEveryFatAndNothingElseIsWritten) {
    Volume volume;
    volume.Link(2, 3);  // a file
    volume.Link(3, 0xFFF);
    volume.Link(5, 0xFFF);  // a folder
    volume.MirrorFat();
    auto layout = setup::fat::ReadLayout(volume.Reader(), 0);
    ASSERT_TRUE(layout);
    auto noted = setup::fat::NoteFreeClusters(volume.Reader(), *layout);
    ASSERT_TRUE(noted);
    EXPECT_EQ(std::count(noted->free.begin() + 2, noted->free.end(), false), 3);
    const std::string asNoted = volume.bytes;

    // A run that failed: clusters no file holds (odd, even, the last one) and the folder grown into 9.
    volume.Link(6, 7);
    volume.Link(7, 0xFFF);
    volume.Link(97, 0xFFF);
    volume.Link(5, 9);
    volume.Link(9, 0xFFF);
    volume.MirrorFat();
    // Counted without a write: in each copy, the 4 clusters and the folder's end.
    auto counted = setup::fat::FreeClustersTakenSince(volume.Reader(), nullptr, *layout, *noted);
    ASSERT_TRUE(counted);
    EXPECT_EQ(*counted, 10u);
    EXPECT_TRUE(volume.bytes != asNoted);
    std::vector<uint64_t> writes;
    bool writable = true;
    setup::fat::WriteDisk write = [&](uint64_t offset, const std::string& bytes) {
        writes.push_back(offset);
        EXPECT_LE(bytes.size(), 512u) << "a sector at most";
        if (writable) volume.bytes.replace(offset, bytes.size(), bytes);
        return writable;
    };
    auto freed = setup::fat::FreeClustersTakenSince(volume.Reader(), write, *layout, *noted);
    ASSERT_TRUE(freed) << freed.why();
    EXPECT_EQ(*freed, 4u);
    EXPECT_TRUE(volume.bytes == asNoted) << "both FATs as they were";
    EXPECT_EQ(writes, (std::vector<uint64_t>{Volume::Fat, 2 * 512}));

    writes.clear();
    freed = setup::fat::FreeClustersTakenSince(volume.Reader(), write, *layout, *noted);
    ASSERT_TRUE(freed);
    EXPECT_EQ(*freed, 0u);
    EXPECT_TRUE(writes.empty()) << "a FAT as it was is not written";
    EXPECT_EQ(*setup::fat::FreeClustersTakenSince(volume.Reader(), nullptr, *layout, *noted), 0u);

    volume.Link(6, 0xFFF);
    writable = false;
    freed = setup::fat::FreeClustersTakenSince(volume.Reader(), write, *layout, *noted);
    EXPECT_FALSE(freed);
    EXPECT_EQ(freed.why(), "the FAT cannot be written");
}

TEST(FatFolders, AFat32KeepsTheTopBitsOfItsEntriesAndGetsItsFsInfoBack) {
    // 32 reserved sectors (FSInfo in sector 1), two FATs of 520 sectors, 65,600 clusters: FAT32.
    std::string bytes((32 + 2 * 520) * 512, '\0');
    auto put32 = [&bytes](std::size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    bytes[12] = 2, bytes[13] = 1, bytes[14] = 32, bytes[16] = 2;
    put32(32, 32 + 2 * 520 + 65600);
    put32(36, 520);
    put32(44, 2);  // the root folder's cluster
    bytes[48] = 1;
    constexpr std::size_t Fat = 32 * 512, FsInfo = 512;
    auto link = [&](uint32_t n, uint32_t value) {
        put32(Fat + 4 * n, value);
        put32(Fat + 520 * 512 + 4 * n, value);
    };
    link(2, 0x0FFFFFFF);
    link(10, 0xF0000000);  // free, with bits FAT32 keeps for itself
    put32(FsInfo + 488, 65598);
    setup::ReadDisk read = [&bytes](uint64_t offset, std::size_t count) { return bytes.substr(offset, count); };
    auto layout = setup::fat::ReadLayout(read, 0);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->bits, 32);
    auto noted = setup::fat::NoteFreeClusters(read, *layout);
    ASSERT_TRUE(noted);
    const std::string asNoted = bytes;

    link(2, 12);  // the root folder grew
    link(12, 0x0FFFFFFF);
    link(10, 0xF0000011);
    link(11, 0x0FFFFFF8);
    link(65601, 0x0FFFFFFF);  // the last cluster
    put32(FsInfo + 488, 65594);
    setup::fat::WriteDisk write = [&bytes](uint64_t offset, const std::string& part) {
        bytes.replace(offset, part.size(), part);
        return true;
    };
    auto freed = setup::fat::FreeClustersTakenSince(read, write, *layout, *noted);
    ASSERT_TRUE(freed) << freed.why();
    EXPECT_EQ(*freed, 4u);
    EXPECT_TRUE(bytes == asNoted);
}

}  // namespace
