// The mobile-number check, line-break removal, MD5, day differences and person numbers.
#include "shell/util/TextRoutines.h"

#include "link/core/ConvertError.h"

#include <gtest/gtest.h>

#include <set>

namespace marlox {
namespace {

// The cases pin down the check: 11 digits with 138, 148 or 199 in front pass and 128 fails; 10 or
// 12 digits fail; one trailing blank still passes, but a leading blank or tab, or any other
// non-digit inside, fails.
TEST(IsValidMobile, ElevenDigitsWithAKnownPrefix)
{
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"13812345678", true},  {"14812345678", true},   {"19912345678", true},
        {"12812345678", false}, {"1381234567", false},   {"138123456789", false},
        {"13812345678 ", true}, {" 1381234567", false},  {"\t13812345678", false},
        {"13-12345678", false}, {"13+12345678", false},  {"13$1234567F", false},
        {"138 2345678", false}, {"1381234567一", false}, {"", false},
    };
    // The text is printed in quotes so that a failing case shows its blanks and tabs.
    for (const auto& c : cases)
        EXPECT_EQ(IsValidMobile(c.text), c.valid) << '"' << c.text << '"';
}

TEST(StripCrLf, RemovesEveryCrAndLf)
{
    EXPECT_EQ(StripCrLf("a\r\nb"), "ab");
    EXPECT_EQ(StripCrLf("\r张\n\n三\r"), "张三");
    // Only CR and LF go; a tab stays.
    EXPECT_EQ(StripCrLf("a\tb"), "a\tb");
}

TEST(Md5Hex, LowerCaseHexOfTheBytes)
{
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Md5Hex("The quick brown fox jumps over the lazy dog"),
              "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(DayDiff, WholeDaysTruncatedTowardZero)
{
    // 10.25 days give 10, and 9.75 days give 9, not 10: the fraction is cut off, not rounded.
    // Reversed, -9.75 gives -9 rather than -10, and a difference too large for an int gives its
    // maximum.
    EXPECT_EQ(DayDiff(45000.75, 44990.5), 10);
    EXPECT_EQ(DayDiff(45000.25, 44990.5), 9);
    EXPECT_EQ(DayDiff(44990.5, 45000.25), -9);
    EXPECT_EQ(DayDiff(45000.9, 45000.0), 0);
    EXPECT_EQ(DayDiff(1e300, 0), std::numeric_limits<int>::max());
}

TEST(MakeEmpNo, RandomDigitsAroundThePaddedId)
{
    // The source always returns r, so the digits around the id are known.
    const auto fixed = [](std::uint32_t r) { return [r] { return r; }; };
    // 12345 gives its first two digits "12" in front of the id padded to five digits "00007" and
    // its last three digits "345" after it; 42 is taken as 00042.
    EXPECT_EQ(MakeEmpNo("7", fixed(12345)), "1200007345");
    EXPECT_EQ(MakeEmpNo("7", fixed(42)), "0000007042");
    EXPECT_EQ(MakeEmpNo("00123", fixed(99999)), "9900123999");
    EXPECT_EQ(MakeEmpNo("1234567", fixed(50001)), "501234567001");
    // 131415 counts as 31415, giving "31", the six-digit id as it is, then "415"; an id longer
    // than five digits is not cut either.
    EXPECT_EQ(MakeEmpNo("100000", fixed(100000 + 31415)), "3110000041"
                                                          "5");
    EXPECT_THROW(MakeEmpNo("12a", fixed(1)), EConvertError);
    EXPECT_THROW(MakeEmpNo("", fixed(1)), EConvertError);

    // The default source: ten characters with the id in the middle, and it varies.
    std::set<std::string> seen;
    // Twenty draws from the default source should not all be the same number.
    for (int i = 0; i < 20; ++i) {
        const std::string no = MakeEmpNo("42");
        ASSERT_EQ(no.size(), 10u);
        EXPECT_EQ(no.substr(2, 5), "00042");
        seen.insert(no);
    }
    EXPECT_GT(seen.size(), 1u);
}

}  // namespace
}  // namespace marlox
