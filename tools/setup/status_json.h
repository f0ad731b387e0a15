// What vlogo-setup's commands print with --json: one JSON object of what
// status found, or of what install or remove did, or of the failure; for
// scripts and fleets. Its shape is versioned (JsonVersion).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "setup/partitions.h"
#include "setup/plans.h"

namespace setup {

// The shape of the objects: raised when a field goes or changes meaning
// (a new field does not raise it).
inline constexpr int JsonVersion = 1;

// Where a command looked and what it met beside its findings.
struct StatusContext {
    std::string command = "status";  // install, status or remove
    std::string programVersion;      // vlogo-setup's own ("1.2.0")
    std::string target;              // as the user named it
    std::optional<Volume> volume;    // C: on a disk; none for a mounted folder
    std::vector<std::string> otherFilesRead, otherFilesWritten;  // files the image names
    std::vector<std::string> previews;  // the pictures --preview wrote
    std::vector<std::string> warnings;
    // Clusters an interrupted vlogo-setup run left marked used that no file
    // holds (the next install or remove frees them), and their bytes; none
    // for a mounted folder.
    std::optional<std::pair<uint32_t, uint64_t>> leftInUse;
};

// status's object, on one line, without its line end.
std::string StatusJson(const StatusContext& context, const StatusReport& report);

// What install or remove did (or, with --dry-run, would do).
struct ChangeReport {
    std::string folder;               // "VLOGO", as plans have it
    const Plan* plan = nullptr;       // none when nothing was planned
    bool dryRun = false;
    bool changed = false;             // the plan was carried out and changed the drive
    bool done = false;                // the command did all it was asked (exit status 0)
    bool nothingInstalled = false;    // remove: nothing of VLOGO's was there
    std::vector<std::string> report;  // the lines the command says
    bool inPlace = false;             // a disk: a file put in place is switched in its own entry (no scratch name)
};
std::string ChangeJson(const StatusContext& context, const ChangeReport& change);

// The kind of a failure, by its message: "in-use", "not-fat", "outside",
// "read-only", "permission", "not-found", "no-partition", "not-windows",
// "no-space", "interrupted", "io", "refused" or "other" ("usage" is the
// caller's, for a command line it could not take).
std::string ErrorKind(const std::string& message);

// The object of a command that failed: where, and {"kind", "message"}.
std::string FailureJson(const StatusContext& context, const std::string& kind, const std::string& message);

}  // namespace setup
