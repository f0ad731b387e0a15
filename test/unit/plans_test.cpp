// The commands' plans made from drives drawn in the test: where each file
// goes first, which step makes VLOGO run (or stop), what a second install
// into another folder and a remove with a user's file in the folder do.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "setup/plans.h"
#include "setup/startup_files.h"

namespace {

using setup::DriveState;
using setup::Plan;
using setup::Step;

const std::string Autoexec = "@ECHO OFF\r\nPATH C:\\WINDOWS\r\nWIN\r\n";
const std::string Msdos = "[Paths]\r\nWinDir=C:\\WINDOWS\r\n";

// The drive holding these files (and these empty folders), as a command reads it.
DriveState Drive(const std::map<std::string, std::string>& files, const std::vector<std::string>& folders = {}) {
    DriveState state;
    auto note = [&state](const std::string& path, bool folder) {
        std::string upper = tools::Upper(path);
        if (state.present.count(upper) != 0) return;
        state.present[upper] = folder;
        std::size_t slash = upper.rfind('\\');
        state.contents[slash == std::string::npos ? "" : upper.substr(0, slash)].push_back(upper);
    };
    for (const std::string& folder : folders)
        for (const std::string& part : setup::FolderAndParents(folder)) note(part, true);
    for (const auto& [path, bytes] : files) {
        std::size_t slash = path.rfind('\\');
        if (slash != std::string::npos)
            for (const std::string& part : setup::FolderAndParents(path.substr(0, slash))) note(part, true);
        note(path, false);
        state.files[path] = bytes;
    }
    state.windows = setup::LookAtMsdos(state);
    state.windows.folderThere = state.IsFolder(state.windows.folder);
    if (state.Has("AUTOEXEC.BAT")) {
        auto command = setup::InstalledCommand(state.files.at("AUTOEXEC.BAT"));
        if (command) state.installedFolder = setup::FolderOf(*command);
    }
    return state;
}

const setup::InstallInput Input{"program", {"logo 1", "logo 2", "logo 3"}};

std::vector<std::string> Written(const Plan& plan) {
    std::vector<std::string> paths;
    for (const setup::NewFile& file : plan.files) paths.push_back(file.path);
    return paths;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(Plans, InstallWritesEverythingNewAndPutsAutoexecInPlaceLast) {
    for (bool withAutoexec : {true, false}) {
        SCOPED_TRACE(withAutoexec ? "AUTOEXEC.BAT there" : "no AUTOEXEC.BAT");
        std::map<std::string, std::string> files = {{"MSDOS.SYS", Msdos}, {"WINDOWS\\WIN.COM", "x"}};
        if (withAutoexec) files["AUTOEXEC.BAT"] = Autoexec;
        auto plan = setup::InstallPlan(setup::Request{}, Drive(files), Input);
        ASSERT_TRUE(plan) << plan.why();
        EXPECT_EQ(plan->folders, std::vector<std::string>{"VLOGO"});
        for (const char* path : {"VLOGO\\VLOGO.COM", "VLOGO\\LOGO3.SYS", "VLOGO\\LOGO.VLO", "VLOGO\\FOLDERS.VLO", "AUTOEXEC.$$$"})
            EXPECT_TRUE(Contains(Written(*plan), path)) << path;
        EXPECT_EQ(Contains(Written(*plan), "AUTOEXEC.VLO"), withAutoexec);
        ASSERT_EQ(plan->steps.size(), 1u);
        EXPECT_EQ(plan->steps.back().kind, Step::Kind::PutInPlace);
        EXPECT_EQ(plan->steps.back().to, "AUTOEXEC.BAT");
    }
}

TEST(Plans, ASecondInstallIntoAnotherFolderReplacesTheFirst) {
    DriveState state = Drive({{"MSDOS.SYS", Msdos},
                              {"WINDOWS\\WIN.COM", "x"},
                              {"AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\WINDOWS\r\nC:\\TOOLS\\VLOGO\\VLOGO.COM\r\nWIN\r\n"},
                              {"AUTOEXEC.VLO", Autoexec},
                              {"TOOLS\\VLOGO\\VLOGO.COM", "program"},
                              {"TOOLS\\VLOGO\\LOGO1.SYS", "logo 1"},
                              {"TOOLS\\VLOGO\\LOGO.VLO", "Windows' logo"},
                              {"TOOLS\\VLOGO\\FOLDERS.VLO", "TOOLS\r\nTOOLS\\VLOGO\r\n"}});
    EXPECT_EQ(state.installedFolder, "TOOLS\\VLOGO");
    setup::Request request;
    request.folder = "OTHER";
    request.folderGiven = true;
    auto plan = setup::InstallPlan(request, state, Input);
    ASSERT_TRUE(plan) << plan.why();
    const setup::NewFile* autoexec = nullptr;
    for (const setup::NewFile& file : plan->files)
        if (file.path == "AUTOEXEC.$$$") autoexec = &file;
    ASSERT_NE(autoexec, nullptr);
    EXPECT_EQ(autoexec->bytes, "@ECHO OFF\r\nPATH C:\\WINDOWS\r\nC:\\OTHER\\VLOGO.COM\r\nWIN\r\n");
    for (const setup::NewFile& file : plan->files)
        if (file.path == "OTHER\\LOGO.VLO") {
            EXPECT_EQ(file.bytes, "Windows' logo");
        }
    // AUTOEXEC.BAT first, then the old folder's files, then its folders.
    ASSERT_GE(plan->steps.size(), 3u);
    EXPECT_EQ(plan->steps[0].to, "AUTOEXEC.BAT");
    EXPECT_EQ(plan->steps[plan->steps.size() - 2].path, "TOOLS\\VLOGO");
    EXPECT_EQ(plan->steps.back().path, "TOOLS");
    EXPECT_EQ(plan->steps.back().kind, Step::Kind::RemoveFolder);
}

TEST(Plans, RemoveStopsVlogoFirstAndKeepsAFolderWithAUsersFile) {
    std::map<std::string, std::string> files = {
        {"MSDOS.SYS", Msdos},
        {"AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\WINDOWS\r\nC:\\VLOGO\\VLOGO.COM\r\nWIN\r\n"},
        {"AUTOEXEC.VLO", Autoexec},
        {"LOGO.SYS", "logo 2"},
        {"VLOGO\\VLOGO.COM", "program"},
        {"VLOGO\\LOGO1.SYS", "logo 1"},
        {"VLOGO\\LOGO.VLO", ""},
        {"VLOGO\\FOLDERS.VLO", "VLOGO\r\n"}};
    for (bool usersFile : {false, true}) {
        SCOPED_TRACE(usersFile ? "with a user's file" : "VLOGO's files only");
        auto withFile = files;
        if (usersFile) withFile["VLOGO\\NOTES.TXT"] = "mine";
        auto removal = setup::MakeRemovePlan(setup::Request{}, Drive(withFile));
        ASSERT_TRUE(removal) << removal.why();
        const Plan& plan = removal->plan;
        ASSERT_FALSE(plan.steps.empty());
        EXPECT_EQ(plan.steps[0].to, "AUTOEXEC.BAT");
        bool folderGoes = false, notesGo = false;
        for (const Step& step : plan.steps) {
            folderGoes = folderGoes || (step.kind == Step::Kind::RemoveFolder && step.path == "VLOGO");
            notesGo = notesGo || step.path == "VLOGO\\NOTES.TXT";
        }
        EXPECT_EQ(folderGoes, !usersFile);
        EXPECT_FALSE(notesGo);
    }
}

TEST(Plans, RemoveClearsWhatAnInterruptedInstallLeft) {
    // AUTOEXEC.BAT never changed: its kept copy and scratch file are leftovers.
    DriveState state = Drive({{"MSDOS.SYS", Msdos},
                              {"AUTOEXEC.BAT", Autoexec},
                              {"AUTOEXEC.VLO", Autoexec},
                              {"AUTOEXEC.$$$", "half"},
                              {"VLOGO\\VLOGO.COM", "program"},
                              {"VLOGO\\LOGO1.$$$", "half"}});
    auto removal = setup::MakeRemovePlan(setup::Request{}, state);
    ASSERT_TRUE(removal) << removal.why();
    EXPECT_EQ(removal->plan.leftovers, std::vector<std::string>{"AUTOEXEC.$$$"});
    std::vector<std::string> gone;
    for (const Step& step : removal->plan.steps) gone.push_back(step.path);
    for (const char* path : {"AUTOEXEC.VLO", "VLOGO\\VLOGO.COM", "VLOGO\\LOGO1.$$$", "VLOGO"})
        EXPECT_TRUE(Contains(gone, path)) << path;
}

TEST(Plans, StartupRefusesAWindowsOnAnotherDrive) {
    DriveState state = Drive({{"MSDOS.SYS", "[Paths]\r\nWinDir=D:\\WIN\r\n"}, {"AUTOEXEC.BAT", Autoexec}});
    setup::Request request;
    request.startup = true;
    auto plan = setup::InstallPlan(request, state, Input);
    ASSERT_FALSE(plan);
    EXPECT_NE(plan.why().find("D:\\WIN"), std::string::npos) << plan.why();
}

TEST(Plans, StatusFindsVlogoInTheFolderItsLineNames) {
    DriveState state = Drive({{"MSDOS.SYS", Msdos},
                              {"AUTOEXEC.BAT", "C:\\A\\B\\VLOGO.COM\r\nWIN\r\n"},
                              {"A\\B\\VLOGO.COM", "program"},
                              {"A\\B\\LOGO1.SYS", "logo 1"},
                              {"A\\B\\LOGO2.SYS", "logo 2"},
                              {"A\\B\\LOGO3.SYS", "logo 3"}});
    setup::StatusReport report = setup::MakeStatus(setup::Request{}, state);
    EXPECT_EQ(report.status, 0) << report.verdict;
    EXPECT_EQ(report.folder, "A\\B");
    EXPECT_TRUE(Contains(report.lines, "C:\\AUTOEXEC.BAT: runs C:\\A\\B\\VLOGO.COM (line 1)"));
}

TEST(Plans, AnEarlierInstallsFolderGoesOnlyWhenNothingRunsItAnyMore) {
    std::map<std::string, std::string> files = {{"MSDOS.SYS", Msdos},
                                                {"WINDOWS\\WIN.COM", "x"},
                                                {"AUTOEXEC.VLO", Autoexec},
                                                {"VLOGO\\VLOGO.COM", "program"}};
    struct Case {
        const char* name;
        std::string autoexec;
        bool startup;
        bool oldFolderGoes;
        std::string autoexecAfter;  // "" when AUTOEXEC.BAT is not written
    } cases[] = {
        {"now from the StartUp folder", "C:\\VLOGO\\VLOGO.COM\r\n" + Autoexec, true, true, Autoexec},
        {"a line remove cannot tell stays, and so does its folder",
         "C:\\VLOGO\\VLOGO.COM\r\nIF EXIST C:\\VLOGO\\VLOGO.COM C:\\VLOGO\\VLOGO.COM\r\n" + Autoexec, false, false,
         "IF EXIST C:\\VLOGO\\VLOGO.COM C:\\VLOGO\\VLOGO.COM\r\n@ECHO OFF\r\nPATH C:\\WINDOWS\r\n"
         "C:\\NEW\\VLOGO.COM\r\nWIN\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto withAutoexec = files;
        withAutoexec["AUTOEXEC.BAT"] = c.autoexec;
        setup::Request request;
        request.folder = "NEW";
        request.folderGiven = true;
        request.startup = c.startup;
        auto plan = setup::InstallPlan(request, Drive(withAutoexec), Input);
        ASSERT_TRUE(plan) << plan.why();
        bool oldGoes = false;
        for (const Step& step : plan->steps) oldGoes = oldGoes || step.path == "VLOGO\\VLOGO.COM";
        EXPECT_EQ(oldGoes, c.oldFolderGoes);
        std::string written;
        for (const setup::NewFile& file : plan->files)
            if (file.path == "AUTOEXEC.$$$") written = file.bytes;
        EXPECT_EQ(written, c.autoexecAfter);
    }
}

TEST(Plans, AWinDirThatIsNoDosPathIsNotFollowed) {
    for (const char* windir : {"C:\\..\\..\\ETC", "C:\\WIN\x1B[2J"}) {
        SCOPED_TRACE(windir);
        DriveState state = Drive({{"MSDOS.SYS", std::string("[Paths]\r\nWinDir=") + windir + "\r\n"}});
        EXPECT_EQ(state.windows.folder, "WINDOWS");
    }
    EXPECT_EQ(Drive({{"MSDOS.SYS", "[Paths]\r\nWinDir=C:\\WIN98\r\n"}}).windows.folder, "WIN98");
}

}  // namespace
