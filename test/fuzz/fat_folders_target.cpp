// Fuzz target: a FAT volume of any bytes read as vlogo-setup reads a disk's
// C: (the root, the folders in it, the files up to a limit). It never
// loops, never reads a file past the limit, and each name is one line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "setup/fat_folders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string volume(reinterpret_cast<const char*>(data), size);
    auto read = [&volume](uint64_t offset, std::size_t count) {
        return offset >= volume.size() ? std::string() : volume.substr(offset, count);
    };
    auto layout = setup::fat::ReadLayout(read, 0);
    if (!layout) return 0;
    auto root = setup::fat::ListFolder(read, *layout, 0);
    if (!root) return 0;
    for (const setup::fat::FolderEntry& entry : *root) {
        if (entry.name.find('\n') != std::string::npos || entry.name.find('\r') != std::string::npos) __builtin_trap();
        if (entry.IsFolder()) {
            setup::fat::ListFolder(read, *layout, entry.cluster);
        } else if (auto bytes = setup::fat::ReadFile(read, *layout, entry, 4096)) {
            if (bytes->size() != entry.size || bytes->size() > 4096) __builtin_trap();
        }
    }
    return 0;
}
