// Folder names as DOS takes them: short names on drive C:, short enough for
// VLOGO's paths.
#include "setup/dos_names.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "platform/logo_files.h"

namespace setup {

namespace {

using tools::Failure;

// The longest path VLOGO's file layer holds.
constexpr std::size_t LongestPath = 79;

const char* const Devices[] = {"CON",  "AUX",  "PRN",  "NUL",  "COM1", "COM2",  "COM3",
                               "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};

bool IsNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("!#$&'()-@^_`{}~", c) != nullptr;
}

// A name for a message, which stays one line whatever the name holds.
std::string Quoted(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) quoted += c >= 0 && c < 0x20 ? '?' : c;
    return quoted + '"';
}

// Why `given` is no DOS short name of a folder, or "".
std::string Fault(const std::string& given) {
    std::string quoted = Quoted(given), part = tools::Upper(given);
    if (part == "." || part == "..") return quoted + ": name the folder from C:\\, without . or ..";
    for (char c : part) {
        if (c == ' ' || c == '\t') return quoted + " holds a blank, which DOS names cannot";
        if (c == '*' || c == '?') return quoted + " holds a wildcard, which DOS names cannot";
        if (c == '%') return quoted + " holds %, which AUTOEXEC.BAT would read as a variable";
        if (static_cast<unsigned char>(c) >= 0x80)
            return quoted + " holds a letter outside ASCII, whose code page on the drive is unknown";
        if (c != '.' && !IsNameCharacter(c))
            return quoted + " holds " + (c >= 0x20 && c < 0x7F ? std::string("'") + c + "'" : "a control character") +
                   ", which DOS names cannot";
    }
    std::size_t dot = part.find('.');
    std::string stem = part.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : part.substr(dot + 1);
    if (stem.empty()) return quoted + " has no name before its dot";
    if (stem.size() > 8) return quoted + " is longer than the 8 characters of a DOS name";
    if (dot != std::string::npos) {
        if (extension.find('.') != std::string::npos) return quoted + " has more than one dot";
        if (extension.empty()) return quoted + " ends in a dot";
        if (extension.size() > 3) return quoted + " has an extension longer than 3 characters";
    }
    for (const char* device : Devices)
        if (stem == device) return quoted + " is the name of a DOS device, not of a folder";
    return "";
}

}  // namespace

tools::Outcome<std::string> DosFolder(const std::string& given) {
    std::string path = given;
    if (path.size() >= 2 && path[1] == ':') {
        if (path[0] != 'C' && path[0] != 'c') return Failure{Quoted(given) + ": VLOGO goes on drive C: only"};
        path.erase(0, 2);
    }
    for (char& c : path)
        if (c == '/') c = '\\';
    if (!path.empty() && path[0] == '\\') path.erase(0, 1);
    if (!path.empty() && path.back() == '\\') path.pop_back();
    if (path.empty()) return Failure{Quoted(given) + " names no folder: give one such as C:\\VLOGO"};

    std::string folder;
    for (std::size_t start = 0;;) {
        std::size_t end = path.find('\\', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty()) return Failure{Quoted(given) + " has an empty name between two backslashes"};
        if (std::string fault = Fault(part); !fault.empty()) return Failure{fault};
        if (!folder.empty()) folder += '\\';
        folder += tools::Upper(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }

    std::size_t longestName = 0;
    for (const char* name : logo_files::Names) longestName = std::max(longestName, std::strlen(name));
    std::size_t longestFolder = LongestPath - std::strlen("C:\\") - std::strlen("\\") - longestName;
    if (folder.size() > longestFolder)
        return Failure{"C:\\" + folder + " is longer than the " + std::to_string(longestFolder) +
                       " characters VLOGO's paths leave for the folder"};
    return folder;
}

}  // namespace setup
