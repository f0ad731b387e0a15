// Fuzz target: a FAT volume of any bytes opened, read and changed by
// vlogo-setup's FAT volume as an install does (the clusters an interrupted
// run's record names freed, a folder, a file, AUTOEXEC.BAT replaced, a file
// deleted, flushed), then opened and read again. It never
// crashes or loops, never writes outside the volume or over its boot sector,
// and each name is one line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "setup/fat_volume.h"

namespace {

setup::Blocks Over(std::string& disk) {
    setup::Blocks blocks;
    blocks.size = disk.size();
    blocks.read = [&disk](uint64_t offset, std::size_t count) -> tools::Outcome<std::string> {
        if (offset > disk.size() || count > disk.size() - offset) return tools::Failure{"past the end"};
        return disk.substr(offset, count);
    };
    blocks.write = [&disk](uint64_t offset, const std::string& bytes) -> tools::Status {
        if (offset < 512 || offset > disk.size() || bytes.size() > disk.size() - offset) __builtin_trap();
        disk.replace(offset, bytes.size(), bytes);
        return tools::Ok();
    };
    blocks.flush = [] { return tools::Ok(); };
    return blocks;
}

void ReadAll(setup::fat::Volume& volume, const std::string& folder, int depth) {
    auto entries = setup::fat::List(volume, folder);
    if (!entries || depth > 3) return;
    for (const setup::fat::FolderEntry& entry : *entries) {
        for (const std::string& name : {entry.name, entry.shortName})
            if (name.find('\n') != std::string::npos || name.find('\r') != std::string::npos) __builtin_trap();
        std::string path = folder.empty() ? entry.shortName : folder + "\\" + entry.shortName;
        if (entry.IsFolder()) {
            ReadAll(volume, path, depth + 1);
        } else if (auto bytes = setup::fat::Read(volume, path, 4096)) {
            if (bytes->size() != entry.size || bytes->size() > 4096) __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string disk(reinterpret_cast<const char*>(data), size);
    auto volume = setup::fat::OpenVolume(Over(disk), 0);
    if (!volume) return 0;
    ReadAll(**volume, "", 0);
    uint32_t free = setup::fat::FreeClusters(**volume);
    if (free > setup::fat::LayoutOf(**volume).clusters) __builtin_trap();
    uint32_t left = setup::fat::LeftByAnInterruptedRun(**volume);
    if (left > setup::fat::LayoutOf(**volume).clusters - free) __builtin_trap();
    if (auto freed = setup::fat::FreeLeftByAnInterruptedRun(**volume); freed && *freed != left) __builtin_trap();
    if (setup::fat::Check(**volume, {"AUTOEXEC.BAT", "VLOGO", "VLOGO\\LOGO1.SYS"})) {
        auto staged = setup::fat::Stage(**volume, std::string(1500, 'v'));
        if (staged && setup::fat::AddFolder(**volume, "", "VLOGO") &&
            setup::fat::AddFile(**volume, "VLOGO", "LOGO1.SYS", *staged, 0x20)) {
            if (auto autoexec = setup::fat::Stage(**volume, "@ECHO OFF\r\n"))
                if (!setup::fat::Replace(**volume, "AUTOEXEC.BAT", *autoexec, 0x20))
                    setup::fat::Unstage(**volume, *autoexec);
        } else if (staged) {
            setup::fat::Unstage(**volume, *staged);
        }
        if (auto root = setup::fat::List(**volume, ""); root && !root->empty())
            setup::fat::Delete(**volume, root->front().shortName);
        setup::fat::Flush(**volume);
    }
    setup::fat::CloseVolume(*volume);
    if (auto again = setup::fat::OpenVolume(Over(disk), 0)) {
        ReadAll(**again, "", 0);
        setup::fat::CloseVolume(*again);
    }
    return 0;
}
