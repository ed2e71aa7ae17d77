// The settings file: reading rules of every kind of key, the file written byte for byte, and
// every value read back after a save.
#include "shell/settings/ProgramSettings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace marlox {
namespace {

namespace fs = std::filesystem;

// Each test works in a folder of its own under the system temp folder, named after the test and
// the process id. Tests of one run do not share a file, and two runs at once do not share one
// either. file_ is only a path: it exists once Write or Save has made it.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() /
                  ("marlox-settings-" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                   "-" + std::to_string(::getpid()));
        // Removing the folder before creating it clears what an earlier run with the same test
        // name and process id left behind. Without this, that run's file would be read as this
        // test's.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        file_ = folder_ / "marlox.ini";
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Binary mode keeps each "\n" as one byte, so the byte-for-byte checks compare exactly what a
    // test wrote. The temporary stream is flushed and closed at the end of the statement, before
    // the next Load.
    void Write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
    std::string Read() const
    {
        std::ifstream in(file_, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Load failing is recorded as a test failure, with Load's error text attached, but the
    // settings are still returned so the caller's checks go on.
    TProgramSettings Loaded()
    {
        TProgramSettings s;
        std::string error;
        EXPECT_TRUE(s.Load(file_, &error)) << error;
        return s;
    }

    fs::path folder_;
    fs::path file_;
};

// Loading a file that does not exist succeeds but sets no key: gPlaySound stays false and the
// paper size stays 0. The test that follows shows an empty file giving true, 85 and 100 instead.
// Load also must not create the file.
TEST_F(SettingsFile, MissingFileReadsNothing)
{
    const TProgramSettings s = Loaded();
    EXPECT_FALSE(s.gIsAllInOne);
    EXPECT_FALSE(s.gPlaySound);
    EXPECT_EQ(s.gPaperWidth, 0);
    EXPECT_EQ(s.gPaperHeight, 0);
    EXPECT_EQ(s.gColList, "");
    EXPECT_FALSE(fs::exists(file_));
}

// An existing but empty file gives every key its program default. This differs from a missing
// file, which leaves the members as they were constructed.
TEST_F(SettingsFile, EmptyFileGivesEveryDefault)
{
    Write("");
    const TProgramSettings s = Loaded();
    EXPECT_EQ(s.gSmsSerialNumber, "");
    EXPECT_EQ(s.gSmsPassword, "");
    EXPECT_EQ(s.gSmsTemplate, "您已经签到成功！");
    EXPECT_EQ(s.gPrintType, 1);
    EXPECT_EQ(s.gCardPrinter, 0);
    EXPECT_EQ(s.gPaperWidth, 85);
    EXPECT_EQ(s.gPaperHeight, 100);
    EXPECT_FALSE(s.gPrintCard);
    EXPECT_TRUE(s.gPlaySound);
    EXPECT_FALSE(s.gPrintImg);
    EXPECT_TRUE(s.gIsAllInOne);
    EXPECT_EQ(s.gNotice, "欢迎您的光临！");
    EXPECT_EQ(s.gNoticeTop, 30);
    EXPECT_EQ(s.gLotteryTop, 200);
    EXPECT_EQ(s.gNoticeFontColor, 16777201);
    EXPECT_EQ(s.gButtonWidth, 75);
    EXPECT_EQ(s.gVoiceTemplate, "尊敬的{Name}您好，活动签到成功");
    EXPECT_EQ(s.gDepId, "01");
    EXPECT_EQ(s.gColList, "1111111111111111111111111");
    EXPECT_EQ(s.gC1Caption, "是否缴费");
    EXPECT_EQ(s.gShowNameGroupNoTopSpace, 20);
    EXPECT_FALSE(s.gIsSignNumber);
    EXPECT_EQ(s.gUsbCapture, 0);
}

TEST_F(SettingsFile, ValuesFollowTheRuleOfTheirKind)
{
    // Booleans are read by two rules that depend on the key, and numbers keep only their leading
    // digits. Sections are matched without regard to case, and the first of a name wins. Each line
    // here tests one of these.
    Write("[SYS]\n"
          "IsAllInOne=TRUE\n"
          "PrintCard=yes\n"
          "PrintImg=yes\n"
          "PlaySound=true\n"
          "deptotal=1\n"
          "PrintTicket=false\n"
          "NoticeLeft=12abc\n"
          "NoticeTop=abc\n"
          "EmpNoTop=-7\n"
          "Notice=欢迎<#10>光临\n"
          "[sys]\n"
          "c1=一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十\n"
          "[print]\n"
          "ismarketingsms=whatever\n");
    const TProgramSettings s = Loaded();
    EXPECT_FALSE(s.gIsAllInOne);  // only "true" is true
    EXPECT_TRUE(s.gPrintCard);    // anything but "false" is true
    // PrintImg=yes reads false while PrintCard=yes reads true, so the key and not the value picks
    // the rule. Under the strict rule, "TRUE" and "1" (IsAllInOne, deptotal) are both false.
    // PlaySound=true and PrintTicket=false read the same under either rule.
    EXPECT_FALSE(s.gPrintImg);
    EXPECT_TRUE(s.gPlaySound);
    EXPECT_FALSE(s.gDepTotal);
    EXPECT_FALSE(s.gPrintTicket);
    // "12abc" keeps its leading digits (12), "abc" has none and reads 0, and a leading minus is
    // kept (-7).
    EXPECT_EQ(s.gNoticeLeft, 12);
    EXPECT_EQ(s.gNoticeTop, 0);
    EXPECT_EQ(s.gEmpNoTop, -7);
    // Each "<#10>" mark in the notice is read back as a CR LF pair.
    EXPECT_EQ(s.gNotice, "欢迎\r\n光临");
    // Only the first section of a name counts: "[sys]" after "[SYS]" is never read.
    EXPECT_EQ(s.gC1Caption, "是否缴费");
    EXPECT_FALSE(s.gIsMarketingSms);  // its section is "Sms", absent here
}

TEST_F(SettingsFile, LongTextsAreCutToTheirLimitInCharacters)
{
    const std::string forty =
        "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
    std::string long200(200, 'x');
    Write("[sys]\nc1=" + forty + "\n[Sms]\nSmsPassword=" + long200 + "\nSmsTemplate=" + long200 +
          "\n");
    const TProgramSettings s = Loaded();
    EXPECT_EQ(s.gC1Caption, "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一");
    EXPECT_EQ(s.gSmsPassword, std::string(35, 'x'));
    EXPECT_EQ(s.gSmsTemplate, std::string(127, 'x'));
}

TEST_F(SettingsFile, ButtonWidthIsReadBackAndTheOldSpellingStillReads)
{
    // The file holds the key under the spelling "ButtonWidht". It is still read, and Save then
    // writes "ButtonWidth", which the next Load reads as well.
    Write("[Sys]\nButtonWidht=90\n");
    TProgramSettings s = Loaded();
    EXPECT_EQ(s.gButtonWidth, 90);

    s.gButtonWidth = 120;
    ASSERT_TRUE(s.Save(file_));
    EXPECT_EQ(Loaded().gButtonWidth, 120);
    // The "\n" on each side matches a whole line, so a longer key that merely ends in
    // "ButtonWidth=120" cannot pass.
    EXPECT_NE(Read().find("\nButtonWidth=120\n"), std::string::npos);
}

// The file a fresh program writes from the defaults, byte for byte.
TEST_F(SettingsFile, DefaultsAreWrittenByteForByte)
{
    // An empty file is loaded so every member holds its default. It is then removed, so Save
    // writes the whole file from the settings alone and has no earlier text to keep.
    Write("");
    const TProgramSettings s = Loaded();
    fs::remove(file_);
    std::string error;
    ASSERT_TRUE(s.Save(file_, &error)) << error;

    // MARLOX_SOURCE_DIR is a path to the source tree given at build time. The golden file is read
    // in binary mode, so line ends are compared exactly.
    std::ifstream golden(fs::path(MARLOX_SOURCE_DIR) / "tests/shell/settings/data/defaults.ini",
                         std::ios::binary);
    std::ostringstream expected;
    expected << golden.rdbuf();
    // A golden file that cannot be opened reads as empty; this stops the test there, with that as
    // the cause.
    ASSERT_FALSE(expected.str().empty());
    EXPECT_EQ(Read(), expected.str());
    // Masking with perms::all keeps only the read, write and execute bits of owner, group and
    // others. A newly written settings file must be read/write for its owner alone.
    EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// The demo's settings open the desk from "会议签到", send no notice and lay the welcome screen out
// with the photo clear of the fields beside it.
TEST_F(SettingsFile, DemoSettingsOpenTheDeskWithoutNotice)
{
    std::ifstream demo(fs::path(MARLOX_SOURCE_DIR) / "scripts/demo/marlox.ini", std::ios::binary);
    std::ostringstream text;
    text << demo.rdbuf();
    ASSERT_FALSE(text.str().empty());
    Write(text.str());
    const TProgramSettings s = Loaded();
    EXPECT_FALSE(s.gIsAllInOne);
    EXPECT_FALSE(s.gSmsNotice);
    // photoRight is where the photo ends on the screen. Each of the three fields must start to its
    // right, and from top to bottom they run name, number, company.
    const int photoRight = s.gPhotoLeft + s.gPhotoWidth;
    for (const int left : {s.gNameLeft, s.gEmpNoLeft, s.gCompanyLeft})
        EXPECT_GT(left, photoRight);
    EXPECT_LT(s.gNameTop, s.gEmpNoTop);
    EXPECT_LT(s.gEmpNoTop, s.gCompanyTop);
}

// Every key: a value other than its default survives a save and a load.
TEST_F(SettingsFile, EveryValueIsReadBackAfterASave)
{
    // n starts at 2 for the first key and grows by one per key. Each text ("值n") and each number
    // (1000+n) is therefore distinct, so a value read into another key's member would be caught.
    // Booleans alternate, true for even n.
    TProgramSettings written;
    int n = 1;
    for (const TSettingKey& key : SettingKeys()) {
        ++n;
        if (auto* text = std::get_if<std::string TProgramSettings::*>(&key.Member))
            written.*(*text) = "值" + std::to_string(n);
        else if (auto* number = std::get_if<std::int32_t TProgramSettings::*>(&key.Member))
            written.*(*number) = 1000 + n;
        else
            written.*std::get<bool TProgramSettings::*>(key.Member) = n % 2 == 0;
    }
    // The notice is replaced by a two-line text so the line-break mark is part of the round trip.
    written.gNotice = "第一行\r\n第二行";
    // Keys the settings do not know are put in the file first: Save must merge its keys into the
    // file and keep these lines.
    Write("[System]\nTask Port=7000\n[Sms]\nsmscontent=群发内容\n");
    ASSERT_TRUE(written.Save(file_));

    const TProgramSettings read = Loaded();
    for (const TSettingKey& key : SettingKeys()) {
        // std::visit calls the lambda with the member pointer's own type, so one EXPECT_EQ covers
        // text, number and boolean keys. key.Key names the key that failed.
        std::visit([&](auto member) { EXPECT_EQ(read.*member, written.*member) << key.Key; },
                   key.Member);
    }
    // Other keys of the file stay.
    const std::string text = Read();
    EXPECT_NE(text.find("[System]\nTask Port=7000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("smscontent=群发内容\n"), std::string::npos) << text;
    // The notice's CR LF is written as the "<#10>" mark, so the notice stays on one line of the
    // file.
    EXPECT_NE(text.find("Notice=第一行<#10>第二行\n"), std::string::npos) << text;
}

TEST_F(SettingsFile, ASavedFileIsForItsOwnerOnly)
{
    Write("[Sms]\nSmsPassword=secret\n");
    // The file begins readable by group and others. Save must narrow an existing file to owner
    // read/write too, not only a new one.
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    TProgramSettings s = Loaded();
    ASSERT_TRUE(s.Save(file_));
    EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsFile, AValueTheFileCannotHoldFailsTheSaveAndLeavesTheFile)
{
    Write("[Sys]\nNoticeTop=5\n");
    TProgramSettings s = Loaded();
    // A text with a line break cannot be held on one line of the file. Save refuses it, names the
    // key "c2" in the error, and leaves the file byte for byte as it was.
    s.gC2Caption = "两\n行";
    std::string error;
    EXPECT_FALSE(s.Save(file_, &error));
    EXPECT_NE(error.find("c2"), std::string::npos) << error;
    EXPECT_EQ(Read(), "[Sys]\nNoticeTop=5\n");
}

TEST(NoticeText, LineBreaksBecomeTheMarkAndBack)
{
    // CR LF, a lone LF and a lone CR each become one mark. Going back, each mark, even two in a
    // row, becomes CR LF. An incomplete mark such as "<#1" stays as plain text.
    EXPECT_EQ(NoticeToFile("a\r\nb\nc\rd"), "a<#10>b<#10>c<#10>d");
    EXPECT_EQ(NoticeFromFile("a<#10>b<#10><#10>"), "a\r\nb\r\n\r\n");
    EXPECT_EQ(NoticeFromFile("<#1"), "<#1");
}

}  // namespace
}  // namespace marlox
