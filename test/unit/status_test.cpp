// status's findings from drives drawn in the test: which logo C:\LOGO.SYS
// is, what VLOGO puts there at the next start, and the one JSON object
// --json prints of it all.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/bytes.h"
#include "setup/plans.h"
#include "setup/startup_files.h"
#include "setup/status_json.h"

namespace {

using setup::DriveState;

const std::string Msdos = "[Paths]\r\nWinDir=C:\\WINDOWS\r\n";
const std::string Installed = "@ECHO OFF\r\nC:\\VLOGO\\VLOGO.COM\r\nWIN\r\n";
const std::string Batch = "WINDOWS\\Start Menu\\Programs\\StartUp\\VLOGO.BAT";

// The drive holding these files, as status reads it.
DriveState Drive(const std::map<std::string, std::string>& files) {
    DriveState state;
    for (const auto& [path, bytes] : files) {
        std::string upper = tools::Upper(path);
        for (std::size_t at = upper.find('\\'); at != std::string::npos; at = upper.find('\\', at + 1))
            state.present[upper.substr(0, at)] = true;
        state.present[upper] = false;
        state.files[path] = bytes;
    }
    state.windows = setup::LookAtMsdos(state);
    state.windows.folderThere = true;
    for (const std::string& batch : {std::string("AUTOEXEC.BAT"), Batch})
        if (!state.Has(batch)) continue;
        else if (auto command = setup::InstalledCommand(state.files.at(batch))) state.installedFolder = setup::FolderOf(*command);
    return state;
}

std::map<std::string, std::string> Vlogo(std::map<std::string, std::string> more) {
    std::map<std::string, std::string> files = {{"MSDOS.SYS", Msdos},
                                                {"VLOGO\\VLOGO.COM", "program"},
                                                {"VLOGO\\LOGO1.SYS", "logo 1"},
                                                {"VLOGO\\LOGO2.SYS", "logo 2"},
                                                {"VLOGO\\LOGO3.SYS", "logo 3"}};
    for (const auto& [path, bytes] : more) files[path] = bytes;
    return files;
}

std::string LogoSysLine(const setup::StatusReport& report) {
    for (const std::string& line : report.lines)
        if (line.rfind("C:\\LOGO.SYS: ", 0) == 0) return line;
    return "";
}

TEST(Status, SaysWhatTheNextStartPutsInPlaceWhileLogoSysIsNoneOfTheThree) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        bool nextStartPutsOne;
        std::string logoSysLine;
    } cases[] = {
        {"right after install", Vlogo({{"AUTOEXEC.BAT", Installed}}), true,
         "C:\\LOGO.SYS: none yet; at the next start VLOGO puts one of LOGO1.SYS to LOGO3.SYS there (picked by the "
         "time of day) before Windows shows it"},
        {"a logo of the user's there", Vlogo({{"AUTOEXEC.BAT", Installed}, {"LOGO.SYS", "the user's"}}), true,
         "C:\\LOGO.SYS: none of the three yet; at the next start VLOGO puts one of LOGO1.SYS to LOGO3.SYS there "
         "(picked by the time of day) before Windows shows it"},
        {"after a start", Vlogo({{"AUTOEXEC.BAT", Installed}, {"LOGO.SYS", "logo 2"}}), false,
         "C:\\LOGO.SYS: LOGO2.SYS"},
        {"run from the StartUp folder", Vlogo({{Batch, "@ECHO OFF\r\nC:\\VLOGO\\VLOGO.COM\r\nCLS\r\n"}}), true,
         "C:\\LOGO.SYS: none yet; at the next logon VLOGO puts one of LOGO1.SYS to LOGO3.SYS there (picked by the "
         "time of day), which Windows shows at the start after it"},
        {"nothing runs VLOGO", Vlogo({{"AUTOEXEC.BAT", "WIN\r\n"}}), false,
         "C:\\LOGO.SYS: none (Windows shows its own logo)"},
        {"a logo missing", {{"MSDOS.SYS", Msdos}, {"AUTOEXEC.BAT", Installed}, {"VLOGO\\VLOGO.COM", "program"}}, false,
         "C:\\LOGO.SYS: none (Windows shows its own logo)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup::StatusReport report = setup::MakeStatus(setup::Request{}, Drive(c.files));
        EXPECT_EQ(report.nextStartPutsOne, c.nextStartPutsOne);
        EXPECT_EQ(LogoSysLine(report), c.logoSysLine);
    }
}

TEST(Status, JsonIsOneObjectOfWhatStatusFound) {
    using nlohmann::json;
    setup::StatusReport report = setup::MakeStatus(
        setup::Request{}, Drive(Vlogo({{"AUTOEXEC.BAT", Installed}, {"VLOGO\\LOGO.VLO", ""}})));
    setup::StatusContext context;
    context.target = "/srv/vm/win98.qcow2";
    context.volume = setup::Volume{1, 0x0C, 63, 2000000};
    context.otherFilesRead = {"/srv/vm/base.qcow2"};
    std::string text = setup::StatusJson(context, report);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
    json object = json::parse(text);
    EXPECT_EQ(object["target"], "/srv/vm/win98.qcow2");
    EXPECT_EQ(object["partition"]["number"], 1);
    EXPECT_EQ(object["partition"]["type"], 12);
    EXPECT_EQ(object["partition"]["type_text"], "0Ch");
    EXPECT_EQ(object["partition"]["first_sector"], 63);
    EXPECT_EQ(object["folder"], "C:\\VLOGO");
    ASSERT_EQ(object["files"].size(), 4u);
    EXPECT_EQ(object["files"][1], json({{"path", "C:\\VLOGO\\LOGO1.SYS"}, {"there", true}, {"bytes", 6}}));
    EXPECT_EQ(object["start_line"]["file"], "C:\\AUTOEXEC.BAT");
    EXPECT_EQ(object["start_line"]["line"], 2);
    EXPECT_EQ(object["start_line"]["command"], "C:\\VLOGO\\VLOGO.COM");
    EXPECT_TRUE(object["logos"]["logo_sys"].is_null());
    EXPECT_EQ(object["logos"]["next_start_puts_one"], true);
    EXPECT_EQ(object["logos"]["kept"], "none");
    EXPECT_EQ(object["runs"], "before-windows");
    EXPECT_EQ(object["version"], setup::JsonVersion);
    EXPECT_EQ(object["missing"], json({{"files", json::array()}, {"start_line", false}}));
    EXPECT_EQ(object["other_files_read"], json({"/srv/vm/base.qcow2"}));
    EXPECT_EQ(object["installed"], true);

    // A mounted folder has no partition; a missing logo and no line are
    // said as missing; bytes of a DOS code page in a name still give JSON.
    report = setup::MakeStatus(setup::Request{}, Drive({{"MSDOS.SYS", Msdos}, {"VLOGO\\VLOGO.COM", "program"}}));
    context = setup::StatusContext{};
    context.target = "/mnt/c\x82t\xe9";
    object = json::parse(setup::StatusJson(context, report));
    EXPECT_TRUE(object["partition"].is_null());
    EXPECT_TRUE(object["start_line"].is_null());
    EXPECT_EQ(object["missing"]["files"], json({"C:\\VLOGO\\LOGO1.SYS", "C:\\VLOGO\\LOGO2.SYS", "C:\\VLOGO\\LOGO3.SYS"}));
    EXPECT_EQ(object["missing"]["start_line"], true);
    EXPECT_EQ(object["installed"], false);
    EXPECT_EQ(object["target"].get<std::string>().rfind("/mnt/c", 0), 0u);
}

}  // namespace

namespace {

using nlohmann::json;

// The shape a script may count on, as a small schema: each field's type
// ("integer", "string", "boolean", "null", several joined by |), an array
// of the only strings it takes, a nested object, or {"array of": X}. A
// field the schema names must be there; no field may be there that it does not name.
std::string Unlike(const json& value, const json& schema, const std::string& where) {
    if (schema.is_string()) {
        std::string types = "|" + schema.get<std::string>() + "|";
        auto is = [&types](const char* type) { return types.find(std::string("|") + type + "|") != std::string::npos; };
        bool ok = (is("integer") && value.is_number_integer()) || (is("string") && value.is_string()) ||
                  (is("boolean") && value.is_boolean()) || (is("null") && value.is_null()) ||
                  (is("object") && value.is_object());
        return ok ? "" : where + ": " + value.dump() + " is not " + schema.get<std::string>();
    }
    if (schema.is_array()) {
        for (const json& allowed : schema)
            if (value == allowed) return "";
        return where + ": " + value.dump() + " is none of " + schema.dump();
    }
    if (schema.contains("array of")) {
        if (!value.is_array()) return where + ": not an array";
        for (std::size_t i = 0; i < value.size(); ++i)
            if (std::string why = Unlike(value[i], schema["array of"], where + "[" + std::to_string(i) + "]"); !why.empty())
                return why;
        return "";
    }
    if (schema.contains("or null")) return value.is_null() ? "" : Unlike(value, schema["or null"], where);
    if (!value.is_object()) return where + ": not an object";
    for (const auto& [key, field] : schema.items()) {
        if (!value.contains(key)) return where + "." + key + ": missing";
        if (std::string why = Unlike(value[key], field, where + "." + key); !why.empty()) return why;
    }
    for (const auto& [key, field] : value.items())
        if (!schema.contains(key)) return where + "." + key + ": not in the schema";
    return "";
}

const json Partition = {{"or null",
                         {{"number", "integer"},
                          {"type", "integer|null"},
                          {"type_text", "string|null"},
                          {"first_sector", "integer"},
                          {"sectors", "integer|null"},
                          {"described", "string"}}}};

json Head(const char* command) {
    return {{"version", json::array({setup::JsonVersion})}, {"program_version", "string"}, {"command", json::array({command})},
            {"target", "string"}, {"partition", Partition}};
}

json StatusSchema() {
    json schema = Head("status");
    schema.update({
        {"folder", "string"},
        {"installed", "boolean"},
        {"state", json::array({"installed", "partly-installed", "not-installed"})},
        {"verdict", "string"},
        {"left_in_use", {{"or null", {{"clusters", "integer"}, {"bytes", "integer"}}}}},
        {"runs", json::array({"before-windows", "at-logon", "never"})},
        {"runs_text", "string"},
        {"changes_logo", "boolean"},
        {"start_line", {{"or null", {{"file", "string"}, {"line", "integer|null"}, {"command", "string"}}}}},
        {"files", {{"array of", {{"path", "string"}, {"there", "boolean"}, {"bytes", "integer"}}}}},
        {"missing", {{"files", {{"array of", "string"}}}, {"start_line", "boolean"}}},
        {"logos",
         {{"logo_sys", json::array({nullptr, "LOGO1.SYS", "LOGO2.SYS", "LOGO3.SYS"})},
          {"logo_sys_there", "boolean"},
          {"logo_sys_replaceable", "boolean"},
          {"next_start_puts_one", "boolean"},
          {"next_start_text", "string|null"},
          {"kept", json::array({nullptr, "logo", "none"})},
          {"kept_text", "string|null"}}},
        {"previews", {{"array of", "string"}}},
        {"other_files_read", {{"array of", "string"}}},
        {"other_files_written", {{"array of", "string"}}},
        {"warnings", {{"array of", "string"}}},
    });
    return schema;
}

json ChangeSchema(const char* command) {
    json schema = Head(command);
    schema.update({
        {"folder", "string"},
        {"dry_run", "boolean"},
        {"done", "boolean"},
        {"changed", "boolean"},
        {"plan",
         {{"array of", "object"}}},
        {"report", {{"array of", "string"}}},
        {"other_files_read", {{"array of", "string"}}},
        {"other_files_written", {{"array of", "string"}}},
        {"warnings", {{"array of", "string"}}},
    });
    if (std::string(command) == "remove") schema["nothing_installed"] = "boolean";
    return schema;
}

json FailureSchema(const char* command) {
    json schema = Head(command);
    if (std::string(command) == "status") schema["installed"] = json::array({false});
    schema["error"] = {{"kind", json::array({"in-use", "not-fat", "outside", "read-only", "permission", "not-found",
                                             "no-partition", "not-windows", "no-space", "interrupted", "io", "refused",
                                             "usage", "other"})},
                       {"message", "string"}};
    return schema;
}

// Each step of a plan: an action a script can compare, and its paths.
const json PlanStep = {{"action", json::array({"delete-leftover", "make-folder", "write", "put-in-place", "delete",
                                               "remove-folder"})}};

TEST(Json, EveryObjectHasTheDocumentedShape) {
    const std::string autoexec = "@ECHO OFF\r\nWIN\r\n";
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::optional<setup::Volume> volume;
    } cases[] = {
        {"installed on a disk", Vlogo({{"AUTOEXEC.BAT", Installed}, {"VLOGO\\LOGO.VLO", "old"}, {"LOGO.SYS", "logo 1"}}),
         setup::Volume{1, 0x0C, 63, 2000000}},
        {"a bare volume, from the StartUp folder", Vlogo({{Batch, "@ECHO OFF\r\nC:\\VLOGO\\VLOGO.COM\r\nCLS\r\n"}}),
         setup::Volume{}},
        {"not installed, on a folder", {{"MSDOS.SYS", Msdos}, {"AUTOEXEC.BAT", autoexec}, {"LOGO.SYS", "mine"}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriveState state = Drive(c.files);
        setup::StatusContext context;
        context.programVersion = "1.0.0";
        context.target = "c.img";
        context.volume = c.volume;
        json status = json::parse(setup::StatusJson(context, setup::MakeStatus(setup::Request{}, state)));
        EXPECT_EQ(Unlike(status, StatusSchema(), "status"), "");

        for (const char* command : {"install", "remove"}) {
            SCOPED_TRACE(command);
            context.command = command;
            setup::ChangeReport change;
            change.folder = "VLOGO";
            std::optional<setup::Plan> plan;
            if (std::string(command) == "install") {
                auto made = setup::InstallPlan(setup::Request{}, state, setup::InstallInput{"program", {"logo 1", "logo 2", "logo 3"}});
                ASSERT_TRUE(made) << made.why();
                plan = *made;
            } else {
                auto made = setup::MakeRemovePlan(setup::Request{}, state);
                ASSERT_TRUE(made) << made.why();
                plan = made->plan;
                change.nothingInstalled = made->nothingInstalled;
            }
            change.plan = &*plan;
            change.done = change.changed = true;
            change.report = plan->report;
            json object = json::parse(setup::ChangeJson(context, change));
            EXPECT_EQ(Unlike(object, ChangeSchema(command), command), "");
            for (const json& step : object["plan"]) {
                EXPECT_EQ(Unlike(step["action"], PlanStep["action"], "action"), "");
                EXPECT_TRUE(step["path"].is_string()) << step.dump();
            }
        }
        context.command = "status";
    }
    for (const char* command : {"install", "status", "remove"}) {
        SCOPED_TRACE(command);
        setup::StatusContext context;
        context.command = command;
        context.target = "c.img";
        for (const char* message : {"is in use by a running virtual machine: shut it down first", "No such file or directory"}) {
            json object = json::parse(setup::FailureJson(context, setup::ErrorKind(message), message));
            EXPECT_EQ(Unlike(object, FailureSchema(command), command), "");
            EXPECT_EQ(object["error"]["message"], message);
        }
    }
}

// A script tells failures apart by their kind, not their words.
TEST(Json, AFailureHasAKindAScriptCanCompare) {
    struct Case {
        const char* message;
        const char* kind;
    } cases[] = {
        {"is in use by a running virtual machine: shut it down first", "in-use"},
        {"is in use by another vlogo-setup: let it finish first", "in-use"},
        {"names base.qcow2, which lies outside the image's folder (--allow-outside admits it)", "outside"},
        {"is on a read-only file system (write-protected?): nothing was changed", "read-only"},
        {"Permission denied: a disk device needs root (sudo)", "permission"},
        {"holds no FAT partition, primary or logical", "not-fat"},
        {"is not a FAT disk image (no partition table, no FAT volume)", "not-fat"},
        {"has no partition 2: its partitions are 1 (FAT16, type 06h)", "no-partition"},
        {"does not look like a Windows 9x drive C: (no IO.SYS or MSDOS.SYS, no C:\\WINDOWS folder): nothing was "
         "changed; --force installs anyway",
         "not-windows"},
        {"No such file or directory", "not-found"},
        {"C:\\LOGO.SYS is a folder: VLOGO cannot put a logo there: nothing was changed", "refused"},
        {"interrupted; nothing was changed", "interrupted"},
        {"cannot go on (vector)", "other"},
    };
    for (const Case& c : cases) EXPECT_EQ(setup::ErrorKind(c.message), c.kind) << c.message;
}

}  // namespace
