// Fuzz target: a FAT volume of any bytes read as vlogo-setup reads a disk's
// C: (the root, the folders in it, the files up to a limit, the FAT noted and
// mended). It never loops, never reads a file past the limit, never writes
// outside the volume, and each name is one line.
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
    // The FAT mended as if every cluster taken now had been free and every
    // free one taken: written only inside the volume.
    if (auto noted = setup::fat::NoteFreeClusters(read, *layout)) {
        for (std::size_t n = 0; n < noted->free.size(); ++n) noted->free[n] = !noted->free[n];
        std::string mended = volume;
        setup::fat::WriteDisk write = [&mended](uint64_t offset, const std::string& bytes) {
            if (offset + bytes.size() > mended.size()) __builtin_trap();
            mended.replace(offset, bytes.size(), bytes);
            return true;
        };
        setup::fat::FreeClustersTakenSince(read, write, *layout, *noted);
        setup::fat::FreeClustersTakenSince(read, nullptr, *layout, *noted);
    }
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
