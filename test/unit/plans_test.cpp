// The commands' plans made from drives drawn in the test: where each file
// goes first, which step makes VLOGO run (or stop), what a second install
// into another folder and a remove with a user's file in the folder do.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/logo_files.h"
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

// VLOGO's program and logos as install writes them: remove takes out only such.
const std::string Program = std::string("\xE9\x10\x00", 3) + "Runtime error 200 at 0002:0002.";
std::string Logo(char n) { return std::string(logo_files::CopiedSize, n); }

const setup::InstallInput Input{Program, {Logo('1'), Logo('2'), Logo('3')}};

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
                              {"TOOLS\\VLOGO\\VLOGO.COM", Program},
                              {"TOOLS\\VLOGO\\LOGO1.SYS", Logo('1')},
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
        {"LOGO.SYS", Logo('2')},
        {"VLOGO\\VLOGO.COM", Program},
        {"VLOGO\\LOGO1.SYS", Logo('1')},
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
                              {"VLOGO\\VLOGO.COM", Program},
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
                              {"A\\B\\VLOGO.COM", Program},
                              {"A\\B\\LOGO1.SYS", Logo('1')},
                              {"A\\B\\LOGO2.SYS", Logo('2')},
                              {"A\\B\\LOGO3.SYS", Logo('3')}});
    setup::StatusReport report = setup::MakeStatus(setup::Request{}, state);
    EXPECT_EQ(report.status, 0) << report.verdict;
    EXPECT_EQ(report.folder, "A\\B");
    EXPECT_TRUE(Contains(report.lines, "C:\\AUTOEXEC.BAT: runs C:\\A\\B\\VLOGO.COM (line 1)"));
}

TEST(Plans, AnEarlierInstallsFolderGoesOnlyWhenNothingRunsItAnyMore) {
    std::map<std::string, std::string> files = {{"MSDOS.SYS", Msdos},
                                                {"WINDOWS\\WIN.COM", "x"},
                                                {"AUTOEXEC.VLO", Autoexec},
                                                {"VLOGO\\VLOGO.COM", Program},
                                                {"VLOGO\\LOGO.VLO", ""}};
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

const setup::NewFile* WrittenAt(const Plan& plan, const std::string& path) {
    for (const setup::NewFile& file : plan.files)
        if (file.path == path) return &file;
    return nullptr;
}

std::vector<std::string> StepPaths(const Plan& plan) {
    std::vector<std::string> paths;
    for (const Step& step : plan.steps) paths.push_back(step.path);
    return paths;
}

// VLOGO installed in `folder` as install leaves it, AUTOEXEC.BAT running it.
std::map<std::string, std::string> InstalledIn(const std::string& folder) {
    return {{"MSDOS.SYS", Msdos},
            {"WINDOWS\\WIN.COM", "x"},
            {"AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\WINDOWS\r\nC:\\" + folder + "\\VLOGO.COM\r\nWIN\r\n"},
            {"AUTOEXEC.VLO", Autoexec},
            {folder + "\\VLOGO.COM", Program},
            {folder + "\\LOGO1.SYS", Logo('1')},
            {folder + "\\LOGO2.SYS", Logo('2')},
            {folder + "\\LOGO3.SYS", Logo('3')},
            {folder + "\\LOGO.VLO", ""},
            {folder + "\\FOLDERS.VLO", folder + "\r\n"}};
}

TEST(Plans, WinDirIsFollowedOnlyAsAPlainPathOnC) {
    struct Case {
        std::string windir;
        std::string folder;      // followed: where Windows is
        bool refused;            // not followed: install --startup (and ME) refused with the reason
        const char* saying;      // in the refusal
    } cases[] = {
        {"C:\\WINDOWS", "WINDOWS", false, ""},
        {"c:\\windows", "windows", false, ""},  // lower case is C: all the same
        {"C:\\WIN98\\", "WIN98", false, ""},
        {"\\\\server\\share", "WINDOWS", true, "network path"},
        {"C:\\" + std::string(297, 'A'), "WINDOWS", true, "300 characters"},
        {"C:\\" + std::string(62, 'A'), std::string(62, 'A'), false, ""},  // 65 characters: refused
        {"C:\\" + std::string(61, 'A'), std::string(61, 'A'), false, ""},  // 64: the longest followed
        {"C:\\..\\..\\ETC", "WINDOWS", true, "not a plain path"},
        {"C:\\WIN\x1B[2J", "WINDOWS", true, "byte no DOS path holds"},
        {"WINDOWS", "WINDOWS", true, "not a path on C:"},
    };
    cases[5].refused = true, cases[5].folder = "WINDOWS", cases[5].saying = "65 characters";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windir);
        DriveState state = Drive({{"MSDOS.SYS", "[Paths]\r\nWinDir=" + c.windir + "\r\n"}, {"IO.SYS", "x"}});
        EXPECT_EQ(state.windows.folder, c.folder);
        EXPECT_EQ(state.windows.otherDrive, "");
        EXPECT_EQ(!state.windows.refused.empty(), c.refused) << state.windows.refused;
        for (bool millennium : {false, true}) {
            SCOPED_TRACE(millennium ? "Windows ME" : "--startup");
            DriveState asked = state;
            asked.windows.millennium = millennium;
            setup::Request request;
            request.startup = !millennium;
            auto plan = setup::InstallPlan(request, asked, Input);
            EXPECT_EQ(!plan, c.refused);
            if (!plan) {
                EXPECT_NE(plan.why().find(c.saying), std::string::npos) << plan.why();
                EXPECT_NE(plan.why().find("nothing was changed"), std::string::npos) << plan.why();
            }
        }
    }
}

TEST(Plans, StartupRefusesAWinDirThatIsVlogosFolder) {
    for (const char* windir : {"C:\\VLOGO", "C:\\vlogo\\WIN"}) {
        SCOPED_TRACE(windir);
        DriveState state = Drive({{"MSDOS.SYS", std::string("[Paths]\r\nWinDir=") + windir + "\r\n"}, {"IO.SYS", "x"}});
        setup::Request request;
        request.startup = true;
        auto plan = setup::InstallPlan(request, state, Input);
        ASSERT_FALSE(plan);
        EXPECT_NE(plan.why().find("is VLOGO's folder"), std::string::npos) << plan.why();
        EXPECT_TRUE(setup::InstallPlan(setup::Request{}, state, Input)) << "AUTOEXEC.BAT's way needs no StartUp folder";
    }
}

TEST(Plans, StartupAfterAnInstallMovesVlogoAndBackAgain) {
    const std::string batch = "WINDOWS\\Start Menu\\Programs\\StartUp\\VLOGO.BAT";
    // --startup after an install: the batch file, then AUTOEXEC.BAT without the line.
    DriveState state = Drive(InstalledIn("VLOGO"));
    setup::Request startup;
    startup.startup = true;
    auto plan = setup::InstallPlan(startup, state, Input);
    ASSERT_TRUE(plan) << plan.why();
    ASSERT_NE(WrittenAt(*plan, "AUTOEXEC.$$$"), nullptr);
    EXPECT_EQ(WrittenAt(*plan, "AUTOEXEC.$$$")->bytes, Autoexec);
    ASSERT_NE(WrittenAt(*plan, "WINDOWS\\Start Menu\\Programs\\StartUp\\VLOGO.$$$"), nullptr);
    std::vector<std::string> steps;
    for (const Step& step : plan->steps) steps.push_back(step.to);
    EXPECT_EQ(steps, (std::vector<std::string>{batch, "AUTOEXEC.BAT"})) << "the new place first";

    // And back: AUTOEXEC.BAT runs it again, then the batch file goes.
    auto back = InstalledIn("VLOGO");
    back["AUTOEXEC.BAT"] = Autoexec;
    back[batch] = "@ECHO OFF\r\nC:\\VLOGO\\VLOGO.COM\r\nCLS\r\n";
    DriveState started = Drive(back);
    started.installedFolder = "VLOGO";
    plan = setup::InstallPlan(setup::Request{}, started, Input);
    ASSERT_TRUE(plan) << plan.why();
    ASSERT_NE(WrittenAt(*plan, "AUTOEXEC.$$$"), nullptr);
    EXPECT_NE(WrittenAt(*plan, "AUTOEXEC.$$$")->bytes.find("C:\\VLOGO\\VLOGO.COM"), std::string::npos);
    ASSERT_EQ(plan->steps.size(), 2u);
    EXPECT_EQ(plan->steps[0].to, "AUTOEXEC.BAT");
    EXPECT_EQ(plan->steps[1].kind, Step::Kind::Delete);
    EXPECT_EQ(plan->steps[1].path, batch);
}

TEST(Plans, StatusAndRemoveWorkOnTheFolderGivenNotTheOneTheLineNames) {
    auto files = InstalledIn("TOOLS");
    for (const auto& [path, bytes] : InstalledIn("VLOGO"))
        if (path.rfind("VLOGO\\", 0) == 0) files[path] = bytes;
    DriveState state = Drive(files);
    ASSERT_EQ(state.installedFolder, "TOOLS");
    setup::Request request;
    request.folder = "VLOGO";
    request.folderGiven = true;
    setup::StatusReport report = setup::MakeStatus(request, state);
    EXPECT_EQ(report.folder, "VLOGO");
    EXPECT_EQ(report.command, "C:\\VLOGO\\VLOGO.COM");
    EXPECT_EQ(report.files.front().path, "C:\\VLOGO\\VLOGO.COM");
    auto removal = setup::MakeRemovePlan(request, state);
    ASSERT_TRUE(removal) << removal.why();
    EXPECT_EQ(removal->folder, "VLOGO");
    for (const std::string& path : StepPaths(removal->plan)) EXPECT_EQ(path.rfind("TOOLS", 0), std::string::npos) << path;
    EXPECT_TRUE(Contains(StepPaths(removal->plan), "VLOGO\\LOGO1.SYS"));
}

TEST(Plans, RemoveTakesOutOnlyVlogosOwnFiles) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::vector<std::string> gone, stay;
    } cases[] = {
        {"a hand-written line naming C:\\WINDOWS",
         {{"MSDOS.SYS", Msdos},
          {"AUTOEXEC.BAT", "C:\\WINDOWS\\VLOGO.COM\r\nWIN\r\n"},
          {"WINDOWS\\WIN.COM", "x"},
          {"WINDOWS\\VLOGO.COM", Program},
          {"WINDOWS\\LOGO1.SYS", Logo('u')}},
         {"AUTOEXEC.BAT"},
         {"WINDOWS\\LOGO1.SYS", "WINDOWS\\VLOGO.COM", "WINDOWS"}},
        {"files of VLOGO's names not as install writes them",
         [] {
             auto files = InstalledIn("VLOGO");
             files["VLOGO\\LOGO2.SYS"] = "a logo of mine";
             files["VLOGO\\VLOGO.COM"] = "another program";
             return files;
         }(),
         {"VLOGO\\LOGO1.SYS", "VLOGO\\LOGO3.SYS", "VLOGO\\LOGO.VLO", "VLOGO\\FOLDERS.VLO"},
         {"VLOGO\\LOGO2.SYS", "VLOGO\\VLOGO.COM", "VLOGO"}},
        {"as install left it", InstalledIn("VLOGO"),
         {"VLOGO\\VLOGO.COM", "VLOGO\\LOGO1.SYS", "VLOGO\\LOGO.VLO", "VLOGO"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto removal = setup::MakeRemovePlan(setup::Request{}, Drive(c.files));
        ASSERT_TRUE(removal) << removal.why();
        std::vector<std::string> paths = StepPaths(removal->plan);
        for (const setup::NewFile& file : removal->plan.files) paths.push_back(file.path);
        for (const Step& step : removal->plan.steps) paths.push_back(step.to);
        for (const std::string& path : c.gone) EXPECT_TRUE(Contains(paths, path) || (path == "AUTOEXEC.BAT")) << path;
        for (const std::string& path : c.stay) EXPECT_FALSE(Contains(StepPaths(removal->plan), path)) << path;
        bool said = false;
        for (const std::string& line : removal->plan.report) said = said || line.find("stay") != std::string::npos;
        EXPECT_EQ(said, !c.stay.empty());
    }
}

TEST(Plans, AFoldersNoteWhereNoInstallWasIsNotObeyed) {
    // C:\TOOLS was the user's, empty; a FOLDERS.VLO planted in C:\TOOLS\VLOGO names it.
    DriveState state = Drive({{"MSDOS.SYS", Msdos}, {"WINDOWS\\WIN.COM", "x"}, {"AUTOEXEC.BAT", Autoexec},
                              {"TOOLS\\VLOGO\\FOLDERS.VLO", "TOOLS\r\nTOOLS\\VLOGO\r\n"}});
    setup::Request request;
    request.folder = "TOOLS\\VLOGO";
    request.folderGiven = true;
    auto plan = setup::InstallPlan(request, state, Input);
    ASSERT_TRUE(plan) << plan.why();
    const setup::NewFile* note = WrittenAt(*plan, "TOOLS\\VLOGO\\FOLDERS.$$$");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->bytes, "") << "it names no folder: both were there before";
    EXPECT_TRUE(Contains(StepPaths(*plan), "TOOLS\\VLOGO\\FOLDERS.$$$"));
    bool said = false;
    for (const std::string& line : plan->report) said = said || line.find("not obeyed") != std::string::npos;
    EXPECT_TRUE(said);

    // remove of that folder before any install: nothing of it obeyed, nothing changed.
    auto removal = setup::MakeRemovePlan(request, state);
    ASSERT_TRUE(removal) << removal.why();
    EXPECT_TRUE(removal->plan.Empty());
    EXPECT_TRUE(removal->nothingInstalled);
    // With a user's file of VLOGO's name beside it, the same.
    DriveState withFile = Drive({{"MSDOS.SYS", Msdos}, {"AUTOEXEC.BAT", Autoexec},
                                 {"TOOLS\\VLOGO\\FOLDERS.VLO", "TOOLS\r\nTOOLS\\VLOGO\r\n"},
                                 {"TOOLS\\VLOGO\\LOGO1.SYS", Logo('u')}});
    removal = setup::MakeRemovePlan(request, withFile);
    ASSERT_TRUE(removal) << removal.why();
    EXPECT_TRUE(removal->plan.steps.empty());
}

TEST(Plans, ALogoSysVlogoCannotReplace) {
    auto files = InstalledIn("VLOGO");
    files.erase("VLOGO\\LOGO.VLO");
    files["LOGO.SYS"] = "Windows' logo";
    // Read-only: its bit cleared (the rest kept), its attributes noted for remove.
    DriveState state = Drive(files);
    state.logoSysAttributes = setup::Attributes{true, true, false, true};
    auto plan = setup::InstallPlan(setup::Request{}, state, Input);
    ASSERT_TRUE(plan) << plan.why();
    const setup::NewFile* cleared = WrittenAt(*plan, "LOGO.$$$");
    ASSERT_NE(cleared, nullptr);
    EXPECT_EQ(cleared->bytes, "Windows' logo");
    EXPECT_EQ(cleared->attributes, (setup::Attributes{false, true, false, true}));
    EXPECT_EQ(cleared->takesModeOf, "");
    ASSERT_NE(WrittenAt(*plan, "VLOGO\\ATTRIBS.VLO"), nullptr);
    EXPECT_EQ(WrittenAt(*plan, "VLOGO\\ATTRIBS.VLO")->bytes, "LOGO.SYS=RHA\r\n");
    int lines = 0;
    for (const std::string& line : plan->report) lines += line.find("read-only") != std::string::npos;
    EXPECT_EQ(lines, 1);
    // status warns while it is so.
    setup::StatusReport report = setup::MakeStatus(setup::Request{}, state);
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_NE(report.warnings[0].find("read-only"), std::string::npos);
    EXPECT_FALSE(report.nextStartPutsOne);
    // A folder of that name: refused.
    DriveState folder = Drive(InstalledIn("VLOGO"), {"LOGO.SYS"});
    plan = setup::InstallPlan(setup::Request{}, folder, Input);
    ASSERT_FALSE(plan);
    EXPECT_NE(plan.why().find("C:\\LOGO.SYS is a folder"), std::string::npos) << plan.why();
    EXPECT_EQ(setup::MakeStatus(setup::Request{}, folder).warnings.size(), 1u);
}

TEST(Plans, RemoveGivesLogoSysBackWithItsAttributes) {
    struct Case {
        const char* note;
        setup::Attributes attributes;
    } cases[] = {
        {"LOGO.SYS=RHSA\r\n", {true, true, true, true}},
        {"LOGO.SYS=H\r\n", {false, true, false, false}},
        {"", {}},
        {"LOGO.SYS=XYZ\r\n", {}},  // not as install writes it: nothing read from it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        auto files = InstalledIn("VLOGO");
        files["VLOGO\\LOGO.VLO"] = "Windows' logo";
        files["LOGO.SYS"] = Logo('2');
        if (*c.note != 0) files["VLOGO\\ATTRIBS.VLO"] = c.note;
        auto removal = setup::MakeRemovePlan(setup::Request{}, Drive(files));
        ASSERT_TRUE(removal) << removal.why();
        const setup::NewFile* back = WrittenAt(removal->plan, "LOGO.$$$");
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->bytes, "Windows' logo");
        EXPECT_EQ(back->attributes, c.attributes);
        if (*c.note != 0) {
            EXPECT_TRUE(Contains(StepPaths(removal->plan), "VLOGO\\ATTRIBS.VLO"));
        }
    }
}

TEST(Plans, RemoveWhereVlogoNeverWasChangesNothing) {
    for (const std::string& autoexec : {Autoexec, std::string()}) {
        std::map<std::string, std::string> files = {{"MSDOS.SYS", Msdos}, {"WINDOWS\\WIN.COM", "x"}, {"LOGO.SYS", "mine"}};
        if (!autoexec.empty()) files["AUTOEXEC.BAT"] = autoexec;
        auto removal = setup::MakeRemovePlan(setup::Request{}, Drive(files));
        ASSERT_TRUE(removal) << removal.why();
        EXPECT_TRUE(removal->nothingInstalled);
        EXPECT_TRUE(removal->plan.Empty());
    }
    auto removal = setup::MakeRemovePlan(setup::Request{}, Drive(InstalledIn("VLOGO")));
    ASSERT_TRUE(removal);
    EXPECT_FALSE(removal->nothingInstalled);
}

}  // namespace

namespace {

// What install does with a folder that holds files of VLOGO's names: each
// file VLOGO's (by remove's rule) is written over; a file that is not
// VLOGO's is refused in one line naming it, and nothing is planned.
TEST(Plans, InstallWritesOverOnlyVlogosOwnFiles) {
    auto logo = [](char n) { return Logo(n); };
    struct Case {
        const char* name;
        std::map<std::string, std::string> folder;  // in C:\VLOGO
        const char* refused;                       // the file named, or nullptr: installed
    } cases[] = {
        {"a text file of the user's as LOGO1.SYS", {{"LOGO1.SYS", "my own text file!!\r\n"}}, "C:\\VLOGO\\LOGO1.SYS"},
        {"a standard logo of 129,078 bytes", {{"LOGO2.SYS", std::string(129078, 'u')}}, "C:\\VLOGO\\LOGO2.SYS"},
        {"a program of the user's as VLOGO.COM", {{"VLOGO.COM", "MZ another program"}}, "C:\\VLOGO\\VLOGO.COM"},
        {"a logo of VLOGO's size beside the user's files", {{"LOGO1.SYS", logo('u')}, {"NOTES.TXT", "mine"}},
         "C:\\VLOGO\\LOGO1.SYS"},
        {"a LOGO.VLO beside the user's files", {{"LOGO.VLO", "mine"}, {"NOTES.TXT", "mine"}}, nullptr},
        {"an ATTRIBS.VLO beside the user's files", {{"ATTRIBS.VLO", "mine"}, {"NOTES.TXT", "mine"}},
         "C:\\VLOGO\\ATTRIBS.VLO"},
        {"a FOLDERS.VLO beside the user's files", {{"FOLDERS.VLO", "mine"}, {"NOTES.TXT", "mine"}},
         "C:\\VLOGO\\FOLDERS.VLO"},
        {"logos put there by hand, as README says", {{"LOGO1.SYS", logo('a')}, {"LOGO2.SYS", logo('b')}}, nullptr},
        {"by hand with VLOGO.COM, beside the user's files",
         {{"VLOGO.COM", Program}, {"LOGO1.SYS", logo('a')}, {"README.TXT", "mine"}}, nullptr},
        {"the same bytes install writes, beside the user's files",
         {{"LOGO1.SYS", logo('1')}, {"NOTES.TXT", "mine"}}, nullptr},
        {"an earlier install's", {{"VLOGO.COM", Program}, {"LOGO1.SYS", logo('x')}, {"LOGO.VLO", ""},
                                  {"FOLDERS.VLO", "VLOGO\r\n"}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> files = {{"MSDOS.SYS", Msdos}, {"WINDOWS\\WIN.COM", "x"},
                                                    {"AUTOEXEC.BAT", Autoexec}};
        for (const auto& [name, bytes] : c.folder) files["VLOGO\\" + name] = bytes;
        auto plan = setup::InstallPlan(setup::Request{}, Drive(files), Input);
        if (c.refused == nullptr) {
            EXPECT_TRUE(plan) << plan.why();
            continue;
        }
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.why(), std::string(c.refused) +
                                  " is there and is not VLOGO's: nothing was changed; move it or name another --folder");
    }
}

// On a disk vlogo-setup makes 8.3 names only: a StartUp folder that is not
// there (Windows makes its long-named folders at its first start) is refused
// from the plan; on a mounted folder it is made.
TEST(Plans, StartupOnADiskNeedsTheStartUpFolderWindowsMakes) {
    for (bool disk : {true, false}) {
        for (bool millennium : {false, true}) {
            SCOPED_TRACE(std::string(disk ? "a disk" : "a mounted folder") + (millennium ? ", Windows ME" : ""));
            DriveState state = Drive({{"MSDOS.SYS", Msdos}, {"WINDOWS\\WIN.COM", "x"}, {"AUTOEXEC.BAT", Autoexec}});
            state.shortNamesOnly = disk;
            state.windows.millennium = millennium;
            setup::Request request;
            request.startup = !millennium;
            auto plan = setup::InstallPlan(request, state, Input);
            if (!disk) {
                ASSERT_TRUE(plan) << plan.why();
                EXPECT_TRUE(Contains(plan->folders, "WINDOWS\\Start Menu\\Programs\\StartUp"));
                continue;
            }
            ASSERT_FALSE(plan);
            EXPECT_EQ(plan.why(), std::string("C:\\WINDOWS\\Start Menu\\Programs\\StartUp is not on the drive: Windows "
                                              "makes it at its first start: nothing was changed; start Windows once") +
                                      (millennium ? "" : ", or install without --startup"));
        }
    }
    // With the folder there (Windows has started), a disk's install goes on.
    DriveState state = Drive({{"MSDOS.SYS", Msdos}, {"WINDOWS\\WIN.COM", "x"}, {"AUTOEXEC.BAT", Autoexec}},
                             {"WINDOWS\\Start Menu\\Programs\\StartUp"});
    state.shortNamesOnly = true;
    setup::Request request;
    request.startup = true;
    auto plan = setup::InstallPlan(request, state, Input);
    ASSERT_TRUE(plan) << plan.why();
    EXPECT_TRUE(plan->folders == std::vector<std::string>{"VLOGO"});
}

// A C:\LOGO.SYS VLOGO cannot replace: VLOGO runs, and stops before it puts a
// logo in place; the verdict and changesLogo say so.
TEST(Plans, StatusSaysWhenVlogoRunsButCannotPutALogoInPlace) {
    struct Case {
        const char* name;
        bool readOnly, folder, changes;
    } cases[] = {
        {"a LOGO.SYS VLOGO replaces", false, false, true},
        {"a read-only LOGO.SYS", true, false, false},
        {"a folder named LOGO.SYS", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto files = InstalledIn("VLOGO");
        if (!c.folder) files["LOGO.SYS"] = Logo('1');
        DriveState state = Drive(files, c.folder ? std::vector<std::string>{"LOGO.SYS"} : std::vector<std::string>{});
        state.logoSysAttributes.readOnly = c.readOnly;
        setup::StatusReport report = setup::MakeStatus(setup::Request{}, state);
        EXPECT_TRUE(report.runs);
        EXPECT_EQ(report.changesLogo, c.changes);
        EXPECT_EQ(report.status, 0);
        EXPECT_EQ(report.verdict, c.changes ? "VLOGO is installed and runs at every start"
                                            : "VLOGO is installed and runs at every start, but cannot put a logo in "
                                              "place as C:\\LOGO.SYS (see the warning)");
        EXPECT_EQ(report.warnings.size(), c.changes ? 0u : 1u);
    }
}

}  // namespace
