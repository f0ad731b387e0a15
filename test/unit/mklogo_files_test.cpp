// mklogo's reading of files: only regular files, found through links, and
// never a wait on a FIFO or a device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "mklogo/files.h"

namespace {

struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/mklogo-files-XXXXXX";
        path = mkdtemp(name);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string operator/(const char* name) const { return path + "/" + name; }
};

TEST(Files, OnlyRegularFilesAreReadAndNothingWaits) {
    Folder folder;
    std::ofstream(folder / "picture.png") << "12345";
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("picture.png", (folder / "link.png").c_str()), 0);
    ASSERT_EQ(symlink("fifo", (folder / "link-to-fifo").c_str()), 0);
    std::filesystem::create_directory(folder / "folder.png");
    struct Case {
        std::string path;
        const char* saying;  // nullptr: read
    } cases[] = {
        {folder / "picture.png", nullptr},
        {folder / "link.png", nullptr},
        {folder / "fifo", "is a FIFO"},  // no writer: an open that blocked would never return
        {folder / "link-to-fifo", "is a FIFO"},
        {folder / "folder.png", "is a folder"},
        {"/dev/null", "is a device"},
        {"/dev/zero", "is a device"},
        {folder / "missing.png", "no such file"},
    };
    // Read whole, and opened as a stream (as pictures are): the same answers.
    for (const Case& c : cases) {
        auto read = mklogo::ReadFileUpTo(c.path, 100);
        auto opened = mklogo::OpenForReading(c.path);
        if (c.saying == nullptr) {
            ASSERT_TRUE(read) << c.path << ": " << read.why();
            EXPECT_EQ(std::string(read->bytes.begin(), read->bytes.end()), "12345");
            EXPECT_FALSE(read->tooLarge);
            ASSERT_TRUE(opened) << c.path << ": " << opened.why();
            EXPECT_EQ(opened->size, 5);
            char start[8] = {};
            EXPECT_EQ(std::fread(start, 1, sizeof start, opened->stream.get()), 5u);
            EXPECT_STREQ(start, "12345");
        } else {
            ASSERT_FALSE(read) << c.path;
            EXPECT_NE(read.why().find(c.saying), std::string::npos) << c.path << ": " << read.why();
            ASSERT_FALSE(opened) << c.path;
            EXPECT_EQ(opened.why(), read.why()) << c.path;
        }
    }
}

TEST(Files, AtMostTheLimitIsRead) {
    Folder folder;
    for (std::size_t size : {0u, 99u, 100u, 101u, 5000u}) {
        std::ofstream(folder / "file", std::ios::binary) << std::string(size, 'x');
        auto read = mklogo::ReadFileUpTo(folder / "file", 100);
        ASSERT_TRUE(read) << read.why();
        EXPECT_EQ(read->bytes.size(), std::min<std::size_t>(size, 100)) << size;
        EXPECT_EQ(read->tooLarge, size > 100) << size;
    }
}

}  // namespace
