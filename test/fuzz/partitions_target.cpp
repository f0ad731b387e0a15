// Fuzz target: finding drive C: on a disk of any bytes, the MBR and a chain
// of EBRs included. It never loops, and a volume it finds lies on the disk
// with a FAT boot sector.
#include <cstddef>
#include <cstdint>
#include <string>

#include "setup/partitions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string disk(reinterpret_cast<const char*>(data), size);
    auto read = [&disk](uint64_t offset, std::size_t count) {
        return offset >= disk.size() ? std::string() : disk.substr(offset, count);
    };
    for (int partition : {0, 1, 4, 5, 7}) {
        auto volume = setup::FindVolume(read, partition);
        if (volume && volume->firstSector * 512 + 512 > disk.size()) __builtin_trap();
        if (volume) setup::DescribeVolume(*volume);
    }
    return 0;
}
