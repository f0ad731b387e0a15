// The start-up files' rules over std::string: each call hands the freestanding rules the bytes and a buffer.
#include "setup/startup_files.h"

namespace setup {

namespace {

// The Text borrows the string's bytes, so the string must outlive it and stay unchanged meanwhile.
// The size travels with the pointer, so a zero byte inside a file doesn't cut the text short.
startup::Text View(const std::string& text) { return startup::Text{text.data(), text.size()}; }

}  // namespace

bool IsText(const std::string& bytes) { return startup::IsText(View(bytes)); }

// Builds the line prefix before the doubt is known; None drops it. A doubt without a case of its
// own leaves the switch for the general wording at the end.
std::string Doubt(const std::string& autoexec, startup::Drive drive) {
    startup::Reading reading = startup::Read(View(autoexec), drive);
    std::string line = "C:\\AUTOEXEC.BAT, line " + std::to_string(reading.line) + ": ";
    switch (reading.doubt) {
        case startup::Doubt::None: return "";
        case startup::Doubt::ManyLabels:
            return line + "more than " + std::to_string(startup::MostLabels) + " labels, more than VLOGO follows";
        case startup::Doubt::Unreadable:
            return line + "runs " + std::string(reading.path) + ", which could not be read";
        case startup::Doubt::DeepCalls:
            return line + "batch files CALLed more than " + std::to_string(startup::MostCalls) + " deep (to " +
                   reading.path + "), more than VLOGO follows";
    }
    return line + "cannot be followed";
}

// The buffer is made at AddedCapacity for both lengths, then cut to the length written, so no
// padding zeros stay. Any result but Done returns the input unchanged.
std::string AddCommand(const std::string& autoexec, const std::string& command, startup::Drive drive) {
    std::string out(startup::AddedCapacity(autoexec.size(), command.size()), '\0');
    startup::Added added = startup::AddCommand(View(autoexec), command.c_str(), drive, out.data(), out.size());
    if (added.result != startup::Result::Done) return autoexec;
    out.resize(added.length);
    return out;
}

// Line numbers start at 1, so 0 from the rules means no such line and becomes nullopt.
std::optional<std::size_t> CommandLine(const std::string& autoexec, const std::string& command, startup::Drive drive) {
    std::size_t line = startup::CommandLine(View(autoexec), command.c_str(), drive);
    if (line == 0) return std::nullopt;
    return line;
}

// The output buffer is only as big as the input: this relies on removal never lengthening the
// text.
Removal RemoveCommand(const std::string& autoexec, const std::string& command) {
    Removal removal;
    removal.text.resize(autoexec.size());
    startup::Removal removed = startup::RemoveCommand(View(autoexec), command.c_str(), removal.text.data(), autoexec.size());
    removal.text.resize(removed.length);
    // Walks the original text, not the shortened one, so the numbers are lines of the file as it
    // was. Finding 3, then 7, then 0 gives {3, 7}.
    for (std::size_t line = removed.firstUnclear; line != 0;
         line = startup::NextUnclearLine(View(autoexec), command.c_str(), line))
        removal.unclearLines.push_back(line);
    return removal;
}

std::optional<std::string> InstalledCommand(const std::string& autoexec) {
    char command[startup::LongestCommand + 1];
    std::size_t length = startup::InstalledCommand(View(autoexec), command, sizeof command);
    if (length == 0) return std::nullopt;
    return std::string(command, length);
}

// A key that is present with an empty value gives "", not nullopt. The value is copied out of the
// borrowed Text before returning.
std::optional<std::string> MsdosSetting(const std::string& msdos, const std::string& section, const std::string& key) {
    startup::Text value{};
    if (!startup::MsdosSetting(View(msdos), section.c_str(), key.c_str(), &value)) return std::nullopt;
    return std::string(value.bytes, value.length);
}

}  // namespace setup
