// What the kernel says of a block device: its partitions, their mounts and
// holders (from /proc/self/mountinfo and /sys), and its read-only flag.
#include "setup/block_device.h"

#include <dirent.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace setup {

using tools::Failure;
using tools::Ok;
using tools::Status;

namespace {

std::string DeviceNumber(dev_t device) { return std::to_string(major(device)) + ":" + std::to_string(minor(device)); }

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Where the device of that number is mounted in this namespace, or "".
std::string MountPointOf(const std::string& number) {
    std::istringstream lines(ReadSmallFile("/proc/self/mountinfo"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (device != number) continue;
        std::string plain;  // the kernel writes space, tab, newline and backslash as \ooo
        for (std::size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                plain += static_cast<char>(std::strtol(point.substr(i + 1, 3).c_str(), nullptr, 8));
                i += 3;
            } else {
                plain += point[i];
            }
        }
        return plain;
    }
    return "";
}

std::vector<std::string> FolderEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* folder = opendir(path.c_str())) {
        while (dirent* entry = readdir(folder))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(folder);
    }
    return names;
}

// Why the device or one of its partitions is in use: mounted, or held by
// another block device (device mapper, RAID); "" when none is seen. Some
// kernels let a whole disk be opened exclusively while a partition of it is
// mounted, so the partitions are looked up too.
std::string DeviceUse(dev_t device) {
    std::string sys = "/sys/dev/block/" + DeviceNumber(device);
    std::vector<std::pair<std::string, std::string>> devices = {{"", DeviceNumber(device)}};
    for (const std::string& name : FolderEntries(sys))
        if (access((sys + "/" + name + "/partition").c_str(), F_OK) == 0) {
            std::string number = ReadSmallFile(sys + "/" + name + "/dev");
            while (!number.empty() && number.back() == '\n') number.pop_back();
            devices.push_back({name, number});
        }
    for (const auto& [name, number] : devices) {
        std::string point = MountPointOf(number);
        std::vector<std::string> holders = FolderEntries("/sys/dev/block/" + number + "/holders");
        std::string why = !point.empty() ? "mounted at " + point : !holders.empty() ? "held by /dev/" + holders[0] : "";
        if (why.empty()) continue;
        return name.empty() ? "is in use (" + why + ")" : "is in use: its partition /dev/" + name + " is " + why;
    }
    return "";
}

}  // namespace

std::string BlockDeviceUse(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISBLK(info.st_mode)) return "";
    return DeviceUse(info.st_rdev);
}

std::string BlockDeviceUseOfPath(const char* path) {
    // Only for the words of a refusal: the device was never opened.
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISBLK(info.st_mode)) return "";
    return DeviceUse(info.st_rdev);
}

Status CheckBlockDevice(int fd, bool forWriting) {
    if (std::string use = BlockDeviceUse(fd); !use.empty()) return Failure{use + ": unmount it first"};
    int readOnly = 0;
    if (forWriting && ioctl(fd, BLKROGET, &readOnly) == 0 && readOnly != 0)
        return Failure{"is read-only (write-protected?): nothing was changed"};
    return Ok();
}

}  // namespace setup
