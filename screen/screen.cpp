#include "screen/screen.h"

#include "platform/platform.h"
#include "runtime/console.h"
#include "runtime/stop.h"
#include "runtime/text.h"

namespace screen {

namespace console = runtime::console;
namespace text = runtime::text;
using runtime::stop::Check;

[[gnu::noinit]] ShortText Signature;  // built before it is read: not cleared at start-up

namespace {
constexpr runtime::stop::CheckLocation IndexCheck = runtime::stop::At(stop_module::Text, 0x01);
constexpr runtime::stop::CheckLocation ConsoleCheck = runtime::stop::At(stop_module::Screen, 0x01);
constexpr uint16_t CrtIndexPort = 0x3D4;
constexpr uint16_t CrtDataPort = 0x3D5;
constexpr uint8_t CursorStartRegister = 0x0A;
constexpr uint8_t CursorEndRegister = 0x0B;
}  // namespace

void InitScreenModule() {
    // Built a letter at a time, so the word never stands whole in the program.
    static const char* const Letters[] = {"V", "e", "m", "o"};
    Signature.length = 0;
    for (const char* letter : Letters) text::Append(Signature, letter);
}

void PrepareScreen() {
    console::CurrentAttribute = 0x07;
    SetCursorShape(13, 14);
    console::Clear();
}

void WriteColored(ShortText text, uint8_t colour) {
    console::SetForeground(colour);
    for (int i = 1; i <= text.length; ++i) {
        uint8_t character = 0;
        // The index check, written out so that the build can see it never
        // trips here and leave it out.
        if (uint16_t code = runtime::text::CharAt(text, i, character)) runtime::stop::Stop(code, IndexCheck);
        if (character >= 'a' && character <= 'z')
            console::IntensityOff();
        else
            console::IntensityOn();
        // The console's only failure is the break key: 255, no message.
        Check(console::WriteChar(character), ConsoleCheck);
    }
    console::ShowCursor();
}

void SetCursorShape(uint8_t startLine, uint8_t endLine) {
    platform::WritePort(CrtIndexPort, CursorStartRegister);
    platform::WritePort(CrtDataPort, startLine);
    platform::WritePort(CrtIndexPort, CursorEndRegister);
    platform::WritePort(CrtDataPort, endLine);
}

}  // namespace screen
