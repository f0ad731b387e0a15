// Apply over a fake drive: every operation failing in turn, and an
// interruption at every moment, leaves the drive as it was before the
// steps, or a message that says what is on it after they began.
#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "fake_drive.h"
#include "setup/apply.h"

namespace {

using setup::Apply;
using setup::Applied;
using setup::DriveOperations;
using setup::NewFile;
using setup::Plan;
using setup::Step;
using setup::fake::FakeDrive;

FakeDrive Windows98() {
    FakeDrive drive;
    drive.files["AUTOEXEC.BAT"] = "@ECHO OFF\r\nWIN\r\n";
    drive.files["AUTOEXEC.$$$"] = "a leftover";
    drive.files["LOGO.SYS"] = "Windows' logo";
    drive.folders.insert("WINDOWS");
    return drive;
}

// What install makes of it.
Plan InstallPlan() {
    Plan plan;
    plan.leftovers = {"AUTOEXEC.$$$"};
    plan.folders = {"TOOLS", "TOOLS\\VLOGO"};
    plan.files = {NewFile{"TOOLS\\VLOGO\\VLOGO.COM", "program", {}, ""},
                  NewFile{"TOOLS\\VLOGO\\LOGO1.SYS", "logo", {}, ""},
                  NewFile{"TOOLS\\VLOGO\\LOGO.VLO", "Windows' logo", {}, ""},
                  NewFile{"AUTOEXEC.VLO", "@ECHO OFF\r\nWIN\r\n", {}, ""},
                  NewFile{"AUTOEXEC.$$$", "@ECHO OFF\r\nC:\\TOOLS\\VLOGO\\VLOGO.COM\r\nWIN\r\n", {}, "AUTOEXEC.BAT"}};
    plan.steps = {Step{Step::Kind::PutInPlace, "AUTOEXEC.$$$", "AUTOEXEC.BAT"}};
    return plan;
}

// What remove makes of the installed drive.
Plan RemovePlan() {
    Plan plan;
    plan.files = {NewFile{"AUTOEXEC.$$$", "@ECHO OFF\r\nWIN\r\n", {}, "AUTOEXEC.BAT"},
                  NewFile{"LOGO.$$$", "Windows' logo", {}, "LOGO.SYS"}};
    plan.steps = {Step{Step::Kind::PutInPlace, "AUTOEXEC.$$$", "AUTOEXEC.BAT"},
                  Step{Step::Kind::PutInPlace, "LOGO.$$$", "LOGO.SYS"},
                  Step{Step::Kind::Delete, "TOOLS\\VLOGO\\VLOGO.COM", ""},
                  Step{Step::Kind::Delete, "TOOLS\\VLOGO\\LOGO1.SYS", ""},
                  Step{Step::Kind::Delete, "TOOLS\\VLOGO\\LOGO.VLO", ""},
                  Step{Step::Kind::Delete, "AUTOEXEC.VLO", ""},
                  Step{Step::Kind::RemoveFolder, "TOOLS\\VLOGO", ""},
                  Step{Step::Kind::RemoveFolder, "TOOLS", ""}};
    return plan;
}

FakeDrive Installed() {
    FakeDrive drive = Windows98();
    drive.files.erase("AUTOEXEC.$$$");
    Applied applied = Apply(drive.Operations(), InstallPlan());
    EXPECT_TRUE(applied.done) << applied.why;
    drive.log.clear();
    drive.changes = 0;
    return drive;
}

TEST(Apply, CarriesOutAPlanWhole) {
    FakeDrive drive = Windows98();
    Applied applied = Apply(drive.Operations(), InstallPlan());
    ASSERT_TRUE(applied.done) << applied.why;
    EXPECT_EQ(drive.files.count("AUTOEXEC.$$$"), 0u);
    EXPECT_EQ(drive.files["AUTOEXEC.BAT"], "@ECHO OFF\r\nC:\\TOOLS\\VLOGO\\VLOGO.COM\r\nWIN\r\n");
    EXPECT_EQ(drive.files["TOOLS\\VLOGO\\VLOGO.COM"], "program");
    EXPECT_EQ(drive.folders.count("TOOLS\\VLOGO"), 1u);

    Applied removed = Apply(drive.Operations(), RemovePlan());
    ASSERT_TRUE(removed.done) << removed.why;
    FakeDrive before = Windows98();
    before.files.erase("AUTOEXEC.$$$");
    EXPECT_TRUE(drive == before);
}

TEST(Apply, FlushesEverythingWrittenBeforeTheFirstStepAndAtTheEnd) {
    FakeDrive drive = Windows98();
    ASSERT_TRUE(Apply(drive.Operations(), InstallPlan()).done);
    std::vector<std::string> expected = {"delete", "write", "flush", "put AUTOEXEC.BAT", "flush"};
    EXPECT_EQ(drive.log, expected);
}

TEST(Apply, EachChangeFailingBeforeTheStepsLeavesTheDriveAsItWas) {
    // The changes before the steps: delete the leftover, write, flush.
    for (int failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE("change " + std::to_string(failing) + " fails");
        FakeDrive drive = Windows98();
        drive.failAt = failing;
        Applied applied = Apply(drive.Operations(), InstallPlan());
        EXPECT_FALSE(applied.done);
        FakeDrive before = Windows98();
        if (failing > 1) before.files.erase("AUTOEXEC.$$$");  // the leftover went first
        EXPECT_TRUE(drive == before) << applied.why;
        EXPECT_NE(applied.why.find("nothing was changed"), std::string::npos) << applied.why;
        EXPECT_EQ(applied.why.find('\n'), std::string::npos);
    }
}

TEST(Apply, AFailingStepIsReportedWithWhatIsOnTheDrive) {
    Plan plan = RemovePlan();
    for (std::size_t failing = 0; failing < 2; ++failing) {  // the two puts
        SCOPED_TRACE("step " + std::to_string(failing + 1) + " fails");
        FakeDrive drive = Installed();
        drive.failAt = static_cast<int>(2 * failing) + 3;  // after write and flush; each put flushed
        Applied applied = Apply(drive.Operations(), plan);
        EXPECT_FALSE(applied.done);
        EXPECT_EQ(applied.why.find("nothing was changed"), std::string::npos) << applied.why;
        EXPECT_NE(applied.why.find("not done (or not all on the disk): "), std::string::npos) << applied.why;
        // Each step not done is named, and each done one too.
        for (std::size_t i = 0; i < plan.steps.size(); ++i) {
            std::string name = setup::DosName(plan.steps[i].kind == Step::Kind::PutInPlace ? plan.steps[i].to
                                                                                             : plan.steps[i].path);
            EXPECT_NE(applied.why.find(name), std::string::npos) << name << " in " << applied.why;
        }
        if (failing == 0) {
            EXPECT_EQ(drive.files["AUTOEXEC.BAT"], "@ECHO OFF\r\nC:\\TOOLS\\VLOGO\\VLOGO.COM\r\nWIN\r\n");
        }
    }
}

TEST(Apply, AnInterruptionBeforeTheStepsTakesEverythingBack) {
    for (int moment = 1; moment <= 4; ++moment) {
        SCOPED_TRACE("interrupted at question " + std::to_string(moment));
        FakeDrive drive = Windows98();
        drive.interruptAt = moment;
        Applied applied = Apply(drive.Operations(), InstallPlan());
        EXPECT_FALSE(applied.done);
        EXPECT_TRUE(applied.interrupted);
        FakeDrive before = Windows98();
        if (moment > 1) before.files.erase("AUTOEXEC.$$$");
        EXPECT_TRUE(drive == before) << applied.why;
        EXPECT_EQ(drive.files["AUTOEXEC.BAT"], "@ECHO OFF\r\nWIN\r\n");
    }
}

TEST(Apply, WhatCannotBeTakenBackIsNamed) {
    FakeDrive drive = Windows98();
    drive.files.erase("AUTOEXEC.$$$");
    drive.failAt = 2;  // the flush fails; deleting what was written fails too
    Plan plan = InstallPlan();
    plan.leftovers.clear();
    DriveOperations operations = drive.Operations();
    operations.deleteFiles = [&drive](const std::vector<std::string>&) -> tools::Status {
        drive.changes++;
        return tools::Failure{"cannot delete"};
    };
    Applied applied = Apply(operations, plan);
    EXPECT_FALSE(applied.done);
    EXPECT_EQ(applied.why.find("nothing was changed"), std::string::npos) << applied.why;
    EXPECT_NE(applied.why.find("C:\\TOOLS\\VLOGO\\VLOGO.COM"), std::string::npos) << applied.why;
}

// A drive that can no longer be read after the failure (an export whose
// daemon died) is not said to hold what the run made, nor to be as it was.
TEST(Apply, WhatCannotBeReadBackIsNeitherLeftNorGone) {
    FakeDrive drive = Windows98();
    drive.failAt = 2;  // the write fails
    DriveOperations operations = drive.Operations();
    bool dead = false;
    auto write = operations.write;
    operations.write = [&](const std::vector<std::string>& made, const std::vector<NewFile>& written,
                           const std::set<std::string>& placed) {
        dead = true;
        return write(made, written, placed);
    };
    auto exists = operations.exists;
    operations.exists = [&](const std::string& path) -> tools::Outcome<bool> {
        if (dead) return tools::Failure{"C:\\: the root folder cannot be read"};
        return exists(path);
    };
    Applied applied = Apply(operations, InstallPlan());
    EXPECT_FALSE(applied.done);
    EXPECT_EQ(applied.why.find("nothing was changed"), std::string::npos) << applied.why;
    EXPECT_EQ(applied.why.find("left on the drive"), std::string::npos) << applied.why;
    EXPECT_NE(applied.why.find("the drive can no longer be read (C:\\: the root folder cannot be read), so whether it "
                               "still holds C:\\TOOLS\\VLOGO\\VLOGO.COM"),
              std::string::npos)
        << applied.why;
}

TEST(Apply, StagedBytesOfAFailedRunAreGivenBackBeforeTheLastFlush) {
    FakeDrive drive = Windows98();
    drive.failAt = 3;  // the flush after the write fails; the next one passes
    Applied applied = Apply(drive.Operations(), InstallPlan());
    EXPECT_FALSE(applied.done);
    FakeDrive before = Windows98();
    before.files.erase("AUTOEXEC.$$$");
    EXPECT_TRUE(drive == before) << applied.why;
    EXPECT_NE(applied.why.find("nothing was changed"), std::string::npos) << applied.why;
    ASSERT_GE(drive.log.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(drive.log.end() - 2, drive.log.end()),
              (std::vector<std::string>{"give back", "flush"}));
}

TEST(Apply, StagedBytesNotGivenBackAreNamedAsClustersNoFileHolds) {
    FakeDrive drive = Windows98();
    drive.failAt = 2;
    DriveOperations operations = drive.Operations();
    operations.giveBackUnplaced = []() -> tools::Status { return tools::Failure{"the FAT cannot be written"}; };
    Applied applied = Apply(operations, InstallPlan());
    EXPECT_FALSE(applied.done);
    EXPECT_NE(applied.why.find("but clusters written for it could not be given back: the FAT cannot be written"),
              std::string::npos)
        << applied.why;
    EXPECT_EQ(applied.why.find('\n'), std::string::npos);
}

// Each step reaches the disk before the next, but for steps that only take
// away files of one folder and then the folder: the step that makes VLOGO
// stop is on the disk before its files go.
TEST(Apply, EachStepIsFlushedBeforeTheNextUnlessBothTakeAwayFromOneFolder) {
    FakeDrive drive = Installed();
    ASSERT_TRUE(Apply(drive.Operations(), RemovePlan()).done);
    std::vector<std::string> expected = {"write", "flush", "put AUTOEXEC.BAT", "flush", "put LOGO.SYS", "flush",
                                         "delete", "delete", "delete", "flush", "delete", "flush",
                                         "rmdir TOOLS\\VLOGO", "rmdir TOOLS", "flush"};
    EXPECT_EQ(drive.log, expected);
}

// A drive that orders its own changes (a FAT volume's layer) is flushed
// before the steps and after the last, not between them.
TEST(Apply, ADriveThatOrdersItsChangesIsFlushedOnlyAfterTheLastStep) {
    FakeDrive drive = Installed();
    DriveOperations operations = drive.Operations();
    operations.ordersItsChanges = true;
    ASSERT_TRUE(Apply(operations, RemovePlan()).done);
    std::vector<std::string> expected = {"write", "flush", "put AUTOEXEC.BAT", "put LOGO.SYS", "delete", "delete",
                                         "delete", "delete", "rmdir TOOLS\\VLOGO", "rmdir TOOLS", "flush"};
    EXPECT_EQ(drive.log, expected);
}

// Every change failing in turn: before the first step the drive is as it
// was; from it on, never "done", and the message names each step.
TEST(Apply, EveryChangeFailingIsReportedAndNeverDone) {
    FakeDrive model = Installed();
    ASSERT_TRUE(Apply(model.Operations(), RemovePlan()).done);
    std::size_t firstStep = 2;  // after the write and its flush
    for (std::size_t failing = 1; failing <= model.log.size(); ++failing) {
        SCOPED_TRACE("change " + std::to_string(failing) + " (" + model.log[failing - 1] + ") fails");
        FakeDrive drive = Installed();
        drive.failAt = static_cast<int>(failing);
        Applied applied = Apply(drive.Operations(), RemovePlan());
        EXPECT_FALSE(applied.done);
        EXPECT_EQ(applied.why.find('\n'), std::string::npos);
        if (failing <= firstStep) {
            EXPECT_TRUE(drive == Installed()) << applied.why;
            EXPECT_NE(applied.why.find("nothing was changed"), std::string::npos) << applied.why;
        } else {
            EXPECT_EQ(applied.why.find("nothing was changed"), std::string::npos) << applied.why;
            EXPECT_NE(applied.why.find("not done (or not all on the disk): "), std::string::npos) << applied.why;
        }
    }
}

// A drive that refuses what the plan touches (two entries answer to one
// name, a cross-linked chain) is refused before anything is written.
TEST(Apply, APlanTheDriveRefusesWritesNothing) {
    FakeDrive drive = Windows98();
    DriveOperations operations = drive.Operations();
    std::vector<std::string> checked;
    operations.check = [&checked](const std::vector<std::string>& paths) -> tools::Status {
        checked = paths;
        return tools::Failure{"C:\\AUTOEXEC.BAT: two entries answer to it"};
    };
    Applied applied = Apply(operations, InstallPlan());
    EXPECT_FALSE(applied.done);
    EXPECT_TRUE(drive == Windows98()) << applied.why;
    EXPECT_TRUE(drive.log.empty());
    EXPECT_EQ(applied.why, "C:\\AUTOEXEC.BAT: two entries answer to it; nothing was changed");
    for (const char* path : {"AUTOEXEC.$$$", "TOOLS\\VLOGO", "TOOLS\\VLOGO\\LOGO1.SYS", "AUTOEXEC.BAT"})
        EXPECT_NE(std::find(checked.begin(), checked.end(), path), checked.end()) << path;
}

// A disk that takes no more writes from some moment before the steps on:
// the take-back's own deletions and flush fail too, and the message says
// nothing of it was done, and never that the drive is as it was.
TEST(Apply, ATakeBackTheDiskDidNotTakeIsNotSaidToBeDone) {
    for (int failing = 2; failing <= 3; ++failing) {  // the write, the flush after it
        SCOPED_TRACE("every change from " + std::to_string(failing) + " on fails");
        FakeDrive drive = Windows98();
        drive.files.erase("AUTOEXEC.$$$");
        Plan plan = InstallPlan();
        plan.leftovers.clear();
        drive.failFrom = failing - 1;  // no leftover to delete: the write is the first change
        Applied applied = Apply(drive.Operations(), plan);
        EXPECT_FALSE(applied.done);
        EXPECT_EQ(drive.files.count("TOOLS\\VLOGO\\VLOGO.COM"), 1u) << "what it made is still there";
        EXPECT_EQ(drive.folders.count("TOOLS\\VLOGO"), 1u);
        EXPECT_EQ(applied.why.find("nothing was changed"), std::string::npos) << applied.why;
        EXPECT_EQ(applied.why.find("was taken back"), std::string::npos) << applied.why;
        EXPECT_NE(applied.why.find("what it made could not be taken back: the disk took no more writes (cannot "
                                   "flush), so what it holds now cannot be told"),
                  std::string::npos)
            << applied.why;
        EXPECT_EQ(applied.why.find('\n'), std::string::npos);
    }
}

TEST(Apply, TheLastFlushFailingIsReported) {
    FakeDrive drive = Windows98();
    drive.failAt = 5;  // delete, write, flush, put, flush
    Applied applied = Apply(drive.Operations(), InstallPlan());
    EXPECT_FALSE(applied.done);
    EXPECT_EQ(applied.why,
              "cannot flush; on the drive now: the new folders C:\\TOOLS, C:\\TOOLS\\VLOGO and files, not done (or not all on "
              "the disk): C:\\AUTOEXEC.BAT put in place");
}

}  // namespace
