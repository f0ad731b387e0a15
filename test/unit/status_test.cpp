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
    EXPECT_EQ(object["partition"]["type"], "0Ch");
    EXPECT_EQ(object["partition"]["first_sector"], 63);
    EXPECT_EQ(object["folder"], "C:\\VLOGO");
    ASSERT_EQ(object["files"].size(), 4u);
    EXPECT_EQ(object["files"][1], json({{"path", "C:\\VLOGO\\LOGO1.SYS"}, {"there", true}, {"bytes", 6}}));
    EXPECT_EQ(object["start_line"]["file"], "C:\\AUTOEXEC.BAT");
    EXPECT_EQ(object["start_line"]["line"], 2);
    EXPECT_EQ(object["start_line"]["command"], "C:\\VLOGO\\VLOGO.COM");
    EXPECT_TRUE(object["logos"]["logo_sys"].is_null());
    EXPECT_TRUE(object["logos"]["next_start"].is_string());
    EXPECT_EQ(object["logos"]["kept"], "no C:\\LOGO.SYS before VLOGO");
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
