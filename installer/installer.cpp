#include "installer/installer.h"

#include "platform/platform.h"
#include "runtime/random.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "screen/screen.h"

namespace installer {

namespace text = runtime::text;

const char* const LogoFiles[LogoCount + 1] = {nullptr, logo_files::Names[0], logo_files::Names[1], logo_files::Names[2]};
const char* const TargetPath = "c:\\logo.sys";

namespace {

// The report, a row to each call of WriteColored: its text and colour. In
// the texts, \x01 stands for the signature, \x02 for the folder of the
// chosen logo and \x03 for its file name.
struct ReportRow {
    const char* text;
    uint8_t colour;
};
constexpr int RowsEachSide = 6;

const ReportRow RowsBeforeCopy[RowsEachSide] = {
    {"\r\n \x01 VORAN Start Logo for Windows\r\n\r\n", 1},
    {"Windows Boot Drive: ", 4},
    {"C:\r\n", 7},
    {"        Logos Path: ", 2},
    {"\x02\r\n", 7},
    {"\r\n Wait for copy \x03 ...\r\n\r\n", 7},
};

// The closing block; its notice and the maker's addresses are this
// program's own.
const ReportRow RowsAfterCopy[RowsEachSide] = {
    {"\x01 - the start logo is in place.\r\n\r\n", 3},
    {"E-Mail: ", 5},
    {"vemo@voran.example\r\n", 6},
    {"   WWW: ", 5},
    {"http://www.voran.example/\r\n", 6},
    {"\r\nDone.\r\n", 7},
};

constexpr int LogoNameLength = 9;

// A path cut short would look for the logos in another folder.
constexpr runtime::stop::CheckLocation ProgramPathCheck = {stop_module::Installer, 0x000A};

ShortText LogoPath;
ShortText Row;

void ShowRows(const ReportRow (&rows)[RowsEachSide]) {
    for (const ReportRow& row : rows) {
        Row.length = 0;
        for (const char* at = row.text; *at != 0; ++at) {
            if (*at == '\x01') {
                text::Append(Row, screen::Signature);
            } else if (*at == '\x02') {
                text::Append(Row, text::Piece(LogoPath, 1, LogoPath.length - LogoNameLength));
            } else if (*at == '\x03') {
                text::Append(Row, text::Piece(LogoPath, LogoPath.length - (LogoNameLength - 1), LogoNameLength));
            } else if (Row.length < ShortText::MaxLength) {
                Row.chars[Row.length++] = *at;
            }
        }
        screen::WriteColored(Row, row.colour);
    }
}

}  // namespace

ShortText ProgramDirectory(const ShortText& programPath) {
    int end = programPath.length;
    while (end > 0) {
        char c = programPath.chars[end - 1];
        if (c == '\\' || c == '/' || c == ':') break;
        --end;
    }
    return text::Piece(programPath, 1, end);
}

int ChooseLogo() { return static_cast<int>(runtime::random::Draw(LogoCount)) + 1; }

void RunInstaller() {
    platform::TimeOfDay now = platform::ReadClock();
    runtime::random::Seed(now.hour, now.minute, now.second, now.hundredths);

    screen::PrepareScreen();

    ShortText programPath;
    runtime::stop::Check(platform::ProgramPath(programPath), ProgramPathCheck);
    LogoPath = ProgramDirectory(programPath);
    text::Append(LogoPath, LogoFiles[ChooseLogo()]);
    ShowRows(RowsBeforeCopy);

    CopyLogo(LogoPath, text::Text(TargetPath));

    ShowRows(RowsAfterCopy);
    runtime::stop::EndRun();
}

}  // namespace installer
