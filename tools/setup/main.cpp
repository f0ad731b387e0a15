// vlogo-setup: puts VLOGO and three logos on a Windows 9x drive C: (a
// mounted folder, a disk image or a disk), so that the logo changes at every
// start; tells what is installed, and gives the drive back as it was.
// Each command reads the drive, makes a plan from what it read, has the
// plan carried out all or nothing, and then says what it did.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <exception>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/options.h"
#include "common/progress.h"
#include "mklogo/bmp.h"
#include "mklogo/files.h"
#include "mklogo/make.h"
#include "mklogo/preview.h"
#include "mklogo/samples.h"
#include "platform/logo_files.h"
#include "setup/apply.h"
#include "setup/dos_names.h"
#include "setup/drive.h"
#include "setup/floppy.h"
#include "setup/plans.h"
#include "setup/startup_files.h"
#include "setup/status_json.h"

namespace {

using setup::Command;
using setup::DosName;
using setup::DriveState;
using setup::FolderAndParents;
using setup::InFolder;
using setup::InstalledNames;
using setup::KeptAutoexec;
using setup::KeptLogo;
using setup::LargestStartFile;
using setup::MadeFolders;
using setup::ProgramName;
using setup::StartupBatchPath;
using setup::StartupFolder;
using setup::Windows;
using setup::Drive;
using setup::NewFile;
using setup::Plan;
using setup::Step;
using tools::Failure;
using tools::Outcome;

const char Usage[] =
    "usage: vlogo-setup install TARGET [--pictures P1 P2 P3 [--cycle FIRST]\n"
    "                                  | --logos L1 L2 L3] [--folder C:\\VLOGO]\n"
    "                                  [--startup] [--partition N] [--force]\n"
    "                                  [--dry-run] [--json] [--allow-outside] [-q]\n"
    "       vlogo-setup status TARGET [--folder C:\\VLOGO] [--partition N]\n"
    "                                 [--preview DIR] [--json] [--allow-outside] [-q]\n"
    "       vlogo-setup remove TARGET [--folder C:\\VLOGO] [--partition N]\n"
    "                                 [--dry-run] [--json] [--allow-outside] [-q]\n"
    "       vlogo-setup floppy FILE [--pictures P1 P2 P3 [--cycle FIRST]\n"
    "                               | --logos L1 L2 L3] [-q]\n"
    "       vlogo-setup --help | --version | COMMAND --help\n";

const char TargetHelp[] =
    "TARGET is drive C: of a Windows 95, 98 or ME machine, switched off: the folder\n"
    "where it is mounted, a disk image of any format QEMU writes (raw, VHD, VHDX,\n"
    "VDI, VMDK, qcow2), or a block device (/dev/sdb, unmounted); a whole disk with\n"
    "a partition table, or a bare FAT volume; or a disk an NBD server serves\n"
    "(nbd://HOST[:PORT]/EXPORT, nbd+unix:///EXPORT?socket=PATH), which no lock of\n"
    "vlogo-setup's can cover: make sure nothing else uses it. An image a running\n"
    "virtual machine or another vlogo-setup holds (a loop device and its file are\n"
    "one disk), or a device in use, is refused for install and remove. Files an\n"
    "image names (backing files, data files, VMDK extents) must lie in the\n"
    "image's own folder, with one name each; --allow-outside admits others (never\n"
    "a device).\n"
    "C: is the first primary FAT partition, else the first\n"
    "logical drive of the extended partition; --partition N picks another: 1 to 4\n"
    "a primary partition, 5 and up the logical drives in order.\n"
    "--folder is a path on C: of DOS names (8.3, no blanks); without it install uses\n"
    "C:\\VLOGO, and status and remove the folder VLOGO's line in AUTOEXEC.BAT names.\n"
    "--dry-run says what install or remove would change, and changes nothing.\n"
    "-q, --quiet: only errors and warnings (no report, no progress line; the\n"
    "progress line is otherwise shown on a terminal once the work has taken a second).\n"
    "A long option may be shortened to any start of it that no other has (--dry).\n"
    "-- ends the options: a TARGET that starts with - follows it.\n";

const char InstallHelp[] =
    "vlogo-setup install TARGET [--pictures P1 P2 P3 [--cycle FIRST]\n"
    "                           | --logos L1 L2 L3] [--folder C:\\VLOGO]\n"
    "                           [--startup] [--partition N] [--force]\n"
    "                           [--dry-run] [--json] [--allow-outside] [-q]\n"
    "\n"
    "Copies VLOGO.COM and three logos (made from the pictures, the given logos, or\n"
    "the sample logos) into the folder and has VLOGO run at every start: a line in\n"
    "C:\\AUTOEXEC.BAT before the line that starts Windows (the original kept once as\n"
    "C:\\AUTOEXEC.VLO), or on Windows ME and with --startup a batch file in the\n"
    "StartUp folder. The C:\\LOGO.SYS there is now is kept as LOGO.VLO in the folder\n"
    "for remove to put back, with its attributes (a read-only one has that bit\n"
    "cleared, or VLOGO could not replace it; a folder of that name is refused).\n"
    "With --startup after an install VLOGO moves to the StartUp folder, and back\n"
    "without it: it runs from one place. --startup needs a WinDir in MSDOS.SYS\n"
    "that is a plain folder on C: of at most 64 characters, not VLOGO's. A target\n"
    "that does not look like a Windows 9x drive (no IO.SYS or MSDOS.SYS, no Windows\n"
    "folder) is refused unless --force. --json prints one object of what was done.\n"
    "--cycle FIRST gives the logos made from the pictures a moving band at the\n"
    "bottom in palette entries FIRST (3 to 255) to 255, as Windows rotates them:\n"
    "--cycle 224 is a band of 32 entries. --logos takes logos of 129,080 bytes and\n"
    "standard ones of 129,078, whose copies on the drive get VLOGO's two bytes of\n"
    "padding (the files given stay as they are).\n";

const char StatusHelp[] =
    "vlogo-setup status TARGET [--folder C:\\VLOGO] [--partition N]\n"
    "                          [--preview DIR] [--json] [--allow-outside] [-q]\n"
    "\n"
    "Says what is installed, what runs VLOGO, and which logo C:\\LOGO.SYS is now.\n"
    "Exit status 0 when VLOGO is installed and complete, 1 when it is not (or only\n"
    "partly) or the target cannot be read. --preview DIR writes each installed logo\n"
    "as DIR/LOGOn.PNG, the way Windows shows it, making DIR and its missing parents\n"
    "as mkdir -p does. --json prints one JSON object instead of the lines: the\n"
    "target, the partition, the folder, VLOGO's files, the line that runs VLOGO and\n"
    "where, the logos and what is missing (or, when the target cannot be read,\n"
    "the error, with its kind); its fields are in vlogo-setup(1).\n";

const char FloppyHelp[] =
    "vlogo-setup floppy FILE [--pictures P1 P2 P3 [--cycle FIRST]\n"
    "                        | --logos L1 L2 L3] [-q]\n"
    "\n"
    "Makes FILE, a 1.44 MB floppy image (FAT12, labelled VLOGO) holding SETUP.COM,\n"
    "VLOGO.COM, README.TXT and three logos: made from the pictures, the logos given,\n"
    "or the sample logos. Attached to a virtual machine as drive A: or B:, or\n"
    "written to a real floppy, it installs VLOGO on that machine: run SETUP from it\n"
    "(README.TXT on it says how). --pictures, --cycle and --logos are as for\n"
    "install. The same files make the same image, byte for byte: without pictures\n"
    "or logos, the VLOGO.IMG that comes with VLOGO.\n";

const char FloppyFileHelp[] =
    "FILE must not exist: vlogo-setup writes over nothing. The image is written\n"
    "under a scratch name beside it and takes its name only once it is complete\n"
    "and on the disk; a failure or an interruption leaves nothing.\n"
    "-q, --quiet: only errors and warnings (no report, no progress line).\n";

const char RemoveHelp[] =
    "vlogo-setup remove TARGET [--folder C:\\VLOGO] [--partition N]\n"
    "                          [--dry-run] [--json] [--allow-outside] [-q]\n"
    "\n"
    "Takes VLOGO's line out of C:\\AUTOEXEC.BAT (or the StartUp batch file), puts back\n"
    "the C:\\LOGO.SYS there was before the install with its attributes (or deletes\n"
    "C:\\LOGO.SYS when there was none, and Windows shows its own logo), and deletes\n"
    "VLOGO's own files (as install wrote them, in a folder an install noted) and the\n"
    "folders install made once they are empty. A line that runs VLOGO in a way remove\n"
    "cannot tell apart from the user's own is left, with a warning, and so are the\n"
    "files. Where VLOGO is not installed it says so and changes nothing (status 0).\n"
    "--json prints one object of what was done (see vlogo-setup(1)).\n";

// Parse fills this through TakeOption, main sets the command's name, and Misplaced then looks for
// options that are not the command's. Misplaced sees values, not which options were typed, so an
// unset field must stay distinct from any accepted value.
struct Arguments {
    std::string command, target;
    setup::Request request;  // --folder, --startup, --force
    std::vector<std::string> pictures, logos;
    std::string preview;
    bool help = false, dryRun = false, json = false;
    bool allowOutside = false;  // files an image names may lie outside its folder
    int cycleStart = 0;         // --cycle: the first palette entry of the logos' moving band; 0 none
    // 0 means no --partition was given; the option itself accepts 1 to 99 only, so the two cannot
    // be confused.
    int partition = 0;
};

constexpr std::size_t LargestProgram = 65536;

bool failureTold = false;  // a failure's line is out: what follows from it is not told again
bool quiet = false;        // -q: only errors and warnings
bool inPlace = false;      // on a disk: a file put in place is switched in its own entry, no scratch file
// With --json: the one object's context (its warnings gathered as they
// are said); a failure is an object on standard output too.
std::optional<setup::StatusContext> json;
std::vector<std::string> saidLines;  // with --json: the report lines, for the object

// A line of the report on standard output (with --json: kept for the object; with -q: not said).
void Say(const std::string& line) {
    if (json) saidLines.push_back(line);
    else if (!quiet) std::printf("%s\n", line.c_str());
}

void PrintJson(const std::string& object) {
    std::printf("%s\n", object.c_str());
    json.reset();  // one object, whatever follows
}

int Fail(const std::string& what, const std::string& reason) {
    tools::progress::End();
    if (json && !failureTold) {
        std::string line = what == json->target ? reason : what + ": " + reason;
        PrintJson(setup::FailureJson(*json, setup::ErrorKind(line), line));
    }
    failureTold = true;
    std::fflush(stdout);
    std::fprintf(stderr, "vlogo-setup: %s: %s\n", what.c_str(), reason.c_str());
    return 1;
}

void Warn(const std::string& text) {
    tools::progress::End();
    if (json) json->warnings.push_back(text);
    std::fflush(stdout);
    std::fprintf(stderr, "vlogo-setup: warning: %s\n", text.c_str());
}

// The progress line (on a terminal, after a second) says what is being done now.
void Busy(const std::string& doing) {
    // Begins the line each time instead of only changing its text, because a Warn since the last
    // call has ended it.
    tools::progress::Begin("vlogo-setup", doing);
    tools::progress::Say(doing);
}

int UsageError(const std::string& reason) {
    tools::progress::End();
    if (json) PrintJson(setup::FailureJson(*json, "usage", reason));
    std::fflush(stdout);
    std::fprintf(stderr, "vlogo-setup: %s (see vlogo-setup --help)\n", reason.c_str());
    return 2;
}

// ---- the command line ----

// The options, each with what its value is called ("" for none); the
// three files of --pictures and --logos follow it.
struct OptionRule {
    const char* name;
    // This text does two jobs: it completes the message "--folder needs a folder", and Parse works
    // out the number of values from it. Empty means none, a text that begins with "three" means
    // three, anything else one, so rewording it can change how the option is read.
    const char* value;
};
const OptionRule OptionRules[] = {
    {"--pictures", "three pictures"}, {"--logos", "three logos"}, {"--folder", "a folder"},
    {"--startup", ""}, {"--partition", "a number"}, {"--force", ""}, {"--preview", "a folder"},
    {"--dry-run", ""}, {"--allow-outside", ""}, {"--cycle", "a palette entry"}, {"--json", ""},
    {"-q", ""}, {"--quiet", ""}, {"--help", ""}, {"-h", ""},
};

// The option a word names: its whole name, or by the host tools' one
// rule the start of one long option's name and of no other's (--pic for
// --pictures); else nullptr and why.
const OptionRule* FindOption(const std::string& name, std::string& why) {
    std::vector<std::string> longNames;
    for (const OptionRule& known : OptionRules) {
        if (name == known.name) return &known;
        if (std::string(known.name).rfind("--", 0) == 0) longNames.push_back(known.name);
    }
    if (name.rfind("--", 0) != 0) {
        why = "unknown option " + name;
        return nullptr;
    }
    auto matched = tools::options::MatchLong(name, longNames);
    if (!matched) {
        why = matched.why();
        return nullptr;
    }
    for (const OptionRule& known : OptionRules)
        if (*matched == known.name) return &known;
    return nullptr;
}

std::string TakeOption(const std::string& name, const std::vector<std::string>& values, Arguments& arguments) {
    if (name == "--pictures") arguments.pictures = values;
    else if (name == "--logos") arguments.logos = values;
    else if (name == "--startup") arguments.request.startup = true;
    else if (name == "--force") arguments.request.force = true;
    else if (name == "--dry-run") arguments.dryRun = true;
    else if (name == "--allow-outside") arguments.allowOutside = true;
    else if (name == "--json") arguments.json = true;
    else if (name == "-q" || name == "--quiet") quiet = true, tools::progress::Silence();
    else if (name == "--help" || name == "-h") arguments.help = true;
    else if (name == "--preview") arguments.preview = values[0];
    else if (name == "--folder") {
        auto folder = setup::DosFolder(values[0]);
        if (!folder) return "--folder " + values[0] + ": " + folder.why();
        arguments.request.folder = *folder;
        arguments.request.folderGiven = true;
    } else if (name == "--partition") {
        char* end = nullptr;
        long number = std::strtol(values[0].c_str(), &end, 10);
        if (end == values[0].c_str() || *end != 0 || number < 1 || number > 99)
            return "--partition takes 1 to 4 (a primary partition) or 5 and up (a logical drive)";
        arguments.partition = static_cast<int>(number);
    } else if (name == "--cycle") {
        char* end = nullptr;
        long first = std::strtol(values[0].c_str(), &end, 10);
        if (end == values[0].c_str() || *end != 0 || first < mklogo::SmallestCycleStart || first > 255)
            return "--cycle takes a palette entry from " + std::to_string(mklogo::SmallestCycleStart) +
                   " to 255 (224: a band of 32 entries)";
        arguments.cycleStart = static_cast<int>(first);
    }
    return "";
}

// The words after the command; "" or what is wrong with them.
std::string Parse(const std::vector<std::string>& words, Arguments& arguments) {
    std::vector<std::string> plain;
    bool options = true;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        if (!options || word.empty() || word[0] != '-' || word == "-") {
            plain.push_back(word);
            continue;
        }
        if (word == "--") {
            options = false;
            continue;
        }
        std::string name = word, inline_value;
        bool hasInline = false;
        if (std::size_t equals = word.find('='); equals != std::string::npos && word.compare(0, 2, "--") == 0) {
            name = word.substr(0, equals);
            inline_value = word.substr(equals + 1);
            hasInline = true;
        }
        std::string unknown;
        const OptionRule* rule = FindOption(name, unknown);
        if (rule == nullptr) return unknown;
        name = rule->name;
        std::vector<std::string> values;
        std::size_t wanted = std::string(rule->value).empty() ? 0 : (std::string(rule->value).rfind("three", 0) == 0 ? 3 : 1);
        if (hasInline) {
            if (wanted != 1) return name + " takes no value after =";
            values.push_back(inline_value);
        }
        while (values.size() < wanted && i + 1 < words.size() && (words[i + 1].empty() || words[i + 1][0] != '-'))
            values.push_back(words[++i]);
        if (values.size() < wanted) return name + " needs " + rule->value;
        if (std::string why = TakeOption(name, values, arguments); !why.empty()) return why;
    }
    if (arguments.help) return "";
    if (plain.empty())
        return arguments.command == "floppy" ? "which file? (the floppy image to make)"
                                             : "which drive? (a folder, a disk image or a disk)";
    if (plain.size() > 1) return "one drive at a time";
    arguments.target = plain[0];
    return "";
}

// ---- what install brings ----

// Where VLOGO.COM and the sample logos lie: share/vlogo beside an
// installed tool, or the build folder it was built in.
std::string ShareFolder() {
    // readlink does not end the text with a zero byte, so the string below is built from the
    // length it returns.
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string folder = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : "";
    // Two cuts at the last slash: /usr/bin/vlogo-setup gives /usr/bin, then /usr, and the files
    // are looked for in /usr/share/vlogo. For a build in /w/build/tools/vlogo-setup the second cut
    // gives /w/build, which is tried as it is. The folder that holds a readable VLOGO.COM wins,
    // the installed place first; "" when neither does.
    folder = folder.substr(0, folder.rfind('/'));
    std::string up = folder.substr(0, folder.rfind('/'));
    for (const std::string& candidate : {up + "/share/vlogo", up})
        if (access((candidate + "/VLOGO.COM").c_str(), R_OK) == 0) return candidate;
    return "";
}

// The logo code works on byte vectors, the plans on strings. Copying by range keeps zero bytes,
// which a logo may hold.
std::string ToText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The three logos to install, and what the user should hear of them.
struct Logos {
    // Kept in the order given on the command line, or in sample order.
    std::vector<std::string> bytes;
    // Printed once the plan has been made, so a refused install shows none of them; a dry run
    // shows them too.
    std::vector<std::string> notes;     // report lines
    std::vector<std::string> warnings;  // "PATH: an animated GIF: ..."
};

// The three logos to install, from what the user gave or the samples.
Outcome<Logos> GatherLogos(const Arguments& arguments, const std::string& share) {
    // At most one of the two lists is filled, because Install refuses --pictures with --logos
    // before it calls this. The first file that cannot be used ends the gathering, and as Install
    // calls this before it makes a plan, the drive is still unchanged then.
    Logos logos;
    for (const std::string& picture : arguments.pictures) {
        tools::progress::Say("making a logo of " + picture);
        mklogo::MakeOptions options;
        options.cycleStart = arguments.cycleStart;
        mklogo::PictureNotes notes;
        auto logo = mklogo::MakeLogo(picture, options, &notes);
        if (!logo) return Failure{picture + ": " + logo.why()};
        if (std::string warning = mklogo::PictureWarning(picture, notes); !warning.empty())
            logos.warnings.push_back(warning);
        logos.bytes.push_back(ToText(mklogo::EncodeLogo(**logo)));
    }
    for (const std::string& file : arguments.logos) {
        // The limit is the size of an installed logo, and a longer file is marked tooLarge. That
        // mark has to be looked at before the verdict counts, since CheckLogo has been given no
        // more than what was read.
        auto read = mklogo::ReadFileUpTo(file, mklogo::InstalledLogoSize);
        if (!read) return Failure{file + ": " + read.why()};
        mklogo::Verdict verdict = mklogo::CheckLogo(read->bytes);
        // A standard logo: the copy written to the drive gets the two bytes
        // VLOGO copies beyond it; the file given is only read.
        if (!read->tooLarge && verdict.needsPadding) {
            // Adds the two bytes as zeros, 129,078 to 129,080, to the copy in memory.
            read->bytes.resize(mklogo::InstalledLogoSize, 0);
            logos.notes.push_back(file + ": a standard logo of " + tools::Grouped(mklogo::StandardLogoSize) +
                                  " bytes; its copy on the drive padded to " +
                                  tools::Grouped(mklogo::InstalledLogoSize) + " for VLOGO (the file stays as it is)");
        } else if (read->tooLarge || !verdict.vlogoInstallsIt) {
            // The size is asked about first, so a file that is too large is told as that.
            // Otherwise the first fault is shown, which relies on CheckLogo naming at least one
            // whenever it says VLOGO does not install the logo.
            return Failure{file + ": not a logo that VLOGO installs: " +
                           (read->tooLarge ? std::string("too large") : verdict.faults.front())};
        }
        logos.bytes.push_back(ToText(read->bytes));
    }
    // Empty here means that neither list was given, as a file that could not be used has already
    // returned a failure.
    if (logos.bytes.empty()) {
        for (int number = 1; number <= logo_files::LogoCount; ++number) {
            auto read = mklogo::ReadFileUpTo(share + "/" + logo_files::Names[number - 1], mklogo::InstalledLogoSize);
            // A sample file is taken only at exactly the installed size. When it is missing,
            // unreadable or of another length, the sample is drawn by the program instead, so
            // install does not fail for lack of it. The numbers run from 1 and the names from 0,
            // hence the number - 1.
            if (read && read->bytes.size() == mklogo::InstalledLogoSize) {
                logos.bytes.push_back(ToText(read->bytes));
                continue;
            }
            auto logo = std::make_unique<mklogo::Logo>();
            mklogo::DrawSample(number, *logo);
            logos.bytes.push_back(ToText(mklogo::EncodeLogo(*logo)));
        }
    }
    return logos;
}

// ---- what was read of the drive ----

Outcome<DriveState> ReadDrive(Drive& drive, const Arguments& arguments) {
    auto state = setup::Survey(setup::Reader(drive), arguments.request.folder);
    if (state) state->shortNamesOnly = inPlace = !setup::IsFolder(drive);
    return state;
}

// ---- carrying out and saying ----

// The plan as the run carries it out on this drive: on a disk a file put in
// place is written where no entry shows it and then switched in its own
// entry (or given a new one), with no scratch file.
// What status and a dry run say of clusters an interrupted run left in use.
void SayLeftInUse(const Drive& drive, bool dryRun) {
    setup::LeftInUse left = setup::LeftByAnInterruptedRun(drive);
    if (left.clusters == 0) return;
    if (dryRun) Say("would free the " + setup::Described(left) + " an interrupted vlogo-setup run left in use");
    else Say("C: " + setup::Described(left) + " an interrupted vlogo-setup run left in use, which no file holds: " +
             "the next install or remove frees " + (left.clusters == 1 ? "it" : "them"));
}

void PrintPlan(const Plan& plan, const DriveState& state) {
    for (const std::string& path : plan.leftovers) Say("would delete " + DosName(path) + " (a leftover of an interrupted run)");
    for (const std::string& folder : plan.folders) Say("would make the folder " + DosName(folder));
    for (const NewFile& file : plan.files) {
        std::string placed = state.shortNamesOnly ? setup::PlacedAs(plan, file.path) : "";
        std::string size = " (" + std::to_string(file.bytes.size()) + " bytes)";
        Say(placed.empty() ? "would write " + DosName(file.path) + size
                           : "would write the new " + DosName(placed) + size + " where no entry shows it yet");
    }
    for (const Step& step : plan.steps) {
        switch (step.kind) {
        case Step::Kind::PutInPlace:
            if (!state.shortNamesOnly) Say("would put " + DosName(step.path) + " in place as " + DosName(step.to));
            else if (state.Exists(step.to)) Say("would switch " + DosName(step.to) + " to its new bytes in its own entry");
            else Say("would make the entry " + DosName(step.to) + " for its new bytes");
            break;
        case Step::Kind::Delete: Say("would delete " + DosName(step.path)); break;
        case Step::Kind::RemoveFolder: Say("would remove the folder " + DosName(step.path)); break;
        }
    }
    if (plan.Empty()) Say("would change nothing");
}

// The disk's blocks with every write kept in memory instead: the disk
// itself is only read, each whole sector once (a dry run asks the disk no
// more than the run does before its first write).
setup::Blocks WritesKept(const setup::Blocks& disk) {
    auto known = std::make_shared<std::map<uint64_t, std::string>>();  // whole sectors read or written, by number
    // Made afresh, not copied from the disk's: nothing but what is given here
    // (a read, a write kept in memory, a flush that does nothing) reaches it.
    setup::Blocks blocks;
    blocks.size = disk.size;
    blocks.read = [disk, known](uint64_t offset, std::size_t count) -> Outcome<std::string> {
        uint64_t end = offset + count, first = offset / 512, last = (end + 511) / 512;  // sectors [first, last)
        // The sectors not known yet, read in one request from the first of them to the end.
        uint64_t missing = first;
        while (missing < last && known->count(missing) != 0) ++missing;
        if (missing < last) {
            uint64_t from = missing * 512, to = std::min(last * 512, disk.size);
            auto read = disk.read(from, static_cast<std::size_t>(to - from));
            if (!read) return read;
            for (uint64_t sector = missing; sector * 512 < to; ++sector)
                known->emplace(sector, read->substr((sector - missing) * 512, 512));  // one written stays as written
        }
        std::string bytes;
        for (uint64_t sector = first; sector < last; ++sector) {
            const std::string& held = known->at(sector);
            uint64_t from = std::max(offset, sector * 512), to = std::min(end, sector * 512 + held.size());
            if (from < to) bytes += held.substr(from - sector * 512, to - from);
        }
        if (bytes.size() != count) return Failure{"a read beyond the disk's end"};
        return bytes;
    };
    setup::Blocks reader = blocks;
    blocks.write = [disk, known, reader](uint64_t offset, const std::string& bytes) -> tools::Status {
        for (uint64_t at = offset; at < offset + bytes.size();) {
            uint64_t sector = at / 512, start = sector * 512;
            bool whole = at == start && offset + bytes.size() >= start + 512 && start + 512 <= disk.size;
            // A sector written whole needs nothing of what it held.
            auto old = whole ? Outcome<std::string>(std::string(512, '\0'))
                             : reader.read(start, static_cast<std::size_t>(std::min<uint64_t>(512, disk.size - start)));
            if (!old) return tools::Failure{old.why()};
            uint64_t to = std::min<uint64_t>(offset + bytes.size(), start + old->size());
            if (to <= at) return tools::Failure{"a write beyond the disk's end"};
            old->replace(at - start, to - at, bytes, at - offset, to - at);
            (*known)[sector] = *old;
            at = to;
        }
        return tools::Ok();
    };
    blocks.flush = [] { return tools::Ok(); };
    return blocks;
}

// A dry run on a disk carries the plan out as the run would, on the disk's
// blocks with its writes kept in memory: it meets what the run meets (the
// checks before the first write, a full drive, a folder that cannot grow)
// and the disk is never opened for writing. "" or the failure's line. (On
// a mounted folder the run checks nothing before it writes.)
std::string TryOut(Drive& drive, int partition, const Plan& plan) {
    if (setup::IsFolder(drive) || plan.Empty()) return "";
    auto shadow = setup::OpenDriveOn(WritesKept(*drive.blocks), partition);
    if (!shadow) return shadow.why();
    setup::DriveOperations operations = setup::Operations(*shadow);
    operations.interrupted = [] { return false; };
    operations.finishing = nullptr;
    setup::Applied applied = setup::Apply(operations, plan);
    setup::CloseDrive(*shadow);
    return applied.done ? "" : applied.why;
}

// Carries the plan out; "" when done, else the failure's line. Clusters
// an interrupted run left in use are freed first, and said so, even when
// the plan changes nothing.
std::string CarryOut(Drive& drive, const Plan& plan) {
    setup::LeftInUse left = setup::LeftByAnInterruptedRun(drive);
    if (plan.Empty() && left.clusters == 0) return "";
    // Opened for writing only now that the run writes.
    if (auto writable = setup::MakeWritable(drive.disk); !writable) return writable.why();
    setup::HandleInterruptions(setup::Interruptions::EndTheTool);
    auto freed = setup::FreeLeftByAnInterruptedRun(drive);
    if (!freed)
        return "the " + setup::Described(left) + " an interrupted vlogo-setup run left in use could not be freed (" +
               freed.why() + ")";
    if (freed->clusters > 0)
        Say("C: " + setup::Described(*freed) + " an interrupted vlogo-setup run left in use " +
            (freed->clusters == 1 ? "is" : "are") + " free again");
    if (plan.Empty()) return "";
    setup::Applied applied = setup::Apply(setup::Operations(drive), plan);
    return applied.done ? "" : applied.why;
}

// One text for two places: the warning on standard error and the warnings in status's JSON object.
const char LogoOffWarning[] =
    "C:\\MSDOS.SYS has Logo=0, so Windows shows no start-up logo at all; set Logo=1 under [Options]";

void WarnOfLogoOff(const Windows& windows) {
    if (windows.logoOff) Warn(LogoOffWarning);
}

void SayWhere(const Drive& drive, const Arguments& arguments) {
    if (!setup::IsFolder(drive)) Say(arguments.target + ": C: is " + setup::DescribeVolume(drive.volume));
}

// With --json: the object of what install or remove did.
void PrintChange(const std::string& folder, const Plan* plan, bool dryRun, bool done, bool nothingInstalled = false) {
    if (!json) return;
    setup::ChangeReport change;
    change.folder = folder;
    change.plan = plan;
    change.dryRun = dryRun;
    change.changed = plan != nullptr && !dryRun && !plan->Empty();
    change.done = done;
    change.nothingInstalled = nothingInstalled;
    change.report = saidLines;
    change.inPlace = inPlace;
    PrintJson(setup::ChangeJson(*json, change));
}

int Install(const Arguments& arguments, Drive& drive) {
    if (!arguments.pictures.empty() && !arguments.logos.empty()) return UsageError("--pictures or --logos, not both");
    std::string share = ShareFolder();
    if (share.empty()) return Fail(ProgramName, "not found beside vlogo-setup (share/vlogo)");
    auto program = mklogo::ReadFileUpTo(share + "/" + ProgramName, LargestProgram);
    if (!program) return Fail(share + "/" + ProgramName, program.why());
    auto logos = GatherLogos(arguments, share);
    if (!logos) return Fail(arguments.pictures.empty() ? "--logos" : "--pictures", logos.why());
    for (const std::string& warning : logos->warnings) Warn(warning);

    SayWhere(drive, arguments);
    Busy("reading C:");
    auto state = ReadDrive(drive, arguments);
    if (!state) return Fail(arguments.target, state.why());
    auto plan = setup::InstallPlan(arguments.request, *state, setup::InstallInput{ToText(program->bytes), logos->bytes});
    if (!plan) return Fail(arguments.target, plan.why());
    for (const std::string& note : logos->notes) Say(note);
    if (arguments.dryRun) {
        if (std::string failed = TryOut(drive, arguments.partition, *plan); !failed.empty())
            return Fail(arguments.target, failed);
        SayLeftInUse(drive, true);
        PrintPlan(*plan, *state);
        WarnOfLogoOff(state->windows);
        PrintChange(arguments.request.folder, &*plan, true, true);
        return 0;
    }
    Busy("writing C:");
    if (std::string failed = CarryOut(drive, *plan); !failed.empty()) return Fail(arguments.target, failed);
    for (const std::string& line : plan->report) Say(line);
    WarnOfLogoOff(state->windows);
    std::string remove = arguments.request.folderGiven ? "'vlogo-setup remove --folder " + DosName(arguments.request.folder) + "'"
                                               : "'vlogo-setup remove'";
    // From the StartUp folder VLOGO runs as Windows starts, after its own logo.
    bool atLogon = arguments.request.startup || state->windows.millennium;
    Say(std::string("Installed: VLOGO puts one of the three logos in place ") +
        (atLogon ? "at every logon, for the start after it; " : "at every start; ") + remove +
        " gives back C:\\AUTOEXEC.BAT and C:\\LOGO.SYS as they were.");
    PrintChange(arguments.request.folder, &*plan, false, true);
    return 0;
}

// Makes `folder` and those of its parents that are missing, as mkdir -p
// does (a link to a folder will do); "" or what stood in the way.
std::string MakeFolderAndParents(const std::string& folder) {
    // The search starts at 1 so that a leading slash does not give an empty part. For /a/b the
    // parts are /a and then /a/b; the last round has no slash left and takes the whole path.
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        std::string part = folder.substr(0, end);
        struct stat info;
        // Tries to make the part first and looks at it only when that fails, so there is no gap
        // between a check and the making.
        if (!part.empty() && part != "." && part != ".." && mkdir(part.c_str(), 0777) != 0) {
            // Saved at once, because later calls may change errno.
            int error = errno;
            if (error != EEXIST) return "cannot make it: " + part + ": " + std::strerror(error);
            // stat follows links, so a link that leads to a folder passes, while a file or a
            // dangling link is refused.
            if (stat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                return "cannot make it: " + part + " is not a folder";
        }
        // Has to be asked before the loop steps on: npos + 1 wraps to 0, and the search would
        // start again from the beginning.
        if (end == std::string::npos) return "";
    }
}

int Status(const Arguments& arguments, Drive& drive) {
    SayWhere(drive, arguments);
    Busy("reading C:");
    auto read = ReadDrive(drive, arguments);
    if (!read) return Fail(arguments.target, read.why());
    setup::StatusReport report = setup::MakeStatus(arguments.request, *read);
    SayLeftInUse(drive, false);
    for (const std::string& line : report.lines) Say(line);
    std::vector<std::string> previews;
    if (!arguments.preview.empty()) {
        bool folderMade = false;
        for (int i = 0; i < logo_files::LogoCount; ++i) {
            std::string path = InFolder(report.folder, logo_files::Names[i]);
            if (!read->Has(path)) continue;
            Busy("writing the previews");
            if (!folderMade) {
                if (std::string why = MakeFolderAndParents(arguments.preview); !why.empty())
                    return Fail("--preview " + arguments.preview, why);
                folderMade = true;
            }
            const std::string& bytes = read->files.at(path);
            auto logo = mklogo::DecodeLogo(std::vector<uint8_t>(bytes.begin(), bytes.end()));
            if (!logo) return Fail(DosName(path), logo.why());
            auto png = mklogo::EncodePreviewPng(**logo);
            if (!png) return Fail(DosName(path), png.why());
            std::string out = arguments.preview + "/LOGO" + std::to_string(i + 1) + ".PNG";
            if (auto saved = mklogo::WriteOutput(out, *png); !saved) return Fail("--preview " + out, saved.why());
            previews.push_back(out);
            Say(out + ": " + DosName(path) + " as Windows shows it");
        }
    }
    for (const std::string& warning : report.warnings) Warn(warning);
    WarnOfLogoOff(read->windows);
    if (json) {
        setup::StatusContext context = *json;
        context.previews = previews;
        setup::LeftInUse left = setup::LeftByAnInterruptedRun(drive);
        context.leftInUse = {left.clusters, left.bytes};
        PrintJson(setup::StatusJson(context, report));
    } else {
        Say(report.verdict);
    }
    return report.status;
}

// Makes the floppy image: SETUP.COM, VLOGO.COM and README.TXT from the
// share folder, and the logos install would put on a drive.
int Floppy(const Arguments& arguments) {
    if (!arguments.pictures.empty() && !arguments.logos.empty()) return UsageError("--pictures or --logos, not both");
    if (auto free = setup::floppy::CheckFree(arguments.target); !free) return Fail(arguments.target, free.why());
    std::string share = ShareFolder();
    if (share.empty()) return Fail(ProgramName, "not found beside vlogo-setup (share/vlogo)");
    auto logos = GatherLogos(arguments, share);
    if (!logos) return Fail(arguments.pictures.empty() ? "--logos" : "--pictures", logos.why());
    for (const std::string& warning : logos->warnings) Warn(warning);
    auto files = setup::floppy::Contents(share, logos->bytes);
    if (!files) return Fail(arguments.target, files.why());
    Busy("writing " + arguments.target);
    if (auto written = setup::floppy::Write(arguments.target, *files); !written)
        return Fail(arguments.target, written.why());
    tools::progress::End();
    for (const std::string& note : logos->notes) Say(note);
    std::string which = !arguments.pictures.empty() ? "logos made from the pictures"
                        : !arguments.logos.empty()  ? "the logos given"
                                                    : "the sample logos";
    Say(arguments.target + ": a 1.44 MB floppy with SETUP.COM, VLOGO.COM, " + which +
        " and README.TXT; attach it as drive A: or B: and run SETUP from it.");
    std::fflush(stdout);
    if (int signal = setup::PendingInterruption(); signal != 0) {
        std::fprintf(stderr, "vlogo-setup: %s: interrupted after the image was complete (as reported)\n",
                     arguments.target.c_str());
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    return 0;
}

int Remove(const Arguments& arguments, Drive& drive) {
    SayWhere(drive, arguments);
    Busy("reading C:");
    auto state = ReadDrive(drive, arguments);
    if (!state) return Fail(arguments.target, state.why());
    auto removal = setup::MakeRemovePlan(arguments.request, *state);
    if (!removal) return Fail(arguments.target, removal.why());
    if (removal->nothingInstalled) {
        if (arguments.dryRun) SayLeftInUse(drive, true);
        else if (std::string failed = CarryOut(drive, Plan{}); !failed.empty()) return Fail(arguments.target, failed);
        // As a package manager says of a package that is not installed: not a failure.
        Say("VLOGO is not installed on " + arguments.target + " (nothing of VLOGO's in " + DosName(removal->folder) +
            ", no line of it in C:\\AUTOEXEC.BAT): nothing to remove");
        PrintChange(removal->folder, &removal->plan, arguments.dryRun, true, true);
        return 0;
    }
    std::string command = Command(removal->folder);
    for (std::size_t line : removal->unclearLines)
        Warn("line " + std::to_string(line) + " of C:\\AUTOEXEC.BAT runs " + command +
             " in a way remove cannot tell from your own: edit it out, then run remove again");
    if (arguments.dryRun) {
        if (std::string failed = TryOut(drive, arguments.partition, removal->plan); !failed.empty())
            return Fail(arguments.target, failed);
        SayLeftInUse(drive, true);
        PrintPlan(removal->plan, *state);
        PrintChange(removal->folder, &removal->plan, true, removal->unclearLines.empty());
        return removal->unclearLines.empty() ? 0 : 1;
    }
    Busy("writing C:");
    if (std::string failed = CarryOut(drive, removal->plan); !failed.empty()) return Fail(arguments.target, failed);
    for (const std::string& line : removal->plan.report) Say(line);
    if (!removal->unclearLines.empty()) {
        Say(DosName(removal->folder) + ": kept, so that no start fails on the line left in C:\\AUTOEXEC.BAT");
        PrintChange(removal->folder, &removal->plan, false, false);
        return 1;
    }
    bool folderStays = state->IsFolder(removal->folder);
    for (const Step& step : removal->plan.steps)
        if (step.kind == Step::Kind::RemoveFolder && tools::Upper(step.path) == tools::Upper(removal->folder))
            folderStays = false;
    // Files of VLOGO's names that were not VLOGO's own stay (the report said which).
    bool filesStay = false;
    for (const std::string& line : removal->plan.report) filesStay = filesStay || line.find(": stay") != std::string::npos;
    std::string what = filesStay ? "VLOGO's own files in " + DosName(removal->folder) + " are gone (files that are not stay, as said)"
                       : folderStays ? "VLOGO's files in " + DosName(removal->folder) + " are gone (the folder stays: it holds files of yours, or was there before VLOGO)"
                                     : DosName(removal->folder) + " and VLOGO's files are gone";
    Say("Removed: " + what + "; C:\\AUTOEXEC.BAT and C:\\LOGO.SYS are as they were before VLOGO.");
    PrintChange(removal->folder, &removal->plan, false, true);
    return 0;
}

// The files besides the image that the run reaches through it.
void ReportOtherFiles(const setup::Disk& disk) {
    auto list = [](const std::vector<std::string>& names) {
        std::string text;
        for (std::size_t i = 0; i < names.size(); ++i)
            text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
        return text;
    };
    if (!disk.otherFilesRead.empty()) Say("The image also reads " + list(disk.otherFilesRead) + ".");
    if (!disk.otherFilesWritten.empty())
        Say(std::string("The image also ") + (disk.forWriting ? "writes " : "reads ") + list(disk.otherFilesWritten) + ".");
}

// ---- the commands ----

struct CommandRule {
    const char* name;
    const char* help;
    int (*run)(const Arguments&, Drive&);
    bool writes;
    int (*make)(const Arguments&) = nullptr;  // a command that makes a file, and opens no drive
};
const CommandRule Commands[] = {
    {"install", InstallHelp, Install, true},
    {"status", StatusHelp, Status, false},
    {"remove", RemoveHelp, Remove, true},
    {"floppy", FloppyHelp, nullptr, false, Floppy},
};

// What one command takes of the options, or "" when all are its own.
std::string Misplaced(const std::string& command, const Arguments& arguments) {
    if (command == "floppy" && (arguments.request.folderGiven || arguments.request.startup || arguments.request.force ||
                                arguments.partition != 0 || !arguments.preview.empty() || arguments.json ||
                                arguments.dryRun || arguments.allowOutside))
        return "floppy takes only --pictures or --logos, --cycle and -q";
    if (command != "install" && command != "floppy" && (!arguments.pictures.empty() || !arguments.logos.empty() || arguments.request.startup ||
                                 arguments.request.force || arguments.cycleStart != 0))
        return command + " takes only --folder, --partition" +
               (command == "status" ? ", --preview and --json" : ", --dry-run and --json");
    if (command != "status" && !arguments.preview.empty()) return "--preview is for status";
    if (command == "status" && arguments.dryRun) return "--dry-run is for install and remove";
    if (arguments.cycleStart != 0 && arguments.pictures.empty())
        return "--cycle goes with --pictures (the sample logos and the logos given keep their own)";
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return UsageError("which command?");
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        std::printf("%s\n%s", Usage, TargetHelp);
        return 0;
    }
    if (name == "--version") {
        std::printf("vlogo-setup %s\n", VLOGO_VERSION);
        return 0;
    }
    const CommandRule* command = nullptr;
    for (const CommandRule& rule : Commands)
        if (name == rule.name) command = &rule;
    if (command == nullptr) return UsageError(name.rfind("-", 0) == 0 ? "unknown option " + name : "unknown command " + name);
    Arguments arguments;
    arguments.command = name;
    // With --json even a command line it cannot take is an object.
    std::vector<std::string> words(argv + 2, argv + argc);
    for (const std::string& word : words) {
        if (word == "--") break;
        std::string unused;
        const OptionRule* rule = word.rfind("--", 0) == 0 ? FindOption(word.substr(0, word.find('=')), unused) : nullptr;
        if (rule != nullptr && std::string(rule->name) == "--json") {
            json = setup::StatusContext{};
            json->command = name;
            json->programVersion = VLOGO_VERSION;
        }
    }
    if (std::string why = Parse(std::vector<std::string>(argv + 2, argv + argc), arguments); !why.empty())
        return UsageError(name + ": " + why);
    if (arguments.help) {
        std::printf("%s\n%s", command->help, command->make != nullptr ? FloppyFileHelp : TargetHelp);
        return 0;
    }
    if (std::string why = Misplaced(name, arguments); !why.empty()) return UsageError(why);
    if (command->make != nullptr) {
        try {
            return command->make(arguments);
        } catch (const std::exception& error) {
            return Fail(arguments.target, std::string("cannot go on (") + error.what() + ")");
        }
    }
    if (json) json->target = arguments.target;
    setup::AllowFilesOutsideImageFolder(arguments.allowOutside);
    Busy("opening " + arguments.target);
    // --dry-run makes every check the run makes; nothing is opened for writing before the plan is carried out.
    auto drive = setup::OpenDrive(arguments.target, arguments.partition, command->writes);
    if (!drive) return Fail(arguments.target, drive.why());
    ReportOtherFiles(drive->disk);
    if (json) {
        if (!setup::IsFolder(*drive)) json->volume = drive->volume;
        json->otherFilesRead = drive->disk.otherFilesRead;
        json->otherFilesWritten = drive->disk.otherFilesWritten;
    }
    // The report is held back until what was written is on the disk: a card
    // pulled right after the last line has it all.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    int status;
    try {
        status = command->run(arguments, *drive);
    } catch (const std::bad_alloc&) {
        status = Fail(arguments.target, "out of memory");
    } catch (const std::exception& error) {
        // A fault of ours met on some drive: told in one line, the drive closed, never an abort.
        status = Fail(arguments.target, std::string("cannot go on (") + error.what() + ")");
    }
    if (auto closed = setup::CloseDrive(*drive); !closed) status = failureTold ? 1 : Fail(arguments.target, closed.why());
    tools::progress::End();
    std::fflush(stdout);
    // An interruption while the plan was carried out ends the run now, by
    // the signal, after the run has said where the drive stands.
    if (int signal = setup::PendingInterruption(); signal != 0) {
        if (status == 0)
            std::fprintf(stderr, "vlogo-setup: %s: interrupted after the changes were complete (as reported)\n",
                         arguments.target.c_str());
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    return status;
}
