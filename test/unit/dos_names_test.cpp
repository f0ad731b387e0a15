// Folder names as the user gives them to --folder: the DOS path they become,
// or the one line that says what is wrong.
#include <gtest/gtest.h>

#include "setup/dos_names.h"

namespace {

TEST(DosFolder, NamesBecomeUpperCasePathsOnCOrAreRefusedWithAReason) {
    struct Case {
        std::string given;
        std::string folder;  // "" when refused
        std::string reason;  // a piece of the refusal
    } cases[] = {
        {"C:\\VLOGO", "VLOGO", ""},
        {"c:\\vlogo\\", "VLOGO", ""},
        {"\\TOOLS\\VLOGO", "TOOLS\\VLOGO", ""},
        {"vlogo", "VLOGO", ""},
        {"C:/A/B", "A\\B", ""},
        {"C:tools/logo.v1", "TOOLS\\LOGO.V1", ""},
        {"C:\\!#$&'()-\\@^_`{}~", "!#$&'()-\\@^_`{}~", ""},
        {"C:\\12345678.123", "12345678.123", ""},
        {"C:\\CONSOLE\\COM5\\LPT4\\NULL", "CONSOLE\\COM5\\LPT4\\NULL", ""},
        {"", "", "names no folder"},
        {"C:\\", "", "names no folder"},
        {"C:", "", "names no folder"},
        {"D:\\VLOGO", "", "drive C: only"},
        {"a:vlogo", "", "drive C: only"},
        {"C:\\TOOLS\\\\VLOGO", "", "empty name"},
        {"\\\\SERVER\\SHARE", "", "empty name"},
        {"C:\\PROGRAM FILES", "", "\"PROGRAM FILES\" holds a blank"},
        {" VLOGO", "", "blank"},
        {"C:\\V*", "", "wildcard"},
        {"C:\\LOGO?", "", "wildcard"},
        {"C:\\123456789", "", "\"123456789\" is longer than the 8"},
        {"C:\\VLOGO.1234", "", "extension longer than 3"},
        {"C:\\VLOGO.", "", "ends in a dot"},
        {"C:\\.VLOGO", "", "no name before its dot"},
        {"C:\\A.B.C", "", "more than one dot"},
        {"C:\\.", "", "without . or .."},
        {"C:\\VLOGO\\..\\X", "", "without . or .."},
        {"C:\\A+B", "", "'+'"},
        {"C:\\A[1]", "", "'['"},
        {"C:\\A;B", "", "';'"},
        {"C:\\A,B", "", "','"},
        {"C:\\A=B", "", "'='"},
        {"C:\\A\"B", "", "'\"'"},
        {"C:\\X:Y", "", "':'"},
        {"C:\\VLOGO\n", "", "control character"},
        {"D:\\\n", "", "drive C: only"},
        {"C:\\100%", "", "variable"},
        {"C:\\\xC3\x84PFEL", "", "outside ASCII"},
        {"C:\\\x8E", "", "outside ASCII"},
        {"C:\\con", "", "\"con\" is the name of a DOS device"},
        {"C:\\TOOLS\\AUX.TXT", "", "DOS device"},
        {"C:\\PRN", "", "DOS device"},
        {"C:\\NUL", "", "DOS device"},
        {"C:\\COM1", "", "DOS device"},
        {"C:\\COM4.X", "", "DOS device"},
        {"C:\\LPT1", "", "DOS device"},
        {"C:\\LPT3", "", "DOS device"},
        {"C:\\CLOCK$", "", "DOS device"},
    };
    for (const Case& c : cases) {
        auto folder = setup::DosFolder(c.given);
        if (c.reason.empty()) {
            ASSERT_TRUE(folder) << c.given << ": " << folder.why();
            EXPECT_EQ(*folder, c.folder) << c.given;
        } else {
            ASSERT_FALSE(folder) << c.given << " gave " << *folder;
            EXPECT_NE(folder.why().find(c.reason), std::string::npos) << c.given << ": " << folder.why();
            EXPECT_EQ(folder.why().find('\n'), std::string::npos) << c.given << ": one line";
        }
    }
}

// C:\ + folder + \LOGO3.SYS holds at most 79 characters: 66 for the folder.
TEST(DosFolder, TheFolderLeavesRoomForTheLogosIn79Characters) {
    std::string longest = "ABCDEFGH.ABC\\ABCDEFGH.ABC\\ABCDEFGH.ABC\\ABCDEFGH.ABC\\ABCDEFGH.ABC\\A";
    ASSERT_EQ(longest.size(), 66u);
    auto folder = setup::DosFolder("C:\\" + longest);
    ASSERT_TRUE(folder) << folder.why();
    EXPECT_EQ(("C:\\" + *folder + "\\LOGO3.SYS").size(), 79u);
    auto tooLong = setup::DosFolder("C:\\" + longest + "B");
    ASSERT_FALSE(tooLong);
    EXPECT_NE(tooLong.why().find("66 characters"), std::string::npos) << tooLong.why();
}

}  // namespace
