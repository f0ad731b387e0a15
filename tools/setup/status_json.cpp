// The commands' findings and failures as JSON objects.
#include "setup/status_json.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace setup {

namespace {

using json = nlohmann::ordered_json;

// What every object opens with: its shape, the program, the command and where.
json Head(const StatusContext& context) {
    // The json type keeps keys in the order they are first assigned, so the order of these
    // statements is the order printed.
    json object;
    object["version"] = JsonVersion;
    object["program_version"] = context.programVersion;
    object["command"] = context.command;
    object["target"] = context.target;
    if (context.volume) {
        const Volume& volume = *context.volume;
        // Two hexadecimal digits at least, padded with a zero: type 12 prints as "0Ch".
        char type[8];
        std::snprintf(type, sizeof type, "%02Xh", volume.type);
        // A volume numbered 0 has no type or size to report, so those fields are null, while its
        // number, first sector and description are still given. The keys stay in place either way,
        // so a reader need not test for them. Wrapping both arms in json gives the conditional one
        // common type.
        bool bare = volume.number == 0;
        object["partition"] = {{"number", volume.number},
                               {"type", bare ? json(nullptr) : json(volume.type)},
                               {"type_text", bare ? json(nullptr) : json(type)},
                               {"first_sector", volume.firstSector},
                               {"sectors", bare ? json(nullptr) : json(volume.sectors)},
                               {"described", DescribeVolume(volume)}};
    } else {
        object["partition"] = nullptr;  // a mounted folder
    }
    return object;
}

// Called last by the status and change objects, so these keys close them. A failure's object goes
// without them.
void Tail(const StatusContext& context, json& object) {
    object["other_files_read"] = context.otherFilesRead;
    object["other_files_written"] = context.otherFilesWritten;
    object["warnings"] = context.warnings;
}

// Bytes of a name that are not UTF-8 (a DOS code page) are replaced, never refused.
std::string Dumped(const json& object) { return object.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string StatusJson(const StatusContext& context, const StatusReport& report) {
    json object = Head(context);
    object["folder"] = DosName(report.folder);
    object["installed"] = report.status == 0;
    // Nothing installed needs both no start line and every listed file missing. With three files
    // listed, three missing and nothing running them is "not-installed"; one file found, or a
    // start line left behind, makes it "partly-installed". Status 0 is tested first and wins over
    // both.
    bool none = !report.runs && report.missing.size() == report.files.size();
    object["state"] = report.status == 0 ? "installed" : none ? "not-installed" : "partly-installed";
    object["verdict"] = report.verdict;
    // Null stands for both a mounted folder and a disk without a count, whereas a count of zero
    // would still print as an object.
    if (context.volume && context.leftInUse)
        object["left_in_use"] = {{"clusters", context.leftInUse->first}, {"bytes", context.leftInUse->second}};
    else
        object["left_in_use"] = nullptr;
    // AUTOEXEC.BAT wins when both it and a StartUp batch file are found. The sentence in runs_text
    // and the start_line object below test the same two fields in the same order; change all three
    // together or they will contradict each other.
    const char* runs = report.autoexecLine ? "before-windows" : !report.startupBatch.empty() ? "at-logon" : "never";
    object["runs"] = runs;
    // Whether a start changes the logo: VLOGO complete, run, and C:\LOGO.SYS replaceable.
    object["changes_logo"] = report.changesLogo;
    object["runs_text"] = report.autoexecLine           ? "at every start, before Windows"
                          : !report.startupBatch.empty() ? "at every logon, from the StartUp folder"
                                                         : "never: nothing runs VLOGO at start";
    // Stays null when nothing runs at start. A StartUp batch file is named with a null line, since
    // only the AUTOEXEC.BAT case has a line number to give.
    json line = nullptr;
    if (report.autoexecLine)
        line = {{"file", "C:\\AUTOEXEC.BAT"}, {"line", *report.autoexecLine}, {"command", report.command}};
    else if (!report.startupBatch.empty())
        line = {{"file", report.startupBatch}, {"line", nullptr}, {"command", report.command}};
    object["start_line"] = line;
    // Made an array outright, so an empty list prints as [] and not null.
    json files = json::array();
    for (const FileFound& file : report.files)
        files.push_back({{"path", file.path}, {"there", file.there}, {"bytes", file.bytes}});
    object["files"] = files;
    object["missing"] = {{"files", report.missing}, {"start_line", !report.runs}};
    // keptLogoEmpty has three states: unset gives null for both kept fields, true means there was
    // no logo to keep, false means one was kept. An empty logoSysInTheWay is what makes the logo
    // replaceable.
    object["logos"] = {
        {"logo_sys", report.logoSysIs.empty() ? json(nullptr) : json(report.logoSysIs)},
        {"logo_sys_there", report.logoSysThere},
        {"logo_sys_replaceable", report.logoSysInTheWay.empty()},
        {"next_start_puts_one", report.nextStartPutsOne},
        {"next_start_text", report.nextStartPutsOne
                                ? json("one of LOGO1.SYS to LOGO3.SYS, picked by the time of day")
                                : json(nullptr)},
        {"kept", report.keptLogoEmpty ? json(*report.keptLogoEmpty ? "none" : "logo") : json(nullptr)},
        {"kept_text", report.keptLogoEmpty ? json(*report.keptLogoEmpty ? "no C:\\LOGO.SYS before VLOGO"
                                                                        : "the C:\\LOGO.SYS from before VLOGO")
                                           : json(nullptr)},
    };
    object["previews"] = context.previews;
    Tail(context, object);
    return Dumped(object);
}

// Serves install and remove, dry run or not; the plan lists what was planned, while done and
// changed tell how it went.
std::string ChangeJson(const StatusContext& context, const ChangeReport& change) {
    json object = Head(context);
    object["folder"] = DosName(change.folder);
    object["dry_run"] = change.dryRun;
    object["done"] = change.done;
    object["changed"] = change.changed;
    // The key is left out for other commands, not set to false.
    if (context.command == "remove") object["nothing_installed"] = change.nothingInstalled;
    // Without a plan this stays an empty array, so "plan" is never null.
    json steps = json::array();
    if (change.plan != nullptr) {
        const Plan& plan = *change.plan;
        // The array's order is leftovers, folders, new files, then the plan's own steps in their
        // order.
        for (const std::string& path : plan.leftovers) steps.push_back({{"action", "delete-leftover"}, {"path", DosName(path)}});
        for (const std::string& folder : plan.folders) steps.push_back({{"action", "make-folder"}, {"path", DosName(folder)}});
        // On a disk the bytes of a file put in place are written under no name and switched in its own entry.
        auto named = [&](const std::string& path) {
            // Where the change isn't in place, or PlacedAs gives an empty name, the path itself is
            // shown. Both the write and put-in-place entries go through here, so they name a file
            // alike.
            std::string placed = change.inPlace ? PlacedAs(plan, path) : "";
            return DosName(placed.empty() ? path : placed);
        };
        for (const NewFile& file : plan.files)
            steps.push_back({{"action", "write"}, {"path", named(file.path)}, {"bytes", file.bytes.size()}});
        for (const Step& step : plan.steps) {
            // There is no default case: a kind added to Step adds nothing to the output until it
            // gets a case here.
            switch (step.kind) {
            case Step::Kind::PutInPlace:
                steps.push_back({{"action", "put-in-place"}, {"path", named(step.path)}, {"to", DosName(step.to)}});
                break;
            case Step::Kind::Delete: steps.push_back({{"action", "delete"}, {"path", DosName(step.path)}}); break;
            case Step::Kind::RemoveFolder:
                steps.push_back({{"action", "remove-folder"}, {"path", DosName(step.path)}});
                break;
            }
        }
    }
    object["plan"] = steps;
    object["report"] = change.report;
    Tail(context, object);
    return Dumped(object);
}

// Sorts by searching the message for fixed phrases, matching case exactly, so rewording a message
// elsewhere can change the kind scripts see.
std::string ErrorKind(const std::string& message) {
    struct Rule {
        const char* kind;
        const char* says;
    };
    // The first that matches: the more particular first.
    static const Rule rules[] = {
        {"interrupted", "interrupted"},
        {"in-use", "in use"},
        {"in-use", "running virtual machine"},
        {"in-use", "lock"},
        {"outside", "outside the image's folder"},
        {"permission", "needs root"},
        {"permission", "Permission denied"},
        {"read-only", "read-only"},
        {"read-only", "write-protected"},
        {"no-partition", "has no partition"},
        {"not-fat", "not a FAT"},
        {"not-fat", "no FAT"},
        {"not-fat", "is not FAT"},
        {"not-windows", "does not look like a Windows 9x drive"},
        {"not-found", "No such file"},
        {"no-space", "No space left"},
        {"no-space", "no room"},
        {"no-space", "File too large"},
        {"io", "Input/output error"},
        {"io", "did not reach"},
        {"refused", "nothing was changed"},
    };
    // Table order decides when several phrases occur: a message holding both "read-only" and
    // "nothing was changed" gives "read-only", because the broad "refused" rule comes last.
    for (const Rule& rule : rules)
        if (message.find(rule.says) != std::string::npos) return rule.kind;
    return "other";
}

// The kind is taken as given, not worked out from the message, so a caller can pass one ErrorKind
// never returns, such as "usage".
std::string FailureJson(const StatusContext& context, const std::string& kind, const std::string& message) {
    json object = Head(context);
    // Gives scripts that read "installed" from status a value even when it failed; here false
    // doesn't mean that the drive was found without VLOGO.
    if (context.command == "status") object["installed"] = false;
    object["error"] = {{"kind", kind}, {"message", message}};
    return Dumped(object);
}

}  // namespace setup
