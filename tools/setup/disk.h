// The target of a vlogo-setup run below its FAT volume: a folder, an image
// file (raw, or any format QEMU writes, shown as a raw file by a
// qemu-storage-daemon FUSE export for the run), or a block device; opened
// once, checked on that descriptor, locked for the whole run, and refused in
// one line when it cannot be used or is in use.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/outcome.h"
#include "setup/child_processes.h"
#include "setup/qemu_image.h"

namespace setup {

// The target of a run, opened for as long as the run lasts.
struct Disk {
    enum class Kind { Folder, ImageFile, BlockDevice } kind;
    std::string target;   // as the user named it
    std::string format;   // as QEMU names it ("raw", "vpc", "vhdx", "vdi", "vmdk", "qcow2"); "" for a folder
    std::string rawPath;  // where the whole disk's (or bare volume's) raw bytes are: the image or device
                          // itself, or the raw FUSE export of an image (for messages; children get RawName)
    int fd = -1;          // open on the raw bytes for the run (read-write when writable), not close-on-exec,
                          // so mtools can be given "/proc/self/fd/N"; for a folder, the folder
    bool writable = false;
    std::vector<std::string> otherFilesRead;     // other files the image names, only read (backing files)
    std::vector<std::string> otherFilesWritten;  // other files the image names and writes (data files, extents)
    ImageFile image;      // the image file itself (its descriptor holds the run's locks), for an image
    ImageFacts facts;     // what QEMU says of an image
    Export exported;      // a non-raw image's export
};

// Whether the files an image names may lie outside the image's own folder
// (--allow-outside); a device, FIFO or socket is refused all the same.
void AllowFilesOutsideImageFolder(bool allowed);

// Opens `target` once and checks that descriptor; refuses in one line what
// cannot be used, and for writing (install, remove) what is read-only, in use
// by another vlogo-setup, a running machine or a mount. Never blocks. While
// a Disk is open, SIGINT, SIGTERM and SIGHUP end the running tool and the
// export before the program ends.
tools::Outcome<Disk> OpenDisk(const std::string& target, bool forWriting);

// Makes what was written reach the disk: fsync of the raw file or device
// (which the export passes on as a flush of the image, after checking its
// daemon still runs), syncfs of a folder's file system. An error is one line
// naming the real cause.
tools::Status FlushDisk(Disk& disk);

// Whether the disk's raw bytes can still be reached: for an image's
// export, that its daemon still runs. A tool that failed on the disk is
// reported with this when it fails: the real cause.
tools::Status DiskReachable(const Disk& disk);

// Flushes what was written (when writable), ends any export and lets the
// disk go; an error is one line. Called once, before the tool's last line.
tools::Status CloseDisk(Disk& disk);

// A private folder on this machine for the run's scratch files, made on
// first use and removed with what it holds by CloseDisk, or when the run is
// interrupted.
tools::Outcome<std::string> HostScratchFolder();

// "/proc/self/fd/N" for the disk's raw bytes: the name a child is given.
std::string RawName(const Disk& disk);

}  // namespace setup
