// Drive C: as a disk's FAT volume, read and changed only through our FAT
// layer (fat_volume.h) over the disk's blocks: no other program resolves a
// name or writes a sector. A file that replaces another is staged (its
// clusters written and chained, no entry pointing at them), flushed, and
// then switched in the target's own entry: no scratch entries at all.
#include "common/bytes.h"
#include "setup/drive_backends.h"

namespace setup {

using tools::Failure;
using tools::Ok;
using tools::Outcome;
using tools::Status;

namespace {

uint8_t FatAttributes(const Attributes& attributes) {
    return static_cast<uint8_t>((attributes.readOnly ? 0x01 : 0) | (attributes.hidden ? 0x02 : 0) |
                                (attributes.system ? 0x04 : 0) | (attributes.archive ? 0x20 : 0));
}

Entry EntryOf(const fat::FolderEntry& found) {
    Entry entry;
    entry.name = found.name;
    entry.shortName = found.shortName;
    entry.folder = found.IsFolder();
    entry.fat = found;
    return entry;
}

// A failure of the layer about `path`, in one line that names it.
Failure About(const std::string& path, const std::string& why) { return Failure{DosName(path) + ": " + why}; }

Status DeleteFiles(Drive& drive, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        auto found = fat::Find(*drive.fat, path);
        if (!found) return About(path, found.why());
        if (!*found) continue;  // gone already
        if (auto deleted = fat::Delete(*drive.fat, path); !deleted) return About(path, deleted.why());
    }
    return Ok();
}

// Every new file's bytes staged (the layer writes and flushes them before
// any entry points at them); then the new folders, and the entries of the
// files that no step puts in place later (those keep their bytes staged
// for the step).
Status Write(Drive& drive, const std::vector<std::string>& folders, const std::vector<NewFile>& files,
             const std::set<std::string>& placed) {
    for (const NewFile& file : files) {
        auto staged = fat::Stage(*drive.fat, file.bytes);
        if (!staged) return About(file.path, staged.why());
        drive.staged[tools::Upper(file.path)] = StagedFile{*staged, FatAttributes(file.attributes)};
    }
    // The layer writes and flushes the staged bytes before any entry points at them.
    for (const std::string& folder : folders)
        if (auto made = fat::AddFolder(*drive.fat, Parent(folder), tools::Upper(LastName(folder))); !made)
            return About(folder, made.why());
    for (const NewFile& file : files) {
        if (placed.count(file.path) != 0) continue;
        auto staged = drive.staged.find(tools::Upper(file.path));
        Status added = fat::AddFile(*drive.fat, Parent(file.path), tools::Upper(LastName(file.path)),
                                    staged->second.bytes, staged->second.attributes);
        if (!added) return About(file.path, added.why());
        drive.staged.erase(staged);
    }
    return Ok();
}

// The staged bytes of `path` switched into the entry at `to` (its one
// sector rewritten in place), or a new entry there when none is.
Status PutInPlace(Drive& drive, const std::string& path, const std::string& to) {
    auto staged = drive.staged.find(tools::Upper(path));
    if (staged == drive.staged.end()) return Failure{DosName(to) + ": cannot be put in place (its new bytes were not written)"};
    auto found = fat::Find(*drive.fat, to);
    if (!found) return About(to, found.why());
    Status switched = *found ? fat::Replace(*drive.fat, to, staged->second.bytes, staged->second.attributes)
                             : fat::AddFile(*drive.fat, Parent(to), tools::Upper(LastName(to)), staged->second.bytes,
                                            staged->second.attributes);
    if (!switched) return Failure{DosName(to) + ": cannot be put in place (" + switched.why() + ")"};
    drive.staged.erase(staged);
    return Ok();
}

// Staged bytes no entry came to point at, given back. On a volume read
// again after a failure, a chain the disk never got is nothing to give
// back: what is left is counted afterwards (freeClusters).
Status GiveBackUnplaced(Drive& drive) {
    for (const auto& [path, staged] : drive.staged) fat::Unstage(*drive.fat, staged.bytes);
    drive.staged.clear();
    return Ok();
}

// After a change failed, what this run holds of the volume may not be what
// the disk holds: the volume is opened again, read from the disk, before
// the next change (a take-back works on what is there).
Status Fresh(Drive& drive) {
    if (!drive.stale) return Ok();
    fat::CloseVolume(drive.fat);
    drive.fat = nullptr;
    auto opened = fat::OpenVolume(*drive.blocks, drive.volume.firstSector * 512);
    if (!opened) return Failure{"C: cannot be read again (" + opened.why() + ")"};
    drive.fat = *opened;
    drive.stale = false;
    return Ok();
}

// `why`, or the real cause when the disk can no longer be reached.
std::string Reached(const Drive& drive, const std::string& why) {
    Status reachable = DiskReachable(drive.disk);
    return reachable ? why : reachable.why();
}

// A change on a volume read again when need be; its failure marks it stale.
template <typename Change>
Status Changing(Drive& drive, Change change) {
    if (Status fresh = Fresh(drive); !fresh) return fresh;
    Status made = change();
    if (made) return made;
    drive.stale = true;
    // A disk that can no longer be reached (an export whose daemon died) is named, not what the layer saw.
    if (Status reachable = DiskReachable(drive.disk); !reachable) return reachable;
    return made;
}

}  // namespace

namespace fat_drive {

Status Open(Drive& drive, int partition) {
    if (!drive.blocks) drive.blocks = std::make_shared<Blocks>(drive.disk.blocks);
    const Blocks& blocks = *drive.blocks;
    // A disk that cannot be read says why (a failing NBD request, a daemon that died), not what was missing.
    if (auto first = blocks.read(0, static_cast<std::size_t>(std::min<uint64_t>(512, blocks.size))); !first)
        return Failure{first.why()};
    ReadDisk read = [&blocks](uint64_t offset, std::size_t count) -> std::string {
        if (offset >= blocks.size) return "";
        auto bytes = blocks.read(offset, static_cast<std::size_t>(std::min<uint64_t>(count, blocks.size - offset)));
        return bytes ? *bytes : std::string();
    };
    auto volume = FindVolume(read, partition);
    if (!volume) {
        if (auto reachable = DiskReachable(drive.disk); !reachable) return reachable;
        return Failure{volume.why()};
    }
    drive.volume = *volume;
    auto opened = fat::OpenVolume(*drive.blocks, volume->firstSector * 512);
    if (!opened) return Failure{"C: (" + DescribeVolume(*volume) + "): " + opened.why()};
    drive.fat = *opened;
    drive.layout = fat::LayoutOf(*drive.fat);
    drive.volume.bits = drive.layout.bits;  // described by what it is, not by its partition's type byte
    return Ok();
}

void Close(Drive& drive) {
    if (drive.fat != nullptr) fat::CloseVolume(drive.fat);
    drive.fat = nullptr;
}

Outcome<std::optional<Entry>> EntryAt(Drive& drive, const std::string& path) {
    if (Components(path).empty()) return std::optional<Entry>(Entry{"", "", true, false, {}});
    auto found = fat::Find(*drive.fat, path);
    if (!found) return About(path, found.why());
    if (!*found) return std::optional<Entry>();
    return std::optional<Entry>(EntryOf(**found));
}

Outcome<std::vector<Entry>> List(Drive& drive, const std::string& folder) {
    auto listed = fat::List(*drive.fat, folder);
    if (!listed) return About(folder, listed.why());
    std::vector<Entry> entries;
    for (const fat::FolderEntry& found : *listed) entries.push_back(EntryOf(found));
    return entries;
}

Outcome<std::string> Read(Drive& drive, const std::string& path, const Entry&, std::size_t limit) {
    auto bytes = fat::Read(*drive.fat, path, limit);
    if (!bytes) return About(path, bytes.why());
    return bytes;
}

Attributes AttributesOf(const Entry& entry) {
    uint8_t bits = entry.fat.attributes;
    return Attributes{(bits & 0x01) != 0, (bits & 0x02) != 0, (bits & 0x04) != 0, (bits & 0x20) != 0};
}

DriveOperations Operations(Drive& drive) {
    DriveOperations operations;
    Drive* d = &drive;
    operations.check = [d](const std::vector<std::string>& paths) -> Status {
        return Changing(*d, [&]() -> Status {
            if (auto checked = fat::Check(*d->fat, paths); !checked) return Failure{"C: " + checked.why()};
            return Ok();
        });
    };
    operations.deleteFiles = [d](const std::vector<std::string>& paths) {
        return Changing(*d, [&] { return DeleteFiles(*d, paths); });
    };
    operations.write = [d](const std::vector<std::string>& folders, const std::vector<NewFile>& files,
                           const std::set<std::string>& placed) {
        return Changing(*d, [&] { return Write(*d, folders, files, placed); });
    };
    operations.flush = [d]() { return Changing(*d, [&] { return fat::Flush(*d->fat); }); };
    operations.putInPlace = [d](const std::string& path, const std::string& to) {
        return Changing(*d, [&] { return PutInPlace(*d, path, to); });
    };
    operations.removeFolder = [d](const std::string& folder) {
        return Changing(*d, [&]() -> Status {
            if (auto removed = fat::Delete(*d->fat, folder); !removed) return About(folder, removed.why());
            return Ok();
        });
    };
    operations.giveBackUnplaced = [d]() { return Changing(*d, [&] { return GiveBackUnplaced(*d); }); };
    // Read again from the disk: a volume opened anew, not what this run holds of it.
    operations.exists = [d](const std::string& path) -> Outcome<bool> {
        d->listings.clear();
        auto fresh = fat::OpenVolume(*d->blocks, d->volume.firstSector * 512);
        if (!fresh) return Failure{Reached(*d, "C: " + fresh.why())};
        auto found = fat::Find(**fresh, path);
        fat::CloseVolume(*fresh);
        if (!found) return About(path, found.why());
        return found->has_value();
    };
    // Counted on the volume read again from the disk.
    auto countedAfresh = [d](uint32_t (*count)(const fat::Volume&)) -> Outcome<uint32_t> {
        auto fresh = fat::OpenVolume(*d->blocks, d->volume.firstSector * 512);
        if (!fresh) return Failure{Reached(*d, "C: " + fresh.why())};
        uint32_t counted = count(**fresh);
        fat::CloseVolume(*fresh);
        return counted;
    };
    operations.freeClusters = [countedAfresh]() { return countedAfresh(fat::FreeClusters); };
    operations.leftRecorded = [countedAfresh]() { return countedAfresh(fat::LeftByAnInterruptedRun); };
    operations.ordersItsChanges = true;
    operations.interrupted = []() { return PendingInterruption() != 0; };
    operations.finishing = []() { HandleInterruptions(Interruptions::Wait); };
    return operations;
}

}  // namespace fat_drive

}  // namespace setup
