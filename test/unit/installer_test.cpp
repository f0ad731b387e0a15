/*
 * Runs the installer's body on a fake machine and checks what it leaves behind: exit status, error
 * text, screen, files and the log of platform calls. SetUpMachine resets the shared machine and
 * gives it a clock and three logos; a test then plants old files, shortages or failures and calls
 * RunProgram. A plain run copies a logo to a scratch file and renames that over the target.
 * Without room it writes over the old logo in place, and where a rename cannot replace, it deletes
 * the old logo first. A few tests call the clock's choice and the path functions directly.
 */
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "installer/installer.h"
#include "runtime/console.h"
#include "runtime/random.h"
#include "screen/screen.h"

namespace {

using fake::machine;

const std::string Target = "c:\\logo.sys";
const std::string Scratch = "c:\\logo.$$$";
constexpr std::size_t CopySize = 129080;

// The seed tells one file's bytes from another's, and i / 251 shifts the pattern so that it does
// not simply repeat after 256 bytes. With seed 3, the first bytes of blocks one, two and three of
// 32,270 bytes are 3, 229 and 200, so a block copied twice or out of order shows up. The count
// does not enter the formula: a shorter file is the beginning of a longer one with the same seed.
std::vector<uint8_t> Bytes(std::size_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return bytes;
}

// Runs the program's body on the fake machine; gives the exit status.
int RunProgram() {
    screen::InitScreenModule();
    // An installer that stops in the middle ends up here too, with its error code as the status,
    // so a test can go on and look at the machine.
    return fake::ExitStatusOf([] { installer::RunInstaller(); });
}

// 12:34:56.78 chooses LOGO3.SYS.
void SetUpMachine(std::size_t logoSize = 150000) {
    // Must come first, as it clears what an earlier test or case left, planned failures included.
    // The default logo size is larger than CopySize, so a run that copied the whole logo would be
    // noticed.
    fake::Reset();
    machine.hour = 12;
    machine.minute = 34;
    machine.second = 56;
    machine.hundredths = 78;
    for (int i = 1; i <= 3; ++i)
        machine.files["C:\\TOOLS\\LOGO" + std::to_string(i) + ".SYS"] = Bytes(logoSize, static_cast<uint8_t>(i));
}

TEST(Installer, ClockChoosesTheLogo) {
    struct Case {
        uint8_t hour, minute, second, hundredths;
        const char* logo;
    } cases[] = {
        {0, 0, 0, 0, "LOGO1.SYS"},
        {0, 0, 0, 1, "LOGO2.SYS"},
        {12, 34, 56, 78, "LOGO3.SYS"},
    };
    for (const Case& c : cases) {
        // Hour and second go into the high bytes: 12:34 gives 0x0C22 and 56.78 gives 0x384E.
        runtime::random::Seed(static_cast<uint16_t>(c.hour << 8 | c.minute), static_cast<uint16_t>(c.second << 8 | c.hundredths));
        EXPECT_STREQ(installer::LogoFiles[installer::ChooseLogo()], c.logo);
        // Seeded again because a draw moves State on; a second choice without it would start from
        // another state.
        runtime::random::Seed(static_cast<uint16_t>(c.hour << 8 | c.minute), static_cast<uint16_t>(c.second << 8 | c.hundredths));
        EXPECT_STREQ(installer::LogoFiles[installer::ChooseLogo()], c.logo) << "same hundredth, same logo";
    }
    runtime::random::Seed(0, 1);
    EXPECT_EQ(runtime::random::State, 65536u);
    runtime::random::Draw(3);
    // The arithmetic wraps at 32 bits: 0x00010000 times 0x08088405, plus 1, leaves 0x84050001.
    EXPECT_EQ(runtime::random::State, 65536u * 134775813u + 1u);
}

// At these readings a seed with hour and minute swapped, with second and
// hundredths swapped, or with its two halves swapped chooses another logo.
TEST(Installer, SeedTellsItsHalvesApart) {
    struct Case {
        uint8_t hour, minute, second, hundredths;
        uint32_t seed;
        const char* logo;
    } cases[] = {
        {13, 45, 0, 30, 0x001E0D2Du, "LOGO1.SYS"},
        {7, 30, 34, 50, 0x2232071Eu, "LOGO2.SYS"},
        {21, 5, 0, 85, 0x00551505u, "LOGO3.SYS"},
    };
    for (const Case& c : cases) {
        runtime::random::Seed(static_cast<uint16_t>(c.hour << 8 | c.minute), static_cast<uint16_t>(c.second << 8 | c.hundredths));
        EXPECT_EQ(runtime::random::State, c.seed) << c.logo;
        EXPECT_STREQ(installer::LogoFiles[installer::ChooseLogo()], c.logo);
    }
}

// The separator stays in the result, so a logo name can be put right behind it. Backslash, slash
// and the drive's colon all count; without one the directory is empty. Program names of several
// lengths show that the cut does not rely on the length of the name.
TEST(Installer, ProgramDirectoryEndsAtTheLastSeparator) {
    struct Case {
        const char* path;
        const char* directory;
    } cases[] = {
        {"C:\\TOOLS\\VLOGO.COM", "C:\\TOOLS\\"},
        {"C:\\TOOLS\\INSTALLER.COM", "C:\\TOOLS\\"},
        {"C:\\TOOLS\\V.COM", "C:\\TOOLS\\"},
        {"C:VLOGO.COM", "C:"},
        {"/usr/local/bin/vlogo", "/usr/local/bin/"},
        {"VLOGO.COM", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fake::String(installer::ProgramDirectory(fake::Text(c.path))), c.directory) << c.path;
}

// An extension is replaced and a missing one added. The dot in dir.x belongs to the folder, so
// only what follows the last backslash may be searched for one. The same folder matters because
// the scratch file becomes the target by a rename.
TEST(Installer, ScratchFileLiesBesideTheTarget) {
    struct Case {
        const char* destination;
        const char* scratch;
    } cases[] = {
        {installer::TargetPath, installer::ScratchPath},
        {"c:\\dir.x\\logo", "c:\\dir.x\\logo.$$$"},
        {"logo", "logo.$$$"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fake::String(installer::ScratchPathFor(fake::Text(c.destination))), c.scratch);
    EXPECT_STREQ(installer::ScratchPath, "c:\\logo.$$$");
}

TEST(Installer, ARunReportsCopiesAndEndsWithZero) {
    SetUpMachine();
    machine.files[Target] = Bytes(500, 99);
    ASSERT_EQ(RunProgram(), 0);
    const char* expected[] = {
        "",
        " Vemo VORAN Start Logo for Windows",
        "",
        "Windows Boot Drive: C:",
        "        Logos Path: C:\\TOOLS\\",
        "",
        " Wait for copy LOGO3.SYS ...",
        "",
        "Vemo - the start logo is in place.",
        "",
        "E-Mail: vemo@voran.example",
        "   WWW: http://www.voran.example/",
        "",
        "Done.",
        "",
    };
    for (int line = 0; line < 15; ++line) {
        std::string shown = fake::LineText(line);
        // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole row is
        // erased and matches the empty string.
        shown.erase(shown.find_last_not_of(' ') + 1);
        EXPECT_EQ(shown, expected[line]) << "line " << line;
    }
    EXPECT_EQ(machine.cursorLine, 14);
    EXPECT_EQ(machine.cursorColumn, 0);
    EXPECT_EQ(machine.cursorMoves, 12) << "the cursor moves once a row";
    auto logo = machine.files["C:\\TOOLS\\LOGO3.SYS"];
    EXPECT_EQ(machine.files[Target], std::vector<uint8_t>(logo.begin(), logo.begin() + CopySize));
    EXPECT_EQ(machine.files.count(Scratch), 0u);
    EXPECT_EQ(machine.openHandles, 0);
    EXPECT_EQ(machine.standardOutput, "");
    // The order protects the old logo: the target is not changed until the scratch copy has its
    // four blocks of 32,270 bytes and both files are closed, and only then comes the rename. The
    // attributes are asked for before the scratch file is made, so a read-only target stops the
    // run early.
    const std::vector<std::string> calls = {
        "open C:\\TOOLS\\LOGO3.SYS", "attributes " + Target, "delete " + Scratch, "create " + Scratch,
        "read 32270", "write 32270", "read 32270", "write 32270", "read 32270", "write 32270", "read 32270", "write 32270",
        "close", "close", "rename " + Scratch + " " + Target,
    };
    EXPECT_EQ(machine.calls, calls);
}

TEST(Installer, LogoOfExactlyTheCopySizeArrivesWhole) {
    SetUpMachine(CopySize);
    ASSERT_EQ(RunProgram(), 0);
    EXPECT_EQ(machine.files[Target], machine.files["C:\\TOOLS\\LOGO3.SYS"]);
}

TEST(Installer, LongestProgramPathKeepsTheLogoNameWhole) {
    SetUpMachine();
    // 3 + 242 + 1 characters, and 9 more for VLOGO.COM make 255, the most a length byte can hold.
    // LOGO3.SYS has 9 characters as well, so the logo's path just fits.
    std::string directory = "C:\\" + std::string(242, 'D') + "\\";  // 246 characters
    machine.programPath = directory + "VLOGO.COM";
    ASSERT_EQ(machine.programPath.size(), 255u);
    RunProgram();
    EXPECT_EQ(machine.calls.at(0), "open " + directory + "LOGO3.SYS");
    std::string screen;
    for (int line = 0; line < machine.height; ++line) screen += fake::LineText(line);
    // "Logos Path: " and the directory fill lines 4 to 7, then an empty line.
    EXPECT_EQ(screen.substr(4 * 80 + 20, 246), directory);
    EXPECT_EQ(fake::LineText(9).substr(0, 28), " Wait for copy LOGO3.SYS ...");
}

TEST(Installer, NoProgramPathLooksInTheCurrentDirectory) {
    SetUpMachine();
    machine.programPath = "";
    machine.files["LOGO3.SYS"] = Bytes(CopySize, 3);
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_EQ(machine.calls.at(0), "open LOGO3.SYS");
    EXPECT_EQ(fake::LineText(4).substr(0, 21), "        Logos Path:  ");
    EXPECT_EQ(machine.files[Target], machine.files["LOGO3.SYS"]);
}

// Every failing step: its stop message and code, the old c:\logo.sys kept,
// no scratch file left, nothing shown after the copy's announcement.
TEST(Installer, EveryFailedStepStopsAndKeepsTheOldLogo) {
    struct Case {
        const char* name;
        // A plain function pointer takes only lambdas without captures; they work on the shared
        // machine. failOccurrence counts the calls of the named operation from 1, so close 1 is
        // the logo's and close 2 the copy's.
        void (*arrange)();
        int code;
        // The last digits tell the step that failed: 1 opening the logo, 2 the target's
        // attributes, 3 create or overwrite, 4 read or rewind, 5 write, 6 and 7 the two closes, 8
        // rename. Further tests expect 9 for deleting the old logo, A for the program path and B
        // for deleting the scratch file.
        const char* message;
    } cases[] = {
        {"missing logo", [] { machine.files.erase("C:\\TOOLS\\LOGO3.SYS"); }, 2, "Runtime error 002 at 0001:0001."},
        {"open fails", [] { machine.failOperation = "open", machine.failOccurrence = 1, machine.failCode = 4; }, 4,
         "Runtime error 004 at 0001:0001."},
        {"read-only target", [] { machine.readOnly[Target] = true; }, 5, "Runtime error 005 at 0001:0002."},
        {"target's folder missing",
         [] { machine.failOperation = "attributes", machine.failOccurrence = 1, machine.failCode = 3; }, 3,
         "Runtime error 003 at 0001:0002."},
        {"drive write-protected",
         [] { machine.failOperation = "create", machine.failOccurrence = 1, machine.failCode = 150; }, 150,
         "Runtime error 150 at 0001:0003."},
        {"logo two bytes short", [] { machine.files["C:\\TOOLS\\LOGO3.SYS"].resize(129078); }, 100,
         "Runtime error 100 at 0001:0004."},
        {"logo shorter than a block", [] { machine.files["C:\\TOOLS\\LOGO3.SYS"].resize(32269); }, 100,
         "Runtime error 100 at 0001:0004."},
        {"read error", [] { machine.failOperation = "read", machine.failOccurrence = 2, machine.failCode = 162; }, 162,
         "Runtime error 162 at 0001:0004."},
        {"a create refused with 4, which is no full folder on the host",
         [] { machine.failOperation = "create", machine.failOccurrence = 1, machine.failCode = 4; }, 4,
         "Runtime error 004 at 0001:0003."},
        {"drive not ready", [] { machine.failOperation = "write", machine.failOccurrence = 3, machine.failCode = 152; },
         152, "Runtime error 152 at 0001:0005."},
        {"closing the logo fails",
         [] { machine.failOperation = "close", machine.failOccurrence = 1, machine.failCode = 6; }, 6,
         "Runtime error 006 at 0001:0006."},
        {"closing the copy fails",
         [] { machine.failOperation = "close", machine.failOccurrence = 2, machine.failCode = 162; }, 162,
         "Runtime error 162 at 0001:0007."},
        {"replacing fails", [] { machine.failOperation = "rename", machine.failOccurrence = 1, machine.failCode = 5; },
         5, "Runtime error 005 at 0001:0008."},
    };
    for (const Case& c : cases) {
        SetUpMachine();
        const std::vector<uint8_t> oldLogo = Bytes(129080, 42);
        machine.files[Target] = oldLogo;
        c.arrange();
        EXPECT_EQ(RunProgram(), c.code) << c.name;
        EXPECT_EQ(machine.standardOutput, std::string(c.message) + "\r\n") << c.name;
        EXPECT_EQ(machine.files[Target], oldLogo) << c.name << ": the old logo is kept";
        EXPECT_EQ(machine.files.count(Scratch), 0u) << c.name << ": no scratch file left";
        EXPECT_EQ(fake::LineText(6).substr(0, 28), " Wait for copy LOGO3.SYS ...") << c.name;
        for (int line = 7; line < machine.height; ++line)
            EXPECT_EQ(fake::LineText(line), std::string(80, ' ')) << c.name << ": line " << line;
        EXPECT_EQ(machine.cursorLine, 8) << c.name;
    }
}

// Without room for the scratch copy (a write to it that comes up short, or
// a create that says the folder is full), the old logo is written over in
// place: the new one arrives whole, 129,080 bytes, whatever the old one's
// length, and no scratch file is left.
TEST(Installer, AFullDriveWritesTheNewLogoOverTheOldOne) {
    struct Case {
        const char* name;
        // The size decides how much room the overwrite needs. With 129,078 old bytes and two free,
        // the copy of 129,080 just fits; a scratch file would need room for the whole copy.
        std::size_t oldSize;
        void (*arrange)();
    } cases[] = {
        {"no free byte", CopySize, [] { machine.diskRoom = 0; }},
        {"too few free bytes, an old logo longer than the copy", 150000, [] { machine.diskRoom = 129079; }},
        {"Windows' own 129,078 bytes and two free", 129078, [] { machine.diskRoom = 2; }},
        {"the folder has no free entry (the host's 101)", CopySize,
         [] { machine.failOperation = "create", machine.failOccurrence = 1, machine.failCode = 101; }},
        {"the folder has no free entry (FreeDOS' 4)", CopySize,
         [] {
             // Which codes from a create mean a full folder depends on the system. With 4 in this
             // set the run goes on in place; under the default set the same code stops it, as the
             // test above expects.
             machine.noRoomCodes = {4, 5, 101};
             machine.failOperation = "create", machine.failOccurrence = 1, machine.failCode = 4;
         }},
        {"the folder has no free entry (MS-DOS' 5)", 200000,
         [] {
             machine.noRoomCodes = {4, 5, 101};
             machine.failOperation = "create", machine.failOccurrence = 1, machine.failCode = 5;
         }},
    };
    for (const Case& c : cases) {
        SetUpMachine();
        machine.renameReplaces = false;
        machine.files[Target] = Bytes(c.oldSize, 42);
        c.arrange();
        EXPECT_EQ(RunProgram(), 0) << c.name;
        EXPECT_EQ(machine.standardOutput, "") << c.name;
        auto logo = machine.files["C:\\TOOLS\\LOGO3.SYS"];
        EXPECT_EQ(machine.files[Target], std::vector<uint8_t>(logo.begin(), logo.begin() + CopySize)) << c.name;
        EXPECT_EQ(machine.files.count(Scratch), 0u) << c.name;
        EXPECT_EQ(machine.openHandles, 0) << c.name;
        EXPECT_EQ(machine.removeOnKillDuringCopy, Scratch) << c.name << ": a kill removes no logo";
        EXPECT_EQ(machine.removeOnKill, "") << c.name;
        EXPECT_EQ(fake::LineText(13).substr(0, 5), "Done.") << c.name;
        // Only the end of the log is compared, as the calls before it differ with the cause of the
        // shortage. After four blocks come a read and a write of 0 bytes: the write cuts the file
        // at 129,080, which takes the tail off an old logo of 150,000 or 200,000 bytes.
        const std::vector<std::string> tail = {
            "overwrite " + Target, "read 32270", "write 32270", "read 32270", "write 32270", "read 32270",
            "write 32270", "read 32270", "write 32270", "read 0", "write 0", "close", "close",
        };
        ASSERT_GE(machine.calls.size(), tail.size()) << c.name;
        EXPECT_EQ(std::vector<std::string>(machine.calls.end() - static_cast<long>(tail.size()), machine.calls.end()), tail)
            << c.name << ": written over in place, nothing renamed or deleted after";
    }
}

// In place, a failure stops the run with its code; the old logo is then
// written over up to where the copy came, the rest of it as it was.
TEST(Installer, AFailureInPlaceStopsWithWhatWasWritten) {
    struct Case {
        const char* name;
        std::size_t oldSize;
        void (*arrange)();
        int code;
        const char* message;
        // A write that runs out of room still stores what fits. Over 100,000 old bytes with no
        // room to grow, three blocks make 96,810 and 3,190 bytes of the fourth are stored before
        // the stop with 101.
        std::size_t newBytes;  // of the new logo at the start of c:\logo.sys
        std::size_t size;      // of c:\logo.sys afterwards
    } cases[] = {
        {"the open is refused", CopySize,
         [] { machine.failOperation = "overwrite", machine.failOccurrence = 1, machine.failCode = 4; }, 4,
         "Runtime error 004 at 0001:0003.", 0, CopySize},
        {"the rewind of the logo fails", CopySize,
         [] { machine.failOperation = "rewind", machine.failOccurrence = 1, machine.failCode = 162; }, 162,
         "Runtime error 162 at 0001:0004.", 0, CopySize},
        {"an old logo shorter than the copy, no byte free", 100000, [] {}, 101, "Runtime error 101 at 0001:0005.", 100000,
         100000},
        // The first write is the scratch file's, which finds no room.
        {"the third write in place fails", 150000,
         [] { machine.failOperation = "write", machine.failOccurrence = 4, machine.failCode = 162; }, 162,
         "Runtime error 162 at 0001:0005.", 2 * 32270, 150000},
        {"the cut fails", 150000,
         [] { machine.failOperation = "write", machine.failOccurrence = 6, machine.failCode = 162; }, 162,
         "Runtime error 162 at 0001:0005.", CopySize, 150000},
        {"the second read in place fails", CopySize,
         [] { machine.failOperation = "read", machine.failOccurrence = 3, machine.failCode = 158; }, 158,
         "Runtime error 158 at 0001:0004.", 32270, CopySize},
        {"the close fails", CopySize,
         [] { machine.failOperation = "close", machine.failOccurrence = 3, machine.failCode = 158; }, 158,
         "Runtime error 158 at 0001:0007.", CopySize, CopySize},
    };
    for (const Case& c : cases) {
        SetUpMachine();
        const std::vector<uint8_t> oldLogo = Bytes(c.oldSize, 42);
        machine.files[Target] = oldLogo;
        // No free byte makes the first scratch write come up short, which sends the run into the
        // overwrite. The scratch attempt has by then used up one read, one write and one close, so
        // the third write in place is write 4, the cut is write 6 and the copy's last close is
        // close 3.
        machine.diskRoom = 0;
        c.arrange();
        EXPECT_EQ(RunProgram(), c.code) << c.name;
        EXPECT_EQ(machine.standardOutput, std::string(c.message) + "\r\n") << c.name;
        auto logo = machine.files["C:\\TOOLS\\LOGO3.SYS"];
        std::vector<uint8_t> expected(logo.begin(), logo.begin() + static_cast<long>(c.newBytes));
        // Behind the new bytes the old ones must still stand at their own offsets. When the third
        // write fails, that is 64,540 new bytes followed by old bytes 64,540 to 149,999.
        if (c.size > c.newBytes) expected.insert(expected.end(), oldLogo.begin() + static_cast<long>(c.newBytes), oldLogo.end());
        expected.resize(c.size);
        EXPECT_EQ(machine.files[Target], expected) << c.name;
        EXPECT_EQ(machine.files.count(Scratch), 0u) << c.name;
        EXPECT_EQ(machine.cursorLine, 8) << c.name << ": nothing shown after the copy's announcement";
        EXPECT_FALSE(fake::IsOpen(Target)) << c.name << ": closed by the program, not left to DOS";
    }
}

// With no old logo to write over, a drive without room stops with 101 and
// leaves nothing behind.
TEST(Installer, AFullDriveWithoutAnOldLogoStopsWith101) {
    SetUpMachine();
    machine.diskRoom = 129079;
    EXPECT_EQ(RunProgram(), 101);
    EXPECT_EQ(machine.standardOutput, "Runtime error 101 at 0001:0005.\r\n");
    EXPECT_EQ(machine.files.count(Target), 0u);
    EXPECT_EQ(machine.files.count(Scratch), 0u);

    SetUpMachine();
    machine.failOperation = "create", machine.failOccurrence = 1, machine.failCode = 101;
    EXPECT_EQ(RunProgram(), 101);
    EXPECT_EQ(machine.standardOutput, "Runtime error 101 at 0001:0003.\r\n");
    EXPECT_EQ(machine.files.count(Target), 0u);
}

// The part of the scratch copy that found room must go before the old logo
// is written over; when it cannot, the old logo stays untouched.
TEST(Installer, AScratchFileThatCannotBeRemovedKeepsTheOldLogo) {
    SetUpMachine();
    machine.files[Target] = Bytes(CopySize, 42);
    // Room for the first block and 7,730 bytes of the second, so a part of the scratch file exists
    // when the run turns to the overwrite.
    machine.diskRoom = 40000;
    // The first delete clears the name before the create; the second is the one that has to remove
    // the partial copy.
    machine.failOperation = "delete", machine.failOccurrence = 2, machine.failCode = 162;
    EXPECT_EQ(RunProgram(), 162);
    EXPECT_EQ(machine.standardOutput, "Runtime error 162 at 0001:000B.\r\n");
    EXPECT_EQ(machine.files[Target], Bytes(CopySize, 42));
    EXPECT_FALSE(fake::IsOpen(Scratch));
}

// DOS reports a break at the create that has made the file all the same:
// the clean-up closes and removes it.
TEST(Installer, ABreakAtTheCreateLeavesNoScratchFile) {
    SetUpMachine();
    machine.files[Target] = Bytes(CopySize, 42);
    machine.breakAtCreate = true;
    EXPECT_EQ(RunProgram(), 255);
    EXPECT_EQ(machine.files.count(Scratch), 0u);
    EXPECT_FALSE(fake::IsOpen(Scratch));
    EXPECT_EQ(machine.files[Target], Bytes(CopySize, 42));
}

// Where a rename cannot replace a file (DOS), the old logo is deleted just
// before the rename. Whatever fails there, one logo stays whole: the old one
// under c:\logo.sys, or the new one under c:\logo.sys or c:\logo.$$$.
TEST(Installer, DeleteThenRenameNeverLosesBothLogos) {
    // What a path holds after the run. Checking both paths shows in each case that at least one
    // whole logo is left.
    enum Left { OldLogo, NewLogo, Nothing };
    struct Case {
        const char* name;
        void (*arrange)();
        int code;
        const char* message;
        // Code 5 from the delete leaves the old logo, and the scratch copy is removed. After the
        // disk errors 158 and 162 the scratch copy stays, since the old file may be gone or not.
        Left target, scratch;
    } cases[] = {
        {"all goes well", [] {}, 0, "", NewLogo, Nothing},
        {"no old logo", [] { machine.files.erase(Target); }, 0, "", NewLogo, Nothing},
        {"delete refused: a folder of that name",
         [] { machine.failOperation = "delete", machine.failOccurrence = 2, machine.failCode = 5; }, 5,
         "Runtime error 005 at 0001:0009.\r\n", OldLogo, Nothing},
        {"failing disk, old file already freed",
         [] {
             machine.failOperation = "delete", machine.failOccurrence = 2, machine.failCode = 158;
             // The call reports a failure although the file is gone, so the scratch copy is then
             // the only whole logo; removing it in the usual clean-up would lose both.
             machine.deleteBeforeFailing = true;
         },
         158, "Runtime error 158 at 0001:0009.\r\n", Nothing, NewLogo},
        {"failing disk, old file still there",
         [] { machine.failOperation = "delete", machine.failOccurrence = 2, machine.failCode = 162; }, 162,
         "Runtime error 162 at 0001:0009.\r\n", OldLogo, NewLogo},
        {"rename fails after the delete",
         [] { machine.failOperation = "rename", machine.failOccurrence = 1, machine.failCode = 158; }, 158,
         "Runtime error 158 at 0001:0008.\r\n", Nothing, NewLogo},
    };
    for (const Case& c : cases) {
        SetUpMachine();
        machine.renameReplaces = false;
        const std::vector<uint8_t> oldLogo = Bytes(CopySize, 42);
        machine.files[Target] = oldLogo;
        c.arrange();
        auto logo = machine.files["C:\\TOOLS\\LOGO3.SYS"];
        const std::vector<uint8_t> newLogo(logo.begin(), logo.begin() + CopySize);
        EXPECT_EQ(RunProgram(), c.code) << c.name;
        EXPECT_EQ(machine.standardOutput, c.message) << c.name;
        // A missing file is checked with count, because operator[] would add an empty entry; where
        // a logo is expected, such an entry compares unequal and fails the test as it should.
        auto check = [&](const std::string& path, Left left) {
            if (left == Nothing)
                EXPECT_EQ(machine.files.count(path), 0u) << c.name << ": " << path;
            else
                EXPECT_EQ(machine.files[path], left == OldLogo ? oldLogo : newLogo) << c.name << ": " << path;
        };
        check(Target, c.target);
        check(Scratch, c.scratch);
    }
}

// The scratch file is always a new file of this run: what has its name
// already goes first, and a folder in the way stops the run.
TEST(Installer, LeftoverScratchFileMakesWayForANewOne) {
    SetUpMachine();
    machine.files[Scratch] = Bytes(10, 1);
    // Reusing this file would carry its read-only attribute to the target through the rename, so
    // it must be deleted and made anew.
    machine.readOnly[Scratch] = true;
    ASSERT_EQ(RunProgram(), 0);
    auto logo = machine.files["C:\\TOOLS\\LOGO3.SYS"];
    EXPECT_EQ(machine.files[Target], std::vector<uint8_t>(logo.begin(), logo.begin() + CopySize));
    EXPECT_FALSE(machine.readOnly[Target]) << "the leftover's read-only attribute does not pass on";
    EXPECT_EQ(machine.files.count(Scratch), 0u);

    // A folder cannot be deleted as a file, so the run stops with 5 at step B, before the target
    // is changed.
    SetUpMachine();
    const std::vector<uint8_t> oldLogo = Bytes(CopySize, 42);
    machine.files[Target] = oldLogo;
    machine.folders.insert(Scratch);
    EXPECT_EQ(RunProgram(), 5);
    EXPECT_EQ(machine.standardOutput, "Runtime error 005 at 0001:000B.\r\n");
    EXPECT_EQ(machine.files[Target], oldLogo);
    EXPECT_EQ(machine.folders.count(Scratch), 1u) << "the folder is left alone";
}

TEST(Installer, ProgramPathTooLongToHoldStopsBeforeAnyFile) {
    SetUpMachine();
    machine.programPath = "C:\\" + std::string(250, 'D') + "\\VLOGO.COM";
    // What was on the screen before, in a colour of its own.
    for (int line = 0; line < machine.height; ++line)
        for (int column = 0; column < machine.width; ++column) machine.screen[line][column] = {'#', 0x4E};
    // With the old colour also set as the current one, a clear that merely used it would leave
    // 0x4E instead of 0x07.
    runtime::console::CurrentAttribute = 0x4E;
    EXPECT_EQ(RunProgram(), 3);
    EXPECT_EQ(machine.standardOutput, "Runtime error 003 at 0001:000A.\r\n");
    EXPECT_EQ(machine.calls, std::vector<std::string>{}) << "no logo looked for in a folder cut short";
    // The stop comes on the prepared screen: cleared grey on black, the
    // underline cursor at the top.
    const std::vector<std::pair<uint16_t, uint8_t>> cursorShape = {{0x3D4, 0x0A}, {0x3D5, 13}, {0x3D4, 0x0B}, {0x3D5, 14}};
    // The order counts: 0x3D4 selects a register of the video controller and 0x3D5 then sets it,
    // first the cursor's start line, 13, then its end line, 14.
    EXPECT_EQ(machine.ports, cursorShape);
    for (int line = 0; line < machine.height; ++line)
        for (int column = 0; column < machine.width; ++column)
            ASSERT_TRUE(machine.screen[line][column].character == ' ' && machine.screen[line][column].attribute == 0x07)
                << "line " << line << ", column " << column;
    EXPECT_EQ(machine.cursorLine, 0);
    EXPECT_EQ(machine.cursorColumn, 0);
}

TEST(Installer, AKillFromOutsideWouldRemoveTheScratchFileOnlyDuringTheCopy) {
    SetUpMachine();
    ASSERT_EQ(RunProgram(), 0);
    EXPECT_EQ(machine.removeOnKillDuringCopy, Scratch);
    EXPECT_EQ(machine.removeOnKill, "") << "in place, it is the logo";
}

TEST(Installer, MissingLogoTouchesNothingOnDriveC) {
    SetUpMachine();
    machine.files.erase("C:\\TOOLS\\LOGO3.SYS");
    EXPECT_EQ(RunProgram(), 2);
    EXPECT_EQ(machine.calls, std::vector<std::string>{"open C:\\TOOLS\\LOGO3.SYS"});
    EXPECT_EQ(machine.files.count(Target), 0u);
}

TEST(Installer, ScratchFileIsClosedBeforeItIsRemoved) {
    SetUpMachine();
    // Three full blocks take 96,810 bytes, and the fourth gets 3,190 of its 32,270, which stops
    // the run with 100.
    machine.files["C:\\TOOLS\\LOGO3.SYS"].resize(100000);
    EXPECT_EQ(RunProgram(), 100);
    ASSERT_GE(machine.calls.size(), 2u);
    EXPECT_EQ(machine.calls[machine.calls.size() - 2], "close");
    EXPECT_EQ(machine.calls.back(), "delete " + Scratch);
    EXPECT_EQ(machine.files.count(Target), 0u) << "absent before, absent after";
}

TEST(Installer, BreakDuringTheCopyLetsItFinishThenEndsAfterOneCharacter) {
    SetUpMachine();
    // The break comes during a read, yet it takes effect only at the first character shown after
    // the copy: the V of the closing message, then ^C.
    machine.breakOnRead = true;
    EXPECT_EQ(RunProgram(), 255);
    auto logo = machine.files["C:\\TOOLS\\LOGO3.SYS"];
    EXPECT_EQ(machine.files[Target], std::vector<uint8_t>(logo.begin(), logo.begin() + CopySize));
    EXPECT_EQ(fake::LineText(8).substr(0, 4), "V^C ");
    EXPECT_EQ(machine.cursorLine, 9);
    EXPECT_EQ(machine.standardOutput, "");
}

}  // namespace
