// Drive C: of a Windows 9x machine as vlogo-setup reaches it: a mounted
// folder (names found blind to case, as DOS does; links never followed), or
// the FAT volume of a disk, read and written through mtools. Paths are DOS
// paths from the drive's root, without the drive letter: "VLOGO\\LOGO1.SYS".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/outcome.h"
#include "setup/disk.h"
#include "setup/partitions.h"

namespace setup {

struct Attributes {
    bool readOnly = false, hidden = false, system = false, archive = false;
    bool operator==(const Attributes&) const = default;
};

// An entry of a folder, spelt as the drive spells it.
struct Entry {
    std::string name;
    bool folder = false;
    bool link = false;  // a symbolic link (only a mounted folder has them)
};

struct Drive {
    Disk disk;
    Volume volume;                                       // of an image or device
    std::string mtoolsImage;                             // what mtools is given with -i
    std::map<std::string, std::vector<Entry>> listings;  // folders read so far, by upper-case path
};

// `target` opened as drive C: (a folder, or a disk and its FAT volume:
// partition `partition`, or with 0 the one DOS makes C:).
tools::Outcome<Drive> OpenDrive(const std::string& target, int partition, bool forWriting);

bool IsFolder(const Drive& drive);

// Lists C:'s root and these folders (parents first) in one go, where a disk
// is reached through mtools; a folder a run looks into is listed only once.
void ListAhead(Drive& drive, const std::vector<std::string>& folders);

// What is at `path`: nothing, a file or a folder. Each folder is listed once a run.
tools::Outcome<std::optional<Entry>> Look(Drive& drive, const std::string& path);

// The bytes of those of the files that are there, by the path asked for.
tools::Outcome<std::map<std::string, std::string>> ReadFiles(Drive& drive, const std::vector<std::string>& paths);

tools::Outcome<Attributes> ReadAttributes(Drive& drive, const std::string& path);

// What one command changes on the drive.
struct FileChange {
    std::string path;
    std::string bytes;
    std::optional<Attributes> attributes;  // given to the file afterwards; without, it keeps its own
};
struct Changes {
    std::vector<std::string> folders;       // made when missing, parents first
    std::vector<FileChange> files;          // written, or put in place of the file of that name
    std::vector<std::string> deletions;     // files deleted when there
    std::vector<std::string> emptyFolders;  // removed when empty at the end
};

// Carries the changes out all or nothing: every file is written in full
// (under its scratch name when a file of its name is there, under its own
// name when it is new) before anything is replaced or deleted, and a
// failure on the way takes back what was made.
tools::Status Apply(Drive& drive, const Changes& changes);

// Makes what was written reach the disk and lets it go.
tools::Status CloseDrive(Drive& drive);

// "C:\\" and the path, for messages.
std::string DosName(const std::string& path);

}  // namespace setup
