#include <gtest/gtest.h>

#include "fake_platform.h"
#include "runtime/console.h"
#include "runtime/stop.h"

namespace {

using fake::machine;
namespace console = runtime::console;

// The characters, then the cursor put where they end, as a text is shown.
void Write(const std::string& characters) {
    for (char c : characters) console::WriteChar(static_cast<uint8_t>(c));
    console::ShowCursor();
}

struct Position {
    int column, line;
};

// One case: a window, where writing starts, what is written, where the write
// position ends and how many times the window scrolled.
struct MoveCase {
    const char* name;
    int width, height;
    Position start;
    std::string written;
    Position end;
    int scrolls;
};

TEST(Console, WritePositionWrapsScrollsAndMoves) {
    const MoveCase cases[] = {
        {"plain text", 10, 4, {0, 0}, "abc", {3, 0}, 0},
        {"last column wraps at once", 10, 4, {0, 0}, std::string(10, 'x'), {0, 1}, 0},
        {"last cell of the bottom line scrolls at once", 10, 4, {0, 3}, std::string(10, 'x'), {0, 3}, 1},
        {"full line then CR LF leaves an empty line", 10, 4, {0, 0}, std::string(10, 'x') + "\r\n", {0, 2}, 0},
        {"LF keeps the column", 10, 4, {0, 0}, "ab\n", {2, 1}, 0},
        {"LF on the bottom line scrolls", 10, 4, {0, 3}, "ab\n", {2, 3}, 1},
        {"CR never scrolls", 10, 4, {0, 3}, "abc\r", {0, 3}, 0},
        {"BS moves left", 10, 4, {0, 0}, "abc\b", {2, 0}, 0},
        {"BS stops at the left edge", 10, 4, {0, 0}, "\b\b", {0, 0}, 0},
        {"BEL leaves the position", 10, 4, {0, 0}, "a\a", {1, 0}, 0},
        {"TAB is a glyph", 10, 4, {0, 0}, "\t", {1, 0}, 0},
    };
    for (const MoveCase& c : cases) {
        fake::Reset(c.width, c.height);
        Write(std::string(c.start.line, '\n'));
        Write(c.written);
        EXPECT_EQ(machine.cursorColumn, c.end.column) << c.name;
        EXPECT_EQ(machine.cursorLine, c.end.line) << c.name;
        EXPECT_EQ(machine.scrolls, c.scrolls) << c.name;
    }
}

TEST(Console, CellsGetTheAttributeInForceAndControlsDrawNothing) {
    fake::Reset(10, 3);
    console::CurrentAttribute = 0x1E;
    Write("A\a");
    console::CurrentAttribute = 0x07;
    Write("\x01\xB0");
    EXPECT_EQ(machine.screen[0][0].character, 'A');
    EXPECT_EQ(machine.screen[0][0].attribute, 0x1E);
    EXPECT_EQ(machine.screen[0][1].character, 0x01);  // codes other than 7, 8, 10, 13 are glyphs
    EXPECT_EQ(machine.screen[0][2].character, 0xB0);
    EXPECT_EQ(machine.screen[0][2].attribute, 0x07);
    EXPECT_EQ(machine.bells, 1);
}

TEST(Console, ScrollingAndClearingUseTheCurrentAttribute) {
    fake::Reset(4, 2);
    Write("abcd");  // wraps to line 1
    console::CurrentAttribute = 0x4F;
    Write("efgh");  // the last cell scrolls at once
    EXPECT_EQ(fake::LineText(0), "efgh");
    EXPECT_EQ(fake::LineText(1), "    ");
    EXPECT_EQ(machine.screen[1][0].attribute, 0x4F);
    console::Clear();
    console::ShowCursor();
    EXPECT_EQ(machine.screen[0][0].character, ' ');
    EXPECT_EQ(machine.screen[0][0].attribute, 0x4F);
    EXPECT_EQ(machine.cursorColumn, 0);
    EXPECT_EQ(machine.cursorLine, 0);
}

// Moving the cursor is a BIOS call on DOS: the cursor stays while the
// characters go out and catches up once, when it is shown.
TEST(Console, TheCursorCatchesUpOnceWhenShown) {
    fake::Reset(10, 4);
    console::Clear();
    for (char c : std::string("ab\r\ncd")) console::WriteChar(static_cast<uint8_t>(c));
    EXPECT_EQ(machine.cursorMoves, 0);
    EXPECT_EQ(machine.cursorColumn, 0);
    EXPECT_EQ(machine.cursorLine, 0);
    console::ShowCursor();
    EXPECT_EQ(machine.cursorMoves, 1);
    EXPECT_EQ(machine.cursorColumn, 2);
    EXPECT_EQ(machine.cursorLine, 1);
}

TEST(Console, ForegroundAndIntensityRules) {
    struct Case {
        uint8_t before, colour, after;
    } cases[] = {
        {0x07, 4, 0x04},  {0x7F, 4, 0x74},  {0x87, 2, 0x02},  {0x07, 16, 0x80},
        {0x07, 20, 0x84}, {0x30, 31, 0xBF}, {0x07, 255, 0x8F},
    };
    for (const Case& c : cases) {
        console::CurrentAttribute = c.before;
        console::SetForeground(c.colour);
        EXPECT_EQ(console::CurrentAttribute, c.after) << int(c.before) << " " << int(c.colour);
    }
    console::CurrentAttribute = 0x14;
    console::IntensityOn();
    EXPECT_EQ(console::CurrentAttribute, 0x1C);
    console::IntensityOff();
    EXPECT_EQ(console::CurrentAttribute, 0x14);
}

TEST(Console, BreakIsTakenAfterTheNextCharacter) {
    fake::Reset(20, 5);
    Write("Done.");
    machine.breakKeyPending = true;
    EXPECT_EQ(console::WriteChar('X'), 255) << "the next character shown takes the break";
    EXPECT_EQ(machine.cursorColumn, 0) << "the cursor is put after \"^C\" and CR LF";
    EXPECT_EQ(machine.cursorLine, 1);
    EXPECT_EQ(console::WriteChar('Y'), 0) << "and only once";
    EXPECT_EQ(fake::LineText(0).substr(0, 9), "Done.X^C ");
    EXPECT_EQ(fake::LineText(1).substr(0, 2), "Y ");
    EXPECT_EQ(machine.keysDiscarded, 1);
    EXPECT_EQ(machine.standardOutput, "") << "no stop message";
}

// How the run ends: 0 normally, 255 when a break is pending as the output
// closes (then "^C" follows the last line), never without a stop.
TEST(Console, TheEndOfTheRunTakesAPendingBreak) {
    for (bool pending : {false, true}) {
        fake::Reset(20, 5);
        Write("Done.\r\n");
        machine.breakKeyPending = pending;
        EXPECT_EQ(fake::ExitStatusOf([] { runtime::stop::EndRun(); }), pending ? 255 : 0);
        EXPECT_EQ(fake::LineText(1).substr(0, 3), pending ? "^C " : "   ");
        EXPECT_EQ(machine.cursorLine, pending ? 2 : 1);
        EXPECT_EQ(machine.keysDiscarded, pending ? 1 : 0);
        EXPECT_EQ(machine.standardOutput, "");
    }
}

}  // namespace
