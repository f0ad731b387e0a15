// What the first bytes of a qcow2 or VDI image say of its format and of the
// other files it names, read as QEMU reads them, so that a run on such an
// image need not start qemu-img to be told.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace setup {

struct HeaderFacts {
    std::string format;    // "qcow2" or "vdi"
    std::string backing;   // the backing file's name as the header holds it, or ""
    std::string dataFile;  // a qcow2 image's external data file as it holds it, or ""
};

// The facts from `start` (the file's first bytes: 64 KiB, or all of a
// shorter file), when they are beyond doubt: the header is whole and of a
// version QEMU reads, names nothing outside these bytes, and carries none
// of the marks by which QEMU tells another format. Anything else is nullopt,
// for qemu-img to tell.
std::optional<HeaderFacts> KnownHeader(const std::string& start);

// The formats whose marks, by which QEMU tells them apart, lie in the
// file's first 512 bytes (`start` holds at least those): each named once
// ("qcow2", "vdi", "vmdk", ...). A file with none whose name does not end
// in .dmg QEMU takes for raw.
std::vector<std::string> FormatMarks(const std::string& start);

}  // namespace setup
