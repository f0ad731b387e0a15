#include <gtest/gtest.h>

#include "setup/startup_files.h"

namespace {

const std::string Line = "C:\\VLOGO\\VLOGO.COM";

// Each AUTOEXEC.BAT, with the line added; taking it out again gives back
// the file byte for byte.
TEST(Autoexec, TheLineGoesInOnceWhereItRunsAndComesOutWithoutATrace) {
    struct Case {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"empty", "", Line + "\r\n"},
        {"at the end", "@ECHO OFF\r\nPATH C:\\DOS\r\n", "@ECHO OFF\r\nPATH C:\\DOS\r\n" + Line + "\r\n"},
        {"last line without an ending", "PATH C:\\DOS", "PATH C:\\DOS\r\n" + Line},
        {"before WIN", "PATH C:\\DOS\r\nWIN\r\n", "PATH C:\\DOS\r\n" + Line + "\r\nWIN\r\n"},
        {"before C:\\WINDOWS\\WIN.COM", "SET X=1\r\n  c:\\windows\\win.com /d\r\n",
         "SET X=1\r\n" + Line + "\r\n  c:\\windows\\win.com /d\r\n"},
        {"before EXIT", "ECHO hi\r\n@exit\r\nREM after\r\n", "ECHO hi\r\n" + Line + "\r\n@exit\r\nREM after\r\n"},
        {"before a GOTO loop", ":AGAIN\r\nMENU\r\nGOTO AGAIN\r\n", ":AGAIN\r\nMENU\r\n" + Line + "\r\nGOTO AGAIN\r\n"},
        {"a GOTO forward is no loop", "GOTO END\r\n:END\r\n", "GOTO END\r\n:END\r\n" + Line + "\r\n"},
        {"before the end-of-file mark", "PATH C:\\DOS\r\n\x1A", "PATH C:\\DOS\r\n" + Line + "\r\n\x1A"},
        {"bare LF lines kept", "PATH C:\\DOS\n", "PATH C:\\DOS\n" + Line + "\r\n"},
        {"already there, any case", "@c:\\vlogo\\vlogo.com\r\nWIN\r\n", "@c:\\vlogo\\vlogo.com\r\nWIN\r\n"},
    };
    for (const Case& c : cases) {
        std::string added = setup::AddCommand(c.before, Line);
        EXPECT_EQ(added, c.after) << c.name;
        EXPECT_EQ(setup::AddCommand(added, Line), added) << c.name << ": a second time changes nothing";
        if (c.before != c.after) {
            EXPECT_EQ(setup::RemoveCommand(added, Line).text, c.before) << c.name;
        }
    }
}

TEST(Autoexec, OnlyTextIsABatchFile) {
    EXPECT_TRUE(setup::IsText("@ECHO OFF\r\n\tREM tab\r\n\x1A"));
    EXPECT_FALSE(setup::IsText(std::string("MZ\x90\0\x03", 5)));
    EXPECT_FALSE(setup::IsText("\x01\x02"));
}

TEST(MsdosSys, SettingsAreFoundBySectionAndKeyBlindToCase) {
    const std::string msdos = "[Paths]\r\nWinDir=D:\\WIN98\r\n\r\n[Options]\r\nBootGUI=1\r\nlogo = 0\r\n";
    EXPECT_EQ(setup::MsdosSetting(msdos, "Paths", "WinDir"), "D:\\WIN98");
    EXPECT_EQ(setup::MsdosSetting(msdos, "options", "Logo"), "0");
    EXPECT_EQ(setup::MsdosSetting(msdos, "Options", "WinDir"), std::nullopt);
}

}  // namespace
