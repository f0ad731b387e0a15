// Drive C: of a Windows 9x machine as vlogo-setup reaches it: a folder
// where the partition is mounted (names found blind to case, as DOS does),
// or a disk image read and written through mtools. Paths are DOS paths from
// the drive's root, without the drive letter: "VLOGO\\LOGO1.SYS".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/outcome.h"
#include "setup/disk.h"

namespace setup {

struct Drive {
    enum class Kind { Folder, Image } kind;
    std::string path;         // the folder, or the image file
    unsigned long long offset;  // of the FAT volume in the image
    Disk disk;                  // what the drive lies on, open for the run
};

// `target` as a drive: a folder, or a disk (an image of any format QEMU
// writes, or a block device) that is a whole disk with an MBR (its first
// FAT partition, or partition `partition` 1 to 4) or a bare FAT volume.
// What OpenDisk refuses is refused; the drive's disk is closed with
// CloseDisk at the end of the run.
tools::Outcome<Drive> OpenDrive(const std::string& target, int partition, bool forWriting);

// The file's bytes; nothing when there is no file of that name.
tools::Outcome<std::optional<std::string>> ReadDriveFile(const Drive& drive, const std::string& path);

// Writes the file by way of a scratch name beside it, then puts it in
// place: a full disk leaves the old file whole.
tools::Status WriteDriveFile(const Drive& drive, const std::string& path, const std::string& bytes);

tools::Status MakeDriveFolder(const Drive& drive, const std::string& path);  // made if missing
tools::Status DeleteDriveFile(const Drive& drive, const std::string& path);  // gone if there
tools::Status RemoveDriveFolderIfEmpty(const Drive& drive, const std::string& path);

// Whether a file or folder of that name is there.
bool DriveHas(const Drive& drive, const std::string& path);

// "C:\\" and the path, for messages.
std::string DosName(const std::string& path);

}  // namespace setup
