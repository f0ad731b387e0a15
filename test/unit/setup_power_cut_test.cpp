// vlogo-setup's commands carried out whole (Survey, the real plans, Apply
// over the FAT back-end) on FAT12, FAT16 and FAT32 volumes, every write
// recorded and the disk rebuilt at every power cut the recording allows:
// AUTOEXEC.BAT always as before or as after; whenever it runs VLOGO, that
// folder holds VLOGO.COM and the three logos whole; no other file changes;
// at most clusters no file holds and a second FAT copy behind. Then the
// faults of users' volumes, end to end.
#include <gtest/gtest.h>

#include <functional>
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
        if (more)
            if (auto s = more(v); !s) return s;
        return fat::Flush(v);
    }();
    EXPECT_TRUE(made) << made.why();
    fat::CloseVolume(*volume);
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
std::string Carry(const setup::Blocks& blocks, const Step& run) {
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

}  // namespace
