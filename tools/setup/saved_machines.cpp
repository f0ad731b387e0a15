// Telling a saved VirtualBox machine or a suspended VMware machine from its
// files beside the disk image (the .vbox XML, the .vmx settings and .vmss).
#include "setup/saved_machines.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace setup {

namespace {

// Returns at most `limit` bytes. A file that can't be opened gives an empty string, which callers
// see as settings that name nothing; text beyond the limit is never searched.
std::string ReadText(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// The length test is strict, so a file called just ".vbox" is not listed. The match is
// case-sensitive, and a folder that can't be opened gives an empty list.
std::vector<std::string> NamesEndingIn(const std::string& folder, const std::string& ending) {
    std::vector<std::string> names;
    if (DIR* listing = opendir(folder.c_str())) {
        while (dirent* entry = readdir(listing)) {
            std::string name = entry->d_name;
            if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
                names.push_back(name);
        }
        closedir(listing);
    }
    return names;
}

// Compares device and inode rather than spelling, so a relative path, a symlink or a hard link to
// the image still matches. A path that can't be reached counts as a different file.
bool SameFile(const std::string& path, const struct stat& image) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && info.st_dev == image.st_dev && info.st_ino == image.st_ino;
}

// A path as a settings file holds it, taken from the file's own folder when relative.
std::string From(const std::string& folder, const std::string& path) {
    return !path.empty() && path[0] == '/' ? path : folder + "/" + path;
}

// The values of every `attribute="..."` in the XML text (entities other than &amp; left as they are).
std::vector<std::string> AttributeValues(const std::string& text, const std::string& attribute) {
    std::vector<std::string> values;
    // The leading space keeps "name" from matching at the end of a longer attribute such as
    // "hostname".
    std::string key = " " + attribute + "=\"";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        std::size_t start = at + key.size(), end = text.find('"', start);
        if (end == std::string::npos) break;
        std::string value = text.substr(start, end - start);
        // Keeps the "&" and drops the four characters after it: "a&amp;b" becomes "a&b". The
        // search resumes past the kept "&", so "&amp;amp;" is decoded once, to "&amp;".
        for (std::size_t amp = value.find("&amp;"); amp != std::string::npos; amp = value.find("&amp;", amp + 1))
            value.erase(amp + 1, 4);
        values.push_back(value);
    }
    return values;
}

std::string SavedVirtualBox(const std::string& folder, const struct stat& image) {
    std::size_t slash = folder.rfind('/');
    // "/vms/win98/Snapshots" gives "/vms/win98", and "/vms" gives "/". The parent is searched too
    // because a snapshot's disk can lie in a folder below the .vbox file.
    std::string parent = slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
    for (const std::string& place : {folder, parent}) {
        for (const std::string& name : NamesEndingIn(place, ".vbox")) {
            std::string path = From(place, name), text = ReadText(path, 4 << 20);
            std::size_t machine = text.find("<Machine ");
            if (machine == std::string::npos) continue;
            // Only the opening tag is searched for `stateFile` and `name`, since nested elements
            // such as snapshots can carry the same attributes. `location` is looked up in the
            // whole text, because disks are listed further down.
            std::string head = text.substr(machine, text.find('>', machine) - machine);
            std::vector<std::string> state = AttributeValues(head, "stateFile");
            // The attribute alone decides that the machine is saved; the state file's existence is
            // not tested.
            if (state.empty() || state[0].empty()) continue;
            bool names = false;
            for (const std::string& location : AttributeValues(text, "location"))
                names = names || SameFile(From(place, location), image);
            if (!names) continue;
            std::vector<std::string> called = AttributeValues(head, "name");
            std::string machineName = called.empty() ? name : called[0];
            return "is the disk of the VirtualBox machine \"" + machineName + "\" (" + path +
                   "), which is in the saved state (" + From(place, state[0]) +
                   "): its resume would write its old view of the disk back; discard the saved state first "
                   "(VBoxManage discardstate \"" + machineName + "\"): nothing was changed";
        }
    }
    return "";
}

// A .vmx value ("scsi0:0.fileName = "win98.vmdk""), unquoted.
std::vector<std::pair<std::string, std::string>> VmxValues(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first "=", so a value may itself contain one. Lines without any are
        // skipped.
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        auto trim = [](std::string& word) {
            while (!word.empty() && (word.back() == ' ' || word.back() == '\t' || word.back() == '\r')) word.pop_back();
            while (!word.empty() && (word[0] == ' ' || word[0] == '\t')) word.erase(0, 1);
            // Runs after the blanks and the "\r" of a CRLF line are gone, otherwise the quotes
            // would not be at the ends. The size test leaves a lone quote alone.
            if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
        };
        trim(key);
        trim(value);
        values.push_back({key, value});
    }
    return values;
}

std::string SuspendedVmware(const std::string& folder, const struct stat& image) {
    for (const std::string& name : NamesEndingIn(folder, ".vmx")) {
        std::string path = From(folder, name);
        bool names = false;
        std::string state;
        for (const auto& [key, value] : VmxValues(ReadText(path, 1 << 20))) {
            std::string lower = key;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // ".filename" is 9 characters: "scsi0:0.filename" has 16, so the comparison starts at
            // 7. Other devices' files match here too, and SameFile sorts them out.
            if (lower.size() > 9 && lower.compare(lower.size() - 9, 9, ".filename") == 0)
                names = names || SameFile(From(folder, value), image);
            if (lower == "checkpoint.vmstate" && !value.empty()) state = From(folder, value);
        }
        if (!names) continue;
        struct stat info;
        std::string beside = path.substr(0, path.size() - 4) + ".vmss";
        // The .vmss named after the .vmx ("win98.vmx", "win98.vmss") is tried when the settings
        // name no state or one that is gone. If that is missing as well, the machine counts as not
        // suspended.
        if (state.empty() || stat(state.c_str(), &info) != 0) state = beside;
        if (stat(state.c_str(), &info) != 0) continue;
        return "is the disk of the VMware machine " + path + ", which is suspended (" + state +
               "): its resume would write its old view of the disk back; power the machine off first "
               "(resume it and shut it down, or discard its suspended state): nothing was changed";
    }
    return "";
}

}  // namespace

// Returns the refusal text, or "" when no machine is found or the image can't be examined. The
// image's identity is taken once and shared by both searches; VirtualBox is asked first, and its
// answer ends the search.
std::string SavedMachineHolding(const std::string& folder, const std::string& name) {
    struct stat image;
    if (stat((folder + "/" + name).c_str(), &image) != 0) return "";
    if (std::string why = SavedVirtualBox(folder, image); !why.empty()) return why;
    return SuspendedVmware(folder, image);
}

}  // namespace setup
