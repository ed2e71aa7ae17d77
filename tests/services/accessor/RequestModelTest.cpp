// The shared request pieces: error codes, the trimming and case rules, the error pair, the
// line split of string lists.
#include "services/accessor/DBAccessor.h"
#include "services/common/RemoteRequest.h"

#include <gtest/gtest.h>

namespace marlox {
namespace {

// Each expected code is "02", then the task padded to three digits, then the step padded to two.
// For example, task 54 with step 5 gives "02" + "054" + "05" = "0205405". Task 1 with step 12
// gives "0200112".
TEST(TaskErrorCode, IsTwoThenTaskInThreeDigitsThenStepInTwo)
{
    struct Case {
        int task;
        int step;
        const char* code;
    };
    for (const Case& c : {Case{54, 5, "0205405"}, Case{70, 4, "0207004"}, Case{71, 7, "0207107"},
                          Case{166, 6, "0216606"}, Case{128, 0, "0212800"}, Case{1, 12, "0200112"}})
        EXPECT_EQ(TaskErrorCode(c.task, c.step), c.code) << c.task << "/" << c.step;
}

TEST(TrimControls, DropsBlanksAndControlCharactersAtBothEndsOnly)
{
    // Space, tab, CR, LF and 0x01 are all at or below 0x20, so they go from both ends. The space
    // inside "node 1" stays.
    EXPECT_EQ(TrimControls(" \t\r\n node 1\x01 "), "node 1");
    EXPECT_EQ(TrimControls("   "), "");
    EXPECT_EQ(TrimControls(""), "");
    // Bytes of multi-byte UTF-8 characters are above 0x20 and stay.
    EXPECT_EQ(TrimControls(" 节点 "), "节点");
}

TEST(SameText, IgnoresOnlyAsciiCase)
{
    EXPECT_TRUE(SameText("Node-A", "node-a"));
    EXPECT_FALSE(SameText("node", "node "));
    // Only ASCII letters fold, so the UTF-8 bytes of these two letters still differ.
    EXPECT_FALSE(SameText("Ä", "ä"));
}

TEST(ErrorPair, ReadingEmptiesIt)
{
    TErrorPair pair;
    pair.Set("0205405", "System not ready to commit task.");
    std::string code, text;
    pair.GetLastError(code, text);
    EXPECT_EQ(code, "0205405");
    EXPECT_EQ(text, "System not ready to commit task.");
    // The first read emptied the pair, so a second read gets two empty strings.
    pair.GetLastError(code, text);
    EXPECT_EQ(code, "");
    EXPECT_EQ(text, "");

    pair.Set("E1", "boom");
    EXPECT_EQ(pair.LastError(), "E1-boom");
    // LastError joins code and text with "-" and also empties the pair, so the second call reads
    // as a lone "-".
    EXPECT_EQ(pair.LastError(), "-");
}

TEST(SplitLines, FollowsStringListRules)
{
    using L = TStringList;
    EXPECT_EQ(SplitLines(""), L{});
    EXPECT_EQ(SplitLines("a"), L{"a"});
    EXPECT_EQ(SplitLines("a\r\nb\r\n"), (L{"a", "b"}));
    EXPECT_EQ(SplitLines("a\nb\rc"), (L{"a", "b", "c"}));
    // An empty line between breaks is kept. A break at the very end adds no empty line, as the
    // "a\r\nb\r\n" case shows.
    EXPECT_EQ(SplitLines("\r\n\r\nx"), (L{"", "", "x"}));
}

}  // namespace
}  // namespace marlox
