// Fuzz target: vlogo-setup's rules for AUTOEXEC.BAT, MSDOS.SYS and --folder
// names over any bytes. What install adds, DOS runs before Windows; a second
// install changes nothing; remove gives back a file that never ran VLOGO;
// nothing from the first ^Z on is touched; VLOGO's line found in any
// folder names a folder install takes, and remove takes it out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "setup/dos_names.h"
#include "setup/startup_files.h"

namespace {

const std::string Command = "C:\\VLOGO\\VLOGO.COM";

std::string FromEndMark(const std::string& text) {
    std::size_t mark = text.find('\x1a');
    return mark == std::string::npos ? "" : text.substr(mark);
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

    // What vlogo-setup edits: a file it takes for text.
    if (!setup::IsText(text)) return 0;
    std::string added = setup::AddCommand(text, Command);
    if (!setup::CommandLine(added, Command)) __builtin_trap();
    if (setup::AddCommand(added, Command) != added) __builtin_trap();
    if (FromEndMark(added) != FromEndMark(text)) __builtin_trap();
    // A file that never mentioned VLOGO comes back byte for byte.
    if (tools::Upper(text).find("VLOGO") == std::string::npos) {
        setup::Removal removal = setup::RemoveCommand(added, Command);
        if (removal.text != text || !removal.unclearLines.empty()) __builtin_trap();
    }
    setup::RemoveCommand(text, Command);
    // VLOGO found in any folder: one install would write, which remove takes out.
    if (auto found = setup::InstalledCommand(text)) {
        if (found->compare(0, 3, "C:\\") != 0 || !setup::DosFolder(found->substr(0, found->size() - 10))) __builtin_trap();
        if (setup::RemoveCommand(text, *found).text == text) __builtin_trap();
    }
    return 0;
}
