// The host file layer on a real folder as drive C:: what it makes, opens
// and refuses, called directly, without the run's steps around it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/host/system.h"
#include "platform/host/terminal.h"
#include "platform/platform.h"
#include "platform/stop_codes.h"

// POSIX leaves this declaration to the program. SetUp reads the pointer only after its setenv,
// because setenv may move the array.
extern char** environ;

// The screen is not under test: nothing is drawn.
namespace platform::host {
void FlushScreen() {}
}  // namespace platform::host

namespace {

namespace fs = std::filesystem;

// The length is one byte and nothing here cuts the path, so callers must pass at most 255
// characters and no more than chars holds. Case and separators go in unchanged, which lets the
// tests ask for a name in a spelling other than the one on disk.
ShortText Dos(const std::string& path) {
    ShortText text{};
    text.length = static_cast<uint8_t>(path.size());
    for (size_t i = 0; i < path.size(); ++i) text.chars[i] = path[i];
    return text;
}

// Follows links, and gives an empty string for a file that cannot be opened, so a missing file and
// an empty one look alike. It must not be called on a FIFO, where the open would wait for a
// writer.
std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// data can be read back by the next one.
void Put(const fs::path& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// A fresh folder as drive C: for the test; each case uses a folder of its
// own in it, so that no name the layer has mapped stands for another case.
class HostFiles : public ::testing::Test {
protected:
    // The order matters: the folder is made first, then named in VORAN_DRIVE_C, and only then is
    // the environment handed to the layer.
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be an array of its own and not
        // a pointer to a literal.
        char pattern[] = "/tmp/vlogo-host-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        drive = root / "c";
        fs::create_directory(drive);
        // The 1 replaces a value left by an earlier test in the same process, whose folder is gone
        // by now.
        setenv("VORAN_DRIVE_C", drive.c_str(), 1);
        platform::host::system::SetEnvironment(environ);
    }
    // remove_all deletes links themselves and not what they point to, so planted links need no
    // care here.
    void TearDown() override { fs::remove_all(root); }

    // The drive is a subfolder of root, so a file put directly in root lies outside C: and is
    // still cleared away by TearDown.
    fs::path root, drive;
};

const std::string Victim = "precious data outside drive C:\n";

// One obstacle for a create or a write. The plant function gets the full path to occupy, an
// existing file that must keep its contents, and a path where nothing exists and nothing may
// appear.
struct Planted {
    const char* what;
    const char* name;  // the name planted in the case's folder
    std::function<void(const fs::path& at, const fs::path& victim, const fs::path& outside)> plant;
};

TEST_F(HostFiles, CreateNeverGoesThroughWhatHasTheNameAlready) {
    // Without the run's delete before it, the create itself must refuse: a
    // create that truncated or followed links would write the victim or make
    // a file outside drive C:.
    const Planted cases[] = {
        {"link", "logo.$$$", [](auto& at, auto& victim, auto&) { fs::create_symlink(victim, at); }},
        {"link, other case", "LOGO.$$$", [](auto& at, auto& victim, auto&) { fs::create_symlink(victim, at); }},
        {"dangling link", "logo.$$$", [](auto& at, auto&, auto& outside) { fs::create_symlink(outside, at); }},
        {"hard link", "logo.$$$", [](auto& at, auto& victim, auto&) { fs::create_hard_link(victim, at); }},
        {"leftover", "Logo.$$$", [](auto& at, auto&, auto&) { Put(at, "left over"); }},
    };
    int number = 0;
    for (const Planted& planted : cases) {
        SCOPED_TRACE(planted.what);
        // The first case gets c/case1 on the drive, with case1-victim and case1-outside beside the
        // drive in root.
        std::string folder = "case" + std::to_string(++number);
        fs::create_directory(drive / folder);
        fs::path victim = root / (folder + "-victim"), outside = root / (folder + "-outside");
        Put(victim, Victim);
        fs::path at = drive / folder / planted.name;
        planted.plant(at, victim, outside);
        // For a link the target is remembered, not the contents: reading through it would show the
        // victim, or nothing at all if it dangles, and would miss a link that had been replaced.
        std::string before = fs::is_symlink(at) ? fs::read_symlink(at).string() : Contents(at);

        platform::FileHandle handle = platform::NoFile;
        // The request is always in lower case, so the cases planted as LOGO.$$$ and Logo.$$$ are
        // refused only if names are matched without regard to case, even where the host would see
        // a free name.
        EXPECT_EQ(platform::CreateFile(Dos("c:\\" + folder + "\\logo.$$$"), handle), stop_code::AccessDenied);
        EXPECT_EQ(handle, platform::NoFile);
        EXPECT_EQ(Contents(victim), Victim);
        // symlink_status looks at the entry itself, so even a dangling link made at this path
        // would count as existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
        EXPECT_EQ(fs::is_symlink(at) ? fs::read_symlink(at).string() : Contents(at), before) << "left as it was";
    }
}

TEST_F(HostFiles, CreateMakesANewEmptyFile) {
    platform::FileHandle handle = platform::NoFile;
    ASSERT_EQ(platform::CreateFile(Dos("c:\\logo.$$$"), handle), 0);
    EXPECT_EQ(platform::CloseFile(handle), 0);
    // Checked without following links, so the entry itself must be the regular file, under the
    // spelling asked for.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(drive / "logo.$$$")));
    EXPECT_EQ(fs::file_size(drive / "logo.$$$"), 0u);
}

struct NotAFile {
    const char* what;
    std::function<void(const fs::path& at)> make;
};

// These paths are host paths directly in root, without a drive letter. Each kind is refused with
// the same code, and the handle stays at NoFile.
TEST_F(HostFiles, OpenRefusesWhatIsNotARegularFileWithoutWaiting) {
    // A FIFO nobody writes to would block an ordinary open for ever; the
    // test would then hang until its time limit.
    const NotAFile cases[] = {
        {"FIFO", [](auto& at) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }},
        {"link to a FIFO",
         [](auto& at) {
             // The FIFO needs a name of its own beside the link, such as LOGO2.SYS.fifo for
             // LOGO2.SYS.
             fs::path fifo = at.string() + ".fifo";
             ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
             fs::create_symlink(fifo, at);
         }},
        {"device", [](auto& at) { fs::create_symlink("/dev/null", at); }},
        {"folder", [](auto& at) { fs::create_directory(at); }},
        {"socket",
         [](auto& at) {
             // bind makes the socket's entry in the folder, and the entry stays after the
             // descriptor is closed.
             int listener = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // copy adds no terminator; the zeroed structure and the byte held back supply it.
             at.string().copy(address.sun_path, sizeof address.sun_path - 1);
             ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             close(listener);
         }},
    };
    int number = 0;
    for (const NotAFile& kind : cases) {
        SCOPED_TRACE(kind.what);
        fs::path at = root / ("LOGO" + std::to_string(++number) + ".SYS");
        kind.make(at);
        platform::FileHandle handle = platform::NoFile;
        EXPECT_EQ(platform::OpenForReading(Dos(at.string()), handle), stop_code::AccessDenied);
        EXPECT_EQ(handle, platform::NoFile);
    }
}

// Reading may go through a link as long as a regular file is behind it, unlike creating or writing
// over.
TEST_F(HostFiles, OpenReadsARegularFileAndOneBehindALink) {
    Put(root / "LOGO1.SYS", "logo");
    fs::create_symlink(root / "LOGO1.SYS", root / "LOGO2.SYS");
    for (const char* name : {"LOGO1.SYS", "LOGO2.SYS"}) {
        SCOPED_TRACE(name);
        platform::FileHandle handle = platform::NoFile;
        ASSERT_EQ(platform::OpenForReading(Dos((root / name).string()), handle), 0);
        char buffer[8];
        uint16_t done = 0;
        // The buffer is larger than the file: a read cut short by the end succeeds and reports 4
        // in done, which also bounds the string below.
        EXPECT_EQ(platform::ReadFile(handle, buffer, sizeof buffer, done), 0);
        EXPECT_EQ(std::string(buffer, done), "logo");
        // The handle is used directly as a host descriptor. An open that avoids waiting on a FIFO
        // must not leave the flag set for later reads.
        EXPECT_EQ(fcntl(handle, F_GETFL) & O_NONBLOCK, 0) << "reads wait as reads of a file do";
        EXPECT_EQ(platform::CloseFile(handle), 0);
    }
}

TEST_F(HostFiles, DeleteFindsAnySpellingAndReportsAFreeName) {
    Put(drive / "LOGO.$$$", "left over");
    EXPECT_EQ(platform::DeleteFile(Dos("c:\\logo.$$$")), 0);
    EXPECT_FALSE(fs::exists(drive / "LOGO.$$$"));
    EXPECT_EQ(platform::DeleteFile(Dos("c:\\new.$$$")), stop_code::FileNotFound);
    // Known free once; made since, it is removed.
    Put(drive / "new.$$$", "made since");
    // An answer remembered from the failed delete above would be wrong here, so the layer has to
    // look at the folder again.
    EXPECT_EQ(platform::DeleteFile(Dos("c:\\new.$$$")), 0);
    EXPECT_FALSE(fs::exists(drive / "new.$$$"));
}

TEST_F(HostFiles, WritingOverInPlaceNeverGoesThroughALinkOrAnotherName) {
    // c:\logo.sys written over in place: a link, a hard link or a file that
    // is not a regular one must be refused before a byte is written.
    const Planted cases[] = {
        {"link", "LOGO.SYS", [](auto& at, auto& victim, auto&) { fs::create_symlink(victim, at); }},
        {"dangling link", "logo.sys", [](auto& at, auto&, auto& outside) { fs::create_symlink(outside, at); }},
        {"hard link", "LOGO.SYS", [](auto& at, auto& victim, auto&) { fs::create_hard_link(victim, at); }},
        {"FIFO", "LOGO.SYS", [](auto& at, auto&, auto&) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }},
        {"folder", "LOGO.SYS", [](auto& at, auto&, auto&) { fs::create_directory(at); }},
    };
    int number = 0;
    for (const Planted& planted : cases) {
        SCOPED_TRACE(planted.what);
        std::string folder = "over" + std::to_string(++number);
        fs::create_directory(drive / folder);
        fs::path victim = root / (folder + "-victim"), outside = root / (folder + "-outside");
        Put(victim, Victim);
        // No state is recorded beforehand as in the create test, since reading a planted FIFO
        // would block.
        planted.plant(drive / folder / planted.name, victim, outside);

        platform::FileHandle handle = platform::NoFile;
        uint16_t code = platform::OpenForWriting(Dos("c:\\" + folder + "\\logo.sys"), handle);
        // Either code counts as a refusal; the test does not fix which kind of obstacle gives
        // which.
        EXPECT_TRUE(code == stop_code::AccessDenied || code == stop_code::PathNotFound) << code;
        EXPECT_EQ(handle, platform::NoFile);
        EXPECT_EQ(Contents(victim), Victim);
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
    }
}

TEST_F(HostFiles, WritingOverInPlaceKeepsTheLengthUntilAWriteOfNoBytes) {
    Put(drive / "LOGO.SYS", std::string(10, 'o'));
    platform::FileHandle handle = platform::NoFile;
    ASSERT_EQ(platform::OpenForWriting(Dos("c:\\logo.sys"), handle), 0);
    EXPECT_EQ(fcntl(handle, F_GETFL) & O_NONBLOCK, 0) << "writes wait as writes to a file do";
    uint16_t done = 0;
    ASSERT_EQ(platform::WriteFile(handle, "new", 3, done), 0);
    EXPECT_EQ(done, 3);
    // Three of the ten bytes are replaced and seven remain. The file is read while the handle is
    // still open, so the write must already have reached it.
    EXPECT_EQ(Contents(drive / "LOGO.SYS"), "new" + std::string(7, 'o')) << "not cut at the open";
    // A write of no bytes cuts the file at the current position: after "new" that is 3, so the
    // length falls from 10 to 3.
    ASSERT_EQ(platform::WriteFile(handle, "", 0, done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(Contents(drive / "LOGO.SYS"), "new");
    EXPECT_EQ(platform::CloseFile(handle), 0);

    // A new file's write of no bytes changes nothing.
    ASSERT_EQ(platform::CreateFile(Dos("c:\\logo.$$$"), handle), 0);
    ASSERT_EQ(platform::WriteFile(handle, "abc", 3, done), 0);
    // The position is 3 and so is the length, so there is nothing to cut.
    ASSERT_EQ(platform::WriteFile(handle, "", 0, done), 0);
    EXPECT_EQ(platform::CloseFile(handle), 0);
    EXPECT_EQ(Contents(drive / "logo.$$$"), "abc");
}

TEST_F(HostFiles, RewindReadsAFileAgainFromItsStart) {
    Put(root / "LOGO1.SYS", "logo");
    platform::FileHandle handle = platform::NoFile;
    ASSERT_EQ(platform::OpenForReading(Dos((root / "LOGO1.SYS").string()), handle), 0);
    char buffer[8];
    uint16_t done = 0;
    // Leaves the position at 3. Without the rewind the next read would give only "o".
    ASSERT_EQ(platform::ReadFile(handle, buffer, 3, done), 0);
    EXPECT_EQ(platform::RewindFile(handle), 0);
    ASSERT_EQ(platform::ReadFile(handle, buffer, sizeof buffer, done), 0);
    EXPECT_EQ(std::string(buffer, done), "logo");
    EXPECT_EQ(platform::CloseFile(handle), 0);
}

TEST_F(HostFiles, FoldersAreMadeAndOnlyEmptyOnesRemoved) {
    fs::create_directory(drive / "folders");
    EXPECT_EQ(platform::MakeFolder(Dos("c:\\folders\\new")), 0);
    EXPECT_TRUE(fs::is_directory(drive / "folders" / "new"));
    EXPECT_EQ(platform::MakeFolder(Dos("C:\\FOLDERS\\NEW")), stop_code::AccessDenied) << "there, in any spelling";
    Put(drive / "folders" / "new" / "mine.txt", "mine");
    // The file inside must make the removal fail and must itself survive; once it is deleted, the
    // same folder can go.
    EXPECT_EQ(platform::RemoveFolder(Dos("c:\\folders\\new")), stop_code::AccessDenied);
    EXPECT_EQ(Contents(drive / "folders" / "new" / "mine.txt"), "mine");
    fs::remove(drive / "folders" / "new" / "mine.txt");
    EXPECT_EQ(platform::RemoveFolder(Dos("c:\\folders\\NEW")), 0);
    EXPECT_FALSE(fs::exists(drive / "folders" / "new"));
    // Removing a folder that is already gone must fail, but the code is left open.
    EXPECT_NE(platform::RemoveFolder(Dos("c:\\folders\\new")), 0);
}

TEST_F(HostFiles, ReadOnlyIsSetAndClearedNeverThroughALink) {
    fs::create_directory(drive / "attributes");
    Put(drive / "attributes" / "AUTOEXEC.BAT", "WIN\r\n");
    ShortText autoexec = Dos("c:\\attributes\\autoexec.bat");
    // Starts at a value that neither check below expects, so a call that left it untouched would
    // be noticed.
    uint8_t attributes = 0xFF;
    EXPECT_EQ(platform::SetFileAttributes(autoexec, platform::ReadOnlyAttribute | 0x20), 0);
    // Read-only means that no write bit is left for owner, group or others.
    EXPECT_EQ(fs::status(drive / "attributes" / "AUTOEXEC.BAT").permissions() & fs::perms::all & (fs::perms::owner_write |
              fs::perms::group_write | fs::perms::others_write), fs::perms::none);
    EXPECT_EQ(platform::GetFileAttributes(autoexec, attributes), 0);
    // The 0x20 bit is accepted when set but not reported back.
    EXPECT_EQ(attributes, platform::ReadOnlyAttribute);
    EXPECT_EQ(platform::SetFileAttributes(autoexec, 0x20), 0);
    EXPECT_EQ(platform::GetFileAttributes(autoexec, attributes), 0);
    EXPECT_EQ(attributes, 0);
    fs::path victim = root / "attributes-victim";
    Put(victim, Victim);
    // Set explicitly so that the comparison at the end does not depend on the umask. A change made
    // through the link would take away the owner's write bit.
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(victim, drive / "attributes" / "LINK.BAT");
    EXPECT_EQ(platform::SetFileAttributes(Dos("c:\\attributes\\link.bat"), platform::ReadOnlyAttribute),
              stop_code::AccessDenied);
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
