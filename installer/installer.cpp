#include "installer/installer.h"

#include "platform/platform.h"
#include "runtime/random.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "screen/screen.h"

namespace installer {

namespace text = runtime::text;

const char* const LogoFiles[LogoCount + 1] = {nullptr, logo_files::Names[0], logo_files::Names[1], logo_files::Names[2]};

namespace {

// The report, a row to each call of WriteColored, six rows on each side of
// the copy, one after another: a row is its colour, its text and a closing
// 0. In the texts, \x01 stands for the signature, \x02 for the folder of the
// chosen logo and \x03 for its file name.
constexpr int RowsEachSide = 6;

const char RowsBeforeCopy[] =
    "\x01" "\r\n \x01 VORAN Start Logo for Windows\r\n\r\n" "\0"
    "\x04" "Windows Boot Drive: " "\0"
    "\x07" "C:\r\n" "\0"
    "\x02" "        Logos Path: " "\0"
    "\x07" "\x02\r\n" "\0"
    "\x07" "\r\n Wait for copy \x03 ...\r\n\r\n";

// The closing block; its notice and the maker's addresses are this
// program's own.
const char RowsAfterCopy[] =
    "\x03" "\x01 - the start logo is in place.\r\n\r\n" "\0"
    "\x05" "E-Mail: " "\0"
    "\x06" "vemo@voran.example\r\n" "\0"
    "\x05" "   WWW: " "\0"
    "\x06" "http://www.voran.example/\r\n" "\0"
    "\x07" "\r\nDone.\r\n";

constexpr int LogoNameLength = 9;

// A path cut short would look for the logos in another folder.
constexpr runtime::stop::CheckLocation ProgramPathCheck = runtime::stop::At(stop_module::Installer, 0x0A);

// Both set before they are read: not cleared at start-up.
[[gnu::noinit]] ShortText LogoPath;
[[gnu::noinit]] ShortText Row;

void ShowRows(const char* row) {
    for (int shown = 0; shown < RowsEachSide; ++shown) {
        uint8_t colour = static_cast<uint8_t>(*row++);
        Row.length = 0;
        for (; *row != 0; ++row) {
            if (*row == '\x01') {
                text::Append(Row, screen::Signature);
            } else if (*row == '\x02') {
                text::Append(Row, text::Piece(LogoPath, 1, LogoPath.length - LogoNameLength));
            } else if (*row == '\x03') {
                text::Append(Row, text::Piece(LogoPath, LogoPath.length - (LogoNameLength - 1), LogoNameLength));
            } else if (Row.length < ShortText::MaxLength) {
                Row.chars[Row.length++] = *row;
            }
        }
        ++row;  // past its closing 0
        screen::WriteColored(Row, colour);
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
    runtime::random::Seed(now.hourMinute, now.secondHundredths);

    screen::PrepareScreen();

    ShortText programPath;
    runtime::stop::Check(platform::ProgramPath(programPath), ProgramPathCheck);
    LogoPath = ProgramDirectory(programPath);
    text::Append(LogoPath, LogoFiles[ChooseLogo()]);
    ShowRows(RowsBeforeCopy);

    CopyLogo(LogoPath);

    ShowRows(RowsAfterCopy);
    runtime::stop::EndRun();
}

}  // namespace installer
