// vlogo-setup's FAT volume: names resolved once, the active FAT held in
// memory, every chain of the volume walked before a change, and each change
// written in an order that leaves every file whole at any power cut.
#include "setup/fat_volume.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ctime>
#include <iterator>
#include <map>
#include <set>

#include "common/bytes.h"
#include "setup/dos_paths.h"

namespace setup::fat {

using tools::Failure;
using tools::Outcome;
using tools::Status;

namespace {

constexpr uint32_t MostFolderEntries = 65536;

unsigned Byte(const std::string& bytes, std::size_t at) { return static_cast<uint8_t>(bytes[at]); }

void Put16(std::string& bytes, std::size_t at, unsigned value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8 & 0xFF);
}

void Put32(std::string& bytes, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// One entry of a folder as it lies on the disk.
struct Slotted {
    FolderEntry entry;
    std::string raw;                 // the 32 bytes of its short entry
    uint64_t at = 0;                 // where they lie on the disk
    std::vector<uint64_t> longSlots;  // its long name's entries, in folder order
};

// A folder read whole: its chain (none for a fixed root) and every slot.
struct Folder {
    uint32_t cluster = 0;  // its first cluster; 0 for a fixed root
    std::vector<uint32_t> chain;
    std::vector<uint64_t> slots;  // where each 32-byte slot lies
    std::string bytes;            // all slots
    uint64_t key = 0;             // the disk position of its own entry; 0 for the root
    std::string name;             // for messages: "the root folder", "VLOGO"
};

}  // namespace

struct Volume {
    Blocks blocks;
    Layout layout;
    unsigned activeCopy = 0;
    bool mirrored = true;
    std::string fat;                    // the active copy's entries as this run has them
    std::set<uint64_t> fatDirty;        // its sectors (by index) changed since written
    std::vector<uint8_t> reached;       // by cluster: a chain of the volume reaches it
    std::map<uint64_t, std::string> damage;  // by the position of an entry: what is wrong with its chain
    std::vector<std::vector<uint32_t>> freeAfterFlush;  // chains of entries switched or deleted, not flushed yet
    std::vector<std::vector<uint32_t>> freeNext;        // chains whose entries' change is durable
    std::map<uint32_t, std::string> stagedBytes;  // by first cluster of a run: bytes not written yet
    uint32_t nextFree = 2;
    // The bytes of folders read (the root, each cluster) by where they lie,
    // kept as this volume writes them: each is read from the disk once.
    mutable std::map<uint64_t, std::string> folderBytes;
    unsigned unflushed = 0;  // the kinds of writes (below) made since the last flush
    bool broken = false;  // a write failed: nothing more is written
    std::string failedRead;
    std::optional<DosStamp> stamp;  // what entries written carry; none: the time now
    // The record of the clusters a run may leave lost (see RecordBarrier):
    // the clusters it may leave so, the root sector the record lies in (0:
    // none chosen), what that sector held before, and what the record on
    // the disk names.
    std::set<uint32_t> mayLose;
    std::map<uint32_t, std::vector<uint32_t>> unattached;  // allocated, no entry or link to them yet, by first cluster
    uint64_t recordAt = 0;
    std::string recordBefore;
    bool recordLive = false;     // the sector holds a record now
    bool recordGivenUp = false;  // no sector for it: the run goes on without one
    bool entryAfterRecord = false;  // an entry was put after the record's sector (its 00 slots go as E5)
    std::set<uint32_t> recordNames;
};

namespace {

// What a write is, for what may share a flush window with it.
enum Written : unsigned {
    NewData = 1,      // clusters no chain reaches yet (staged bytes, a new folder's cluster)
    ActiveFat = 2,    // the active FAT copy
    Mirror = 4,       // a mirrored FAT copy or FSInfo's hints, never ahead of the active copy
    Added = 8,        // an entry for something new, whose bytes and chain are durable
    Taken = 16,       // an entry deleted
    Switch = 32,      // anything else: an entry switched in place, slots cleared; before this volume was opened
    Record = 64,      // the record of clusters the run may leave lost, made durable before what it covers
};

uint64_t ClusterBytes(const Layout& layout) { return uint64_t{layout.bytesPerSector} * layout.sectorsPerCluster; }

uint64_t ClusterOffset(const Layout& layout, uint32_t n) {
    return layout.dataOffset + uint64_t{n - 2} * ClusterBytes(layout);
}

uint64_t EntryOffset(const Layout& layout, uint32_t n) {
    return layout.bits == 12 ? n + n / 2 : uint64_t{n} * static_cast<uint64_t>(layout.bits / 8);
}

uint32_t EndMark(const Layout& layout) {
    return layout.bits == 12 ? 0xFFF : layout.bits == 16 ? 0xFFFF : 0x0FFFFFFF;
}

bool IsEnd(const Layout& layout, uint32_t value) {
    return value >= (layout.bits == 12 ? 0xFF8u : layout.bits == 16 ? 0xFFF8u : 0x0FFFFFF8u);
}

uint32_t Get(const Volume& v, uint32_t n) {
    std::size_t at = static_cast<std::size_t>(EntryOffset(v.layout, n));
    if (v.layout.bits == 32) return tools::Little32(v.fat.data() + at) & 0x0FFFFFFF;
    unsigned pair = Byte(v.fat, at) | Byte(v.fat, at + 1) << 8;
    if (v.layout.bits == 16) return pair;
    return n % 2 ? pair >> 4 : pair & 0xFFF;
}

// Sets the entry of cluster `n`, keeping FAT32's top bits and a FAT12
// neighbour's nibble, and notes the sectors that changed.
void Set(Volume& v, uint32_t n, uint32_t value) {
    std::size_t at = static_cast<std::size_t>(EntryOffset(v.layout, n));
    std::size_t width = v.layout.bits == 32 ? 4 : 2;
    std::string before = v.fat.substr(at, width);
    if (v.layout.bits == 32) {
        Put32(v.fat, at, (tools::Little32(v.fat.data() + at) & 0xF0000000) | (value & 0x0FFFFFFF));
    } else if (v.layout.bits == 16) {
        Put16(v.fat, at, value);
    } else {
        unsigned pair = Byte(v.fat, at) | Byte(v.fat, at + 1) << 8;
        pair = n % 2 ? (pair & 0x000F) | (value & 0xFFF) << 4 : (pair & 0xF000) | (value & 0xFFF);
        Put16(v.fat, at, pair);
    }
    for (std::size_t i = 0; i < width; ++i)
        if (v.fat[at + i] != before[i]) v.fatDirty.insert((at + i) / v.layout.bytesPerSector);
}

Outcome<std::string> ReadAt(const Volume& v, uint64_t offset, std::size_t count) {
    if (offset > v.blocks.size || count > v.blocks.size - offset) return Failure{"the disk ends before the volume does"};
    return v.blocks.read(offset, count);
}

Status WriteAt(Volume& v, uint64_t offset, const std::string& bytes, Written kind) {
    if (v.broken) return Failure{"an earlier write to the disk failed"};
    uint64_t end = v.layout.dataOffset + uint64_t{v.layout.clusters} * ClusterBytes(v.layout);
    if (offset < v.layout.volumeOffset || offset > end || bytes.size() > end - offset ||
        offset + bytes.size() > v.blocks.size)
        return Failure{"a write would fall outside the volume"};
    v.unflushed |= kind;
    // New bytes on clusters nothing points at go without waiting where the
    // disk allows: a failure is said by the next write, before it is made.
    Status written = kind == NewData && v.blocks.writeLater ? v.blocks.writeLater(offset, bytes)
                                                            : v.blocks.write(offset, bytes);
    if (!written) v.broken = true;
    // Folder bytes this write covers kept as the disk now holds them (after
    // a failed write nothing more is read through this volume's copy).
    for (auto it = v.folderBytes.begin(); it != v.folderBytes.end();) {
        uint64_t start = it->first, end = start + it->second.size();
        if (end <= offset || start >= offset + bytes.size() || !written) {
            it = !written && end > offset && start < offset + bytes.size() ? v.folderBytes.erase(it) : std::next(it);
            continue;
        }
        uint64_t from = std::max(start, offset), to = std::min(end, offset + bytes.size());
        it->second.replace(from - start, to - from, bytes, from - offset, to - from);
        ++it;
    }
    return written;
}

Status FlushBlocks(Volume& v) {
    if (v.broken) return Failure{"an earlier write to the disk failed"};
    Status flushed = v.blocks.flush();
    if (!flushed) v.broken = true;
    else v.unflushed = 0;
    return flushed;
}

// The clusters of the chain from `first`: refused when it leaves the
// volume, loops, or runs into a free or bad cluster; `reachedToo` gets
// every cluster it reaches, the one it fails at included.
Outcome<std::vector<uint32_t>> Chain(const Volume& v, uint32_t first, uint64_t most,
                                     std::vector<uint32_t>* reachedToo = nullptr) {
    std::vector<uint32_t> chain;
    std::set<uint32_t> seen;
    for (uint32_t n = first;;) {
        if (n < 2 || n > v.layout.clusters + 1) return Failure{"its cluster chain leaves the volume"};
        if (!seen.insert(n).second) return Failure{"its cluster chain loops"};
        if (reachedToo) reachedToo->push_back(n);
        uint32_t next = Get(v, n);
        if (next == 0) return Failure{"its cluster chain runs into a cluster marked free"};
        if (v.layout.bits == 12 ? next == 0xFF7 : v.layout.bits == 16 ? next == 0xFFF7 : next == 0x0FFFFFF7)
            return Failure{"its cluster chain runs into a cluster marked bad"};
        chain.push_back(n);
        if (chain.size() > most) return Failure{"its cluster chain is longer than a folder may be"};
        if (IsEnd(v.layout, next)) return chain;
        n = next;
    }
}

// A byte of a name as it is shown: itself, or \xNN for a control byte or
// one no name may hold, so that no name can pass for another or break a line.
void AppendShown(std::string& name, unsigned byte) {
    if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\') {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        name += escaped;
    } else {
        name += static_cast<char>(byte);
    }
}

void AppendUtf8(std::string& text, uint32_t code) {
    if (code < 0x80) {
        AppendShown(text, code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | code >> 6);
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | code >> 12);
        text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

uint8_t ShortNameSum(const std::string& entry) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + Byte(entry, i));
    return sum;
}

// "NAME.EXT" from the 11 bytes of a short entry, each byte as it is.
std::string ShortName(const std::string& entry) {
    int baseEnd = 8, extensionEnd = 11;
    while (baseEnd > 0 && entry[baseEnd - 1] == ' ') --baseEnd;
    while (extensionEnd > 8 && entry[extensionEnd - 1] == ' ') --extensionEnd;
    std::string base, extension;
    for (int i = 0; i < baseEnd; ++i) AppendShown(base, i == 0 && Byte(entry, 0) == 0x05 ? 0xE5 : Byte(entry, i));
    for (int i = 8; i < extensionEnd; ++i) AppendShown(extension, Byte(entry, i));
    return extension.empty() ? base : base + "." + extension;
}

// The entries of a folder's slots, each with where its long name lies.
std::vector<Slotted> Entries(const Folder& folder) {
    std::vector<Slotted> entries;
    std::vector<uint64_t> longSlots;
    std::vector<std::string> parts;
    int expected = 0;
    uint8_t sum = 0;
    for (std::size_t i = 0; i < folder.slots.size(); ++i) {
        std::string raw = folder.bytes.substr(i * 32, 32);
        unsigned first = Byte(raw, 0), attributes = Byte(raw, 11);
        if (first == 0x00) break;
        if (first == 0xE5) {
            longSlots.clear(), expected = 0;
            continue;
        }
        if ((attributes & 0x3F) == 0x0F) {
            int sequence = first & 0x1F;
            if (first & 0x40) {
                longSlots.clear();
                parts.assign(static_cast<std::size_t>(sequence), "");
                sum = static_cast<uint8_t>(Byte(raw, 13));
                expected = sequence;
            }
            if (sequence == 0 || sequence != expected || Byte(raw, 13) != sum) {
                longSlots.clear(), expected = 0;
                continue;
            }
            parts[static_cast<std::size_t>(sequence - 1)] = raw.substr(1, 10) + raw.substr(14, 12) + raw.substr(28, 4);
            longSlots.push_back(folder.slots[i]);
            --expected;
            continue;
        }
        bool ownLongName = !longSlots.empty() && expected == 0 && sum == ShortNameSum(raw);
        std::string longName;
        if (ownLongName)
            for (const std::string& part : parts)
                for (std::size_t c = 0; c + 1 < part.size(); c += 2) {
                    uint32_t code = Byte(part, c) | Byte(part, c + 1) << 8;
                    if (code == 0 || code == 0xFFFF) goto named;
                    AppendUtf8(longName, code);
                }
    named:
        std::vector<uint64_t> slots = ownLongName ? longSlots : std::vector<uint64_t>();
        longSlots.clear(), expected = 0;
        if (attributes & 0x08) continue;  // the volume label
        if (raw.compare(0, 11, ".          ") == 0 || raw.compare(0, 11, "..         ") == 0) continue;
        Slotted found;
        found.raw = raw;
        found.at = folder.slots[i];
        found.longSlots = slots;
        found.entry.shortName = ShortName(raw);
        found.entry.name = longName.empty() ? found.entry.shortName : longName;
        found.entry.attributes = static_cast<uint8_t>(attributes);
        found.entry.cluster = static_cast<uint32_t>(tools::Little16(raw.data() + 26)) |
                              static_cast<uint32_t>(tools::Little16(raw.data() + 20)) << 16;
        found.entry.size = tools::Little32(raw.data() + 28);
        entries.push_back(found);
    }
    return entries;
}

std::string RootName() { return "the root folder"; }

// Bytes of a folder: the disk's once, then this volume's copy.
Outcome<std::string> ReadFolderBytes(const Volume& v, uint64_t offset, std::size_t count) {
    if (auto kept = v.folderBytes.find(offset); kept != v.folderBytes.end() && kept->second.size() == count)
        return kept->second;
    auto bytes = ReadAt(v, offset, count);
    if (bytes) v.folderBytes[offset] = *bytes;
    return bytes;
}

std::string ScanDisk(const std::string& what, const std::string& why) {
    return what + " is damaged (" + why + "): run ScanDisk on it first";
}

// The root folder, or the folder whose first cluster is `cluster`, read whole.
Outcome<Folder> ReadFolder(const Volume& v, uint32_t cluster, uint64_t key, const std::string& name) {
    Folder folder;
    folder.key = key;
    folder.name = name;
    const Layout& layout = v.layout;
    if (cluster == 0 && layout.bits != 32) {
        auto bytes = ReadFolderBytes(v, layout.rootOffset, uint64_t{layout.rootEntries} * 32);
        if (!bytes) return Failure{"the root folder cannot be read: " + bytes.why()};
        folder.bytes = *bytes;
        for (uint32_t i = 0; i < layout.rootEntries; ++i) folder.slots.push_back(layout.rootOffset + i * 32);
        return folder;
    }
    folder.cluster = cluster == 0 ? layout.rootCluster : cluster;
    uint64_t most = (uint64_t{MostFolderEntries} * 32 + ClusterBytes(layout) - 1) / ClusterBytes(layout);
    auto chain = Chain(v, folder.cluster, most);
    if (!chain) return Failure{ScanDisk(name, chain.why())};
    folder.chain = *chain;
    for (uint32_t n : folder.chain) {
        auto part = ReadFolderBytes(v, ClusterOffset(layout, n), ClusterBytes(layout));
        if (!part) return Failure{name + " cannot be read: " + part.why()};
        folder.bytes += *part;
        for (uint64_t i = 0; i < ClusterBytes(layout) / 32; ++i) folder.slots.push_back(ClusterOffset(layout, n) + i * 32);
    }
    return folder;
}

// Walks every folder of the volume once: which clusters some chain
// reaches, and which entries' chains are damaged (leave the volume, loop,
// run into a free or bad cluster, are cross-linked, are shorter than the
// file).
void WalkVolume(Volume& v) {
    v.reached.assign(uint64_t{v.layout.clusters} + 2, 0);
    std::map<uint32_t, uint64_t> owner;  // cluster -> the entry whose chain reaches it first
    struct Pending {
        uint32_t cluster;
        uint64_t key;
        std::string name;
    };
    std::vector<Pending> folders{{0, 0, RootName()}};
    std::set<uint32_t> foldersSeen;
    auto take = [&](uint64_t key, uint32_t first, uint64_t most, const char* shortWhy) -> bool {
        std::vector<uint32_t> reaches;
        auto chain = Chain(v, first, most, &reaches);
        bool whole = static_cast<bool>(chain);
        if (!chain) v.damage[key] = chain.why();
        for (uint32_t n : reaches) {
            if (n < 2 || n > v.layout.clusters + 1) continue;
            v.reached[n] = 1;
            auto [held, fresh] = owner.emplace(n, key);
            if (!fresh && held->second != key) {
                v.damage[key] = "its cluster chain is cross-linked with another";
                v.damage[held->second] = "its cluster chain is cross-linked with another";
                whole = false;
            }
        }
        if (whole && shortWhy) v.damage[key] = shortWhy;
        return whole;
    };
    uint64_t mostFolder = (uint64_t{MostFolderEntries} * 32 + ClusterBytes(v.layout) - 1) / ClusterBytes(v.layout);
    while (!folders.empty()) {
        Pending next = folders.back();
        folders.pop_back();
        if (next.cluster != 0 || v.layout.bits == 32) {
            uint32_t first = next.cluster == 0 ? v.layout.rootCluster : next.cluster;
            if (!foldersSeen.insert(first).second) continue;
            if (!take(next.key, first, mostFolder, nullptr)) continue;
        }
        auto folder = ReadFolder(v, next.cluster, next.key, next.name);
        if (!folder) {
            v.damage[next.key] = folder.why();
            continue;
        }
        for (const Slotted& found : Entries(*folder)) {
            if (found.entry.cluster == 0) continue;
            if (found.entry.IsFolder()) {
                folders.push_back({found.entry.cluster, found.at, found.entry.name});
            } else {
                uint64_t needed = (uint64_t{found.entry.size} + ClusterBytes(v.layout) - 1) / ClusterBytes(v.layout);
                std::vector<uint32_t> reaches;
                auto chain = Chain(v, found.entry.cluster, uint64_t{v.layout.clusters} + 2, nullptr);
                bool shorter = chain && chain->size() < needed;
                take(found.at, found.entry.cluster, uint64_t{v.layout.clusters} + 2,
                     shorter ? "its cluster chain is shorter than the file" : nullptr);
            }
        }
    }
}

std::string Shown(const Slotted& found) {
    if (found.entry.name == found.entry.shortName) return found.entry.shortName;
    return found.entry.shortName + " (long name " + found.entry.name + ")";
}

// `name` as the 11 bytes of a short entry, or nothing when it is not a
// valid 8.3 name (upper-cased as DOS does).
std::optional<std::string> ShortEntryName(const std::string& name) {
    std::string upper = tools::Upper(name);
    std::size_t dot = upper.find('.');
    std::string base = upper.substr(0, dot), extension = dot == std::string::npos ? "" : upper.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3) return std::nullopt;
    for (char c : base + extension) {
        auto b = static_cast<unsigned char>(c);
        bool allowed = (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || std::string("!#$%&'()-@^_`{}~").find(c) != std::string::npos;
        if (!allowed) return std::nullopt;
    }
    base.resize(8, ' ');
    extension.resize(3, ' ');
    return base + extension;
}

// The one entry of `folder` that `name` names. A valid 8.3 name is found
// as DOS finds it, by an entry's 8.3 name; when only another entry's long
// name answers to it, DOS would not find that entry, so it is refused (a
// file or folder written there would never be the one DOS reads). Any
// other name ("Start Menu") is found as Windows finds it, by the long name
// or the 8.3 name. Blind to ASCII case; two entries that answer are
// refused naming both.
Outcome<std::optional<Slotted>> Match(const Folder& folder, const std::string& name) {
    std::string wanted = tools::Upper(name);
    std::optional<Slotted> found;
    bool byLongNameOnly = false;
    for (const Slotted& entry : Entries(folder)) {
        bool byShortName = tools::Upper(entry.entry.shortName) == wanted;
        bool byLongName = entry.entry.name != entry.entry.shortName && tools::Upper(entry.entry.name) == wanted;
        if (!byShortName && !byLongName) continue;
        if (found)
            return Failure{name + " names two entries in " + folder.name + ": " + Shown(*found) + " and " +
                           Shown(entry)};
        found = entry;
        byLongNameOnly = !byShortName;
    }
    if (found && byLongNameOnly && ShortEntryName(name))
        return Failure{name + " in " + folder.name + " is the long name of " + found->entry.shortName +
                       ", which DOS does not find as " + wanted + ": rename it"};
    return found;
}

// Where a path leads: the folders on the way (the root first) and the entry
// at its end, if any.
struct Resolved {
    std::vector<Folder> folders;  // the last one holds the entry
    std::optional<Slotted> entry;
};

Outcome<Resolved> Resolve(const Volume& v, const std::string& path) {
    Resolved resolved;
    auto root = ReadFolder(v, 0, 0, RootName());
    if (!root) return Failure{root.why()};
    resolved.folders.push_back(*root);
    std::vector<std::string> parts = Components(path);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto match = Match(resolved.folders.back(), parts[i]);
        if (!match) return Failure{match.why()};
        if (!*match) return resolved;
        if (i + 1 == parts.size()) {
            resolved.entry = *match;
            return resolved;
        }
        if (!(*match)->entry.IsFolder()) return Failure{(*match)->entry.name + " is a file, not a folder"};
        if ((*match)->entry.cluster == 0) return Failure{ScanDisk((*match)->entry.name, "a folder without clusters")};
        auto folder = ReadFolder(v, (*match)->entry.cluster, (*match)->at, (*match)->entry.name);
        if (!folder) return Failure{folder.why()};
        resolved.folders.push_back(*folder);
    }
    return resolved;
}

// The folder at `path` itself, whole and undamaged, for a change in it.
Outcome<Folder> FolderForChange(const Volume& v, const std::string& path) {
    auto resolved = Resolve(v, path);
    if (!resolved) return Failure{resolved.why()};
    if (!Components(path).empty() && !resolved->entry) return Failure{"there is no folder " + path};
    for (const Folder& folder : resolved->folders)
        if (auto hurt = v.damage.find(folder.key); hurt != v.damage.end())
            return Failure{ScanDisk(folder.name, hurt->second)};
    if (!resolved->entry) return resolved->folders.back();
    const Slotted& entry = *resolved->entry;
    if (!entry.entry.IsFolder()) return Failure{entry.entry.name + " is a file, not a folder"};
    if (auto hurt = v.damage.find(entry.at); hurt != v.damage.end())
        return Failure{ScanDisk(entry.entry.name, hurt->second)};
    return ReadFolder(v, entry.entry.cluster, entry.at, entry.entry.name);
}

// The DOS date and time now, local time, seconds in steps of two.
DosStamp DosNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    int year = std::clamp(local.tm_year + 1900, 1980, 2107);
    DosStamp stamp;
    stamp.date = static_cast<uint16_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    stamp.time = static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    return stamp;
}

// What an entry written now carries.
DosStamp EntryStamp(const Volume& v) { return v.stamp ? *v.stamp : DosNow(); }

std::string ShortEntry(const std::string& eleven, uint8_t attributes, uint32_t cluster, uint32_t size, int bits,
                       const DosStamp& stamp) {
    std::string raw = eleven;
    raw.resize(32, '\0');
    raw[11] = static_cast<char>(attributes);
    Put16(raw, 14, stamp.time), Put16(raw, 16, stamp.date), Put16(raw, 18, stamp.date);
    Put16(raw, 20, bits == 32 ? cluster >> 16 : 0);
    Put16(raw, 22, stamp.time), Put16(raw, 24, stamp.date);
    Put16(raw, 26, cluster & 0xFFFF);
    Put32(raw, 28, size);
    return raw;
}

uint32_t CountFree(const Volume& v) {
    uint32_t free = 0;
    for (uint32_t n = 2; n <= v.layout.clusters + 1; ++n)
        if (Get(v, n) == 0 && !v.reached[n]) ++free;
    return free;
}

// A cluster no chain reaches and the FAT has free, that `fits`.
template <typename Fits>
uint32_t FindFree(Volume& v, Fits fits) {
    uint32_t last = v.layout.clusters + 1;
    for (uint32_t i = 0; i < v.layout.clusters; ++i) {
        uint32_t n = 2 + (v.nextFree - 2 + i) % v.layout.clusters;
        if (n > last) continue;
        if (Get(v, n) == 0 && !v.reached[n] && fits(n)) {
            v.nextFree = n + 1 > last ? 2 : n + 1;
            return n;
        }
    }
    return 0;
}

Status WriteFsInfo(Volume& v) {
    if (v.layout.fsInfoOffset == 0) return tools::Ok();
    auto sector = ReadAt(v, v.layout.fsInfoOffset, 512);
    if (!sector) return Failure{"its FSInfo sector cannot be read: " + sector.why()};
    std::string info = *sector;
    if (tools::Little32(info.data()) != 0x41615252 || tools::Little32(info.data() + 484) != 0x61417272)
        return tools::Ok();  // not an FSInfo sector: left as it is
    Put32(info, 488, CountFree(v));
    Put32(info, 492, v.nextFree);
    if (info == *sector) return tools::Ok();
    return WriteAt(v, v.layout.fsInfoOffset, info, Mirror);
}

uint64_t FatCopyOffset(const Volume& v, unsigned copy) { return v.layout.fatOffset + copy * v.layout.fatBytes; }

// The FAT's changed sectors written to `copy`, one write for each run of
// adjacent sectors.
Status WriteFatCopy(Volume& v, unsigned copy, Written kind) {
    uint32_t bps = v.layout.bytesPerSector;
    for (auto it = v.fatDirty.begin(); it != v.fatDirty.end();) {
        uint64_t first = *it, count = 0;
        while (it != v.fatDirty.end() && *it == first + count) ++it, ++count;
        Status written = WriteAt(v, FatCopyOffset(v, copy) + first * bps, v.fat.substr(first * bps, count * bps), kind);
        if (!written) return written;
    }
    return tools::Ok();
}

// ---- the record of clusters a run may leave lost ----
//
// Before the first write of a run that could leave a cluster marked used
// that no file holds (the active FAT marking new clusters used; an entry's
// switch or deletion unlinking its chain), the clusters it may leave so are
// written as extents to one root sector whose 16 slots are all free, every
// slot a deleted entry to DOS and Windows (E5 first, no long-name or label
// attribute), and flushed. The next run frees those of them no chain
// reaches; when none of them can be left so any more, the sector goes back
// to what it held. A cluster lost before the run is never named.

constexpr char RecordMagic[8] = {'V', 'L', 'O', 'G', 'O', 'L', 'S', 'T'};
// Magic, extent count, the 00 slots' mask, a CRC-32 of all the payload after the magic but itself.
constexpr std::size_t RecordHeader = 16;
constexpr std::size_t RecordSlotBytes = 30;  // a slot's bytes but its first and its attribute
constexpr std::size_t MostRecordExtents = (16 * RecordSlotBytes - RecordHeader) / 8;

uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Where byte `p` of the record's payload lies in its sector.
std::size_t RecordByteAt(std::size_t p) {
    std::size_t slot = p / RecordSlotBytes, r = p % RecordSlotBytes;
    return slot * 32 + (r < 10 ? 1 + r : 12 + (r - 10));
}

bool SlotFree(const std::string& bytes, std::size_t slot) {
    unsigned first = Byte(bytes, slot * 32);
    return first == 0x00 || first == 0xE5;
}

// The clusters as runs of adjacent ones: (first, count).
std::vector<std::pair<uint32_t, uint32_t>> Extents(const std::set<uint32_t>& clusters) {
    std::vector<std::pair<uint32_t, uint32_t>> extents;
    for (uint32_t n : clusters) {
        if (!extents.empty() && extents.back().first + extents.back().second == n) ++extents.back().second;
        else extents.push_back({n, 1});
    }
    return extents;
}

// The record sector naming `clusters`, over what the sector held (`before`,
// its slots all free), or nothing when they do not fit.
std::optional<std::string> RecordSector(const std::set<uint32_t>& clusters, const std::string& before) {
    auto extents = Extents(clusters);
    if (extents.size() > MostRecordExtents) return std::nullopt;
    unsigned zeroSlots = 0;
    for (std::size_t slot = 0; slot < 16; ++slot)
        if (Byte(before, slot * 32) == 0x00) zeroSlots |= 1u << slot;
    std::string payload(16 * RecordSlotBytes, '\0');
    payload.replace(0, 8, RecordMagic, 8);
    Put16(payload, 8, static_cast<unsigned>(extents.size()));
    Put16(payload, 10, zeroSlots);
    for (std::size_t i = 0; i < extents.size(); ++i) {
        Put32(payload, RecordHeader + i * 8, extents[i].first);
        Put32(payload, RecordHeader + i * 8 + 4, extents[i].second);
    }
    Put32(payload, 12, Crc32(payload.substr(8, 4) + payload.substr(RecordHeader)));
    std::string sector(512, '\0');
    for (std::size_t slot = 0; slot < 16; ++slot) sector[slot * 32] = '\xE5';
    for (std::size_t p = 0; p < payload.size(); ++p) sector[RecordByteAt(p)] = payload[p];
    return sector;
}

// The clusters a valid record in `sector` names and the 00 slots' mask, or nothing.
struct FoundRecord {
    std::set<uint32_t> clusters;
    unsigned zeroSlots = 0;
};
std::optional<FoundRecord> ParseRecord(const std::string& sector, uint32_t lastCluster) {
    for (std::size_t slot = 0; slot < 16; ++slot)
        if (Byte(sector, slot * 32) != 0xE5 || Byte(sector, slot * 32 + 11) != 0) return std::nullopt;
    std::string payload(16 * RecordSlotBytes, '\0');
    for (std::size_t p = 0; p < payload.size(); ++p) payload[p] = sector[RecordByteAt(p)];
    if (payload.compare(0, 8, std::string(RecordMagic, 8)) != 0) return std::nullopt;
    std::size_t count = tools::Little16(payload.data() + 8);
    if (count > MostRecordExtents) return std::nullopt;
    if (Crc32(payload.substr(8, 4) + payload.substr(RecordHeader)) != tools::Little32(payload.data() + 12))
        return std::nullopt;
    FoundRecord found;
    found.zeroSlots = tools::Little16(payload.data() + 10);
    for (std::size_t i = 0; i < count; ++i) {
        uint32_t first = tools::Little32(payload.data() + RecordHeader + i * 8);
        uint32_t length = tools::Little32(payload.data() + RecordHeader + i * 8 + 4);
        if (first < 2 || length > lastCluster || first > lastCluster - length + 1) return std::nullopt;
        for (uint32_t n = first; n < first + length; ++n) found.clusters.insert(n);
    }
    return found;
}

bool IsBad(const Layout& layout, uint32_t value) {
    return value == (layout.bits == 12 ? 0xFF7u : layout.bits == 16 ? 0xFFF7u : 0x0FFFFFF7u);
}

// The clusters marked used that no chain reaches, in lost chains every
// cluster of which the record names: those a run left, not a chain a
// crash under DOS left (which ScanDisk may save as a file).
std::vector<uint32_t> Reclaimable(const Volume& v) {
    if (!v.recordLive || v.recordNames.empty()) return {};
    uint32_t last = v.layout.clusters + 1;
    auto lost = [&](uint32_t n) {
        uint32_t value = Get(v, n);
        return value != 0 && !IsBad(v.layout, value) && !v.reached[n];
    };
    // Mostly none is lost (a run checks at each flush): then no walk of the whole FAT.
    if (std::none_of(v.recordNames.begin(), v.recordNames.end(), [&](uint32_t n) { return n <= last && lost(n); }))
        return {};
    // Lost clusters joined by their links, each group judged whole.
    std::vector<uint32_t> group(uint64_t{last} + 1, 0);
    auto root = [&](uint32_t n) {
        while (group[n] != n) n = group[n] = group[group[n]];
        return n;
    };
    for (uint32_t n = 2; n <= last; ++n)
        if (lost(n)) group[n] = n;
    for (uint32_t n = 2; n <= last; ++n) {
        if (group[n] == 0) continue;
        // A FAT12 entry across two sectors may be torn (one landed, one
        // not): its link says nothing, and is not followed.
        if (v.layout.bits == 12 && EntryOffset(v.layout, n) % v.layout.bytesPerSector == v.layout.bytesPerSector - 1)
            continue;
        uint32_t next = Get(v, n);
        if (next >= 2 && next <= last && group[next] != 0) group[root(n)] = root(next);
    }
    std::vector<uint8_t> foreign(uint64_t{last} + 1, 0);
    for (uint32_t n = 2; n <= last; ++n)
        if (group[n] != 0 && !v.recordNames.count(n)) foreign[root(n)] = 1;
    std::vector<uint32_t> freed;
    for (uint32_t n = 2; n <= last; ++n)
        if (group[n] != 0 && !foreign[root(n)]) freed.push_back(n);
    return freed;
}

// The last sector of the root folder whose 16 slots are all free, as an
// offset; 0 when there is none.
uint64_t RecordPlace(const Volume& v) {
    auto root = ReadFolder(v, 0, 0, RootName());
    if (!root) return 0;
    for (std::size_t first = root->slots.size() / 16 * 16; first >= 16; first -= 16) {
        std::size_t slot = first - 16;
        if (root->slots[slot] % 512 != 0) continue;
        bool free = true;
        for (std::size_t i = 0; i < 16 && free; ++i) free = SlotFree(root->bytes, slot + i);
        if (free) return root->slots[slot];
    }
    return 0;
}

// The record's sector chosen once, as soon as the run may leave a cluster
// lost: from then on no entry of the run goes there.
void ChooseRecordPlace(Volume& v) {
    if (v.recordAt != 0 || v.recordGivenUp) return;
    v.recordAt = RecordPlace(v);
    auto before = v.recordAt != 0 ? ReadAt(v, v.recordAt, 512) : Outcome<std::string>(Failure{"none"});
    if (!before) {
        v.recordAt = 0;
        v.recordGivenUp = true;
        return;
    }
    v.recordBefore = *before;
}

// Whether the record on the disk names every cluster the run may leave lost.
bool Covered(const Volume& v) {
    return std::includes(v.recordNames.begin(), v.recordNames.end(), v.mayLose.begin(), v.mayLose.end());
}

// The record written to name every cluster the run may leave lost, when a
// sector holds it; whether it was written (the caller flushes it).
Outcome<bool> WriteRecord(Volume& v) {
    ChooseRecordPlace(v);
    if (v.recordGivenUp) return false;
    std::set<uint32_t> names = v.recordNames;
    names.insert(v.mayLose.begin(), v.mayLose.end());
    auto sector = RecordSector(names, v.recordBefore);
    if (!sector) return false;  // too scattered to fit: left for fsck.fat or ScanDisk, as without a record
    if (Status s = WriteAt(v, v.recordAt, *sector, Record); !s) return Failure{s.why()};
    v.recordLive = true;
    v.recordNames = names;
    return true;
}

// Before a write that could leave a cluster of the run lost: the record
// made durable first when it does not name them all yet.
Status RecordBarrier(Volume& v) {
    if (Covered(v)) return tools::Ok();
    auto written = WriteRecord(v);
    if (!written) return Failure{written.why()};
    return *written ? FlushBlocks(v) : tools::Ok();
}

// Whether no cluster the record names can be left lost any more: nothing
// allocated waits for its entry, no unlinked chain waits to be freed, and
// none it names is lost now.
bool RecordDone(const Volume& v) {
    return v.recordLive && v.unattached.empty() && v.freeAfterFlush.empty() && Reclaimable(v).empty();
}

// The record's sector as it was (its 00 slots 00 again), or all deleted
// slots when an entry now follows it.
Status ClearRecord(Volume& v) {
    std::string sector = v.recordBefore;
    if (v.entryAfterRecord) {
        sector.assign(512, '\0');
        for (std::size_t slot = 0; slot < 16; ++slot) sector[slot * 32] = '\xE5';
    }
    if (Status s = WriteAt(v, v.recordAt, sector, Mirror); !s) return s;
    v.recordLive = false;
    v.recordNames.clear();
    v.mayLose.clear();
    return tools::Ok();
}

void MayLose(Volume& v, const std::vector<uint32_t>& chain) {
    ChooseRecordPlace(v);
    v.mayLose.insert(chain.begin(), chain.end());
}

// A barrier before the next write: the staged bytes and the active FAT
// copy written in one window and flushed (nothing points at new chains
// yet), then the mirrors and FSInfo written (never ahead of the active
// copy); then a flush unless every write not yet flushed is of a kind in
// `mayShare`, the kinds the next write may land with in any order.
Status Settle(Volume& v, unsigned mayShare) {
    // The record of what the FAT's writes may leave lost shares the staged
    // bytes' window, durable before the active copy is written.
    bool recorded = false;
    if (!v.fatDirty.empty() && !Covered(v)) {
        auto written = WriteRecord(v);
        if (!written) return Failure{written.why()};
        recorded = *written;
    }
    for (const auto& [cluster, bytes] : v.stagedBytes)
        if (Status s = WriteAt(v, ClusterOffset(v.layout, cluster), bytes, NewData); !s) return s;
    v.stagedBytes.clear();
    if (recorded)
        if (Status f = FlushBlocks(v); !f) return f;
    if (!v.fatDirty.empty()) {
        if (Status s = WriteFatCopy(v, v.activeCopy, ActiveFat); !s) return s;
        if (Status f = FlushBlocks(v); !f) return f;
        if (v.mirrored)
            for (unsigned copy = 0; copy < v.layout.fats; ++copy)
                if (copy != v.activeCopy)
                    if (Status s = WriteFatCopy(v, copy, Mirror); !s) return s;
        v.fatDirty.clear();
        if (Status s = WriteFsInfo(v); !s) return s;
        // With the active copy durable, a record none of whose clusters
        // can be left lost any more goes in the mirrors' window.
        if (RecordDone(v))
            if (Status s = ClearRecord(v); !s) return s;
    }
    if ((v.unflushed & ~mayShare) != 0) return FlushBlocks(v);
    return tools::Ok();
}

// Everything durable, then the chains of entries switched or deleted
// since freed (their change is on the disk first), and that durable too.
// A record that can go and is still there (no FAT write came to carry it): written back and flushed.
Status ClearRecordWhenDone(Volume& v) {
    if (!RecordDone(v)) return tools::Ok();
    if (Status s = ClearRecord(v); !s) return s;
    return FlushBlocks(v);
}

Status SettleAll(Volume& v) {
    if (Status s = Settle(v, 0); !s) return s;
    if (v.freeAfterFlush.empty()) return ClearRecordWhenDone(v);
    for (const auto& chain : v.freeAfterFlush)
        for (uint32_t n : chain) {
            Set(v, n, 0);
            v.reached[n] = 0;
        }
    v.freeAfterFlush.clear();
    if (Status s = Settle(v, 0); !s) return s;
    return ClearRecordWhenDone(v);
}

// Writes the 32-byte slot at `at` (one sector changes).
Status WriteSlot(Volume& v, uint64_t at, const std::string& raw, Written kind) { return WriteAt(v, at, raw, kind); }

// Links a new last cluster `added` after `last`, which ends a chain that a
// file or folder holds. One entry: on FAT12 one that may straddle two
// sectors, then written in two steps whose middle is still an end mark.
Status LinkAfter(Volume& v, uint32_t last, uint32_t added) {
    uint64_t at = EntryOffset(v.layout, last);
    bool straddles = v.layout.bits == 12 && at % v.layout.bytesPerSector == v.layout.bytesPerSector - 1;
    if (straddles) {
        uint32_t old = Get(v, last);
        uint32_t middle = last % 2 ? (old & 0xFF0) | (added & 0x00F) : (old & 0xF00) | (added & 0x0FF);
        Set(v, last, middle);
        if (Status s = Settle(v, Mirror | Added); !s) return s;
    }
    Set(v, last, added);
    return Settle(v, Mirror | Added);
}

// Whether `added` may be linked after `last` in the two FAT12 steps above.
bool LinksSafely(const Volume& v, uint32_t last, uint32_t added) {
    uint64_t at = EntryOffset(v.layout, last);
    if (v.layout.bits != 12 || at % v.layout.bytesPerSector != v.layout.bytesPerSector - 1) return true;
    return last % 2 ? (added & 0x00F) >= 0x8 : (added & 0x0FF) >= 0xF8;
}

// The slot where a new entry goes in `folder`: a deleted one or the first
// unused one (the slots after it cleared first when they hold leftovers),
// or a new cluster the folder grows by. `raw` is written there; growing,
// the cluster holds it before it is linked.
Status PutEntry(Volume& v, Folder& folder, const std::string& raw) {
    std::size_t count = folder.slots.size();
    // The record's sector is no place for an entry while it may hold the record.
    std::size_t recordSlot = count;
    if (folder.key == 0 && v.recordAt != 0)
        for (std::size_t i = 0; i < count; ++i)
            if (folder.slots[i] == v.recordAt) recordSlot = i;
    auto reserved = [&](std::size_t i) { return recordSlot < count && i >= recordSlot && i < recordSlot + 16; };
    for (std::size_t i = 0; i < count; ++i) {
        unsigned first = Byte(folder.bytes, i * 32);
        if (first != 0xE5 && first != 0x00) continue;
        if (reserved(i)) continue;
        // A leftover long name before a deleted slot would be taken for ours.
        if (first == 0xE5 && i > 0 && (Byte(folder.bytes, (i - 1) * 32 + 11) & 0x3F) == 0x0F &&
            Byte(folder.bytes, (i - 1) * 32) != 0xE5)
            continue;
        if (first == 0x00) {
            bool leftovers = false;
            for (std::size_t j = i + 1; j < count && !leftovers; ++j)
                leftovers = Byte(folder.bytes, j * 32) != 0 && !reserved(j);
            if (leftovers) {
                for (std::size_t j = i + 1; j < count; ++j)
                    if (Byte(folder.bytes, j * 32) != 0 && !reserved(j))
                        if (Status s = WriteSlot(v, folder.slots[j], std::string(32, '\0'), Switch); !s) return s;
            }
        }
        // Other new entries may land with this one in any order; what it
        // points at, and slots cleared after it, may not.
        if (Status s = Settle(v, Mirror | Added); !s) return s;
        Status written = WriteSlot(v, folder.slots[i], raw, Added);
        if (written) folder.bytes.replace(i * 32, 32, raw);
        if (recordSlot < count && i > recordSlot) v.entryAfterRecord = true;
        return written;
    }
    if (recordSlot < count) {
        // A root full but for the record's sector (it is not grown for the
        // record): the run goes on without a record (its lost clusters, if
        // any, left for fsck.fat or ScanDisk), the sector as it was, then used.
        if (v.recordLive) {
            if (Status s = WriteAt(v, v.recordAt, v.recordBefore, Switch); !s) return s;
            folder.bytes.replace(recordSlot * 32, 512, v.recordBefore);
        }
        v.recordLive = false, v.recordNames.clear(), v.recordAt = 0, v.recordGivenUp = true;
        return PutEntry(v, folder, raw);
    }
    if (folder.chain.empty()) return Failure{"the root folder is full"};
    if (count + ClusterBytes(v.layout) / 32 > MostFolderEntries) return Failure{folder.name + " is full"};
    uint32_t last = folder.chain.back();
    uint32_t added = FindFree(v, [&](uint32_t n) { return LinksSafely(v, last, n); });
    if (added == 0) return Failure{"the drive is full"};
    std::string cluster(ClusterBytes(v.layout), '\0');
    cluster.replace(0, 32, raw);
    if (Status s = WriteAt(v, ClusterOffset(v.layout, added), cluster, NewData); !s) return s;
    Set(v, added, EndMark(v.layout));
    v.reached[added] = 1;
    MayLose(v, {added});
    v.unattached[added] = {added};
    if (Status s = Settle(v, Mirror | Added); !s) return s;
    Status linked = LinkAfter(v, last, added);
    if (linked) v.unattached.erase(added);
    return linked;
}

Status Usable(const Volume& v) {
    if (v.broken) return Failure{"an earlier write to the disk failed"};
    return tools::Ok();
}

// A record an earlier run left in the root: taken as this run's own, so
// that what it names stays named until it is freed. One whose CRC fails
// is not trusted and not cleared (its slots are free: a later record may
// take its sector).
void FindRecord(Volume& v) {
    auto root = ReadFolder(v, 0, 0, RootName());
    if (!root) return;
    for (std::size_t slot = 0; slot + 16 <= root->slots.size(); slot += 16) {
        if (root->slots[slot] % 512 != 0) continue;
        auto found = ParseRecord(root->bytes.substr(slot * 32, 512), v.layout.clusters + 1);
        if (!found) continue;
        v.recordAt = root->slots[slot];
        v.recordBefore.assign(512, '\0');
        for (std::size_t i = 0; i < 16; ++i)
            if (!(found->zeroSlots & 1u << i)) v.recordBefore[i * 32] = '\xE5';
        v.recordLive = true;
        v.recordNames = found->clusters;
        v.mayLose = found->clusters;
        // An entry after its sector (its 00 slots would hide it from DOS): cleared as deleted slots.
        for (std::size_t i = slot + 16; i < root->slots.size(); ++i)
            if (Byte(root->bytes, i * 32) != 0) v.entryAfterRecord = true;
        return;
    }
}

}  // namespace

Outcome<Volume*> OpenVolume(const Blocks& blocks, uint64_t volumeOffset) {
    if (volumeOffset > blocks.size || blocks.size - volumeOffset < 512) return Failure{"not a FAT volume: too small"};
    auto boot = blocks.read(volumeOffset, 512);
    if (!boot) return Failure{"the FAT volume's boot sector cannot be read: " + boot.why()};
    unsigned bps = tools::Little16(boot->data() + 11);
    if (bps == 1024 || bps == 2048 || bps == 4096)
        return Failure{"its FAT volume has sectors of " + tools::Grouped(bps) +
                       " bytes: vlogo-setup reads and writes 512-byte sectors only"};
    std::string failedRead;
    ReadDisk read = [&blocks, &failedRead](uint64_t offset, std::size_t count) -> std::string {
        if (offset > blocks.size) return std::string();
        auto bytes = blocks.read(offset, std::min<uint64_t>(count, blocks.size - offset));
        if (!bytes) {
            failedRead = bytes.why();
            return std::string();
        }
        return *bytes;
    };
    auto layout = ReadLayout(read, volumeOffset);
    if (!layout) return Failure{layout.why()};
    auto v = std::make_unique<Volume>();
    v->blocks = blocks;
    v->layout = *layout;
    if (v->layout.bits == 32) {
        unsigned extFlags = tools::Little16(boot->data() + 40);
        if (extFlags & 0x80) {
            v->mirrored = false;
            v->activeCopy = extFlags & 0x0F;
            if (v->activeCopy >= v->layout.fats)
                return Failure{"its boot sector names FAT copy " + std::to_string(v->activeCopy + 1) +
                               " as the one in use, and there are " + std::to_string(v->layout.fats)};
        }
        if (v->layout.rootCluster < 2 || v->layout.rootCluster > v->layout.clusters + 1)
            return Failure{"its boot sector puts the root folder outside the volume"};
    }
    uint64_t bytes = EntryOffset(v->layout, v->layout.clusters + 1) + (v->layout.bits == 32 ? 4 : 2);
    bytes = (bytes + 511) / 512 * 512;
    bytes = std::min<uint64_t>(bytes, v->layout.fatBytes);
    uint64_t end = v->layout.dataOffset + uint64_t{v->layout.clusters} * ClusterBytes(v->layout);
    if (end > blocks.size) return Failure{"the disk ends before its FAT volume does"};
    auto fat = blocks.read(FatCopyOffset(*v, v->activeCopy), static_cast<std::size_t>(bytes));
    if (!fat) return Failure{"its FAT cannot be read: " + fat.why()};
    v->fat = *fat;
    v->unflushed = Switch;  // what was written before it opened is not known to be durable
    WalkVolume(*v);
    FindRecord(*v);
    return v.release();
}

void CloseVolume(Volume* volume) { delete volume; }

const Layout& LayoutOf(const Volume& volume) { return volume.layout; }

Outcome<std::optional<FolderEntry>> Find(Volume& volume, const std::string& path) {
    if (Components(path).empty()) {
        FolderEntry root;
        root.attributes = 0x10;
        root.cluster = volume.layout.bits == 32 ? volume.layout.rootCluster : 0;
        return std::optional<FolderEntry>(root);
    }
    auto resolved = Resolve(volume, path);
    if (!resolved) return Failure{resolved.why()};
    if (!resolved->entry) return std::optional<FolderEntry>();
    return std::optional<FolderEntry>(resolved->entry->entry);
}

Outcome<std::vector<FolderEntry>> List(Volume& volume, const std::string& folder) {
    auto resolved = Resolve(volume, folder);
    if (!resolved) return Failure{resolved.why()};
    Folder held = resolved->folders.back();
    if (!Components(folder).empty()) {
        if (!resolved->entry) return Failure{"there is no folder " + folder};
        if (!resolved->entry->entry.IsFolder()) return Failure{resolved->entry->entry.name + " is a file, not a folder"};
        auto read = ReadFolder(volume, resolved->entry->entry.cluster, resolved->entry->at, resolved->entry->entry.name);
        if (!read) return Failure{read.why()};
        held = *read;
    }
    std::vector<FolderEntry> entries;
    for (const Slotted& found : Entries(held)) entries.push_back(found.entry);
    return entries;
}

Outcome<std::string> Read(Volume& volume, const std::string& path, std::size_t limit) {
    auto found = Find(volume, path);
    if (!found) return Failure{found.why()};
    if (!*found) return Failure{"there is no file " + path};
    const FolderEntry& file = **found;
    if (file.IsFolder()) return Failure{path + " is a folder"};
    if (file.size > limit) return Failure{"is over " + std::to_string(limit / 1024) + " KiB"};
    if (file.size == 0) return std::string();
    uint64_t needed = (file.size + ClusterBytes(volume.layout) - 1) / ClusterBytes(volume.layout);
    auto chain = Chain(volume, file.cluster, uint64_t{volume.layout.clusters} + 2);
    if (!chain) return Failure{ScanDisk(file.name, chain.why())};
    if (chain->size() < needed) return Failure{ScanDisk(file.name, "its cluster chain is shorter than the file")};
    std::string bytes;
    bytes.reserve(file.size);
    for (std::size_t i = 0; i < needed; ++i) {
        std::size_t run = 1;
        while (i + run < needed && (*chain)[i + run] == (*chain)[i] + run) ++run;
        uint64_t want = std::min<uint64_t>(run * ClusterBytes(volume.layout), file.size - bytes.size());
        auto part = ReadAt(volume, ClusterOffset(volume.layout, (*chain)[i]), static_cast<std::size_t>(want));
        if (!part) return Failure{"cannot be read: " + part.why()};
        bytes += *part;
        i += run - 1;
    }
    return bytes;
}

Status Check(Volume& volume, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        auto resolved = Resolve(volume, path);
        if (!resolved) return Failure{resolved.why()};
        for (const Folder& folder : resolved->folders)
            if (auto hurt = volume.damage.find(folder.key); hurt != volume.damage.end())
                return Failure{ScanDisk(folder.name, hurt->second)};
        if (!resolved->entry) continue;
        if (auto hurt = volume.damage.find(resolved->entry->at); hurt != volume.damage.end())
            return Failure{ScanDisk(resolved->entry->entry.name, hurt->second)};
        // A chain the run may unlink, named by the record from its first
        // write on: one record for the whole run.
        if (uint32_t first = resolved->entry->entry.cluster; first != 0)
            if (auto chain = Chain(volume, first, uint64_t{volume.layout.clusters} + 2); chain) MayLose(volume, *chain);
    }
    return tools::Ok();
}

uint32_t FreeClusters(const Volume& volume) { return CountFree(volume); }

Outcome<Staged> Stage(Volume& volume, const std::string& bytes) {
    if (Status u = Usable(volume); !u) return Failure{u.why()};
    Staged staged;
    staged.size = static_cast<uint32_t>(bytes.size());
    if (bytes.size() > 0xFFFFFFFFu) return Failure{"a file of 4 GiB or more does not fit FAT"};
    if (bytes.empty()) return staged;
    uint64_t size = ClusterBytes(volume.layout);
    uint64_t needed = (bytes.size() + size - 1) / size;
    uint32_t free = CountFree(volume);
    if (needed > free)
        return Failure{"the drive is full: " + tools::Grouped(needed * size / 1024) + " KiB needed, " +
                       tools::Grouped(uint64_t{free} * size / 1024) + " KiB free"};
    std::vector<uint32_t> chain;
    for (uint64_t i = 0; i < needed; ++i) {
        uint32_t n = FindFree(volume, [](uint32_t) { return true; });
        volume.reached[n] = 1;
        chain.push_back(n);
    }
    for (std::size_t i = 0; i < chain.size();) {
        std::size_t run = 1;
        while (i + run < chain.size() && chain[i + run] == chain[i] + run) ++run;
        std::string part = bytes.substr(i * size, run * size);
        part.resize(run * size, '\0');
        volume.stagedBytes[chain[i]] = part;  // written at the next step, so that a refusal writes nothing
        i += run;
    }
    for (std::size_t i = 0; i < chain.size(); ++i)
        Set(volume, chain[i], i + 1 < chain.size() ? chain[i + 1] : EndMark(volume.layout));
    staged.cluster = chain.front();
    MayLose(volume, chain);
    volume.unattached[chain.front()] = chain;
    return staged;
}

namespace {

// Where a new entry `name` goes in `folder`, and the name as its 11 bytes:
// refused when it is no DOS name or an entry there answers to it already.
struct NewEntryPlace {
    Folder folder;
    std::string eleven;
};

Outcome<NewEntryPlace> PlaceForNew(Volume& volume, const std::string& folder, const std::string& name) {
    if (Status u = Usable(volume); !u) return Failure{u.why()};
    auto eleven = ShortEntryName(name);
    if (!eleven) return Failure{name + " is not a DOS name (8 letters, a dot and 3)"};
    auto held = FolderForChange(volume, folder);
    if (!held) return Failure{held.why()};
    auto clash = Match(*held, name);
    if (!clash) return Failure{clash.why()};
    if (*clash) return Failure{name + " is already in " + held->name + ": " + Shown(**clash)};
    return NewEntryPlace{*held, *eleven};
}

}  // namespace

Status AddFile(Volume& volume, const std::string& folder, const std::string& name, const Staged& bytes,
               uint8_t attributes) {
    auto place = PlaceForNew(volume, folder, name);
    if (!place) return Failure{place.why()};
    Status put = PutEntry(volume, place->folder,
                          ShortEntry(place->eleven, static_cast<uint8_t>(attributes & 0x27), bytes.cluster, bytes.size,
                                     volume.layout.bits, EntryStamp(volume)));
    if (put) volume.unattached.erase(bytes.cluster);
    return put;
}

Status AddFolder(Volume& volume, const std::string& parent, const std::string& name) {
    auto place = PlaceForNew(volume, parent, name);
    if (!place) return Failure{place.why()};
    uint32_t n = FindFree(volume, [](uint32_t) { return true; });
    if (n == 0) return Failure{"the drive is full"};
    int bits = volume.layout.bits;
    std::string cluster(ClusterBytes(volume.layout), '\0');
    cluster.replace(0, 32, ShortEntry(".          ", 0x10, n, 0, bits, EntryStamp(volume)));
    uint32_t parentCluster = place->folder.key == 0 ? 0 : place->folder.cluster;
    cluster.replace(32, 32, ShortEntry("..         ", 0x10, parentCluster, 0, bits, EntryStamp(volume)));
    if (Status s = WriteAt(volume, ClusterOffset(volume.layout, n), cluster, NewData); !s) return s;
    Set(volume, n, EndMark(volume.layout));
    volume.reached[n] = 1;
    MayLose(volume, {n});
    volume.unattached[n] = {n};
    Status put = PutEntry(volume, place->folder, ShortEntry(place->eleven, 0x10, n, 0, bits, EntryStamp(volume)));
    if (put) volume.unattached.erase(n);
    return put;
}

// The entry at `path` that a change switches or deletes, and its chain:
// refused when it is not there (`what`: "file", "file or folder") or when
// it, its chain or a folder on its way is damaged.
struct Changed {
    Slotted old;
    std::vector<uint32_t> oldChain;
};
Outcome<Changed> EntryToChange(Volume& volume, const std::string& path, const std::string& what) {
    if (Status u = Usable(volume); !u) return Failure{u.why()};
    auto resolved = Resolve(volume, path);
    if (!resolved) return Failure{resolved.why()};
    if (!resolved->entry) return Failure{"there is no " + what + " " + path};
    for (const Folder& folder : resolved->folders)
        if (auto hurt = volume.damage.find(folder.key); hurt != volume.damage.end())
            return Failure{ScanDisk(folder.name, hurt->second)};
    Changed changed{*resolved->entry, {}};
    const Slotted& old = changed.old;
    if (auto hurt = volume.damage.find(old.at); hurt != volume.damage.end())
        return Failure{ScanDisk(old.entry.name, hurt->second)};
    if (old.entry.cluster != 0) {
        auto chain = Chain(volume, old.entry.cluster, uint64_t{volume.layout.clusters} + 2);
        if (!chain) return Failure{ScanDisk(old.entry.name, chain.why())};
        changed.oldChain = *chain;
    }
    return changed;
}

Status Replace(Volume& volume, const std::string& path, const Staged& bytes, uint8_t attributes) {
    auto changed = EntryToChange(volume, path, "file");
    if (!changed) return Failure{changed.why()};
    const Slotted& old = changed->old;
    if (old.entry.IsFolder()) return Failure{path + " is a folder"};
    std::vector<uint32_t>& oldChain = changed->oldChain;
    std::string raw = old.raw;
    DosStamp stamp = EntryStamp(volume);
    raw[11] = static_cast<char>(attributes & 0x27);
    Put16(raw, 18, stamp.date);
    Put16(raw, 20, volume.layout.bits == 32 ? bytes.cluster >> 16 : 0);
    Put16(raw, 22, stamp.time), Put16(raw, 24, stamp.date);
    Put16(raw, 26, bytes.cluster & 0xFFFF);
    Put32(raw, 28, bytes.size);
    // Whatever came before (new files complete, mirrors aside) is durable
    // before the switch, and the record names the chain it unlinks.
    if (Status s = Settle(volume, Mirror); !s) return s;
    MayLose(volume, oldChain);
    if (Status s = RecordBarrier(volume); !s) return s;
    if (Status s = WriteSlot(volume, old.at, raw, Switch); !s) return s;
    volume.unattached.erase(bytes.cluster);
    volume.freeAfterFlush.push_back(oldChain);
    return tools::Ok();
}

Status Delete(Volume& volume, const std::string& path) {
    auto changed = EntryToChange(volume, path, "file or folder");
    if (!changed) return Failure{changed.why()};
    const Slotted& old = changed->old;
    std::vector<uint32_t>& oldChain = changed->oldChain;
    if (old.entry.IsFolder()) {
        auto folder = ReadFolder(volume, old.entry.cluster, old.at, old.entry.name);
        if (!folder) return Failure{folder.why()};
        if (!Entries(*folder).empty()) return Failure{old.entry.name + " is a folder that is not empty"};
    }
    // Other deletions may land with this one in any order; a switch before it may not.
    if (Status s = Settle(volume, Mirror | Taken); !s) return s;
    MayLose(volume, oldChain);
    if (Status s = RecordBarrier(volume); !s) return s;
    // The sector of the short entry first, in one write: the entry is gone
    // at once. Long-name slots in a sector before it follow after a flush:
    // in between, a long name without its entry, which every reader passes
    // over (fsck.fat calls it an orphaned long name part).
    uint64_t bps = volume.layout.bytesPerSector;
    std::map<uint64_t, std::vector<uint64_t>> bySector;  // sector -> slots in it
    bySector[old.at / bps].push_back(old.at);
    for (uint64_t slot : old.longSlots) bySector[slot / bps].push_back(slot);
    std::vector<uint64_t> order{old.at / bps};
    for (const auto& [sector, slots] : bySector)
        if (sector != old.at / bps) order.push_back(sector);
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i == 1)
            if (Status s = FlushBlocks(volume); !s) return s;
        auto sector = ReadAt(volume, order[i] * bps, static_cast<std::size_t>(bps));
        if (!sector) return Failure{sector.why()};
        std::string bytes = *sector;
        for (uint64_t slot : bySector[order[i]]) bytes[slot - order[i] * bps] = '\xE5';
        if (Status s = WriteAt(volume, order[i] * bps, bytes, Taken); !s) return s;
    }
    volume.freeAfterFlush.push_back(oldChain);
    return tools::Ok();
}

Status Unstage(Volume& volume, const Staged& bytes) {
    if (Status u = Usable(volume); !u) return u;
    if (bytes.cluster == 0) return tools::Ok();
    auto chain = Chain(volume, bytes.cluster, uint64_t{volume.layout.clusters} + 2);
    if (!chain) return Failure{"staged bytes cannot be given back: " + chain.why()};
    for (uint32_t n : *chain) {
        Set(volume, n, 0);
        volume.reached[n] = 0;
        volume.stagedBytes.erase(n);
    }
    volume.unattached.erase(bytes.cluster);
    return tools::Ok();
}

void StampEntries(Volume& volume, const DosStamp& stamp) { volume.stamp = stamp; }

uint32_t LeftByAnInterruptedRun(const Volume& volume) {
    return static_cast<uint32_t>(Reclaimable(volume).size());
}

Outcome<uint32_t> FreeLeftByAnInterruptedRun(Volume& volume) {
    if (Status u = Usable(volume); !u) return Failure{u.why()};
    std::vector<uint32_t> freed = Reclaimable(volume);
    if (freed.empty() && !RecordDone(volume)) return 0u;
    for (uint32_t n : freed) Set(volume, n, 0);
    // Active copy, flush, mirrors and FSInfo with the record cleared, flush.
    if (Status s = SettleAll(volume); !s) return Failure{s.why()};
    return static_cast<uint32_t>(freed.size());
}

Status Flush(Volume& volume) {
    if (Status u = Usable(volume); !u) return u;
    return SettleAll(volume);
}

}  // namespace setup::fat

namespace setup::fat {

namespace {

// Sectors a cluster as DOS and Windows choose them for a volume's size.
uint32_t ClusterSectorsFor(int bits, uint64_t sectors) {
    if (bits == 12) return sectors <= 2880 ? 1 : sectors <= 8400 ? 2 : 8;
    if (bits == 16) {
        for (auto [most, spc] : {std::pair<uint64_t, uint32_t>{32680, 2}, {262144, 4}, {524288, 8}, {1048576, 16},
                                 {2097152, 32}, {4194304, 64}})
            if (sectors <= most) return spc;
        return 128;
    }
    for (auto [most, spc] : {std::pair<uint64_t, uint32_t>{532480, 1}, {16777216, 8}, {33554432, 16}, {67108864, 32}})
        if (sectors <= most) return spc;
    return 64;
}

}  // namespace

Status Format(const Blocks& blocks, uint64_t volumeOffset, uint64_t sectors, const FormatOptions& options) {
    if (volumeOffset % 512 != 0) return Failure{"a FAT volume starts on a sector"};
    if (sectors > 0xFFFFFFFFu || volumeOffset > blocks.size || sectors * 512 > blocks.size - volumeOffset)
        return Failure{"the disk is smaller than the volume"};
    int bits = options.bits;
    if (bits == 0) bits = sectors <= 8400 ? 12 : sectors <= 1048576 ? 16 : 32;
    if (bits != 12 && bits != 16 && bits != 32) return Failure{"FAT is FAT12, FAT16 or FAT32"};
    bool floppy = bits == 12 && sectors == 2880;
    uint32_t spc = options.sectorsPerCluster ? options.sectorsPerCluster : ClusterSectorsFor(bits, sectors);
    if (spc == 0 || spc > 128 || (spc & (spc - 1)) != 0) return Failure{"sectors a cluster are a power of two up to 128"};
    uint32_t reserved = bits == 32 ? 32 : 1;
    uint32_t fats = 2;
    uint32_t rootEntries = bits == 32 ? 0 : floppy ? 224 : 512;
    uint32_t rootSectors = rootEntries * 32 / 512;
    // The FAT's size and the clusters it serves depend on each other: grown
    // until it holds an entry for every cluster.
    uint32_t fatSectors = 1, clusters = 0;
    for (;;) {
        uint64_t before = reserved + uint64_t{fats} * fatSectors + rootSectors;
        if (sectors <= before) return Failure{"too few sectors for a FAT volume"};
        clusters = static_cast<uint32_t>((sectors - before) / spc);
        uint64_t needed = ((uint64_t{clusters} + 2) * static_cast<uint64_t>(bits) / 8 + 511) / 512;
        if (needed <= fatSectors) break;
        fatSectors = static_cast<uint32_t>(needed);
    }
    int counted = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    if (counted != bits)
        return Failure{tools::Grouped(sectors) + " sectors of " + std::to_string(spc) + " a cluster make " +
                       tools::Grouped(clusters) + " clusters, a FAT" + std::to_string(counted) + " volume"};
    std::string boot(512, '\0');
    unsigned char jump[3] = {0xEB, static_cast<unsigned char>(bits == 32 ? 0x58 : 0x3C), 0x90};
    boot.replace(0, 3, reinterpret_cast<const char*>(jump), 3);
    boot.replace(3, 8, "MSDOS5.0");
    Put16(boot, 11, 512);
    boot[13] = static_cast<char>(spc);
    Put16(boot, 14, reserved);
    boot[16] = static_cast<char>(fats);
    Put16(boot, 17, rootEntries);
    bool small = sectors < 65536 && bits != 32;
    Put16(boot, 19, small ? static_cast<unsigned>(sectors) : 0);
    unsigned media = floppy ? 0xF0 : 0xF8;
    boot[21] = static_cast<char>(media);
    Put16(boot, 22, bits == 32 ? 0 : fatSectors);
    Put16(boot, 24, floppy ? 18 : 63);
    Put16(boot, 26, floppy ? 2 : 255);
    Put32(boot, 28, static_cast<uint32_t>(volumeOffset / 512));
    Put32(boot, 32, small ? 0 : static_cast<uint32_t>(sectors));
    std::string label = tools::Upper(options.label);
    label.resize(11, ' ');
    std::size_t extended = 36;
    if (bits == 32) {
        Put32(boot, 36, fatSectors);
        Put16(boot, 40, 0);  // every copy mirrored
        Put16(boot, 42, 0);
        Put32(boot, 44, 2);  // the root folder's cluster
        Put16(boot, 48, 1);  // FSInfo
        Put16(boot, 50, 6);  // the boot sector's backup
        extended = 64;
    }
    boot[extended] = static_cast<char>(floppy ? 0x00 : 0x80);
    boot[extended + 2] = 0x29;
    Put32(boot, extended + 3, options.volumeId);
    boot.replace(extended + 7, 11, label);
    boot.replace(extended + 18, 8, bits == 12 ? "FAT12   " : bits == 16 ? "FAT16   " : "FAT32   ");
    // Boot code that says the disk does not start a machine and waits for a key.
    std::size_t code = extended + 26;
    const char message[] = "This disk does not start the machine. Press a key to restart.\r\n";
    // xor ax,ax; mov ds,ax; mov si,message
    std::string program = std::string("\x31\xC0\x8E\xD8\xBE", 5);
    uint16_t messageAt = static_cast<uint16_t>(0x7C00 + code + 32);
    program += static_cast<char>(messageAt & 0xFF);
    program += static_cast<char>(messageAt >> 8);
    // lodsb; or al,al; jz wait; mov ah,0Eh; mov bx,7; int 10h; jmp print; wait: xor ah,ah; int 16h; int 19h
    program += std::string("\xAC\x08\xC0\x74\x09\xB4\x0E\xBB\x07\x00\xCD\x10\xEB\xF2\x30\xE4\xCD\x16\xCD\x19", 20);
    boot.replace(code, program.size(), program);
    boot.replace(code + 32, sizeof message - 1, message);
    boot[510] = 0x55, boot[511] = static_cast<char>(0xAA);

    auto write = [&](uint64_t sector, const std::string& bytes) { return blocks.write(volumeOffset + sector * 512, bytes); };
    // Everything before the data cleared, the FATs' first entries set.
    uint64_t system = reserved + uint64_t{fats} * fatSectors + rootSectors;
    const uint64_t chunk = 128;
    for (uint64_t s = 0; s < system; s += chunk)
        if (Status w = write(s, std::string(std::min(chunk, system - s) * 512, '\0')); !w) return w;
    std::string fatStart(512, '\0');
    if (bits == 12) {
        fatStart[0] = static_cast<char>(media), fatStart[1] = '\xFF', fatStart[2] = '\xFF';
    } else if (bits == 16) {
        Put16(fatStart, 0, 0xFF00 | media), Put16(fatStart, 2, 0xFFFF);
    } else {
        Put32(fatStart, 0, 0x0FFFFF00 | media), Put32(fatStart, 4, 0x0FFFFFFF), Put32(fatStart, 8, 0x0FFFFFFF);
    }
    for (uint32_t copy = 0; copy < fats; ++copy)
        if (Status w = write(reserved + uint64_t{copy} * fatSectors, fatStart); !w) return w;
    if (bits == 32) {
        std::string info(512, '\0');
        Put32(info, 0, 0x41615252);
        Put32(info, 484, 0x61417272);
        Put32(info, 488, clusters - 1);
        Put32(info, 492, 3);
        Put32(info, 508, 0xAA550000);
        std::string third(512, '\0');
        Put32(third, 508, 0xAA550000);
        for (uint64_t at : {0, 6}) {
            if (Status w = write(at, boot); !w) return w;
            if (Status w = write(at + 1, info); !w) return w;
            if (Status w = write(at + 2, third); !w) return w;
        }
        if (Status w = write(system, std::string(uint64_t{spc} * 512, '\0')); !w) return w;
    } else {
        if (Status w = write(0, boot); !w) return w;
    }
    if (label != "NO NAME    ") {
        std::string entry = label;
        entry.resize(32, '\0');
        entry[11] = 0x08;
        const DosStamp& stamp = options.labelStamp;
        Put16(entry, 14, stamp.time), Put16(entry, 16, stamp.date), Put16(entry, 18, stamp.date);
        Put16(entry, 22, stamp.time), Put16(entry, 24, stamp.date);
        if (Status w = write(bits == 32 ? system : reserved + uint64_t{fats} * fatSectors, entry); !w) return w;
    }
    return blocks.flush();
}

}  // namespace setup::fat
