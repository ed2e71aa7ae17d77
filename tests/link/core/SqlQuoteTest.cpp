// SQL literals and identifiers: the exact text each helper writes, and what each refuses.
#include <gtest/gtest.h>

#include <string>

#include "link/core/SqlQuote.h"

namespace marlox {
namespace {

TEST(SqlQuote, DoublesQuotesAndKeepsEverythingElse)
{
    // Each pair is the raw input and the exact literal SqlQuote must produce.
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"", "''"},
        {"abc", "'abc'"},
        {"O'Brien", "'O''Brien'"},
        {"''", "''''''"},
        {"a\\b", "'a\\b'"},  // a backslash is an ordinary character under NO_BACKSLASH_ESCAPES
        {"x' OR '1'='1", "'x'' OR ''1''=''1'"},
        {"张三；--", "'张三；--'"},
        {"line\r\nbreak", "'line\r\nbreak'"},
    };
    // The text is wrapped in single quotes and each quote is doubled. Backslashes, line breaks and
    // other bytes pass through unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(SqlQuote(c.in), c.out) << c.in;
}

TEST(SqlQuote, RefusesNul)
{
    // A NUL byte makes both helpers throw ESqlTextError.
    EXPECT_THROW(SqlQuote(std::string_view("a\0b", 3)), ESqlTextError);
    EXPECT_THROW(SqlQuoteLike(std::string_view("\0", 1), TLikeMatch::Exact), ESqlTextError);
}

TEST(SqlQuote, LikePatternsEscapeWildcardsAndTheEscape)
{
    // '!' is the escape: '%', '_' and '!' each get a '!' in front, and the match mode adds '%' at
    // the start, the end or both.
    EXPECT_EQ(SqlQuoteLike("01", TLikeMatch::Prefix), "'01%' ESCAPE '!'");
    EXPECT_EQ(SqlQuoteLike("50%_a!", TLikeMatch::Contains), "'%50!%!_a!!%' ESCAPE '!'");
    // Quotes are still doubled inside a LIKE pattern.
    EXPECT_EQ(SqlQuoteLike("it's", TLikeMatch::Suffix), "'%it''s' ESCAPE '!'");
    EXPECT_EQ(SqlQuoteLike("a_b", TLikeMatch::Exact), "'a!_b' ESCAPE '!'");
}

TEST(SqlQuote, NumbersAndDateTimes)
{
    EXPECT_EQ(SqlNumber(-42), "-42");
    // INT64_MIN is written in full with its sign.
    EXPECT_EQ(SqlNumber(INT64_MIN), "-9223372036854775808");
    // 2026-12-12 08:30:15.250
    EXPECT_EQ(SqlDateTime(46368.0 + (8 * 3600 + 30 * 60 + 15.25) / 86400.0),
              "'2026-12-12 08:30:15.250'");
    // A date-time outside the encodable range throws instead of writing text.
    EXPECT_THROW(SqlDateTime(1e9), ESqlTextError);
}

TEST(SqlQuote, IdentifiersAreCheckedAndBackQuoted)
{
    for (std::string_view good : {"a", "C_dizhi", "EmpNo", "x1_2"}) {
        EXPECT_TRUE(IsSqlIdentifier(good)) << good;
        // A good identifier is wrapped in back quotes unchanged.
        EXPECT_EQ(SqlIdentifier(good), std::string("`").append(good) + "`");
    }
    EXPECT_TRUE(IsSqlIdentifier(std::string(64, 'a')));
    // Identifiers must start with an ASCII letter, continue with letters, digits or '_', and be at
    // most 64 bytes. Anything else is refused by the check and throws from SqlIdentifier.
    for (std::string_view bad : {"", "1a", "_a", "a b", "a`b", "a;drop", "名字", "a-b", "a.b"}) {
        EXPECT_FALSE(IsSqlIdentifier(bad)) << bad;
        EXPECT_THROW(SqlIdentifier(bad), ESqlTextError) << bad;
    }
    EXPECT_FALSE(IsSqlIdentifier(std::string(65, 'a')));
}

}  // namespace
}  // namespace marlox
