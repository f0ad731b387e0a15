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
    for (std::size_t failing = 0; failing < plan.steps.size(); ++failing) {
        SCOPED_TRACE("step " + std::to_string(failing + 1) + " fails");
        FakeDrive drive = Installed();
        drive.failAt = static_cast<int>(failing) + 3;  // after write and flush
        Applied applied = Apply(drive.Operations(), plan);
        EXPECT_FALSE(applied.done);
        EXPECT_EQ(applied.why.find("nothing was changed"), std::string::npos) << applied.why;
        EXPECT_NE(applied.why.find("not done: "), std::string::npos) << applied.why;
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
    operations.write = [&](const std::vector<std::string>& made, const std::vector<NewFile>& written) {
        dead = true;
        return write(made, written);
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

TEST(Apply, ClustersAFailedWriteTookAreFreedAndTheFatFlushed) {
    FakeDrive drive = Windows98();
    drive.failAt = 2;  // the write fails after the leftover went
    Applied applied = Apply(drive.Operations(), InstallPlan());
    EXPECT_FALSE(applied.done);
    FakeDrive before = Windows98();
    before.files.erase("AUTOEXEC.$$$");
    EXPECT_TRUE(drive == before) << applied.why;
    EXPECT_NE(applied.why.find("nothing was changed"), std::string::npos) << applied.why;
    ASSERT_GE(drive.log.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(drive.log.end() - 2, drive.log.end()),
              (std::vector<std::string>{"mend", "flush"}));
    EXPECT_TRUE(drive.unflushed == (std::set<uint32_t>{70, 71, 72}));
}

TEST(Apply, AFileTheDiskDoesNotHoldAsWrittenStopsTheRunBeforeTheSteps) {
    FakeDrive drive = Windows98();
    DriveOperations operations = drive.Operations();
    auto write = operations.write;
    // A copy said to be done while the host file system refused some of it.
    operations.write = [&](const std::vector<std::string>& made, const std::vector<NewFile>& written) {
        tools::Status done = write(made, written);
        drive.files["TOOLS\\VLOGO\\LOGO1.SYS"].resize(2);
        drive.clusters.insert(80);
        return done;
    };
    Applied applied = Apply(operations, InstallPlan());
    EXPECT_FALSE(applied.done);
    FakeDrive before = Windows98();
    before.files.erase("AUTOEXEC.$$$");
    EXPECT_TRUE(drive == before) << applied.why;
    EXPECT_EQ(applied.why, "C:\\TOOLS\\VLOGO\\LOGO1.SYS: read again, it is not as written (mtools said it was); "
                           "nothing was changed (but for leftovers of an earlier run, deleted: C:\\AUTOEXEC.$$$)");
    EXPECT_EQ(std::count(drive.log.begin(), drive.log.end(), "put AUTOEXEC.BAT"), 0);
}

TEST(Apply, AFatNotMendedIsNamedAndNothingIsCalledUnchanged) {
    struct Case {
        const char* what;
        bool mendingFails, mendingFreesNothing, flushAfterMendingFails;
        std::vector<std::string> named;
    } cases[] = {
        {"mending fails", true, false, false,
         {"a FAT with 3 entries that no file accounts for", "the FAT cannot be written"}},
        {"mending says it freed none", false, true, false, {"a FAT with 3 entries that no file accounts for"}},
        {"the flush after mending fails", false, false, true,
         {"a FAT with 3 entries that no file accounts for", "cannot flush"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDrive drive = Windows98();
        drive.failAt = 2;
        drive.mendingFails = c.mendingFails;
        drive.mendingFreesNothing = c.mendingFreesNothing;
        drive.flushAfterMendingFails = c.flushAfterMendingFails;
        Applied applied = Apply(drive.Operations(), InstallPlan());
        EXPECT_FALSE(applied.done);
        EXPECT_EQ(applied.why.find("nothing was changed"), std::string::npos) << applied.why;
        EXPECT_NE(applied.why.find("could not all be taken back"), std::string::npos) << applied.why;
        for (const std::string& named : c.named) EXPECT_NE(applied.why.find(named), std::string::npos) << applied.why;
        EXPECT_EQ(applied.why.find('\n'), std::string::npos);
    }
}

TEST(Apply, TheFatIsNotMendedWhileAFileOfTheRunIsLeft) {
    FakeDrive drive = Windows98();
    drive.files.erase("AUTOEXEC.$$$");
    drive.failAt = 1;  // the write fails; deleting what was written fails too
    Plan plan = InstallPlan();
    plan.leftovers.clear();
    DriveOperations operations = drive.Operations();
    operations.deleteFiles = [](const std::vector<std::string>&) -> tools::Status {
        return tools::Failure{"cannot delete"};
    };
    Applied applied = Apply(operations, plan);
    EXPECT_FALSE(applied.done);
    EXPECT_EQ(std::count(drive.log.begin(), drive.log.end(), "mend"), 0) << applied.why;
    EXPECT_EQ(applied.why.find("nothing was changed"), std::string::npos) << applied.why;
    EXPECT_NE(applied.why.find("C:\\TOOLS\\VLOGO\\VLOGO.COM"), std::string::npos) << applied.why;
}

}  // namespace
