// The target of a vlogo-setup run below its FAT volume: a folder, an image
// file (raw, or any format QEMU writes, shown as a raw file by a
// qemu-storage-daemon FUSE export for the run), or a block device; opened
// once, refused in one line when it cannot be used or is in use.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/outcome.h"

namespace setup {

// The target of a run, opened for as long as the run lasts.
struct Disk {
    enum class Kind { Folder, ImageFile, BlockDevice } kind;
    std::string target;   // as the user named it
    std::string format;   // as QEMU names it ("raw", "vpc", "vhdx", "vdi", "vmdk", "qcow2"); "" for a folder
    std::string rawPath;  // where the whole disk's (or bare volume's) raw bytes are read and written:
                          // the image or device itself, or the raw FUSE export of an image
    int fd = -1;          // open on rawPath for the run (read-write when writable), not close-on-exec,
                          // so mtools can be given "/proc/self/fd/N"
    bool writable = false;
    pid_t exportDaemon = 0;    // the qemu-storage-daemon that exports a non-raw image
    std::string exportFolder;  // the private folder holding the export's mount point and log
};

// Opens `target`; refuses in one line what cannot be used, and for writing
// (install, remove) what is read-only or in use by a running machine or a
// mount. Never blocks. While a Disk is open, SIGINT, SIGTERM and SIGHUP end
// the running tool and the export before the program ends.
tools::Outcome<Disk> OpenDisk(const std::string& target, bool forWriting);

// Makes what was written reach the disk (fsync of the raw file or device,
// which the export passes on as a flush of the image; syncfs of a folder's
// file system), then ends any export; an error is one line. Called once,
// before the tool's last line.
tools::Status CloseDisk(Disk& disk);

// Makes what was written so far reach the disk (fsync of the raw file or
// device, which the export passes on as a flush; syncfs of a folder's file
// system).
tools::Status FlushDisk(Disk& disk);

// What SIGINT, SIGTERM and SIGHUP do: end the run (the default, until a
// plan is carried out); or be noted (PendingInterruption gives the first, 0
// for none) and end only the tool running then, so that the run takes back
// what it made; or be noted and wait, while the last steps finish. A second
// one ends the run at once.
enum class Interruptions { EndTheRun, EndTheTool, Wait };
void HandleInterruptions(Interruptions handling);
int PendingInterruption();

// A private folder on this machine for the run's scratch files, made on
// first use and removed with what it holds by CloseDisk, or when the run is
// interrupted.
tools::Outcome<std::string> HostScratchFolder();

// "/proc/self/fd/N" for the disk's raw bytes: the name a child is given.
std::string RawName(const Disk& disk);

struct ToolRun {
    int status;  // the exit status; 127 when the program is not there, -1 when it did not end by itself
    std::string out, err;
};

// Runs a program (found on PATH) with standard input from /dev/null and
// gives what it wrote; an interrupted run ends it first.
ToolRun RunTool(const std::vector<std::string>& command);

}  // namespace setup
