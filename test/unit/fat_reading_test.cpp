// Reading a FAT volume's folders and files (our FAT layer) from sectors
// drawn in the test: long names, names with control bytes that must not
// pass for others, chains that loop or end early, files over the limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "setup/fat_volume.h"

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

    // The volume as the FAT layer reads a disk; nothing is written.
    setup::Blocks Blocks() const {
        setup::Blocks blocks;
        blocks.size = bytes.size();
        blocks.read = [this](uint64_t offset, std::size_t count) -> tools::Outcome<std::string> {
            if (offset > bytes.size() || count > bytes.size() - offset) return tools::Failure{"past the end"};
            return bytes.substr(offset, count);
        };
        blocks.write = [](uint64_t, const std::string&) -> tools::Status { return tools::Failure{"read only"}; };
        blocks.flush = []() -> tools::Status { return tools::Ok(); };
        return blocks;
    }
};

// The volume opened as vlogo-setup opens a disk's C:, closed with the test.
struct Opened {
    setup::fat::Volume* volume = nullptr;
    std::string why;
    explicit Opened(const Volume& drawn) {
        auto opened = setup::fat::OpenVolume(drawn.Blocks(), 0);
        if (opened) volume = *opened;
        else why = opened.why();
    }
    ~Opened() { setup::fat::CloseVolume(volume); }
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

TEST(FatReading, ListsTheRootWithLongNamesAndWithoutLabelsOrDeletedEntries) {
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
    Opened c(volume);
    ASSERT_TRUE(c.volume) << c.why;
    EXPECT_EQ(setup::fat::LayoutOf(*c.volume).bits, 12);
    auto entries = setup::fat::List(*c.volume, "");
    ASSERT_TRUE(entries) << entries.why();
    EXPECT_EQ(Names(*entries), (std::vector<std::string>{"AUTOEXEC.BAT", "Start Menu", "STRAY", "PLAIN"}));
    EXPECT_EQ((*entries)[1].shortName, "STARTM~1");
    EXPECT_TRUE((*entries)[1].IsFolder());
    EXPECT_EQ((*entries)[0].attributes & 0x07, 0x07);
}

TEST(FatReading, ANameWithControlBytesIsOneEntryShownEscaped) {
    Volume volume;
    volume.AddToRoot(Volume::Short("\x0A\x0D" "C     TXT", 0x20, 0, 0));
    // A long name that holds a line break and what a listing line looks like.
    volume.AddToRoot(Volume::Long("X\n::/VLOGO/", "X~1        ") + Volume::Short("X~1        ", 0x20, 0, 0));
    Opened c(volume);
    ASSERT_TRUE(c.volume) << c.why;
    auto entries = setup::fat::List(*c.volume, "");
    ASSERT_TRUE(entries) << entries.why();
    EXPECT_EQ(Names(*entries), (std::vector<std::string>{"\\x0A\\x0DC.TXT", "X\\x0A::\\x2FVLOGO\\x2F"}));
}

TEST(FatReading, AFolderAcrossClustersAndAFileAcrossAGap) {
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
    Opened c(volume);
    ASSERT_TRUE(c.volume) << c.why;
    auto entries = setup::fat::List(*c.volume, "SUB");
    ASSERT_TRUE(entries) << entries.why();
    ASSERT_EQ(entries->size(), 17u);
    EXPECT_EQ(entries->back().name, "LAST.SYS");
    auto bytes = setup::fat::Read(*c.volume, "SUB\\LAST.SYS", 1 << 20);
    ASSERT_TRUE(bytes) << bytes.why();
    EXPECT_EQ(*bytes, std::string(512, 'a') + std::string(188, 'b'));
    auto refused = setup::fat::Read(*c.volume, "sub\\last.sys", 600);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.why().find("over"), std::string::npos);
}

TEST(FatReading, BrokenChainsAreRefusedNotFollowed) {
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
        volume.AddToRoot(Volume::Short("FILE    TXT", 0x20, 2, c.size));
        for (auto [from, to] : c.links) volume.Link(from, to);
        Opened opened(volume);
        ASSERT_TRUE(opened.volume) << opened.why;
        EXPECT_FALSE(setup::fat::Read(*opened.volume, "FILE.TXT", 1 << 20));
    }
    // A folder whose clusters are full of entries and loop.
    Volume looping;
    looping.AddToRoot(Volume::Short("SUB        ", 0x10, 2, 0));
    std::string full;
    for (int i = 0; i < 16; ++i) full += Volume::Short(Numbered("F", i, ""), 0x20, 0, 0);
    looping.PutCluster(2, full);
    looping.PutCluster(3, full);
    looping.Link(2, 3);
    looping.Link(3, 2);
    Opened opened(looping);
    ASSERT_TRUE(opened.volume) << opened.why;
    auto listed = setup::fat::List(*opened.volume, "SUB");
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.why().find("loops"), std::string::npos) << listed.why();
    Volume zeros;
    zeros.bytes.assign(512, '\0');
    EXPECT_FALSE(Opened(zeros).volume);
}

}  // namespace
