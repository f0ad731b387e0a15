// The target of a vlogo-setup run below its FAT volume: a folder, an image
// file (raw, or any format QEMU writes, served by qemu-storage-daemon over
// NBD for the run), a block device, or a disk an NBD server serves; opened
// once, checked on that descriptor, locked for the whole run, refused in one
// line when it cannot be used or is in use, and reached as Blocks.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "common/outcome.h"
#include "setup/blocks.h"
#include "setup/child_processes.h"
#include "setup/qemu_image.h"

namespace setup {

struct DiskReach;

// The target of a run, opened for as long as the run lasts: read-only
// until MakeWritable, for a run that writes.
struct Disk {
    enum class Kind { Folder, ImageFile, BlockDevice, Nbd } kind;
    std::string target;   // as the user named it
    std::string format;   // as QEMU names it ("raw", "vpc", "vhdx", "vdi", "vmdk", "qcow2"); "" for a folder
    std::string rawPath;  // where the whole disk's (or bare volume's) raw bytes are, for messages
    int fd = -1;          // a raw image's or device's bytes (read-only until MakeWritable), close-on-exec;
                          // for a folder, the folder; -1 for a disk reached over NBD
    bool forWriting = false;  // opened for a run that writes: every check of a writing run was made
    bool writable = false;    // MakeWritable done
    Blocks blocks;        // the whole disk's (or bare volume's) bytes, whatever reaches them
    std::vector<std::string> otherFilesRead;     // other files the image names, only read (backing files)
    std::vector<std::string> otherFilesWritten;  // other files the image names and writes (data files, extents)
    ImageFile image;      // the image file itself (its descriptor holds the run's locks), for an image
    ImageFacts facts;     // what QEMU says of an image
    std::shared_ptr<DiskReach> reach;  // how `blocks` reach the bytes, shared by its copies
};

// Whether the files an image names may lie outside the image's own folder
// (--allow-outside); a device, FIFO or socket is refused all the same.
void AllowFilesOutsideImageFolder(bool allowed);

// Opens `target` once, read-only, and checks that descriptor; refuses in
// one line what cannot be used, and for writing (install and remove, their
// --dry-run too) what is read-only, in use by another vlogo-setup, a
// running machine or a mount, and takes the run's locks. Never blocks.
// Nothing is opened for writing yet: a refused run changes nothing, not
// even what QEMU writes into an image it opens writable. While a Disk is
// open, SIGINT, SIGTERM and SIGHUP end the running tool and the export
// before the program ends. An NBD URI is connected to (no lock of ours can
// cover a disk a server serves).
tools::Outcome<Disk> OpenDisk(const std::string& target, bool forWriting);

// Makes a disk opened for writing writable, once the run has decided to
// write: the same file opened again for writing (checked to be the same),
// a QEMU format's export made writable. `fd` and
// `blocks` (and their copies) then write. An error is one line.
tools::Status MakeWritable(Disk& disk);


// Makes what was written reach the disk: fsync of the raw file or device,
// an NBD flush (which QEMU's export passes on to the image, after checking
// its daemon still runs), syncfs of a folder's file system. An error is one
// line naming the real cause.
tools::Status FlushDisk(Disk& disk);

// Whether the disk's raw bytes can still be reached: for an image's
// export, that its daemon still runs (a failure names how it ended). A tool that failed on the disk is
// reported with this when it fails: the real cause.
tools::Status DiskReachable(const Disk& disk);

// Flushes what was written (when writable), ends any export and lets the
// disk go; an error is one line. Called once, before the tool's last line.
tools::Status CloseDisk(Disk& disk);

// A private folder on this machine for the run's scratch files, made on
// first use and removed with what it holds by CloseDisk, or when the run is
// interrupted.
tools::Outcome<std::string> HostScratchFolder();

}  // namespace setup
