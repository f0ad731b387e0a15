// What drive.cpp and its two back-ends share: a mounted folder
// (drive_folder.cpp) and a disk's FAT volume (drive_fat.cpp), each listing
// and reading its folders and filling DriveOperations.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "setup/drive.h"

namespace setup {

// The folder's entries, read once a run (drive.cpp, over the back-ends).
tools::Outcome<const std::vector<Entry>*> Listing(Drive& drive, const std::string& folder);
// The entry of that name, blind to case.
const Entry* FindEntry(const std::vector<Entry>& entries, const std::string& name);
// An errno in words ("the disk is full" for ENOSPC).
std::string Reason(int error);

namespace folder_drive {
tools::Outcome<std::vector<Entry>> List(Drive& drive, const std::string& folder);
tools::Outcome<std::string> Read(Drive& drive, const std::string& path, const Entry& entry, std::size_t limit);
tools::Outcome<Attributes> AttributesOf(Drive& drive, const std::string& path, const Entry& entry);
DriveOperations Operations(Drive& drive);
}  // namespace folder_drive

namespace fat_drive {
// The FAT volume of the opened disk: partition `partition`, or with 0 C:.
tools::Status Open(Drive& drive, int partition);
void Close(Drive& drive);
tools::Outcome<std::optional<Entry>> EntryAt(Drive& drive, const std::string& path);
tools::Outcome<std::vector<Entry>> List(Drive& drive, const std::string& folder);
tools::Outcome<std::string> Read(Drive& drive, const std::string& path, const Entry& entry, std::size_t limit);
Attributes AttributesOf(const Entry& entry);
DriveOperations Operations(Drive& drive);
}  // namespace fat_drive

}  // namespace setup
