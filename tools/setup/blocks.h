// The bytes of a whole disk (or bare FAT volume) as vlogo-setup reads and
// writes them: a raw image or device through its descriptor, any other
// image format through QEMU's NBD export, or the unit tests' recording fake.
// Nothing above this line knows which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/outcome.h"

namespace setup {

struct Blocks {
    uint64_t size = 0;  // bytes
    // Exactly `count` bytes at `offset`, or a failure naming its real cause.
    std::function<tools::Outcome<std::string>(uint64_t offset, std::size_t count)> read;
    // All of `bytes` at `offset`, or a failure; what a failed write left is unknown.
    std::function<tools::Status(uint64_t offset, const std::string& bytes)> write;
    // The same for new bytes on clusters nothing points at yet, where given:
    // sent without waiting for the answer; a failure is said by the next
    // read, write or flush, before that one is carried out. Empty: `write`.
    std::function<tools::Status(uint64_t offset, const std::string& bytes)> writeLater;
    // Everything written so far reaches the disk itself before this returns.
    std::function<tools::Status()> flush;
};

}  // namespace setup
