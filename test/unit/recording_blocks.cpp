// The recording fake disk, the power cuts rebuilt from its record, and the
// judge of each rebuilt disk (raw FAT reading of its own, then the FAT layer).
#include "recording_blocks.h"

#include <algorithm>
#include <random>

#include "setup/fat_volume.h"

namespace power_cut {

namespace {

// The unit of everything a cut can tear: AfterWrites, Cuts and Rebuild treat one sector as landing
// whole or not at all. ReadRaw refuses a volume whose own sector size differs, since its offsets
// are computed with this constant.
constexpr uint64_t Sector = 512;

// The three readers take little-endian fields: bytes 34 12 give 0x1234. The cast to uint8_t keeps
// a char of 0x80 or above from being sign-extended. The index has no range check, so the caller
// must keep it inside the string.
unsigned U8(const std::string& b, uint64_t at) { return static_cast<uint8_t>(b[at]); }
unsigned U16(const std::string& b, uint64_t at) { return U8(b, at) | U8(b, at + 1) << 8; }
uint32_t U32(const std::string& b, uint64_t at) { return U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16; }

}  // namespace

// The returned callbacks hold a reference to `disk`, so the string must outlive them and every
// write shows in it at once. The size is taken once here, so the string must keep its length.
setup::Blocks MemoryBlocks(std::string& disk) {
    setup::Blocks blocks;
    blocks.size = disk.size();
    blocks.read = [&disk](uint64_t offset, std::size_t count) -> tools::Outcome<std::string> {
        // The offset is compared first so that the subtraction after it cannot wrap below zero;
        // comparing offset + count instead could overflow.
        if (offset > disk.size() || count > disk.size() - offset) return tools::Failure{"read past the disk's end"};
        return disk.substr(offset, count);
    };
    blocks.write = [&disk](uint64_t offset, const std::string& bytes) -> tools::Status {
        if (offset > disk.size() || bytes.size() > disk.size() - offset) return tools::Failure{"write past the end"};
        disk.replace(offset, bytes.size(), bytes);
        return tools::Ok();
    };
    blocks.flush = [] { return tools::Ok(); };
    return blocks;
}

// Both copies start equal. `before` must then stay untouched, because each cut is rebuilt by
// replaying writes over it, while `current` follows the run.
Recording StartRecording(const std::string& disk) {
    Recording recording;
    recording.before = disk;
    recording.current = disk;
    return recording;
}

// Reads come from MemoryBlocks over `current`, so the code under test sees its own writes at once,
// flushed or not. The callbacks refer to `recording`, which must stay in place while they are in
// use.
setup::Blocks RecordingBlocks(Recording& recording) {
    setup::Blocks blocks = MemoryBlocks(recording.current);
    blocks.write = [&recording](uint64_t offset, const std::string& bytes) -> tools::Status {
        std::string& disk = recording.current;
        // A refused write returns before the record is touched, so replaying all writes over
        // `before` gives exactly `current`.
        if (offset > disk.size() || bytes.size() > disk.size() - offset) return tools::Failure{"write past the end"};
        disk.replace(offset, bytes.size(), bytes);
        recording.writes.push_back({offset, bytes});
        return tools::Ok();
    };
    blocks.flush = [&recording] {
        // A flush is kept as the number of writes made before it: after three writes it is 3, and
        // write index 3 is the first that it does not cover.
        recording.flushes.push_back(recording.writes.size());
        return tools::Ok();
    };
    return blocks;
}

namespace {

// The sectors after `count` writes, each write whole, over `before`.
std::map<uint64_t, std::string> AfterWrites(const Recording& recording, std::size_t count) {
    // Only touched sectors enter the map, keyed by sector number from the disk's start, which
    // keeps a rebuild small on a large disk.
    std::map<uint64_t, std::string> sectors;
    for (std::size_t i = 0; i < count; ++i) {
        const Recording::Write& write = recording.writes[i];
        for (uint64_t done = 0; done < write.bytes.size();) {
            uint64_t at = write.offset + done;
            uint64_t sector = at / Sector, within = at % Sector;
            // A write may start or end inside a sector, so it is split at the boundaries. For
            // offset 1000 and 100 bytes, the first step puts 24 bytes at 488 in sector 1 and the
            // second puts 76 at the start of sector 2.
            uint64_t length = std::min<uint64_t>(Sector - within, write.bytes.size() - done);
            auto held = sectors.find(sector);
            // A sector's first touch copies its old content, so the bytes around a partial write
            // survive. Later writes build on the held copy, so the order of replay matters.
            if (held == sectors.end())
                held = sectors.emplace(sector, recording.before.substr(sector * Sector, Sector)).first;
            held->second.replace(within, length, write.bytes, done, length);
            done += length;
        }
    }
    return sectors;
}

}  // namespace

// Two kinds of cut are made: every prefix of the writes, then, for each window between flushes,
// the state at its start plus some of its sectors as they stand at its end. The same seed and
// recording give the same cuts, so a refused one can be repeated.
std::vector<Cut> Cuts(const Recording& recording, std::size_t mostSingles, int random, uint32_t seed) {
    std::vector<Cut> cuts;
    std::size_t total = recording.writes.size();
    // Runs to `total` inclusive, so both the untouched disk and the finished one are judged. The
    // empty sector list makes Rebuild stop at the prefix.
    for (std::size_t k = 0; k <= total; ++k)
        cuts.push_back({"after " + std::to_string(k) + " of " + std::to_string(total) + " writes", k, k, {}});
    std::mt19937 draw(seed);
    // The bounds enclose the windows. With five writes and flushes at 2 and 2 they are 0, 2, 2, 5:
    // window 0 holds writes 0 and 1, window 1 is empty and skipped, window 2 holds writes 2 to 4.
    std::vector<std::size_t> bounds{0};
    for (std::size_t f : recording.flushes) bounds.push_back(f);
    bounds.push_back(total);
    for (std::size_t w = 0; w + 1 < bounds.size(); ++w) {
        std::size_t from = bounds[w], to = bounds[w + 1];
        if (to <= from) continue;
        // What lies before the window counts as durable; within it any sector may land without the
        // others, whatever the order of the writes.
        std::map<uint64_t, std::string> durable = AfterWrites(recording, from), landed = AfterWrites(recording, to);
        std::vector<uint64_t> written;  // the sectors this window writes
        std::map<uint64_t, std::string> whole;
        for (const auto& [sector, bytes] : landed) {
            auto was = durable.find(sector);
            std::string old = was != durable.end() ? was->second : recording.before.substr(sector * Sector, Sector);
            // A sector rewritten with the bytes it already had makes no difference to a cut, so it
            // is left out and uses up no pick.
            if (old != bytes) written.push_back(sector);
        }
        std::string name = "window " + std::to_string(w) + " (writes " + std::to_string(from) + " to " +
                           std::to_string(to) + ", " + std::to_string(written.size()) + " sectors)";
        auto with = [&](const std::vector<uint64_t>& chosen, const std::string& what) {
            cuts.push_back({name + ": " + what, from, to, chosen});
        };
        // With one changed sector the only outcomes are landed or not.
        if (written.size() < 2) continue;  // the prefixes cover it
        std::vector<uint64_t> picks = written;
        // Bounds the work for a large window. With 12 sectors, mostSingles 10 and random 4, ten
        // sectors are picked and each gives two cuts, so the window adds 24.
        if (picks.size() > mostSingles) {
            std::shuffle(picks.begin(), picks.end(), draw);
            picks.resize(mostSingles);
        }
        // A sector landing alone shows a write that relied on another one; all but one shows a
        // sector the rest relied on.
        for (uint64_t s : picks) {
            with({s}, "only sector " + std::to_string(s));
            std::vector<uint64_t> others;
            // Taken from `written`, not `picks`, so the complement covers the whole window even
            // when the picks were cut short.
            for (uint64_t o : written)
                if (o != s) others.push_back(o);
            with(others, "all but sector " + std::to_string(s));
        }
        for (int r = 0; r < random; ++r) {
            std::vector<uint64_t> chosen;
            for (uint64_t s : written)
                if (draw() % 2) chosen.push_back(s);
            with(chosen, "random subset " + std::to_string(r));
        }
    }
    return cuts;
}

// Chosen sectors take their content from the end of the window, with all of its writes to them
// applied. Each must have been touched by some write before `windowEnd`, as those from Cuts are;
// otherwise the lookup would yield an empty string instead of a sector.
std::map<uint64_t, std::string> Rebuild(const Recording& recording, const Cut& cut) {
    std::map<uint64_t, std::string> sectors = AfterWrites(recording, cut.whole);
    if (cut.sectors.empty()) return sectors;
    std::map<uint64_t, std::string> landed = AfterWrites(recording, cut.windowEnd);
    for (uint64_t s : cut.sectors) sectors[s] = landed[s];
    return sectors;
}

std::string RebuildDisk(const Recording& recording, const Cut& cut) {
    std::string disk = recording.before;
    for (const auto& [sector, bytes] : Rebuild(recording, cut)) disk.replace(sector * Sector, Sector, bytes);
    return disk;
}

// Walks the folders from the root, claims each cluster for one owner and collects the file
// contents, then looks for clusters nobody claimed. The first damage found ends the reading, so
// `files` and `lost` are complete only when `damage` is empty.
Reading ReadRaw(const std::string& disk, uint64_t base, const FatVersions* earlier) {
    Reading reading;
    auto fail = [&reading](const std::string& why) {
        // Keeps the first reason, as later ones may only follow from it. The lambdas below call
        // this for its effect and drop the returned copy.
        if (reading.damage.empty()) reading.damage = why;
        return reading;
    };
    if (disk.size() < base + Sector) return fail("no boot sector");
    uint32_t bps = U16(disk, base + 11), spc = U8(disk, base + 13), reserved = U16(disk, base + 14);
    uint32_t fats = U8(disk, base + 16), rootEntries = U16(disk, base + 17);
    // A 16-bit field of zero means that the value is in the 32-bit field, both for the total and
    // for the FAT's length.
    uint64_t total = U16(disk, base + 19) ? U16(disk, base + 19) : U32(disk, base + 32);
    uint64_t fatSectors = U16(disk, base + 22) ? U16(disk, base + 22) : U32(disk, base + 36);
    if (bps != 512 || spc == 0) return fail("not a volume of 512-byte sectors");
    uint64_t rootSectors = (uint64_t{rootEntries} * 32 + 511) / 512;
    uint64_t dataSector = reserved + fats * fatSectors + rootSectors;
    // The cluster count alone decides the FAT's width. For 2880 sectors, 1 reserved, two FATs of 9
    // and 224 root entries, the root takes 14 sectors, data starts at 33 and one-sector clusters
    // number 2847, which gives 12 bits.
    uint64_t clusters = (total - dataSector) / spc;
    int bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    unsigned active = 0;
    bool mirrored = true;
    // On a 32-bit volume, bit 7 of this field turns mirroring off and the low four bits name the
    // one FAT copy in use. The other copies may then be stale, so they are not compared.
    if (bits == 32 && (U16(disk, base + 40) & 0x80)) active = U16(disk, base + 40) & 0xF, mirrored = false;
    uint64_t fatAt = base + (reserved + active * fatSectors) * Sector;
    uint64_t clusterBytes = uint64_t{spc} * Sector;
    auto entry = [&](uint64_t n) -> uint64_t {
        if (bits == 12) {
            // Two 12-bit entries share three bytes. Entry 5 starts at byte 7 and, being odd, is
            // the upper 12 bits of the pair; entry 4 starts at byte 6 and is the lower 12.
            unsigned pair = U16(disk, fatAt + n * 3 / 2);
            return n & 1 ? pair >> 4 : pair & 0xFFF;
        }
        if (bits == 16) return U16(disk, fatAt + n * 2);
        // The top four bits of a 32-bit entry are reserved and are no part of the cluster number.
        return U32(disk, fatAt + n * 4) & 0x0FFFFFFF;
    };
    uint64_t endFrom = bits == 12 ? 0xFF8 : bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
    uint64_t bad = endFrom - 1;
    // Shared by all chains of this reading: a second claim on a cluster is a cross-link, and what
    // is missing here at the end is lost.
    std::map<uint64_t, std::string> owners;
    // The chain from `first` for `who`, or "" with the damage noted.
    auto chain = [&](uint64_t first, const std::string& who, std::vector<uint64_t>& out) -> bool {
        std::set<uint64_t> seen;
        for (uint64_t n = first;;) {
            // Cluster numbers start at 2, so the last valid one is the count plus 1. The test
            // comes before entry() so that a wild number is never used as an offset into the FAT.
            if (n < 2 || n > clusters + 1) return fail(who + ": chain leaves the volume at " + std::to_string(n)), false;
            // Tested before `owners`, so that a chain returning to itself is reported as a loop
            // and not as a clash with its own name.
            if (!seen.insert(n).second) return fail(who + ": chain loops"), false;
            auto [held, fresh] = owners.emplace(n, who);
            if (!fresh) return fail(who + ": cluster " + std::to_string(n) + " also held by " + held->second), false;
            out.push_back(n);
            uint64_t next = entry(n);
            if (next == 0) return fail(who + ": chain runs into free cluster " + std::to_string(n)), false;
            if (next == bad) return fail(who + ": chain runs into a bad cluster"), false;
            if (next >= endFrom) return true;
            n = next;
        }
    };
    auto clusterAt = [&](uint64_t n) { return base + (dataSector + (n - 2) * spc) * Sector; };
    struct Pending {
        std::string path;
        uint64_t first;  // 0: the fixed root
    };
    std::vector<Pending> folders{{"", bits == 32 ? U32(disk, base + 44) : 0}};
    while (!folders.empty() && reading.damage.empty()) {
        Pending folder = folders.back();
        folders.pop_back();
        std::string bytes;
        // Zero can only stand for the root here: a subfolder with start cluster 0 is refused below
        // before it is queued.
        if (folder.first == 0) {
            bytes = disk.substr(base + (reserved + fats * fatSectors) * Sector, uint64_t{rootEntries} * 32);
        } else {
            std::vector<uint64_t> held;
            if (!chain(folder.first, folder.path.empty() ? "the root" : folder.path, held)) break;
            for (uint64_t n : held) bytes += disk.substr(clusterAt(n), clusterBytes);
        }
        if (folder.path.empty())
            for (uint64_t at = 0; at + Sector <= bytes.size(); at += Sector) {
                // A sector whose 16 slots are all unused or deleted has room for a record. The
                // judges demand a record of lost clusters only if the disk before the run had such
                // a sector.
                bool free = true;
                for (uint64_t slot = at; slot < at + Sector && free; slot += 32)
                    free = U8(bytes, slot) == 0x00 || U8(bytes, slot) == 0xE5;
                reading.recordRoom = reading.recordRoom || free;
                if (auto record = ParseRecord(bytes.substr(at, Sector)); record && reading.recorded.empty())
                    reading.recorded = record->first;
            }
        for (uint64_t at = 0; at + 32 <= bytes.size(); at += 32) {
            unsigned first = U8(bytes, at), attributes = U8(bytes, at + 11);
            // A first byte of 0 marks the end of the folder; slots after it are not entries,
            // whatever they hold.
            if (first == 0) break;
            // Skips deleted slots, long-name parts and the volume label. The record's own slots
            // start with E5 and so are passed over here too.
            if (first == 0xE5 || (attributes & 0x3F) == 0x0F || (attributes & 0x08)) continue;
            std::string eleven = bytes.substr(at, 11);
            // Following these would claim the folder's own chain or its parent's a second time and
            // report a cross-link.
            if (eleven == ".          " || eleven == "..         ") continue;
            std::string name = eleven.substr(0, 8), extension = eleven.substr(8);
            while (!name.empty() && name.back() == ' ') name.pop_back();
            while (!extension.empty() && extension.back() == ' ') extension.pop_back();
            if (!extension.empty()) name += "." + extension;
            std::string path = folder.path.empty() ? name : folder.path + "\\" + name;
            uint64_t start = U16(bytes, at + 26) | (bits == 32 ? uint64_t{U16(bytes, at + 20)} << 16 : 0);
            uint32_t size = U32(bytes, at + 28);
            if (attributes & 0x10) {
                // The trailing backslash tells a folder from a file of the same name, so that a
                // change of kind shows in the comparisons. JudgeOne strips it again.
                reading.files[path + "\\"] = "";
                if (start == 0) return fail(path + ": a folder without a cluster");
                folders.push_back({path, start});
                continue;
            }
            std::string content;
            if (start != 0) {
                std::vector<uint64_t> held;
                if (!chain(start, path, held)) return reading;
                // The chain must be exactly as long as the size needs, rounded up: 5000 bytes in
                // clusters of 2048 need 3. A file of size 0 that still has a chain is refused as
                // well.
                if (held.size() != (size + clusterBytes - 1) / clusterBytes)
                    return fail(path + ": " + std::to_string(held.size()) + " clusters for " + std::to_string(size) +
                                " bytes");
                for (uint64_t n : held) content += disk.substr(clusterAt(n), clusterBytes);
                content.resize(size);
            } else if (size != 0) {
                return fail(path + ": " + std::to_string(size) + " bytes without a cluster");
            }
            reading.files[path] = content;
        }
    }
    if (reading.damage.empty())
        for (uint64_t n = 2; n <= clusters + 1; ++n)
            if (entry(n) != 0 && entry(n) != bad && !owners.count(n)) reading.lost.insert(n);
    // The mirrors: each sector as the active copy has it, or held before.
    if (earlier && mirrored && reading.damage.empty())
        for (unsigned copy = 0; copy < fats; ++copy) {
            // A copy may lag behind with content that the active copy once had, which a cut
            // between the two updates leaves. Content the active copy never had means the mirror
            // was written first. With an empty `earlier`, the copies must match exactly.
            if (copy == active) continue;
            for (uint64_t s = 0; s < fatSectors; ++s) {
                std::string mine = disk.substr(base + (reserved + copy * fatSectors + s) * Sector, Sector);
                std::string theirs = disk.substr(fatAt + s * Sector, Sector);
                if (mine != theirs && !earlier->count({s, mine}))
                    return fail("FAT copy " + std::to_string(copy + 1) + " is ahead of the active copy at its sector " +
                                std::to_string(s));
            }
        }
    return reading;
}

// The record as the FAT layer writes it: 16 slots, each E5 with attribute
// 0, whose other 30 bytes carry "VLOGOLST", the extent count, the 00
// slots' mask and a CRC-32 of all that follows the magic but the CRC, then
// the extents (first cluster, count).
std::optional<std::pair<std::set<uint64_t>, unsigned>> ParseRecord(const std::string& sector) {
    // Each slot gives 30 bytes, so the payload is 480 bytes and has room for 58 extents after its
    // 16-byte head.
    std::string payload;
    for (uint64_t slot = 0; slot < Sector; slot += 32) {
        if (U8(sector, slot) != 0xE5 || U8(sector, slot + 11) != 0) return std::nullopt;
        payload += sector.substr(slot + 1, 10) + sector.substr(slot + 12, 20);
    }
    if (payload.compare(0, 8, "VLOGOLST") != 0) return std::nullopt;
    uint64_t count = U16(payload, 8);
    if (16 + count * 8 > payload.size()) return std::nullopt;
    uint32_t crc = 0xFFFFFFFF;
    // The CRC covers the count, the mask and everything after the head, unused tail included. It
    // is checked before the extents are expanded, so a torn sector cannot fill the set from a
    // garbage length.
    for (char c : payload.substr(8, 4) + payload.substr(16)) {
        crc ^= static_cast<uint8_t>(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (crc & 1 ? 0xEDB88320u : 0);
    }
    if (~crc != U32(payload, 12)) return std::nullopt;
    std::set<uint64_t> clusters;
    for (uint64_t i = 0; i < count; ++i)
        for (uint64_t n = U32(payload, 16 + i * 8), k = 0; k < U32(payload, 20 + i * 8); ++k) clusters.insert(n + k);
    return std::make_pair(clusters, U16(payload, 10));
}

// Puts the record's slots back to plain free ones and returns true, or leaves the disk as it is
// and returns false when no root sector holds a record. Only the first record found is dropped.
bool DropRecord(std::string& disk, uint64_t base) {
    uint32_t reserved = U16(disk, base + 14), fats = U8(disk, base + 16), rootEntries = U16(disk, base + 17);
    uint64_t fatSectors = U16(disk, base + 22) ? U16(disk, base + 22) : U32(disk, base + 36);
    uint64_t spc = U8(disk, base + 13);
    std::vector<uint64_t> sectors;  // the root's, by where they lie
    if (rootEntries != 0) {
        for (uint64_t s = 0; s < uint64_t{rootEntries} * 32 / Sector; ++s)
            sectors.push_back(base + (reserved + fats * fatSectors + s) * Sector);
    } else {
        uint64_t data = base + (reserved + fats * fatSectors) * Sector, fat = base + reserved * Sector;
        // The hop limit ends the walk on a chain that loops.
        for (uint64_t n = U32(disk, base + 44) & 0x0FFFFFFF, hops = 0; n >= 2 && n < 0x0FFFFFF8 && hops < 65536; ++hops) {
            for (uint64_t s = 0; s < spc; ++s) sectors.push_back(data + ((n - 2) * spc + s) * Sector);
            n = U32(disk, fat + n * 4) & 0x0FFFFFFF;
        }
    }
    for (uint64_t at : sectors) {
        auto record = ParseRecord(disk.substr(at, Sector));
        if (!record) continue;
        for (uint64_t slot = 0; slot < 16; ++slot) {
            disk.replace(at + slot * 32, 32, std::string(32, '\0'));
            // A set mask bit leaves the slot at 00, the end mark; a clear one makes it E5. With
            // mask FFF0, slots 0 to 3 become deleted entries and 4 to 15 unused. Writing 00
            // everywhere could hide entries that follow.
            if (!(record->second & 1u << slot)) disk[at + slot * 32] = '\xE5';
        }
        return true;
    }
    return false;
}

namespace {

// Every version of each active-copy FAT sector before and up to `writes`.
FatVersions Versions(const Recording& recording, uint64_t base, std::size_t writes) {
    const std::string& disk = recording.before;
    uint32_t reserved = U16(disk, base + 14), fats = U8(disk, base + 16);
    uint64_t fatSectors = U16(disk, base + 22) ? U16(disk, base + 22) : U32(disk, base + 32 + 4);
    unsigned active = 0;
    if (U16(disk, base + 22) == 0 && (U16(disk, base + 40) & 0x80)) active = U16(disk, base + 40) & 0xF;
    // Counted from the disk's start, as the recorded offsets are. Versions are stored relative to
    // it, which matches the sector index ReadRaw looks up.
    uint64_t first = base / Sector + reserved + active * fatSectors;
    (void)fats;
    FatVersions versions;
    for (uint64_t s = 0; s < fatSectors; ++s) versions.insert({s, disk.substr((first + s) * Sector, Sector)});
    for (std::size_t i = 0; i < writes; ++i) {
        const Recording::Write& write = recording.writes[i];
        // `to` is one past the last sector touched: 1000 bytes at offset 1124 give 2 and 5, hence
        // sectors 2 to 4.
        uint64_t from = write.offset / Sector, to = (write.offset + write.bytes.size() + Sector - 1) / Sector;
        if (to <= first || from >= first + fatSectors) continue;
        // Replays up to and including this write, so a sector written several times adds each of
        // its states and not just the last.
        for (const auto& [sector, bytes] : AfterWrites(recording, i + 1))
            if (sector >= std::max(first, from) && sector < std::min(first + fatSectors, to))
                versions.insert({sector - first, bytes});
    }
    return versions;
}

}  // namespace

std::string JudgeOne(const Recording& recording, uint64_t base, std::string& disk, const Reading& before,
                     const Reading& after, const FatVersions& versions, const ExtraCheck& extra, bool cutTheReclaim);

namespace {

// Used in messages only; the list is cut off once it is longer than 60 characters.
std::string Clusters(const std::set<uint64_t>& clusters) {
    std::string shown;
    for (uint64_t n : clusters) {
        if (shown.size() > 60) return shown + " ...";
        shown += (shown.empty() ? "" : " ") + std::to_string(n);
    }
    return shown;
}

// The next run over `disk` (a cut, read as `now`) frees what the record
// names that no chain reaches: afterwards no cluster of the run is lost,
// each lost before the run still is, the files are the same and no record
// is left. With `cutIt`, that freeing is cut at every moment too, each
// state judged so, and freed again.
std::string JudgeReclaim(const std::string& disk, uint64_t base, const Reading& before, const Reading& now, bool cutIt) {
    // Works on its own copy, so the caller's disk stays as it was, and records the freeing so that
    // it can be cut in turn.
    Recording recording = StartRecording(disk);
    auto opened = setup::fat::OpenVolume(RecordingBlocks(recording), base);
    if (!opened) return "the next run cannot open it: " + opened.why();
    auto freed = setup::fat::FreeLeftByAnInterruptedRun(**opened);
    // Closed before the result is looked at, so that it happens on failure too and anything
    // closing writes is part of what is judged.
    setup::fat::CloseVolume(*opened);
    if (!freed) return "the next run cannot free what the record names: " + freed.why();
    Reading after = ReadRaw(recording.current, base);
    if (!after.damage.empty()) return "after the next run freed what the record names: " + after.damage;
    if (after.files != now.files) return "the next run's freeing changed a file";
    // `kept` gathers clusters that were lost before the run and are now free, which the record had
    // no right to name. `stillLost` gathers the run's own, demanded only where the disk had room
    // for a record.
    std::set<uint64_t> kept, stillLost, newlyLost;
    for (uint64_t n : now.lost) {
        bool was = before.lost.count(n) != 0, is = after.lost.count(n) != 0;
        if (was && !is) kept.insert(n);
        if (!was && is && before.recordRoom) stillLost.insert(n);
    }
    for (uint64_t n : after.lost)
        if (!now.lost.count(n)) newlyLost.insert(n);
    if (!kept.empty()) return "the next run frees clusters lost before the run: " + Clusters(kept);
    if (!stillLost.empty()) return "after the next run, clusters of the run are still lost: " + Clusters(stillLost);
    if (!newlyLost.empty()) return "the next run leaves clusters lost that were not: " + Clusters(newlyLost);
    if (!after.recorded.empty()) return "the next run leaves its record";
    if (!cutIt) return "";
    for (const Cut& cut : Cuts(recording, 10, 4)) {
        std::string state = RebuildDisk(recording, cut);
        Reading at = ReadRaw(state, base);
        std::string wrong;
        if (!at.damage.empty()) wrong = at.damage;
        else if (at.files != now.files) wrong = "a file changed";
        for (uint64_t n : at.lost)
            if (wrong.empty() && !before.lost.count(n) && !at.recorded.count(n) && before.recordRoom)
                wrong = "cluster " + std::to_string(n) + " is lost and no record names it";
        // Passing false stops the recursion after one level: the freeing after a cut freeing must
        // finish the job but is not cut again.
        if (wrong.empty()) wrong = JudgeReclaim(state, base, before, at, false);
        if (!wrong.empty()) return "the next run's freeing cut " + cut.what + ": " + wrong;
    }
    return "";
}

}  // namespace

// Returns one line for each refused cut, so an empty result means all passed. If the disk before
// or after the run is itself damaged, or the finished run left its record, that single reason is
// returned and no cut is judged.
std::vector<std::string> JudgeCuts(const Recording& recording, uint64_t base, const std::vector<Cut>& cuts,
                                   const ExtraCheck& extra, std::size_t reclaimCutsEvery) {
    std::vector<std::string> refused;
    const FatVersions none;
    Reading before = ReadRaw(recording.before, base, &none), after = ReadRaw(recording.current, base, &none);
    if (!before.damage.empty()) return {"the disk before: " + before.damage};
    if (!after.damage.empty()) return {"the disk after: " + after.damage};
    if (!after.recorded.empty()) return {"the disk after the run still holds its record"};
    std::map<std::size_t, FatVersions> versionsAt;
    std::string disk = recording.before;
    for (std::size_t c = 0; c < cuts.size(); ++c) {
        const Cut& cut = cuts[c];
        // Cutting the freeing as well multiplies the work, so it is done for a sample: with 10,
        // cuts 0, 10, 20 and so on; with 0, none.
        bool cutTheReclaim = reclaimCutsEvery != 0 && c % reclaimCutsEvery == 0;
        std::size_t seen = std::max(cut.whole, cut.windowEnd);
        // Versions replays the writes from the start for each one that touches the FAT, so its
        // result is kept for all cuts that reach the same write.
        auto known = versionsAt.find(seen);
        if (known == versionsAt.end()) known = versionsAt.emplace(seen, Versions(recording, base, seen)).first;
        std::map<uint64_t, std::string> sectors = Rebuild(recording, cut);
        // One working disk is patched for each cut and restored from `before` afterwards, instead
        // of copying the whole disk. This relies on JudgeOne leaving the other sectors unchanged.
        for (const auto& [sector, bytes] : sectors) disk.replace(sector * Sector, Sector, bytes);
        std::string wrong = JudgeOne(recording, base, disk, before, after, known->second, extra, cutTheReclaim);
        for (const auto& [sector, bytes] : sectors) disk.replace(sector * Sector, Sector, recording.before, sector * Sector, Sector);
        if (!wrong.empty()) refused.push_back(cut.what + ": " + wrong);
    }
    return refused;
}

// Returns the first fault found, or an empty string. The raw reading comes first because the later
// steps compare against its files and lost clusters.
std::string JudgeOne(const Recording&, uint64_t base, std::string& disk, const Reading& before, const Reading& after,
                     const FatVersions& versions, const ExtraCheck& extra, bool cutTheReclaim) {
    {
        const Reading now = ReadRaw(disk, base, &versions);
        if (!now.damage.empty()) return now.damage;
        std::string wrong;
        std::set<std::string> paths;
        for (const auto& [path, bytes] : before.files) paths.insert(path);
        for (const auto& [path, bytes] : after.files) paths.insert(path);
        for (const auto& [path, bytes] : now.files) paths.insert(path);
        for (const std::string& path : paths) {
            auto is = now.files.find(path), was = before.files.find(path), will = after.files.find(path);
            // A path may match either side, and absence counts as a match where that side lacks it
            // too. Each path is judged alone, so one file may be new while another is still old.
            auto same = [&](std::map<std::string, std::string>::const_iterator other, const Reading& in) {
                if (is == now.files.end()) return other == in.files.end();
                return other != in.files.end() && other->second == is->second;
            };
            if (!same(was, before) && !same(will, after)) {
                wrong = path + (is == now.files.end() ? " is missing" : " holds neither what it held nor what it should");
                break;
            }
        }
        // The FAT layer reads the same files.
        if (wrong.empty()) {
            auto opened = setup::fat::OpenVolume(MemoryBlocks(disk), base);
            if (!opened) {
                wrong = "the FAT layer cannot open it: " + opened.why();
            } else {
                for (const auto& [path, bytes] : now.files) {
                    if (path.back() == '\\') {
                        auto found = setup::fat::Find(**opened, path.substr(0, path.size() - 1));
                        if (!found || !*found || !(*found)->IsFolder()) wrong = "the FAT layer misses folder " + path;
                    } else {
                        auto read = setup::fat::Read(**opened, path, 1 << 24);
                        if (!read || *read != bytes) wrong = "the FAT layer reads " + path + " otherwise" + (read ? "" : ": " + read.why());
                    }
                    if (!wrong.empty()) break;
                }
                setup::fat::CloseVolume(*opened);
            }
        }
        if (wrong.empty() && extra) wrong = extra(now.files);
        // Every cluster the run may have left lost is named by its record.
        if (wrong.empty() && before.recordRoom)
            for (uint64_t n : now.lost)
                if (!before.lost.count(n) && !now.recorded.count(n)) {
                    wrong = "cluster " + std::to_string(n) + " is lost and no record names it";
                    break;
                }
        if (wrong.empty()) wrong = JudgeReclaim(disk, base, before, now, cutTheReclaim);
        return wrong;
    }
}

}  // namespace power_cut
