// vlogo-setup: puts VLOGO and three logos on a Windows 9x drive C: (a
// mounted folder, a disk image or a disk), so that the logo changes at every
// start; tells what is installed, and gives the drive back as it was.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "mklogo/bmp.h"
#include "mklogo/files.h"
#include "mklogo/make.h"
#include "mklogo/preview.h"
#include "mklogo/samples.h"
#include "platform/logo_files.h"
#include "setup/dos_names.h"
#include "setup/drive.h"
#include "setup/startup_files.h"

namespace {

using setup::Drive;
using setup::DosName;
using tools::Failure;
using tools::Outcome;

const char Usage[] =
    "usage: vlogo-setup install TARGET [--pictures P1 P2 P3 | --logos L1 L2 L3] [--folder C:\\VLOGO]\n"
    "                           [--startup] [--partition N] [--force]\n"
    "       vlogo-setup status TARGET [--folder C:\\VLOGO] [--partition N] [--preview DIR]\n"
    "       vlogo-setup remove TARGET [--folder C:\\VLOGO] [--partition N]\n"
    "       vlogo-setup --help | --version | COMMAND --help\n";

const char TargetHelp[] =
    "TARGET is drive C: of a Windows 95, 98 or ME machine, switched off: the folder\n"
    "where it is mounted, a disk image of any format QEMU writes (raw, VHD, VHDX,\n"
    "VDI, VMDK, qcow2), or a block device (/dev/sdb, unmounted); a whole disk with\n"
    "a partition table, or a bare FAT volume. An image a running virtual machine\n"
    "or another vlogo-setup holds, or a device in use, is refused for install and\n"
    "remove. Files an image names (backing files, data files, VMDK extents) must\n"
    "lie in the image's folder; --allow-outside admits others (never a device).\n"
    "C: is the first primary FAT partition, else the first\n"
    "logical drive of the extended partition; --partition N picks another: 1 to 4\n"
    "a primary partition, 5 and up the logical drives in order.\n"
    "--folder is a path on C: of DOS names (8.3, no blanks), C:\\VLOGO if not given.\n";

const char InstallHelp[] =
    "vlogo-setup install TARGET [--pictures P1 P2 P3 | --logos L1 L2 L3] [--folder C:\\VLOGO]\n"
    "                           [--startup] [--partition N] [--force]\n"
    "\n"
    "Copies VLOGO.COM and three logos (made from the pictures, the given logos, or\n"
    "the sample logos) into the folder and has VLOGO run at every start: a line in\n"
    "C:\\AUTOEXEC.BAT before the line that starts Windows (the original kept once as\n"
    "C:\\AUTOEXEC.VLO), or on Windows ME and with --startup a batch file in the\n"
    "StartUp folder. The C:\\LOGO.SYS there is now is kept as LOGO.VLO in the folder\n"
    "for remove to put back. A target that does not look like a Windows 9x drive\n"
    "(no IO.SYS or MSDOS.SYS, no Windows folder) is refused unless --force.\n";

const char StatusHelp[] =
    "vlogo-setup status TARGET [--folder C:\\VLOGO] [--partition N] [--preview DIR]\n"
    "\n"
    "Says what is installed, what runs VLOGO, and which logo C:\\LOGO.SYS is now.\n"
    "Exit status 0 when VLOGO is installed and complete, 1 when it is not (or only\n"
    "partly) or the target cannot be read. --preview DIR writes each installed logo\n"
    "as DIR/LOGOn.PNG, the way Windows shows it.\n";

const char RemoveHelp[] =
    "vlogo-setup remove TARGET [--folder C:\\VLOGO] [--partition N]\n"
    "\n"
    "Takes VLOGO's line out of C:\\AUTOEXEC.BAT (or the StartUp batch file), puts back\n"
    "the C:\\LOGO.SYS there was before the install (or deletes C:\\LOGO.SYS when there\n"
    "was none, and Windows shows its own logo), and deletes the folder's files and\n"
    "the folder if it is then empty. A line that runs VLOGO in a way remove cannot\n"
    "tell apart from the user's own is left, with a warning, and so are the files.\n";

const char StartupBatch[] = "VLOGO.BAT";
const char KeptLogo[] = "LOGO.VLO";      // in the folder: the C:\LOGO.SYS before the first install
const char KeptAutoexec[] = "AUTOEXEC.VLO";
const char ProgramName[] = "VLOGO.COM";

enum Option {
    PicturesOption = 256, LogosOption, FolderOption, StartupOption, PartitionOption, ForceOption, PreviewOption,
    HelpOption, AllowOutsideOption,
};
const option Options[] = {
    {"pictures", no_argument, nullptr, PicturesOption}, {"logos", no_argument, nullptr, LogosOption},
    {"folder", required_argument, nullptr, FolderOption}, {"startup", no_argument, nullptr, StartupOption},
    {"partition", required_argument, nullptr, PartitionOption}, {"force", no_argument, nullptr, ForceOption},
    {"preview", required_argument, nullptr, PreviewOption}, {"help", no_argument, nullptr, HelpOption},
    {"allow-outside", no_argument, nullptr, AllowOutsideOption}, {nullptr, 0, nullptr, 0},
};

struct Arguments {
    std::string command, target;
    std::vector<std::string> pictures, logos;
    std::string folder = "VLOGO";  // on C:, without C:\ .
    std::string preview;
    bool startup = false, force = false, help = false;
    bool allowOutside = false;  // files an image names may lie outside its folder
    int partition = 0;
};

int Fail(const std::string& what, const std::string& reason) {
    std::fflush(stdout);
    std::fprintf(stderr, "vlogo-setup: %s: %s\n", what.c_str(), reason.c_str());
    return 1;
}

void Warn(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "vlogo-setup: warning: %s\n", text.c_str());
}

int UsageError(const std::string& reason) {
    std::fflush(stdout);
    std::fprintf(stderr, "vlogo-setup: %s (see vlogo-setup --help)\n", reason.c_str());
    return 2;
}

std::string Parse(int argc, char** argv, Arguments& arguments) {
    opterr = 0;
    optind = 1;
    std::vector<std::string>* gathering = nullptr;
    std::vector<std::string> plain;
    for (int option; (option = getopt_long(argc, argv, "-h", Options, nullptr)) != -1;) {
        switch (option) {
        case 1:
            plain.push_back(optarg);
            break;
        case PicturesOption:
            gathering = &arguments.pictures;
            break;
        case LogosOption:
            gathering = &arguments.logos;
            break;
        case FolderOption: {
            auto folder = setup::DosFolder(optarg);
            if (!folder) return "--folder " + std::string(optarg) + ": " + folder.why();
            arguments.folder = *folder;
            break;
        }
        case StartupOption:
            arguments.startup = true;
            break;
        case ForceOption:
            arguments.force = true;
            break;
        case PreviewOption:
            arguments.preview = optarg;
            break;
        case AllowOutsideOption:
            arguments.allowOutside = true;
            break;
        case 'h':
        case HelpOption:
            arguments.help = true;
            break;
        case PartitionOption: {
            char* end = nullptr;
            long number = std::strtol(optarg, &end, 10);
            if (end == optarg || *end != 0 || number < 1 || number > 99)
                return "--partition takes 1 to 4 (a primary partition) or 5 and up (a logical drive)";
            arguments.partition = static_cast<int>(number);
            break;
        }
        default:
            return std::string("unknown option ") + argv[optind - 1];
        }
        // The three files that follow --pictures or --logos.
        while (gathering != nullptr && gathering->size() < logo_files::LogoCount && optind < argc &&
               argv[optind][0] != '-')
            gathering->push_back(argv[optind++]);
        gathering = nullptr;
    }
    if (arguments.help) return "";
    if (plain.empty()) return "which drive? (a folder, a disk image or a disk)";
    if (plain.size() > 1) return "one drive at a time";
    arguments.target = plain[0];
    return "";
}

// Where VLOGO.COM and the sample logos lie: share/vlogo beside an
// installed tool, or the build folder it was built in.
std::string ShareFolder() {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string folder = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : "";
    folder = folder.substr(0, folder.rfind('/'));
    std::string up = folder.substr(0, folder.rfind('/'));
    for (const std::string& candidate : {up + "/share/vlogo", up})
        if (access((candidate + "/VLOGO.COM").c_str(), R_OK) == 0) return candidate;
    return "";
}

std::string ToText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The three logos to install, from what the user gave or the samples.
Outcome<std::vector<std::string>> GatherLogos(const Arguments& arguments, const std::string& share) {
    std::vector<std::string> logos;
    for (const std::string& picture : arguments.pictures) {
        mklogo::MakeOptions options;
        auto logo = mklogo::MakeLogo(picture, options);
        if (!logo) return Failure{picture + ": " + logo.why()};
        logos.push_back(ToText(mklogo::EncodeLogo(**logo)));
    }
    for (const std::string& file : arguments.logos) {
        auto read = mklogo::ReadFileUpTo(file, mklogo::InstalledLogoSize);
        if (!read) return Failure{file + ": " + read.why()};
        mklogo::Verdict verdict = mklogo::CheckLogo(read->bytes);
        if (read->tooLarge || !verdict.vlogoInstallsIt)
            return Failure{file + ": not a logo that VLOGO installs: " +
                           (read->tooLarge ? std::string("too large") : verdict.faults.front())};
        logos.push_back(ToText(read->bytes));
    }
    if (logos.empty()) {
        for (int number = 1; number <= logo_files::LogoCount; ++number) {
            auto read = mklogo::ReadFileUpTo(share + "/" + logo_files::Names[number - 1], mklogo::InstalledLogoSize);
            if (read && read->bytes.size() == mklogo::InstalledLogoSize) {
                logos.push_back(ToText(read->bytes));
                continue;
            }
            auto logo = std::make_unique<mklogo::Logo>();
            mklogo::DrawSample(number, *logo);
            logos.push_back(ToText(mklogo::EncodeLogo(*logo)));
        }
    }
    return logos;
}

// What the drive says of the Windows on it.
struct Windows {
    std::string folder = "WINDOWS";  // WinDir from MSDOS.SYS, without C:\ .
    bool startFiles = false;         // IO.SYS or MSDOS.SYS in the root
    bool folderThere = false;
    bool millennium = false;         // told by System Restore's folder, which only ME has
    bool logoOff = false;            // MSDOS.SYS [Options] Logo=0
};

// `root` holds C:\MSDOS.SYS when there is one.
Outcome<Windows> LookAtWindows(Drive& drive, const std::map<std::string, std::string>& root) {
    Windows windows;
    auto io = setup::Look(drive, "IO.SYS");
    if (!io) return Failure{io.why()};
    auto msdos = root.find("MSDOS.SYS");
    windows.startFiles = *io || msdos != root.end();
    if (msdos != root.end()) {
        if (auto folder = setup::MsdosSetting(msdos->second, "Paths", "WinDir")) {
            std::string name = *folder;
            if (name.size() >= 2 && name[1] == ':') name = name.substr(2);
            while (!name.empty() && (name.front() == '\\' || name.front() == '/')) name = name.substr(1);
            if (!name.empty()) windows.folder = name;
        }
        auto logo = setup::MsdosSetting(msdos->second, "Options", "Logo");
        windows.logoOff = logo && *logo == "0";
    }
    auto folder = setup::Look(drive, windows.folder);
    if (!folder) return Failure{folder.why()};
    windows.folderThere = *folder && (*folder)->folder;
    if (windows.folderThere) {
        auto restore = setup::Look(drive, windows.folder + "\\SYSTEM\\RESTORE");
        if (!restore) return Failure{restore.why()};
        windows.millennium = *restore && (*restore)->folder;
    }
    return windows;
}

// The files of a command: C:\'s own first (MSDOS.SYS says where Windows
// is), then `others`, all by the path asked for.
struct Looked {
    Windows windows;
    std::map<std::string, std::string> files;
};
// "A\\B\\C" as the folders to make for it, parents first: A, A\\B, A\\B\\C.
std::vector<std::string> FolderAndParents(const std::string& folder) {
    std::vector<std::string> folders;
    for (std::size_t at = folder.find('\\'); at != std::string::npos; at = folder.find('\\', at + 1))
        folders.push_back(folder.substr(0, at));
    if (!folder.empty()) folders.push_back(folder);
    return folders;
}

std::string StartupFolder(const Windows& windows) { return windows.folder + "\\Start Menu\\Programs\\StartUp"; }

Outcome<Looked> LookAtDrive(Drive& drive, const std::function<std::vector<std::string>(const Windows&)>& others) {
    // Where Windows and VLOGO usually are, listed with the root in one go.
    std::vector<std::string> usual = FolderAndParents("WINDOWS\\SYSTEM");
    for (const std::string& path : others(Windows{}))
        if (path.find('\\') != std::string::npos)
            for (const std::string& folder : FolderAndParents(path.substr(0, path.rfind('\\'))))
                if (std::find(usual.begin(), usual.end(), folder) == usual.end()) usual.push_back(folder);
    setup::ListAhead(drive, usual);
    auto root = setup::ReadFiles(drive, {"MSDOS.SYS", "AUTOEXEC.BAT", KeptAutoexec, "LOGO.SYS"});
    if (!root) return Failure{root.why()};
    auto windows = LookAtWindows(drive, *root);
    if (!windows) return Failure{windows.why()};
    auto files = setup::ReadFiles(drive, others(*windows));
    if (!files) return Failure{files.why()};
    files->merge(*root);
    return Looked{*windows, std::move(*files)};
}

std::string InFolder(const Arguments& arguments, const std::string& name) { return arguments.folder + "\\" + name; }

std::string Command(const Arguments& arguments) { return DosName(InFolder(arguments, ProgramName)); }

std::string StartupText(const Arguments& arguments) {
    // CLS last: Windows closes the DOS window of a batch file that ends
    // with a cleared screen.
    return "@ECHO OFF\r\n" + Command(arguments) + "\r\nCLS\r\n";
}

void WarnOfLogoOff(const Windows& windows) {
    if (windows.logoOff)
        Warn("C:\\MSDOS.SYS has Logo=0, so Windows shows no start-up logo at all; set Logo=1 under [Options]");
}

void SayWhere(const Drive& drive, const Arguments& arguments) {
    if (!setup::IsFolder(drive))
        std::printf("%s: C: is %s\n", arguments.target.c_str(), setup::DescribeVolume(drive.volume).c_str());
}

std::vector<std::string> InstalledNames() {
    std::vector<std::string> names = {ProgramName};
    for (const char* name : logo_files::Names) names.push_back(name);
    return names;
}

// What install and status read beyond C:\'s own files.
std::vector<std::string> VlogoFiles(const Arguments& arguments, const Windows& windows) {
    std::vector<std::string> wanted = {InFolder(arguments, KeptLogo), StartupFolder(windows) + "\\" + StartupBatch};
    for (const std::string& name : InstalledNames()) wanted.push_back(InFolder(arguments, name));
    return wanted;
}

int Install(const Arguments& arguments, Drive& drive) {
    if (!arguments.pictures.empty() && !arguments.logos.empty()) return UsageError("--pictures or --logos, not both");
    for (const auto* list : {&arguments.pictures, &arguments.logos})
        if (!list->empty() && list->size() != logo_files::LogoCount) return UsageError("three pictures or three logos");
    std::string share = ShareFolder();
    if (share.empty()) return Fail(ProgramName, "not found beside vlogo-setup (share/vlogo)");
    auto program = mklogo::ReadFileUpTo(share + "/" + ProgramName, 65536);
    if (!program) return Fail(share + "/" + ProgramName, program.why());
    auto logos = GatherLogos(arguments, share);
    if (!logos) return Fail("logos", logos.why());

    SayWhere(drive, arguments);
    auto looked = LookAtDrive(drive, [&](const Windows& windows) { return VlogoFiles(arguments, windows); });
    if (!looked) return Fail(arguments.target, looked.why());
    const Windows* windows = &looked->windows;
    auto* files = &looked->files;
    if (!arguments.force && !windows->startFiles && !windows->folderThere)
        return Fail(arguments.target, "does not look like a Windows 9x drive C: (no IO.SYS or MSDOS.SYS, no " +
                                          DosName(windows->folder) + " folder): nothing was changed; --force "
                                          "installs anyway");
    bool byStartup = arguments.startup || windows->millennium;
    std::string batch = StartupFolder(*windows) + "\\" + StartupBatch;

    auto has = [&](const std::string& path) { return files->count(path) != 0; };

    // The batch file first: one that is not text stops the install before
    // anything is written.
    if (!byStartup && has("AUTOEXEC.BAT") && !setup::IsText(files->at("AUTOEXEC.BAT")))
        return Fail("C:\\AUTOEXEC.BAT", "is not a text file: nothing was changed");

    setup::Changes changes;
    changes.folders = FolderAndParents(arguments.folder);
    std::vector<std::string> newBytes = {ToText(program->bytes)};
    for (const std::string& logo : *logos) newBytes.push_back(logo);
    std::vector<std::string> names = InstalledNames();
    int copied = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string path = InFolder(arguments, names[i]);
        if (has(path) && files->at(path) == newBytes[i]) continue;
        changes.files.push_back({path, newBytes[i], std::nullopt});
        ++copied;
    }

    // The logo Windows shows now, kept once. One of VLOGO's own (an earlier
    // install's, already run) is no original; with none there the kept file
    // is empty, and remove then deletes C:\LOGO.SYS.
    bool keepLogo = false;
    if (!has(InFolder(arguments, KeptLogo))) {
        std::string current = has("LOGO.SYS") ? files->at("LOGO.SYS") : "";
        bool ours = false;
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::string path = InFolder(arguments, names[i]);
            for (const std::string* logo : {&newBytes[i], has(path) ? &files->at(path) : nullptr})
                if (i > 0 && logo != nullptr && !current.empty() && logo->substr(0, logo_files::CopiedSize) == current)
                    ours = true;
        }
        if (!ours) {
            changes.files.push_back({InFolder(arguments, KeptLogo), current, std::nullopt});
            keepLogo = true;
        }
    }

    std::string autoexecBefore = has("AUTOEXEC.BAT") ? files->at("AUTOEXEC.BAT") : "";
    std::string autoexecAfter = autoexecBefore;
    bool batchWritten = false, keptAutoexec = false;
    if (byStartup) {
        if (!has(batch) || files->at(batch) != StartupText(arguments)) {
            for (const std::string& folder : FolderAndParents(StartupFolder(*windows))) changes.folders.push_back(folder);
            changes.files.push_back({batch, StartupText(arguments), std::nullopt});
            batchWritten = true;
        }
    } else {
        autoexecAfter = setup::AddCommand(autoexecBefore, Command(arguments));
        if (autoexecAfter != autoexecBefore) {
            std::optional<setup::Attributes> attributes;
            if (has("AUTOEXEC.BAT")) {
                auto read = setup::ReadAttributes(drive, "AUTOEXEC.BAT");
                if (!read) return Fail(arguments.target, read.why());
                attributes = *read;
                if (!has(KeptAutoexec)) {
                    changes.files.push_back({KeptAutoexec, autoexecBefore, std::nullopt});
                    keptAutoexec = true;
                }
            }
            // Last: if anything before it fails, AUTOEXEC.BAT is untouched.
            changes.files.push_back({"AUTOEXEC.BAT", autoexecAfter, attributes});
        }
    }

    if (auto applied = setup::Apply(drive, changes); !applied) {
        return Fail(arguments.target, applied.why() + "; nothing was changed");
    }

    std::string folder = DosName(arguments.folder);
    if (copied > 0)
        std::printf("%s: VLOGO.COM and LOGO1.SYS to LOGO3.SYS copied\n", folder.c_str());
    else
        std::printf("%s: already holds these four files\n", folder.c_str());
    if (keepLogo)
        std::printf("%s: %s\n", DosName(InFolder(arguments, KeptLogo)).c_str(),
                    has("LOGO.SYS") ? "the C:\\LOGO.SYS there was, kept for remove to put back"
                                    : "made empty: there was no C:\\LOGO.SYS, and remove leaves none");
    if (byStartup) {
        std::printf("%s: %s%s\n", DosName(batch).c_str(), batchWritten ? "runs VLOGO at every logon" : "already there",
                    windows->millennium ? " (Windows ME runs no program from AUTOEXEC.BAT)" : "");
    } else if (autoexecAfter == autoexecBefore) {
        std::printf("C:\\AUTOEXEC.BAT: already runs %s\n", Command(arguments).c_str());
    } else {
        if (keptAutoexec) std::printf("C:\\AUTOEXEC.VLO: the original AUTOEXEC.BAT, kept\n");
        auto line = setup::CommandLine(autoexecAfter, Command(arguments));
        std::printf("C:\\AUTOEXEC.BAT: %s %s on line %zu\n", has("AUTOEXEC.BAT") ? "now runs" : "made; runs",
                    Command(arguments).c_str(), line ? *line : 0);
    }
    WarnOfLogoOff(*windows);
    std::printf("Installed: VLOGO puts one of the three logos in place at every start; "
                "'vlogo-setup remove' gives back C:\\AUTOEXEC.BAT and C:\\LOGO.SYS as they were.\n");
    return 0;
}

int Status(const Arguments& arguments, Drive& drive) {
    SayWhere(drive, arguments);
    auto looked = LookAtDrive(drive, [&](const Windows& windows) { return VlogoFiles(arguments, windows); });
    if (!looked) return Fail(arguments.target, looked.why());
    const Windows* windows = &looked->windows;
    auto* files = &looked->files;
    std::string batch = StartupFolder(*windows) + "\\" + StartupBatch;
    auto has = [&](const std::string& path) { return files->count(path) != 0; };

    std::vector<std::string> missing;
    for (const std::string& name : InstalledNames())
        if (!has(InFolder(arguments, name))) missing.push_back(name);
    std::string folder = DosName(arguments.folder);
    if (missing.empty()) {
        std::printf("%s: VLOGO.COM and LOGO1.SYS to LOGO3.SYS\n", folder.c_str());
    } else if (missing.size() < InstalledNames().size()) {
        std::string list;
        for (const std::string& name : missing) list += (list.empty() ? "" : ", ") + name;
        std::printf("%s: %s missing\n", folder.c_str(), list.c_str());
    } else {
        std::printf("%s: VLOGO's files are not there\n", folder.c_str());
    }

    std::optional<std::size_t> line;
    if (has("AUTOEXEC.BAT")) line = setup::CommandLine(files->at("AUTOEXEC.BAT"), Command(arguments));
    if (line)
        std::printf("C:\\AUTOEXEC.BAT: runs %s (line %zu)\n", Command(arguments).c_str(), *line);
    else
        std::printf("C:\\AUTOEXEC.BAT: does not run VLOGO before Windows starts\n");
    bool byBatch = has(batch) && setup::CommandLine(files->at(batch), Command(arguments)).has_value();
    if (byBatch) std::printf("%s: runs VLOGO at every logon\n", DosName(batch).c_str());
    if (windows->millennium) std::printf("Windows ME: VLOGO runs from the StartUp folder, not from AUTOEXEC.BAT\n");
    bool runs = windows->millennium ? byBatch : (line.has_value() || byBatch);

    std::string which = "none (Windows shows its own logo)";
    if (has("LOGO.SYS")) {
        which = "none of the three";
        for (int i = 0; i < logo_files::LogoCount; ++i) {
            std::string path = InFolder(arguments, logo_files::Names[i]);
            if (has(path) && files->at(path).substr(0, logo_files::CopiedSize) == files->at("LOGO.SYS"))
                which = logo_files::Names[i];
        }
    }
    std::printf("C:\\LOGO.SYS: %s\n", which.c_str());
    if (has(InFolder(arguments, KeptLogo)))
        std::printf("%s: %s\n", DosName(InFolder(arguments, KeptLogo)).c_str(),
                    files->at(InFolder(arguments, KeptLogo)).empty()
                        ? "there was no C:\\LOGO.SYS before VLOGO"
                        : "the C:\\LOGO.SYS from before VLOGO, kept");

    if (!arguments.preview.empty()) {
        for (int i = 0; i < logo_files::LogoCount; ++i) {
            std::string path = InFolder(arguments, logo_files::Names[i]);
            if (!has(path)) continue;
            const std::string& bytes = files->at(path);
            auto logo = mklogo::DecodeLogo(std::vector<uint8_t>(bytes.begin(), bytes.end()));
            if (!logo) return Fail(DosName(path), logo.why());
            auto png = mklogo::EncodePreviewPng(**logo);
            if (!png) return Fail(DosName(path), png.why());
            std::string out = arguments.preview + "/LOGO" + std::to_string(i + 1) + ".PNG";
            if (auto saved = mklogo::WriteOutput(out, *png); !saved) return Fail(out, saved.why());
            std::printf("%s: %s as Windows shows it\n", out.c_str(), DosName(path).c_str());
        }
    }
    WarnOfLogoOff(*windows);

    int status = 0;
    if (missing.empty() && runs) {
        std::printf("VLOGO is installed and runs at every start\n");
    } else if (missing.size() == InstalledNames().size() && !runs) {
        std::printf("VLOGO is not installed here\n");
        status = 1;
    } else {
        std::printf("VLOGO is only partly installed: %s\n",
                    !missing.empty() ? "files are missing" : "nothing runs it at start");
        status = 1;
    }
    return status;
}

int Remove(const Arguments& arguments, Drive& drive) {
    SayWhere(drive, arguments);
    std::string kept = InFolder(arguments, KeptLogo);
    auto looked = LookAtDrive(drive, [&](const Windows& windows) {
        return std::vector<std::string>{kept, StartupFolder(windows) + "\\" + StartupBatch};
    });
    if (!looked) return Fail(arguments.target, looked.why());
    const Windows* windows = &looked->windows;
    auto* files = &looked->files;
    std::string batch = StartupFolder(*windows) + "\\" + StartupBatch;
    auto has = [&](const std::string& path) { return files->count(path) != 0; };

    setup::Changes changes;
    std::vector<std::string> said;
    std::vector<std::size_t> unclear;
    if (has("AUTOEXEC.BAT")) {
        const std::string& before = files->at("AUTOEXEC.BAT");
        setup::Removal removal = setup::RemoveCommand(before, Command(arguments));
        unclear = removal.unclearLines;
        if (removal.text != before) {
            // A file that install made holds nothing else: it goes too. The
            // kept original goes when the file is that again.
            if (removal.text.empty() && !has(KeptAutoexec)) {
                changes.deletions.push_back("AUTOEXEC.BAT");
            } else {
                auto attributes = setup::ReadAttributes(drive, "AUTOEXEC.BAT");
                if (!attributes) return Fail(arguments.target, attributes.why());
                changes.files.push_back({"AUTOEXEC.BAT", removal.text, *attributes});
            }
            if (has(KeptAutoexec) && files->at(KeptAutoexec) == removal.text) changes.deletions.push_back(KeptAutoexec);
            said.push_back("C:\\AUTOEXEC.BAT: no longer runs " + Command(arguments));
        }
    }
    if (has(batch) && setup::CommandLine(files->at(batch), Command(arguments))) {
        changes.deletions.push_back(batch);
        said.push_back(DosName(batch) + ": removed");
    }
    for (std::size_t line : unclear)
        Warn("line " + std::to_string(line) + " of C:\\AUTOEXEC.BAT runs " + Command(arguments) +
             " in a way remove cannot tell from your own: edit it out, then run remove again");
    if (unclear.empty()) {
        if (has(kept)) {
            if (files->at(kept).empty()) {
                changes.deletions.push_back("LOGO.SYS");
                said.push_back("C:\\LOGO.SYS: deleted, as there was none before VLOGO (Windows shows its own logo)");
            } else {
                changes.files.push_back({"LOGO.SYS", files->at(kept), std::nullopt});
                said.push_back("C:\\LOGO.SYS: the one from before VLOGO, put back");
            }
            changes.deletions.push_back(kept);
        } else {
            said.push_back("C:\\LOGO.SYS: stays as it is (no logo from before VLOGO was kept)");
        }
        for (const std::string& name : InstalledNames()) changes.deletions.push_back(InFolder(arguments, name));
        changes.emptyFolders.push_back(arguments.folder);
    }
    if (auto applied = setup::Apply(drive, changes); !applied) {
        return Fail(arguments.target, applied.why());
    }
    for (const std::string& line : said) std::printf("%s\n", line.c_str());
    if (!unclear.empty()) {
        std::printf("%s: kept, so that no start fails on the line left in C:\\AUTOEXEC.BAT\n",
                    DosName(arguments.folder).c_str());
        return 1;
    }
    std::printf("Removed: %s and VLOGO's files are gone; C:\\AUTOEXEC.BAT and C:\\LOGO.SYS are as they were "
                "before VLOGO.\n",
                DosName(arguments.folder).c_str());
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
    if (!disk.otherFilesRead.empty()) std::printf("The image also reads %s.\n", list(disk.otherFilesRead).c_str());
    if (!disk.otherFilesWritten.empty())
        std::printf("The image also %s %s.\n", disk.writable ? "writes" : "reads", list(disk.otherFilesWritten).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return UsageError("which command?");
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::printf("%s\n%s", Usage, TargetHelp);
        return 0;
    }
    if (command == "--version") {
        std::printf("vlogo-setup %s\n", VLOGO_VERSION);
        return 0;
    }
    if (command != "install" && command != "status" && command != "remove") return UsageError("unknown command " + command);
    Arguments arguments;
    arguments.command = command;
    if (std::string why = Parse(argc - 1, argv + 1, arguments); !why.empty()) return UsageError(command + ": " + why);
    if (arguments.help) {
        std::printf("%s\n%s", command == "install" ? InstallHelp : command == "status" ? StatusHelp : RemoveHelp,
                    TargetHelp);
        return 0;
    }
    if (command != "install" && (!arguments.pictures.empty() || !arguments.logos.empty() || arguments.startup ||
                                 arguments.force))
        return UsageError(command + " takes only --folder, --partition" + (command == "status" ? " and --preview" : ""));
    if (command != "status" && !arguments.preview.empty()) return UsageError("--preview is for status");
    setup::AllowFilesOutsideImageFolder(arguments.allowOutside);
    auto drive = setup::OpenDrive(arguments.target, arguments.partition, command != "status");
    if (!drive) return Fail(arguments.target, drive.why());
    ReportOtherFiles(drive->disk);
    // The report is held back until what was written is on the disk: a card
    // pulled right after the last line has it all.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    int status;
    try {
        if (command == "install") status = Install(arguments, *drive);
        else if (command == "status") status = Status(arguments, *drive);
        else status = Remove(arguments, *drive);
    } catch (const std::bad_alloc&) {
        status = Fail(arguments.target, "out of memory");
    }
    if (auto closed = setup::CloseDrive(*drive); !closed) status = Fail(arguments.target, closed.why());
    std::fflush(stdout);
    return status;
}
