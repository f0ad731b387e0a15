// qcow2 and VDI headers as vlogo-setup reads them, held against what
// qemu-img says of the same images, and the headers it leaves to qemu-img.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "setup/image_header.h"

namespace {

// Runs the command through the shell and collects its standard output. The exit status is dropped
// and a failed popen gives an empty string, so the caller has to judge success by the text itself.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char chunk[4096];
    // fread may fill only part of the chunk, so just the `got` bytes are appended; a count of 0
    // ends the loop.
    for (std::size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, got);
    pclose(pipe);
    return out;
}

// The first 64 KiB of a file, or less if it is shorter: a short read fails the stream, but gcount
// still tells how many bytes came, and the string is cut to that. A file that cannot be opened
// gives an empty string.
std::string Start(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes(65536, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

class ImageHeaders : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves `folder` empty and the test body unrun, but TearDown still runs,
        // hence its check for an empty name.
        if (system("qemu-img --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no qemu-img (Debian's qemu-utils)";
        // mkdtemp writes the folder's name over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/vlogo-header-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
    }
    void TearDown() override {
        if (!folder.empty()) system(("rm -rf " + folder).c_str());
    }
    // An image made by qemu-img in the test's folder ("" for the size: its backing file's).
    std::string Make(const std::string& name, const std::string& options, const std::string& size = "32M") {
        std::string path = folder + "/" + name;
        // The command runs inside the folder so that relative names in the options, such as
        // base.raw or data.bin, are resolved there. The options are left unquoted for the shell to
        // split. EXPECT is used because ASSERT cannot return from a function that gives back a
        // value.
        EXPECT_EQ(system(("cd " + folder + " && qemu-img create -q " + options + " " + name + " " + size +
                          " >/dev/null 2>&1")
                             .c_str()),
                  0)
            << name << ": " << options;
        return path;
    }
    std::string folder;
};

// Every image qemu-img makes of these kinds is read as qemu-img reads it.
TEST_F(ImageHeaders, SayWhatQemuImgSays) {
    // This must exist before the cases whose size is "", since qemu-img opens the backing file to
    // learn their size.
    Make("base.raw", "-f raw");
    struct Case {
        const char* name;
        const char* options;
        const char* size;
    } cases[] = {
        {"v2.qcow2", "-f qcow2 -o compat=0.10", "32M"},
        {"v3.qcow2", "-f qcow2 -o compat=1.1", "32M"},
        {"backed.qcow2", "-f qcow2 -b base.raw -F raw", ""},
        {"backed-v2.qcow2", "-f qcow2 -o compat=0.10 -b base.raw -F raw", ""},
        {"backed-by-path.qcow2", "-f qcow2 -u -b /elsewhere/base.raw -F raw", "32M"},
        {"big-clusters.qcow2", "-f qcow2 -o cluster_size=2M", "32M"},
        {"small-clusters.qcow2", "-f qcow2 -o cluster_size=512", "32M"},
        {"data.qcow2", "-f qcow2 -o data_file=data.bin", "32M"},
        {"zstd.qcow2", "-f qcow2 -o compression_type=zstd", "32M"},
        {"extended.qcow2", "-f qcow2 -o extended_l2=on", "32M"},
        {"dynamic.vdi", "-f vdi", "32M"},
        {"static.vdi", "-f vdi -o static=on", "32M"},
    };
    for (const Case& one : cases) {
        std::string path = Make(one.name, one.options, one.size);
        // With exceptions turned off, output that is not JSON parses to a discarded value, which
        // the is_object check then catches.
        auto told = nlohmann::json::parse(Output("qemu-img info -U --output=json " + path + " 2>/dev/null"), nullptr, false);
        ASSERT_TRUE(told.is_object()) << one.name;
        auto read = setup::KnownHeader(Start(path));
        ASSERT_TRUE(read.has_value()) << one.name;
        EXPECT_EQ(read->format, told.value("format", "")) << one.name;
        EXPECT_EQ(read->backing, told.value("backing-filename", "")) << one.name;
        std::string dataFile;
        // An image without this key, or without a data file in it, must read as having an empty
        // `dataFile`.
        if (told.contains("format-specific")) dataFile = told["format-specific"]["data"].value("data-file", "");
        EXPECT_EQ(read->dataFile, dataFile) << one.name;
    }
}

// Headers vlogo-setup does not read itself: qemu-img is asked instead.
TEST_F(ImageHeaders, LeaveAnythingUnusualToQemuImg) {
    std::string plain = Start(Make("plain.qcow2", "-f qcow2 -o compat=1.1"));
    // The unchanged header has to be accepted first; otherwise the refusals below would not show
    // that the change caused them.
    ASSERT_TRUE(setup::KnownHeader(plain).has_value());
    // Overwrites as many bytes as it is given in a fresh copy, so later offsets stay put and no
    // case sees another's change.
    auto changed = [&](std::size_t at, const std::string& bytes) {
        std::string copy = plain;
        copy.replace(at, bytes.size(), bytes);
        return copy;
    };
    std::string backed = Start(Make("named.qcow2", "-f qcow2 -b plain.qcow2 -F qcow2", ""));
    ASSERT_TRUE(setup::KnownHeader(backed).has_value());
    std::size_t nameAt = backed.find("plain.qcow2");
    ASSERT_NE(nameAt, std::string::npos);
    std::string withNul = backed;
    // Offset 5 is the dot of "plain.qcow2". The name keeps its length of 11 and now holds a NUL in
    // its middle.
    withNul[nameAt + 5] = '\0';
    struct Case {
        const char* what;
        // Bytes with NULs are built with an explicit length, as a bare literal would end at its
        // first NUL. qcow2 numbers are big-endian: 0, 0, 0, 4 at offset 4 is version 4.
        std::string bytes;
    } cases[] = {
        {"qcow version 1", changed(4, std::string("\0\0\0\1", 4))},
        {"version 4", changed(4, std::string("\0\0\0\4", 4))},
        {"an incompatible feature QEMU 7 lacks", changed(72, std::string("\0\0\0\0\0\0\0\x20", 8))},
        {"the external data bit without the file's name", changed(72, std::string("\0\0\0\0\0\0\0\x04", 8))},
        {"a header length past the cluster", changed(100, std::string("\0\1\0\0", 4))},
        {"cut short", plain.substr(0, 90)},
        {"a backing name holding a NUL", withNul},
        {"a backing name past the bytes read", changed(8, std::string("\0\0\0\0\0\0\xFF\x00", 8))},
        {"a VDI signature at byte 64 as well", changed(64, "\x7F\x10\xDA\xBE")},
        {"a VMDK descriptor's words as well", changed(200, "version=1")},
    };
    for (const Case& one : cases) EXPECT_FALSE(setup::KnownHeader(one.bytes).has_value()) << one.what;

    std::string vdi = Start(Make("d.vdi", "-f vdi"));
    ASSERT_TRUE(setup::KnownHeader(vdi).has_value());
    std::string differencing = vdi;
    // VDI numbers are little-endian, unlike qcow2's: 4, 0, 0, 0 is image type 4.
    differencing.replace(0x4C, 4, std::string("\4\0\0\0", 4));
    EXPECT_FALSE(setup::KnownHeader(differencing).has_value()) << "a differencing VDI";
    // Copied from the untouched header, so the version is the only thing changed. The bytes 0, 0,
    // 2, 0 make 0x00020000, with the major version in the upper half.
    std::string otherVersion = vdi;
    otherVersion.replace(0x44, 4, std::string("\0\0\2\0", 4));
    EXPECT_FALSE(setup::KnownHeader(otherVersion).has_value()) << "VDI version 2.0";
    for (const char* format : {"vmdk", "vpc", "vhdx", "qed", "parallels", "raw"})
        EXPECT_FALSE(setup::KnownHeader(Start(Make(std::string("other.") + format, std::string("-f ") + format)))
                         .has_value())
            << format;
}

}  // namespace
