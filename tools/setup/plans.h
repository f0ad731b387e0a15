// The plans of vlogo-setup's commands: from what was read of drive C: (its
// folders, AUTOEXEC.BAT, MSDOS.SYS, LOGO.SYS, VLOGO's files) to what to
// write, put in place and delete, and what to say; no I/O of their own.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/outcome.h"
#include "setup/apply.h"
#include "startup/startup_files.h"
#include "setup/dos_paths.h"

namespace setup {

inline constexpr char StartupBatch[] = "VLOGO.BAT";
inline constexpr char KeptLogo[] = "LOGO.VLO";        // in the folder: the C:\LOGO.SYS before the first install
inline constexpr char MadeFolders[] = "FOLDERS.VLO";  // in the folder: the folders install made, for remove
inline constexpr char KeptAttributes[] = "ATTRIBS.VLO";  // in the folder: the kept files' attributes, for remove
inline constexpr char KeptAutoexec[] = "AUTOEXEC.VLO";
inline constexpr char ProgramName[] = "VLOGO.COM";

// The most of a drive's file that is read: a batch file or logo beyond it
// is none a user made.
inline constexpr std::size_t LargestStartFile = 1 << 20;
// The most lines (line ends, CR and LF each counted) of a batch file that is read.
inline constexpr std::size_t MostBatchLines = 20000;

// What the drive says of the Windows on it.
struct Windows {
    std::string folder = "WINDOWS";  // WinDir from MSDOS.SYS, without C:\ .
    std::string otherDrive;          // WinDir's drive when it is not C: ("D:\\WIN")
    bool startFiles = false;         // IO.SYS or MSDOS.SYS in the root
    bool folderThere = false;
    bool millennium = false;         // told by System Restore's folder, which only ME has
    bool logoOff = false;            // MSDOS.SYS [Options] Logo=0
    std::string refused;             // why WinDir is not followed ("" when it is, or there is none)
};

// The longest WinDir followed: DOS's longest path.
inline constexpr std::size_t LongestWinDir = 64;

// What a command read of the drive.
struct DriveState {
    Windows windows;
    std::map<std::string, std::string> files;  // by the path asked for
    std::map<std::string, bool> present;       // upper-case path of each entry of a folder read: a folder?
    std::map<std::string, std::vector<std::string>> contents;  // upper-case folder path: its entries' upper-case paths
    Attributes autoexecAttributes;
    Attributes logoSysAttributes;  // of C:\LOGO.SYS, when it is there
    std::string installedFolder;  // the folder VLOGO's line in AUTOEXEC.BAT (or the StartUp batch) names, or ""
    bool shortNamesOnly = false;  // a disk's FAT volume, where vlogo-setup makes folders of 8.3 names only

    bool Has(const std::string& path) const { return files.count(path) != 0; }
    bool Exists(const std::string& path) const;
    bool IsFolder(const std::string& path) const;
};

// The drive as AUTOEXEC.BAT's rules ask about it (the batch files it runs, the folders DOS finds them in): what was
// read of it. What was not read is unknown, so the rules refuse; while `collecting`, it is missing instead and noted
// in `wanted` for the survey to read (a folder to look at ends in "\\").
struct BatchFiles {
    const DriveState& state;
    bool collecting = false;
    std::vector<std::string> wanted;
    startup::Drive Drive();
};
// What the survey still has to read for BatchFiles (none when AUTOEXEC.BAT is not there).
std::vector<std::string> BatchFilesWanted(const DriveState& state);

// What the user asked of the command.
struct Request {
    std::string folder = "VLOGO";  // on C:, without C:\ .
    bool folderGiven = false;
    bool startup = false, force = false;
};

std::string Command(const std::string& folder);  // "C:\\VLOGO\\VLOGO.COM"
std::string StartupFolder(const Windows& windows);
std::string StartupBatchPath(const Windows& windows);
// VLOGO.COM and LOGO1.SYS to LOGO3.SYS.
std::vector<std::string> InstalledNames();
// The folder of the command on VLOGO's line ("C:\\X\\VLOGO.COM": "X").
std::string FolderOf(const std::string& command);

// Windows as MSDOS.SYS (and the root) tell it; the folders are looked at by the reader.
Windows LookAtMsdos(const DriveState& state);

// The attributes as the kept-attributes note writes them ("RHSA": the letters of those set).
std::string AttributeNoteLetters(const Attributes& attributes);
// The attributes a kept-attributes note gives `name` ("LOGO.SYS"); none when it names none.
std::optional<Attributes> NotedAttributes(const std::string& note, const std::string& name);

// Why VLOGO cannot put a logo in place as C:\LOGO.SYS at the next start
// ("" when it can): a read-only file, or a folder of that name.
std::string LogoSysInTheWay(const DriveState& state);

// The folder a command works on: the one given, else the one VLOGO's line names, else C:\VLOGO.
std::string FolderFor(const Request& request, const DriveState& state);

struct InstallInput {
    std::string program;
    std::vector<std::string> logos;
};
tools::Outcome<Plan> InstallPlan(const Request& request, const DriveState& state, const InstallInput& input);

struct RemovePlan {
    Plan plan;
    bool nothingInstalled = false;  // nothing of VLOGO's on the drive: nothing to do
    std::vector<std::size_t> unclearLines;  // of AUTOEXEC.BAT: left, with a warning
    std::string folder;
};
tools::Outcome<RemovePlan> MakeRemovePlan(const Request& request, const DriveState& state);

// One of VLOGO's files in its folder as status found it.
struct FileFound {
    std::string path;
    bool there = false;
    std::size_t bytes = 0;
};

// What status found (for scripts too) and what it says: its lines, the
// last line, and its exit status.
struct StatusReport {
    std::string folder;
    std::vector<FileFound> files;       // VLOGO.COM and LOGO1.SYS to LOGO3.SYS
    std::vector<std::string> missing;   // the paths of those not there
    std::string command;                // "C:\VLOGO\VLOGO.COM"
    std::optional<std::size_t> autoexecLine;  // of C:\AUTOEXEC.BAT, when it runs VLOGO before Windows
    std::string startupBatch;           // the StartUp folder's batch file, when it runs VLOGO at logon
    bool runs = false;                  // VLOGO runs at every start
    bool changesLogo = false;           // complete, runs, and can put a logo in place as C:\LOGO.SYS
    bool logoSysThere = false;
    std::string logoSysIs;              // which of the three C:\LOGO.SYS is ("LOGO2.SYS"), or ""
    bool nextStartPutsOne = false;      // VLOGO runs and C:\LOGO.SYS is none of the three yet
    std::optional<bool> keptLogoEmpty;  // LOGO.VLO there: empty when there was no C:\LOGO.SYS before
    std::string logoSysInTheWay;        // why VLOGO cannot replace C:\LOGO.SYS at the next start, or ""
    std::vector<std::string> warnings;  // said on standard error, and in --json
    std::vector<std::string> lines;
    std::string verdict;
    int status = 1;
};
StatusReport MakeStatus(const Request& request, const DriveState& state);

}  // namespace setup
