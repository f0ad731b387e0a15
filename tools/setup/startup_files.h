// The start-up files' rules (startup/startup_files.h, shared with SETUP.COM) for the host: the same functions over
// std::string, with the drive as the plan read it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "startup/startup_files.h"

namespace setup {

// See startup::IsText.
bool IsText(const std::string& bytes);

// Why the rules cannot follow AUTOEXEC.BAT as COMMAND.COM runs it (one line, naming the line), or "" when they can;
// see startup::Read. `drive` holds the batch files it runs.
std::string Doubt(const std::string& autoexec, startup::Drive drive = startup::NoDrive);

// See startup::AddCommand: AUTOEXEC.BAT with `command` where DOS runs it before Windows; the file as it was where
// the rules cannot read it safely (install refuses those first).
std::string AddCommand(const std::string& autoexec, const std::string& command, startup::Drive drive = startup::NoDrive);

// See startup::CommandLine: the line that runs `command` at every start before Windows, or nothing.
std::optional<std::size_t> CommandLine(const std::string& autoexec, const std::string& command,
                                       startup::Drive drive = startup::NoDrive);

struct Removal {
    std::string text;                       // the file without VLOGO's lines
    std::vector<std::size_t> unclearLines;  // 1-based: lines that mention the command but could not
                                            // be told apart from a user's own, left as they were
};
// See startup::RemoveCommand.
Removal RemoveCommand(const std::string& autoexec, const std::string& command);

// See startup::InstalledCommand: "C:\\TOOLS\\VLOGO.COM", or nothing.
std::optional<std::string> InstalledCommand(const std::string& autoexec);

// See startup::MsdosSetting.
std::optional<std::string> MsdosSetting(const std::string& msdos, const std::string& section, const std::string& key);

}  // namespace setup
