// The writer: quoting, number texts and the two layouts, against texts written out by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "link/json/VelJSon.h"

namespace marlox {
namespace {

TEST(JSonWriter, Quote)
{
    using namespace std::string_literals;
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", R"("")"},
        {R"(a"b\c)", R"("a\"b\\c")"},
        {"</tag>", R"("<\/tag>")"},
        {"a/b", R"("a/b")"},
        {"x\x01y\x1F", R"("x\u0001y\u001F")"},
        {"\0"s, R"("\u0000")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\x7F\xE4\xB8\xAD", "\"\x7F\xE4\xB8\xAD\""},
        // Longer texts are scanned a word at a time: bytes to escape in every lane.
        {"0123456789abcdef\"0123456</x>9\x1F", R"("0123456789abcdef\"0123456<\/x>9\u001F")"},
        {"http://example.com/qua/showerweima.qua?data=1/2",
         R"("http://example.com/qua/showerweima.qua?data=1/2")"},
        {"1234567\\", R"("1234567\\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TVelJSon::quote(c.in), c.out);
        // The compact writer quotes keys and values the same way.
        TVelJSon o;
        // An empty input cannot serve as the key here, so "k" is used instead, and the expected
        // text swaps in "k" for the key the same way.
        o.Put(c.in.empty() ? "k" : c.in, c.in);
        EXPECT_EQ(o.toString(), "{" + (c.in.empty() ? R"("k")" : c.out) + ":" + c.out + "}");
    }
}

TEST(JSonWriter, QuoteInBig5LeavesSecondBytesAlone)
{
    // Under code page 950, the 0x5C that trails the 0xA5 lead byte is kept as is, while a lone
    // quote or backslash is still escaped. The code page is a process-wide setting, so all three
    // texts are quoted before it is set back to 65001.
    SetJSonCodePage(950);
    const std::string big5 = TVelJSon::quote("\xA5\x5C");
    const std::string leading = TVelJSon::quote("\"a");
    const std::string plain = TVelJSon::quote("a\\");
    SetJSonCodePage(65001);
    EXPECT_EQ(big5, "\"\xA5\x5C\"");
    EXPECT_EQ(leading, R"("\"a")");
    EXPECT_EQ(plain, R"("a\\")");
    // Back under 65001, the same two bytes get their 0x5C doubled as a backslash.
    EXPECT_EQ(TVelJSon::quote("\xA5\x5C"), "\"\xA5\\\\\"");
}

// Integers lose their fraction. The exponent form "1E-5" starts below 0.0001 and at 1E15 and
// above. At most 15 significant digits are kept, so 123456789012345.67 rounds to ...346. Infinity
// and NaN become null.
TEST(JSonWriter, NumberToString)
{
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {2.0, "2"},
        {0.1, "0.1"},
        {-0.25, "-0.25"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.5e-7, "1.5E-7"},
        {1e20, "1E20"},
        {1e15, "1E15"},
        {999999999999999.0, "999999999999999"},
        {123456789012345.67, "123456789012346"},
        {1.0 / 3.0, "0.333333333333333"},
        {0.0, "0"},
        {-1.5e300, "-1.5E300"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const auto& c : cases) {
        TJSonDouble d(c.value);
        EXPECT_EQ(TVelJSon::NumberToString(&d), c.text) << c.value;
    }
    TJSonInteger i(-42);
    TJSonInt64 l(-9223372036854775807LL - 1);
    EXPECT_EQ(TVelJSon::NumberToString(&i), "-42");
    EXPECT_EQ(TVelJSon::NumberToString(&l), "-9223372036854775808");
    // A null pointer gives an empty text, whereas ValueToString(nullptr) below gives "null".
    EXPECT_EQ(TVelJSon::NumberToString(nullptr), "");
}

TEST(JSonWriter, CompactForms)
{
    TVelJSon o;
    // Put returns the object so calls chain, and keys come out in the order they were put.
    o.Put("s", "v").Put("i", 1).Put("d", 2.5).Put("t", true).Put("f", false);
    o.Put("n", JsonValuePtr(TVelJSon::JNULL()));
    o.Put("o", MakeJSon<TVelJSon>());
    auto a = MakeJSon<TVelJSonArray>();
    a->put(nullptr).put("x");
    o.Put("a", std::move(a));
    EXPECT_EQ(o.toString(),
              R"({"s":"v","i":1,"d":2.5,"t":true,"f":false,"n":null,"o":{},"a":[null,"x"]})");
    EXPECT_EQ(o.AsString(), o.ToString0());
    EXPECT_EQ(TVelJSon::ValueToString(nullptr), "null");
    // The single-quoted 'a' is read as a string, and each element is written in JSON form between
    // the separators.
    EXPECT_EQ(TVelJSonArray("[1,'a',null]").join(" | "), R"(1 | "a" | null)");
}

TEST(JSonWriter, IndentedForms)
{
    TVelJSon o(R"({"a":1,"b":[1,2]})");
    // ToString3(indent, level) breaks lines with CRLF, and each nested level adds indent spaces:
    // here a at 3 spaces, the array items at 6, "]" at 3.
    EXPECT_EQ(o.ToString3(3, 0),
              "{\r\n   \"a\": 1,\r\n   \"b\": [\r\n      1,\r\n      2\r\n   ]\r\n}");
    EXPECT_EQ(o.ToString2(3), o.ToString3(3, 0));
    // The single-member containers in these cases stay on one line. In the case with level 4 and
    // indent 2, the two inner members sit at 6 spaces and "}" at 4.
    EXPECT_EQ(TVelJSon(R"({"a":1})").ToString3(3, 0), R"({"a": 1})");
    EXPECT_EQ(TVelJSon(R"({"a":{}})").ToString3(3, 0), R"({"a": {}})");
    EXPECT_EQ(TVelJSon(R"({"a":{}})").toString(), R"({"a":{}})");
    EXPECT_EQ(TVelJSon(R"({"a":{"x":1,"y":[]}})").ToString3(2, 4),
              "{\"a\": {\r\n      \"x\": 1,\r\n      \"y\": []\r\n    }}");
    EXPECT_EQ(TVelJSonArray(R"([{"k":"v"}])").toString3(3, 0), R"([{"k": "v"}])");
    EXPECT_EQ(TVelJSonArray("[1,[2,3]]").toString2(1), "[\r\n 1,\r\n [\r\n  2,\r\n  3\r\n ]\r\n]");
    EXPECT_EQ(TVelJSonArray("[]").toString3(3, 3), "[]");
}

TEST(JSonWriter, TextSurvivesCopyByText)
{
    // Control bytes are escaped, so a copy through the text keeps them.
    TVelJSon o;
    o.Put("k", "line1\nline2\ttab\r\x01");
    EXPECT_EQ(o.toString(), R"({"k":"line1\nline2\ttab\r\u0001"})");
    const auto copy = o.Clone();
    EXPECT_EQ(static_cast<const TVelJSon&>(*copy).GetString("k"), "line1\nline2\ttab\r\x01");
}

}  // namespace
}  // namespace marlox
