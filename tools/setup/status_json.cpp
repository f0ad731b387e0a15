// status's findings as one JSON object.
#include "setup/status_json.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace setup {

// Every top-level key is set on every path, with null standing for what was not found, so a script
// can read a key without first testing for it. ordered_json keeps the keys in the order they are
// assigned here.
std::string StatusJson(const StatusContext& context, const StatusReport& report) {
    using json = nlohmann::ordered_json;
    json object;
    object["target"] = context.target;
    if (context.volume) {
        const Volume& volume = *context.volume;
        // Two hex digits at least, padded with a zero: a type of 6 gives "06h".
        char type[8];
        std::snprintf(type, sizeof type, "%02Xh", volume.type);
        // Number 0 has no type or sector count to give, so both become null while first_sector is
        // still written. Both branches are wrapped in json because ?: needs one common type.
        object["partition"] = {{"number", volume.number},
                               {"type", volume.number == 0 ? json(nullptr) : json(type)},
                               {"first_sector", volume.firstSector},
                               {"sectors", volume.number == 0 ? json(nullptr) : json(volume.sectors)},
                               {"described", DescribeVolume(volume)}};
    } else {
        object["partition"] = nullptr;  // a mounted folder
    }
    object["folder"] = DosName(report.folder);
    // Starts as an array so that no files prints as [], not null.
    json files = json::array();
    for (const FileFound& file : report.files)
        files.push_back({{"path", file.path}, {"there", file.there}, {"bytes", file.bytes}});
    object["files"] = files;
    // Stays null when neither place starts the program; a line in AUTOEXEC.BAT wins over a StartUp
    // batch.
    json line = nullptr;
    if (report.autoexecLine)
        line = {{"file", "C:\\AUTOEXEC.BAT"}, {"line", *report.autoexecLine}, {"command", report.command},
                {"runs", "at every start, before Windows"}};
    else if (!report.startupBatch.empty())
        line = {{"file", report.startupBatch}, {"line", nullptr}, {"command", report.command},
                {"runs", "at every logon, from the StartUp folder"}};
    object["start_line"] = line;
    // keptLogoEmpty has three states: unset gives null, while true and false each give their own
    // sentence.
    object["logos"] = {
        {"logo_sys", report.logoSysThere ? (report.logoSysIs.empty() ? json("another") : json(report.logoSysIs))
                                         : json(nullptr)},
        {"next_start", report.nextStartPutsOne ? json("one of LOGO1.SYS to LOGO3.SYS, picked by the time of day")
                                               : json(nullptr)},
        {"kept", report.keptLogoEmpty ? json(*report.keptLogoEmpty ? "no C:\\LOGO.SYS before VLOGO"
                                                                   : "the C:\\LOGO.SYS from before VLOGO")
                                      : json(nullptr)},
    };
    // This start_line is a boolean, true when nothing runs, unlike the top-level object of that
    // name.
    object["missing"] = {{"files", report.missing}, {"start_line", !report.runs}};
    object["other_files_read"] = context.otherFilesRead;
    object["other_files_written"] = context.otherFilesWritten;
    object["previews"] = context.previews;
    object["warnings"] = context.warnings;
    object["installed"] = report.status == 0;
    object["verdict"] = report.verdict;
    // Bytes of a name that are not UTF-8 (a DOS code page) are replaced, never refused.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Shares "target" and "installed" with StatusJson, so a script can test "installed" either way;
// "error" appears only here.
std::string StatusJsonOfFailure(const std::string& target, const std::string& failure) {
    nlohmann::ordered_json object = {{"target", target}, {"error", failure}, {"installed", false}};
    // The default handler would throw on invalid UTF-8 and lose the failure being reported.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace setup
