// Reading what a command's plan needs of drive C:.
#include "setup/survey.h"

#include <algorithm>

#include "common/bytes.h"
#include "setup/startup_files.h"

namespace setup {

using tools::Failure;
using tools::Outcome;
using tools::Status;

namespace {

// Notes a folder's entries as present.
Status Look(const DriveReader& drive, const std::string& folder, DriveState& state) {
    if (state.contents.count(tools::Upper(folder)) != 0) return tools::Ok();  // each folder once
    auto entries = drive.list(folder);
    if (!entries) return Failure{entries.why()};
    auto& inside = state.contents[tools::Upper(folder)];
    for (const ListedEntry& entry : *entries) {
        std::string path = tools::Upper(InFolder(folder, entry.name));
        state.present[path] = entry.folder;
        inside.push_back(path);
    }
    return tools::Ok();
}

Status ReadInto(const DriveReader& drive, const std::vector<std::string>& paths, DriveState& state) {
    auto files = drive.read(paths, LargestStartFile);
    if (!files) return Failure{files.why()};
    state.files.merge(*files);
    return tools::Ok();
}

// The folders whose VLOGO files a command reads: the one named, and the
// one VLOGO's line names now.
Status ReadVlogoFolder(const DriveReader& drive, const std::string& folder, DriveState& state) {
    for (const std::string& parent : FolderAndParents(folder))
        if (auto looked = Look(drive, parent, state); !looked) return looked;
    std::vector<std::string> paths;
    for (const std::string& name : InstalledNames()) paths.push_back(InFolder(folder, name));
    paths.push_back(InFolder(folder, KeptLogo));
    paths.push_back(InFolder(folder, MadeFolders));
    paths.push_back(InFolder(folder, KeptAttributes));
    return ReadInto(drive, paths, state);
}

}  // namespace

Outcome<DriveState> Survey(const DriveReader& drive, const std::string& folder) {
    DriveState state;
    if (auto looked = Look(drive, "", state); !looked) return Failure{looked.why()};
    if (auto read = ReadInto(drive, {"MSDOS.SYS", "AUTOEXEC.BAT", KeptAutoexec, "LOGO.SYS"}, state); !read)
        return Failure{read.why()};
    state.windows = LookAtMsdos(state);
    Windows& windows = state.windows;
    for (const std::string& part : FolderAndParents(windows.folder + "\\SYSTEM"))
        if (auto looked = Look(drive, part, state); !looked) return Failure{looked.why()};
    windows.folderThere = state.IsFolder(windows.folder);
    if (windows.folderThere) {
        if (auto looked = Look(drive, windows.folder + "\\SYSTEM\\RESTORE", state); !looked)
            return Failure{looked.why()};
        windows.millennium = state.IsFolder(windows.folder + "\\SYSTEM\\RESTORE");
    }
    for (const std::string& part : FolderAndParents(StartupFolder(windows)))
        if (auto looked = Look(drive, part, state); !looked) return Failure{looked.why()};
    if (auto read = ReadInto(drive, {StartupBatchPath(windows)}, state); !read) return Failure{read.why()};
    // Each line a batch file holds costs its reading a few hundred bytes:
    // more lines than any start-up file has are refused.
    for (const std::string& batch : {std::string("AUTOEXEC.BAT"), StartupBatchPath(windows)}) {
        if (!state.Has(batch)) continue;
        const std::string& text = state.files.at(batch);
        std::size_t lines = std::count(text.begin(), text.end(), '\n') + std::count(text.begin(), text.end(), '\r');
        if (lines > MostBatchLines)
            return Failure{DosName(batch) + ": has more than " + std::to_string(MostBatchLines) +
                           " lines, more than a start-up file holds"};
    }

    // The batch files AUTOEXEC.BAT runs and the folders DOS finds them in, as its rules ask for them: a round more
    // for each CALL they follow.
    for (int round = 0; round <= startup::MostCalls + 1; ++round) {
        std::vector<std::string> wanted = BatchFilesWanted(state), files;
        if (wanted.empty()) break;
        for (const std::string& path : wanted) {
            if (path.empty() || path.back() != '\\') {
                files.push_back(path);
                continue;
            }
            for (const std::string& part : FolderAndParents(path.substr(0, path.size() - 1)))
                if (state.contents.count(part) == 0)
                    if (auto looked = Look(drive, part, state); !looked) return Failure{looked.why()};
        }
        if (auto read = ReadInto(drive, files, state); !read) return Failure{read.why()};
    }

    std::optional<std::string> command;
    if (state.Has("AUTOEXEC.BAT")) command = InstalledCommand(state.files.at("AUTOEXEC.BAT"));
    if (!command && state.Has(StartupBatchPath(windows)))
        command = InstalledCommand(state.files.at(StartupBatchPath(windows)));
    if (command) state.installedFolder = FolderOf(*command);

    for (const std::string& vlogos : {folder, state.installedFolder}) {
        if (vlogos.empty()) continue;
        if (auto read = ReadVlogoFolder(drive, vlogos, state); !read) {
            // A name DOS would not find there (a long name only): the folder named may be another.
            std::string why = read.why();
            const std::string rename = ": rename it";
            if (vlogos == folder && why.size() >= rename.size() &&
                why.compare(why.size() - rename.size(), rename.size(), rename) == 0)
                why += " or name another --folder";
            return Failure{why};
        }
        // The folders install made, as it noted them: those above the folder only.
        if (state.Has(InFolder(vlogos, MadeFolders)))
            for (const std::string& made : FolderAndParents(vlogos))
                if (auto looked = Look(drive, made, state); !looked) return Failure{looked.why()};
    }
    if (state.Has("AUTOEXEC.BAT")) {
        auto attributes = drive.attributes("AUTOEXEC.BAT");
        if (!attributes) return Failure{attributes.why()};
        state.autoexecAttributes = *attributes;
    }
    if (state.Has("LOGO.SYS")) {
        auto attributes = drive.attributes("LOGO.SYS");
        if (!attributes) return Failure{attributes.why()};
        state.logoSysAttributes = *attributes;
    }
    return state;
}

}  // namespace setup
