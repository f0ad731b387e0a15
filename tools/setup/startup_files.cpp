#include "setup/startup_files.h"

#include <cctype>
#include <vector>

#include "common/bytes.h"

namespace setup {

namespace {

std::string Trimmed(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t' || text[begin] == '@')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' ||
                           text[end - 1] == '\n' || text[end - 1] == 0x1A))
        --end;
    return text.substr(begin, end - begin);
}

// The file cut into lines, each with its own ending (the last may have none).
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string FirstWord(const std::string& line) {
    std::string trimmed = tools::Upper(Trimmed(line));
    std::size_t end = trimmed.find_first_of(" \t");
    return trimmed.substr(0, end);
}

bool StartsWindowsOrEnds(const std::vector<std::string>& lines, std::size_t at) {
    std::string word = FirstWord(lines[at]);
    if (word == "WIN" || word == "WIN.COM" || word == "EXIT") return true;
    if (word.size() > 8 && word.compare(word.size() - 8, 8, "\\WIN.COM") == 0) return true;
    if (word == "GOTO") {
        std::string target = tools::Upper(Trimmed(Trimmed(lines[at]).substr(4)));
        if (!target.empty() && target[0] == ':') target.erase(0, 1);
        for (std::size_t i = 0; i < at; ++i)
            if (tools::Upper(Trimmed(lines[i])) == ":" + target) return true;  // a loop back
    }
    return false;
}

}  // namespace

bool IsText(const std::string& bytes) {
    for (unsigned char c : bytes)
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != 0x1A) return false;
    return true;
}

bool RunsCommand(const std::string& line, const std::string& command) {
    return tools::Upper(Trimmed(line)) == tools::Upper(command);
}

std::string AddCommand(const std::string& autoexec, const std::string& command) {
    std::vector<std::string> lines = Lines(autoexec);
    for (const std::string& line : lines)
        if (RunsCommand(line, command)) return autoexec;
    // An end-of-file mark stays the last byte.
    bool endMark = !lines.empty() && Trimmed(lines.back()).empty() && lines.back().find('\x1A') != std::string::npos;
    std::size_t at = lines.size() - (endMark ? 1 : 0);
    for (std::size_t i = 0; i < at; ++i)
        if (StartsWindowsOrEnds(lines, i)) {
            at = i;
            break;
        }
    std::string added = command + "\r\n";
    // After a last line without an ending the new line takes the ending
    // first, and gives it back when it is removed.
    if (at > 0 && at == lines.size() - (endMark ? 1 : 0) && lines[at - 1].back() != '\n') {
        lines[at - 1] += "\r\n" + command;
        added.clear();
    }
    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == at) result += added;
        result += lines[i];
    }
    if (at == lines.size()) result += added;
    return result;
}

std::optional<std::size_t> CommandLine(const std::string& autoexec, const std::string& command) {
    std::vector<std::string> lines = Lines(autoexec);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (RunsCommand(lines[i], command)) return i + 1;
    return std::nullopt;
}

Removal RemoveCommand(const std::string& autoexec, const std::string& command) {
    std::string result;
    std::vector<std::string> lines = Lines(autoexec);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (!RunsCommand(line, command)) {
            result += line;
            continue;
        }
        // A last line without an ending came after the previous line's CR LF.
        if (line.back() != '\n' && result.size() >= 2 && result.compare(result.size() - 2, 2, "\r\n") == 0)
            result.erase(result.size() - 2);
    }
    return Removal{result, {}};
}

std::optional<std::string> MsdosSetting(const std::string& msdos, const std::string& section, const std::string& key) {
    std::string current;
    for (const std::string& raw : Lines(msdos)) {
        std::string line = Trimmed(raw);
        if (!line.empty() && line[0] == '[') {
            current = tools::Upper(line);
            continue;
        }
        std::size_t equals = line.find('=');
        if (current != tools::Upper("[" + section + "]") || equals == std::string::npos) continue;
        std::string name = line.substr(0, equals);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (tools::Upper(name) != tools::Upper(key)) continue;
        std::string value = line.substr(equals + 1);
        while (!value.empty() && value[0] == ' ') value.erase(0, 1);
        return value;
    }
    return std::nullopt;
}

}  // namespace setup
