// vlogo-setup: puts VLOGO and three logos on a Windows 9x drive C: (a
// mounted folder or a disk image), so that the logo changes at every
// start; tells what is installed, and takes it away again.
#include <getopt.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mklogo/bmp.h"
#include "mklogo/files.h"
#include "mklogo/make.h"
#include "mklogo/samples.h"
#include "platform/logo_files.h"
#include "setup/drive.h"
#include "setup/startup_files.h"

namespace {

using tools::Failure;
using tools::Outcome;
using setup::Drive;

const char Help[] =
    "usage: vlogo-setup COMMAND TARGET [options]\n"
    "\n"
    "TARGET is drive C: of a Windows 95, 98 or ME machine: the folder where it is\n"
    "mounted, a disk image of any format QEMU writes (raw, VHD, VHDX, VDI, VMDK,\n"
    "qcow2), or a block device (/dev/sdb, unmounted); a whole disk with a partition\n"
    "table, or a bare FAT volume.\n"
    "\n"
    "  install TARGET [--pictures P1 P2 P3 | --logos L1 L2 L3] [--folder C:\\VLOGO]\n"
    "                 [--startup] [--partition N]\n"
    "      copies VLOGO.COM and three logos (made from the pictures, the given\n"
    "      logos, or the sample logos) into the folder and has VLOGO run at every\n"
    "      start: a line in C:\\AUTOEXEC.BAT (the original kept as AUTOEXEC.VLO),\n"
    "      or on Windows ME and with --startup a batch file in the StartUp folder\n"
    "  status TARGET [--folder C:\\VLOGO] [--partition N]\n"
    "      what is installed, and which logo C:\\LOGO.SYS is now\n"
    "  remove TARGET [--folder C:\\VLOGO] [--partition N]\n"
    "      takes the line or the batch file and the folder's four files away;\n"
    "      C:\\LOGO.SYS stays\n";

constexpr int LogoCount = logo_files::LogoCount;
constexpr const auto& LogoNames = logo_files::Names;
const char StartupBatch[] = "VLOGO.BAT";

enum Option { PicturesOption = 256, LogosOption, FolderOption, StartupOption, PartitionOption };
const option Options[] = {
    {"pictures", no_argument, nullptr, PicturesOption}, {"logos", no_argument, nullptr, LogosOption},
    {"folder", required_argument, nullptr, FolderOption}, {"startup", no_argument, nullptr, StartupOption},
    {"partition", required_argument, nullptr, PartitionOption}, {nullptr, 0, nullptr, 0},
};

struct Arguments {
    std::string command, target;
    std::vector<std::string> pictures, logos;
    std::string folder = "VLOGO";  // under C:\ .
    bool startup = false;
    int partition = 0;
};

int Fail(const std::string& what, const std::string& reason) {
    std::fflush(stdout);
    std::fprintf(stderr, "vlogo-setup: %s: %s\n", what.c_str(), reason.c_str());
    return 1;
}

int Usage(const std::string& reason) {
    std::fflush(stdout);
    std::fprintf(stderr, "vlogo-setup: %s (see vlogo-setup --help)\n", reason.c_str());
    return 2;
}

std::string Parse(int argc, char** argv, Arguments& arguments) {
    opterr = 0;
    optind = 1;
    std::vector<std::string>* gathering = nullptr;
    std::vector<std::string> plain;
    for (int option; (option = getopt_long(argc, argv, "", Options, nullptr)) != -1;) {
        switch (option) {
        case PicturesOption:
            gathering = &arguments.pictures;
            break;
        case LogosOption:
            gathering = &arguments.logos;
            break;
        case FolderOption: {
            std::string folder = optarg;
            if (folder.size() >= 3 && (folder[0] == 'c' || folder[0] == 'C') && folder[1] == ':') folder.erase(0, 3);
            while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
            if (folder.empty()) return "--folder needs a folder on drive C:, such as C:\\VLOGO";
            arguments.folder = folder;
            break;
        }
        case StartupOption:
            arguments.startup = true;
            break;
        case PartitionOption:
            arguments.partition = std::atoi(optarg);
            if (arguments.partition < 1 || arguments.partition > 4) return "--partition takes 1 to 4";
            break;
        default:
            return std::string("unknown option ") + argv[optind - 1];
        }
        // The three files that follow --pictures or --logos.
        while (gathering != nullptr && gathering->size() < LogoCount && optind < argc && argv[optind][0] != '-')
            gathering->push_back(argv[optind++]);
        gathering = nullptr;
    }
    for (int i = optind; i < argc; ++i) plain.push_back(argv[i]);
    if (plain.empty()) return "which drive? (a folder or a disk image)";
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
        for (int number = 1; number <= LogoCount; ++number) {
            auto read = mklogo::ReadFileUpTo(share + "/" + LogoNames[number - 1], mklogo::InstalledLogoSize);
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

struct Windows {
    std::string folder;  // WinDir from MSDOS.SYS, without C:\ .
    bool millennium;     // told by System Restore's folder, which only ME has
    bool logoOff;        // MSDOS.SYS [Options] Logo=0
};

Windows LookAtWindows(const Drive& drive) {
    Windows windows{"WINDOWS", false, false};
    auto msdos = setup::ReadDriveFile(drive, "MSDOS.SYS");
    if (msdos && *msdos) {
        if (auto folder = setup::MsdosSetting(**msdos, "Paths", "WinDir")) {
            std::string name = *folder;
            if (name.size() >= 3 && name[1] == ':') name.erase(0, 3);
            if (!name.empty()) windows.folder = name;
        }
        auto logo = setup::MsdosSetting(**msdos, "Options", "Logo");
        windows.logoOff = logo && *logo == "0";
    }
    windows.millennium = setup::DriveHas(drive, windows.folder + "\\SYSTEM\\RESTORE");
    return windows;
}

std::string StartupFolder(const Windows& windows) { return windows.folder + "\\Start Menu\\Programs\\StartUp"; }

std::string Command(const Arguments& arguments) { return setup::DosName(arguments.folder + "\\VLOGO.COM"); }

void WarnOfLogoOff(const Windows& windows) {
    if (windows.logoOff)
        std::printf("warning: C:\\MSDOS.SYS has Logo=0, so Windows shows no start-up logo at all; "
                    "set Logo=1 under [Options]\n");
}

int Install(const Arguments& arguments, const Drive& drive) {
    if (!arguments.pictures.empty() && !arguments.logos.empty()) return Usage("--pictures or --logos, not both");
    for (const auto* list : {&arguments.pictures, &arguments.logos})
        if (!list->empty() && list->size() != LogoCount) return Usage("three pictures or three logos");
    std::string share = ShareFolder();
    if (share.empty()) return Fail("VLOGO.COM", "not found beside vlogo-setup (share/vlogo)");
    auto program = mklogo::ReadFileUpTo(share + "/VLOGO.COM", 65536);
    if (!program) return Fail(share + "/VLOGO.COM", program.why());
    auto logos = GatherLogos(arguments, share);
    if (!logos) return Fail("logos", logos.why());
    Windows windows = LookAtWindows(drive);
    bool byStartup = arguments.startup || windows.millennium;

    // The batch file first: one that is not text stops the install before
    // anything is written.
    auto autoexec = setup::ReadDriveFile(drive, "AUTOEXEC.BAT");
    if (!autoexec) return Fail(arguments.target, autoexec.why());
    if (!byStartup && *autoexec && !setup::IsText(**autoexec))
        return Fail("C:\\AUTOEXEC.BAT", "is not a text file: nothing was changed");

    // The folder and its four files; a failure takes back what was made.
    std::vector<std::string> made;
    auto undo = [&](const std::string& why) {
        for (auto it = made.rbegin(); it != made.rend(); ++it) setup::DeleteDriveFile(drive, *it);
        setup::RemoveDriveFolderIfEmpty(drive, arguments.folder);
        return Fail(arguments.target, why);
    };
    bool folderWasThere = setup::DriveHas(drive, arguments.folder);
    if (auto status = setup::MakeDriveFolder(drive, arguments.folder); !status) return undo(status.why());
    std::vector<std::pair<std::string, std::string>> files = {{"VLOGO.COM", ToText(program->bytes)}};
    for (int i = 0; i < LogoCount; ++i) files.push_back({LogoNames[i], (*logos)[i]});
    int copied = 0;
    for (const auto& [name, bytes] : files) {
        std::string path = arguments.folder + "\\" + name;
        auto existing = setup::ReadDriveFile(drive, path);
        if (existing && *existing && **existing == bytes) continue;
        if (!existing || !*existing) made.push_back(path);
        if (auto status = setup::WriteDriveFile(drive, path, bytes); !status) return undo(status.why());
        ++copied;
    }
    if (copied > 0)
        std::printf("%s: VLOGO.COM and LOGO1.SYS to LOGO3.SYS %s\n", setup::DosName(arguments.folder).c_str(),
                    folderWasThere ? "brought up to date" : "made");
    else
        std::printf("%s: already holds these four files\n", setup::DosName(arguments.folder).c_str());

    if (byStartup) {
        std::string batch = StartupFolder(windows) + "\\" + StartupBatch;
        // CLS last: Windows closes the DOS window of a batch file that ends
        // with a cleared screen.
        std::string text = "@ECHO OFF\r\n" + Command(arguments) + "\r\nCLS\r\n";
        auto existing = setup::ReadDriveFile(drive, batch);
        if (existing && *existing && **existing == text) {
            std::printf("%s: already there\n", setup::DosName(batch).c_str());
        } else {
            if (auto status = setup::MakeDriveFolder(drive, StartupFolder(windows)); !status) return undo(status.why());
            if (auto status = setup::WriteDriveFile(drive, batch, text); !status) return undo(status.why());
            std::printf("%s: runs VLOGO at every logon%s\n", setup::DosName(batch).c_str(),
                        windows.millennium ? " (Windows ME runs no program from AUTOEXEC.BAT)" : "");
        }
    } else {
        std::string before = *autoexec ? **autoexec : "";
        std::string after = setup::AddCommand(before, Command(arguments));
        if (after == before) {
            std::printf("C:\\AUTOEXEC.BAT: already runs %s\n", Command(arguments).c_str());
        } else {
            if (*autoexec && !setup::DriveHas(drive, "AUTOEXEC.VLO")) {
                if (auto status = setup::WriteDriveFile(drive, "AUTOEXEC.VLO", before); !status)
                    return undo(status.why());
                std::printf("C:\\AUTOEXEC.VLO: the original AUTOEXEC.BAT, kept\n");
            }
            if (auto status = setup::WriteDriveFile(drive, "AUTOEXEC.BAT", after); !status) return undo(status.why());
            std::printf("C:\\AUTOEXEC.BAT: %s %s\n", *autoexec ? "now runs" : "made; runs", Command(arguments).c_str());
        }
    }
    WarnOfLogoOff(windows);
    return 0;
}

int Status(const Arguments& arguments, const Drive& drive) {
    Windows windows = LookAtWindows(drive);
    std::vector<std::string> logos;
    bool whole = setup::DriveHas(drive, arguments.folder + "\\VLOGO.COM");
    for (const char* name : LogoNames) {
        auto logo = setup::ReadDriveFile(drive, arguments.folder + "\\" + name);
        logos.push_back(logo && *logo ? **logo : "");
        whole = whole && !logos.back().empty();
    }
    std::printf("%s: %s\n", setup::DosName(arguments.folder).c_str(),
                whole ? "VLOGO.COM and LOGO1.SYS to LOGO3.SYS" : "VLOGO is not installed here");
    auto autoexec = setup::ReadDriveFile(drive, "AUTOEXEC.BAT");
    bool line = false;
    if (autoexec && *autoexec)
        line = setup::AddCommand(**autoexec, Command(arguments)) == **autoexec;
    std::printf("C:\\AUTOEXEC.BAT: %s\n", line ? ("runs " + Command(arguments)).c_str() : "does not run VLOGO");
    std::string batch = StartupFolder(windows) + "\\" + StartupBatch;
    if (setup::DriveHas(drive, batch)) std::printf("%s: runs VLOGO at every logon\n", setup::DosName(batch).c_str());
    if (windows.millennium) std::printf("Windows ME: VLOGO runs from the StartUp folder, not from AUTOEXEC.BAT\n");
    auto current = setup::ReadDriveFile(drive, "LOGO.SYS");
    std::string which = "none";
    if (current && *current) {
        which = "none of the three";
        for (int i = 0; i < LogoCount; ++i)
            if (!logos[i].empty() && logos[i].substr(0, mklogo::InstalledLogoSize) == **current) which = LogoNames[i];
    }
    std::printf("C:\\LOGO.SYS: %s\n", which.c_str());
    WarnOfLogoOff(windows);
    return 0;
}

int Remove(const Arguments& arguments, const Drive& drive) {
    Windows windows = LookAtWindows(drive);
    auto autoexec = setup::ReadDriveFile(drive, "AUTOEXEC.BAT");
    if (!autoexec) return Fail(arguments.target, autoexec.why());
    if (*autoexec) {
        std::string after = setup::RemoveCommand(**autoexec, Command(arguments));
        if (after != **autoexec) {
            // A file that install made holds nothing else: it goes too.
            bool made = after.empty() && !setup::DriveHas(drive, "AUTOEXEC.VLO");
            auto status = made ? setup::DeleteDriveFile(drive, "AUTOEXEC.BAT")
                               : setup::WriteDriveFile(drive, "AUTOEXEC.BAT", after);
            if (!status) return Fail(arguments.target, status.why());
            std::printf("C:\\AUTOEXEC.BAT: no longer runs %s\n", Command(arguments).c_str());
        }
    }
    std::string batch = StartupFolder(windows) + "\\" + StartupBatch;
    if (setup::DriveHas(drive, batch)) {
        if (auto status = setup::DeleteDriveFile(drive, batch); !status) return Fail(arguments.target, status.why());
        std::printf("%s: removed\n", setup::DosName(batch).c_str());
    }
    for (const std::string& name : {std::string("VLOGO.COM"), std::string("LOGO1.SYS"), std::string("LOGO2.SYS"),
                                    std::string("LOGO3.SYS")})
        if (auto status = setup::DeleteDriveFile(drive, arguments.folder + "\\" + name); !status)
            return Fail(arguments.target, status.why());
    setup::RemoveDriveFolderIfEmpty(drive, arguments.folder);
    std::printf("%s: VLOGO's files removed; C:\\LOGO.SYS stays as it is\n", setup::DosName(arguments.folder).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage("which command?");
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(Help, stdout);
        return 0;
    }
    if (command != "install" && command != "status" && command != "remove") return Usage("unknown command " + command);
    Arguments arguments;
    arguments.command = command;
    if (std::string why = Parse(argc - 1, argv + 1, arguments); !why.empty()) return Usage(command + ": " + why);
    if (command != "install" && (!arguments.pictures.empty() || !arguments.logos.empty() || arguments.startup))
        return Usage(command + " takes only --folder and --partition");
    auto drive = setup::OpenDrive(arguments.target, arguments.partition, command != "status");
    if (!drive) return Fail(arguments.target, drive.why());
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
    if (auto closed = setup::CloseDisk(drive->disk); !closed) status = Fail(arguments.target, closed.why());
    std::fflush(stdout);
    return status;
}
