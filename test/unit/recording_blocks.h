// A recording fake disk for power-cut tests: every write and flush of a run
// kept, the disks a power cut could leave rebuilt from them, and a judge that
// reads each with vlogo-setup's FAT layer and with an independent reading of
// the raw FAT.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "setup/blocks.h"

namespace power_cut {

// A disk in memory and everything written to it since recording began.
struct Recording {
    std::string before;   // the disk when recording began
    std::string current;  // the disk as written so far: what reads see
    struct Write {
        uint64_t offset;
        std::string bytes;
    };
    std::vector<Write> writes;
    std::vector<std::size_t> flushes;  // how many writes came before each flush
};

// A plain disk in memory (for making fixtures before recording).
setup::Blocks MemoryBlocks(std::string& disk);
// Reads and writes `recording.current`, recording every write and flush.
setup::Blocks RecordingBlocks(Recording& recording);
// Starts recording over `disk` as it is now.
Recording StartRecording(const std::string& disk);

// A disk a power cut could leave: `before` with these 512-byte sectors over it.
struct Cut {
    std::string what;        // "after 12 of 40 writes", "window 3 (...): only sector 77"
    std::size_t whole = 0;   // the first writes, landed whole
    std::size_t windowEnd = 0;        // and of the disk after this many writes,
    std::vector<uint64_t> sectors;    // these sectors (by number) landed too
};

// Every prefix of the writes (each write whole), and in each window between
// two flushes, on top of all before it: none, all, each single sector,
// all but each single sector (up to `mostSingles` of each), and `random`
// random subsets drawn with `seed`.
std::vector<Cut> Cuts(const Recording& recording, std::size_t mostSingles = 200, int random = 24,
                      uint32_t seed = 27);

// The sectors of a cut that differ from `recording.before`, by number.
std::map<uint64_t, std::string> Rebuild(const Recording& recording, const Cut& cut);
// The whole disk of a cut.
std::string RebuildDisk(const Recording& recording, const Cut& cut);

// What a disk holds, read independently of vlogo-setup's FAT layer from
// the raw FAT: each file by its 8.3 path ("VLOGO\\LOGO1.SYS") with its
// bytes, each folder as "PATH\\" with "". Refused when a file's or folder's
// chain leaves the volume, loops, runs into a free or bad cluster, is
// cross-linked, does not fit the file's size, or a second FAT copy is
// ahead of the active one (a sector the active copy never held).
struct Reading {
    std::map<std::string, std::string> files;
    std::string damage;  // "" when whole
    std::set<uint64_t> lost;      // clusters marked used (not bad) that no chain reaches
    std::set<uint64_t> recorded;  // clusters a valid record of a run in the root names
    bool recordRoom = false;      // the root has a sector whose 16 slots are all free (or hold the record)
};
// A mirror's sector may also be any `earlier` (sector within the copy,
// bytes) the active copy held before; without `earlier`, mirrors are not judged.
using FatVersions = std::set<std::pair<uint64_t, std::string>>;
// A valid record of a run read from a root sector: the clusters it names
// and the mask of its slots that were 00 before; nothing when there is none.
std::optional<std::pair<std::set<uint64_t>, unsigned>> ParseRecord(const std::string& sector);
// The volume's record, if any, put back as the next run clears one: its
// 00 slots zero, the others deleted (a lost chain then looks as a crash
// under DOS leaves it). Whether there was one.
bool DropRecord(std::string& disk, uint64_t volumeOffset);
Reading ReadRaw(const std::string& disk, uint64_t volumeOffset, const FatVersions* earlier = nullptr);

// Judges every cut of `recording`: each file and folder as it was before or
// as it is after the whole run (read both ways: raw and with the FAT
// layer), no chain damaged; every cluster lost at the cut and not before
// the run named by a valid record (where the root had room for one); and
// the next run's freeing of them over the cut (itself cut at every moment
// for every `reclaimCutsEvery`-th cut) leaves no cluster of the run lost,
// frees none lost before the run and changes no file. `extra` may refuse a state for its own reasons
// (files that must change together). Gives one line for each cut refused.
using ExtraCheck = std::function<std::string(const std::map<std::string, std::string>& files)>;
std::vector<std::string> JudgeCuts(const Recording& recording, uint64_t volumeOffset, const std::vector<Cut>& cuts,
                                   const ExtraCheck& extra = nullptr, std::size_t reclaimCutsEvery = 16);

}  // namespace power_cut
