/*
 * Checks the link core's small helpers: a seeded hex scrambler and its inverse, ASCII-only case
 * folding and trimming, hex digits, IPv4 checks and canonical form, placeholder filling, UTF-8
 * sniffing, rounding of day spans to seconds, host lookup, cutting and padding by character, file
 * size, and waits that pump UI messages. Some tests change process-wide state, either the link
 * settings or the current UI. They restore it before returning, through SetLinkSettings with
 * defaults or a ScopedUi, so the tests that follow see built-in values. The wait tests pass in a
 * stepping clock, which makes the number of pump passes exact.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "link/core/ConvertError.h"
#include "link/core/LinkSettings.h"
#include "link/core/UiServices.h"
#include "link/core/VelMisc.h"
#include "link/core/VelStrUtils.h"

namespace marlox {
namespace {

// ---- hex scrambler --------------------------------------------------------------------------

// Worked by hand: a := ((a + c) mod 255) xor k, starting from the seed.
TEST(Scrambler, HandWorkedOutputs)
{
    // One hand-worked row: the plaintext, the key whose bytes are cycled over it, the seed that
    // starts the chain, and the expected upper-case hex.
    struct Case {
        std::string plain;
        const char* key;
        std::uint8_t seed;
        const char* hex;
    };
    const Case cases[] = {
        // 0x10+0x41=0x51, ^0x4B -> 0x1A
        {"A", "K", 0x10, "101A"},
        // seed FF: (FF+61)%FF=0x61 ^'k'(6B)=0x0A; (0A+62)=0x6C ^'e'(65)=0x09; (09+63)=0x6C ^'k'=0x07
        {"abc", "ke", 0xFF, "FF0A0907"},
        // byte 0xFF: (0x80+0xFF)%FF=0x80 ^ 'Z'(5A)=0xDA
        {"\xff", "Z", 0x80, "80DA"},
    };
    for (const auto& c : cases) {
        // The seed is written as the first hex pair and each plaintext byte adds one more pair.
        // For "A" that gives "10" and then "1A", which is why unscrambling needs only the key.
        EXPECT_EQ(ScrambleToHex(c.plain, c.key, c.seed), c.hex);
        // Decoding reads the seed back from the first pair and undoes each step, so every row must
        // round trip.
        EXPECT_EQ(UnscrambleFromHex(c.hex, c.key), c.plain);
    }
    EXPECT_EQ(UnscrambleFromHex("ff0a0907", "ke"), "abc");  // lower case is read too
    // Empty plaintext gives empty text rather than a lone seed pair, and empty hex decodes to
    // empty text without raising.
    EXPECT_EQ(ScrambleToHex("", "k"), "");
    EXPECT_EQ(UnscrambleFromHex("", "k"), "");
}

TEST(Scrambler, RandomSeedEveryTime)
{
    const std::string plain = "\x01password";
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        // With no seed argument a new seed is drawn on each call. Each result still decodes
        // because the seed travels inside the text.
        const std::string hex = ScrambleToHex(plain, "secret");
        // "\x01password" is 9 bytes, so the text is 2 + 18 = 20 hex digits.
        ASSERT_EQ(hex.size(), 2 + 2 * plain.size());
        EXPECT_EQ(UnscrambleFromHex(hex, "secret"), plain);
        seen.insert(hex);
    }
    // At least two distinct outputs among 16 calls show that the seed varies; identical outputs
    // would be expected only if it were fixed.
    EXPECT_GT(seen.size(), 1u);
}

TEST(Scrambler, ZeroBytesComeBackAs255AndOtherKeysGiveOtherBytes)
{
    // Mod 255 maps an added 0 and an added 255 to the same value, so a NUL byte decodes as 0xFF
    // for every seed tried. Data holding NULs therefore does not round trip.
    for (std::uint8_t seed : {0x00, 0x37, 0xFE})
        EXPECT_EQ(UnscrambleFromHex(ScrambleToHex(std::string("a\0b", 3), "k", seed), "k"), "a\xff"
                                                                                            "b");
    // A wrong key does not raise: it yields the same number of bytes, just different ones.
    const std::string hex = ScrambleToHex("transfer", "key-one", 0x42);
    const std::string other = UnscrambleFromHex(hex, "key-two");
    EXPECT_EQ(other.size(), 8u);
    EXPECT_NE(other, "transfer");
}

TEST(Scrambler, EmptyKeyUsesTheConfiguredFallback)
{
    // While the settings hold their defaults, an empty key means kDefaultScramblerFallbackKey.
    EXPECT_EQ(ScrambleToHex("abc", "", 7), ScrambleToHex("abc", kDefaultScramblerFallbackKey, 7));
    LinkSettings settings;
    settings.scramblerFallbackKey = "Another";
    // The fallback comes from the current link settings, so changing them changes what an empty
    // key means on the next call.
    ASSERT_TRUE(SetLinkSettings(settings));
    const std::string hex = ScrambleToHex("abc", "", 7);
    EXPECT_EQ(hex, ScrambleToHex("abc", "Another", 7));
    // Unscrambling with an empty key uses the same configured fallback, so the pair still matches.
    EXPECT_EQ(UnscrambleFromHex(hex, ""), "abc");
    // Restores the built-in settings so later tests see the default fallback key.
    ASSERT_TRUE(SetLinkSettings(LinkSettings{}));
}

TEST(Scrambler, BadTextRaisesConversionError)
{
    // "AB" is a seed with no payload, "A" has odd length, "ABXY" and "G0AA" hold non-hex digits,
    // and "AB0 " ends in a space. Each raises EConvertError, unlike the empty string, which
    // decodes quietly.
    for (const char* bad : {"AB", "A", "ABXY", "G0AA", "AB0 "})
        EXPECT_THROW(UnscrambleFromHex(bad, "k"), EConvertError) << bad;
}

// ---- checks ---------------------------------------------------------------------------------

// ---- text helpers -----------------------------------------------------------------------------

TEST(TextHelpers, CaseIsFoldedForAsciiLettersOnly)
{
    // Only A to Z and a to z are folded, and lengths must match for a true result.
    EXPECT_TRUE(SameText("Content-Type", "content-TYPE"));
    EXPECT_FALSE(SameText("abc", "abcd"));
    // Bytes above 0x7F are compared exactly, so Latin-1 upper and lower forms differ.
    EXPECT_FALSE(SameText("\xC4", "\xE4"));  // Latin-1 letters compare exactly
    EXPECT_FALSE(SameText("[", "{"));        // '[' is 'Z' + 1, not a letter
    // '@' and '[' sit just outside A to Z and are left alone, as are all bytes above 0x7F,
    // including UTF-8 sequences.
    EXPECT_EQ(AsciiLowerText("Node A-@[Z]\xC4\xE4\xD0\x9F"), "node a-@[z]\xC4\xE4\xD0\x9F");
    EXPECT_TRUE(StartsWithText("DATABASE main", "database "));
    // An empty prefix matches any text.
    EXPECT_TRUE(StartsWithText("x", ""));
    // A prefix longer than the text never matches.
    EXPECT_FALSE(StartsWithText("data", "database"));
    EXPECT_FALSE(StartsWithText("\xC4x", "\xE4"));
}

TEST(TextHelpers, TrimmingRules)
{
    // TrimControls drops every byte up to 0x20; TrimBlanks only spaces, tabs, CRs and LFs.
    EXPECT_EQ(TrimControls("\x01 \tnode\r\n\x1F"), "node");
    // TrimBlanks stops at \x01 on the left and \x1F on the right, so nothing is removed here.
    EXPECT_EQ(TrimBlanks("\x01 \tnode\r\n\x1F"), "\x01 \tnode\r\n\x1F");
    EXPECT_EQ(TrimBlanks(" \t gzip \r\n"), "gzip");
    EXPECT_EQ(TrimBlanks(" \r\n"), "");
    // NUL counts as a control byte, and the string_view keeps its length past the NULs.
    EXPECT_EQ(TrimControls(std::string_view("\0a\0", 3)), "a");
}

TEST(TextHelpers, HexDigitsAndErrorText)
{
    // HexValue returns the digit's value, with either letter case accepted.
    EXPECT_EQ(HexValue('0'), 0);
    EXPECT_EQ(HexValue('9'), 9);
    EXPECT_EQ(HexValue('a'), 10);
    EXPECT_EQ(HexValue('F'), 15);
    // '/', ':', '@' and '`' are the bytes just outside 0-9, A-F and a-f, so they probe the range
    // edges.
    for (char c : {'g', 'G', '/', ':', '@', '`', ' '})
        EXPECT_EQ(HexValue(c), -1) << c;
    // The class name goes in square brackets, followed by a dash and the message.
    EXPECT_EQ(ClassErrorText("ECurlError", "timed out"), "[ECurlError]-timed out");
}

TEST(IsValidIPv4, Table)
{
    struct Case {
        const char* ip;
        bool valid;
    };
    const Case cases[] = {
        {"192.168.1.10", true}, {"01.02.03.04", true}, {"255.255.255.255", true},
        {"1.2.3.4", true},      {"0.0.0.0", false},    {"1.2.3.256", false},
        {"256.1.1.1", false},   {"1.2.3", false},      {"1.2.34.", false},
        {"1.2.3.4.5", false},   {"1..2.3", false},     {"1.2.3.0004", false},
        {" 1.2.3.4", false},    {"1.2.3.4 ", false},   {"1.2.3.-4", false},
        {"a.b.c.d", false},     {"", false},           {"100.100.100.1000", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidIPv4(c.ip), c.valid) << c.ip;
    // A NUL after a valid address fails the check, so the whole view length is examined rather
    // than stopping at the NUL.
    EXPECT_FALSE(IsValidIPv4(std::string_view("1.2.3.4\0", 8)));
}

TEST(ReplacePlaceholder, MatchesLettersWithoutCaseAndLeavesTheRest)
{
    // Each row is the text, the placeholder, the value to insert and the expected result.
    struct Case {
        const char* text;
        const char* placeholder;
        const char* value;
        const char* filled;
    } cases[] = {
        {"尊敬的{Name}，您好", "{name}", "张三", "尊敬的张三，您好"},
        {"{NAME}{name}", "{Name}", "x", "xx"},
        {"{Nam", "{Name}", "x", "{Nam"},
        {"{Name}", "{Name}", "{Name}{Name}", "{Name}{Name}"},
        {"abc", "", "x", "abc"},
        {"", "{Name}", "x", ""},
    };
    // Matching ignores letter case and replaces every occurrence. Inserted text is not searched
    // again, so a value containing the placeholder stays as written. An empty placeholder or empty
    // text changes nothing, and a partial match like "{Nam" is left as is.
    for (const Case& c : cases)
        EXPECT_EQ(ReplacePlaceholder(c.text, c.placeholder, c.value), c.filled) << c.text;
}

TEST(CanonicalIPv4, DropsLeadingZerosAndLeavesHostNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"192.168.001.010", "192.168.1.10"},
        {"01.02.03.04", "1.2.3.4"},
        {"000.0.00.001", "0.0.0.1"},
        {"127.0.0.1", "127.0.0.1"},
        {"10.100.200.0", "10.100.200.0"},
        {"server.example", "server.example"},
        {"0.0.0.0", "0.0.0.0"},
        {"1.2.3.0004", "1.2.3.0004"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CanonicalIPv4(in), out) << in;
}

TEST(LooksLikeUTF8, Table)
{
    struct Case {
        std::string bytes;
        bool utf8;
    };
    // True needs at least one multi-byte sequence and no invalid byte. So pure ASCII is false, a
    // lone continuation byte or 0xFF is false, and a four-byte sequence is refused. A sequence cut
    // short at the end still counts as UTF-8.
    const Case cases[] = {
        {"abc", false},
        {"\xc3\xa9", true},
        {"\xc3\x41", false},
        {"\xc3", true},
        {"\xf0\x9f\x98\x80", false},
        {"a\xe4\xb8\xad", true},
        {"\xe4\xb8", true},
        {"\xe4\x41\x42", false},
        {"\x80", false},
        {"\xc3\xa9\xff", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LooksLikeUTF8(c.bytes), c.utf8) << testing::PrintToString(c.bytes);
    // A negative length and a null pointer are both answered with false.
    EXPECT_FALSE(LooksLikeUTF8("\xc3\xa9", -2));
    EXPECT_FALSE(LooksLikeUTF8(nullptr, 5));
}

TEST(SecondsSince, RoundsHalvesToEven)
{
    // Each row pairs a span in days with the seconds expected after rounding.
    struct Case {
        double days;
        int seconds;
    };
    // 2^-8 day is exactly 337.5 s, 3 x 2^-8 day 1012.5 s, 2^-9 day 168.75 s.
    const Case cases[] = {{0x1p-8, 338},   {3 * 0x1p-8, 1012}, {0x1p-9, 169},
                          {-0x1p-8, -338}, {0.5, 43200},       {0, 0},
                          {1e9, INT_MAX},  {-1e9, INT_MIN}};
    // Days are turned into seconds and halves round to even: 337.5 gives 338 and 1012.5 gives
    // 1012, while 168.75 rounds normally to 169. Results beyond int are clamped to INT_MAX or
    // INT_MIN.
    for (const auto& c : cases)
        EXPECT_EQ(SecondsSince(40000.0, 40000.0 + c.days), c.seconds) << c.days;
    // With one argument the span runs up to now; ten seconds ago must give at least 9.
    EXPECT_GE(SecondsSince(NowAsDateTime() - 10.0 / 86400), 9);
}

TEST(HostToIP, ResolvesAndRefuses)
{
    // The output is preset so the test can see whether a failed lookup touches it.
    std::string ip = "unchanged";
    EXPECT_TRUE(HostToIP("127.0.0.1", ip));
    EXPECT_EQ(ip, "127.0.0.1");
    ip = "unchanged";
    EXPECT_TRUE(HostToIP("localhost", ip));
    EXPECT_EQ(ip, "127.0.0.1");
    ip = "unchanged";
    // A 256-byte name, an empty name and a name with an embedded NUL are all refused, and the
    // output keeps its old value.
    EXPECT_FALSE(HostToIP(std::string(256, 'a'), ip));
    EXPECT_FALSE(HostToIP("", ip));
    EXPECT_FALSE(HostToIP(std::string_view("local\0host", 10), ip));
    EXPECT_EQ(ip, "unchanged");
}

// ---- string routines ------------------------------------------------------------------------

TEST(StringRoutines, CuttingAndPadding)
{
    // The decimal text is left-padded with zeros to the width and never cut, so 4567 keeps four
    // digits.
    EXPECT_EQ(ZeroPadInt(7, 3), "007");
    EXPECT_EQ(ZeroPadInt(4567, 3), "4567");
    // Zeros go before the minus sign, giving "00-5" for a width of 4.
    EXPECT_EQ(ZeroPadInt(-5, 4), "00-5");
    EXPECT_EQ(ZeroPadInt(INT_MIN, 0), "-2147483648");
    // A count larger than the text returns all of it, and a zero or negative count returns empty
    // text.
    EXPECT_EQ(RightChars("abcdef", 2), "ef");
    EXPECT_EQ(LeftChars("ab", 5), "ab");
    EXPECT_EQ(LeftChars("abc", 0), "");
    EXPECT_EQ(RightChars("abc", -1), "");
    // Characters, not bytes: 会议签到 is four characters of three bytes each.
    const std::string chinese = "\xe4\xbc\x9a\xe8\xae\xae\xe7\xad\xbe\xe5\x88\xb0";
    EXPECT_EQ(LeftChars(chinese, 2), "\xe4\xbc\x9a\xe8\xae\xae");
    EXPECT_EQ(RightChars(chinese, 1), "\xe5\x88\xb0");
    EXPECT_EQ(RightChars(chinese, 4), chinese);
    // Only the ASCII space is removed.
    EXPECT_EQ(RemoveSpaces(" a b\tc \xe3\x80\x80"),
              "ab\tc\xe3\x80\x80");  // tab and ideographic space stay
}

TEST(Files, SizeAndTempFolder)
{
    // The folder comes back with a trailing '/', so a file name can be appended directly.
    const std::string temp = GetTempFolder();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '/');
    const std::string name = temp + "marlox-filesize-test.bin";
    {
        // The stream is still open and only flushed, so FileSizeOf must see the flushed bytes of a
        // file held for writing.
        std::ofstream held(name, std::ios::binary);  // still open for writing while measured
        held << "12345";
        held.flush();
        EXPECT_EQ(FileSizeOf(name), 5);
    }
    std::filesystem::remove(name);
    // A missing path gives -1, and so does a folder.
    EXPECT_EQ(FileSizeOf(name), -1);
    EXPECT_EQ(FileSizeOf(temp), -1);  // a folder is not a file
}

// ---- message-pumping waits ------------------------------------------------------------------

/// A clock that moves on by a fixed step every time it is read.
struct SteppingClock {
    // The start value is overwritten by each test's braces, and step has no default, so both are
    // always given.
    std::int64_t now = 1000;
    std::int64_t step;
    // The step is added before the value is returned, so the first reading is already start plus
    // step.
    std::int64_t operator()() { return now += step; }
};

TEST(Waits, PumpMessagesUntilTheTimeHasPassed)
{
    auto ui = std::make_shared<RecordingUiServices>();
    ScopedUi scope(ui);
    bool ran = false;
    ui->PostToUiThread([&] { ran = true; });

    // The posted task runs on the first pump. In each clocked call here, passes equal the wait
    // divided by the step plus one: 50/10+1 = 6 and 20/5+1 = 5.
    WaitWithMessages(50, SteppingClock{0, 10});
    EXPECT_TRUE(ran);
    EXPECT_EQ(ui->ProcessCount(), 6u);  // stops once more than 50 ms have passed (60)

    BusyDelay(20, SteppingClock{0, 5});
    EXPECT_EQ(ui->ProcessCount(), 6u + 5u);

    // A zero wait still pumps once (0/1+1 = 1).
    WaitWithMessages(0, SteppingClock{0, 1});
    EXPECT_EQ(ui->ProcessCount(), 12u);
    // BusyDelay with the real clock must pump at least once.
    BusyDelay(1);  // the real clock
    EXPECT_GT(ui->ProcessCount(), 12u);
}

TEST(Waits, InfoBoxGoesThroughTheUiHook)
{
    auto ui = std::make_shared<RecordingUiServices>();
    ScopedUi scope(ui);
    // ShowInfoBox reaches the installed UI as a single message with an information icon and an OK
    // button.
    ShowInfoBox("授权单位信息不存在", "提示");
    const auto shown = ui->Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "授权单位信息不存在");
    EXPECT_EQ(shown[0].caption, "提示");
    EXPECT_EQ(shown[0].icon, MessageIcon::Information);
    EXPECT_EQ(shown[0].buttons, MessageButtons::Ok);
}

}  // namespace
}  // namespace marlox
