// AUTOEXEC.BAT and MSDOS.SYS as Windows 95/98 and their users leave them:
// where VLOGO's line lands, that it comes out byte for byte, and what counts.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "setup/startup_files.h"
#include "startup/startup_files.h"

namespace {

const std::string Command = "C:\\VLOGO\\VLOGO.COM";
const std::string Ours = Command + "\r\n";

// A drive's files as the rules ask for them ("C:\\MENU.BAT"): those it holds, with their bytes, and those it could
// not read.
struct FakeDrive {
    std::map<std::string, std::string> files;
    std::set<std::string> unreadable;
    std::vector<std::string> asked;

    static startup::Entry LookUp(void* context, const char* path, startup::Text* bytes) {
        auto* drive = static_cast<FakeDrive*>(context);
        drive->asked.push_back(path);
        if (drive->unreadable.count(path) != 0) return startup::Entry::Unreadable;
        auto found = drive->files.find(path);
        if (found == drive->files.end()) return startup::Entry::Missing;
        if (bytes != nullptr) *bytes = startup::Text{found->second.data(), found->second.size()};
        return startup::Entry::File;
    }
    startup::Drive Drive() { return startup::Drive{&LookUp, this}; }
};

// The number of the line that starts at `offset`: a line ends at a CR,
// with the byte after it, or at an LF alone.
std::size_t LineAt(const std::string& text, std::size_t offset) {
    std::size_t number = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        if (text[i] == '\r') ++i;
        if (i < offset) ++number;
    }
    return number;
}

// Each file, with the line added where DOS runs it before Windows; a second
// add changes nothing, CommandLine finds the line, and taking it out gives
// back the file byte for byte.
TEST(Autoexec, TheLineLandsWhereDosRunsItBeforeWindowsAndComesOutWithoutATrace) {
    struct Case {
        const char* name;
        std::string head, tail;  // the file is head + tail; the line goes between them
        std::string added = Ours;
    } cases[] = {
        {"empty", "", ""},
        {"Windows 98 setup's own", "SET BLASTER=A220 I5 D1 T4 P330\r\nPATH C:\\WINDOWS;C:\\WINDOWS\\COMMAND\r\n", ""},
        {"before WIN", "@ECHO OFF\r\nLH C:\\MOUSE.COM /Y\r\nPATH C:\\WINDOWS\r\n", "WIN\r\n"},
        {"before WIN inside IF EXIST", "@ECHO OFF\r\n", "IF EXIST C:\\WINDOWS\\WIN.COM WIN\r\nECHO back in DOS\r\n"},
        {"before the CHOICE an IF NOT ERRORLEVEL reads", "", "CHOICE /C:YN Windows\r\nIF NOT ERRORLEVEL 2 WIN\r\n"},
        {"before the program, after the lines that keep its code", "SET A=1\r\n",
         "C:\\UTIL\\ASK.EXE\r\nECHO.\r\n@REM the answer\r\nIF ERRORLEVEL 1 C:\\WINDOWS\\WIN\r\n"},
        {"before a string test", "SET X=1\r\n", "IF \"%CONFIG%\"==\"WIN\" C:\\WINDOWS\\WIN.COM\r\n"},
        {"before a string test with blanks", "", "if %config% == win win\r\n"},
        {"before CALL C:\\WINDOWS\\WIN.COM", "PATH C:\\WINDOWS\r\n", "CALL C:\\WINDOWS\\WIN.COM\r\n"},
        {"before C:\\WINDOWS\\WIN", "PATH C:\\WINDOWS\r\n", "C:\\WINDOWS\\WIN\r\n"},
        {"before bare win.com", "SET TEMP=C:\\TEMP\r\n", "  win.com\r\n"},
        {"before WIN /D:M", "SET TEMP=C:\\TEMP\r\n", "WIN /D:M\r\n"},
        {"before WIN/D:M", "SET TEMP=C:\\TEMP\r\n", "@WIN/D:M\r\n"},
        {"before LOADHIGH with switches", "SET TEMP=C:\\TEMP\r\n", "lh /L:0;1,45456 /S win\r\n"},
        {"words that only look like WIN", "ECHO WIN\r\nREM WIN\r\nSET WIN=1\r\nCALL C:\\WINDOWS\\WINSTART.BAT\r\nWINFILE\r\n",
         ""},
        {"a GOTO forward to the WIN label", "GOTO WIN\r\n: win\r\n", "WIN\r\n"},
        {"before EXIT", "ECHO hi\r\n", "@exit\r\nREM after\r\n"},
        {"before a GOTO back to a loop's label", ":TOP\r\nMENU\r\n", "GOTO TOP\r\n"},
        {"a GOTO forward is no loop", "GOTO END\r\nREM skipped\r\n:END\r\n", ""},
        {"a menu that jumps past the loop's end", ":MENU\r\n",
         "CHOICE /C:WD Windows or DOS\r\nIF ERRORLEVEL 2 GOTO DOS\r\nIF ERRORLEVEL 1 GOTO WIN\r\nGOTO MENU\r\n:WIN\r\nWIN\r\nGOTO END\r\n"
         ":DOS\r\nECHO DOS\r\n:END\r\n"},
        {"a CHOICE menu: before CHOICE, whose code the IF ERRORLEVELs read",
         "@ECHO OFF\r\nPATH C:\\WINDOWS;C:\\WINDOWS\\COMMAND\r\n",
         "CHOICE /C:WD /T:W,5 Windows or DOS\r\nECHO.\r\nIF ERRORLEVEL 2 GOTO DOS\r\nIF ERRORLEVEL 1 GOTO WINDOWS\r\n"
         ":DOS\r\nGOTO END\r\n:WINDOWS\r\nC:\\WINDOWS\\WIN\r\n:END\r\n"},
        {"a start-up menu's GOTO %CONFIG%", "@ECHO OFF\r\nPATH C:\\WINDOWS\r\n",
         "GOTO %CONFIG%\r\n:NORMAL\r\nSET BLASTER=A220\r\nGOTO END\r\n:GAMES\r\nLH C:\\MOUSE.COM\r\n:END\r\n"},
        {"a GOTO to a label longer than 8 characters that another shares", "@ECHO OFF\r\n",
         "GOTO WINDOWS95\r\n:WINDOWS98\r\nSET SEEN=98\r\nWIN\r\n:WINDOWS95\r\nSET SEEN=95\r\nWIN\r\n"},
        {"a GOTO to a long label of its own", "GOTO WINDOWS95\r\n:windows95\r\nSET SEEN=95\r\n", "WIN\r\n"},
        {"a GOTO to a missing label", "PATH C:\\WINDOWS\r\n", "GOTO NOWHERE\r\nWIN\r\n"},
        {"before the end-of-file mark", "PATH C:\\WINDOWS\r\n", "\x1A"},
        {"only the mark", "", "\x1A"},
        {"the mark in the middle, a WIN after it", "PATH C:\\WINDOWS\r\n", std::string("\x1AWIN\r\n\0\xFF", 8)},
        {"the mark right after the last line", "PATH C:\\WINDOWS", "\x1A", "\r\n" + Command},
        {"WIN right before the mark", "", "WIN\x1A"},
        {"WIN ended by a CR alone, last", "@ECHO OFF\r\n", "WIN\r"},
        {"our line after the mark is not read", "PATH C:\\WINDOWS\r\n", "\x1A" + Ours},
        // COMMAND.COM ends lines at CR only: first, with CR LF, is the one
        // place where it and a shell that ends lines at LF both run the line.
        {"LF alone", "", "@ECHO OFF\nPATH C:\\WINDOWS\nWIN\n"},
        {"LF alone, no final ending", "", "@ECHO OFF\nPATH C:\\WINDOWS"},
        {"LF alone and the mark", "", "PATH C:\\WINDOWS\n\x1A"},
        {"mixed endings", "", "@ECHO OFF\r\nPATH C:\\WINDOWS\nWIN\r\n"},
        // COMMAND.COM drops the byte after a CR, whatever it is.
        {"a CR alone, then a blank and WIN", "SET A=B\r ", "C:\\WINDOWS\\WIN\r\n"},
        {"a CR alone eats a letter", "@ECHO OFF\rPPROMPT $P$G\r\n", "WIN\r\n"},
        {"a CR alone before the last line", "PATH C:\\WINDOWS\rXSET A=B\r\n", ""},
        {"a CR alone at the end", "PATH C:\\WINDOWS\r", "", "\n" + Command + "\r"},
        {"a CR alone before the mark", "PATH C:\\WINDOWS\r", "\x1A\r\n", "\n" + Command + "\r"},
        {"CR CR LF is a line feed line", "", "@ECHO OFF\r\r\nWIN\r\n"},
        {"a label after a CR alone is not GOTO's", "",
         "GOTO START\r\nREM\r :START\r\nWIN\r\n"},
        {"a label after CR LF is", "GOTO START\r\nREM\r\n:START\r\n", "WIN\r\n"},
        {"no final ending", "PATH C:\\WINDOWS", "", "\r\n" + Command},
        {"one line of blanks without ending", "   ", "", "\r\n" + Command},
        {"ANSI colours", "@ECHO OFF\r\nECHO \x1B[1;33mGood morning\x1B[0m\x07\r\n", "WIN\r\n"},
        {"code page 437 box", "ECHO \xC9\xCD\xCD\xBB\r\nECHO \xBA\x81\xBA\r\n", ""},
    };
    for (const Case& c : cases) {
        std::string before = c.head + c.tail, expected = c.head + c.added + c.tail;
        std::string added = setup::AddCommand(before, Command);
        EXPECT_EQ(added, expected) << c.name;
        EXPECT_EQ(setup::CommandLine(before, Command), std::nullopt) << c.name;
        std::size_t ours = c.head.size() + c.added.find_first_not_of("\r\n");
        EXPECT_EQ(setup::CommandLine(added, Command), LineAt(expected, ours)) << c.name;
        EXPECT_EQ(setup::AddCommand(added, Command), added) << c.name << ": a second time changes nothing";
        setup::Removal removal = setup::RemoveCommand(added, Command);
        EXPECT_EQ(removal.text, before) << c.name;
        EXPECT_TRUE(removal.unclearLines.empty()) << c.name;
    }
}

// A line of ours that DOS runs where it is stays as the user left it; one
// that DOS does not run before Windows moves, as it was written.
TEST(Autoexec, AnExistingLineStaysWhereItRunsAndMovesWhereItDoesNot) {
    struct Case {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"already there, any case", "@c:\\vlogo\\vlogo.com\r\nWIN\r\n", "@c:\\vlogo\\vlogo.com\r\nWIN\r\n"},
        {"already there, edited", "ECHO.\r\n  C:\\VLOGO\\VLOGO >NUL  \r\nWIN\r\n",
         "ECHO.\r\n  C:\\VLOGO\\VLOGO >NUL  \r\nWIN\r\n"},
        {"inside a loop", ":TOP\r\n" + Ours + "MENU\r\nGOTO TOP\r\n", ":TOP\r\n" + Ours + "MENU\r\nGOTO TOP\r\n"},
        {"after a forward GOTO that every start takes", "GOTO GO\r\n:GO\r\n" + Ours + "WIN\r\n",
         "GOTO GO\r\n:GO\r\n" + Ours + "WIN\r\n"},
        {"after WIN", "PATH C:\\WINDOWS\r\nWIN\r\n" + Ours, "PATH C:\\WINDOWS\r\n" + Ours + "WIN\r\n"},
        {"after WIN, edited, last without ending", "WIN\r\n@C:\\VLOGO\\VLOGO.COM > NUL",
         "@C:\\VLOGO\\VLOGO.COM > NUL\r\nWIN"},
        {"after WIN twice", "WIN\r\n" + Ours + "c:\\vlogo\\vlogo\r\n", Ours + "WIN\r\n"},
        {"after IF EXIST ... WIN", "IF EXIST C:\\WINDOWS\\WIN.COM WIN\r\n" + Ours,
         Ours + "IF EXIST C:\\WINDOWS\\WIN.COM WIN\r\n"},
        {"after EXIT", "ECHO hi\r\nEXIT\r\n" + Ours, "ECHO hi\r\n" + Ours + "EXIT\r\n"},
        {"second in an LF file", "ECHO hi\n" + Command + "\nWIN\n", Ours + "ECHO hi\nWIN\n"},
        {"first in an LF file, with LF", Command + "\nWIN\n", Ours + "WIN\n"},
        {"first in an LF file, with CR LF", Ours + "WIN\n", Ours + "WIN\n"},
        {"behind a loop it never leaves", ":TOP\r\nMENU\r\nGOTO TOP\r\n" + Ours,
         ":TOP\r\nMENU\r\n" + Ours + "GOTO TOP\r\n"},
        {"after a WIN behind a CR alone", "SET A=B\r C:\\WINDOWS\\WIN\r\n" + Ours,
         "SET A=B\r " + Ours + "C:\\WINDOWS\\WIN\r\n"},
        {"its first letter eaten by a CR alone", "SET A=B\r" + Ours + "WIN\r\n",
         "SET A=B\r" + Ours + Ours + "WIN\r\n"},
        {"in a menu's branch that Windows skips", ":MENU\r\nIF ERRORLEVEL 1 GOTO WIN\r\n" + Ours + "GOTO MENU\r\n:WIN\r\nWIN\r\n",
         ":MENU\r\n" + Ours + "IF ERRORLEVEL 1 GOTO WIN\r\nGOTO MENU\r\n:WIN\r\nWIN\r\n"},
    };
    for (const Case& c : cases) {
        std::string added = setup::AddCommand(c.before, Command);
        EXPECT_EQ(added, c.after) << c.name;
        EXPECT_NE(setup::CommandLine(added, Command), std::nullopt) << c.name;
        EXPECT_EQ(setup::CommandLine(c.before, Command).has_value(), c.before == c.after) << c.name;
    }
}

TEST(Autoexec, CommandLineCountsOnlyALineDosRunsAtEveryStartBeforeWindows) {
    struct Case {
        const char* name;
        std::string file;
        std::optional<std::size_t> line;
    } cases[] = {
        {"first line", Ours + "WIN\r\n", 1},
        {"the second of two", "WIN\r\n" + Ours + "PATH C:\\DOS\r\n" + Ours, std::nullopt},
        {"before WIN, after one behind it", "ECHO\r\n" + Ours + "WIN\r\n" + Ours, 2},
        {"only after the mark", "PATH C:\\DOS\r\n\x1A" + Ours, std::nullopt},
        {"inside IF", "IF EXIST " + Command + " " + Ours, std::nullopt},
        {"in one section of a start-up menu", "GOTO %CONFIG%\r\n:NORMAL\r\n" + Ours + "GOTO END\r\n:END\r\n",
         std::nullopt},
        {"after a conditional EXIT", "IF ERRORLEVEL 1 EXIT\r\n" + Ours, std::nullopt},
        {"after a conditional GOTO back", ":TOP\r\nIF ERRORLEVEL 1 GOTO TOP\r\n" + Ours, 3},
        {"first with CR LF in an LF file", Ours + "PATH C:\\DOS\nWIN\n", 1},
        {"second in an LF file", "PATH C:\\DOS\n" + Ours + "WIN\n", std::nullopt},
        {"another folder's", "C:\\OTHER\\VLOGO.COM\r\n", std::nullopt},
        {"after a CR alone and a blank", "SET A=B\r " + Ours + "WIN\r\n", 2},
        {"its first letter eaten by a CR alone", "SET A=B\r" + Ours + "WIN\r\n", std::nullopt},
        {"after WIN behind a CR alone", "SET A=B\r WIN\r\n" + Ours, std::nullopt},
        {"a longer name", "C:\\VLOGO\\VLOGO.COMX\r\nC:\\VLOGO\\VLOGOS.COM\r\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(setup::CommandLine(c.file, Command), c.line) << c.name;
}

// Hand edits come out with their endings; what cannot be told apart from
// the user's own stays and is named by its line.
TEST(Autoexec, RemoveTakesOutHandEditedLinesAndNamesUnclearOnes) {
    struct Case {
        const char* name;
        std::string before, after;
        std::vector<std::size_t> unclear;
    } cases[] = {
        {"any case", "@ECHO OFF\r\nc:\\vlogo\\vlogo.com\r\nWIN\r\n", "@ECHO OFF\r\nWIN\r\n", {}},
        {"@ and blanks", " @ \tC:\\VLOGO\\VLOGO.COM  \t\r\nWIN\r\n", "WIN\r\n", {}},
        {"> NUL", "C:\\VLOGO\\VLOGO.COM > NUL\r\nWIN\r\n", "WIN\r\n", {}},
        {">NUL, no .COM", "C:\\VLOGO\\VLOGO>NUL\r\nWIN\r\n", "WIN\r\n", {}},
        {">>LOG.TXT", "C:\\VLOGO\\VLOGO.COM >>C:\\LOG.TXT\nWIN\n", "WIN\n", {}},
        {"/Q", "C:\\VLOGO\\VLOGO.COM /Q\r\n", "", {}},
        {"without .COM, last line without ending", "PATH C:\\DOS\r\nC:\\VLOGO\\VLOGO", "PATH C:\\DOS", {}},
        {"several", Ours + "WIN\r\n" + Ours + "@c:\\vlogo\\vlogo\r\n", "WIN\r\n", {}},
        {"after a CR alone, its dropped blank stays", "SET A=B\r " + Ours + "WIN\r\n", "SET A=B\r WIN\r\n", {}},
        {"ended by a CR alone, with the byte dropped", "SET A=B\r\n" + Command + "\rXWIN\r\n",
         "SET A=B\r\nWIN\r\n", {}},
        {"last, ended by a CR alone", "PATH C:\\DOS\r\n" + Command + "\r", "PATH C:\\DOS\r", {}},
        {"after the mark, untouched", "WIN\r\n\x1A" + Ours, "WIN\r\n\x1A" + Ours, {}},
        {"comments and other files of the folder", "REM " + Command + "\r\n:: " + Command +
         "\r\nTYPE C:\\VLOGO\\README.TXT\r\nC:\\OTHER\\VLOGO.COM\r\n",
         "REM " + Command + "\r\n:: " + Command + "\r\nTYPE C:\\VLOGO\\README.TXT\r\nC:\\OTHER\\VLOGO.COM\r\n", {}},
        {"unclear ones, each named",
         "@ECHO OFF\r\n"
         "IF EXIST C:\\VLOGO\\VLOGO.COM C:\\VLOGO\\VLOGO.COM\r\n"
         "CALL C:\\VLOGO\\VLOGO.COM\r\n"
         "LH c:\\vlogo\\vlogo\r\n" +
             Ours +
             "TYPE NEWS.TXT | C:\\VLOGO\\VLOGO.COM\r\n"
             "C:\\VLOGO\\VLOGO.COM | MORE\r\n"
             "SET RUN=C:\\VLOGO\\VLOGO.COM\r\n"
             "\\VLOGO\\VLOGO.COM\r\n"
             "vlogo\r\n"
             "WIN\r\n",
         "@ECHO OFF\r\n"
         "IF EXIST C:\\VLOGO\\VLOGO.COM C:\\VLOGO\\VLOGO.COM\r\n"
         "CALL C:\\VLOGO\\VLOGO.COM\r\n"
         "LH c:\\vlogo\\vlogo\r\n"
         "TYPE NEWS.TXT | C:\\VLOGO\\VLOGO.COM\r\n"
         "C:\\VLOGO\\VLOGO.COM | MORE\r\n"
         "SET RUN=C:\\VLOGO\\VLOGO.COM\r\n"
         "\\VLOGO\\VLOGO.COM\r\n"
         "vlogo\r\n"
         "WIN\r\n",
         {2, 3, 4, 6, 7, 8, 9, 10}},
    };
    for (const Case& c : cases) {
        setup::Removal removal = setup::RemoveCommand(c.before, Command);
        EXPECT_EQ(removal.text, c.after) << c.name;
        EXPECT_EQ(removal.unclearLines, c.unclear) << c.name;
        EXPECT_EQ(setup::CommandLine(removal.text, Command), std::nullopt) << c.name;
    }
}

TEST(Autoexec, AnyBatchFileIsTextButBinaryIsNot) {
    struct Case {
        const char* name;
        std::string bytes;
        bool text;
    } cases[] = {
        {"empty", "", true},
        {"plain", "@ECHO OFF\r\n\tREM tab\r\nWIN\r\n", true},
        {"ANSI colours and a bell", "ECHO \x1B[1;33mHello\x1B[0m\x07\r\n", true},
        {"ANSI art, mostly escapes", "\x1B[2J\x1B[H\x1B[0m\x1B[1m\r\n", true},
        {"a form feed", "ECHO \x0C\r\n", true},
        {"code page 437 letters and boxes", "ECHO \x84\x94\x81 \xC9\xCD\xBB\r\n", true},
        {"the mark and whatever follows it", "WIN\r\n\x1A\x01\x02\x03\x04\x05\x06\x07\x08\x0E\x0F", true},
        {"the mark and NULs after it", std::string("WIN\r\n\x1A\0\0\0\0", 9), true},
        {"the mark, NULs and control bytes", std::string("\x1A\0\x01\x02\0", 5), true},
        {"a NUL", std::string("ECHO hi\0\r\n", 10), false},
        {"a NUL before the mark", std::string("ECHO hi\r\n\0\x1A", 11), false},
        {"an MZ executable", std::string("MZ\x90\0\x03\0", 6), false},
        {"an MZ header without NUL", "MZ\x90\x01\x03\x02", false},
        {"a ZM executable", "ZM\x90\x01", false},
        {"mostly control bytes", "\x01\x02", false},
        {"a quarter and more", "AB\x01\x02\x03\x04\x05\x06", false},
    };
    for (const Case& c : cases) EXPECT_EQ(setup::IsText(c.bytes), c.text) << c.name;
}

// MSDOS.SYS as Windows 98 writes it, with a few keys as users edit them.
TEST(MsdosSys, SettingsAreFoundBySectionAndKeyBlindToCase) {
    std::string msdos =
        "[Paths]\r\n"
        "WinDir=C:\\WINDOWS\r\n"
        "WinBootDir=C:\\WINDOWS\r\n"
        "HostWinBootDrv=C\r\n"
        "\r\n"
        "[Options]\r\n"
        "BootMulti=1\r\n"
        "BootGUI = 1\r\n"
        "DoubleBuffer=1\r\n"
        "AutoScan=1\r\n"
        "WinVer=4.10.2222\r\n"
        ";Logo=1\r\n"
        ";\r\n"
        ";The following lines are required for compatibility with other programs.\r\n"
        ";Do not remove them (MSDOS.SYS needs to be >1024 bytes).\r\n";
    for (char c = 'a'; c <= 's'; ++c) msdos += ";" + std::string(69, 'x') + c + "\r\n";
    msdos += "logo = 0 \r\n";
    struct Case {
        const char *section, *key;
        std::optional<std::string> value;
    } cases[] = {
        {"Paths", "WinDir", "C:\\WINDOWS"},
        {"paths", "HOSTWINBOOTDRV", "C"},
        {"Options", "BootGUI", "1"},
        {"Options", "Logo", "0"},
        {"Options", "WinDir", std::nullopt},
        {"Paths", "Logo", std::nullopt},
        {"Options", "Network", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(setup::MsdosSetting(msdos, c.section, c.key), c.value) << c.key;
}

// COMMAND.COM compares a GOTO's label with the labels on their first 8
// characters only: GOTO WINDOWS95 lands on a :WINDOWS98 above :WINDOWS95,
// so a line after :WINDOWS95 is not sure to run; labels that differ within
// 8 characters are told apart.
TEST(Autoexec, LabelsAreTheSameOnTheirFirstEightCharacters) {
    std::string shared = "GOTO WINDOWS95\r\n:WINDOWS98\r\nWIN\r\n:WINDOWS95\r\n" + Ours + "WIN\r\n";
    EXPECT_EQ(setup::CommandLine(shared, Command), std::nullopt);
    std::string apart = "GOTO WIN95\r\n:WIN98\r\nWIN\r\n:WIN95\r\n" + Ours + "WIN\r\n";
    EXPECT_EQ(setup::CommandLine(apart, Command), std::optional<std::size_t>(5));
}

// Status and remove find VLOGO by its line, whatever folder install was given.
TEST(Autoexec, TheInstalledCommandIsFoundWhateverItsFolder) {
    struct Case {
        const char* name;
        std::string autoexec;
        std::optional<std::string> command;
    } cases[] = {
        {"the usual folder", "@ECHO OFF\r\nC:\\VLOGO\\VLOGO.COM\r\nWIN\r\n", "C:\\VLOGO\\VLOGO.COM"},
        {"another folder, in lower case, with @ and > NUL", "@c:\\tools\\logo\\vlogo.com > NUL\r\nWIN\r\n",
         "C:\\TOOLS\\LOGO\\VLOGO.COM"},
        {"without .COM", "C:\\A\\VLOGO\r\n", "C:\\A\\VLOGO.COM"},
        {"inside an IF it is no line of install's", "IF EXIST C:\\A\\VLOGO.COM C:\\A\\VLOGO.COM\r\n", std::nullopt},
        {"on another drive", "D:\\VLOGO\\VLOGO.COM\r\n", std::nullopt},
        {"a folder install would refuse", "C:\\MY%X\\VLOGO.COM\r\n", std::nullopt},
        {"after the end-of-file mark", "WIN\r\n\x1A" "C:\\VLOGO\\VLOGO.COM\r\n", std::nullopt},
        {"none", "@ECHO OFF\r\nWIN\r\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(setup::InstalledCommand(c.autoexec), c.command) << c.name;
}

// The rules themselves, as SETUP.COM calls them: the caller's buffers, refused when too small, and a file with more
// labels than the rules follow refused, never said to run VLOGO.
TEST(StartupRules, BuffersTooSmallAndFilesTooTangledAreRefused) {
    std::string file = "@ECHO OFF\r\nWIN\r\n";
    startup::Text text{file.data(), file.size()};
    std::string out(startup::AddedCapacity(file.size(), Command.size()), '?');
    startup::Added added = startup::AddCommand(text, Command.c_str(), startup::NoDrive, out.data(), out.size() - 1);
    EXPECT_EQ(added.result, startup::Result::TooSmall);
    EXPECT_EQ(out, std::string(out.size(), '?')) << "nothing written";
    added = startup::AddCommand(text, Command.c_str(), startup::NoDrive, out.data(), out.size());
    EXPECT_EQ(added.result, startup::Result::Done);
    EXPECT_EQ(out.substr(0, added.length), "@ECHO OFF\r\n" + Ours + "WIN\r\n");
    EXPECT_EQ(startup::RemoveCommand(startup::Text{out.data(), added.length}, Command.c_str(), out.data() + added.length,
                                     file.size() - 1).result,
              startup::Result::TooSmall);

    std::string labels;
    for (std::size_t i = 0; i < startup::MostLabels; ++i) labels += ":L" + std::to_string(i) + "\r\n";
    EXPECT_EQ(setup::Doubt(labels + Ours + "WIN\r\n"), "");
    EXPECT_EQ(setup::CommandLine(labels + Ours + "WIN\r\n", Command), startup::MostLabels + 1);
    std::string tangled = labels + ":LAST\r\n" + Ours + "WIN\r\n";
    EXPECT_EQ(setup::Doubt(tangled), "C:\\AUTOEXEC.BAT, line 129: more than 128 labels, more than VLOGO follows");
    EXPECT_EQ(setup::CommandLine(tangled, Command), std::nullopt);
    text = startup::Text{tangled.data(), tangled.size()};
    out.assign(startup::AddedCapacity(tangled.size(), Command.size()), '?');
    EXPECT_EQ(startup::AddCommand(text, Command.c_str(), startup::NoDrive, out.data(), out.size()).result,
              startup::Result::Unsafe);
}

// Control that leaves AUTOEXEC.BAT as COMMAND.COM has it: a batch file started without CALL never comes back, one
// CALLed (or run by COMMAND /C) comes back unless it starts Windows, and Windows starts from FOR and COMMAND /C
// too; each line is read as MS-DOS runs it (127 characters) and whole. VLOGO's line goes before the first line that
// leaves, runs there at every start, and comes out byte for byte.
TEST(Autoexec, ControlThatLeavesTheFileComesAfterVlogosLine) {
    const std::string Windows = "C:\\WINDOWS\\WIN\r\n";
    struct Case {
        const char* name;
        std::string head, tail;  // the line goes between them
        std::map<std::string, std::string> files;
    } cases[] = {
        {"C:\\MENU.BAT at the end", "@ECHO OFF\r\nPATH C:\\WINDOWS\r\n", "C:\\MENU.BAT\r\n", {{"C:\\MENU.BAT", Windows}}},
        {"a .BAT that is not there still ends the file", "@ECHO OFF\r\n", "c:\\menu.bat /q\r\nREM never\r\n", {}},
        {"A.BAT, then lines it never comes back to", "SET TEMP=C:\\TEMP\r\n", "A.BAT\r\nREM never\r\nWIN\r\n",
         {{"C:\\A.BAT", Windows}}},
        {"IF EXIST SETUP.BAT SETUP.BAT", "@ECHO OFF\r\n", "IF EXIST SETUP.BAT SETUP.BAT\r\nWIN\r\n",
         {{"C:\\SETUP.BAT", "ECHO set up\r\n"}}},
        {"a bare MENU with C:\\MENU.BAT", "@ECHO OFF\r\n", "MENU\r\n", {{"C:\\MENU.BAT", Windows}}},
        {"a bare path found as a .BAT", "@ECHO OFF\r\n", "\\UTIL\\MENU\r\n", {{"C:\\UTIL\\MENU.BAT", Windows}}},
        {"MENU.COM comes before MENU.BAT", "MENU\r\n", "", {{"C:\\MENU.COM", "program"}, {"C:\\MENU.BAT", Windows}}},
        {"MENU.EXE comes before MENU.BAT", "C:\\MENU /X\r\n", "",
         {{"C:\\MENU.EXE", "program"}, {"C:\\MENU.BAT", Windows}}},
        {"a command of COMMAND.COM's own comes before PAUSE.BAT", "PAUSE\r\n", "", {{"C:\\PAUSE.BAT", Windows}}},
        {"a program by its extension", "C:\\MENU.EXE\r\nMENU.COM\r\n", "", {{"C:\\MENU.BAT", Windows}}},
        {"CALL C:\\GOWIN.BAT", "@ECHO OFF\r\n", "CALL C:\\GOWIN.BAT\r\nECHO back\r\n", {{"C:\\GOWIN.BAT", Windows}}},
        {"CALL of one that starts Windows only sometimes", "", "call gowin\r\nWIN\r\n",
         {{"C:\\GOWIN.BAT", "IF ERRORLEVEL 1 " + Windows}}},
        {"CALL of one that comes back", "CALL C:\\SETENV.BAT\r\n", "WIN\r\n", {{"C:\\SETENV.BAT", "SET A=1\r\n"}}},
        {"CALL of one that is not there", "CALL C:\\GONE.BAT\r\n", "WIN\r\n", {}},
        {"CALLs three deep", "", "CALL C:\\A.BAT\r\n",
         {{"C:\\A.BAT", "CALL C:\\B.BAT\r\n"}, {"C:\\B.BAT", "SET X=1\r\nCALL C:\\C.BAT\r\n"}, {"C:\\C.BAT", Windows}}},
        {"CALL of one that runs another without CALL", "", "CALL C:\\A.BAT\r\n",
         {{"C:\\A.BAT", "B\r\n"}, {"C:\\B.BAT", "@" + Windows}}},
        {"CALL on another drive", "", "CALL D:\\GO.BAT\r\n", {}},
        {"CALL of a variable's batch file", "", "CALL %WINDIR%\\GO.BAT\r\n", {}},
        {"FOR ... DO %%X with WIN.COM in the set", "@ECHO OFF\r\n", "FOR %%X IN (C:\\WINDOWS\\WIN.COM) DO %%X\r\n", {}},
        {"FOR ... DO WIN", "", "for %%a in (1) do win /d:m\r\n", {}},
        {"FOR ... DO ECHO", "FOR %%X IN (A WIN) DO ECHO %%X\r\n", "WIN\r\n", {}},
        {"FOR ... DO a batch file", "", "FOR %%X IN (1) DO C:\\MENU.BAT\r\nWIN\r\n", {}},
        {"COMMAND /C C:\\WINDOWS\\WIN", "@ECHO OFF\r\n", "COMMAND /C C:\\WINDOWS\\WIN\r\nECHO back\r\n", {}},
        {"C:\\COMMAND.COM /E:1024 /C WIN", "", "C:\\COMMAND.COM /E:1024 /CWIN\r\n", {}},
        {"COMMAND /C of a batch file that starts Windows", "", "COMMAND /C C:\\GOWIN.BAT\r\nREM back\r\n",
         {{"C:\\GOWIN.BAT", Windows}}},
        {"COMMAND /C of one that comes back", "COMMAND /C C:\\SETENV.BAT\r\n", "WIN\r\n",
         {{"C:\\SETENV.BAT", "SET A=1\r\n"}}},
        {"a long line whose first 127 characters end in C:\\WINDOWS\\WIN", "@ECHO OFF\r\n",
         std::string(113, ' ') + "C:\\WINDOWS\\WIN" + "FILE.EXE\r\n", {}},
        {"a long line whose first 127 characters end in a .BAT", "@ECHO OFF\r\n",
         "IF EXIST C:\\GAMES\\" + std::string(97, 'X') + " C:\\MENU.BAT" + std::string(30, 'X') + "\r\nWIN\r\n", {}},
        {"a long line whose whole starts Windows", "",
         "IF EXIST C:\\" + std::string(120, 'A') + " C:\\WINDOWS\\WIN\r\nREM\r\n", {}},
    };
    for (const Case& c : cases) {
        FakeDrive drive{c.files, {}, {}};
        std::string before = c.head + c.tail, expected = c.head + Ours + c.tail;
        EXPECT_EQ(setup::Doubt(before, drive.Drive()), "") << c.name;
        std::string added = setup::AddCommand(before, Command, drive.Drive());
        EXPECT_EQ(added, expected) << c.name;
        EXPECT_EQ(setup::CommandLine(before, Command, drive.Drive()), std::nullopt) << c.name;
        EXPECT_EQ(setup::CommandLine(added, Command, drive.Drive()), LineAt(expected, c.head.size())) << c.name;
        EXPECT_EQ(setup::AddCommand(added, Command, drive.Drive()), added) << c.name << ": a second time changes nothing";
        EXPECT_EQ(setup::RemoveCommand(added, Command).text, before) << c.name;
    }
}

TEST(Autoexec, VlogoAfterControlThatLeavesIsNotCounted) {
    struct Case {
        const char* name;
        std::string file;
        std::map<std::string, std::string> files;
        std::optional<std::size_t> line;
    } cases[] = {
        {"after C:\\MENU.BAT", "C:\\MENU.BAT\r\n" + Ours, {}, std::nullopt},
        {"before C:\\MENU.BAT", Ours + "C:\\MENU.BAT\r\n", {}, 1},
        {"after IF EXIST SETUP.BAT SETUP.BAT", "IF EXIST SETUP.BAT SETUP.BAT\r\n" + Ours + "WIN\r\n", {}, std::nullopt},
        {"after a bare MENU that is a .BAT", "MENU\r\n" + Ours, {{"C:\\MENU.BAT", ""}}, std::nullopt},
        {"after a bare MENU that is a .COM", "MENU\r\n" + Ours, {{"C:\\MENU.COM", ""}, {"C:\\MENU.BAT", ""}}, 2},
        {"after CALL C:\\GOWIN.BAT", "CALL C:\\GOWIN.BAT\r\n" + Ours, {{"C:\\GOWIN.BAT", "WIN\r\n"}}, std::nullopt},
        {"after CALL C:\\SETENV.BAT", "CALL C:\\SETENV.BAT\r\n" + Ours + "WIN\r\n", {{"C:\\SETENV.BAT", "SET A=1\r\n"}},
         2},
        {"after FOR ... DO %%X", "FOR %%X IN (WIN) DO %%X\r\n" + Ours, {}, std::nullopt},
        {"after COMMAND /C WIN", "COMMAND /C WIN\r\n" + Ours, {}, std::nullopt},
        {"after a long line MS-DOS reads as WIN", std::string(113, ' ') + "C:\\WINDOWS\\WINFILE\r\n" + Ours, {},
         std::nullopt},
        {"ours cut by MS-DOS's 127 characters", std::string(115, ' ') + Ours + "WIN\r\n", {}, std::nullopt},
        {"ours within 127 characters", std::string(109, ' ') + Ours + "WIN\r\n", {}, 1},
    };
    for (const Case& c : cases) {
        FakeDrive drive{c.files, {}, {}};
        EXPECT_EQ(setup::CommandLine(c.file, Command, drive.Drive()), c.line) << c.name;
        std::string added = setup::AddCommand(c.file, Command, drive.Drive());
        EXPECT_NE(setup::CommandLine(added, Command, drive.Drive()), std::nullopt) << c.name;
    }
}

// Where a batch file AUTOEXEC.BAT runs cannot be followed, the rules say so for install to refuse, and status never
// counts VLOGO's line.
TEST(Autoexec, BatchFilesThatCannotBeFollowedAreDoubted) {
    std::string deep = "CALL C:\\1.BAT\r\n" + Ours + "WIN\r\n";
    std::map<std::string, std::string> five;
    for (int i = 1; i <= 5; ++i) five["C:\\" + std::to_string(i) + ".BAT"] = "CALL C:\\" + std::to_string(i + 1) + ".BAT\r\n";
    std::map<std::string, std::string> four = five;
    four["C:\\4.BAT"] = "SET DONE=1\r\n";
    struct Case {
        const char* name;
        std::string file;
        std::map<std::string, std::string> files;
        std::set<std::string> unreadable;
        std::string doubt;
    } cases[] = {
        {"a CALLed batch file not read", "@ECHO OFF\r\nCALL C:\\TOOLS\\GO.BAT\r\n" + Ours, {}, {"C:\\TOOLS\\GO.BAT"},
         "C:\\AUTOEXEC.BAT, line 2: runs C:\\TOOLS\\GO.BAT, which could not be read"},
        {"a folder not looked at", "C:\\TOOLS\\GO\r\n" + Ours, {}, {"C:\\TOOLS\\GO.COM"},
         "C:\\AUTOEXEC.BAT, line 1: runs C:\\TOOLS\\GO.COM, which could not be read"},
        {"CALLs five deep", deep, five, {},
         "C:\\AUTOEXEC.BAT, line 1: batch files CALLed more than 4 deep (to C:\\5.BAT), more than VLOGO follows"},
        {"a batch file that CALLs itself", "CALL C:\\LOOP.BAT\r\n" + Ours, {{"C:\\LOOP.BAT", "CALL C:\\LOOP.BAT\r\n"}}, {},
         "C:\\AUTOEXEC.BAT, line 1: batch files CALLed more than 4 deep (to C:\\LOOP.BAT), more than VLOGO follows"},
        {"CALLs four deep are followed", deep, four, {}, ""},
    };
    for (const Case& c : cases) {
        FakeDrive drive{c.files, c.unreadable, {}};
        EXPECT_EQ(setup::Doubt(c.file, drive.Drive()), c.doubt) << c.name;
        EXPECT_EQ(setup::CommandLine(c.file, Command, drive.Drive()).has_value(), c.doubt.empty()) << c.name;
        if (!c.doubt.empty()) {
            EXPECT_EQ(setup::AddCommand(c.file, Command, drive.Drive()), c.file) << c.name;
        }
    }
}

// A batch file's bytes last only until the drive's next question (SETUP.COM reads each into one buffer): the rules
// ask again after every other question.
TEST(StartupRules, ACalledFileIsAskedForAgainAfterEveryOtherQuestion) {
    struct OneBuffer {
        FakeDrive drive;
        std::string buffer;
        static startup::Entry LookUp(void* context, const char* path, startup::Text* bytes) {
            auto* self = static_cast<OneBuffer*>(context);
            std::fill(self->buffer.begin(), self->buffer.end(), 'Z');  // the last answer's bytes overwritten
            startup::Text text{};
            startup::Entry entry = FakeDrive::LookUp(&self->drive, path, bytes ? &text : nullptr);
            if (bytes != nullptr && entry == startup::Entry::File) {
                self->buffer.assign(text.bytes, text.length);
                *bytes = startup::Text{self->buffer.data(), self->buffer.size()};
            }
            return entry;
        }
    } one{FakeDrive{{{"C:\\A.BAT", "CALL C:\\B.BAT\r\nMENU\r\nWIN\r\n"}, {"C:\\B.BAT", "SET A=1\r\n"}}, {}, {}}, ""};
    one.buffer.reserve(100);
    std::string file = "CALL C:\\A.BAT\r\n";
    startup::Drive drive{&OneBuffer::LookUp, &one};
    EXPECT_EQ(setup::AddCommand(file, Command, drive), Ours + file);
    EXPECT_EQ(setup::CommandLine(file + Ours, Command, drive), std::nullopt);
}

}  // namespace
