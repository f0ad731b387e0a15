// Survey over the fake drive: what a command reads before it plans, from
// the root to VLOGO's folders, and each reading failure passed on in its line.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "fake_drive.h"
#include "setup/dos_paths.h"
#include "setup/survey.h"

namespace {

using setup::fake::FakeDrive;

FakeDrive Windows98(const std::string& autoexec) {
    FakeDrive drive;
    drive.files["AUTOEXEC.BAT"] = autoexec;
    drive.files["MSDOS.SYS"] = "[Paths]\r\nWinDir=C:\\WIN98\r\n";
    drive.files["IO.SYS"] = "kernel";
    drive.files["LOGO.SYS"] = "Windows' logo";
    for (const char* folder : {"WIN98", "WIN98\\SYSTEM", "TOOLS", "TOOLS\\VLOGO", "VLOGO"})
        drive.folders.insert(folder);
    drive.files["TOOLS\\VLOGO\\VLOGO.COM"] = "program";
    drive.files["TOOLS\\VLOGO\\LOGO.VLO"] = "Windows' logo";
    drive.files["VLOGO\\LOGO1.SYS"] = "a logo";
    drive.files["VLOGO\\README.TXT"] = "not read";
    return drive;
}

TEST(Survey, ReadsTheStartFilesWindowsAndBothVlogoFolders) {
    FakeDrive drive = Windows98("@ECHO OFF\r\nC:\\TOOLS\\VLOGO\\VLOGO.COM\r\nWIN\r\n");
    drive.attributes["AUTOEXEC.BAT"] = setup::Attributes{true, true, false, false};
    auto state = setup::Survey(drive.Reader(), "VLOGO");
    ASSERT_TRUE(state) << state.why();
    EXPECT_EQ(state->installedFolder, "TOOLS\\VLOGO");
    EXPECT_EQ(state->windows.folder, "WIN98");
    EXPECT_TRUE(state->windows.folderThere);
    EXPECT_TRUE(state->windows.startFiles);
    EXPECT_FALSE(state->windows.millennium);
    EXPECT_TRUE((state->autoexecAttributes == setup::Attributes{true, true, false, false}));
    for (const char* read : {"AUTOEXEC.BAT", "MSDOS.SYS", "LOGO.SYS", "TOOLS\\VLOGO\\VLOGO.COM",
                             "TOOLS\\VLOGO\\LOGO.VLO", "VLOGO\\LOGO1.SYS"})
        EXPECT_TRUE(state->Has(read)) << read;
    // Only VLOGO's own files are read, and only what is there.
    EXPECT_FALSE(state->Has("VLOGO\\README.TXT"));
    EXPECT_FALSE(state->Has("IO.SYS"));
    EXPECT_FALSE(state->Has("AUTOEXEC.VLO"));
    EXPECT_TRUE(state->Exists("VLOGO\\README.TXT"));
    EXPECT_TRUE(state->IsFolder("TOOLS\\VLOGO"));
    EXPECT_TRUE(state->Exists("IO.SYS"));
}

TEST(Survey, TellsWindowsMeByItsSystemRestoreFolder) {
    FakeDrive drive = Windows98("WIN\r\n");
    drive.folders.insert("WIN98\\SYSTEM\\RESTORE");
    auto state = setup::Survey(drive.Reader(), "VLOGO");
    ASSERT_TRUE(state) << state.why();
    EXPECT_TRUE(state->windows.millennium);
    EXPECT_EQ(state->installedFolder, "");
}

TEST(Survey, ReadsTheStartupBatchFileAndTheFolderItNames) {
    FakeDrive drive = Windows98("WIN\r\n");
    for (const char* folder : {"WIN98\\Start Menu", "WIN98\\Start Menu\\Programs", "WIN98\\Start Menu\\Programs\\StartUp"})
        drive.folders.insert(tools::Upper(folder));
    drive.files["WIN98\\START MENU\\PROGRAMS\\STARTUP\\VLOGO.BAT"] = "@C:\\TOOLS\\VLOGO\\VLOGO.COM\r\n";
    auto state = setup::Survey(drive.Reader(), "VLOGO");
    ASSERT_TRUE(state) << state.why();
    EXPECT_EQ(state->installedFolder, "TOOLS\\VLOGO");
    EXPECT_TRUE(state->Has("TOOLS\\VLOGO\\VLOGO.COM"));
}

TEST(Survey, RefusesABatchFileOfMoreLinesThanAStartFileHolds) {
    std::string lines;
    for (std::size_t i = 0; i <= setup::MostBatchLines / 2; ++i) lines += "REM\r\n";
    FakeDrive drive = Windows98(lines);
    auto state = setup::Survey(drive.Reader(), "VLOGO");
    ASSERT_FALSE(state);
    EXPECT_EQ(state.why(), "C:\\AUTOEXEC.BAT: has more than 20000 lines, more than a start-up file holds");
}

TEST(Survey, PassesOnEachReadingFailureInItsLine) {
    for (const char* unreadable : {"", "AUTOEXEC.BAT", "WIN98\\SYSTEM", "TOOLS\\VLOGO", "TOOLS\\VLOGO\\LOGO.VLO"}) {
        SCOPED_TRACE(unreadable);
        FakeDrive drive = Windows98("C:\\TOOLS\\VLOGO\\VLOGO.COM\r\nWIN\r\n");
        drive.unreadable.insert(unreadable);
        auto state = setup::Survey(drive.Reader(), "VLOGO");
        ASSERT_FALSE(state);
        EXPECT_EQ(state.why(), setup::DosName(unreadable) + ": cannot be read");
    }
}

// The batch files AUTOEXEC.BAT runs, CALLed two deep into a folder of their own, and the folders DOS looks in for a
// bare name: read, so that the plan puts VLOGO's line before the CALL that starts Windows.
TEST(Survey, ReadsTheBatchFilesAutoexecRunsAndTheFoldersDosLooksIn) {
    FakeDrive drive = Windows98("@ECHO OFF\r\nC:\\UTIL\\MOUSE\r\nCALL C:\\TOOLS\\GO.BAT\r\nECHO back\r\n");
    for (const char* folder : {"UTIL", "TOOLS\\DEEP"}) drive.folders.insert(folder);
    drive.files["UTIL\\MOUSE.COM"] = "program";
    drive.files["UTIL\\MOUSE.BAT"] = "WIN\r\n";
    drive.files["TOOLS\\GO.BAT"] = "CALL C:\\TOOLS\\DEEP\\WINGO.BAT\r\n";
    drive.files["TOOLS\\DEEP\\WINGO.BAT"] = "C:\\WIN98\\WIN\r\n";
    auto state = setup::Survey(drive.Reader(), "VLOGO");
    ASSERT_TRUE(state) << state.why();
    EXPECT_TRUE(state->Has("TOOLS\\GO.BAT"));
    EXPECT_TRUE(state->Has("TOOLS\\DEEP\\WINGO.BAT"));
    EXPECT_FALSE(state->Has("UTIL\\MOUSE.BAT")) << "MOUSE.COM comes first: a program, not read";
    EXPECT_TRUE(setup::BatchFilesWanted(*state).empty());
    // The logo in C:\VLOGO is the one this install writes: VLOGO's, beside a file of the user's.
    auto plan = setup::InstallPlan(setup::Request{}, *state, setup::InstallInput{"program", {"a logo", "2", "3"}});
    ASSERT_TRUE(plan) << plan.why();
    std::string autoexec;
    for (const setup::NewFile& file : plan->files)
        if (file.path == setup::ScratchPath("AUTOEXEC.BAT")) autoexec = file.bytes;
    EXPECT_EQ(autoexec, "@ECHO OFF\r\nC:\\UTIL\\MOUSE\r\nC:\\VLOGO\\VLOGO.COM\r\nCALL C:\\TOOLS\\GO.BAT\r\nECHO back\r\n");
}

}  // namespace
