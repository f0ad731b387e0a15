#include "setup/drive.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/bytes.h"
#include "platform/logo_files.h"

namespace setup {

namespace fs = std::filesystem;
using tools::Failure;
using tools::Ok;
using tools::Outcome;
using tools::Status;

namespace {

std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// ---- a mounted folder ----

// The host path of a DOS path under the folder, each name spelt as the
// folder already has it when one matches blind to case.
fs::path InFolder(const Drive& drive, const std::string& path) {
    fs::path at = drive.path;
    for (const std::string& name : Components(path)) {
        fs::path next = at / name;
        std::error_code error;
        if (!fs::exists(next, error) && fs::is_directory(at, error)) {
            for (const auto& entry : fs::directory_iterator(at, error))
                if (tools::Upper(entry.path().filename().string()) == tools::Upper(name)) {
                    next = entry.path();
                    break;
                }
        }
        at = next;
    }
    return at;
}

// ---- an image, through mtools ----

// Runs an mtools command on the drive's disk, named by its descriptor.
ToolRun Mtools(const Drive& drive, const std::string& tool, std::vector<std::string> arguments) {
    std::vector<std::string> command = {tool, "-i", RawName(drive.disk) + "@@" + std::to_string(drive.offset)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    return RunTool(command);
}

std::string Msdos(const std::string& path) {
    std::string result = "::/";
    for (const std::string& part : Components(path)) result += (result.size() > 3 ? "/" : "") + part;
    return result;
}

// mtools' own words for a failure, in one line.
std::string Why(const ToolRun& run, const std::string& otherwise) {
    std::string text = run.err;
    if (run.status == 127 && text.empty()) return "mtools is not installed";
    // Said of every block device that keeps no geometry, such as a loop device.
    while (text.compare(0, 28, "Could not get geometry of de") == 0 && text.find('\n') != std::string::npos)
        text.erase(0, text.find('\n') + 1);
    std::size_t end = text.find('\n');
    if (end != std::string::npos) text.erase(end);
    if (text.find("Disk full") != std::string::npos || text.find("disk full") != std::string::npos)
        return "the disk image is full";
    return text.empty() ? otherwise : text;
}

// The entries of a folder in the image: name, and whether it is a folder.
std::vector<std::pair<std::string, bool>> ImageEntries(const Drive& drive, const std::string& folder) {
    std::vector<std::pair<std::string, bool>> entries;
    std::string listed = Msdos(folder);
    if (listed.back() != '/') listed += '/';
    ToolRun run = Mtools(drive, "mdir", {"-b", "-a", listed});
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        bool isFolder = !line.empty() && line.back() == '/';
        while (!line.empty() && line.back() == '/') line.pop_back();
        std::size_t slash = line.rfind('/');
        entries.push_back({line.substr(slash == std::string::npos ? 0 : slash + 1), isFolder});
    }
    return entries;
}

std::string Parent(const std::string& path) {
    std::vector<std::string> parts = Components(path);
    std::string parent;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent += (parent.empty() ? "" : "\\") + parts[i];
    return parent;
}

std::string LastName(const std::string& path) {
    std::vector<std::string> parts = Components(path);
    return parts.empty() ? "" : parts.back();
}

std::optional<bool> ImageEntry(const Drive& drive, const std::string& path) {
    for (const auto& [name, isFolder] : ImageEntries(drive, Parent(path)))
        if (tools::Upper(name) == tools::Upper(LastName(path))) return isFolder;
    return std::nullopt;
}

// A scratch name beside `path`: its name with the extension $$$.
std::string ScratchName(const std::string& path) {
    std::string name = LastName(path);
    return name.substr(0, logo_files::ScratchStemLength(name.data(), static_cast<int>(name.size()))) +
           logo_files::ScratchExtension;
}

// ---- telling images apart ----

bool IsFatBootSector(const std::string& sector) {
    if (sector.size() < 512) return false;
    unsigned bytesPerSector = static_cast<uint8_t>(sector[11]) | static_cast<uint8_t>(sector[12]) << 8;
    unsigned clusterSectors = static_cast<uint8_t>(sector[13]);
    bool jump = static_cast<uint8_t>(sector[0]) == 0xEB || static_cast<uint8_t>(sector[0]) == 0xE9;
    bool named = sector.compare(54, 3, "FAT") == 0 || sector.compare(82, 3, "FAT") == 0;
    return jump && named && bytesPerSector == 512 && clusterSectors != 0 && (clusterSectors & (clusterSectors - 1)) == 0;
}

bool IsFatPartitionType(uint8_t type) {
    return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C || type == 0x0E;
}

std::string ReadAt(int fd, unsigned long long offset, std::size_t count) {
    std::string bytes(count, '\0');
    ssize_t got = pread(fd, bytes.data(), count, static_cast<off_t>(offset));
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

}  // namespace

std::string DosName(const std::string& path) {
    std::string name = "C:\\";
    for (const std::string& part : Components(path)) name += (name.size() > 3 ? "\\" : "") + part;
    return name;
}

Outcome<Drive> OpenDrive(const std::string& target, int partition, bool forWriting) {
    auto opened = OpenDisk(target, forWriting);
    if (!opened) return Failure{opened.why()};
    Disk disk = *opened;
    auto refuse = [&](const std::string& why) -> Outcome<Drive> {
        CloseDisk(disk);
        return Failure{why};
    };
    if (disk.kind == Disk::Kind::Folder) {
        if (partition != 0) return refuse("--partition is for disk images, not folders");
        return Drive{Drive::Kind::Folder, target, 0, disk};
    }
    std::string head = ReadAt(disk.fd, 0, 512);
    if (head.size() < 512) return refuse("is too small to be a disk image");
    unsigned long long offset = 0;
    if (!IsFatBootSector(head)) {
        if (static_cast<uint8_t>(head[510]) != 0x55 || static_cast<uint8_t>(head[511]) != 0xAA)
            return refuse("is not a FAT disk image (no partition table, no FAT volume)");
        int chosen = 0;
        for (int entry = 1; entry <= 4 && chosen == 0; ++entry) {
            uint8_t type = static_cast<uint8_t>(head[446 + 16 * (entry - 1) + 4]);
            if (partition != 0 ? entry == partition : IsFatPartitionType(type)) chosen = entry;
        }
        if (chosen == 0) return refuse("holds no FAT partition");
        const std::size_t record = 446 + 16 * static_cast<std::size_t>(chosen - 1);
        if (!IsFatPartitionType(static_cast<uint8_t>(head[record + 4])))
            return refuse("partition " + std::to_string(chosen) + " is not a FAT partition");
        offset = static_cast<unsigned long long>(tools::Little32(head.data() + record + 8)) * 512;
        if (!IsFatBootSector(ReadAt(disk.fd, offset, 512)))
            return refuse("partition " + std::to_string(chosen) + " holds no FAT volume");
    } else if (partition != 0) {
        return refuse("is a bare FAT volume: it has no partitions");
    }
    return Drive{Drive::Kind::Image, target, offset, disk};
}

Outcome<std::optional<std::string>> ReadDriveFile(const Drive& drive, const std::string& path) {
    if (drive.kind == Drive::Kind::Folder) {
        fs::path file = InFolder(drive, path);
        std::error_code error;
        if (!fs::is_regular_file(file, error)) return std::optional<std::string>();
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in && !in.eof()) return Failure{DosName(path) + ": cannot be read"};
        return std::optional<std::string>(bytes.str());
    }
    std::optional<bool> entry = ImageEntry(drive, path);
    if (!entry || *entry) return std::optional<std::string>();
    ToolRun run = Mtools(drive, "mtype", {Msdos(path)});
    if (run.status != 0) return Failure{DosName(path) + ": " + Why(run, "cannot be read")};
    return std::optional<std::string>(run.out);
}

Status WriteDriveFile(const Drive& drive, const std::string& path, const std::string& bytes) {
    if (drive.kind == Drive::Kind::Folder) {
        fs::path file = InFolder(drive, path);
        fs::path scratch = file.parent_path() / ScratchName(path);
        {
            std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            out.close();
            if (!out) {
                std::error_code ignored;
                fs::remove(scratch, ignored);
                return Failure{DosName(path) + ": cannot be written (full, or refused)"};
            }
        }
        std::error_code error;
        fs::rename(scratch, file, error);
        if (error) return Failure{DosName(path) + ": " + error.message()};
        return Ok();
    }
    // A file in memory, which mcopy reads as /proc/self/fd/N: nothing to leave
    // behind when the run is interrupted. (mcopy from standard input says
    // nothing of a full disk.)
    int fd = memfd_create("vlogo-setup-copy", 0);
    if (fd < 0) return Failure{std::strerror(errno)};
    bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    std::string local = "/proc/self/fd/" + std::to_string(fd);
    std::string parent = Parent(path);
    std::string scratch = (parent.empty() ? "" : parent + "\\") + ScratchName(path);
    ToolRun run{0, "", ""};
    if (written) run = Mtools(drive, "mcopy", {"-o", local, Msdos(scratch)});
    close(fd);
    if (!written || run.status != 0) {
        Mtools(drive, "mdel", {Msdos(scratch)});
        return Failure{DosName(path) + ": " + Why(run, "cannot be written")};
    }
    if (ImageEntry(drive, path)) {
        ToolRun removed = Mtools(drive, "mdel", {Msdos(path)});
        if (removed.status != 0) return Failure{DosName(path) + ": " + Why(removed, "cannot be replaced")};
    }
    ToolRun renamed = Mtools(drive, "mren", {Msdos(scratch), LastName(path)});
    if (renamed.status != 0) return Failure{DosName(path) + ": " + Why(renamed, "cannot be put in place")};
    return Ok();
}

Status MakeDriveFolder(const Drive& drive, const std::string& path) {
    std::string made;
    for (const std::string& part : Components(path)) {
        made += (made.empty() ? "" : "\\") + part;
        if (DriveHas(drive, made)) continue;
        if (drive.kind == Drive::Kind::Folder) {
            std::error_code error;
            fs::create_directory(InFolder(drive, made), error);
            if (error) return Failure{DosName(made) + ": " + error.message()};
        } else {
            ToolRun run = Mtools(drive, "mmd", {Msdos(made)});
            if (run.status != 0) return Failure{DosName(made) + ": " + Why(run, "cannot be made")};
        }
    }
    return Ok();
}

Status DeleteDriveFile(const Drive& drive, const std::string& path) {
    if (!DriveHas(drive, path)) return Ok();
    if (drive.kind == Drive::Kind::Folder) {
        std::error_code error;
        fs::remove(InFolder(drive, path), error);
        if (error) return Failure{DosName(path) + ": " + error.message()};
        return Ok();
    }
    ToolRun run = Mtools(drive, "mdel", {Msdos(path)});
    if (run.status != 0) return Failure{DosName(path) + ": " + Why(run, "cannot be deleted")};
    return Ok();
}

Status RemoveDriveFolderIfEmpty(const Drive& drive, const std::string& path) {
    if (!DriveHas(drive, path)) return Ok();
    if (drive.kind == Drive::Kind::Folder) {
        std::error_code error;
        fs::path folder = InFolder(drive, path);
        if (fs::is_empty(folder, error)) fs::remove(folder, error);
        return Ok();
    }
    if (ImageEntries(drive, path).empty()) Mtools(drive, "mrd", {Msdos(path)});
    return Ok();
}

bool DriveHas(const Drive& drive, const std::string& path) {
    if (drive.kind == Drive::Kind::Folder) {
        std::error_code error;
        return fs::exists(InFolder(drive, path), error);
    }
    return ImageEntry(drive, path).has_value();
}

}  // namespace setup
