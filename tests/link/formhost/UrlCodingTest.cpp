/*
 * Checks UrlEncode and UrlDecode. A table of pairs must convert both ways: a kept set of
 * characters passes through, a space becomes "+", and every other UTF-8 byte becomes upper-case
 * %XX. Decoding also accepts forms that encoding never writes: lower-case digits, "%%" for a
 * percent sign, %20, and raw text. Decoded bytes that are not valid UTF-8 become U+FFFD. A
 * malformed escape raises EHTTPError when fewer than two characters follow the "%", and
 * EConvertError when they are not hex digits, with a message giving the position in characters.
 */
#include "link/formhost/UrlCoding.h"

#include <gtest/gtest.h>

namespace marlox {
namespace {

struct Pair {
    const char* text;
    const char* encoded;
};

// Encoded forms written out by hand from the rules: the kept set, "+" for a space, and
// upper-case %XX for every other UTF-8 byte.
const Pair kPairs[] = {
    {"a b&c", "a+b%26c"},
    {"\xe4\xb8\xad", "%E4%B8%AD"},                             // 中
    {"\xe7\xad\xbe\xe5\x88\xb0 OK", "%E7%AD%BE%E5%88%B0+OK"},  // 签到 OK
    {"AZaz09!$'()*-.@_", "AZaz09!$'()*-.@_"},
    {"/?:#=+%~,;&\"<>", "%2F%3F%3A%23%3D%2B%25%7E%2C%3B%26%22%3C%3E"},
    {"\t\n\x7f", "%09%0A%7F"},
    {"\xf0\x9f\x98\x80", "%F0%9F%98%80"},  // outside the BMP
    {"", ""},
};

TEST(UrlCoding, EncodesAndDecodesTheTable)
{
    // Every pair is checked in both directions, so the table also shows that decoding undoes
    // encoding.
    for (const auto& p : kPairs) {
        EXPECT_EQ(UrlEncode(p.text), p.encoded) << p.text;
        EXPECT_EQ(UrlDecode(p.encoded), p.text) << p.encoded;
    }
}

TEST(UrlCoding, DecodeAcceptsWhatEncodeNeverWrites)
{
    // Here the second field is the decoder's input and the first is its expected output; in
    // "%E4%B8a" each byte of the incomplete sequence becomes its own U+FFFD.
    const Pair cases[] = {
        {"\xe4\xb8\xad", "%e4%b8%ad"},  // lower-case digits
        {"%", "%%"},
        {"50%off", "50%%off"},
        {"a b", "a%20b"},
        {"\xe4\xb8\xad x", "\xe4\xb8\xad+x"},  // raw text stands for itself
        {"~,;", "~,;"},
        {"\xef\xbf\xbd", "%FF"},  // no UTF-8: replacement character
        {"\xef\xbf\xbd\xef\xbf\xbd"
         "a",
         "%E4%B8a"},  // cut sequence
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlDecode(c.encoded), c.text) << c.encoded;
    // %00 decodes to a real zero byte, so the expected value is built with an explicit length of
    // 3; a plain C string would end at that byte.
    EXPECT_EQ(UrlDecode("a%00b"), std::string("a\0b", 3));
}

TEST(UrlCoding, MalformedPercentSequencesRaiseWithPosition)
{
    struct Bad {
        const char* encoded;
        bool tooShort;  // EHTTPError, otherwise EConvertError
        const char* message;
    };
    // Positions count characters, not bytes: in "\xe4\xb8\xad%" the three-byte character is
    // position 0, so the "%" is at 1, and "%\xe4\xb8\xad" is too short because only one character
    // follows the "%".
    const Bad cases[] = {
        {"%", true, "Error decoding URL style (%XX) encoded string at position 0"},
        {"ab%4", true, "Error decoding URL style (%XX) encoded string at position 2"},
        {"\xe4\xb8\xad%", true, "Error decoding URL style (%XX) encoded string at position 1"},
        {"%\xe4\xb8\xad", true, "Error decoding URL style (%XX) encoded string at position 0"},
        {"%zz", false, "Invalid URL encoded character (%zz) at position 0"},
        {"x%%y%4G", false, "Invalid URL encoded character (%4G) at position 4"},
        {"\xe4\xb8\xad%+1", false, "Invalid URL encoded character (%+1) at position 1"},
        {"%\xe4\xb8\xad"
         "1",
         false,
         "Invalid URL encoded character (%\xe4\xb8\xad"
         "1) at position 0"},
    };
    // A call that returns normally is a failure, and each caught type must agree with tooShort.
    for (const auto& c : cases) {
        try {
            UrlDecode(c.encoded);
            ADD_FAILURE() << "no error for " << c.encoded;
        } catch (const EHTTPError& e) {
            EXPECT_TRUE(c.tooShort) << c.encoded;
            EXPECT_STREQ(e.what(), c.message);
        } catch (const EConvertError& e) {
            EXPECT_FALSE(c.tooShort) << c.encoded;
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace marlox
