// Drive C: of a Windows 9x machine as vlogo-setup reaches it: a mounted
// folder (names found blind to case, as DOS does; links never followed;
// drive_folder.cpp), or the FAT volume of a disk (drive_fat.cpp). Paths are DOS paths from the drive's root, without the
// drive letter: "VLOGO\\LOGO1.SYS".
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/outcome.h"
#include "setup/apply.h"
#include "setup/disk.h"
#include "setup/fat_layout.h"
#include "setup/fat_volume.h"
#include "setup/partitions.h"
#include "setup/survey.h"

namespace setup {

// An entry of a folder, spelt as the drive spells it.
struct Entry {
    std::string name;
    std::string shortName;  // on a disk: the 8.3 name; on a folder: the name
    bool folder = false;
    bool link = false;  // a symbolic link (only a mounted folder has them)
    fat::FolderEntry fat;  // on a disk: where it lies
};

// A new file's bytes on a FAT volume that no entry points at yet.
struct StagedFile {
    fat::Staged bytes;
    uint8_t attributes = 0;  // FAT's, for the entry it gets
};

struct Drive {
    Disk disk;
    Volume volume;                                       // of an image or device
    std::shared_ptr<Blocks> blocks;                      // the disk's bytes, for its FAT volume (which holds them)
    fat::Volume* fat = nullptr;                          // the FAT volume of a disk
    fat::Layout layout;                                  // of its FAT volume
    std::map<std::string, std::vector<Entry>> listings;  // folders read so far, by upper-case path
    std::map<std::string, StagedFile> staged;            // by upper-case path: staged, no entry yet
    bool stale = false;        // a change failed: the volume is read again from the disk before the next
};

// `target` opened as drive C: (a folder, or a disk and its FAT volume:
// partition `partition`, or with 0 the one DOS makes C:).
tools::Outcome<Drive> OpenDrive(const std::string& target, int partition, bool forWriting);

// A disk's FAT volume over `blocks` alone, no target opened (the unit
// tests' recording disks): partition `partition`, or with 0 C:.
tools::Outcome<Drive> OpenDriveOn(const Blocks& blocks, int partition);

bool IsFolder(const Drive& drive);

// What is at `path`: nothing, a file or a folder. Each folder is read once a run.
tools::Outcome<std::optional<Entry>> EntryAt(Drive& drive, const std::string& path);

// The entries of a folder there (none when it is not there).
tools::Outcome<std::vector<Entry>> FolderEntries(Drive& drive, const std::string& folder);

// The bytes of those of the files that are there, by the path asked for; a
// file over `limit` bytes is refused in one line.
tools::Outcome<std::map<std::string, std::string>> ReadFiles(Drive& drive, const std::vector<std::string>& paths,
                                                             std::size_t limit);

tools::Outcome<Attributes> ReadAttributes(Drive& drive, const std::string& path);

// The path spelt as the drive spells its existing parts.
std::string Spelt(Drive& drive, const std::string& path);

// The drive as Survey reads it.
DriveReader Reader(Drive& drive);

// The drive's operations for Apply.
DriveOperations Operations(Drive& drive);

// Clusters an interrupted vlogo-setup run left marked used that no file
// holds, named by its record on the volume (none on a mounted folder).
struct LeftInUse {
    uint32_t clusters = 0;
    uint64_t bytes = 0;
};
LeftInUse LeftByAnInterruptedRun(const Drive& drive);
// Those freed, in an order no power cut can break, and the record cleared;
// what was freed. Only for a drive opened for writing.
tools::Outcome<LeftInUse> FreeLeftByAnInterruptedRun(Drive& drive);
// "66 clusters (132 KiB)".
std::string Described(const LeftInUse& left);

// Makes what was written reach the disk and lets it go.
tools::Status CloseDrive(Drive& drive);

}  // namespace setup
