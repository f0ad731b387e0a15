// SETUP.COM's commands over the fake machine: the command line, the picture
// check against mklogo's, and install and remove failing at every file call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "mklogo/bmp.h"
#include "screen/screen.h"
#include "setupdos/picture_check.h"
#include "setupdos/setup.h"

namespace {

using fake::machine;
using Kind = setupdos::Request::Kind;

// Runs SETUP in the test's own process against the global `machine`, whose maps of files, folders
// and attributes are the drives. The install and remove tests share one path: SetUpMachine builds
// the drives, DriveNow copies them, RunSetup gives the exit status, and a second DriveNow is
// compared with the first. Failures to inject are set after SetUpMachine, which begins with a
// reset. The command line and picture tests need no drive and call the parser and the checker
// directly.
constexpr std::size_t LogoSize = 129080;
const std::vector<uint8_t> Autoexec = {'@', 'E', 'C', 'H', 'O', ' ', 'O', 'F', 'F', '\r', '\n', 'W', 'I', 'N', '\r', '\n'};
const std::string Installed = "@ECHO OFF\r\nC:\\VLOGO\\VLOGO.COM\r\nWIN\r\n";

// A repeatable pattern; the i / 251 term keeps it from recurring every 256 bytes. Without it byte
// 256 would equal byte 0 (256 * 7 is 0 modulo 256), with it byte 256 is seed + 1, so a misplaced
// block can show.
std::vector<uint8_t> Bytes(std::size_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return bytes;
}

std::vector<uint8_t> Of(const std::string& text) { return {text.begin(), text.end()}; }

// A drive C: with AUTOEXEC.BAT and a logo, SETUP and its files in A:\.
void SetUpMachine(const std::string& arguments = "") {
    fake::Reset();
    machine.programPath = "A:\\SETUP.COM";
    machine.commandTail = arguments;
    // DOS will not rename onto a name in use, so an install has to delete the old AUTOEXEC.BAT
    // before it renames the scratch file; the failure tests look into that gap.
    machine.renameReplaces = false;
    machine.noRoomCodes = {4, 5};
    machine.files["A:\\VLOGO.COM"] = Bytes(4069, 9);
    for (int i = 1; i <= 3; ++i) machine.files["A:\\LOGO" + std::to_string(i) + ".SYS"] = Bytes(LogoSize, uint8_t(i));
    machine.files["C:\\AUTOEXEC.BAT"] = Autoexec;
    machine.attributes["C:\\AUTOEXEC.BAT"] = 0x22;  // hidden and archive
    machine.files["C:\\LOGO.SYS"] = Bytes(1000, 77);
}

// Leaves the drives alone, so a second call with another commandTail carries on from the first:
// that is how /R follows an install. Only the screen module and the call log start anew.
int RunSetup() {
    screen::InitScreenModule();
    machine.calls.clear();
    return fake::ExitStatusOf([] { setupdos::Run(); });
}

struct Drive {
    std::map<std::string, std::vector<uint8_t>> files;
    std::set<std::string> folders;
    std::map<std::string, uint8_t> attributes;
    std::map<std::string, bool> readOnly;
    bool operator==(const Drive&) const = default;
};

Drive DriveNow() {
    Drive drive{machine.files, machine.folders, {}, {}};
    // No entry and an entry of 0 mean the same but would compare unequal, and merely reading
    // machine.attributes[path] inserts a 0. Entries of files no longer there are dropped too.
    for (const auto& [path, bits] : machine.attributes)
        if (bits != 0 && machine.files.count(path)) drive.attributes[path] = bits;
    for (const auto& [path, on] : machine.readOnly)
        if (on && machine.files.count(path)) drive.readOnly[path] = true;
    return drive;
}

TEST(SetupCommandLine, TakesWhatTheUsageSays) {
    struct Case {
        const char* tail;
        Kind kind;
        const char* folder;
        int pictures;
    };
    // The folder expected is upper case without the blanks around it. Pictures come as three or
    // none, so two names are refused, and a fourth word is the folder. The two rows of A's lie on
    // either side of the length limit.
    const Case cases[] = {
        {"", Kind::Install, "C:\\VLOGO", 0},
        {"  c:\\tools\\vlogo ", Kind::Install, "C:\\TOOLS\\VLOGO", 0},
        {"a.bmp b.bmp c.bmp", Kind::Install, "C:\\VLOGO", 3},
        {"A.BMP B.BMP C.BMP C:\\LOGOS", Kind::Install, "C:\\LOGOS", 3},
        {"/r", Kind::Remove, "C:\\VLOGO", 0},
        {"/R C:\\X", Kind::Remove, "C:\\X", 0},
        {"/s", Kind::Status, "C:\\VLOGO", 0},
        {"/?", Kind::Usage, "C:\\VLOGO", 0},
        {"/? X", Kind::Bad, "", 0},
        {"/X", Kind::Bad, "", 0},
        {"A.BMP B.BMP", Kind::Bad, "", 0},
        {"D:\\VLOGO", Kind::Bad, "", 0},
        {"C:\\", Kind::Bad, "", 0},
        {"C:\\VLOGO\\", Kind::Bad, "", 0},
        {"C:\\A\\..\\B", Kind::Bad, "", 0},
        {"C:\\A\\\\B", Kind::Bad, "", 0},
        {"C:\\A;B", Kind::Bad, "", 0},
        {"C:\\AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", Kind::Install, "C:\\AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 0},
        {"C:\\AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", Kind::Bad, "", 0},
        {"/R C:\\X C:\\Y", Kind::Bad, "", 0},
        {"A B C D E F", Kind::Bad, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        setupdos::Request request = setupdos::ReadCommandLine(fake::Text(c.tail));
        EXPECT_EQ(request.kind, c.kind);
        if (c.kind == Kind::Bad) continue;
        EXPECT_EQ(fake::String(request.folder), c.folder);
        EXPECT_EQ(request.pictureCount, c.pictures);
    }
}

TEST(SetupPictureCheck, AcceptsWhatMklogoCheckSaysWindowsShows) {
    std::vector<uint8_t> good = mklogo::EncodeLogo(mklogo::Logo{});
    good.resize(mklogo::StandardLogoSize);
    // The file size field is little-endian from byte 2: for 129078, which is 0x1F836, the bytes
    // are 36 F8 01.
    good[2] = static_cast<uint8_t>(mklogo::StandardLogoSize);
    good[3] = static_cast<uint8_t>(mklogo::StandardLogoSize >> 8);
    good[4] = static_cast<uint8_t>(mklogo::StandardLogoSize >> 16);
    struct Change {
        const char* what;
        std::size_t at;
        uint8_t value;
        long size;  // 0: as it is
    };
    // Each row overwrites a single byte, even in a wider field: 0x41 over the low byte of the
    // width 320 (0x0140) gives 321, and 0xFF in the top byte of the height makes it negative. The
    // first two rows write the B already there.
    const Change changes[] = {
        {"as Paint saves it", 0, 'B', 0},
        {"padded already", 0, 'B', 129080},
        {"one byte short", 0, 'B', 129077},
        {"one byte long", 0, 'B', 129079},
        {"not BM", 1, 'A', 0},
        {"an OS/2 header", 14, 12, 0},
        {"321 wide", 18, 0x41, 0},
        {"top down", 25, 0xFF, 0},
        {"2 planes", 26, 2, 0},
        {"24 bits", 28, 24, 0},
        {"RLE", 30, 1, 0},
        {"16 colours named", 46, 16, 0},
        {"pixels elsewhere", 10, 0x37, 0},
        {"an image size of 1", 34, 1, 0},
        {"cycling from 256", 51, 1, 0},
        {"a file size field of 7", 3, 0, 0},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        std::vector<uint8_t> bytes = good;
        bytes[change.at] = change.value;
        if (change.size != 0) bytes.resize(static_cast<std::size_t>(change.size));
        mklogo::Verdict verdict = mklogo::CheckLogo(bytes);
        // The expected answer comes from CheckLogo, so a new row needs no verdict of its own.
        // SETUP must also refuse every length but these two, whatever CheckLogo says of it.
        bool paintsSize = bytes.size() == mklogo::StandardLogoSize || bytes.size() == mklogo::InstalledLogoSize;
        EXPECT_EQ(picture_check::Accepted(bytes.data(), static_cast<uint32_t>(bytes.size())),
                  verdict.windowsShowsIt && paintsSize);
    }
    // The one answer fixed by hand: if both checks refused everything, the loop above would still
    // pass.
    EXPECT_TRUE(picture_check::Accepted(good.data(), static_cast<uint32_t>(good.size())));
    EXPECT_EQ(picture_check::PaddingFor(129078), 2);
    EXPECT_EQ(picture_check::PaddingFor(129080), 0);
}

TEST(SetupInstall, CopiesKeepsAndAddsTheLineAndRemoveGivesEverythingBack) {
    SetUpMachine();
    Drive before = DriveNow();
    ASSERT_EQ(RunSetup(), 0) << machine.standardOutput;
    EXPECT_EQ(machine.files["C:\\AUTOEXEC.BAT"], Of(Installed));
    EXPECT_EQ(machine.attributes["C:\\AUTOEXEC.BAT"], 0x22) << "its attributes kept";
    EXPECT_EQ(machine.files["C:\\AUTOEXEC.VLO"], Autoexec);
    EXPECT_EQ(machine.files["C:\\VLOGO\\LOGO.VLO"], before.files["C:\\LOGO.SYS"]);
    EXPECT_EQ(machine.files["C:\\VLOGO\\FOLDERS.VLO"], Of("VLOGO\r\n"));
    EXPECT_EQ(machine.files["C:\\VLOGO\\LOGO2.SYS"], before.files["A:\\LOGO2.SYS"]);
    EXPECT_FALSE(machine.files.count("C:\\AUTOEXEC.$$$"));
    EXPECT_EQ(machine.openHandles, 0);
    machine.commandTail = "/R";
    ASSERT_EQ(RunSetup(), 0) << machine.standardOutput;
    EXPECT_TRUE(DriveNow() == before);
    EXPECT_EQ(machine.openHandles, 0);
}

// Every file call of an install fails in turn, with a device error: up to
// the delete of the old AUTOEXEC.BAT the drive is as it was; after it, the
// README.TXT's words hold.
TEST(SetupInstall, AFailureAtEveryCallLeavesTheDriveAsItWasOrAsReadmeSays) {
    const char* operations[] = {"open",   "create", "read",        "write",          "close",
                                "delete", "rename", "attributes", "set attributes", "make folder"};
    int failures = 0;
    for (const char* operation : operations) {
        // Has no upper bound: each round starts from a fresh machine and fails the next call. If
        // an install opened 7 files, #1 to #7 would end in 158, and #8 would succeed and leave the
        // loop.
        for (int occurrence = 1;; ++occurrence) {
            SCOPED_TRACE(std::string(operation) + " #" + std::to_string(occurrence));
            SetUpMachine();
            Drive before = DriveNow();
            machine.failOperation = operation;
            machine.failOccurrence = occurrence;
            machine.failCode = 158;
            int status = RunSetup();
            if (status == 0) break;  // no such call left to fail
            ++failures;
            EXPECT_EQ(status, 158);
            EXPECT_EQ(machine.openHandles, 0);
            // Takes the nine characters after " at ", so "Runtime error 158 at 0005:0008." gives
            // "0005:0008", the step that failed; that alone decides which state of the drive is
            // right.
            std::string where = machine.standardOutput.substr(machine.standardOutput.find(" at ") + 4, 9);
            if (where == "0005:0008") {  // the old AUTOEXEC.BAT gone, the new one under its scratch name
                EXPECT_FALSE(machine.files.count("C:\\AUTOEXEC.BAT"));
                EXPECT_EQ(machine.files["C:\\AUTOEXEC.$$$"], Of(Installed));
                EXPECT_EQ(machine.files["C:\\AUTOEXEC.VLO"], Autoexec);
            } else if (where == "0005:0009") {  // installed, the attributes not set again
                EXPECT_EQ(machine.files["C:\\AUTOEXEC.BAT"], Of(Installed));
            } else {
                // Any other step counts as before the delete, so the folder and the files already
                // copied must be gone again.
                EXPECT_TRUE(DriveNow() == before) << machine.standardOutput;
            }
        }
    }
    // An install that swallowed a failure and returned 0 would end its loop early with nothing
    // reported; a low total can give that away.
    EXPECT_GT(failures, 40);
}

TEST(SetupInstall, RefusesAReadOnlyAutoexecAndAFullDiskTakesEverythingOut) {
    SetUpMachine();
    machine.readOnly["C:\\AUTOEXEC.BAT"] = true;
    Drive before = DriveNow();
    EXPECT_EQ(RunSetup(), 5);
    EXPECT_EQ(machine.standardOutput, "Runtime error 005 at 0005:0003.\r\n");
    EXPECT_TRUE(DriveNow() == before);

    SetUpMachine();
    before = DriveNow();
    // Room for one logo of 129080 bytes but not for two (258160), so the disk fills when part of
    // the install is already there to be taken out.
    machine.diskRoom = 200000;
    EXPECT_EQ(RunSetup(), 101);
    EXPECT_EQ(machine.standardOutput, "Runtime error 101 at 0005:0005.\r\n");
    EXPECT_TRUE(DriveNow() == before);
}

TEST(SetupInstall, ABreakBeforeTheChangeTakesEverythingOut) {
    SetUpMachine();
    Drive before = DriveNow();
    machine.breakOnRead = true;
    EXPECT_EQ(RunSetup(), 255);
    EXPECT_EQ(machine.standardOutput, "");
    EXPECT_TRUE(DriveNow() == before);
}

TEST(SetupRemove, AFailureAtEveryCallStopsWithItsCode) {
    const char* operations[] = {"open", "create", "read", "write", "close", "delete", "rename", "remove folder"};
    for (const char* operation : operations) {
        for (int occurrence = 1;; ++occurrence) {
            SCOPED_TRACE(std::string(operation) + " #" + std::to_string(occurrence));
            SetUpMachine();
            Drive before = DriveNow();
            ASSERT_EQ(RunSetup(), 0);
            machine.commandTail = "/R";
            // The install above made calls of its own; counting from here makes occurrence 1 the
            // first call of the removal.
            fake::CountCallsAfresh();
            machine.failOperation = operation;
            machine.failOccurrence = occurrence;
            machine.failCode = 158;
            int status = RunSetup();
            EXPECT_EQ(machine.openHandles, 0);
            if (status == 0) {
                EXPECT_TRUE(DriveNow() == before);
                break;
            }
            EXPECT_EQ(status, 158);
            // Run again once the disk is mended: the rest comes out. Stopped
            // between the delete of AUTOEXEC.BAT and the rename, the kept one
            // comes back, its attributes those of a new file.
            bool renameFailed = machine.standardOutput.find("0005:0008") != std::string::npos;
            // Cleared only after the output was searched for the failed step. commandTail still
            // holds /R, so the next run is a removal again.
            machine.failOperation.clear();
            machine.standardOutput.clear();
            EXPECT_EQ(RunSetup(), 0) << machine.standardOutput;
            Drive after = DriveNow();
            // Sets aside the attributes alone; files, folders and read-only marks must still match
            // the drive before the install.
            if (renameFailed) after.attributes = before.attributes;
            EXPECT_TRUE(after == before);
        }
    }
}

}  // namespace
