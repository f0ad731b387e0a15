// The target of a vlogo-setup run as it is opened: a folder, or a disk
// whose raw bytes are read and written through one open file for the run.
#pragma once

#include <string>

#include "common/outcome.h"

namespace setup {

struct Disk {
    enum class Kind { Folder, ImageFile, BlockDevice } kind = Kind::Folder;
    std::string target;   // as the user named it
    std::string format;   // "raw"; "" for a folder
    std::string rawPath;  // the disk's raw bytes: the image itself
    int fd = -1;          // open on rawPath (a folder: the folder), not close-on-exec
    bool writable = false;
};

// Opens `target`; refuses in one line what cannot be used, and for writing
// what is read-only. Never blocks.
tools::Outcome<Disk> OpenDisk(const std::string& target, bool forWriting);

// Makes what was written reach the disk, then lets it go.
tools::Status CloseDisk(Disk& disk);

}  // namespace setup
