#include "installer/installer.h"

#include "platform/platform.h"
#include "platform/random.h"
#include "platform/stop.h"
#include "screen/screen.h"

namespace installer {

const char* const LogoFiles[LogoCount + 1] = {nullptr, "LOGO1.SYS", "LOGO2.SYS", "LOGO3.SYS"};
const char* const TargetPath = "c:\\logo.sys";

namespace {

// The maker's lines of the closing block.
const char* const Notice = " - the start logo is in place.";
const char* const MakerEmail = "vemo@voran.example";
const char* const MakerWeb = "http://www.voran.example/";

constexpr int LogoNameLength = 9;

ShortText LogoPath;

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

int ChooseLogo() { return static_cast<int>(platform::Random(LogoCount)) + 1; }

void RunInstaller() {
    using text::Concat;
    using text::Text;
    using screen::Signature;
    using screen::WriteColored;

    platform::TimeOfDay now = platform::ReadClock();
    platform::SeedRandom(now.hour, now.minute, now.second, now.hundredths);

    screen::PrepareScreen();

    ShortText line = Concat(Concat(Text("\r\n "), Signature), Text(" VORAN Start Logo for Windows\r\n\r\n"));
    WriteColored(line, 1);
    WriteColored(Text("Windows Boot Drive: "), 4);
    WriteColored(Text("C:\r\n"), 7);

    ShortText directory = ProgramDirectory(platform::ProgramPath());
    LogoPath = Concat(directory, Text(LogoFiles[ChooseLogo()]));

    WriteColored(Text("        Logos Path: "), 2);
    line = Concat(text::Piece(LogoPath, 1, LogoPath.length - LogoNameLength), Text("\r\n"));
    WriteColored(line, 7);
    ShortText name = text::Piece(LogoPath, LogoPath.length - (LogoNameLength - 1), LogoNameLength);
    line = Concat(Concat(Text("\r\n Wait for copy "), name), Text(" ...\r\n\r\n"));
    WriteColored(line, 7);

    CopyLogo(LogoPath, Text(TargetPath));

    WriteColored(Concat(Concat(Signature, Text(Notice)), Text("\r\n\r\n")), 3);
    WriteColored(Text("E-Mail: "), 5);
    WriteColored(Concat(Text(MakerEmail), Text("\r\n")), 6);
    WriteColored(Text("   WWW: "), 5);
    WriteColored(Concat(Text(MakerWeb), Text("\r\n")), 6);
    WriteColored(Text("\r\nDone.\r\n"), 7);

    platform::EndRun();
}

}  // namespace installer
