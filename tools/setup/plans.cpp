// The plans of vlogo-setup's commands, made from what was read of drive C:.
#include "setup/plans.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "common/bytes.h"
#include "platform/logo_files.h"
#include "setup/dos_paths.h"
#include "setup/startup_files.h"

namespace setup {

using tools::Failure;
using tools::Outcome;

bool DriveState::Exists(const std::string& path) const { return present.count(tools::Upper(path)) != 0; }

bool DriveState::IsFolder(const std::string& path) const {
    auto found = present.find(tools::Upper(path));
    return found != present.end() && found->second;
}

namespace {

startup::Entry LookUpBatchFile(void* context, const char* path, startup::Text* bytes) {
    BatchFiles& files = *static_cast<BatchFiles*>(context);
    const DriveState& state = files.state;
    std::string name = tools::Upper(path);
    if (name.rfind("C:\\", 0) != 0) return startup::Entry::Missing;
    name.erase(0, 3);
    auto unknown = [&files](const std::string& wanted) {
        if (!files.collecting) return startup::Entry::Unreadable;
        if (std::find(files.wanted.begin(), files.wanted.end(), wanted) == files.wanted.end())
            files.wanted.push_back(wanted);
        return startup::Entry::Missing;
    };
    std::string folder = Parent(name);
    if (state.contents.count(folder) == 0) return unknown(folder + "\\");
    if (!state.Exists(name) || state.IsFolder(name)) return startup::Entry::Missing;
    if (bytes == nullptr) return startup::Entry::File;
    if (!state.Has(name)) return unknown(name);
    const std::string& text = state.files.at(name);
    *bytes = startup::Text{text.data(), text.size()};
    return startup::Entry::File;
}

}  // namespace

startup::Drive BatchFiles::Drive() { return startup::Drive{&LookUpBatchFile, this}; }

std::vector<std::string> BatchFilesWanted(const DriveState& state) {
    if (!state.Has("AUTOEXEC.BAT")) return {};
    BatchFiles files{state, true, {}};
    startup::Read(startup::Text{state.files.at("AUTOEXEC.BAT").data(), state.files.at("AUTOEXEC.BAT").size()},
                  files.Drive());
    return files.wanted;
}

std::string Command(const std::string& folder) { return DosName(InFolder(folder, ProgramName)); }

std::string StartupFolder(const Windows& windows) { return windows.folder + "\\Start Menu\\Programs\\StartUp"; }

std::string StartupBatchPath(const Windows& windows) { return StartupFolder(windows) + "\\" + StartupBatch; }

std::vector<std::string> InstalledNames() {
    std::vector<std::string> names = {ProgramName};
    for (const char* name : logo_files::Names) names.push_back(name);
    return names;
}

// The folder of a "C:\\X\\VLOGO.COM".
std::string FolderOf(const std::string& command) { return command.substr(3, command.size() - 3 - 10); }

namespace {

// Why a WinDir is not followed, or "": followed only as a plain path on C:
// (C:\ and names between single backslashes, no . or .., no control bytes
// or bytes DOS names never hold) of at most LongestWinDir characters. A
// network path (\\server\share) or one longer than DOS reaches is no
// folder of this drive.
std::string WinDirRefusal(const std::string& winDir) {
    std::string said = "C:\\MSDOS.SYS's WinDir=" + winDir;
    if (winDir.rfind("\\\\", 0) == 0 || winDir.rfind("//", 0) == 0) return said + " is a network path, not a folder on C:";
    if (winDir.size() > LongestWinDir)
        return "C:\\MSDOS.SYS's WinDir is " + std::to_string(winDir.size()) + " characters long, more than the " +
               std::to_string(LongestWinDir) + " of a DOS path";
    bool onC = winDir.size() >= 3 && (winDir[0] == 'C' || winDir[0] == 'c') && winDir[1] == ':' && winDir[2] == '\\';
    if (!onC) return said + " is not a path on C: (C:\\ and a folder)";
    std::string path = winDir.substr(3), part;
    while (!path.empty() && path.back() == '\\') path.pop_back();
    for (char c : path + "\\") {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::string("\"*+,/:;<=>?[]|").find(c) != std::string::npos)
            return said + " holds a byte no DOS path holds";
        if (c != '\\') {
            part += c;
            continue;
        }
        if (part.empty() || part == "." || part == "..") return said + " is not a plain path (an empty name, . or ..)";
        part.clear();
    }
    return "";
}

}  // namespace

// Where MSDOS.SYS says Windows is.
Windows LookAtMsdos(const DriveState& state) {
    Windows windows;
    windows.startFiles = state.Exists("IO.SYS") || state.Has("MSDOS.SYS");
    if (!state.Has("MSDOS.SYS")) return windows;
    const std::string& msdos = state.files.at("MSDOS.SYS");
    auto folder = setup::MsdosSetting(msdos, "Paths", "WinDir");
    if (folder && !folder->empty()) {
        const std::string& value = *folder;
        bool otherDrive = value.size() >= 2 && value[1] == ':' && std::isalpha(static_cast<unsigned char>(value[0])) &&
                          value[0] != 'C' && value[0] != 'c';
        if (otherDrive) {
            windows.otherDrive = value;
        } else if (std::string why = WinDirRefusal(value); !why.empty()) {
            windows.refused = why;  // C:\WINDOWS is looked at, and no StartUp folder is trusted
        } else {
            std::string name = value.substr(3);
            while (!name.empty() && name.back() == '\\') name.pop_back();
            if (!name.empty()) windows.folder = name;
        }
    }
    auto logo = setup::MsdosSetting(msdos, "Options", "Logo");
    windows.logoOff = logo && *logo == "0";
    return windows;
}

std::string AttributeNoteLetters(const Attributes& attributes) {
    std::string letters;
    if (attributes.readOnly) letters += 'R';
    if (attributes.hidden) letters += 'H';
    if (attributes.system) letters += 'S';
    if (attributes.archive) letters += 'A';
    return letters;
}

std::optional<Attributes> NotedAttributes(const std::string& note, const std::string& name) {
    std::string line;
    for (char c : note + "\n") {
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        std::size_t equals = line.find('=');
        if (equals != std::string::npos && tools::Upper(line.substr(0, equals)) == tools::Upper(name)) {
            std::string letters = tools::Upper(line.substr(equals + 1));
            if (letters.find_first_not_of("RHSA") != std::string::npos) return std::nullopt;
            auto has = [&letters](char c) { return letters.find(c) != std::string::npos; };
            return Attributes{has('R'), has('H'), has('S'), has('A')};
        }
        line.clear();
    }
    return std::nullopt;
}

std::string LogoSysInTheWay(const DriveState& state) {
    if (state.IsFolder("LOGO.SYS"))
        return "C:\\LOGO.SYS is a folder: VLOGO cannot put a logo there at the next start (move the folder away)";
    if (state.IsFolder(ScratchPath("LOGO.SYS")))
        return "C:\\LOGO.$$$ is a folder: VLOGO cannot write its logo there at the next start (move the folder away)";
    if (state.Exists("LOGO.SYS") && state.logoSysAttributes.readOnly)
        return "C:\\LOGO.SYS is read-only: VLOGO cannot replace it at the next start (it stops with Runtime "
               "error 005); 'vlogo-setup install' clears the bit";
    return "";
}

// The folder a command works on: the one given, else the one VLOGO's line names, else C:\VLOGO.
std::string FolderFor(const Request& request, const DriveState& state) {
    if (request.folderGiven || state.installedFolder.empty()) return request.folder;
    return state.installedFolder;
}

namespace {

// Whether `path` is `folder` or inside it, blind to case.
bool Within(const std::string& path, const std::string& folder) {
    std::string upper = tools::Upper(path), top = tools::Upper(folder);
    return upper == top || upper.rfind(top + "\\", 0) == 0;
}

// Every file of VLOGO's in its folder, scratch names of an interrupted run included.
std::vector<std::string> VlogoFolderNames() {
    std::vector<std::string> names = InstalledNames();
    names.push_back(KeptLogo);
    names.push_back(MadeFolders);
    names.push_back(KeptAttributes);
    std::vector<std::string> all = names;
    for (const std::string& name : names) {
        std::string scratch = setup::ScratchPath(name);
        if (std::find(all.begin(), all.end(), scratch) == all.end()) all.push_back(scratch);
    }
    return all;
}


// A file written in full first: at its own name when new, else at its
// scratch name and then put in place by the step given back (also, with
// `viaScratch`, when new: the step is then what makes it count).
struct Writing {
    Plan& plan;
    const DriveState& state;
    std::string refusal;

    std::optional<Step> Put(const std::string& path, const std::string& bytes, const setup::Attributes& attributes,
                            bool viaScratch) {
        if (state.IsFolder(path)) {
            refusal = DosName(path) + ": a folder of that name is in the way";
            return std::nullopt;
        }
        bool there = state.Exists(path);
        if (!there && !viaScratch) {
            plan.files.push_back(NewFile{path, bytes, attributes, ""});
            return std::nullopt;
        }
        std::string scratch = setup::ScratchPath(path);
        if (state.IsFolder(scratch)) {
            refusal = DosName(scratch) + ": a folder is in the way of the scratch file: remove it first";
            return std::nullopt;
        }
        if (state.Exists(scratch) && std::find(plan.leftovers.begin(), plan.leftovers.end(), scratch) == plan.leftovers.end())
            plan.leftovers.push_back(scratch);
        plan.files.push_back(NewFile{scratch, bytes, attributes, there ? path : ""});
        return Step{Step::Kind::PutInPlace, scratch, path};
    }
};

// The folders install noted it made for `folder`, deepest first; only
// `folder` and its parents count, whatever the file says.
std::vector<std::string> FoldersMadeFor(const DriveState& state, const std::string& folder) {
    std::vector<std::string> made;
    std::vector<std::string> ours = FolderAndParents(folder);
    // Without the note (an install before it was kept): the folder alone.
    if (!state.Has(InFolder(folder, MadeFolders))) return {folder};
    std::string text = state.files.at(InFolder(folder, MadeFolders)) + "\n";
    std::string line;
    for (char c : text) {
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        for (const std::string& candidate : ours)
            if (tools::Upper(line) == tools::Upper(candidate) &&
                std::find(made.begin(), made.end(), candidate) == made.end())
                made.push_back(candidate);
        line.clear();
    }
    std::sort(made.begin(), made.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return made;
}

// Why the file at `path`, named as one of VLOGO's, is not one install
// wrote ("" when it is): VLOGO.COM is a program of at most 64 KiB that
// holds VLOGO's stop message, a logo is of the size install writes them
// (VLOGO's notes and scratch files are known by their names alone).
std::string NotWrittenByInstall(const DriveState& state, const std::string& path, const std::string& name) {
    bool logo = std::find(std::begin(logo_files::Names), std::end(logo_files::Names), name) != std::end(logo_files::Names);
    if (name != ProgramName && !logo) return "";
    if (!state.Has(path)) return "it could not be read";
    const std::string& bytes = state.files.at(path);
    if (name == ProgramName && (bytes.size() > 65536 || bytes.find("Runtime error ") == std::string::npos))
        return "it is not VLOGO's program";
    if (logo && bytes.size() != logo_files::CopiedSize)
        return "it is not a logo of the " + tools::Grouped(logo_files::CopiedSize) + " bytes install writes";
    return "";
}

// The first file of the names install writes or keeps in `folder` that is
// there and is not VLOGO's, said in one line ("" when there is none). By
// remove's rule: VLOGO.COM as install writes it, logos of the size install
// writes, notes by their names, each in a folder that is VLOGO's: it holds
// VLOGO's program (an install's, or put there by hand), or the logo an
// install kept, or nothing but VLOGO's names. A file equal to what install
// writes there is VLOGO's whatever the folder.
std::string NotVlogosFile(const DriveState& state, const std::string& folder, const InstallInput& input) {
    std::string program = InFolder(folder, ProgramName);
    bool folderOurs = (state.Has(program) && NotWrittenByInstall(state, program, ProgramName).empty()) ||
                      state.Has(InFolder(folder, KeptLogo));
    if (auto contents = state.contents.find(tools::Upper(folder)); !folderOurs && contents != state.contents.end()) {
        folderOurs = true;
        for (const std::string& entry : contents->second) {
            bool ours = false;
            for (const std::string& name : VlogoFolderNames()) ours = ours || entry == tools::Upper(InFolder(folder, name));
            folderOurs = folderOurs && ours;
        }
    }
    std::vector<std::string> bytes = {input.program};
    bytes.insert(bytes.end(), input.logos.begin(), input.logos.end());
    std::vector<std::string> names = InstalledNames();
    for (const char* kept : {KeptLogo, MadeFolders, KeptAttributes}) names.push_back(kept);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string path = InFolder(folder, names[i]);
        if (!state.Exists(path) || state.IsFolder(path)) continue;  // a folder in the way is refused by its own words
        if (i < bytes.size() && state.Has(path) && state.files.at(path) == bytes[i]) continue;
        if (folderOurs && NotWrittenByInstall(state, path, names[i]).empty()) continue;
        return DosName(path) + " is there and is not VLOGO's: nothing was changed; move it or name another --folder";
    }
    return "";
}

// What taking VLOGO out of a folder does: the steps, and what stays and why.
struct TakeOut {
    std::vector<Step> steps;
    std::vector<std::string> report;
};

// Steps that delete VLOGO's files in `folder` and then the folders install
// made for it that are left empty; `keep` is a folder that stays (and so
// its parents). Only VLOGO's own: files in a folder an install noted (its
// FOLDERS.VLO or LOGO.VLO is there, or it holds nothing else), each as install writes it; the rest
// stays, and the report says so.
TakeOut TakeOutFolder(const DriveState& state, const std::string& folder, const std::string& keep) {
    TakeOut out;
    std::set<std::string> gone;
    // A note of made folders beside nothing an install writes (no LOGO.VLO,
    // no VLOGO.COM of VLOGO's) was not written by one: nothing of it is obeyed.
    std::string program = InFolder(folder, ProgramName);
    bool programOurs = state.Has(program) && NotWrittenByInstall(state, program, ProgramName).empty();
    if (state.Has(InFolder(folder, MadeFolders)) && !state.Has(InFolder(folder, KeptLogo)) && !programOurs) {
        out.report.push_back(DosName(InFolder(folder, MadeFolders)) + ": found where no install of VLOGO was, so not " +
                             "obeyed: the folders it names stay, and so does all in " + DosName(folder));
        return out;
    }
    // Noted, or holding nothing but VLOGO's names (what a killed install leaves).
    bool noted = state.Has(InFolder(folder, MadeFolders)) || state.Has(InFolder(folder, KeptLogo));
    if (auto contents = state.contents.find(tools::Upper(folder)); !noted && contents != state.contents.end()) {
        noted = true;
        for (const std::string& entry : contents->second) {
            bool ours = false;
            for (const std::string& name : VlogoFolderNames())
                ours = ours || entry == tools::Upper(InFolder(folder, name));
            noted = noted && ours;
        }
    }
    std::vector<std::string> stay;
    for (const std::string& name : VlogoFolderNames()) {
        std::string path = InFolder(folder, name);
        if (!state.Exists(path) || state.IsFolder(path)) continue;
        if (!noted) {
            stay.push_back(name);
            continue;
        }
        if (std::string why = NotWrittenByInstall(state, path, name); !why.empty()) {
            out.report.push_back(DosName(path) + ": stays: " + why);
            continue;
        }
        out.steps.push_back(Step{Step::Kind::Delete, path, ""});
        gone.insert(tools::Upper(path));
    }
    if (!stay.empty()) {
        std::string list;
        for (std::size_t i = 0; i < stay.size(); ++i)
            list += (i == 0 ? "" : i + 1 == stay.size() ? " and " : ", ") + stay[i];
        out.report.push_back(DosName(folder) + ": " + list + " stay: no install of VLOGO noted this folder as its own (" +
                             MadeFolders + " or " + KeptLogo + " is not in it)");
        return out;
    }
    std::string kept = tools::Upper(keep);
    for (const std::string& made : FoldersMadeFor(state, folder)) {
        std::string upper = tools::Upper(made);
        if (!state.IsFolder(made) || kept == upper || kept.rfind(upper + "\\", 0) == 0) break;
        auto contents = state.contents.find(upper);
        if (contents == state.contents.end()) break;
        bool empty = true;
        for (const std::string& entry : contents->second) empty = empty && gone.count(entry) != 0;
        if (!empty) break;
        out.steps.push_back(Step{Step::Kind::RemoveFolder, made, ""});
        if (tools::Upper(made) != tools::Upper(folder))
            out.report.push_back(DosName(made) + ": removed (install made it, and it is empty now)");
        gone.insert(upper);
    }
    return out;
}

}  // namespace

Outcome<Plan> InstallPlan(const Request& request, const DriveState& state, const InstallInput& input) {
    Plan plan;
    Writing writing{plan, state, ""};
    const Windows& windows = state.windows;
    const std::string folder = request.folder;
    const std::string command = Command(folder);
    if (!request.force && !windows.startFiles && !windows.folderThere)
        return Failure{"does not look like a Windows 9x drive C: (no IO.SYS or MSDOS.SYS, no " +
                       DosName(windows.folder) + " folder): nothing was changed; --force installs anyway"};
    bool byStartup = request.startup || windows.millennium;
    if (byStartup && !windows.otherDrive.empty())
        return Failure{"C:\\MSDOS.SYS puts Windows on " + windows.otherDrive + ", not on C:, so its StartUp folder " +
                       "is not on this drive: nothing was changed"};
    if (!byStartup && state.Has("AUTOEXEC.BAT") && !setup::IsText(state.files.at("AUTOEXEC.BAT")))
        return Failure{"C:\\AUTOEXEC.BAT: is not a text file: nothing was changed"};
    BatchFiles batchFiles{state, false, {}};
    if (!byStartup && state.Has("AUTOEXEC.BAT"))
        if (std::string doubt = setup::Doubt(state.files.at("AUTOEXEC.BAT"), batchFiles.Drive()); !doubt.empty())
            return Failure{doubt + ": nothing was changed"};
    std::string old = state.installedFolder;
    if (tools::Upper(old) == tools::Upper(folder)) old.clear();
    std::string why = byStartup ? (windows.millennium ? "Windows ME runs VLOGO from its StartUp folder"
                                                      : "--startup puts VLOGO in the StartUp folder")
                                : "";
    if (byStartup && !windows.refused.empty())
        return Failure{windows.refused + ", so no StartUp folder is known (" + why + "): nothing was changed"};
    for (const std::string& ours : {folder, old})
        if (byStartup && !ours.empty() && Within(windows.folder, ours))
            return Failure{"C:\\MSDOS.SYS's WinDir=" + DosName(windows.folder) + " is VLOGO's folder " +
                           (tools::Upper(windows.folder) == tools::Upper(ours) ? "" : "or inside it ") + "(" +
                           DosName(ours) + "), not Windows' (" + why + "): nothing was changed"};
    if (state.IsFolder("LOGO.SYS") || state.IsFolder(ScratchPath("LOGO.SYS")))
        return Failure{LogoSysInTheWay(state) + ": nothing was changed"};

    std::vector<std::string> madeFolders;
    for (const std::string& part : FolderAndParents(folder))
        if (!state.Exists(part)) madeFolders.push_back(part);
        else if (!state.IsFolder(part)) return Failure{DosName(part) + ": a file of that name is in the way"};
    plan.folders = madeFolders;
    if (std::string why = NotVlogosFile(state, folder, input); !why.empty()) return Failure{why};

    std::vector<Step> replacements, commit, cleanUp;
    std::vector<std::string> bytes = {input.program};
    for (const std::string& logo : input.logos) bytes.push_back(logo);
    std::vector<std::string> names = InstalledNames();
    int copied = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string path = InFolder(folder, names[i]);
        if (state.Has(path) && state.files.at(path) == bytes[i]) continue;
        if (auto step = writing.Put(path, bytes[i], {}, false)) replacements.push_back(*step);
        ++copied;
    }
    // The folders this install makes, noted for remove; none when the
    // folder was there already and not VLOGO's (a folder of the user's stays).
    std::string program = InFolder(folder, ProgramName);
    bool vlogosFolder = (state.Has(program) && NotWrittenByInstall(state, program, ProgramName).empty()) ||
                        state.Has(InFolder(folder, KeptLogo));
    // A note in a folder that holds nothing of VLOGO's was not written by an
    // install: what it names was there before this one, and it is rewritten.
    bool untrustedNote = state.Has(InFolder(folder, MadeFolders)) && !vlogosFolder;
    std::string untrustedLine;
    if (untrustedNote || (!state.Has(InFolder(folder, MadeFolders)) && (!madeFolders.empty() || !vlogosFolder))) {
        std::string list;
        for (const std::string& made : madeFolders) list += made + "\r\n";
        if (auto step = writing.Put(InFolder(folder, MadeFolders), list, {}, false)) replacements.push_back(*step);
        if (untrustedNote)
            untrustedLine = DosName(InFolder(folder, MadeFolders)) + ": found where no install of VLOGO was, so not " +
                            "obeyed: it now names only the folders this install makes";
    }

    // The logo Windows shows now, kept once. One of VLOGO's own (an earlier
    // install's, already run) is no original; with none there the kept file
    // is empty, and remove then deletes C:\LOGO.SYS. An install into
    // another folder takes the first one's.
    bool keepLogo = false;
    std::string keptNote;
    if (!state.Has(InFolder(folder, KeptLogo))) {
        std::string current = state.Has("LOGO.SYS") ? state.files.at("LOGO.SYS") : "";
        bool ours = false;
        for (const std::string& where : {folder, old}) {
            if (where.empty()) continue;
            for (std::size_t i = 1; i < names.size(); ++i) {
                std::string path = InFolder(where, names[i]);
                const std::string* own = where == folder ? &bytes[i] : nullptr;
                const std::string* there = state.Has(path) ? &state.files.at(path) : nullptr;
                for (const std::string* logo : {own, there})
                    if (logo != nullptr && !current.empty() && logo->substr(0, logo_files::CopiedSize) == current)
                        ours = true;
            }
        }
        if (!old.empty() && state.Has(InFolder(old, KeptLogo))) {
            writing.Put(InFolder(folder, KeptLogo), state.files.at(InFolder(old, KeptLogo)), {}, false);
            if (state.Has(InFolder(old, KeptAttributes)))
                writing.Put(InFolder(folder, KeptAttributes), state.files.at(InFolder(old, KeptAttributes)), {}, false);
            keptNote = "the logo from before VLOGO, kept by the install in " + DosName(old) + ", moved here";
            keepLogo = true;
        } else if (!ours) {
            writing.Put(InFolder(folder, KeptLogo), current, {}, false);
            // Its attributes, for remove to give back: VLOGO's own copy at
            // each start has none of them.
            if (state.Has("LOGO.SYS") && !(state.logoSysAttributes == Attributes{}))
                writing.Put(InFolder(folder, KeptAttributes), "LOGO.SYS=" + AttributeNoteLetters(state.logoSysAttributes) + "\r\n",
                            {}, false);
            keptNote = state.Has("LOGO.SYS") ? "the C:\\LOGO.SYS there was, kept for remove to put back"
                                             : "made empty: there was no C:\\LOGO.SYS, and remove leaves none";
            keepLogo = true;
        }
    }

    std::vector<std::string> report;
    if (!untrustedLine.empty()) report.push_back(untrustedLine);
    // A read-only C:\LOGO.SYS stops VLOGO at every start: the bit goes, the
    // rest stays (and what it had is kept above for remove).
    if (state.Has("LOGO.SYS") && state.logoSysAttributes.readOnly) {
        Attributes cleared = state.logoSysAttributes;
        cleared.readOnly = false;
        if (auto step = writing.Put("LOGO.SYS", state.files.at("LOGO.SYS"), cleared, true)) {
            plan.files.back().takesModeOf = "";  // a folder's read-only file gives its bits, write bits too
            replacements.push_back(*step);
        }
        report.push_back("C:\\LOGO.SYS: read-only, which would stop VLOGO at every start: the bit is cleared" +
                         std::string(keepLogo ? " (remove sets it again)" : ""));
    }
    std::string batch = StartupBatchPath(windows);
    std::string before = state.Has("AUTOEXEC.BAT") ? state.files.at("AUTOEXEC.BAT") : "";
    // The earlier install's line goes; its folder only when nothing else
    // runs it any more (no line remove cannot tell, no StartUp batch of it).
    Removal oldLine;
    if (!old.empty()) oldLine = setup::RemoveCommand(before, Command(old));
    std::string base = old.empty() ? before : oldLine.text;
    bool oldStays = !old.empty() && !oldLine.unclearLines.empty();
    // VLOGO runs from one place: with --startup this folder's line in
    // AUTOEXEC.BAT goes too, and without it the StartUp batch file goes,
    // each once the new place is there.
    std::string after = byStartup ? setup::RemoveCommand(base, command).text
                                  : setup::AddCommand(base, command, batchFiles.Drive());
    std::vector<Step> afterCommit;
    if (!byStartup && state.Has(batch)) {
        for (const std::string& runs : {Command(old), command}) {
            if (runs == Command("") || !CommandLine(state.files.at(batch), runs)) continue;
            afterCommit.push_back(Step{Step::Kind::Delete, batch, ""});
            report.push_back(DosName(batch) + ": removed (VLOGO runs from C:\\AUTOEXEC.BAT instead)");
            break;
        }
    }
    if (byStartup) {
        std::string text = "@ECHO OFF\r\n" + command + "\r\nCLS\r\n";
        if (!state.Has(batch) || state.files.at(batch) != text) {
            for (const std::string& part : FolderAndParents(StartupFolder(windows))) {
                if (state.Exists(part)) continue;
                // Its long names (Start Menu) are Windows' to make: on a disk vlogo-setup makes 8.3 names only.
                if (state.shortNamesOnly)
                    return Failure{DosName(StartupFolder(windows)) + " is not on the drive: Windows makes it at its " +
                                   "first start: nothing was changed; start Windows once" +
                                   (windows.millennium ? "" : ", or install without --startup")};
                plan.folders.push_back(part);
            }
            if (auto step = writing.Put(batch, text, {}, true)) commit.push_back(*step);
            report.push_back(DosName(batch) + ": runs VLOGO at every logon" +
                             (windows.millennium ? " (Windows ME runs no program from AUTOEXEC.BAT)" : ""));
        } else {
            report.push_back(DosName(batch) + ": already there" +
                             std::string(windows.millennium ? " (Windows ME runs no program from AUTOEXEC.BAT)" : ""));
        }
        // After the batch file: VLOGO runs from one or the other at every moment.
        if (after != before) {
            if (auto step = writing.Put("AUTOEXEC.BAT", after, state.autoexecAttributes, true)) commit.push_back(*step);
            report.push_back("C:\\AUTOEXEC.BAT: no longer runs " + (old.empty() ? command : Command(old)) +
                             " (VLOGO runs from the StartUp folder instead)");
        }
    } else if (after == before) {
        report.push_back("C:\\AUTOEXEC.BAT: already runs " + command);
    } else {
        if (state.Has("AUTOEXEC.BAT") && !state.Has(KeptAutoexec)) {
            writing.Put(KeptAutoexec, base, {}, false);
            report.push_back("C:\\AUTOEXEC.VLO: the original AUTOEXEC.BAT, kept");
        }
        // Last: until this step AUTOEXEC.BAT is as it was.
        if (auto step = writing.Put("AUTOEXEC.BAT", after, state.autoexecAttributes, true)) commit.push_back(*step);
        auto line = setup::CommandLine(after, command, batchFiles.Drive());
        report.push_back(std::string("C:\\AUTOEXEC.BAT: ") + (state.Has("AUTOEXEC.BAT") ? "now runs " : "made; runs ") +
                         command + " on line " + std::to_string(line ? *line : 0));
    }
    if (!writing.refusal.empty()) return Failure{writing.refusal + ": nothing was changed"};
    if (oldStays) {
        report.push_back(DosName(old) + ": the earlier install's files stay: a line of C:\\AUTOEXEC.BAT still runs them");
    } else if (!old.empty()) {
        TakeOut out = TakeOutFolder(state, old, folder);
        cleanUp = out.steps;
        report.push_back(DosName(old) + ": the earlier install's files taken out");
        report.insert(report.end(), out.report.begin(), out.report.end());
    }

    plan.report.push_back(DosName(folder) + (copied > 0 ? ": VLOGO.COM and LOGO1.SYS to LOGO3.SYS copied"
                                                        : ": already holds these four files"));
    if (keepLogo) plan.report.push_back(DosName(InFolder(folder, KeptLogo)) + ": " + keptNote);
    plan.report.insert(plan.report.end(), report.begin(), report.end());
    for (const auto* steps : {&replacements, &commit, &afterCommit, &cleanUp}) plan.steps.insert(plan.steps.end(), steps->begin(), steps->end());
    return plan;
}

Outcome<RemovePlan> MakeRemovePlan(const Request& request, const DriveState& state) {
    RemovePlan result;
    Plan& plan = result.plan;
    Writing writing{plan, state, ""};
    const std::string folder = result.folder = FolderFor(request, state);
    const std::string command = Command(folder);
    std::string batch = StartupBatchPath(state.windows);
    std::vector<Step> commit, after;
    std::string autoexecAfter;
    if (state.Has("AUTOEXEC.BAT")) {
        const std::string& before = state.files.at("AUTOEXEC.BAT");
        setup::Removal removal = setup::RemoveCommand(before, command);
        result.unclearLines = removal.unclearLines;
        autoexecAfter = removal.text;
        if (removal.text != before) {
            // A file that install made holds nothing else: it goes too.
            if (removal.text.empty() && !state.Has(KeptAutoexec)) {
                commit.push_back(Step{Step::Kind::Delete, "AUTOEXEC.BAT", ""});
            } else if (auto step = writing.Put("AUTOEXEC.BAT", removal.text, state.autoexecAttributes, true)) {
                commit.push_back(*step);
            }
            plan.report.push_back("C:\\AUTOEXEC.BAT: no longer runs " + command);
        }
        // The kept original goes when the file is that again (also when an
        // interrupted install left it and never changed the file).
        if (state.Has(KeptAutoexec) && state.files.at(KeptAutoexec) == removal.text)
            after.push_back(Step{Step::Kind::Delete, KeptAutoexec, ""});
    }
    if (state.Has(batch) && setup::CommandLine(state.files.at(batch), command)) {
        commit.push_back(Step{Step::Kind::Delete, batch, ""});
        plan.report.push_back(DosName(batch) + ": removed");
    }
    if (state.Exists(setup::ScratchPath("AUTOEXEC.BAT")) && !state.IsFolder(setup::ScratchPath("AUTOEXEC.BAT")) &&
        std::find(plan.leftovers.begin(), plan.leftovers.end(), setup::ScratchPath("AUTOEXEC.BAT")) == plan.leftovers.end())
        plan.leftovers.push_back(setup::ScratchPath("AUTOEXEC.BAT"));
    if (result.unclearLines.empty()) {
        std::string kept = InFolder(folder, KeptLogo);
        if (state.Has(kept)) {
            if (state.files.at(kept).empty()) {
                if (state.Exists("LOGO.SYS")) {
                    after.push_back(Step{Step::Kind::Delete, "LOGO.SYS", ""});
                    plan.report.push_back("C:\\LOGO.SYS: deleted, as there was none before VLOGO (Windows shows its own logo)");
                } else {
                    plan.report.push_back("C:\\LOGO.SYS: none, as before VLOGO (Windows shows its own logo)");
                }
            } else {
                // With the attributes it had, as install noted them.
                Attributes attributes;
                if (state.Has(InFolder(folder, KeptAttributes)))
                    attributes = NotedAttributes(state.files.at(InFolder(folder, KeptAttributes)), "LOGO.SYS")
                                     .value_or(Attributes{});
                if (auto step = writing.Put("LOGO.SYS", state.files.at(kept), attributes, false)) {
                    plan.files.back().takesModeOf = "";  // the attributes say what it may be
                    after.push_back(*step);
                }
                plan.report.push_back("C:\\LOGO.SYS: the one from before VLOGO, put back");
            }
        } else {
            plan.report.push_back("C:\\LOGO.SYS: stays as it is (no logo from before VLOGO was kept)");
        }
        TakeOut out = TakeOutFolder(state, folder, "");
        after.insert(after.end(), out.steps.begin(), out.steps.end());
        plan.report.insert(plan.report.end(), out.report.begin(), out.report.end());
    }
    if (!writing.refusal.empty()) return Failure{writing.refusal + ": nothing was changed"};
    for (const auto* steps : {&commit, &after}) plan.steps.insert(plan.steps.end(), steps->begin(), steps->end());
    result.nothingInstalled = plan.Empty() && result.unclearLines.empty();
    return result;
}

StatusReport MakeStatus(const Request& request, const DriveState& state) {
    StatusReport report;
    const Windows& windows = state.windows;
    std::string folder = report.folder = FolderFor(request, state);
    std::string command = Command(folder);
    std::string batch = StartupBatchPath(windows);
    auto say = [&report](const std::string& line) { report.lines.push_back(line); };

    report.command = command;
    std::vector<std::string> missing;
    for (const std::string& name : InstalledNames()) {
        std::string path = InFolder(folder, name);
        bool there = state.Has(path);
        report.files.push_back(FileFound{DosName(path), there, there ? state.files.at(path).size() : 0});
        if (!there) {
            missing.push_back(name);
            report.missing.push_back(DosName(path));
        }
    }
    if (missing.empty()) {
        say(DosName(folder) + ": VLOGO.COM and LOGO1.SYS to LOGO3.SYS");
    } else if (missing.size() < InstalledNames().size()) {
        std::string list;
        for (const std::string& name : missing) list += (list.empty() ? "" : ", ") + name;
        say(DosName(folder) + ": " + list + " missing");
    } else {
        say(DosName(folder) + ": VLOGO's files are not there");
    }

    std::optional<std::size_t> line;
    BatchFiles batchFiles{state, false, {}};
    if (state.Has("AUTOEXEC.BAT")) {
        line = CommandLine(state.files.at("AUTOEXEC.BAT"), command, batchFiles.Drive());
        if (std::string doubt = Doubt(state.files.at("AUTOEXEC.BAT"), batchFiles.Drive()); !doubt.empty()) say(doubt);
    }
    say(line ? "C:\\AUTOEXEC.BAT: runs " + command + " (line " + std::to_string(*line) + ")"
             : "C:\\AUTOEXEC.BAT: does not run VLOGO before Windows starts");
    // A StartUp folder of a WinDir that is not followed is no StartUp folder of this drive's.
    bool byBatch = windows.refused.empty() && state.Has(batch) && CommandLine(state.files.at(batch), command).has_value();
    if (byBatch) say(DosName(batch) + ": runs VLOGO at every logon");
    if (windows.millennium) say("Windows ME: VLOGO runs from the StartUp folder, not from AUTOEXEC.BAT");
    bool runs = windows.millennium ? byBatch : (line.has_value() || byBatch);
    if (!windows.millennium) report.autoexecLine = line;
    if (byBatch) report.startupBatch = DosName(batch);
    report.runs = runs;

    std::string which = "none (Windows shows its own logo)";
    report.logoSysThere = state.Has("LOGO.SYS");
    if (report.logoSysThere) {
        which = "none of the three";
        for (int i = 0; i < logo_files::LogoCount; ++i) {
            std::string path = InFolder(folder, logo_files::Names[i]);
            if (state.Has(path) && state.files.at(path).substr(0, logo_files::CopiedSize) == state.files.at("LOGO.SYS"))
                which = report.logoSysIs = logo_files::Names[i];
        }
    }
    // VLOGO picks one of its three by the time of day when it runs: which
    // one cannot be told before.
    report.logoSysInTheWay = LogoSysInTheWay(state);
    report.nextStartPutsOne = missing.empty() && runs && report.logoSysIs.empty() && report.logoSysInTheWay.empty();
    if (runs && !report.logoSysInTheWay.empty()) report.warnings.push_back(report.logoSysInTheWay);
    if (!windows.refused.empty())
        report.warnings.push_back(windows.refused + ": it is not followed, and no StartUp folder is looked at");
    if (report.nextStartPutsOne)
        which = std::string(report.logoSysThere ? "none of the three" : "none") +
                (report.autoexecLine ? " yet; at the next start VLOGO puts one of LOGO1.SYS to LOGO3.SYS there "
                                       "(picked by the time of day) before Windows shows it"
                                     : " yet; at the next logon VLOGO puts one of LOGO1.SYS to LOGO3.SYS there "
                                       "(picked by the time of day), which Windows shows at the start after it");
    say("C:\\LOGO.SYS: " + which);
    std::string kept = InFolder(folder, KeptLogo);
    if (state.Has(kept)) report.keptLogoEmpty = state.files.at(kept).empty();
    if (state.Has(kept))
        say(DosName(kept) + ": " + (state.files.at(kept).empty() ? "there was no C:\\LOGO.SYS before VLOGO"
                                                                 : "the C:\\LOGO.SYS from before VLOGO, kept"));

    report.changesLogo = missing.empty() && runs && report.logoSysInTheWay.empty();
    if (missing.empty() && runs) {
        // It runs, and stops at every start where C:\LOGO.SYS cannot be replaced.
        report.verdict = report.changesLogo ? "VLOGO is installed and runs at every start"
                                            : "VLOGO is installed and runs at every start, but cannot put a logo in "
                                              "place as C:\\LOGO.SYS (see the warning)";
        report.status = 0;
    } else if (missing.size() == InstalledNames().size() && !runs) {
        report.verdict = "VLOGO is not installed here";
    } else {
        report.verdict = std::string("VLOGO is only partly installed: ") +
                         (!missing.empty() ? "files are missing" : "nothing runs it at start");
    }
    return report;
}

}  // namespace setup
