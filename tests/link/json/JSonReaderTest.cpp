// The reader: lenient syntax, number typing, escapes, error texts and hostile input.

#include <gtest/gtest.h>

#include <string>

#include "link/json/VelJSon.h"

namespace marlox {
namespace {

// Returns the ParseException text from building an object, or an array when array is set, or a
// marker if parsing succeeds. Other exceptions pass through to the test.
std::string ParseError(std::string_view text, bool array = false)
{
    try {
        if (array)
            TVelJSonArray a(text);
        else
            TVelJSon o(text);
    } catch (const ParseException& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(JSonReader, LenientObjectForms)
{
    // Unquoted keys, single quotes, "=" and "=>" separators, ";" between members, an empty array
    // slot and trailing commas are all accepted.
    TVelJSon o("{a: 'x y', b = 2; \"c\" => [1,,3,],}");
    ASSERT_EQ(o.Length(), 3);
    EXPECT_EQ(o.Get("a").kind(), JSonKind::String);
    EXPECT_EQ(o.GetString("a"), "x y");
    EXPECT_EQ(o.Get("b").kind(), JSonKind::Integer);
    EXPECT_EQ(o.GetInt("b"), 2);
    const auto& c = o.GetJSonArray("c");
    ASSERT_EQ(c.length(), 3);
    EXPECT_EQ(c.getInt(0), 1);
    EXPECT_EQ(c.opt(1), nullptr);
    EXPECT_EQ(c.getInt(2), 3);
    // The output is written back in strict compact form.
    EXPECT_EQ(o.toString(), R"({"a":"x y","b":2,"c":[1,null,3]})");
}

TEST(JSonReader, ArrayEntriesAndSeparators)
{
    struct Case {
        const char* text;
        const char* compact;
    } cases[] = {
        {"[]", "[]"},       {"[,]", "[null]"},
        {"[1,]", "[1]"},    {"[1,,2]", "[1,null,2]"},
        {"[1;2]", "[1,2]"}, {"[true, TRUE, Null, nil]", R"([true,true,null,"nil"])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TVelJSonArray(c.text).toString(), c.compact) << c.text;
    }
    TVelJSonArray empties("[,]");
    EXPECT_EQ(empties.length(), 1);
    EXPECT_TRUE(empties.isNull(0));
}

TEST(JSonReader, BooleansAndNullAreTheSharedValues)
{
    TVelJSonArray a("[true, FALSE, Null]");
    // Parsed literals are the shared objects themselves, compared by address.
    EXPECT_EQ(&a.get(0), TJSonBoolean::True());
    EXPECT_EQ(&a.get(1), TJSonBoolean::False());
    EXPECT_EQ(&a.get(2), TVelJSon::JNULL());
}

TEST(JSonReader, NumberTyping)
{
    // Hex that fits 32 bits wraps (0xFFFFFFFF gives -1), and wider hex becomes Int64. An integer
    // too large even for 64 bits becomes a Double, and 1e999, which overflows a double, stays a
    // string.
    struct Case {
        const char* token;
        JSonKind kind;
        const char* text;
    } cases[] = {
        {"0", JSonKind::Integer, "0"},
        {"-0", JSonKind::Integer, "0"},
        {"+5", JSonKind::Integer, "5"},
        {"05", JSonKind::Integer, "5"},
        {"2147483647", JSonKind::Integer, "2147483647"},
        {"-2147483648", JSonKind::Integer, "-2147483648"},
        {"2147483648", JSonKind::Int64, "2147483648"},
        {"98765432109", JSonKind::Int64, "98765432109"},
        {"0x1A", JSonKind::Integer, "26"},
        {"0xFF", JSonKind::Integer, "255"},
        {"0xFFFFFFFF", JSonKind::Integer, "-1"},
        {"0x100000000", JSonKind::Int64, "4294967296"},
        {"0xZZ", JSonKind::String, "0xZZ"},
        {"1.0", JSonKind::Double, "1"},
        {"1e3", JSonKind::Double, "1000"},
        {"1E-3", JSonKind::Double, "0.001"},
        {"-0.25", JSonKind::Double, "-0.25"},
        {".5", JSonKind::Double, "0.5"},
        {"99999999999999999999", JSonKind::Double, "1E20"},
        {"12abc", JSonKind::String, "12abc"},
        {"-", JSonKind::String, "-"},
        {"1.2.3", JSonKind::String, "1.2.3"},
        {"1 2", JSonKind::String, "1 2"},
        {"-inf", JSonKind::String, "-inf"},
        {"1e999", JSonKind::String, "1e999"},
        {"abc", JSonKind::String, "abc"},
    };
    for (const auto& c : cases) {
        TVelJSonArray a(std::string("[") + c.token + "]");
        ASSERT_EQ(a.length(), 1) << c.token;
        EXPECT_EQ(a.get(0).kind(), c.kind) << c.token;
        EXPECT_EQ(a.getString(0), c.text) << c.token;
    }
}

TEST(JSonReader, StringEscapes)
{
    TVelJSon o(
        R"({"k":"line1\nline2", "e":"\b\f\r\t\/\q\\\"", "s":'say "hi"', "u":"\u4E2D\u0041"})");
    EXPECT_EQ(o.GetString("k"), "line1\nline2");
    // An unknown escape such as \q gives the letter itself.
    EXPECT_EQ(o.GetString("e"), "\b\f\r\t/q\\\"");
    EXPECT_EQ(o.GetString("s"), "say \"hi\"");
    EXPECT_EQ(o.GetString("u"), "\xE4\xB8\xAD"
                                "A");
    // Raw line breaks inside a quoted string are dropped.
    EXPECT_EQ(TVelJSon("{\"a\":\"x\r\ny\"}").GetString("a"), "xy");
    // Other control bytes and bytes of 0x80 and above pass through unchanged.
    EXPECT_EQ(TVelJSon("{\"a\":\"\x01\xFF\"}").GetString("a"), "\x01\xFF");
}

TEST(JSonReader, SurrogatePairsBecomeOneCharacter)
{
    // A pair of surrogate escapes forms one four-byte character. A lone high or low surrogate
    // becomes one fixed three-byte sequence.
    TVelJSonArray a(R"(["\uD83D\uDE00", "\uD83D", "\uDE00x"])");
    EXPECT_EQ(a.getString(0), "\xF0\x9F\x98\x80");
    EXPECT_EQ(a.getString(1), "\xEF\xBF\xBD");
    EXPECT_EQ(a.getString(2), "\xEF\xBF\xBD"
                              "x");
}

TEST(JSonReader, UnicodeEscapeInAnotherCodePage)
{
    // The other code page is set only around the parse, so later tests read with 65001 again.
    SetJSonCodePage(936);
    TVelJSonArray a(R"(["\u4E2D", "\u00E9\u0E01"])");
    SetJSonCodePage(65001);
    EXPECT_EQ(a.getString(0), "\xD6\xD0");  // GBK bytes of the character
    EXPECT_EQ(a.getString(1).back(), '?');  // Thai is not in GBK
}

TEST(JSonReader, CommentsAndKeysOfEveryKind)
{
    // Hash and double-slash comments run to the line end. Keys may be numbers (stored normalised
    // as "12.5"), literals, or whole objects stored as their compact text.
    TVelJSon o("# heading line\r\n{ /* c1 */ \"a\" // to the end\n : 1, # hash\n"
               " 12.50: 'n', true: 't', {\"x\":1}: 'o', b: /* last */ 2 }");
    EXPECT_EQ(o.Keys(), (std::vector<std::string>{"a", "12.5", "true", R"({"x":1})", "b"}));
    EXPECT_EQ(o.GetInt("b"), 2);
    // The rest after the outermost value is not examined; duplicate keys are all kept.
    EXPECT_EQ(TVelJSon("{}xyz").Length(), 0);
    TVelJSon dup(R"({"a":1,"A":2})");
    EXPECT_EQ(dup.Length(), 2);
    // A lookup returns the first of the case-equal keys, here "a" with 1.
    EXPECT_EQ(dup.GetInt("A"), 1);
    EXPECT_EQ(dup.toString(), R"({"a":1,"A":2})");
}

TEST(JSonReader, ErrorMessages)
{
    // The position counts from 1 and includes the end mark, so "[1" fails at character 4. The text
    // after the failure point is quoted after "syntax error : ".
    EXPECT_EQ(
        ParseError("[1", true),
        "Expected a \",\" or \"]\" at character 4 of [1 syntax error : \r\n error no caracter : 4");
    EXPECT_EQ(ParseError(R"({"a":1)"), "A TVelJSon must end with \"}\" at character 8 of {\"a\":1 "
                                       "syntax error : \r\n error no caracter : 8");
    EXPECT_EQ(ParseError("", true), "A TVelJSonArray must start with \"[\" at character 2 of  "
                                    "syntax error : \r\n error no caracter : 2");
    EXPECT_EQ(ParseError(R"({"a":} 100%)"), "Missing value. at character 6 of {\"a\":} 100% syntax "
                                            "error : } 100%\r\n error no caracter : 6");

    struct Case {
        const char* text;
        const char* start;
    } cases[] = {
        {"x{}", "A TVelJSon must begin with \"{\""},
        {"{\"a\" 1}", "Expected a \":\" after a key"},
        {"{\"a\":1 \"b\":2}", "Expected a \",\" or \"}\""},
        {"{\"a\":\"open", "Invalid json syntax."},
        {"{/* never closed", "Unclosed comment."},
        {"{\"a\":[", "Missing value."},
        {"{\"a\":\"\\u12", "Substring bounds error"},
    };
    // Only the opening of each message is compared, since the position and quoted text follow it.
    for (const auto& c : cases)
        EXPECT_EQ(ParseError(c.text).rfind(c.start, 0), 0u)
            << c.text << " -> " << ParseError(c.text);
    // Four bytes that are no hexadecimal digits are a conversion error.
    EXPECT_THROW(TVelJSon(R"({"a":"\uZZZZ"})"), EConvertError);
}

TEST(JSonReader, NestingLimitEndsInParseException)
{
    // Exactly kMaxJSonNesting levels still parse. The 100000-level inputs must stop with this
    // exception, for arrays and for objects alike.
    const std::string ok = std::string(kMaxJSonNesting, '[') + std::string(kMaxJSonNesting, ']');
    EXPECT_NO_THROW(TVelJSonArray a(ok));
    const std::string deep(100000, '[');
    EXPECT_EQ(ParseError(deep, true).rfind("Nesting too deep.", 0), 0u);
    std::string objects;
    for (int i = 0; i < 100000; ++i)
        objects += "{\"a\":";
    EXPECT_EQ(ParseError(objects).rfind("Nesting too deep.", 0), 0u);
}

TEST(JSonReader, EmbeddedNulIsTheEndMark)
{
    using namespace std::string_literals;
    // The NUL ends the text, so the string is left unclosed and the array is left without a value.
    EXPECT_EQ(ParseError("{\"a\":\"x\0y\"}"s).rfind("Invalid json syntax.", 0), 0u);
    EXPECT_EQ(ParseError("[1,\0]"s, true).rfind("Missing value.", 0), 0u);
}

TEST(JSonTokener, CursorOperations)
{
    TVelJSonTokener x("ab");
    EXPECT_EQ(x.next(), 'a');
    EXPECT_EQ(x.next(), 'b');
    EXPECT_TRUE(x.more());
    EXPECT_EQ(x.next(), 0);  // the end mark advances once
    EXPECT_FALSE(x.more());
    EXPECT_EQ(x.next(), 0);
    // The index counts from 1: after 'a', 'b' and one end mark it is 4, and the second end mark
    // leaves it there. Two back() calls return to 'b'.
    EXPECT_EQ(x.myIndex, 4u);
    x.back();
    x.back();
    EXPECT_EQ(x.next(), 'b');

    TVelJSonTokener y("key = value\nrest");
    // nextTo stops at the delimiter or at a line break, and trims the space before "=".
    EXPECT_EQ(y.nextTo('='), "key");
    EXPECT_EQ(y.next('='), '=');
    EXPECT_EQ(y.nextTo('='), "value");
    EXPECT_EQ(y.next(), '\n');
    EXPECT_EQ(y.next(std::size_t{4}), "rest");
    // Asking for more characters than remain throws, and next(c) throws when the next character
    // differs.
    EXPECT_THROW(y.next(std::size_t{1}), ParseException);
    EXPECT_THROW(TVelJSonTokener("a").next('b'), ParseException);

    TVelJSonTokener z("abc<tag>def");
    // skipTo leaves the cursor on the found character. When nothing is found it returns 0 and
    // leaves the cursor where it was, which is why 't' follows.
    EXPECT_EQ(z.skipTo('<'), '<');
    EXPECT_EQ(z.next(), '<');
    EXPECT_EQ(z.skipTo('!'), 0);
    EXPECT_EQ(z.next(), 't');
    // With no match, skipPast moves to the end.
    z.skipPast("</>");
    EXPECT_FALSE(z.next());

    // "+" becomes a space and "%41" becomes 'A', while malformed escapes are kept as written.
    EXPECT_EQ(TVelJSonTokener::unescape("a+b%41%4g%"), "a bA%4g%");
    EXPECT_EQ(TVelJSonTokener("x").toString(), " at character 1 of x");
}

TEST(JSonNumbers, ParseRoutines)
{
    EXPECT_EQ(TJSonInteger::parseInt("$ff", 16), 255);
    // Hex wraps to the signed width: 32 ones give -1, and so do 64 ones.
    EXPECT_EQ(TJSonInteger::parseInt("0xFFFFFFFF", 16), -1);
    EXPECT_EQ(TJSonInt64::parseInt64("FFFFFFFFFFFFFFFF", 16), -1);
    EXPECT_EQ(TJSonInteger::parseInt("-17", 10), -17);
    EXPECT_EQ(TJSonInteger::parseInt("0", 8), 0);
    // For base 8 and base 2, "7" throws NotImplmentedFeature, although "0" in base 8 gives 0.
    EXPECT_THROW(TJSonInteger::parseInt("7", 8), NotImplmentedFeature);
    EXPECT_THROW(TJSonInteger::parseInt("7", 2), NotImplmentedFeature);
    EXPECT_THROW(TJSonInteger::parseInt("1G", 16), EConvertError);
    EXPECT_THROW(TJSonInteger::parseInt("2147483648", 10), EConvertError);
    EXPECT_THROW(TJSonDouble("1,5"), EConvertError);
    EXPECT_EQ(TJSonInteger::toHexString(0xAB), "AB");
    // 3e9 wraps to 32 bits, giving -1294967296.
    EXPECT_EQ(TJSonDouble(3e9).intValue(), static_cast<std::int32_t>(3000000000u - 4294967296u));
    EXPECT_EQ(TJSonDouble(-2.7).int64Value(), -2);
    EXPECT_EQ(TJSonDouble(1e300).int64Value(), INT64_MAX);
    // Narrowing an Int64 keeps the low 32 bits: 0x100000005 gives 5.
    EXPECT_EQ(TJSonInt64(0x1'0000'0005).intValue(), 5);
}

}  // namespace
}  // namespace marlox
