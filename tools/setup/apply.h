// What one vlogo-setup command changes on drive C:, as a plan made from
// what was read, and the one way any plan is carried out: all of it, or a
// drive as it was, or a report of exactly what is on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/outcome.h"
#include "setup/dos_paths.h"

namespace setup {

struct Attributes {
    bool readOnly = false, hidden = false, system = false, archive = true;
    bool operator==(const Attributes&) const = default;
};

// A file written new, in full, before anything already on the drive is touched.
struct NewFile {
    std::string path;  // where it is written: its own name when new, else its scratch name (LOGO1.$$$)
    std::string bytes;
    Attributes attributes;
    std::string takesModeOf;  // on a mounted folder: the file whose permission bits it gets ("" none)
};

// A change to what is on the drive, made after every new file is there and flushed.
struct Step {
    enum class Kind { PutInPlace, Delete, RemoveFolder } kind;
    std::string path;
    std::string to;  // PutInPlace: the name it takes, replacing the file there
};

struct Plan {
    std::vector<std::string> leftovers;  // scratch files of an interrupted run, deleted first
    std::vector<std::string> folders;    // made, parents first; none of them is there
    std::vector<NewFile> files;
    std::vector<Step> steps;           // in order; the one that makes VLOGO run, or stop, comes
                                       // after every file it needs is in place
    std::vector<std::string> report;   // said when the plan is carried out
    bool Empty() const { return leftovers.empty() && folders.empty() && files.empty() && steps.empty(); }
};

// What Apply needs of a drive; paths are DOS paths from the root without
// the drive letter ("VLOGO\\LOGO1.SYS"). Two implementations: a mounted
// folder and a FAT volume through mtools (drive.cpp); the unit tests' fake.
struct DriveOperations {
    std::function<tools::Status(const std::vector<std::string>& paths)> deleteFiles;
    // Makes the folders (parents first) and the files, each new and in full.
    std::function<tools::Status(const std::vector<std::string>& folders, const std::vector<NewFile>& files)> write;
    std::function<tools::Status()> flush;  // everything written reaches the disk
    std::function<tools::Status(const std::string& path, const std::string& to)> putInPlace;
    std::function<tools::Status(const std::string& folder)> removeFolder;
    // Whether something is at the path, as the drive says now (not from what was read before).
    std::function<tools::Outcome<bool>(const std::string& path)> exists;
    std::function<bool()> interrupted;  // a SIGINT, SIGTERM or SIGHUP has come
    std::function<void()> finishing;    // the steps begin: an interruption now waits for them
    // On a disk (none on a folder): notes which clusters its FAT has free,
    // before the run writes, so that a run taken back leaves none taken
    // that no file holds.
    std::function<tools::Status()> noteFreeClusters;
    // Once all the run made is gone again: frees in the FAT what was taken
    // since the note (as a failed mtools run leaves it) and gives how many.
    std::function<tools::Outcome<uint32_t>()> freeClustersTakenSince;
    // How many entries of the FAT differ from what the note found free,
    // read again from the disk: 0 when it is as it was.
    std::function<tools::Outcome<uint32_t>()> clustersTakenSince;
    // On a disk: whether the disk holds the file as it was written, its
    // bytes and attributes read again.
    std::function<tools::Outcome<bool>(const NewFile& file)> holds;
    // On a disk: forgets what this machine holds of it, so that it is read
    // again from the disk itself (after writes the disk refused).
    std::function<void()> forgetCache;
};

// Carries the plan out: leftovers deleted; folders and files written and
// flushed; then each step in order, and a flush. A failure or an
// interruption before the steps takes back what was made and checks the
// drive is as it was; a failure in the steps stops there and says what
// was done and what was not. An interruption during the steps lets them
// finish (they are quick, and stopping halfway would leave more to
// explain); the caller then says so.
struct Applied {
    bool done = false;
    bool interrupted = false;  // before the steps: taken back
    std::string why;           // one line: the failure and what is on the drive
};
Applied Apply(const DriveOperations& drive, const Plan& plan);

}  // namespace setup
