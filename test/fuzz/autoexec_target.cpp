// Fuzz target: vlogo-setup's rules for AUTOEXEC.BAT, MSDOS.SYS and --folder
// names over any bytes. What install adds, DOS runs before Windows; a second
// install changes nothing; remove gives back a file that never ran VLOGO;
// nothing from the first ^Z on is touched, nor read to judge the file text;
// COMMAND.COM reads every line it read before, and VLOGO's line besides;
// VLOGO's line found in any folder names a folder install takes, and remove
// takes it out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "setup/dos_names.h"
#include "setup/startup_files.h"

namespace {

const std::string Command = "C:\\VLOGO\\VLOGO.COM";

std::string FromEndMark(const std::string& text) {
    std::size_t mark = text.find('\x1a');
    return mark == std::string::npos ? "" : text.substr(mark);
}

// The lines COMMAND.COM runs, read as it reads them: up to a CR, then the
// byte after the CR dropped; nothing from the first ^Z on.
std::vector<std::string> CommandComLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (std::size_t i = 0; i < text.size() && text[i] != '\x1a'; ++i) {
        if (text[i] != '\r') {
            line += text[i];
            open = true;
            continue;
        }
        lines.push_back(line);
        line.clear();
        open = false;
        if (i + 1 < text.size() && text[i + 1] != '\x1a') ++i;
    }
    if (open) lines.push_back(line);
    return lines;
}

// A drive where every name is a batch file that starts Windows (never a .COM or .EXE).
startup::Entry EveryNameABatchFile(void*, const char* path, startup::Text* bytes) {
    static const char Windows[] = "WIN\r\n";
    std::string name = path;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".BAT") != 0) return startup::Entry::Missing;
    if (bytes != nullptr) *bytes = startup::Text{Windows, sizeof Windows - 1};
    return startup::Entry::File;
}

// What install adds, DOS runs before Windows, on `drive`; a second install changes nothing; remove gives back a file
// that never ran VLOGO; COMMAND.COM reads every line it read before, and VLOGO's line besides.
void Placed(const std::string& text, startup::Drive drive) {
    // One the rules cannot follow is never said to run VLOGO, and install refuses it.
    if (!setup::Doubt(text, drive).empty()) {
        if (setup::CommandLine(text, Command, drive)) __builtin_trap();
        return;
    }
    std::string added = setup::AddCommand(text, Command, drive);
    if (!setup::CommandLine(added, Command, drive)) __builtin_trap();
    if (setup::AddCommand(added, Command, drive) != added) __builtin_trap();
    if (FromEndMark(added) != FromEndMark(text)) __builtin_trap();
    // A file that never mentioned VLOGO comes back byte for byte.
    if (tools::Upper(text).find("VLOGO") == std::string::npos) {
        setup::Removal removal = setup::RemoveCommand(added, Command);
        if (removal.text != text || !removal.unclearLines.empty()) __builtin_trap();
        std::vector<std::string> before = CommandComLines(text), after = CommandComLines(added);
        if (after.size() != before.size() + 1) __builtin_trap();
        std::size_t ours = 0;
        while (ours < before.size() && before[ours] == after[ours]) ++ours;
        if (after[ours] != Command) __builtin_trap();
        after.erase(after.begin() + static_cast<std::ptrdiff_t>(ours));
        if (after != before) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    setup::IsText(text);
    setup::MsdosSetting(text, "Paths", "WinDir");
    setup::MsdosSetting(text, "Options", "Logo");
    if (auto folder = setup::DosFolder(text.substr(0, 200))) {
        if (folder->empty() || folder->size() > 66) __builtin_trap();
    }

    std::size_t mark = text.find('\x1a');
    if (mark != std::string::npos && setup::IsText(text) != setup::IsText(text.substr(0, mark))) __builtin_trap();

    // What vlogo-setup edits: a file it takes for text; on a drive without batch files, and on one where every
    // name is a batch file that starts Windows.
    if (!setup::IsText(text)) return 0;
    Placed(text, startup::NoDrive);
    Placed(text, startup::Drive{&EveryNameABatchFile, nullptr});
    setup::RemoveCommand(text, Command);
    // VLOGO found in any folder: one install would write, which remove takes out.
    if (auto found = setup::InstalledCommand(text)) {
        if (found->compare(0, 3, "C:\\") != 0 || !setup::DosFolder(found->substr(0, found->size() - 10))) __builtin_trap();
        if (setup::RemoveCommand(text, *found).text == text) __builtin_trap();
    }
    return 0;
}
