#include <gtest/gtest.h>

#include "fake_platform.h"
#include "platform/file_name.h"
#include "runtime/text.h"

namespace {

namespace text = runtime::text;

using fake::String;

TEST(ShortText, LiteralsAndConcatenationAreCutAt255) {
    std::string long300(300, 'x');
    EXPECT_EQ(text::Text(long300.c_str()).length, 255);
    ShortText a = fake::Text(std::string(200, 'a'));
    ShortText b = fake::Text(std::string(100, 'b'));
    text::Append(a, b);
    EXPECT_EQ(String(a), std::string(200, 'a') + std::string(55, 'b'));
    ShortText path = text::Text("C:\\");
    text::Append(path, text::Text("LOGO1.SYS"));
    EXPECT_EQ(String(path), "C:\\LOGO1.SYS");
    text::Append(path, std::string(300, 'y').c_str());
    EXPECT_EQ(String(path), "C:\\LOGO1.SYS" + std::string(255 - 12, 'y'));
    EXPECT_EQ(text::Text("").length, 0);
}

TEST(ShortText, PieceClampsStartCountAndEnd) {
    struct Case {
        int start, count;
        const char* expected;
    } cases[] = {
        {1, 3, "abc"},   {3, 2, "cd"},  {0, 2, "ab"},     {-5, 2, "ab"},  {4, 10, "def"},
        {6, 1, "f"},     {7, 1, ""},    {100, 5, ""},     {2, -1, ""},    {1, 0, ""},
        {-3, 255, "abcdef"},
    };
    ShortText source = text::Text("abcdef");
    for (const Case& c : cases)
        EXPECT_EQ(String(text::Piece(source, c.start, c.count)), c.expected) << c.start << "," << c.count;
}

TEST(ShortText, IndexOutsideTheTextGives201) {
    ShortText source = text::Text("abc");
    uint8_t character = 0;
    EXPECT_EQ(text::CharAt(source, 1, character), 0);
    EXPECT_EQ(character, 'a');
    EXPECT_EQ(text::CharAt(source, 3, character), 0);
    EXPECT_EQ(character, 'c');
    for (int position : {0, 4, -1}) EXPECT_EQ(text::CharAt(source, position, character), 201) << position;
}

// Both targets hold a name this way before it reaches the system.
TEST(FileName, HeldWholeUpTo79CharactersWithoutAZero) {
    struct Case {
        std::string path;
        bool held;
    } cases[] = {
        {std::string(79, 'A'), true},
        {std::string(80, 'A'), false},
        {"", true},
        {std::string("C:\\LO\0GO.SYS", 12), false},
    };
    for (const Case& c : cases) {
        char name[platform::FileNameCapacity];
        EXPECT_EQ(platform::HoldFileName(fake::Text(c.path), name), c.held) << c.path.size();
        if (c.held) {
            EXPECT_EQ(std::string(name), c.path);
        }
    }
}

}  // namespace
