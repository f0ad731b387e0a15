// Reading FAT12, FAT16 and FAT32 folders and files from a volume's sectors,
// for vlogo-setup's listings and reads of a disk.
#include "setup/fat_folders.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "common/bytes.h"

namespace setup::fat {

using tools::Failure;
using tools::Outcome;

namespace {

constexpr uint32_t MaxFolderEntries = 65536;  // as many as FAT lets a folder hold

unsigned Byte(const std::string& bytes, std::size_t at) { return static_cast<uint8_t>(bytes[at]); }

// The FAT's sectors read so far: a chain is followed without reading one
// sector again for each link.
struct FatReader {
    const ReadDisk& read;
    const Layout& layout;
    std::map<uint64_t, std::string> sectors;

    // The entry of cluster `n`, or nothing when the FAT cannot be read there.
    bool Next(uint32_t n, uint32_t& next) {
        uint64_t at = layout.bits == 12 ? n + n / 2 : uint64_t{n} * (layout.bits / 8);
        uint64_t sector = at / layout.bytesPerSector;
        std::string two;
        for (uint64_t s : {sector, sector + 1}) {
            auto known = sectors.find(s);
            if (known == sectors.end()) {
                if (sectors.size() > 256) sectors.clear();
                known = sectors.emplace(s, read(layout.fatOffset + s * layout.bytesPerSector, layout.bytesPerSector)).first;
            }
            two += known->second;
        }
        std::size_t offset = static_cast<std::size_t>(at % layout.bytesPerSector);
        if (two.size() < offset + 4 && !(layout.bits != 32 && two.size() >= offset + 2)) return false;
        if (layout.bits == 12) {
            unsigned pair = Byte(two, offset) | Byte(two, offset + 1) << 8;
            next = n % 2 ? pair >> 4 : pair & 0xFFF;
        } else if (layout.bits == 16) {
            next = Byte(two, offset) | Byte(two, offset + 1) << 8;
        } else {
            next = tools::Little32(two.data() + offset) & 0x0FFFFFFF;
        }
        return true;
    }

    bool IsEnd(uint32_t entry) const {
        return entry >= (layout.bits == 12 ? 0xFF8u : layout.bits == 16 ? 0xFFF8u : 0x0FFFFFF8u);
    }

    // The clusters of the chain from `first`, at most `most` of them.
    Outcome<std::vector<uint32_t>> Chain(uint32_t first, uint64_t most) {
        std::vector<uint32_t> chain;
        std::set<uint32_t> seen;
        for (uint32_t n = first;;) {
            if (n < 2 || n > layout.clusters + 1) return Failure{"a cluster chain leaves the volume"};
            if (chain.size() >= most) return chain;
            if (!seen.insert(n).second) return Failure{"a cluster chain loops"};
            chain.push_back(n);
            uint32_t next = 0;
            if (!Next(n, next)) return Failure{"the FAT cannot be read"};
            if (IsEnd(next)) return chain;
            n = next;
        }
    }
};

uint64_t ClusterBytes(const Layout& layout) { return uint64_t{layout.bytesPerSector} * layout.sectorsPerCluster; }

uint64_t ClusterOffset(const Layout& layout, uint32_t n) { return layout.dataOffset + (n - 2) * ClusterBytes(layout); }

// A byte of a name as it is shown: itself, or \xNN when it is a control
// byte or one that no name may hold.
void AppendShown(std::string& name, unsigned byte) {
    if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\') {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        name += escaped;
    } else {
        name += static_cast<char>(byte);
    }
}

std::string ShortName(const std::string& entry) {
    std::string base, extension;
    int baseEnd = 8, extensionEnd = 11;
    while (baseEnd > 0 && entry[baseEnd - 1] == ' ') --baseEnd;
    while (extensionEnd > 8 && entry[extensionEnd - 1] == ' ') --extensionEnd;
    for (int i = 0; i < baseEnd; ++i) AppendShown(base, i == 0 && Byte(entry, 0) == 0x05 ? 0xE5 : Byte(entry, i));
    for (int i = 8; i < extensionEnd; ++i) AppendShown(extension, Byte(entry, i));
    return extension.empty() ? base : base + "." + extension;
}

uint8_t ShortNameSum(const std::string& entry) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + Byte(entry, i));
    return sum;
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

// The long name gathered from the entries before a short one.
struct LongName {
    std::vector<std::string> parts;  // 13 UTF-16 characters each, as 26 bytes; by sequence number - 1
    uint8_t sum = 0;
    int expected = 0;  // the next sequence number wanted; 0 when none is being gathered
    bool valid = false;

    void Take(const std::string& entry) {
        int sequence = Byte(entry, 0) & 0x1F;
        if (Byte(entry, 0) & 0x40) {
            parts.assign(static_cast<std::size_t>(sequence), "");
            sum = static_cast<uint8_t>(Byte(entry, 13));
            expected = sequence;
            valid = sequence > 0;
        }
        if (!valid || sequence == 0 || sequence != expected || Byte(entry, 13) != sum) {
            valid = false;
            return;
        }
        parts[static_cast<std::size_t>(sequence - 1)] = entry.substr(1, 10) + entry.substr(14, 12) + entry.substr(28, 4);
        --expected;
    }

    // The name for the short entry that follows, or "" when it is not its own.
    std::string For(const std::string& entry) {
        bool ours = valid && expected == 0 && sum == ShortNameSum(entry);
        valid = false;
        expected = 0;
        if (!ours) return "";
        std::string name;
        for (const std::string& part : parts)
            for (std::size_t i = 0; i + 1 < part.size(); i += 2) {
                uint32_t code = Byte(part, i) | Byte(part, i + 1) << 8;
                if (code == 0 || code == 0xFFFF) return name;
                AppendUtf8(name, code);
            }
        return name;
    }
};

// The entries held in `bytes`, a folder's clusters or the fixed root.
std::vector<FolderEntry> Entries(const std::string& bytes) {
    std::vector<FolderEntry> entries;
    LongName longName;
    for (std::size_t at = 0; at + 32 <= bytes.size(); at += 32) {
        std::string entry = bytes.substr(at, 32);
        unsigned first = Byte(entry, 0), attributes = Byte(entry, 11);
        if (first == 0x00) break;
        if (first == 0xE5) {
            longName.valid = false;
            continue;
        }
        if ((attributes & 0x3F) == 0x0F) {
            longName.Take(entry);
            continue;
        }
        std::string own = longName.For(entry);
        if (attributes & 0x08) continue;  // the volume label
        if (entry.compare(0, 11, ".          ") == 0 || entry.compare(0, 11, "..         ") == 0) continue;
        FolderEntry found;
        found.shortName = ShortName(entry);
        found.name = own.empty() ? found.shortName : own;
        found.attributes = static_cast<uint8_t>(attributes);
        found.cluster = static_cast<uint32_t>(tools::Little16(entry.data() + 26)) |
                        static_cast<uint32_t>(tools::Little16(entry.data() + 20)) << 16;
        found.size = tools::Little32(entry.data() + 28);
        entries.push_back(found);
    }
    return entries;
}

}  // namespace

Outcome<Layout> ReadLayout(const ReadDisk& read, uint64_t volumeOffset) {
    std::string boot = read(volumeOffset, 512);
    if (boot.size() < 512) return Failure{"the FAT volume's boot sector cannot be read"};
    Layout layout;
    layout.volumeOffset = volumeOffset;
    layout.bytesPerSector = tools::Little16(boot.data() + 11);
    layout.sectorsPerCluster = Byte(boot, 13);
    uint32_t reserved = tools::Little16(boot.data() + 14);
    uint32_t fats = Byte(boot, 16);
    layout.rootEntries = tools::Little16(boot.data() + 17);
    uint32_t total = tools::Little16(boot.data() + 19);
    if (total == 0) total = tools::Little32(boot.data() + 32);
    uint32_t fatSectors = tools::Little16(boot.data() + 22);
    if (fatSectors == 0) fatSectors = tools::Little32(boot.data() + 36);
    uint32_t spc = layout.sectorsPerCluster, bps = layout.bytesPerSector;
    if ((bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) || spc == 0 || (spc & (spc - 1)) != 0 ||
        reserved == 0 || fats == 0 || fatSectors == 0)
        return Failure{"not a FAT volume its boot sector describes"};
    uint64_t rootSectors = (uint64_t{layout.rootEntries} * 32 + bps - 1) / bps;
    uint64_t before = reserved + uint64_t{fats} * fatSectors + rootSectors;
    if (total <= before) return Failure{"not a FAT volume its boot sector describes"};
    layout.clusters = static_cast<uint32_t>((total - before) / spc);
    layout.bits = layout.clusters < 4085 ? 12 : layout.clusters < 65525 ? 16 : 32;
    uint64_t fatEntriesHeld = uint64_t{fatSectors} * bps * 8 / static_cast<uint64_t>(layout.bits);
    if (fatEntriesHeld < uint64_t{layout.clusters} + 2) return Failure{"its FAT is too small for its clusters"};
    layout.fatOffset = volumeOffset + uint64_t{reserved} * bps;
    layout.fats = fats;
    layout.fatBytes = uint64_t{fatSectors} * bps;
    layout.rootOffset = layout.fatOffset + uint64_t{fats} * fatSectors * bps;
    layout.dataOffset = volumeOffset + before * bps;
    if (layout.bits == 32) {
        layout.rootCluster = tools::Little32(boot.data() + 44);
        layout.rootEntries = 0;
        uint32_t fsInfo = tools::Little16(boot.data() + 48);
        if (fsInfo != 0 && fsInfo != 0xFFFF && fsInfo < reserved)
            layout.fsInfoOffset = volumeOffset + uint64_t{fsInfo} * bps;
    }
    return layout;
}

Outcome<std::vector<FolderEntry>> ListFolder(const ReadDisk& read, const Layout& layout, uint32_t cluster) {
    std::string bytes;
    if (cluster == 0 && layout.bits != 32) {
        bytes = read(layout.rootOffset, uint64_t{layout.rootEntries} * 32);
        if (bytes.size() < uint64_t{layout.rootEntries} * 32) return Failure{"the root folder cannot be read"};
        return Entries(bytes);
    }
    FatReader fat{read, layout, {}};
    uint64_t most = (uint64_t{MaxFolderEntries} * 32 + ClusterBytes(layout) - 1) / ClusterBytes(layout);
    auto chain = fat.Chain(cluster == 0 ? layout.rootCluster : cluster, most);
    if (!chain) return Failure{"a folder cannot be read: " + chain.why()};
    for (uint32_t n : *chain) {
        std::string part = read(ClusterOffset(layout, n), ClusterBytes(layout));
        if (part.size() < ClusterBytes(layout)) return Failure{"a folder cannot be read: the disk ends before it"};
        bytes += part;
        // The end of the entries: the clusters after it are not read.
        bool ended = false;
        for (std::size_t at = bytes.size() - part.size(); at < bytes.size() && !ended; at += 32) ended = bytes[at] == 0;
        if (ended) break;
    }
    return Entries(bytes);
}

namespace {

// A FAT is read in parts of this many bytes: a multiple of 3 and of 4, so
// that FAT12 pairs and FAT32 entries stay whole.
constexpr uint64_t FatPartBytes = (1 << 16) - (1 << 16) % 12;

uint64_t EntryOffset(const Layout& layout, uint32_t n) {
    return layout.bits == 12 ? n + n / 2 : uint64_t{n} * static_cast<uint64_t>(layout.bits / 8);
}

uint32_t GetEntry(const std::string& part, std::size_t local, const Layout& layout, uint32_t n) {
    if (layout.bits == 32) return tools::Little32(part.data() + local) & 0x0FFFFFFF;
    unsigned pair = Byte(part, local) | Byte(part, local + 1) << 8;
    if (layout.bits == 16) return pair;
    return n % 2 ? pair >> 4 : pair & 0xFFF;
}

void SetEntry(std::string& part, std::size_t local, const Layout& layout, uint32_t n, uint32_t value) {
    auto put = [&part](std::size_t at, unsigned byte) { part[at] = static_cast<char>(byte & 0xFF); };
    if (layout.bits == 32) {
        value = (tools::Little32(part.data() + local) & 0xF0000000) | (value & 0x0FFFFFFF);  // the top bits stay
        for (std::size_t i = 0; i < 4; ++i) put(local + i, value >> (8 * i));
        return;
    }
    unsigned pair = Byte(part, local) | Byte(part, local + 1) << 8;
    if (layout.bits == 16) pair = value;
    else pair = n % 2 ? (pair & 0x000F) | value << 4 : (pair & 0xF000) | (value & 0xFFF);
    put(local, pair);
    put(local + 1, pair >> 8);
}

// Reads the FAT copy at `fatOffset` part by part and gives each to
// `visit(part, at, first, end)`: the part, where it starts in the FAT and
// the clusters whose entries it holds, from `first` up to `end`.
template <typename Visit>
tools::Status EachFatPart(const ReadDisk& read, const Layout& layout, uint64_t fatOffset, Visit visit) {
    uint32_t last = layout.clusters + 1;
    uint64_t bytes = EntryOffset(layout, last) + (layout.bits == 32 ? 4 : 2);
    uint32_t n = 2;
    for (uint64_t at = 0; at < bytes; at += FatPartBytes) {
        uint64_t length = std::min(FatPartBytes, bytes - at);
        std::string part = read(fatOffset + at, static_cast<std::size_t>(length));
        if (part.size() < length) return Failure{"the FAT cannot be read"};
        uint32_t first = n;
        while (n <= last && EntryOffset(layout, n) < at + length) ++n;
        tools::Status visited = visit(part, at, first, n);
        if (!visited) return visited;
    }
    return tools::Ok();
}

}  // namespace

Outcome<FreeClusters> NoteFreeClusters(const ReadDisk& read, const Layout& layout) {
    FreeClusters noted;
    noted.free.assign(2, false);
    // Grown part by part: a boot sector that claims a FAT the disk does not
    // hold costs no more than the disk's own bytes.
    auto note = [&](std::string& part, uint64_t at, uint32_t first, uint32_t end) {
        for (uint32_t n = first; n < end; ++n)
            noted.free.push_back(GetEntry(part, EntryOffset(layout, n) - at, layout, n) == 0);
        return tools::Ok();
    };
    tools::Status walked = EachFatPart(read, layout, layout.fatOffset, note);
    if (!walked) return Failure{walked.why()};
    if (layout.fsInfoOffset != 0) {
        noted.fsInfo = read(layout.fsInfoOffset, layout.bytesPerSector);
        if (noted.fsInfo.size() < layout.bytesPerSector) return Failure{"its FSInfo sector cannot be read"};
    }
    return noted;
}

Outcome<uint32_t> FreeClustersTakenSince(const ReadDisk& read, const WriteDisk& write, const Layout& layout,
                                         const FreeClusters& before) {
    if (before.free.size() != uint64_t{layout.clusters} + 2) return Failure{"the FAT noted is not this volume's"};
    uint32_t endOfChain = layout.bits == 12 ? 0xFFF : layout.bits == 16 ? 0xFFFF : 0x0FFFFFFF;
    uint32_t freed = 0;
    for (uint32_t copy = 0; copy < layout.fats; ++copy) {
        uint64_t fatOffset = layout.fatOffset + copy * layout.fatBytes;
        auto mend = [&](std::string& part, uint64_t at, uint32_t first, uint32_t end) -> tools::Status {
            const std::string asRead = write ? part : std::string();
            for (uint32_t n = first; n < end; ++n) {
                std::size_t local = static_cast<std::size_t>(EntryOffset(layout, n) - at);
                uint32_t entry = GetEntry(part, local, layout, n);
                uint32_t now = entry;
                if (before.free[n]) now = 0;
                else if (entry >= 2 && entry <= layout.clusters + 1 && before.free[entry]) now = endOfChain;
                if (now == entry) continue;
                SetEntry(part, local, layout, n, now);
                if (!write || (copy == 0 && now == 0)) ++freed;
            }
            // Only the sectors that change are written: the others may lie
            // where the disk has no room yet (an image that cannot grow).
            for (uint64_t from = at; write && from < at + part.size();) {
                uint64_t to = std::min<uint64_t>((from / layout.bytesPerSector + 1) * layout.bytesPerSector,
                                                 at + part.size());
                std::size_t local = static_cast<std::size_t>(from - at), length = static_cast<std::size_t>(to - from);
                if (part.compare(local, length, asRead, local, length) != 0 &&
                    !write(fatOffset + from, part.substr(local, length)))
                    return Failure{"the FAT cannot be written"};
                from = to;
            }
            return tools::Ok();
        };
        tools::Status mended = EachFatPart(read, layout, fatOffset, mend);
        if (!mended) return Failure{mended.why()};
    }
    if (!before.fsInfo.empty() && read(layout.fsInfoOffset, before.fsInfo.size()) != before.fsInfo) {
        if (!write) ++freed;
        else if (!write(layout.fsInfoOffset, before.fsInfo)) return Failure{"its FSInfo sector cannot be written"};
    }
    return freed;
}

Outcome<std::string> ReadFile(const ReadDisk& read, const Layout& layout, const FolderEntry& file, std::size_t limit) {
    if (file.size > limit) return Failure{"is over " + std::to_string(limit / 1024) + " KiB"};
    if (file.size == 0) return std::string();
    FatReader fat{read, layout, {}};
    uint64_t needed = (file.size + ClusterBytes(layout) - 1) / ClusterBytes(layout);
    auto chain = fat.Chain(file.cluster, needed + 1);
    if (!chain) return Failure{"cannot be read: " + chain.why()};
    if (chain->size() < needed) return Failure{"cannot be read: its cluster chain is shorter than the file"};
    std::string bytes;
    bytes.reserve(file.size);
    for (std::size_t i = 0; i < needed; ++i) {
        // Runs of clusters that follow each other are read in one go.
        std::size_t run = 1;
        while (i + run < needed && (*chain)[i + run] == (*chain)[i] + run) ++run;
        uint64_t want = std::min<uint64_t>(run * ClusterBytes(layout), file.size - bytes.size());
        std::string part = read(ClusterOffset(layout, (*chain)[i]), static_cast<std::size_t>(want));
        if (part.size() < want) return Failure{"cannot be read: the disk ends before it"};
        bytes += part;
        i += run - 1;
    }
    return bytes;
}

}  // namespace setup::fat
