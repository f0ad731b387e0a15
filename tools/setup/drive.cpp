// Drive C: for vlogo-setup over its two back-ends: a mounted folder and a
// disk's FAT volume. Folders are read once a run and found blind to case.
#include "setup/drive.h"

#include <cstring>

#include "common/bytes.h"
#include "setup/drive_backends.h"

namespace setup {

using tools::Failure;
using tools::Ok;
using tools::Outcome;
using tools::Status;

namespace {

std::string Key(const std::string& folder) { return tools::Upper(Join(Components(folder), 99)); }

}  // namespace

// The entry of that name, blind to case: by its short name first, as DOS
// finds it (it reads no long names), then by its long name.
const Entry* FindEntry(const std::vector<Entry>& entries, const std::string& name) {
    std::string wanted = tools::Upper(name);
    for (const Entry& entry : entries)
        if (tools::Upper(entry.shortName) == wanted) return &entry;
    for (const Entry& entry : entries)
        if (tools::Upper(entry.name) == wanted) return &entry;
    return nullptr;
}

std::string Reason(int error) { return error == ENOSPC ? "the disk is full" : std::strerror(error); }

Outcome<const std::vector<Entry>*> Listing(Drive& drive, const std::string& folder) {
    std::string key = Key(folder);
    auto known = drive.listings.find(key);
    if (known != drive.listings.end()) return &known->second;
    auto listed = IsFolder(drive) ? folder_drive::List(drive, folder) : fat_drive::List(drive, folder);
    if (!listed) return Failure{listed.why()};
    return &(drive.listings[key] = std::move(*listed));
}

bool IsFolder(const Drive& drive) { return drive.disk.kind == Disk::Kind::Folder; }

std::string Spelt(Drive& drive, const std::string& path) {
    std::vector<std::string> parts = Components(path);
    std::string spelt;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto entries = Listing(drive, spelt);
        const Entry* entry = entries ? FindEntry(**entries, parts[i]) : nullptr;
        spelt = InFolder(spelt, entry != nullptr ? entry->name : parts[i]);
    }
    return spelt;
}

Outcome<Drive> OpenDrive(const std::string& target, int partition, bool forWriting) {
    auto disk = OpenDisk(target, forWriting);
    if (!disk) return Failure{disk.why()};
    Drive drive;
    drive.disk = *disk;
    if (IsFolder(drive)) {
        if (partition != 0) {
            CloseDisk(drive.disk);
            return Failure{"--partition is for disks, not folders"};
        }
        // Everything below is reached through the descriptor the folder was checked on.
        return drive;
    }
    if (auto opened = fat_drive::Open(drive, partition); !opened) {
        CloseDisk(drive.disk);
        return Failure{opened.why()};
    }
    return drive;
}

Outcome<Drive> OpenDriveOn(const Blocks& blocks, int partition) {
    Drive drive;
    drive.disk.kind = Disk::Kind::ImageFile;
    drive.blocks = std::make_shared<Blocks>(blocks);
    if (auto opened = fat_drive::Open(drive, partition); !opened) return Failure{opened.why()};
    return drive;
}

Outcome<std::optional<Entry>> EntryAt(Drive& drive, const std::string& path) {
    // A FAT volume resolves its names itself, one way for reading and writing.
    if (!IsFolder(drive)) return fat_drive::EntryAt(drive, path);
    // Down from the root, so that a folder that is not there is never read.
    std::vector<std::string> parts = Components(path);
    std::optional<Entry> found = Entry{"", "", true, false, {}};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!found->folder || found->link) return std::optional<Entry>();
        auto entries = Listing(drive, Join(parts, i));
        if (!entries) return Failure{entries.why()};
        const Entry* entry = FindEntry(**entries, parts[i]);
        if (entry == nullptr) return std::optional<Entry>();
        found = *entry;
    }
    return found;
}

Outcome<std::vector<Entry>> FolderEntries(Drive& drive, const std::string& folder) {
    auto entry = EntryAt(drive, folder);
    if (!entry) return Failure{entry.why()};
    if (!*entry || !(*entry)->folder || (*entry)->link) return std::vector<Entry>();
    auto entries = Listing(drive, folder);
    if (!entries) return Failure{entries.why()};
    return **entries;
}

Outcome<std::map<std::string, std::string>> ReadFiles(Drive& drive, const std::vector<std::string>& paths,
                                                      std::size_t limit) {
    std::map<std::string, std::string> files;
    for (const std::string& path : paths) {
        auto entry = EntryAt(drive, path);
        if (!entry) return Failure{entry.why()};
        if (!*entry || (*entry)->folder) continue;
        if ((*entry)->link) return Failure{DosName(path) + ": is a symbolic link, which a FAT drive cannot hold"};
        auto bytes = IsFolder(drive) ? folder_drive::Read(drive, path, **entry, limit)
                                     : fat_drive::Read(drive, path, **entry, limit);
        if (!bytes) return Failure{bytes.why()};
        files[path] = std::move(*bytes);
    }
    return files;
}

Outcome<Attributes> ReadAttributes(Drive& drive, const std::string& path) {
    auto entry = EntryAt(drive, path);
    if (!entry) return Failure{entry.why()};
    if (!*entry) return Failure{DosName(path) + ": is not there"};
    if (!IsFolder(drive)) return fat_drive::AttributesOf(**entry);
    return folder_drive::AttributesOf(drive, path, **entry);
}

DriveReader Reader(Drive& drive) {
    DriveReader reader;
    Drive* d = &drive;
    reader.list = [d](const std::string& folder) -> Outcome<std::vector<ListedEntry>> {
        auto entries = FolderEntries(*d, folder);
        if (!entries) return Failure{entries.why()};
        std::vector<ListedEntry> listed;
        for (const Entry& entry : *entries) listed.push_back(ListedEntry{entry.name, entry.folder});
        return listed;
    };
    reader.read = [d](const std::vector<std::string>& paths, std::size_t limit) { return ReadFiles(*d, paths, limit); };
    reader.attributes = [d](const std::string& path) { return ReadAttributes(*d, path); };
    return reader;
}

DriveOperations Operations(Drive& drive) {
    return IsFolder(drive) ? folder_drive::Operations(drive) : fat_drive::Operations(drive);
}

LeftInUse LeftByAnInterruptedRun(const Drive& drive) {
    if (IsFolder(drive) || drive.fat == nullptr) return {};
    uint32_t clusters = fat::LeftByAnInterruptedRun(*drive.fat);
    return {clusters, uint64_t{clusters} * drive.layout.sectorsPerCluster * drive.layout.bytesPerSector};
}

Outcome<LeftInUse> FreeLeftByAnInterruptedRun(Drive& drive) {
    if (IsFolder(drive) || drive.fat == nullptr) return LeftInUse{};
    auto freed = fat::FreeLeftByAnInterruptedRun(*drive.fat);
    if (!freed) {
        drive.stale = true;
        if (Status reachable = DiskReachable(drive.disk); !reachable) return Failure{reachable.why()};
        return Failure{freed.why()};
    }
    return LeftInUse{*freed, uint64_t{*freed} * drive.layout.sectorsPerCluster * drive.layout.bytesPerSector};
}

std::string Described(const LeftInUse& left) {
    return tools::Grouped(left.clusters) + (left.clusters == 1 ? " cluster (" : " clusters (") +
           tools::Grouped((left.bytes + 1023) / 1024) + " KiB)";
}

Status CloseDrive(Drive& drive) {
    if (!IsFolder(drive)) fat_drive::Close(drive);
    if (drive.disk.target.empty()) return Ok();  // a drive over blocks alone, no target opened
    return CloseDisk(drive.disk);
}

}  // namespace setup
