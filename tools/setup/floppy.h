// vlogo-setup floppy: a 1.44 MB floppy image that carries SETUP.COM, VLOGO.COM,
// three logos and README.TXT to any machine, written by vlogo-setup's own FAT
// layer under a scratch name and put in place only when whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/outcome.h"

namespace setup::floppy {

struct CarriedFile {
    std::string name;  // 8.3, in the root folder
    std::string bytes;
};

// What the floppy holds, in the order it lies on it: SETUP.COM, VLOGO.COM
// and README.TXT from `share` (share/vlogo, or the build folder, where
// README.TXT lies in dist/) around the three logos given.
tools::Outcome<std::vector<CarriedFile>> Contents(const std::string& share, const std::vector<std::string>& logos);

// Refused in one line when something is at `path` already (a link, even
// one that leads nowhere): the image is never written over anything.
tools::Status CheckFree(const std::string& path);

// The image's volume id, taken from what it carries: the same files make
// the same image, other files another id.
uint32_t VolumeId(const std::vector<CarriedFile>& files);

// Writes the image to `path`: formatted as DOS formats a 1.44 MB floppy
// (FAT12, label VLOGO), the files in order, every entry dated with
// VLOGO's source time (SOURCE_DATE_EPOCH or the last commit's when it was
// built), all of it flushed under a scratch name in the same folder, then
// renamed into place (never over a file that came there meanwhile) and the
// folder flushed. A failure, or SIGINT, SIGTERM or SIGHUP before the
// rename, leaves nothing; one after it is noted (PendingInterruption) for
// the caller to end the run once it has reported.
tools::Status Write(const std::string& path, const std::vector<CarriedFile>& files);

}  // namespace setup::floppy
