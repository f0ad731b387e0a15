// Joining and splitting DOS paths on drive C:.
#include "setup/dos_paths.h"

#include "platform/logo_files.h"

namespace setup {

std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

std::string Join(const std::vector<std::string>& parts, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) path += (path.empty() ? "" : "\\") + parts[i];
    return path;
}

std::string Parent(const std::string& path) {
    std::vector<std::string> parts = Components(path);
    return Join(parts, parts.empty() ? 0 : parts.size() - 1);
}

std::string LastName(const std::string& path) {
    std::vector<std::string> parts = Components(path);
    return parts.empty() ? "" : parts.back();
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "\\" + name;
}

std::vector<std::string> FolderAndParents(const std::string& folder) {
    std::vector<std::string> folders;
    for (std::size_t at = folder.find('\\'); at != std::string::npos; at = folder.find('\\', at + 1))
        folders.push_back(folder.substr(0, at));
    if (!folder.empty()) folders.push_back(folder);
    return folders;
}

std::string DosName(const std::string& path) {
    std::string name = "C:\\";
    std::string part;
    for (char c : path + "\\") {
        if (c == '\\' || c == '/') {
            if (!part.empty()) name += (name.size() > 3 ? "\\" : "") + part;
            part.clear();
        } else {
            part += c;
        }
    }
    return name;
}

std::string ScratchPath(const std::string& path) {
    std::string name = LastName(path);
    name = name.substr(0, logo_files::ScratchStemLength(name.data(), static_cast<int>(name.size()))) +
           logo_files::ScratchExtension;
    return InFolder(Parent(path), name);
}

}  // namespace setup
