// What one vlogo-setup command changes on drive C:, as a plan made from
// what was read, and the one way any plan is carried out: all of it, or a
// drive as it was, or a report of exactly what is on it.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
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

// The path a step puts the file written at `path` in place as, or "" (none does).
std::string PlacedAs(const Plan& plan, const std::string& path);

// What Apply needs of a drive; paths are DOS paths from the root without
// the drive letter ("VLOGO\\LOGO1.SYS"). Two implementations: a mounted
// folder (drive_folder.cpp) and a FAT volume (drive_fat.cpp); the unit
// tests' fake.
struct DriveOperations {
    // Before anything is written: every path the plan touches resolves to
    // one entry at most and the chains it reads, frees or passes are whole
    // (a FAT volume); none on a mounted folder.
    std::function<tools::Status(const std::vector<std::string>& paths)> check;
    std::function<tools::Status(const std::vector<std::string>& paths)> deleteFiles;
    // Makes the folders (parents first) and the files, each new and in full.
    // A file some step puts in place later (`placed`: its path) is written
    // where nothing shows it yet: on a mounted folder under its scratch
    // name, on a FAT volume as clusters no entry points at.
    std::function<tools::Status(const std::vector<std::string>& folders, const std::vector<NewFile>& files,
                                const std::set<std::string>& placed)>
        write;
    std::function<tools::Status()> flush;  // everything written reaches the disk
    std::function<tools::Status(const std::string& path, const std::string& to)> putInPlace;
    std::function<tools::Status(const std::string& folder)> removeFolder;
    // Gives back what `write` wrote that no entry shows (a FAT volume's
    // staged clusters); none on a mounted folder.
    std::function<tools::Status()> giveBackUnplaced;
    // Read again from the disk: how many clusters the FAT has free (noted
    // before the run writes, and counted again after a take-back, when the
    // difference is clusters no file holds); none on a mounted folder.
    std::function<tools::Outcome<uint32_t>()> freeClusters;
    // Read again from the disk: how many of the clusters no file holds the
    // volume's record names, which the next vlogo-setup run frees; none on
    // a mounted folder.
    std::function<tools::Outcome<uint32_t>()> leftRecorded;
    // Whether something is at the path, as the drive says now (not from what was read before).
    std::function<tools::Outcome<bool>(const std::string& path)> exists;
    // Each change reaches the disk before the next is written (a FAT
    // volume's layer orders its own writes): Apply then flushes only after
    // the last step, not between them.
    bool ordersItsChanges = false;
    std::function<bool()> interrupted;  // a SIGINT, SIGTERM or SIGHUP has come
    std::function<void()> finishing;    // the steps begin: an interruption now waits for them
};

// Carries the plan out: leftovers deleted; folders and files written and
// flushed; then each step in order, each flushed before the next unless
// both only take away files of one folder (and then that folder). A
// failure or an interruption before the steps takes back what was made and
// checks the drive is as it was; a failure in the steps stops there and
// says what was done and what was not. An interruption during the steps lets them
// finish (they are quick, and stopping halfway would leave more to
// explain); the caller then says so.
struct Applied {
    bool done = false;
    bool interrupted = false;  // before the steps: taken back
    std::string why;           // one line: the failure and what is on the drive
};
Applied Apply(const DriveOperations& drive, const Plan& plan);

}  // namespace setup
