// vlogo-setup's disk layer on real files: the run's locks, the clean-up
// registry an interrupted run walks, and its child processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "setup/child_processes.h"
#include "setup/disk.h"
#include "setup/qemu_image.h"

namespace {

class ScratchFile : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/vlogo-disk-test-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
    }
    void TearDown() override { unlink(path.c_str()); }
    int Open() { return open(path.c_str(), O_RDWR | O_CLOEXEC); }
    std::string path;
};

// A QEMU writer's locks as QEMU takes them: shared locks on bytes 100, 101 and 201.
void LockAsQemu(int fd) {
    for (off_t byte : {100, 101, 201}) {
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = byte;
        lock.l_len = 1;
        ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
    }
}

TEST_F(ScratchFile, ASecondRunIsToldFromAMachine) {
    int first = Open();
    ASSERT_TRUE(setup::LockForRun(first));
    int second = Open();
    auto refused = setup::LockForRun(second);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.why(), "is in use by another vlogo-setup: let it finish first");
    close(second);
    close(first);
    int again = Open();
    EXPECT_TRUE(setup::LockForRun(again)) << "the locks go with the descriptor";
    close(again);
}

TEST_F(ScratchFile, MachinesHoldingTheImageAreRefused) {
    // how the machine holds it
    const char* cases[] = {"QEMU's bytes", "a whole-file flock", "a whole-file fcntl lock"};
    for (const char* holding : cases) {
        SCOPED_TRACE(holding);
        int machine = Open();
        if (std::string(holding) == "QEMU's bytes") {
            LockAsQemu(machine);
        } else if (std::string(holding) == "a whole-file flock") {
            ASSERT_EQ(flock(machine, LOCK_SH), 0);
        } else {
            struct flock lock {};
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;
            ASSERT_EQ(fcntl(machine, F_OFD_SETLK, &lock), 0);
        }
        int run = Open();
        auto refused = setup::LockForRun(run);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.why(), "is in use by a running virtual machine: shut it down first");
        close(run);
        close(machine);
    }
}

TEST_F(ScratchFile, AMachineStartedDuringARunFindsTheWriterLocks) {
    int run = Open();
    ASSERT_TRUE(setup::LockForRun(run));
    // What QEMU checks before it writes, share-rw=on or not: nobody denies writes (byte 201).
    int machine = Open();
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 201;
    probe.l_len = 1;
    ASSERT_EQ(fcntl(machine, F_OFD_GETLK, &probe), 0);
    EXPECT_NE(probe.l_type, F_UNLCK);
    close(machine);
    close(run);
}

TEST_F(ScratchFile, ARawImageIsOpenedReadOnlyUntilMadeWritable) {
    {
        std::ofstream bytes(path, std::ios::binary);
        bytes << std::string(4096, 'a');
    }
    auto disk = setup::OpenDisk(path, true);
    ASSERT_TRUE(disk) << disk.why();
    setup::Blocks before = disk->blocks;  // a copy taken before MakeWritable
    EXPECT_EQ(before.size, 4096u);
    EXPECT_FALSE(before.write(0, "b")) << "nothing is written before the run decides to write";
    auto read = before.read(4000, 96);
    ASSERT_TRUE(read) << read.why();
    EXPECT_EQ(*read, std::string(96, 'a'));
    auto past = before.read(4000, 97);
    ASSERT_FALSE(past);
    EXPECT_NE(past.why().find("past the disk's end"), std::string::npos) << past.why();
    ASSERT_TRUE(setup::MakeWritable(*disk));
    EXPECT_TRUE(before.write(10, "bc")) << "the copy writes once the disk is writable";
    EXPECT_TRUE(before.flush());
    auto again = disk->blocks.read(9, 4);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, "abca");
    // The run's locks stay on its first descriptor all along.
    int other = Open();
    auto refused = setup::LockForRun(other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.why(), "is in use by another vlogo-setup: let it finish first");
    close(other);
    EXPECT_TRUE(setup::CloseDisk(*disk));
}

TEST(ChildProcesses, ATimeLimitEndsATool) {
    auto run = setup::RunTool({"sleep", "30"}, 200);
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(setup::RunTool({"vlogo-no-such-program"}).status, 127);
    auto echoed = setup::RunTool({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(echoed.status, 3);
    EXPECT_EQ(echoed.out, "out\n");
    EXPECT_EQ(echoed.err, "err\n");
}

TEST(ChildProcesses, ATimeLimitOverASecondEndsAToolToo) {
    // Limits of a second and more are the ones qemu-img and the daemon get.
    auto run = setup::RunTool({"sleep", "30"}, 1500);
    EXPECT_EQ(run.status, -1);
}

TEST(ChildProcesses, AChildGetsOnlyTheDescriptorsItsCommandNames) {
    int named = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int other = open("/dev/null", O_RDONLY);  // as a caller's `3>>log` is: not close-on-exec
    ASSERT_GE(named, 0);
    ASSERT_GE(other, 0);
    setup::KeepInheritedDescriptorsFromChildren();
    std::string given = "/proc/self/fd/" + std::to_string(named);
    auto run = setup::RunTool(
        {"sh", "-c", "test -e " + given + " && echo given; test -e /proc/self/fd/$0 || echo kept", std::to_string(other)});
    EXPECT_EQ(run.out, "given\nkept\n");
    close(named);
    close(other);
}

TEST(ChildProcesses, APrivateFolderThatCannotBeMadeSaysWhy) {
    const char* before = std::getenv("TMPDIR");
    std::string kept = before ? before : "";
    setenv("TMPDIR", "/nonexistent-vlogo-folder", 1);
    auto folder = setup::MakePrivateFolder();
    if (before) setenv("TMPDIR", kept.c_str(), 1);
    else unsetenv("TMPDIR");
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.why().find("/nonexistent-vlogo-folder: No such file or directory"), std::string::npos)
        << folder.why();
}

// An interrupted run ends its daemon and removes its folder before it dies
// of the signal; the test reads what it had from a note it left.
void RunInterrupted(const std::string& note, int signal) {
    setup::HandleEndingSignals("c.img");
    pid_t daemon = setup::StartProcess({"sleep", "60"}, -1);
    auto folder = setup::MakePrivateFolder();
    if (daemon <= 0 || !folder) std::exit(2);
    std::ofstream(*folder + "/scratch") << "x";
    std::ofstream(note) << daemon << "\n" << *folder << "\n";
    raise(signal);
    std::exit(3);
}

TEST(CleanUpRegistry, EachEndingSignalEndsTheChildrenAndRemovesTheFiles) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        std::string note = "/tmp/vlogo-disk-test-note-" + std::to_string(getpid());
        EXPECT_EXIT(RunInterrupted(note, signal), ::testing::KilledBySignal(signal), "c.img: interrupted");
        std::ifstream in(note);
        pid_t daemon = 0;
        std::string folder;
        in >> daemon >> folder;
        unlink(note.c_str());
        ASSERT_GT(daemon, 0);
        EXPECT_NE(kill(daemon, 0), 0) << "the daemon ended";
        struct stat info;
        EXPECT_NE(stat(folder.c_str(), &info), 0) << folder << " removed";
    }
}

}  // namespace
