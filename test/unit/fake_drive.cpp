// The unit tests' fake drive.
#include "fake_drive.h"

#include "common/bytes.h"

namespace setup::fake {

bool FakeDrive::Fails(const std::string& what) {
    log.push_back(what);
    ++changes;
    return changes == failAt || (failFrom != 0 && changes >= failFrom);
}

DriveOperations FakeDrive::Operations() {
    DriveOperations operations;
    operations.deleteFiles = [this](const std::vector<std::string>& paths) -> tools::Status {
        if (Fails("delete")) return tools::Failure{"cannot delete"};
        for (const std::string& path : paths) files.erase(tools::Upper(path));
        return tools::Ok();
    };
    operations.write = [this](const std::vector<std::string>& made, const std::vector<NewFile>& written,
                              const std::set<std::string>& placed) -> tools::Status {
        for (const std::string& folder : made) folders.insert(tools::Upper(folder));
        // Like a write that fails half way: some files are there.
        for (std::size_t i = 0; i < written.size(); ++i) {
            if ((changes + 1 == failAt || (failFrom != 0 && changes + 1 >= failFrom)) && i == written.size() / 2) break;
            (placed.count(written[i].path) != 0 ? staged : files)[tools::Upper(written[i].path)] = written[i].bytes;
        }
        if (Fails("write")) return tools::Failure{"the disk is full"};
        return tools::Ok();
    };
    operations.flush = [this]() -> tools::Status {
        if (Fails("flush")) return tools::Failure{"cannot flush"};
        return tools::Ok();
    };
    operations.putInPlace = [this](const std::string& path, const std::string& to) -> tools::Status {
        if (Fails("put " + to)) return tools::Failure{"cannot put in place"};
        auto bytes = staged.find(tools::Upper(path));
        if (bytes == staged.end()) return tools::Failure{"nothing staged at " + path};
        files[tools::Upper(to)] = bytes->second;
        staged.erase(bytes);
        return tools::Ok();
    };
    operations.removeFolder = [this](const std::string& folder) -> tools::Status {
        if (Fails("rmdir " + folder)) return tools::Failure{"cannot remove"};
        folders.erase(tools::Upper(folder));
        return tools::Ok();
    };
    operations.giveBackUnplaced = [this]() -> tools::Status {
        log.push_back("give back");
        staged.clear();
        return tools::Ok();
    };
    operations.exists = [this](const std::string& path) -> tools::Outcome<bool> {
        return files.count(tools::Upper(path)) != 0 || folders.count(tools::Upper(path)) != 0;
    };
    operations.interrupted = [this]() { return interruptAt != 0 && ++questions >= interruptAt; };
    return operations;
}

DriveReader FakeDrive::Reader() {
    DriveReader reader;
    reader.list = [this](const std::string& folder) -> tools::Outcome<std::vector<ListedEntry>> {
        std::string key = tools::Upper(Join(Components(folder), 99));
        if (unreadable.count(key) != 0) return tools::Failure{DosName(folder) + ": cannot be read"};
        std::vector<ListedEntry> listed;
        if (!key.empty() && folders.count(key) == 0) return listed;
        auto inside = [&key](const std::string& path) { return Parent(path) == key; };
        for (const std::string& path : folders)
            if (inside(path)) listed.push_back(ListedEntry{LastName(path), true});
        for (const auto& [path, bytes] : files)
            if (inside(path)) listed.push_back(ListedEntry{LastName(path), false});
        return listed;
    };
    reader.read = [this](const std::vector<std::string>& paths,
                         std::size_t limit) -> tools::Outcome<std::map<std::string, std::string>> {
        std::map<std::string, std::string> found;
        for (const std::string& path : paths) {
            auto file = files.find(tools::Upper(path));
            if (file == files.end()) continue;
            if (unreadable.count(tools::Upper(path)) != 0) return tools::Failure{DosName(path) + ": cannot be read"};
            if (file->second.size() > limit) return tools::Failure{DosName(path) + ": is over the limit"};
            found[path] = file->second;
        }
        return found;
    };
    reader.attributes = [this](const std::string& path) -> tools::Outcome<Attributes> {
        auto found = attributes.find(tools::Upper(path));
        return found == attributes.end() ? Attributes{} : found->second;
    };
    return reader;
}

}  // namespace setup::fake
