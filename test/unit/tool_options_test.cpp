// What the host tools share about their command lines and their terminal:
// the prefix rule of long options, and the progress line cut to the width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/options.h"
#include "common/progress.h"

namespace {

const std::vector<std::string> Names = {"--fit", "--fill", "--stretch", "--dither", "--no-dither", "--output"};

TEST(OptionPrefixes, AnUnambiguousPrefixNamesItsOptionAndAnAmbiguousOneIsRefused) {
    struct Case {
        const char* written;
        const char* names;    // the option named; null when refused
        const char* refusal;  // what the refusal says
    } cases[] = {
        {"--fit", "--fit", nullptr},
        {"--fil", "--fill", nullptr},
        {"--st", "--stretch", nullptr},
        {"--o", "--output", nullptr},
        {"--d", "--dither", nullptr},  // --no-dither does not begin with it
        {"--f", nullptr, "ambiguous option --f (--fit, --fill)"},
        {"--fi", nullptr, "ambiguous option --fi (--fit, --fill)"},
        {"--", nullptr, "unknown option --"},
        {"--fits", nullptr, "unknown option --fits"},
        {"--bogus", nullptr, "unknown option --bogus"},
        {"-f", nullptr, "unknown option -f"},
    };
    for (const Case& c : cases) {
        auto named = tools::options::MatchLong(c.written, Names);
        if (c.names != nullptr) {
            ASSERT_TRUE(named) << c.written << ": " << named.why();
            EXPECT_EQ(*named, c.names) << c.written;
        } else {
            ASSERT_FALSE(named) << c.written;
            EXPECT_EQ(named.why(), c.refusal) << c.written;
        }
    }
    // A name that is whole wins over the longer names it begins.
    auto exact = tools::options::MatchLong("--dry", {"--dry", "--dry-run"});
    ASSERT_TRUE(exact);
    EXPECT_EQ(*exact, "--dry");
}

TEST(ProgressLine, IsCutToFewerCharactersThanTheTerminalHasColumns) {
    const std::string line = "mklogo: making LOGO1.SYS from a-picture-with-a-long-name.png (3 s)";
    for (int columns : {2, 10, 40, 65, 66, 67})
        EXPECT_EQ(tools::progress::detail::Fitted(line, columns), line.substr(0, columns - 1)) << columns;
    EXPECT_EQ(tools::progress::detail::Fitted(line, 68), line);
    EXPECT_EQ(tools::progress::detail::Fitted(line, 200), line);
    EXPECT_EQ(tools::progress::detail::Fitted(line, 0), line) << "width unknown";
}

}  // namespace
