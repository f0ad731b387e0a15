// What vlogo-setup does to a FAT volume, as sequences of the volume's own
// changes, over users' volumes made in memory: for the power-cut tests and
// the images the independent readers check.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "recording_blocks.h"
#include "setup/fat_volume.h"

namespace fat_runs {

namespace fat = setup::fat;

// Sectors for a volume of each FAT type: the 1.44 MB floppy, 8 MiB, 34 MiB.
uint64_t SectorsFor(int bits);
std::string Formatted(int bits, uint32_t spc = 0);

// Runs `change` over the volume at the start of `blocks`.
using Change = std::function<tools::Status(fat::Volume&)>;
tools::Status Over(const setup::Blocks& blocks, const Change& change);

tools::Status AddBytes(fat::Volume& v, const std::string& folder, const std::string& name, const std::string& bytes,
                       uint8_t attributes = 0x20);
tools::Status ReplaceBytes(fat::Volume& v, const std::string& path, const std::string& bytes);
std::string Pattern(std::size_t size, char seed);

extern const std::string OldAutoexec;
std::string NewAutoexec(const std::string& folder);

// A user's volume: AUTOEXEC.BAT (with its ^Z), CONFIG.SYS, a hidden
// read-only system file, a DOS folder of a few files.
std::string UsersVolume(int bits);

extern const std::vector<std::string> VlogoFiles;
std::string VlogoBytes(std::size_t i);

// Install into `folder` (checked first), remove from it.
tools::Status Install(fat::Volume& v, const std::string& folder);
tools::Status Remove(fat::Volume& v, const std::string& folder);

// Whenever AUTOEXEC.BAT runs VLOGO from a folder, that folder holds all of
// VLOGO's files whole.
power_cut::ExtraCheck RunsWhole();

std::string Installed(int bits);
// A folder VLOGO with every slot of its one cluster taken, so that the next
// entry grows it.
std::string FullFolder(int bits);
std::string FullFolderAt(int bits, uint32_t cluster);
// A volume with room for one install and not a cluster more.
std::string RoomForOneInstall(int bits);
// A file whose long name's two slots lie in the root's first and second
// sectors: "My thesis about logos.txt", THESIS~1.TXT.
std::string LongNameAcrossSectors(int bits);

struct Scenario {
    const char* name;
    std::function<std::string(int bits)> before;  // the disk the run starts on
    Change run;
};
extern const std::vector<Scenario> Scenarios;

}  // namespace fat_runs
