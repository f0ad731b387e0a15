// What `vlogo-setup status --json` prints: one JSON object of what status
// found, for scripts and fleets.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "setup/partitions.h"
#include "setup/plans.h"

namespace setup {

// What status found beside its report: where it looked and what it wrote.
struct StatusContext {
    std::string target;             // as the user named it
    std::optional<Volume> volume;   // C: on a disk; none for a mounted folder
    std::vector<std::string> otherFilesRead, otherFilesWritten;  // files the image names
    std::vector<std::string> previews;  // the pictures --preview wrote
    std::vector<std::string> warnings;
};

// The object, on one line, without its line end.
std::string StatusJson(const StatusContext& context, const StatusReport& report);

// The object of a status that could not read the target: the target, the
// failure's line, and not installed.
std::string StatusJsonOfFailure(const std::string& target, const std::string& failure);

}  // namespace setup
