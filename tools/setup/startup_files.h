// The start-up files of a Windows 9x drive, as text: adding and removing
// VLOGO's line in AUTOEXEC.BAT without touching any other byte, and what
// MSDOS.SYS says. Pure functions over the files' bytes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace setup {

// Whether the bytes are a batch file a user could have written: no NUL and
// no control character but TAB, CR, LF and the end-of-file mark (1Ah).
bool IsText(const std::string& bytes);

// Whether a line of the batch file runs `command` (compared blind to case,
// with any leading @ and blanks).
bool RunsCommand(const std::string& line, const std::string& command);

// AUTOEXEC.BAT with `command` on a line of its own: before the first line
// that starts Windows (WIN) or ends the batch (EXIT, a GOTO back to a label
// above it), else at the end. Line endings are CR LF; nothing else changes.
// The same bytes when a line already runs it.
std::string AddCommand(const std::string& autoexec, const std::string& command);

// The 1-based number of the line that runs `command` where DOS runs it.
std::optional<std::size_t> CommandLine(const std::string& autoexec, const std::string& command);

struct Removal {
    std::string text;
    std::vector<std::size_t> unclearLines;
};
// AUTOEXEC.BAT without the lines that run `command`, each with its line
// ending; what AddCommand added comes out byte for byte.
Removal RemoveCommand(const std::string& autoexec, const std::string& command);

// The value of `key` in MSDOS.SYS's section `section` ([Options], [Paths]).
std::optional<std::string> MsdosSetting(const std::string& msdos, const std::string& section, const std::string& key);

}  // namespace setup
