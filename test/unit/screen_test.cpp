#include <gtest/gtest.h>

#include "fake_platform.h"
#include "runtime/console.h"
#include "screen/screen.h"

namespace {

namespace console = runtime::console;

using fake::machine;

// The attribute each written cell got, as one string of hex digits.
std::string Colours(int line, int count) {
    std::string result;
    for (int column = 0; column < count; ++column) result += "0123456789ABCDEF"[machine.screen[line][column].attribute & 0xF];
    return result;
}

TEST(Screen, LowerCaseLettersDimEverythingElseBright) {
    struct Case {
        std::string text;
        uint8_t colour;
        std::string colours;  // foreground per character
    } cases[] = {
        {"Windows Boot Drive: ", 4, "C444444CC444CC4444CC"},
        {"Done.", 7, "F777F"},
        {"C:", 7, "FF"},
        {"az{`AZ09", 2, "22AAAAAA"},
        {"\x80\xE9z", 1, "991"},
    };
    for (const Case& c : cases) {
        fake::Reset();
        screen::WriteColored(fake::Text(c.text), c.colour);
        EXPECT_EQ(Colours(0, static_cast<int>(c.text.size())), c.colours) << c.text;
    }
}

TEST(Screen, ColourSetsTheForegroundEvenForAnEmptyTextAndKeepsLastIntensity) {
    fake::Reset();
    console::CurrentAttribute = 0x07;
    screen::WriteColored(fake::Text(""), 5);
    EXPECT_EQ(console::CurrentAttribute, 0x05);
    EXPECT_EQ(machine.cursorColumn, 0);

    screen::WriteColored(fake::Text("Ab"), 6);
    EXPECT_EQ(machine.cursorColumn, 2) << "the cursor ends where the text does";
    EXPECT_EQ(console::CurrentAttribute, 0x06) << "ends in a lower-case letter: intensity clear";
    screen::WriteColored(fake::Text("ab\r\n"), 6);
    EXPECT_EQ(console::CurrentAttribute, 0x0E) << "ends in CR LF: intensity set";
}

TEST(Screen, ColourOf16OrMoreBlinksWithTheSameRule) {
    fake::Reset();
    screen::WriteColored(fake::Text("aA"), 20);
    EXPECT_EQ(machine.screen[0][0].attribute, 0x84);
    EXPECT_EQ(machine.screen[0][1].attribute, 0x8C);
    screen::WriteColored(fake::Text("aA"), 31);
    EXPECT_EQ(machine.screen[0][2].attribute, 0x87);
    EXPECT_EQ(machine.screen[0][3].attribute, 0x8F);
}

TEST(Screen, PrepareScreenGreyOnBlackUnderlineCursorCleared) {
    fake::Reset();
    console::CurrentAttribute = 0x5A;
    screen::WriteColored(fake::Text("junk\r\n\r\n"), 3);
    screen::PrepareScreen();
    EXPECT_EQ(console::CurrentAttribute, 0x07);
    const std::vector<std::pair<uint16_t, uint8_t>> expected = {{0x3D4, 0x0A}, {0x3D5, 13}, {0x3D4, 0x0B}, {0x3D5, 14}};
    EXPECT_EQ(machine.ports, expected);
    for (int line = 0; line < machine.height; ++line)
        for (int column = 0; column < machine.width; ++column) {
            EXPECT_EQ(machine.screen[line][column].character, ' ');
            EXPECT_EQ(machine.screen[line][column].attribute, 0x07);
        }
    console::ShowCursor();  // the cursor follows the write position home
    EXPECT_EQ(machine.cursorColumn, 0);
    EXPECT_EQ(machine.cursorLine, 0);
}

TEST(Screen, SignatureIsBuiltAtStartUp) {
    screen::InitScreenModule();
    EXPECT_EQ(fake::String(screen::Signature), "Vemo");
}

}  // namespace
