// vlogo-setup's commands carried out whole (Survey, the real plans, Apply
// over the FAT back-end) on FAT12, FAT16 and FAT32 volumes, every write
// recorded and the disk rebuilt at every power cut the recording allows:
// AUTOEXEC.BAT always as before or as after; whenever it runs VLOGO, that
// folder holds VLOGO.COM and the three logos whole; no other file changes;
// at most clusters no file holds and a second FAT copy behind. Then the
// faults of users' volumes, end to end.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "recording_blocks.h"
#include "setup/apply.h"
#include "setup/drive.h"
#include "setup/fat_volume.h"
#include "setup/plans.h"
#include "setup/survey.h"

namespace {

namespace fat = setup::fat;
using power_cut::MemoryBlocks;

std::string Pattern(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 509);
    return bytes;
}

uint64_t SectorsFor(int bits) { return bits == 12 ? 2880 : bits == 16 ? 16384 : 70000; }

const std::string Autoexec = "@ECHO OFF\r\nPATH C:\\WINDOWS;C:\\WINDOWS\\COMMAND\r\nWIN\r\n\x1A";
const std::string Msdos = "[Paths]\r\nWinDir=C:\\WINDOWS\r\nWinBootDir=C:\\WINDOWS\r\n[Options]\r\nBootGUI=1\r\n";

tools::Status Add(fat::Volume& v, const std::string& folder, const std::string& name, const std::string& bytes,
                  uint8_t attributes = 0x20) {
    auto staged = fat::Stage(v, bytes);
    if (!staged) return tools::Failure{staged.why()};
    return fat::AddFile(v, folder, name, *staged, attributes);
}

using Arrange = std::function<tools::Status(fat::Volume&)>;

// C: as Windows 98 leaves it, FAT12 (a floppy's size), FAT16 or FAT32.
std::string Windows98(int bits, const Arrange& more = nullptr) {
    std::string disk(SectorsFor(bits) * 512, '\0');
    fat::FormatOptions options;
    options.bits = bits;
    options.volumeId = 0x27272727;
    auto formatted = fat::Format(MemoryBlocks(disk), 0, SectorsFor(bits), options);
    EXPECT_TRUE(formatted) << formatted.why();
    auto volume = fat::OpenVolume(MemoryBlocks(disk), 0);
    EXPECT_TRUE(volume) << volume.why();
    if (!volume) return disk;
    fat::Volume& v = **volume;
    tools::Status made = [&]() -> tools::Status {
        if (auto s = Add(v, "", "IO.SYS", Pattern(3000, 'i'), 0x07); !s) return s;
        if (auto s = Add(v, "", "MSDOS.SYS", Msdos, 0x07); !s) return s;
        if (auto s = Add(v, "", "COMMAND.COM", Pattern(4000, 'c')); !s) return s;
        if (auto s = Add(v, "", "CONFIG.SYS", "DEVICE=C:\\WINDOWS\\HIMEM.SYS\r\n"); !s) return s;
        if (auto s = Add(v, "", "AUTOEXEC.BAT", Autoexec, 0x22); !s) return s;
        if (auto s = Add(v, "", "LOGO.SYS", Pattern(2500, 'w')); !s) return s;
        if (auto s = fat::AddFolder(v, "", "WINDOWS"); !s) return s;
        if (auto s = Add(v, "WINDOWS", "WIN.COM", Pattern(600, 'x')); !s) return s;
        if (bits == 32) {
            // The root once held more files (its clusters are one sector here): its second cluster free.
            for (int i = 0; i < 10; ++i)
                if (auto s = Add(v, "", "PAD" + std::to_string(i), ""); !s) return s;
            if (auto s = fat::Flush(v); !s) return s;
            for (int i = 0; i < 10; ++i)
                if (auto s = fat::Delete(v, "PAD" + std::to_string(i)); !s) return s;
        }
        // A lost chain, as a crash under DOS leaves one: no record names it.
        if (auto lost = fat::Stage(v, Pattern(3000, 'l')); !lost) return tools::Failure{lost.why()};
        if (more)
            if (auto s = more(v); !s) return s;
        return fat::Flush(v);
    }();
    EXPECT_TRUE(made) << made.why();
    fat::CloseVolume(*volume);
    power_cut::DropRecord(disk, 0);
    return disk;
}

const std::string Program = Pattern(9000, 'V');
std::vector<std::string> Logos(char seed) {
    return {Pattern(129080, seed), Pattern(129080, static_cast<char>(seed + 1)),
            Pattern(129080, static_cast<char>(seed + 2))};
}

enum class Command { Install, Remove };

struct Step {
    Command command = Command::Install;
    std::string folder = "VLOGO";
    char logos = 'a';
};

// One command as main.cpp carries it out, over `blocks`: "" when done,
// else its failure's line.
std::string Carry(const setup::Blocks& blocks, const Step& run, const std::function<void()>& applying = nullptr) {
    auto drive = setup::OpenDriveOn(blocks, 0);
    if (!drive) return drive.why();
    setup::Request request;
    request.folder = run.folder;
    request.folderGiven = run.folder != "VLOGO";
    std::string said;
    auto state = setup::Survey(setup::Reader(*drive), request.folder);
    if (!state) {
        said = state.why();
    } else {
        tools::Outcome<setup::Plan> plan = tools::Failure{"no plan"};
        if (run.command == Command::Install) {
            plan = setup::InstallPlan(request, *state, setup::InstallInput{Program, Logos(run.logos)});
        } else {
            auto removal = setup::MakeRemovePlan(request, *state);
            if (removal) plan = removal->plan;
            else plan = tools::Failure{removal.why()};
        }
        if (!plan) {
            said = plan.why();
        } else {
            if (applying) applying();
            setup::Applied applied = setup::Apply(setup::Operations(*drive), *plan);
            if (!applied.done) said = applied.why.empty() ? "not done" : applied.why;
        }
    }
    setup::CloseDrive(*drive);
    return said;
}

std::string Done(std::string& disk, const Step& run) { return Carry(MemoryBlocks(disk), run); }

// Whenever AUTOEXEC.BAT runs VLOGO from a folder, that folder holds
// VLOGO.COM and the three logos whole (the logos of either run).
power_cut::ExtraCheck RunsWhole(const std::vector<char>& logoSets) {
    return [logoSets](const std::map<std::string, std::string>& files) -> std::string {
        auto autoexec = files.find("AUTOEXEC.BAT");
        if (autoexec == files.end()) return "AUTOEXEC.BAT is missing";
        for (const std::string folder : {"VLOGO", "TOOLS\\VLOGO2"}) {
            if (autoexec->second.find("C:\\" + folder + "\\VLOGO.COM") == std::string::npos) continue;
            auto program = files.find(folder + "\\VLOGO.COM");
            if (program == files.end() || program->second != Program)
                return "AUTOEXEC.BAT runs " + folder + " but its VLOGO.COM is not whole";
            for (int n = 1; n <= 3; ++n) {
                auto logo = files.find(folder + "\\LOGO" + std::to_string(n) + ".SYS");
                bool whole = false;
                for (char set : logoSets)
                    whole = whole || (logo != files.end() && logo->second == Logos(set)[n - 1]);
                if (!whole) return "AUTOEXEC.BAT runs " + folder + " but LOGO" + std::to_string(n) + ".SYS is not whole";
            }
        }
        return "";
    };
}

struct Operation {
    const char* name = "";
    std::vector<Step> before;  // carried out first, whole
    Step run;                  // the one cut
    std::vector<char> logoSets;
};

Step Installing(const std::string& folder, char logos) { return Step{Command::Install, folder, logos}; }

const std::vector<Operation>& Operations() {
    static const std::vector<Operation> operations = [] {
        std::vector<Operation> all(4);
        all[0].name = "install";
        all[0].run = Installing("VLOGO", 'a');
        all[0].logoSets = {'a'};
        all[1].name = "remove";
        all[1].before.push_back(Installing("VLOGO", 'a'));
        all[1].run = Step{Command::Remove, "VLOGO", 'a'};
        all[1].logoSets = {'a'};
        all[2].name = "second_install_into_another_folder";
        all[2].before.push_back(Installing("VLOGO", 'a'));
        all[2].run = Installing("TOOLS\\VLOGO2", 'a');
        all[2].logoSets = {'a'};
        all[3].name = "new_logos_over_the_old";
        all[3].before.push_back(Installing("VLOGO", 'a'));
        all[3].run = Installing("VLOGO", 'p');
        all[3].logoSets = {'a', 'p'};
        return all;
    }();
    return operations;
}

struct CutCase {
    int bits;
    std::size_t operation;
};

class WholeRunPowerCut : public testing::TestWithParam<CutCase> {};

TEST_P(WholeRunPowerCut, EveryCutLeavesTheDriveAsItWasOrAsItShouldBe) {
    const Operation& operation = Operations()[GetParam().operation];
    std::string disk = Windows98(GetParam().bits);
    for (const Step& run : operation.before) ASSERT_EQ(Done(disk, run), "");
    power_cut::Reading before = power_cut::ReadRaw(disk, 0);
    ASSERT_TRUE(before.recordRoom) << "the root has a free sector for the record";
    ASSERT_FALSE(before.lost.empty()) << "a lost chain the run must not free";
    power_cut::Recording recording = power_cut::StartRecording(disk);
    ASSERT_EQ(Carry(power_cut::RecordingBlocks(recording), operation.run), "");
    ASSERT_FALSE(recording.writes.empty());
    EXPECT_EQ(recording.flushes.back(), recording.writes.size()) << "the last write is flushed";
    std::vector<power_cut::Cut> cuts = power_cut::Cuts(recording, 40, 8);
    std::vector<std::string> refused = power_cut::JudgeCuts(recording, 0, cuts, RunsWhole(operation.logoSets));
    std::string shown;
    for (std::size_t i = 0; i < refused.size() && i < 8; ++i) shown += refused[i] + "\n";
    EXPECT_TRUE(refused.empty()) << refused.size() << " of " << cuts.size() << " cuts refused:\n" << shown;
}

std::vector<CutCase> AllCutCases() {
    std::vector<CutCase> cases;
    for (int bits : {12, 16, 32})
        for (std::size_t op = 0; op < Operations().size(); ++op) cases.push_back({bits, op});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Operations, WholeRunPowerCut, testing::ValuesIn(AllCutCases()),
                         [](const testing::TestParamInfo<CutCase>& info) {
                             return std::string(Operations()[info.param.operation].name) + "_fat" +
                                    std::to_string(info.param.bits);
                         });

// The flushes a run costs: those of its commit order, and one more for
// the record of what it may leave lost (made durable before the FAT that
// could leave it so; put back in the last window of mirrors).
TEST(WholeRun, InstallFlushesSixTimesAndRemoveNine) {
    for (int bits : {12, 16, 32}) {
        SCOPED_TRACE("FAT" + std::to_string(bits));
        std::string disk = Windows98(bits);
        power_cut::Recording install = power_cut::StartRecording(disk);
        ASSERT_EQ(Carry(power_cut::RecordingBlocks(install), Installing("VLOGO", 'a')), "");
        EXPECT_EQ(install.flushes.size(), 6u);
        power_cut::Recording remove = power_cut::StartRecording(install.current);
        ASSERT_EQ(Carry(power_cut::RecordingBlocks(remove), Step{Command::Remove, "VLOGO", 'a'}), "");
        EXPECT_EQ(remove.flushes.size(), 9u);
    }
}

// Each sector written to a mirrored FAT copy holds what the active copy
// held at a flush before that write's window began: a mirror never lands
// ahead of the active copy, in whatever order a window's sectors land.
std::string MirrorAheadOfItsActiveCopy(const power_cut::Recording& recording) {
    std::string disk = recording.before;
    auto u16 = [&](std::size_t at) -> uint64_t {
        return static_cast<uint8_t>(disk[at]) | static_cast<uint8_t>(disk[at + 1]) << 8;
    };
    uint64_t reserved = u16(14), fats = static_cast<uint8_t>(disk[16]);
    uint64_t fatSectors = u16(22) ? u16(22) : (u16(36) | u16(38) << 16);
    bool fat32 = u16(22) == 0;
    if (fat32 && (u16(40) & 0x80)) return "";  // not mirrored
    std::set<std::pair<uint64_t, std::string>> durable;  // (sector within the copy, bytes) of the active copy
    auto noteActive = [&] {
        for (uint64_t s = 0; s < fatSectors; ++s) durable.insert({s, disk.substr((reserved + s) * 512, 512)});
    };
    noteActive();
    std::size_t flush = 0;
    for (std::size_t i = 0; i < recording.writes.size(); ++i) {
        while (flush < recording.flushes.size() && recording.flushes[flush] <= i) {
            noteActive();
            ++flush;
        }
        const auto& write = recording.writes[i];
        disk.replace(write.offset, write.bytes.size(), write.bytes);
        uint64_t from = write.offset / 512, to = (write.offset + write.bytes.size() + 511) / 512;
        for (uint64_t copy = 1; copy < fats; ++copy)
            for (uint64_t s = 0; s < fatSectors; ++s) {
                uint64_t sector = reserved + copy * fatSectors + s;
                if (sector < from || sector >= to) continue;
                if (!durable.count({s, disk.substr(sector * 512, 512)}))
                    return "write " + std::to_string(i + 1) + " puts FAT copy " + std::to_string(copy + 1) +
                           "'s sector " + std::to_string(s) + " ahead of what the active copy holds for sure";
            }
    }
    return "";
}

TEST_P(WholeRunPowerCut, MirrorsAreWrittenOnlyAfterTheActiveCopyIsDurable) {
    const Operation& operation = Operations()[GetParam().operation];
    std::string disk = Windows98(GetParam().bits);
    for (const Step& run : operation.before) ASSERT_EQ(Done(disk, run), "");
    power_cut::Recording recording = power_cut::StartRecording(disk);
    ASSERT_EQ(Carry(power_cut::RecordingBlocks(recording), operation.run), "");
    EXPECT_EQ(MirrorAheadOfItsActiveCopy(recording), "");
}

// ---- faults of the disk during a run, and of users' volumes ----

// The disk's blocks, failing from chosen moments once the run applies its
// plan: every read from the `readsFailFrom`-th on, the `flushFails`-th
// flush, the `writeFails`-th write (those two once).
struct Faults {
    bool counting = false;
    int reads = 0, flushes = 0, writes = 0;
    int readsFailFrom = 0, flushFails = 0, writeFails = 0;
};

setup::Blocks Failing(const setup::Blocks& inner, Faults& faults) {
    setup::Blocks blocks = inner;
    blocks.read = [inner, &faults](uint64_t offset, std::size_t count) -> tools::Outcome<std::string> {
        if (faults.counting && ++faults.reads >= faults.readsFailFrom && faults.readsFailFrom > 0)
            return tools::Failure{"the disk cannot be read (Input/output error)"};
        return inner.read(offset, count);
    };
    blocks.write = [inner, &faults](uint64_t offset, const std::string& bytes) -> tools::Status {
        if (faults.counting && ++faults.writes == faults.writeFails)
            return tools::Failure{"the disk took no more writes (Input/output error)"};
        return inner.write(offset, bytes);
    };
    blocks.flush = [inner, &faults]() -> tools::Status {
        if (faults.counting && ++faults.flushes == faults.flushFails)
            return tools::Failure{"what was written did not reach the disk: Input/output error"};
        return inner.flush();
    };
    return blocks;
}

// How many reads, writes and flushes a clean run makes once it applies its plan.
Faults Counted(std::string disk, const Step& run) {
    Faults faults;
    EXPECT_EQ(Carry(Failing(MemoryBlocks(disk), faults), run, [&faults] { faults.counting = true; }), "");
    return faults;
}

std::map<std::string, std::string> FilesOf(const std::string& disk) {
    power_cut::Reading reading = power_cut::ReadRaw(disk, 0);
    EXPECT_EQ(reading.damage, "");
    return reading.files;
}

// A read that fails anywhere in the run (what the read-back of new files
// was for) never ends in "Installed", and "nothing was changed" is true.
TEST(DiskFaults, AReadErrorDuringTheRunNeverEndsDone) {
    const Step install = Installing("VLOGO", 'a');
    Faults clean = Counted(Windows98(16), install);
    ASSERT_GT(clean.reads, 0);
    for (int failing = 1; failing <= clean.reads; ++failing) {
        SCOPED_TRACE("reads fail from the " + std::to_string(failing) + "th on");
        std::string disk = Windows98(16);
        auto before = FilesOf(disk);
        Faults faults;
        faults.readsFailFrom = failing;
        std::string said = Carry(Failing(MemoryBlocks(disk), faults), install, [&faults] { faults.counting = true; });
        EXPECT_NE(said, "") << "a run whose disk failed a read is not done";
        EXPECT_EQ(said.find('\n'), std::string::npos);
        if (said.find("nothing was changed") != std::string::npos) {
            EXPECT_EQ(FilesOf(disk), before) << said;
            EXPECT_TRUE(power_cut::ReadRaw(disk, 0).recorded.empty()) << "no record left: " << said;
        }
    }
}

// Every flush failing in turn, the last one too, is reported: never done.
TEST(DiskFaults, EachFlushFailingIsReportedTheLastOneToo) {
    const Step install = Installing("VLOGO", 'a');
    Faults clean = Counted(Windows98(16), install);
    ASSERT_GT(clean.flushes, 1);
    for (int failing = 1; failing <= clean.flushes; ++failing) {
        SCOPED_TRACE("flush " + std::to_string(failing) + " of " + std::to_string(clean.flushes) + " fails");
        std::string disk = Windows98(16);
        Faults faults;
        faults.flushFails = failing;
        std::string said = Carry(Failing(MemoryBlocks(disk), faults), install, [&faults] { faults.counting = true; });
        EXPECT_NE(said, "");
        EXPECT_NE(said.find("did not reach the disk"), std::string::npos) << said;
    }
}

// An install into a nested new folder that fails at any write before its
// switch takes both folders back: the parent is not left behind.
TEST(DiskFaults, AFailedInstallIntoANestedNewFolderLeavesNoParent) {
    const Step install = Installing("TOOLS\\VLOGO2", 'a');
    Faults clean = Counted(Windows98(16), install);
    for (int failing = 1; failing <= clean.writes; ++failing) {
        SCOPED_TRACE("write " + std::to_string(failing) + " of " + std::to_string(clean.writes) + " fails");
        std::string disk = Windows98(16);
        auto before = FilesOf(disk);
        Faults faults;
        faults.writeFails = failing;
        std::string said = Carry(Failing(MemoryBlocks(disk), faults), install, [&faults] { faults.counting = true; });
        ASSERT_NE(said, "");
        auto after = FilesOf(disk);
        if (said.find("nothing was changed") != std::string::npos) {
            EXPECT_EQ(after, before) << said;
            EXPECT_TRUE(power_cut::ReadRaw(disk, 0).recorded.empty()) << "no record left: " << said;
        }
        // Clusters said to be left for the next run to free are named by the volume's record.
        if (said.find("marked used that no file holds (the next vlogo-setup run frees") != std::string::npos) {
            auto v = fat::OpenVolume(MemoryBlocks(disk), 0);
            ASSERT_TRUE(v);
            EXPECT_GT(fat::LeftByAnInterruptedRun(**v), 0u) << said;
            fat::CloseVolume(*v);
        }
        EXPECT_EQ(said.find("fsck.fat -a frees"), std::string::npos) << said;
        // Failing before the switch, the run takes its folders back, the
        // parent too (the disk fails only once). A failed switch says what it left.
        if (said.find("on the drive now: ") == std::string::npos) {
            EXPECT_EQ(after.count("TOOLS\\"), 0u) << said;
            EXPECT_EQ(after.count("TOOLS\\VLOGO2\\"), 0u) << said;
        }
    }
}

// Root slots drawn by hand where the layer left a deleted one.
fat::Layout LayoutOf(std::string& disk) {
    auto v = fat::OpenVolume(MemoryBlocks(disk), 0);
    EXPECT_TRUE(v) << v.why();
    fat::Layout layout = fat::LayoutOf(**v);
    fat::CloseVolume(*v);
    return layout;
}

uint8_t Sum(const std::string& eleven) {
    uint8_t sum = 0;
    for (char c : eleven) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(c));
    return sum;
}

// The long-name slot of `name` (up to 13 ASCII letters) for the 8.3 entry `eleven`.
std::string LongSlot(const std::string& name, const std::string& eleven) {
    std::string slot(32, '\0');
    slot[0] = 0x41;
    slot[11] = 0x0F;
    slot[13] = static_cast<char>(Sum(eleven));
    const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i) {
        unsigned c = i < static_cast<int>(name.size()) ? static_cast<uint8_t>(name[i]) : i == static_cast<int>(name.size()) ? 0 : 0xFFFF;
        slot[at[i]] = static_cast<char>(c & 0xFF);
        slot[at[i] + 1] = static_cast<char>(c >> 8);
    }
    return slot;
}

// The root slot that holds the 8.3 name `eleven` (FAT16: the fixed root).
uint64_t SlotOf(const std::string& disk, const fat::Layout& layout, const std::string& eleven) {
    for (uint64_t at = layout.rootOffset; at < layout.rootOffset + uint64_t{layout.rootEntries} * 32; at += 32)
        if (disk.compare(at, 11, eleven) == 0) return at;
    ADD_FAILURE() << eleven << " is not in the root";
    return 0;
}

struct NamesCase {
    const char* name;
    Arrange arrange;  // through the layer
    std::function<void(std::string& disk, const fat::Layout&)> draw;  // by hand, after
    const char* both;
};

class NamesTwoEntriesAnswer : public testing::TestWithParam<NamesCase> {};

// A name two entries answer to (one of them by its long name) is refused
// in one line naming both, and nothing at all is written.
TEST_P(NamesTwoEntriesAnswer, InstallAndRemoveAreRefusedNamingBothAndWriteNothing) {
    std::string disk = Windows98(16, GetParam().arrange);
    GetParam().draw(disk, LayoutOf(disk));
    for (const Step& run : {Installing("VLOGO", 'a'), Step{Command::Remove, "VLOGO", 'a'}}) {
        std::string before = disk;
        power_cut::Recording recording = power_cut::StartRecording(disk);
        std::string said = Carry(power_cut::RecordingBlocks(recording), run);
        EXPECT_NE(said.find(GetParam().both), std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), std::string::npos);
        EXPECT_TRUE(recording.writes.empty()) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, NamesTwoEntriesAnswer,
    testing::Values(
        NamesCase{"a_folder_abc_long_named_vlogo_before_vlogo",
                  [](fat::Volume& v) -> tools::Status {
                      if (auto s = Add(v, "", "PAD", "x"); !s) return s;
                      if (auto s = fat::AddFolder(v, "", "ABC"); !s) return s;
                      if (auto s = Add(v, "ABC", "LOGO1.SYS", Pattern(5000, 'u')); !s) return s;
                      if (auto s = fat::AddFolder(v, "", "VLOGO"); !s) return s;
                      if (auto s = fat::Flush(v); !s) return s;
                      if (auto s = fat::Delete(v, "PAD"); !s) return s;
                      return tools::Ok();
                  },
                  [](std::string& disk, const fat::Layout& layout) {
                      disk.replace(SlotOf(disk, layout, "ABC        ") - 32, 32, LongSlot("VLOGO", "ABC        "));
                  },
                  "ABC (long name VLOGO) and VLOGO"},
        NamesCase{"thesis_txt_long_named_autoexec_bat",
                  [](fat::Volume& v) -> tools::Status {
                      if (auto s = Add(v, "", "PAD", "x"); !s) return s;
                      if (auto s = Add(v, "", "THESIS.TXT", Pattern(7000, 't')); !s) return s;
                      if (auto s = fat::Flush(v); !s) return s;
                      return fat::Delete(v, "PAD");
                  },
                  [](std::string& disk, const fat::Layout& layout) {
                      disk.replace(SlotOf(disk, layout, "THESIS  TXT") - 32, 32, LongSlot("AUTOEXEC.BAT", "THESIS  TXT"));
                  },
                  "AUTOEXEC.BAT and THESIS.TXT (long name AUTOEXEC.BAT)"},
        NamesCase{"two_root_entries_autoexec_bat",
                  [](fat::Volume& v) { return Add(v, "", "AUTOEXEC.OLD", "@ECHO OFF\r\nWIN\r\n"); },
                  [](std::string& disk, const fat::Layout& layout) {
                      disk.replace(SlotOf(disk, layout, "AUTOEXECOLD"), 11, "AUTOEXECBAT");
                  },
                  "AUTOEXEC.BAT and AUTOEXEC.BAT"}),
    [](const testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.name); });

// A FAT32 with mirroring off and copy 2 active: install writes that copy
// (the one Windows reads), leaves copy 1 as it was, and every cut is whole.
TEST(UsersVolumes, AFat32WithMirroringOffGetsItsActiveCopyWritten) {
    std::string disk = Windows98(32);
    fat::Layout layout = LayoutOf(disk);
    disk[40] = static_cast<char>(0x81);  // ExtFlags: no mirroring, copy 2 active
    disk[41] = 0;
    uint64_t copy1 = layout.fatOffset, copy2 = layout.fatOffset + layout.fatBytes;
    std::string firstCopy = disk.substr(copy1, layout.fatBytes);
    power_cut::Recording recording = power_cut::StartRecording(disk);
    ASSERT_EQ(Carry(power_cut::RecordingBlocks(recording), Installing("VLOGO", 'a')), "");
    std::string after = recording.current;
    EXPECT_EQ(after.substr(copy1, layout.fatBytes), firstCopy) << "the inactive copy untouched";
    EXPECT_NE(after.substr(copy2, layout.fatBytes), disk.substr(copy2, layout.fatBytes));
    power_cut::Reading reading = power_cut::ReadRaw(after, 0);  // reads the active copy
    ASSERT_EQ(reading.damage, "");
    EXPECT_NE(reading.files.at("AUTOEXEC.BAT").find("C:\\VLOGO\\VLOGO.COM"), std::string::npos);
    EXPECT_EQ(reading.files.at("VLOGO\\VLOGO.COM"), Program);
    auto refused = power_cut::JudgeCuts(recording, 0, power_cut::Cuts(recording, 20, 4), RunsWhole({'a'}));
    EXPECT_TRUE(refused.empty()) << refused.front();
}

// FSInfo's free count is a hint: 0 there with most of the volume free still installs.
TEST(UsersVolumes, AFat32WhoseFsInfoSaysNoneFreeInstalls) {
    std::string disk = Windows98(32);
    fat::Layout layout = LayoutOf(disk);
    ASSERT_NE(layout.fsInfoOffset, 0u);
    for (int i = 0; i < 4; ++i) disk[layout.fsInfoOffset + 488 + i] = 0;
    EXPECT_EQ(Done(disk, Installing("VLOGO", 'a')), "");
    EXPECT_EQ(FilesOf(disk).at("VLOGO\\VLOGO.COM"), Program);
}

// CONFIG.SYS's chain runs into a cluster marked free (a crash under DOS
// leaves it so): that cluster is never given to a file of the run.
TEST(UsersVolumes, AChainIntoAFreeMarkedClusterIsNeverShared) {
    std::string disk = Windows98(16, [](fat::Volume& v) { return fat::Delete(v, "CONFIG.SYS"); });
    // CONFIG.SYS again, of two clusters, the second then marked free in every FAT copy.
    auto made = [&]() -> tools::Status {
        auto v = fat::OpenVolume(MemoryBlocks(disk), 0);
        if (!v) return tools::Failure{v.why()};
        tools::Status s = Add(**v, "", "CONFIG.SYS", Pattern(fat::LayoutOf(**v).sectorsPerCluster * 512 + 100, 'k'));
        if (s) s = fat::Flush(**v);
        fat::CloseVolume(*v);
        return s;
    }();
    ASSERT_TRUE(made) << made.why();
    fat::Layout layout = LayoutOf(disk);
    uint64_t slot = SlotOf(disk, layout, "CONFIG  SYS");
    uint32_t first = static_cast<uint8_t>(disk[slot + 26]) | static_cast<uint8_t>(disk[slot + 27]) << 8;
    uint32_t second = static_cast<uint8_t>(disk[layout.fatOffset + first * 2]) |
                      static_cast<uint8_t>(disk[layout.fatOffset + first * 2 + 1]) << 8;
    ASSERT_GE(second, 2u);
    ASSERT_LT(second, 0xFFF0u);
    for (uint32_t copy = 0; copy < layout.fats; ++copy) {
        disk[layout.fatOffset + copy * layout.fatBytes + second * 2] = 0;
        disk[layout.fatOffset + copy * layout.fatBytes + second * 2 + 1] = 0;
    }
    std::string said = Done(disk, Installing("VLOGO", 'a'));
    // Installed, or refused: either way the cluster CONFIG.SYS reaches stays free.
    EXPECT_EQ(static_cast<uint8_t>(disk[layout.fatOffset + second * 2]), 0) << said;
    EXPECT_EQ(static_cast<uint8_t>(disk[layout.fatOffset + second * 2 + 1]), 0) << said;
    if (said.empty()) {
        auto v = fat::OpenVolume(MemoryBlocks(disk), 0);
        ASSERT_TRUE(v);
        auto autoexec = fat::Find(**v, "AUTOEXEC.BAT");
        ASSERT_TRUE(autoexec && *autoexec);
        EXPECT_NE((*autoexec)->cluster, second);
        fat::CloseVolume(*v);
    }
}

}  // namespace
