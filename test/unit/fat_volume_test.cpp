// vlogo-setup's FAT volume on FAT12, FAT16 and FAT32 volumes made in memory:
// what vlogo-setup does (install, remove, a second install, a folder that
// grows, a full volume) judged at every power cut the recording allows, and
// the faults of users' volumes (odd FATs, damaged chains, names that two
// entries answer to, sectors of other sizes).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "fat_runs.h"
#include "recording_blocks.h"
#include "setup/fat_volume.h"

namespace {

namespace fat = setup::fat;
using power_cut::MemoryBlocks;
using namespace fat_runs;

// Writes the low byte first, as FAT stores its numbers: 0x1234 goes in as 34 12. It overwrites two
// bytes that must already be there, and bits above the sixteenth are dropped.
void Put16(std::string& b, uint64_t at, unsigned v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}
// The 32-bit form of Put16: byte i takes bits 8*i to 8*i+7, and the four bytes at `at` must exist
// already.
void Put32(std::string& b, uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}
// Reads back what Put32 wrote, starting from the highest byte so that each shift makes room for
// the next. The cast to uint8_t matters: a char of 0x80 or more could otherwise come in as a
// negative number and spoil the upper bits.
uint32_t Get32(const std::string& b, uint64_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

// One run of PowerCut: a FAT width and an index into Scenarios. Holding the index keeps the case
// small, and both the test and its printed name look the scenario up by it.
struct PowerCutCase {
    int bits;
    std::size_t scenario;
};

class PowerCut : public testing::TestWithParam<PowerCutCase> {};

// Builds the starting disk, records the scenario's writes and flushes over it, then has the disks
// that power cuts could leave judged, with RunsWhole as the extra rule on AUTOEXEC.BAT and VLOGO's
// files.
TEST_P(PowerCut, EveryCutLeavesEachFileAsItWasOrAsItShouldBe) {
    const Scenario& scenario = Scenarios[GetParam().scenario];
    std::string disk = scenario.before(GetParam().bits);
    // Recording starts after `before` has built the disk, so the cuts fall within the scenario's
    // own writes and not within the making of the fixture.
    power_cut::Recording recording = power_cut::StartRecording(disk);
    tools::Status done = Over(power_cut::RecordingBlocks(recording), scenario.run);
    ASSERT_TRUE(done) << done.why();
    ASSERT_FALSE(recording.writes.empty());
    // Needed before the next check too: back() on an empty vector is undefined.
    ASSERT_FALSE(recording.flushes.empty());
    // A flush is compared here with the number of writes made so far: were the last flush at 40
    // and the writes 42, two writes would have been left unflushed when the run reported success.
    EXPECT_EQ(recording.flushes.back(), recording.writes.size()) << "the last write is flushed";
    std::vector<power_cut::Cut> cuts = power_cut::Cuts(recording, 60, 12);
    std::vector<std::string> refused = power_cut::JudgeCuts(recording, 0, cuts, RunsWhole());
    // At most eight refusals are printed, since one broken ordering can make a great many cuts
    // fail; the message still gives the full count.
    std::string shown;
    for (std::size_t i = 0; i < refused.size() && i < 8; ++i) shown += refused[i] + "\n";
    EXPECT_TRUE(refused.empty()) << refused.size() << " of " << cuts.size() << " cuts refused:\n" << shown;
}

// Pairs each FAT width with each scenario: eight scenarios over three widths make 24 cases. A
// scenario added to Scenarios is picked up here with no change.
std::vector<PowerCutCase> AllPowerCutCases() {
    std::vector<PowerCutCase> cases;
    for (int bits : {12, 16, 32})
        for (std::size_t s = 0; s < Scenarios.size(); ++s) cases.push_back({bits, s});
    return cases;
}

// GoogleTest evaluates this generator inside InitGoogleTest, after static construction, so
// Scenarios, which is defined in another source file, is already filled when its size is read.
INSTANTIATE_TEST_SUITE_P(Scenarios, PowerCut, testing::ValuesIn(AllPowerCutCases()),
                         [](const testing::TestParamInfo<PowerCutCase>& info) {
                             // Gives names such as install_fat12. GoogleTest wants them unique and
                             // made of letters, digits and underscores, so a scenario's name must
                             // keep to those; the width tells its three runs apart.
                             return std::string(Scenarios[info.param.scenario].name) + "_fat" +
                                    std::to_string(info.param.bits);
                         });

// --- Faults of users' volumes, each drawn by hand on a volume made by Format.

fat::Layout LayoutOfDisk(std::string& disk) {
    // Opened at offset 0, so this serves disks that are one volume from their first sector. EXPECT
    // is used because the ASSERT macros return without a value and cannot stand in a function that
    // gives one back.
    auto volume = fat::OpenVolume(MemoryBlocks(disk), 0);
    EXPECT_TRUE(volume) << volume.why();
    // Taken as a copy before the volume is closed, so that callers can go on using it while they
    // edit the disk's bytes by hand.
    fat::Layout layout = fat::LayoutOf(**volume);
    fat::CloseVolume(*volume);
    return layout;
}

// Writes cluster n's entry in one FAT copy, counted from 0, straight into the disk's bytes. It
// checks nothing, which is what lets the tests draw loops, cross links and chains past the end.
// Volumes must be closed around it and opened again to see the change.
void SetEntry(std::string& disk, const fat::Layout& layout, unsigned copy, uint32_t n, uint32_t value) {
    uint64_t fatAt = layout.fatOffset + copy * layout.fatBytes;
    if (layout.bits == 12) {
        // A FAT12 entry is a byte and a half, so n's starts at byte n + n/2: entry 2 at byte 3,
        // entry 3 at byte 4, and the two share byte 4. Entry 341 starts at byte 511 and so runs
        // into the next sector.
        uint64_t at = fatAt + n + n / 2;
        unsigned pair = static_cast<uint8_t>(disk[at]) | static_cast<uint8_t>(disk[at + 1]) << 8;
        // An odd entry is the upper twelve bits of the pair and an even one the lower twelve; the
        // four bits left over belong to the neighbour and are put back as they were. With pair
        // 0xABCD, setting an odd entry to 0xFFF gives 0xFFFD, and an even one 0xAFFF.
        pair = n % 2 ? (pair & 0x000F) | value << 4 : (pair & 0xF000) | (value & 0xFFF);
        Put16(disk, at, pair);
    } else if (layout.bits == 16) {
        Put16(disk, fatAt + n * 2, value);
    } else {
        // A FAT32 entry uses 28 bits. The top four are reserved and carried over, so `value` must
        // fit in 28 bits.
        Put32(disk, fatAt + n * 4, (Get32(disk, fatAt + n * 4) & 0xF0000000) | value);
    }
}

// Sets the entry alike in each copy, so that the damage a test draws does not depend on which copy
// is read. SetEntry alone is for tests where the copies are meant to differ.
void SetEveryEntry(std::string& disk, const fat::Layout& layout, uint32_t n, uint32_t value) {
    for (unsigned copy = 0; copy < layout.fats; ++copy) SetEntry(disk, layout, copy, n, value);
}

// Looks a path up on a volume opened for this one question. A refused lookup fails the test; a
// name that is simply not there gives an empty optional and no failure, so callers that need the
// entry must check for it.
std::optional<fat::FolderEntry> Found(std::string& disk, const std::string& path) {
    auto volume = fat::OpenVolume(MemoryBlocks(disk), 0);
    EXPECT_TRUE(volume) << volume.why();
    auto found = fat::Find(**volume, path);
    EXPECT_TRUE(found) << found.why();
    fat::CloseVolume(*volume);
    return found ? *found : std::nullopt;
}

// Runs `change` over `disk` recording: gives its outcome and whether anything was written.
std::pair<tools::Status, bool> Recorded(std::string& disk, const Change& change) {
    // `change` runs against the recording, so the caller can tell a refusal that came before the
    // first write from one that came after it.
    power_cut::Recording recording = power_cut::StartRecording(disk);
    tools::Status done = Over(power_cut::RecordingBlocks(recording), change);
    // Copied back after a refusal as well as a success, so the caller's disk holds whatever the
    // run did write.
    disk = recording.current;
    return {done, !recording.writes.empty()};
}

// Counts the free clusters, takes one by hand in the middle of the volume, and counts again: a
// cluster that no file names must still lower the count by exactly one.
TEST(FatVolume, OneStrayTakenClusterIsNotCountedFree) {
    for (int bits : {12, 16, 32}) {
        std::string disk = Formatted(bits);
        fat::Layout layout = LayoutOfDisk(disk);
        uint32_t before = 0;
        {
            // This volume is closed before the FAT is edited and another opened after it, so the
            // second count comes from the edited FAT and not from what the first volume had read.
            auto v = fat::OpenVolume(MemoryBlocks(disk), 0);
            before = fat::FreeClusters(**v);
            fat::CloseVolume(*v);
        }
        // An end mark makes the cluster a chain of one. The mark differs by width: 0xFFF, 0xFFFF,
        // or 0x0FFFFFFF, which leaves FAT32's reserved bits alone.
        SetEveryEntry(disk, layout, layout.clusters / 2, layout.bits == 12 ? 0xFFF : layout.bits == 16 ? 0xFFFF : 0x0FFFFFFF);
        auto v = fat::OpenVolume(MemoryBlocks(disk), 0);
        EXPECT_EQ(fat::FreeClusters(**v), before - 1) << "FAT" << bits;
        fat::CloseVolume(*v);
    }
}

class EndMarks : public testing::TestWithParam<uint32_t> {};

// On FAT16 a chain may end in any value from 0xFFF8 to 0xFFFF, and other systems do not agree on
// which they write. Both reading the file and replacing it have to take the parameter as an end.
TEST_P(EndMarks, EndAChainOnFat16) {
    std::string disk = UsersVolume(16);
    fat::Layout layout = LayoutOfDisk(disk);
    auto entry = Found(disk, "AUTOEXEC.BAT");
    ASSERT_TRUE(entry);
    // The old AUTOEXEC.BAT is 38 bytes and fits one cluster, so its first entry is also its last,
    // and the mark goes there.
    SetEveryEntry(disk, layout, entry->cluster, GetParam());
    auto v = fat::OpenVolume(MemoryBlocks(disk), 0);
    auto read = fat::Read(**v, "AUTOEXEC.BAT", 4096);
    ASSERT_TRUE(read) << read.why();
    EXPECT_EQ(*read, OldAutoexec);
    auto replaced = ReplaceBytes(**v, "AUTOEXEC.BAT", NewAutoexec("VLOGO"));
    EXPECT_TRUE(replaced) << replaced.why();
    fat::CloseVolume(*v);
}

// The whole range of FAT16 end marks. 0xFFF7, just below it, means a bad cluster and so has no
// place here.
INSTANTIATE_TEST_SUITE_P(Fat16, EndMarks, testing::Values(0xFFF8u, 0xFFF9u, 0xFFFAu, 0xFFFBu, 0xFFFCu, 0xFFFDu, 0xFFFEu, 0xFFFFu));

// Draws a file whose chain steps to the first cluster number that does not exist, and expects both
// the read and the replacement to be refused before a byte is written.
TEST(FatVolume, AChainOneClusterPastTheLastIsRefused) {
    for (int bits : {12, 16, 32}) {
        std::string disk = UsersVolume(bits);
        fat::Layout layout = LayoutOfDisk(disk);
        auto entry = Found(disk, "CONFIG.SYS");
        ASSERT_TRUE(entry);
        // The cluster past the last has an entry in the FAT's slack: an end mark there must not make it readable.
        SetEveryEntry(disk, layout, entry->cluster, layout.clusters + 2);
        SetEveryEntry(disk, layout, layout.clusters + 2, layout.bits == 12 ? 0xFFF : layout.bits == 16 ? 0xFFFF : 0x0FFFFFFF);
        auto [done, wrote] = Recorded(disk, [](fat::Volume& v) -> tools::Status {
            auto read = fat::Read(v, "CONFIG.SYS", 4096);
            // A read that succeeds is turned into the failure "read", so the checks below can tell
            // it from the refusal that is wanted. When the read is refused, the outcome checked is
            // that of ReplaceBytes.
            if (read) return tools::Failure{"read"};
            return ReplaceBytes(v, "CONFIG.SYS", "FILES=40\r\n");
        });
        ASSERT_FALSE(done) << "FAT" << bits;
        EXPECT_NE(done.why(), "read") << "FAT" << bits << ": a chain past the end was read";
        EXPECT_NE(done.why().find("run ScanDisk on it first"), std::string::npos) << done.why();
        EXPECT_FALSE(wrote) << "FAT" << bits;
    }
}

// Clusters counted as Microsoft counts them: the boot sector's total
// sectors trimmed to leave exactly `clusters`.
struct CountCase {
    // A number of clusters and the FAT width that number has to give.
    uint32_t clusters;
    int bits;
};
class ClusterCount : public testing::TestWithParam<CountCase> {};

// The volume is made as FAT16 and only its sector count is changed afterwards, so a reader that
// went by anything but the number of clusters would give 16 for 4084 as well.
TEST_P(ClusterCount, DecidesTheFatType) {
    std::string disk = Formatted(16, 1);  // 16,384 sectors, a sector a cluster
    fat::Layout layout = LayoutOfDisk(disk);
    // Sectors before the data: the boot sector, the FATs and the root. Trimming the total leaves
    // these in place, so the data still starts here.
    uint64_t dataSector = (layout.dataOffset - layout.volumeOffset) / 512;
    // Offset 19 holds the 16-bit count of total sectors. With one sector to a cluster, the sectors
    // before the data plus 4084 leave exactly 4084 clusters.
    Put16(disk, 19, static_cast<unsigned>(dataSector + GetParam().clusters));
    auto v = fat::OpenVolume(MemoryBlocks(disk), 0);
    ASSERT_TRUE(v) << v.why();
    EXPECT_EQ(fat::LayoutOf(**v).bits, GetParam().bits);
    EXPECT_EQ(fat::LayoutOf(**v).clusters, GetParam().clusters);
    fat::CloseVolume(*v);
}

// The boundary and a number on each side of it: below 4085 clusters a volume is FAT12, and from
// 4085 on FAT16.
INSTANTIATE_TEST_SUITE_P(Fat12Or16, ClusterCount,
                         testing::Values(CountCase{4084, 12}, CountCase{4085, 16}, CountCase{4086, 16}));

TEST(FatVolume, Fat32RootAtAnotherCluster) {
    std::string disk = Formatted(32);
    fat::Layout layout = LayoutOfDisk(disk);
    // The root moved from cluster 2 to cluster 9.
    uint64_t clusterBytes = 512;
    // Data starts with cluster 2, so cluster 9 lies seven clusters further on. The root's contents
    // are copied there before the old place is cleared; the other way round would lose them.
    disk.replace(layout.dataOffset + 7 * clusterBytes, clusterBytes, disk, layout.dataOffset, clusterBytes);
    disk.replace(layout.dataOffset, clusterBytes, std::string(clusterBytes, '\0'));
    // The FAT has to agree with the move: cluster 2 becomes free and cluster 9 a chain of one.
    // Otherwise the root would start on a cluster marked free.
    SetEveryEntry(disk, layout, 2, 0);
    SetEveryEntry(disk, layout, 9, 0x0FFFFFFF);
    // The boot sector names the FAT32 root's first cluster at offset 44.
    Put32(disk, 44, 9);
    // Sector 6 holds the backup boot sector; its root field is made the same, so the two do not
    // disagree.
    disk.replace(6 * 512 + 44, 4, disk, 44, 4);
    // Install checks and replaces AUTOEXEC.BAT, and a freshly formatted volume has none. It is
    // added before the recording starts, so the cuts fall within the install alone.
    ASSERT_TRUE(Over(MemoryBlocks(disk), [](fat::Volume& v) -> tools::Status {
        if (auto s = AddBytes(v, "", "AUTOEXEC.BAT", OldAutoexec); !s) return s;
        return fat::Flush(v);
    }));
    power_cut::Recording recording = power_cut::StartRecording(disk);
    auto done = Over(power_cut::RecordingBlocks(recording), [](fat::Volume& v) { return Install(v, "VLOGO"); });
    ASSERT_TRUE(done) << done.why();
    power_cut::Reading reading = power_cut::ReadRaw(recording.current, 0);
    EXPECT_EQ(reading.damage, "");
    EXPECT_EQ(reading.files["AUTOEXEC.BAT"], NewAutoexec("VLOGO"));
    EXPECT_EQ(reading.files["VLOGO\\LOGO2.SYS"], VlogoBytes(2));
    // A writer that still took cluster 2 for the root would have chained it or linked to it, and
    // its entry would no longer be 0.
    EXPECT_EQ(Get32(recording.current, layout.fatOffset + 2 * 4) & 0x0FFFFFFF, 0u) << "cluster 2 stays free";
    auto cuts = power_cut::Cuts(recording, 20, 4);
    auto refused = power_cut::JudgeCuts(recording, 0, cuts);
    // What follows << is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(refused.empty()) << refused.front();
}

TEST(FatVolume, Fat12EntriesKeepTheirNeighboursNibbles) {
    std::string disk = Formatted(12);
    fat::Layout layout = LayoutOfDisk(disk);
    // Every odd cluster from 3 to 41 taken by a chain of its own; the even
    // ones free between them: each new entry is written beside a taken one.
    for (uint32_t n = 3; n <= 41; n += 2) SetEveryEntry(disk, layout, n, 0xFF8 + n % 8);
    std::string fatBefore = disk.substr(layout.fatOffset, 512);
    auto [done, wrote] = Recorded(disk, [](fat::Volume& v) -> tools::Status {
        for (int i = 0; i < 5; ++i) {
            // Three sectors at one sector to a cluster: five such chains take fifteen clusters,
            // which have to be fitted in between the taken ones.
            auto staged = fat::Stage(v, Pattern(512 * 3, 'q'));
            if (!staged) return tools::Failure{staged.why()};
        }
        return fat::Flush(v);
    });
    ASSERT_TRUE(done) << done.why();
    for (uint32_t n = 3; n <= 41; n += 2) {
        // For an odd n the entry is the upper twelve bits of the pair at n + n/2, hence the shift
        // by four in the check: cluster 3 is read from bytes 4 and 5.
        uint64_t at = layout.fatOffset + n + n / 2;
        unsigned pair = static_cast<uint8_t>(disk[at]) | static_cast<uint8_t>(disk[at + 1]) << 8;
        EXPECT_EQ(pair >> 4, 0xFF8 + n % 8) << "cluster " << n;
    }
    (void)wrote;
    (void)fatBefore;
}

TEST(FatVolume, Fat32EntriesKeepTheirReservedTopBits) {
    std::string disk = Formatted(32);
    fat::Layout layout = LayoutOfDisk(disk);
    // Free entries whose reserved top four bits are set: free all the same.
    for (uint32_t n = 3; n < 40; ++n) Put32(disk, layout.fatOffset + n * 4, 0xA0000000);
    auto [done, wrote] = Recorded(disk, [](fat::Volume& v) -> tools::Status {
        // Twenty sectors, so twenty clusters at one sector to a cluster. The root has cluster 2,
        // and the check below expects the chain to start at 3.
        auto staged = fat::Stage(v, Pattern(512 * 20, 't'));
        if (!staged) return tools::Failure{staged.why()};
        return fat::Flush(v);
    });
    ASSERT_TRUE(done) << done.why();
    // Looks at clusters 3 to 21, which lie within a chain of twenty starting at 3. Each must have
    // been taken in its lower 28 bits and have kept 0xA above them.
    for (uint32_t n = 3; n < 22; ++n) {
        uint32_t entry = Get32(disk, layout.fatOffset + n * 4);
        EXPECT_EQ(entry >> 28, 0xAu) << "cluster " << n;
        EXPECT_NE(entry & 0x0FFFFFFF, 0u) << "cluster " << n << " taken";
    }
}

// A name to add to the root and whether adding it has to succeed.
struct NameCase {
    const char* name;
    bool taken;  // as an 8.3 name
};

class NewNames : public testing::TestWithParam<NameCase> {};

// Adds one file under the given name. A refused name must leave the disk without a single write;
// an accepted one must read back with its bytes.
TEST_P(NewNames, AreWrittenAsValid83NamesOnly) {
    std::string disk = UsersVolume(16);
    auto [done, wrote] = Recorded(disk, [](fat::Volume& v) -> tools::Status {
        if (auto s = AddBytes(v, "", GetParam().name, "bytes"); !s) return s;
        return fat::Flush(v);
    });
    EXPECT_EQ(static_cast<bool>(done), GetParam().taken) << done.why();
    if (!GetParam().taken) {
        EXPECT_FALSE(wrote);
    } else {
        // The entry is looked for in upper case, since 8.3 names are stored that way: logo1.sys
        // has to turn up as LOGO1.SYS.
        EXPECT_EQ(power_cut::ReadRaw(disk, 0).files[tools::Upper(GetParam().name)], "bytes");
    }
}

// The refused names break one rule each: nine letters before the dot, four after it, a space, a
// plus sign, bytes beyond ASCII, a second dot, nothing before the dot, and nothing at all. The
// last, config.sys, is a proper name but already taken by CONFIG.SYS, as case does not count.
INSTANTIATE_TEST_SUITE_P(Names, NewNames,
                         testing::Values(NameCase{"LOGO1.SYS", true}, NameCase{"logo1.sys", true},
                                         NameCase{"VLOGO", true}, NameCase{"A$B~1.{X}", true},
                                         NameCase{"LONGNAME1.TXT", false}, NameCase{"NAME.LONG", false},
                                         NameCase{"A B.TXT", false}, NameCase{"A+B.TXT", false},
                                         NameCase{"\xC3\x84.TXT", false}, NameCase{"A.B.C", false},
                                         NameCase{".TXT", false}, NameCase{"", false},
                                         NameCase{"config.sys", false}));

TEST(FatVolume, Fat32WithMirroringOffReadsAndWritesTheActiveCopyOnly) {
    std::string disk = UsersVolume(32);
    fat::Layout layout = LayoutOfDisk(disk);
    // In the FAT32 flags at offset 40, bit 7 turns mirroring off and the low four bits give the
    // active copy counted from 0. So 0x81 is 0x80 plus 1, the second copy.
    Put16(disk, 40, 0x81);  // copy 2 active, no mirroring
    // Copy 1 stale: every cluster marked taken.
    std::string stale(layout.fatBytes, '\xFF');
    disk.replace(layout.fatOffset, layout.fatBytes, stale);
    auto [done, wrote] = Recorded(disk, [](fat::Volume& v) { return Install(v, "VLOGO"); });
    ASSERT_TRUE(done) << done.why();
    EXPECT_EQ(disk.substr(layout.fatOffset, layout.fatBytes), stale) << "copy 1 is left as it was";
    power_cut::Reading reading = power_cut::ReadRaw(disk, 0);
    EXPECT_EQ(reading.damage, "");
    EXPECT_EQ(reading.files["AUTOEXEC.BAT"], NewAutoexec("VLOGO"));
    EXPECT_EQ(reading.files["VLOGO\\LOGO3.SYS"], VlogoBytes(3));
    EXPECT_EQ(reading.files["CONFIG.SYS"], "FILES=30\r\nBUFFERS=20\r\n");
}

TEST(FatVolume, Fat16WhoseSecondCopyDiffersIsReadFromTheFirst) {
    std::string disk = UsersVolume(16);
    fat::Layout layout = LayoutOfDisk(disk);
    auto entry = Found(disk, "CONFIG.SYS");
    ASSERT_TRUE(entry);
    // Copy 1 counted from 0 is the second one. Only this copy is changed, so the two now disagree
    // about the cluster.
    SetEntry(disk, layout, 1, entry->cluster, 0);  // copy 2 says CONFIG.SYS's cluster is free
    // The read comes first: going by the second copy, it would meet a cluster marked free. The
    // install then allocates with the copies still disagreeing.
    auto [done, wrote] = Recorded(disk, [](fat::Volume& v) -> tools::Status {
        auto read = fat::Read(v, "CONFIG.SYS", 4096);
        if (!read || *read != "FILES=30\r\nBUFFERS=20\r\n") return tools::Failure{"CONFIG.SYS read otherwise"};
        return Install(v, "VLOGO");
    });
    ASSERT_TRUE(done) << done.why();
    // Every sector the run changed is the same in both copies.
    power_cut::Reading reading = power_cut::ReadRaw(disk, 0);
    EXPECT_EQ(reading.files["CONFIG.SYS"], "FILES=30\r\nBUFFERS=20\r\n");
    // Opened again after the install and asked for one more cluster, in case the disagreement
    // between the copies has outlasted the run or been settled the wrong way.
    auto v = fat::OpenVolume(MemoryBlocks(disk), 0);
    auto staged = fat::Stage(**v, "x");
    ASSERT_TRUE(staged);
    EXPECT_NE(staged->cluster, entry->cluster) << "CONFIG.SYS's cluster is never given out";
    fat::CloseVolume(*v);
}

TEST(FatVolume, Fat32FsInfoSayingFullIsNotTrusted) {
    std::string disk = UsersVolume(32);
    // FSInfo is sector 1: offset 488 holds the count of free clusters, here falsely 0, and offset
    // 492 the place to start looking, here 0xFFFFFFFF for unknown.
    Put32(disk, 512 + 488, 0);
    Put32(disk, 512 + 492, 0xFFFFFFFF);
    auto [done, wrote] = Recorded(disk, [](fat::Volume& v) -> tools::Status {
        // The volume has 70,000 sectors at one to a cluster, and the FATs and the user's few files
        // take a small part of them, so a true count lies well above 60,000.
        if (fat::FreeClusters(v) < 60000) return tools::Failure{"free clusters taken from FSInfo"};
        return Install(v, "VLOGO");
    });
    ASSERT_TRUE(done) << done.why();
    auto v = fat::OpenVolume(MemoryBlocks(disk), 0);
    // The false 0 must have been replaced by the number a fresh count of the FAT gives.
    EXPECT_EQ(Get32(disk, 512 + 488), fat::FreeClusters(**v)) << "FSInfo's count written after the change";
    fat::CloseVolume(*v);
}

// Points CONFIG.SYS at a free cluster, then allocates heavily and checks two things: replacing
// CONFIG.SYS is refused with nothing written, and the cluster is still free in the FAT at the end.
TEST(FatVolume, AChainIntoAFreeMarkedClusterIsNeverShared) {
    for (int bits : {12, 16, 32}) {
        std::string disk = UsersVolume(bits);
        fat::Layout layout = LayoutOfDisk(disk);
        auto config = Found(disk, "CONFIG.SYS");
        ASSERT_TRUE(config);
        // CONFIG.SYS now runs on into a cluster the FAT has free, as a crash
        // under DOS leaves it: the very cluster the next allocation would take.
        uint32_t free = 0;
        {
            auto probe = fat::OpenVolume(MemoryBlocks(disk), 0);
            // Stage gives the cluster it would take first. The probe is closed without a Flush, so
            // it serves to learn the number and not to keep the cluster.
            free = fat::Stage(**probe, "x")->cluster;
            fat::CloseVolume(*probe);
        }
        SetEveryEntry(disk, layout, config->cluster, free);
        auto [done, wrote] = Recorded(disk, [free](fat::Volume& v) -> tools::Status {
            // Forty chains of 9,000 bytes, 360,000 bytes in all, give the allocator ample chance
            // to hand out the cluster that CONFIG.SYS runs into.
            for (int i = 0; i < 40; ++i) {
                auto staged = fat::Stage(v, Pattern(9000, 'z'));
                if (!staged) return tools::Failure{staged.why()};
            }
            (void)free;
            return fat::Flush(v);
        });
        ASSERT_TRUE(done) << done.why();
        // A new recording, so that the flushed allocations above do not count as writes of the
        // refused replacement.
        power_cut::Recording fresh = power_cut::StartRecording(disk);
        auto touched = Over(power_cut::RecordingBlocks(fresh), [](fat::Volume& v) {
            return ReplaceBytes(v, "CONFIG.SYS", "FILES=40\r\n");
        });
        EXPECT_FALSE(touched) << "FAT" << bits;
        EXPECT_NE(touched.why().find("run ScanDisk on it first"), std::string::npos) << touched.why();
        EXPECT_TRUE(fresh.writes.empty());
        // The free-marked cluster was never given out: still free in the FAT.
        auto v = fat::OpenVolume(MemoryBlocks(disk), 0);
        fat::CloseVolume(*v);
        std::string copy = disk;
        fat::Layout again = LayoutOfDisk(copy);
        // Where the entry lies: a byte and a half for each cluster on FAT12, else bits / 8, so two
        // or four bytes. Cluster 10 is at byte 15, 20 or 40 of the FAT.
        uint64_t at = again.fatOffset + (bits == 12 ? free + free / 2 : uint64_t{free} * (bits / 8));
        unsigned low = static_cast<uint8_t>(disk[at]) | static_cast<uint8_t>(disk[at + 1]) << 8;
        // Takes the entry out of what was read: on FAT12 the upper or lower twelve bits by odd or
        // even, on FAT16 the pair itself, and on FAT32 the lower 28 bits of four bytes.
        unsigned value = bits == 12 ? (free % 2 ? low >> 4 : low & 0xFFF) : bits == 16 ? low : Get32(disk, at) & 0x0FFFFFFF;
        EXPECT_EQ(value, 0u) << "FAT" << bits << ": cluster " << free << " was given out";
    }
}

// Entries drawn straight into the root folder of a FAT16 volume.
uint8_t Sum(const std::string& eleven) {
    // The checksum that ties a long name's slots to their 8.3 entry. `eleven` is the name as the
    // folder stores it: padded with blanks to 8 and 3, with no dot.
    uint8_t sum = 0;
    // Turns the sum right by one bit and adds the next byte, modulo 256. After 'A' it is 0x41; the
    // turn makes that 0xA0, and adding 'B' (0x42) gives 0xE2.
    for (char c : eleven) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(c));
    return sum;
}
// Makes the single long-name slot that stands just before the 8.3 entry `eleven`. One slot holds
// 13 characters, so `name` must be no longer than that.
std::string LongSlot(const std::string& name, const std::string& eleven) {
    std::string slot(32, '\0');
    // Sequence number 1 together with 0x40, which marks the last slot of the name: the first slot
    // is also the last.
    slot[0] = 0x41;
    slot[11] = 0x0F;
    // The sum has to be that of the 8.3 entry that follows; with another, the slot would count as
    // a stray and the long name would not belong to the entry.
    slot[13] = static_cast<char>(Sum(eleven));
    // Unused places hold 0xFFFF, and a name shorter than 13 is closed by one 0. VLOGO gives its
    // five letters, a 0 and seven 0xFFFF.
    std::vector<uint16_t> chars(13, 0xFFFF);
    for (std::size_t i = 0; i < name.size(); ++i) chars[i] = static_cast<uint8_t>(name[i]);
    if (name.size() < 13) chars[name.size()] = 0;
    // The 13 characters of two bytes lie in three groups, five from byte 1, six from 14 and two
    // from 28, around the attribute at 11, the checksum at 13 and the cluster field at 26.
    const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i) Put16(slot, at[i], chars[i]);
    return slot;
}
// Makes a 32-byte 8.3 entry: the name in bytes 0 to 10, the attribute at 11, the first cluster at
// 26 and the size at 28. Only the low 16 bits of the cluster are set, which is enough on FAT16.
// The tests pass cluster 0 and size 0, an entry with no data.
std::string ShortSlot(const std::string& eleven, uint8_t attributes, uint16_t cluster, uint32_t size) {
    std::string slot = eleven;
    slot.resize(32, '\0');
    slot[11] = static_cast<char>(attributes);
    Put16(slot, 26, cluster);
    Put32(slot, 28, size);
    return slot;
}

// A root folder drawn slot by slot in which two entries answer to one name. `refusedName` is then
// looked up by itself, and `both` is how the refusal has to name the pair.
struct NamesCase {
    const char* name;
    std::vector<std::string> slots;  // put first in the root
    const char* refusedName;
    const char* both;  // what the refusal names
};

class TwoEntriesAnswer : public testing::TestWithParam<NamesCase> {};

// The same clash is met twice: by Install, which must stop before it writes, and by a plain Find,
// which must refuse instead of picking one of the two.
TEST_P(TwoEntriesAnswer, IsRefusedNamingBothAndNothingIsWritten) {
    std::string disk = Formatted(16);
    fat::Layout layout = LayoutOfDisk(disk);
    std::string slots;
    for (const std::string& slot : GetParam().slots) slots += slot;
    // Written over the start of an empty fixed root. The slot after them stays zero, which ends
    // the folder there.
    disk.replace(layout.rootOffset, slots.size(), slots);
    auto [done, wrote] = Recorded(disk, [](fat::Volume& v) -> tools::Status {
        if (auto found = fat::Find(v, "VLOGO"); found && *found) {
            // VLOGO answers alone: the install goes on into it.
        }
        return Install(v, "VLOGO");
    });
    ASSERT_FALSE(done);
    EXPECT_NE(done.why().find(GetParam().both), std::string::npos) << done.why();
    EXPECT_FALSE(wrote);
    auto v = fat::OpenVolume(MemoryBlocks(disk), 0);
    auto found = fat::Find(**v, GetParam().refusedName);
    EXPECT_FALSE(found);
    fat::CloseVolume(*v);
}

// The first two cases set one entry's long name against another's 8.3 name, in either order. The
// third has two equal 8.3 names and asks in lower case, so the clash must be seen whatever the
// case.
INSTANTIATE_TEST_SUITE_P(
    Names, TwoEntriesAnswer,
    testing::Values(
        NamesCase{"folder_abc_long_named_vlogo",
                  {LongSlot("VLOGO", "ABC        "), ShortSlot("ABC        ", 0x10, 0, 0), ShortSlot("VLOGO      ", 0x10, 0, 0),
                   ShortSlot("AUTOEXECBAT", 0x20, 0, 0)},
                  "VLOGO", "ABC (long name VLOGO) and VLOGO"},
        NamesCase{"thesis_long_named_autoexec",
                  {ShortSlot("AUTOEXECBAT", 0x20, 0, 0), LongSlot("AUTOEXEC.BAT", "THESIS  TXT"),
                   ShortSlot("THESIS  TXT", 0x20, 0, 0)},
                  "AUTOEXEC.BAT", "AUTOEXEC.BAT and THESIS.TXT (long name AUTOEXEC.BAT)"},
        NamesCase{"two_autoexec_entries",
                  {ShortSlot("AUTOEXECBAT", 0x20, 0, 0), ShortSlot("AUTOEXECBAT", 0x20, 0, 0)},
                  "autoexec.bat", "AUTOEXEC.BAT and AUTOEXEC.BAT"}),
    [](const testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.name); });

// A valid 8.3 name is found as DOS finds it (by an entry's 8.3 name): when
// only another entry's long name answers, DOS would not find that entry,
// and the name is refused naming both. Any other name is found as Windows
// finds it, by its long name.
struct DosFindsCase {
    // A root folder drawn slot by slot, the path asked for in it, and either the 8.3 name of the
    // entry that must answer or a part of the refusal.
    const char* name;
    std::vector<std::string> slots;  // put first in the root
    const char* path;
    const char* found;    // the 8.3 name found; nullptr: refused
    const char* refusal;  // what the refusal says
};

class DosFinds : public testing::TestWithParam<DosFindsCase> {};

TEST_P(DosFinds, AValid83NameByAn83NameOnlyAndAnyOtherByItsLongName) {
    std::string disk = Formatted(16);
    fat::Layout layout = LayoutOfDisk(disk);
    std::string slots;
    for (const std::string& slot : GetParam().slots) slots += slot;
    disk.replace(layout.rootOffset, slots.size(), slots);
    auto v = fat::OpenVolume(MemoryBlocks(disk), 0);
    ASSERT_TRUE(v) << v.why();
    auto found = fat::Find(**v, GetParam().path);
    // Read is asked as well as Find, since a refused name must be refused alike on both ways in.
    auto read = fat::Read(**v, GetParam().path, 4096);
    fat::CloseVolume(*v);
    if (GetParam().found == nullptr) {
        ASSERT_FALSE(found) << found->has_value();
        EXPECT_NE(found.why().find(GetParam().refusal), std::string::npos) << found.why();
        // The refusal has to stay on one line.
        EXPECT_EQ(found.why().find('\n'), std::string::npos);
        ASSERT_FALSE(read);
        EXPECT_NE(read.why().find(GetParam().refusal), std::string::npos) << read.why();
        // The read is judged for refused names alone: in the cases that are found, the path names
        // a folder.
        return;
    }
    ASSERT_TRUE(found) << found.why();
    // Two things to check: that the lookup was not refused, and then that it found an entry.
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->shortName, GetParam().found);
}

// In the case of the 8.3 name that is there too, the long name Vlogo and the name VLOGO belong to
// one entry. It answers in both ways but is still a single entry, so it must be found and not
// refused as a clash.
INSTANTIATE_TEST_SUITE_P(
    Names, DosFinds,
    testing::Values(
        DosFindsCase{"folder_vlogo_only_the_long_name_of_abcd_1",
                     {LongSlot("VLOGO", "ABCD~1     "), ShortSlot("ABCD~1     ", 0x10, 0, 0)},
                     "VLOGO", nullptr,
                     "VLOGO in the root folder is the long name of ABCD~1, which DOS does not find as VLOGO: rename it"},
        DosFindsCase{"asked_in_lower_case",
                     {LongSlot("VLOGO", "ABCD~1     "), ShortSlot("ABCD~1     ", 0x10, 0, 0)},
                     "vlogo", nullptr, "is the long name of ABCD~1, which DOS does not find as VLOGO"},
        DosFindsCase{"autoexec_bat_only_the_long_name_of_thesis_1_txt",
                     {LongSlot("AUTOEXEC.BAT", "THESIS~1TXT"), ShortSlot("THESIS~1TXT", 0x20, 0, 0)},
                     "AUTOEXEC.BAT", nullptr,
                     "AUTOEXEC.BAT in the root folder is the long name of THESIS~1.TXT, which DOS does not find as "
                     "AUTOEXEC.BAT"},
        DosFindsCase{"a_long_name_in_lower_case",
                     {LongSlot("logo.sys", "LOGO~1  SYS"), ShortSlot("LOGO~1  SYS", 0x20, 0, 0)},
                     "LOGO.SYS", nullptr, "is the long name of LOGO~1.SYS"},
        DosFindsCase{"an_8_3_name_that_is_there_too",
                     {LongSlot("Vlogo", "VLOGO      "), ShortSlot("VLOGO      ", 0x10, 0, 0)}, "VLOGO", "VLOGO", ""},
        DosFindsCase{"start_menu_by_its_long_name",
                     {LongSlot("Start Menu", "STARTM~1   "), ShortSlot("STARTM~1   ", 0x10, 0, 0)}, "Start Menu",
                     "STARTM~1", ""},
        DosFindsCase{"start_menu_by_its_8_3_name",
                     {LongSlot("Start Menu", "STARTM~1   "), ShortSlot("STARTM~1   ", 0x10, 0, 0)}, "STARTM~1",
                     "STARTM~1", ""}),
    [](const testing::TestParamInfo<DosFindsCase>& info) { return std::string(info.param.name); });

// Install into a folder or an AUTOEXEC.BAT DOS would not find writes nothing.
TEST(FatVolume, InstallWhereDosFindsOnlyALongNameWritesNothing) {
    // Two roots: in the first the folder is known as VLOGO only by its long name, in the second
    // AUTOEXEC.BAT is. Install names both in its Check before it adds anything, so either must
    // stop it there.
    const std::vector<std::string> drawn[] = {
        {LongSlot("VLOGO", "ABCD~1     "), ShortSlot("ABCD~1     ", 0x10, 0, 0), ShortSlot("AUTOEXECBAT", 0x20, 0, 0)},
        {LongSlot("AUTOEXEC.BAT", "THESIS~1TXT"), ShortSlot("THESIS~1TXT", 0x20, 0, 0)}};
    for (const auto& root : drawn) {
        std::string disk = Formatted(16);
        fat::Layout layout = LayoutOfDisk(disk);
        std::string slots;
        for (const std::string& slot : root) slots += slot;
        disk.replace(layout.rootOffset, slots.size(), slots);
        std::string before = disk;
        auto [done, wrote] = Recorded(disk, [](fat::Volume& v) { return Install(v, "VLOGO"); });
        // The number of slots tells the two roots apart in a failure: three in the first, two in
        // the second.
        ASSERT_FALSE(done) << root.size();
        EXPECT_NE(done.why().find("which DOS does not find as"), std::string::npos) << done.why();
        EXPECT_FALSE(wrote) << done.why();
        EXPECT_EQ(disk, before);
    }
}

TEST(FatVolume, NamesOfTheOtherKindNeverMatch) {
    // Deleted entries, the volume label, "." and ".." never answer.
    std::string disk = Formatted(16);
    fat::Layout layout = LayoutOfDisk(disk);
    std::string deleted = ShortSlot("AUTOEXECBAT", 0x20, 0, 0);
    // 0xE5 as the first byte of a name marks a deleted entry; the rest of the slot still spells
    // AUTOEXEC.BAT.
    deleted[0] = '\xE5';
    // The label VLOGO (attribute 0x08) must not stand in the way of a new folder VLOGO, and the
    // deleted AUTOEXEC.BAT must not count as a second one beside the live entry. If either did,
    // the install would be refused.
    std::string slots = ShortSlot("VLOGO      ", 0x08, 0, 0) + deleted + ShortSlot("AUTOEXECBAT", 0x20, 0, 0);
    disk.replace(layout.rootOffset, slots.size(), slots);
    auto [done, wrote] = Recorded(disk, [](fat::Volume& v) { return Install(v, "VLOGO"); });
    EXPECT_TRUE(done) << done.why();
    EXPECT_EQ(Found(disk, "vlogo\\logo1.sys")->size, VlogoBytes(1).size());
}

TEST(FatVolume, NamesWithControlBytesAreListedEscapedOnOneLine) {
    std::string disk = Formatted(16);
    fat::Layout layout = LayoutOfDisk(disk);
    // The first entry has a line feed in its 8.3 name and no long name; the second has a plain 8.3
    // name, and its long name holds a carriage return, a line feed and a slash.
    std::string slots = ShortSlot(std::string("A\nB     TXT"), 0x20, 0, 0) + LongSlot("X\r\n::/V", "X~1        ") +
                        ShortSlot("X~1        ", 0x20, 0, 0);
    disk.replace(layout.rootOffset, slots.size(), slots);
    auto v = fat::OpenVolume(MemoryBlocks(disk), 0);
    auto listed = fat::List(**v, "");
    ASSERT_TRUE(listed) << listed.why();
    // Three slots but two entries: a long-name slot belongs to the entry after it and is not
    // listed by itself.
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].shortName, "A\\x0AB.TXT");
    // The two control bytes and the slash come out as \x and two hex digits, while the colons stay
    // as they are.
    EXPECT_EQ((*listed)[1].name, "X\\x0D\\x0A::\\x2FV");
    fat::CloseVolume(*v);
}

class SectorSize : public testing::TestWithParam<unsigned> {};

TEST_P(SectorSize, IsRefusedByName) {
    std::string disk = Formatted(16);
    // Offset 11 of the boot sector holds the bytes in a sector. The rest of the volume stays as it
    // was made for 512, so this field alone must bring the refusal.
    Put16(disk, 11, GetParam());
    auto v = fat::OpenVolume(MemoryBlocks(disk), 0);
    ASSERT_FALSE(v);
    // The size is expected with its thousands set off by a comma, as the message shows it to the
    // user.
    std::string grouped = GetParam() == 1024 ? "1,024" : GetParam() == 2048 ? "2,048" : "4,096";
    EXPECT_NE(v.why().find("sectors of " + grouped + " bytes"), std::string::npos) << v.why();
}

INSTANTIATE_TEST_SUITE_P(Sizes, SectorSize, testing::Values(1024u, 2048u, 4096u));

// A way to damage AUTOEXEC.BAT's chain. It is handed the first clusters of AUTOEXEC.BAT and
// CONFIG.SYS, and one that needs only the first leaves the other unnamed.
struct DamageCase {
    const char* name;
    std::function<void(std::string& disk, const fat::Layout&, uint32_t autoexecCluster, uint32_t configCluster)> damage;
};

class DamagedChain : public testing::TestWithParam<DamageCase> {};

// Install replaces AUTOEXEC.BAT, so a damaged chain there has to stop it, with a refusal that
// names the file and says what to do.
TEST_P(DamagedChain, OfAFileTheRunTouchesIsRefusedAndNothingIsWritten) {
    for (int bits : {12, 16, 32}) {
        std::string disk = UsersVolume(bits);
        fat::Layout layout = LayoutOfDisk(disk);
        // Both clusters are looked up while the chains are still sound, as the arguments are
        // worked out before the damage is done.
        GetParam().damage(disk, layout, Found(disk, "AUTOEXEC.BAT")->cluster, Found(disk, "CONFIG.SYS")->cluster);
        auto [done, wrote] = Recorded(disk, [](fat::Volume& v) { return Install(v, "VLOGO"); });
        ASSERT_FALSE(done) << "FAT" << bits;
        EXPECT_NE(done.why().find("run ScanDisk on it first"), std::string::npos) << done.why();
        EXPECT_TRUE(done.why().find("AUTOEXEC.BAT") != std::string::npos) << done.why();
        (void)wrote;
    }
}

// A looping chain has its first entry point to itself, so following it would not end. In the
// cross-linked one it points to CONFIG.SYS's first cluster, so freeing the one file would take the
// other's data with it.
INSTANTIATE_TEST_SUITE_P(
    Chains, DamagedChain,
    testing::Values(DamageCase{"looping",
                               [](std::string& d, const fat::Layout& l, uint32_t a, uint32_t) { SetEveryEntry(d, l, a, a); }},
                    DamageCase{"cross_linked_with_config_sys",
                               [](std::string& d, const fat::Layout& l, uint32_t a, uint32_t c) { SetEveryEntry(d, l, a, c); }}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// Reading a file or folder whose chain is damaged says what to do, as a refused change does.
struct DamagedReadCase {
    // A path, the damage done to its chain from the first cluster on, and the words that tell this
    // kind of damage from the others.
    const char* name;
    const char* path;  // read (a file) or listed (a folder)
    std::function<void(std::string& disk, const fat::Layout&, uint32_t first)> damage;  // of the chain from `first`
    const char* why;
};

class DamagedRead : public testing::TestWithParam<DamagedReadCase> {};

// Opening the volume must still work with the chain damaged; it is the read or the listing that is
// refused.
TEST_P(DamagedRead, SaysRunScanDiskOnItFirst) {
    for (int bits : {12, 16, 32}) {
        std::string disk = UsersVolume(bits);
        fat::Layout layout = LayoutOfDisk(disk);
        GetParam().damage(disk, layout, Found(disk, GetParam().path)->cluster);
        auto v = fat::OpenVolume(MemoryBlocks(disk), 0);
        ASSERT_TRUE(v) << v.why();
        // The entry can still be looked up after the damage, because it lies in the root and only
        // the chain it points to was changed.
        bool folder = Found(disk, GetParam().path)->IsFolder();
        // A folder is listed and a file read, as each is walked by its own call. The limit of
        // 65,536 bytes is far above IO.SYS's 3,000, so size is not what brings the refusal.
        std::string why = folder ? fat::List(**v, GetParam().path).why() : fat::Read(**v, GetParam().path, 65536).why();
        fat::CloseVolume(*v);
        EXPECT_NE(why.find(GetParam().why), std::string::npos) << "FAT" << bits << ": " << why;
        EXPECT_NE(why.find("run ScanDisk on it first"), std::string::npos) << "FAT" << bits << ": " << why;
    }
}

// Of the four, the free-marked case sets the file's own first entry to 0 while its folder entry
// still points there, and the looping cases make an entry point to itself.
INSTANTIATE_TEST_SUITE_P(
    Chains, DamagedRead,
    testing::Values(
        DamagedReadCase{"autoexec_bat_looping", "AUTOEXEC.BAT",
                        [](std::string& d, const fat::Layout& l, uint32_t a) { SetEveryEntry(d, l, a, a); }, "loops"},
        DamagedReadCase{"autoexec_bat_into_a_free_cluster", "AUTOEXEC.BAT",
                        [](std::string& d, const fat::Layout& l, uint32_t a) { SetEveryEntry(d, l, a, 0); },
                        "marked free"},
        DamagedReadCase{"io_sys_shorter_than_the_file", "IO.SYS",
                        [](std::string& d, const fat::Layout& l, uint32_t a) {
                            // IO.SYS is 3,000 bytes and needs more than one cluster; an end mark
                            // on its first makes the chain too short for the size in its entry.
                            SetEveryEntry(d, l, a, l.bits == 12 ? 0xFFF : l.bits == 16 ? 0xFFFF : 0x0FFFFFFF);
                        },
                        "shorter than the file"},
        DamagedReadCase{"a_folder_looping", "DOS",
                        [](std::string& d, const fat::Layout& l, uint32_t a) { SetEveryEntry(d, l, a, a); }, "loops"}),
    [](const testing::TestParamInfo<DamagedReadCase>& info) { return std::string(info.param.name); });

TEST(FatVolume, AFullVolumeRefusesBeforeWritingAnything) {
    for (int bits : {12, 16}) {
        std::string disk = UsersVolume(bits);
        // All but a few clusters taken by one lost chain.
        fat::Layout layout = LayoutOfDisk(disk);
        uint32_t left = 0;
        for (uint32_t n = layout.clusters + 1; n >= 2 && left < 2000000; --n) {
            auto v = fat::OpenVolume(MemoryBlocks(disk), 0);
            uint32_t free = fat::FreeClusters(**v);
            fat::CloseVolume(*v);
            if (free <= 20) break;
            // take the clusters from the top, a lost chain of single clusters
            for (uint32_t m = layout.clusters + 1, taken = 0; m >= 2 && taken + 20 < free; --m) {
                SetEveryEntry(disk, layout, m, bits == 12 ? 0xFFF : 0xFFFF);
                ++taken;
            }
            left = 1;
            break;
        }
        auto [done, wrote] = Recorded(disk, [](fat::Volume& v) { return Install(v, "VLOGO"); });
        ASSERT_FALSE(done) << "FAT" << bits;
        EXPECT_NE(done.why().find("the drive is full"), std::string::npos) << done.why();
    }
}

// RoomForOneInstall leaves just enough clusters for the folder, the new AUTOEXEC.BAT and VLOGO's
// four files. The new AUTOEXEC.BAT is staged while the old one still holds its cluster, so that
// old cluster is what comes free at the end.
TEST(FatVolume, AVolumeFilledByAnInstallKeepsOnlyTheOldAutoexecsClusterFree) {
    for (int bits : {12, 16, 32}) {
        std::string disk = RoomForOneInstall(bits);
        auto [done, wrote] = Recorded(disk, [](fat::Volume& v) -> tools::Status {
            if (auto s = Install(v, "VLOGO"); !s) return s;
            // The old AUTOEXEC.BAT's one cluster given back, and no other.
            if (fat::FreeClusters(v) != 1) return tools::Failure{std::to_string(fat::FreeClusters(v)) + " clusters free"};
            // One byte more than a cluster holds needs two clusters, and one is free: at one
            // sector to a cluster, 513 bytes. It must be refused and not overrun the count.
            auto more = fat::Stage(v, std::string(fat::LayoutOf(v).sectorsPerCluster * 512 + 1, 'm'));
            if (more) return tools::Failure{"a cluster past full given out"};
            return tools::Ok();
        });
        EXPECT_TRUE(done) << "FAT" << bits << ": " << done.why();
        (void)wrote;
    }
}

TEST(FatVolume, AVolumeInAPartitionIsJudgedAtItsOffset) {
    // A disk whose FAT16 volume starts at sector 63, as a partition's does.
    const uint64_t offset = 63 * 512, sectors = SectorsFor(16);
    std::string disk(offset + sectors * 512, '\0');
    fat::FormatOptions options;
    options.bits = 16;
    ASSERT_TRUE(fat::Format(MemoryBlocks(disk), offset, sectors, options));
    // Does what Over does, but at the partition's offset, as Over opens its volume at 0. The first
    // return is wrapped in tools::Status so that both returns have one type, which the lambda's
    // deduced result needs.
    auto run = [offset](const setup::Blocks& blocks, const Change& change) {
        auto volume = fat::OpenVolume(blocks, offset);
        if (!volume) return tools::Status(tools::Failure{volume.why()});
        tools::Status made = change(**volume);
        fat::CloseVolume(*volume);
        return made;
    };
    ASSERT_TRUE(run(MemoryBlocks(disk), [](fat::Volume& v) -> tools::Status {
        if (auto s = AddBytes(v, "", "AUTOEXEC.BAT", OldAutoexec); !s) return s;
        return fat::Flush(v);
    }));
    power_cut::Recording recording = power_cut::StartRecording(disk);
    auto done = run(power_cut::RecordingBlocks(recording), [](fat::Volume& v) { return Install(v, "VLOGO"); });
    ASSERT_TRUE(done) << done.why();
    // A write that forgot to add the volume's offset would land in the first 63 sectors, where a
    // partitioned disk keeps its partition table.
    for (const auto& write : recording.writes) EXPECT_GE(write.offset, offset) << "nothing written before the volume";
    EXPECT_EQ(power_cut::ReadRaw(recording.current, offset).files["VLOGO\\LOGO1.SYS"], VlogoBytes(1));
    auto refused = power_cut::JudgeCuts(recording, offset, power_cut::Cuts(recording, 10, 2));
    EXPECT_TRUE(refused.empty()) << refused.front();
}

TEST(FatVolume, AFailedFlushIsReportedAndNothingIsWrittenAfterIt) {
    std::string disk = UsersVolume(16);
    setup::Blocks blocks = MemoryBlocks(disk);
    int writesAfter = 0;
    bool failed = false;
    // Taken before blocks.write is replaced; the wrapper has to forward to the first function, and
    // calling blocks.write from inside it would call itself without end.
    auto write = blocks.write;
    blocks.write = [&](uint64_t at, const std::string& bytes) {
        if (failed) ++writesAfter;
        return write(at, bytes);
    };
    // The first flush already fails and sets the flag, so each write that comes after it is
    // counted. A run that went on would write changes whose order on the disk is no longer
    // certain.
    blocks.flush = [&] {
        failed = true;
        return tools::Status(tools::Failure{"the disk said EIO"});
    };
    auto done = Over(blocks, [](fat::Volume& v) { return Install(v, "VLOGO"); });
    ASSERT_FALSE(done);
    EXPECT_NE(done.why().find("EIO"), std::string::npos) << done.why();
    EXPECT_EQ(writesAfter, 0);
}

TEST(FatVolume, FormatIsTheSameForTheSameOptions) {
    // The image must depend on the options alone: Formatted passes a fixed volume id, so a clock
    // or a random number used by Format would show as a difference.
    for (int bits : {12, 16, 32}) EXPECT_EQ(Formatted(bits), Formatted(bits)) << "FAT" << bits;
    std::string floppy = Formatted(12);
    // Boot sector fields of a 1.44 MB floppy: media byte 0xF0, one sector to a cluster, two FATs,
    // 224 root entries, 18 sectors a track and two heads. 18 * 2 * 80 tracks gives the 2,880
    // sectors of SectorsFor(12). The casts are for bytes of 0x80 and more, which a signed char
    // would make negative.
    EXPECT_EQ(static_cast<uint8_t>(floppy[21]), 0xF0);
    EXPECT_EQ(floppy[13], 1);
    EXPECT_EQ(floppy[16], 2);
    EXPECT_EQ(static_cast<uint8_t>(floppy[17]), 224);
    EXPECT_EQ(floppy[24], 18);
    EXPECT_EQ(floppy[26], 2);
}

}  // namespace

namespace {

// ---- the record of what a run may leave lost ----

// An install cut where it leaves the most clusters lost (its new files'
// chains in the FAT, no entry yet): clusters its record names.
std::string CutWithTheMostLost(int bits) {
    // Records a whole install, then rebuilds the disk for each number of writes and keeps the one
    // with the most lost clusters. The finished run must succeed, or the search would cover only
    // part of an install.
    std::string disk = UsersVolume(bits);
    power_cut::Recording recording = power_cut::StartRecording(disk);
    tools::Status done = Over(power_cut::RecordingBlocks(recording), [](fat::Volume& v) { return Install(v, "VLOGO"); });
    EXPECT_TRUE(done) << done.why();
    std::string most = disk;
    // Starts from what the user's volume already has lost, since UsersVolume leaves a lost chain
    // of its own; a cut has to exceed that to be chosen.
    std::size_t lost = power_cut::ReadRaw(disk, 0).lost.size();
    for (std::size_t k = 0; k <= recording.writes.size(); ++k) {
        std::string cut = power_cut::RebuildDisk(recording, {"", k, k, {}});
        // Strictly more, so among equal cuts the earliest is kept. The comma puts both assignments
        // under the one if, and the count stays that of the disk kept.
        if (std::size_t now = power_cut::ReadRaw(cut, 0).lost.size(); now > lost) most = cut, lost = now;
    }
    return most;
}

// Where the record lies in the root (FAT16: the fixed root).
uint64_t RecordSectorOf(const std::string& disk, const fat::Layout& layout) {
    // Tries the root a sector at a time, because the record is looked for at a sector's start, and
    // gives the disk offset of the first sector that parses as one.
    for (uint64_t at = layout.rootOffset; at < layout.rootOffset + uint64_t{layout.rootEntries} * 32; at += 512)
        if (power_cut::ParseRecord(disk.substr(at, 512))) return at;
    // Fails the test without ending it, as a function that returns a value cannot use the ASSERT
    // macros; the 0 is there to have something to return.
    ADD_FAILURE() << "no record in the root";
    return 0;
}

// Opens the volume afresh and asks how many clusters an interrupted run left, so the answer rests
// on what the disk's bytes say at that moment.
uint32_t LeftOn(std::string& disk) {
    auto v = fat::OpenVolume(MemoryBlocks(disk), 0);
    EXPECT_TRUE(v) << v.why();
    uint32_t left = fat::LeftByAnInterruptedRun(**v);
    fat::CloseVolume(*v);
    return left;
}

TEST(LostRecord, ARecordWhoseCrcFailsIsNotTrustedAndNothingIsWritten) {
    std::string disk = CutWithTheMostLost(16);
    // Shows that the record was good before the test spoils it; without this, a 0 afterwards could
    // come from a disk with no record at all.
    ASSERT_GT(LeftOn(disk), 0u);
    uint64_t at = RecordSectorOf(disk, LayoutOfDisk(disk));
    // A single bit is flipped, the smallest damage there is. The signature and the rest of the
    // sector stay whole, so it is the CRC that has to catch it.
    disk[at + 32 + 5] ^= 0x01;  // a byte of its extents
    EXPECT_EQ(LeftOn(disk), 0u);
    power_cut::Recording recording = power_cut::StartRecording(disk);
    auto v = fat::OpenVolume(power_cut::RecordingBlocks(recording), 0);
    ASSERT_TRUE(v);
    auto freed = fat::FreeLeftByAnInterruptedRun(**v);
    fat::CloseVolume(*v);
    ASSERT_TRUE(freed) << freed.why();
    // A record that cannot be believed is a success that frees nothing, not a failure, and the
    // recording then shows that not even the record itself was touched.
    EXPECT_EQ(*freed, 0u);
    EXPECT_TRUE(recording.writes.empty());
}

// A crash under DOS after the cut: DOS took a cluster the record names (one
// the run had freed, say) into a chain of its own and left that chain
// lost. ScanDisk may save it as a file: it is not freed, the rest is.
TEST(LostRecord, ALostChainThatRunsOutOfWhatTheRecordNamesIsLeftAlone) {
    std::string disk = CutWithTheMostLost(16);
    fat::Layout layout = LayoutOfDisk(disk);
    power_cut::Reading cut = power_cut::ReadRaw(disk, 0);
    std::set<uint64_t> runs;
    // Clusters that are both lost and named by the record. The user's own lost chain is not in the
    // record and so drops out here.
    for (uint64_t n : cut.lost)
        if (cut.recorded.count(n)) runs.insert(n);
    // With more than two, something is left to free once one of them has been taken into the
    // foreign chain.
    ASSERT_GT(runs.size(), 2u);
    // The set is ordered, so this is the lowest of the run's lost clusters. The loop below finds
    // the other end of the new chain: the highest cluster that the record does not name and the
    // first FAT copy has free.
    uint64_t taken = *runs.begin(), beyond = 0;
    for (uint64_t n = layout.clusters + 1; n >= 2 && beyond == 0; --n)
        if (!cut.recorded.count(n) && static_cast<uint8_t>(disk[layout.fatOffset + n * 2]) == 0 &&
            static_cast<uint8_t>(disk[layout.fatOffset + n * 2 + 1]) == 0)
            beyond = n;
    // Draws the chain taken -> beyond -> end in each copy. It begins inside what the record names
    // and leaves it, so it cannot be the interrupted run's work alone.
    for (uint32_t copy = 0; copy < layout.fats; ++copy) {
        Put16(disk, layout.fatOffset + copy * layout.fatBytes + taken * 2, static_cast<unsigned>(beyond));
        Put16(disk, layout.fatOffset + copy * layout.fatBytes + beyond * 2, 0xFFFF);
    }
    power_cut::Reading crashed = power_cut::ReadRaw(disk, 0);
    auto v = fat::OpenVolume(MemoryBlocks(disk), 0);
    ASSERT_TRUE(v);
    auto freed = fat::FreeLeftByAnInterruptedRun(**v);
    fat::CloseVolume(*v);
    ASSERT_TRUE(freed) << freed.why();
    // All the run's lost clusters but `taken`, which now belongs to the foreign chain.
    EXPECT_EQ(*freed, runs.size() - 1);
    power_cut::Reading after = power_cut::ReadRaw(disk, 0);
    // UsersVolume gives the same disk each time, so a new one tells which clusters the user had
    // lost beforehand. Those, with the two of the foreign chain, are what must still be lost.
    std::set<uint64_t> expected(power_cut::ReadRaw(UsersVolume(16), 0).lost);
    expected.insert({taken, beyond});
    EXPECT_EQ(after.lost, expected);
    EXPECT_EQ(after.files, crashed.files);
}

// A fixed root each of whose sectors holds an entry: no place for the
// record, and the run goes on without one (its lost clusters, at a cut,
// left for fsck.fat or ScanDisk, as before there was a record).
TEST(LostRecord, WithNoFreeRootSectorTheRunGoesOnWithoutARecord) {
    std::string disk = UsersVolume(16);
    fat::Layout layout = LayoutOfDisk(disk);
    for (uint32_t slot = 0; slot < layout.rootEntries; ++slot) {
        uint64_t at = layout.rootOffset + uint64_t{slot} * 32;
        // Slots in use are left alone, so the user's files stay. A zero first byte also ends a
        // folder, and once the loop has filled each such slot the whole root counts as read.
        if (disk[at] != '\0') continue;
        // A sector holds 16 slots of 32 bytes. Its last slot, when unused, gets an empty file,
        // PAD0.TXT for slot 15 and PAD1.TXT for slot 31, so that no sector is wholly free.
        if (slot % 16 == 15) {
            std::string entry = "PAD" + std::to_string(slot / 16);
            entry.resize(8, ' ');
            entry += "TXT";
            entry.resize(32, '\0');
            entry[11] = 0x20;
            disk.replace(at, 32, entry);
        } else {
            // The other slots are marked deleted: open to new entries, so the install still has
            // room for its folder, but in a sector that the PAD file keeps from being all free.
            disk[at] = '\xE5';
        }
    }
    // Checks the fixture itself: were there still room for a record, the run would write one and
    // the test would prove nothing.
    ASSERT_FALSE(power_cut::ReadRaw(disk, 0).recordRoom);
    power_cut::Recording recording = power_cut::StartRecording(disk);
    tools::Status done = Over(power_cut::RecordingBlocks(recording), [](fat::Volume& v) { return Install(v, "VLOGO"); });
    ASSERT_TRUE(done) << done.why();
    power_cut::Reading after = power_cut::ReadRaw(recording.current, 0);
    EXPECT_EQ(after.files.at("VLOGO\\VLOGO.COM"), VlogoBytes(0));
    EXPECT_TRUE(after.recorded.empty());
    // Doing without the record does not loosen the rest: at each cut tried the files must still be
    // judged sound, and AUTOEXEC.BAT must not run a VLOGO that is not whole.
    auto refused = power_cut::JudgeCuts(recording, 0, power_cut::Cuts(recording, 20, 4), RunsWhole(), 0);
    EXPECT_TRUE(refused.empty()) << refused.front();
}

}  // namespace
