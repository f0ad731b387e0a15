// A FAT12, FAT16 or FAT32 volume read and changed by vlogo-setup itself over
// the disk's blocks: one resolution of names for reading and writing (a
// valid 8.3 name as DOS finds it, any other as Windows does), the FAT that is
// active, every chain a change touches checked before anything is written,
// and each change made in an order that a power cut at any moment leaves
// whole: every file as it was or as it is meant to be, at most clusters
// marked used that no file holds, and a second FAT copy behind the first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/outcome.h"
#include "setup/blocks.h"
#include "setup/fat_layout.h"

namespace setup::fat {

// The volume as one run sees it. Opened once; the active FAT is held in
// memory, and what is written goes through here only.
struct Volume;

// The FAT volume at `volumeOffset` of `blocks`. Refused in one line: no FAT
// boot sector, sectors of other than 512 bytes (named: "sectors of 2,048
// bytes"), a FAT that cannot be read.
tools::Outcome<Volume*> OpenVolume(const Blocks& blocks, uint64_t volumeOffset);
void CloseVolume(Volume* volume);
const Layout& LayoutOf(const Volume& volume);

// Reading, by DOS paths from the root without the drive letter
// ("VLOGO\\LOGO1.SYS"; "" the root). Each component is matched blind to
// case: a valid 8.3 name ("VLOGO", "AUTOEXEC.BAT") against entries' 8.3
// names, as DOS finds it, and refused in one line naming both when only
// another entry's long name answers (DOS would not find that entry); any
// other ("Start Menu") against long names and 8.3 names, as Windows finds
// it. A name two entries answer to is refused in one line naming both.
// A damaged chain met on the way is refused "... run ScanDisk on it first".
tools::Outcome<std::optional<FolderEntry>> Find(Volume& volume, const std::string& path);
tools::Outcome<std::vector<FolderEntry>> List(Volume& volume, const std::string& folder);
tools::Outcome<std::string> Read(Volume& volume, const std::string& path, std::size_t limit);

// What a run will touch, checked before its first write: each path names
// at most one entry (a name two entries answer to is refused naming both),
// and the chains of those entries and of the folders on their way are
// whole (else "... run ScanDisk on it first"). Paths that do not exist yet
// pass. Writes nothing.
tools::Status Check(Volume& volume, const std::vector<std::string>& paths);

// Free clusters, counted from the FAT (FSInfo's hint is never trusted).
uint32_t FreeClusters(const Volume& volume);

// Changing. Every call below writes only what leaves each file whole if
// the power goes right after it; `Flush` makes it durable, FAT copies in
// order (the active one, a flush, the mirrors, a flush), and frees the old
// chains of entries switched or deleted since the last flush only after
// that. Names written are 8.3 ("LOGO1.SYS"); long names untouched are kept.
// Before the first write, every chain the change reads, frees or passes is
// checked: a cross-linked or looping chain is refused ("... run ScanDisk on
// it first"), nothing written.

// New bytes on clusters no chain reaches, chained in the FAT, no entry
// pointing at them yet (a power cut leaves them as lost clusters).
struct Staged {
    uint32_t cluster = 0;  // 0 for no bytes
    uint32_t size = 0;
};
tools::Outcome<Staged> Stage(Volume& volume, const std::string& bytes);

// A new entry `name` in `folder` (which exists) for staged bytes; the
// folder grows by a cluster when it is full.
tools::Status AddFile(Volume& volume, const std::string& folder, const std::string& name, const Staged& bytes,
                      uint8_t attributes);
// A new, empty folder.
tools::Status AddFolder(Volume& volume, const std::string& parent, const std::string& name);
// The entry at `path` switched in place to the staged bytes (its name, long
// name and place kept; attributes as given, time now): one sector.
tools::Status Replace(Volume& volume, const std::string& path, const Staged& bytes, uint8_t attributes);
// The entry at `path` (a file, or an empty folder) deleted with its long name.
tools::Status Delete(Volume& volume, const std::string& path);
// Staged bytes no entry came to point at, given back (a run taken back).
tools::Status Unstage(Volume& volume, const Staged& bytes);

tools::Status Flush(Volume& volume);

// Clusters a run may leave marked used that no file holds (its new chains
// before their entries, old chains between their unlinking and their
// freeing) are named first, as extents, in a record on the volume: one
// root sector of free slots, each written as a deleted entry, flushed
// before the first write that could leave one so. When none can be left
// so any more, the sector goes back to what it held. A record an
// interrupted run left is found at open: the clusters it names that are
// marked used and that no chain reaches (in lost chains it names whole: a
// chain a crash under DOS left is not ours to free) are counted here...
uint32_t LeftByAnInterruptedRun(const Volume& volume);
// ...and freed (the active FAT, a flush, the mirrors and FSInfo, the
// record cleared, a flush); how many.
tools::Outcome<uint32_t> FreeLeftByAnInterruptedRun(Volume& volume);

// A date and time as a folder entry holds them (DOS's packing).
struct DosStamp {
    uint16_t date = 1 << 5 | 1;  // 1 January 1980
    uint16_t time = 0;
};
// Every entry written from now on carries `stamp` instead of the time now,
// so that the same files make the same volume (a floppy image).
void StampEntries(Volume& volume, const DosStamp& stamp);

// A new FAT volume over `sectors` 512-byte sectors at `volumeOffset`, as
// DOS formats one (FAT12 for a 1.44 MB floppy, FAT16, FAT32), for tests and
// for floppy images.
struct FormatOptions {
    int bits = 0;  // 12, 16, 32; 0: what DOS would choose for the size
    uint32_t sectorsPerCluster = 0;  // 0: DOS's choice
    std::string label = "NO NAME";
    uint32_t volumeId = 0;
    DosStamp labelStamp;  // the label's entry: the same bytes for the same options
};
tools::Status Format(const Blocks& blocks, uint64_t volumeOffset, uint64_t sectors, const FormatOptions& options);

}  // namespace setup::fat
