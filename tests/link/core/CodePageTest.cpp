/*
 * Checks the conversions between UTF-8 and code pages, where ToCodePage and FromCodePage throw
 * EConvertError and the Try variants return false with a reason, so no character is ever lost or
 * swapped for a substitute. It also checks how locale codeset names map to code page numbers, and
 * the UTF-8 checking and counting helpers.
 */
#include "link/core/CodePage.h"

#include <gtest/gtest.h>

#include "link/core/ConvertError.h"

namespace marlox {
namespace {

// "中文" in GBK is D6 D0 CE C4; the euro sign is 0x80 in code page 936.
TEST(CodePage, GbkBytesBothWays)
{
    struct Case {
        std::string utf8;
        std::string gbk;
    };
    // The empty string maps to the empty string both ways.
    const Case cases[] = {
        {"\xe4\xb8\xad\xe6\x96\x87", "\xd6\xd0\xce\xc4"},
        {"A\xe2\x82\xac"
         "1",
         "A\x80"
         "1"},
        {"\xe6\x93\x8d\xe4\xbd\x9c\xe6\x8f\x90\xe7\xa4\xba",
         "\xb2\xd9\xd7\xf7\xcc\xe1\xca\xbe"},  // 操作提示
        {"", ""},
    };
    // Each row is converted in both directions, so every row checks a round trip.
    for (const auto& c : cases) {
        EXPECT_EQ(ToCodePage(c.utf8, kCodePageGbk), c.gbk);
        EXPECT_EQ(FromCodePage(c.gbk, kCodePageGbk), c.utf8);
    }
}

TEST(CodePage, Utf8IsPassedThroughButChecked)
{
    const std::string text = "\xe4\xb8\xad A \xf0\x9f\x98\x80";
    EXPECT_EQ(ToCodePage(text, kCodePageUtf8), text);
    EXPECT_EQ(FromCodePage(text, kCodePageUtf8), text);
    // Each of these inputs is rejected in both directions for UTF-8, and also on the way to GBK,
    // since ToCodePage checks its UTF-8 input whatever the target.
    for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xe4\xb8", "\x80", "\xf4\x90\x80\x80"}) {
        EXPECT_THROW(ToCodePage(bad, kCodePageUtf8), EConvertError) << bad;
        EXPECT_THROW(FromCodePage(bad, kCodePageUtf8), EConvertError) << bad;
        EXPECT_THROW(ToCodePage(bad, kCodePageGbk), EConvertError) << bad;
    }
}

TEST(CodePage, LossIsAnErrorNeverAQuestionMark)
{
    std::string why;
    EXPECT_FALSE(TryToCodePage("\xf0\x9f\x98\x80", kCodePageGbk, &why));  // emoji: not in GBK
    // The reason it gives names the number of the code page that couldn't hold the text.
    EXPECT_NE(why.find("936"), std::string::npos);
    EXPECT_THROW(ToCodePage("\xe4\xb8\xad", kCodePageLatin1), EConvertError);
    EXPECT_THROW(FromCodePage("\xd6", kCodePageGbk), EConvertError);      // cut double byte
    EXPECT_THROW(FromCodePage("\x81\x20", kCodePageGbk), EConvertError);  // bad trail byte
    // An unsupported code page number throws rather than passing the text through.
    EXPECT_THROW(ToCodePage("x", 12345), EConvertError);
    EXPECT_FALSE(IsSupportedCodePage(12345));
    EXPECT_EQ(TryFromCodePage("\xe9", kCodePageLatin1), "\xc3\xa9");
}

TEST(CodePage, CodesetNamesOfTheLocale)
{
    struct Case {
        const char* codeset;
        unsigned codePage;
    };
    // ANSI_X3.4-1968 and KOI8-R get no code page of their own here and map to 65001, the number
    // UTF-8 gets.
    const Case cases[] = {{"UTF-8", 65001},          {"utf8", 65001},    {"GBK", 936},
                          {"GB2312", 936},           {"GB18030", 54936}, {"BIG5", 950},
                          {"ANSI_X3.4-1968", 65001}, {"KOI8-R", 65001}};
    for (const auto& c : cases)
        EXPECT_EQ(CodePageOfCodeset(c.codeset), c.codePage) << c.codeset;
    // Whatever the locale of the process, AnsiCodePage gives a number the converters accept.
    EXPECT_TRUE(IsSupportedCodePage(AnsiCodePage()));
}

TEST(CodePage, Utf8Counting)
{
    EXPECT_TRUE(IsValidUtf8("\xe4\xb8\xad"
                            "abc"));
    EXPECT_FALSE(IsValidUtf8("abc\xff"));
    EXPECT_EQ(Utf8Length("\xe4\xb8\xad\xe6\x96\x87"
                         "ab"),
              4u);
    // Utf8Length counts each invalid byte as one character, so "a" and two stray bytes give 3.
    EXPECT_EQ(Utf8Length("a\xff\xfe"), 3u);
}

}  // namespace
}  // namespace marlox
