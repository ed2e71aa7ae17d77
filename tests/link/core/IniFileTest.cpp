/*
 * Tests IniFile, which holds a profile file's text in memory, read from a string or from disk.
 * Lookups ignore the case of section and key names, take the first of any duplicate sections or
 * keys, and strip surrounding blanks and one pair of matching quotes from values. Writes edit the
 * kept text in place, keeping comments, line endings and a BOM, and refuse values or names that
 * could not be read back. The disk tests cover a missing file on Load, Save keeping the file's
 * mode with no temporary file left behind, and the error messages of failed loads and saves.
 */
#include "link/core/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace marlox {
namespace {

// One row per parsing rule: the text is parsed, the section and key are looked up, and nullopt
// means no value is found.
struct ReadCase {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
};

// INSTANTIATE_TEST_SUITE_P below uses each row's name as the test name, so every name must be
// unique and made only of letters, digits and underscores.
class IniReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(IniReadTest, Value)
{
    const ReadCase& c = GetParam();
    EXPECT_EQ(IniFile::FromText(c.text).Value(c.section, c.key), c.expected);
}

// Rows worth noting: only the first section of a given name is searched, so a key that sits only
// in a later duplicate is not found; a semicolon starts a comment only at the start of a line
// after blanks; and "[T" without "]" is no section, so K still belongs to S.
const ReadCase kReadCases[] = {
    {"plain", "[Sys]\nPlaySound=true\n", "Sys", "PlaySound", "true"},
    {"section_case", "[SYS]\nPlaySound=true\n", "sys", "PlaySound", "true"},
    {"key_case", "[Sys]\nShowGroupNO=false\n", "Sys", "ShowGroupNo", "false"},
    {"blanks_trimmed", "  [ Sys ]  \n\t Notice \t=  hello world \t\n", "Sys", "Notice",
     "hello world"},
    {"crlf", "[Sys]\r\nA=1\r\nB=2\r\n", "Sys", "B", "2"},
    {"bom_skipped", "\xEF\xBB\xBF[Sys]\nA=1\n", "Sys", "A", "1"},
    {"double_quotes", "[S]\nK=\" padded \"\n", "S", "K", " padded "},
    {"single_quotes", "[S]\nK='x'\n", "S", "K", "x"},
    {"one_pair_only", "[S]\nK=\"\"x\"\"\n", "S", "K", "\"x\""},
    {"unmatched_quotes_kept", "[S]\nK=\"x'\n", "S", "K", "\"x'"},
    {"lone_quote_kept", "[S]\nK=\"\n", "S", "K", "\""},
    {"empty_value", "[S]\nK=\n", "S", "K", ""},
    {"equals_in_value", "[S]\nurl=a=b=c\n", "S", "url", "a=b=c"},
    {"inline_semicolon_is_value", "[S]\nK=a ; b\n", "S", "K", "a ; b"},
    {"comment_line", "[S]\n;K=1\n", "S", "K", std::nullopt},
    {"indented_comment", "[S]\n   ; K=1\nK=2\n", "S", "K", "2"},
    {"duplicate_key_first_wins", "[S]\nK=1\nk=2\n", "S", "K", "1"},
    {"duplicate_section_first_wins", "[S]\nK=1\n[s]\nK=2\n", "S", "K", "1"},
    {"later_duplicate_section_not_searched", "[S]\nA=1\n[S]\nK=2\n", "S", "K", std::nullopt},
    {"key_before_any_section", "K=1\n[S]\n", "S", "K", std::nullopt},
    {"no_closing_bracket_is_not_a_section", "[S]\n[T\nK=1\n", "S", "K", "1"},
    {"text_after_bracket_ignored", "[S] trailing\nK=1\n", "S", "K", "1"},
    {"line_without_equals", "[S]\nK\n", "S", "K", std::nullopt},
    {"empty_key_ignored", "[S]\n=1\n", "S", "", std::nullopt},
    {"missing_section", "[S]\nK=1\n", "T", "K", std::nullopt},
    {"key_of_other_section", "[S]\nK=1\n[T]\nJ=2\n", "T", "K", std::nullopt},
    {"utf8_text", "[Sms]\nSmsTemplate=您已经签到成功！\n", "sms", "smstemplate",
     "您已经签到成功！"},
    {"spaces_in_names", "[System]\nNode Server Address=10.0.0.1\n", "system", "node server address",
     "10.0.0.1"},
    {"no_final_newline", "[S]\nK=last", "S", "K", "last"},
};

INSTANTIATE_TEST_SUITE_P(Rules, IniReadTest, testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ReadInteger reads an optional sign and decimal digits and stops at the first other character
// ("12abc" gives 12, "0x10" gives 0); text with no digits gives 0, an empty or missing value gives
// the default 42, and values out of range are clamped to the int32 limits.
TEST(IniFile, IntegersFollowTheProfileRule)
{
    const IniFile ini = IniFile::FromText(
        "[P]\nplain=85\nsigned=-30\nplus=+7\nlead=12abc\nword=yes\nempty=\nhuge=99999999999\n"
        "tiny=-99999999999\nhex=0x10\n");
    struct {
        const char* key;
        std::int32_t expected;
    } cases[] = {{"plain", 85}, {"signed", -30}, {"plus", 7},          {"lead", 12},
                 {"word", 0},   {"empty", 42},   {"huge", 2147483647}, {"tiny", -2147483647 - 1},
                 {"hex", 0},    {"missing", 42}};
    for (const auto& c : cases)
        EXPECT_EQ(ini.ReadInteger("p", c.key, 42), c.expected) << c.key;
}

// ValueIs takes the value, or the default when the key is missing, and compares it
// case-sensitively with the last argument; so TRUE does not match true, and yes matches neither
// word.
TEST(IniFile, FlagsCompareOneWordExactly)
{
    const IniFile ini = IniFile::FromText("[Sys]\nIsAllInOne=TRUE\nPrintCard=yes\nPrintImg=yes\n");
    EXPECT_FALSE(ini.ValueIs("Sys", "IsAllInOne", "true", "true"));   // only "true" is true
    EXPECT_FALSE(ini.ValueIs("Sys", "PrintCard", "false", "false"));  // so "not false" reads true
    EXPECT_FALSE(ini.ValueIs("Sys", "PrintImg", "true", "false"));
    EXPECT_TRUE(ini.ValueIs("Sys", "PlaySound", "true", "true"));  // missing: the default
    EXPECT_TRUE(ini.ValueIs("Sys", "AutoPrint", "false", "false"));
}

// Sections lists each name once, in the spelling of its first section; Keys reads only the first
// section of a name, and it skips X because x comes before it.
TEST(IniFile, ListsSectionsAndKeysOnce)
{
    const IniFile ini = IniFile::FromText("[A]\nx=1\nX=2\ny=3\n[b]\n[a]\nz=4\n");
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"A", "b"}));
    EXPECT_EQ(ini.Keys("a"), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(ini.Keys("none").empty());
}

// An existing key is rewritten on its own line with the file's spelling and no blanks around "=";
// a new key goes right after the section's last key, before its trailing comment; a new section is
// added at the end after a blank line.
TEST(IniFile, WritingKeepsEverythingElseInPlace)
{
    IniFile ini = IniFile::FromText("; settings\n[System]\nNode Id = china\n\n; "
                                    "ports\n[Sys]\nTop=1\n; end of sys\n\n[Print]\nA=1\n");
    ASSERT_TRUE(ini.WriteString("system", "node id", "beijing"));  // in place, file's spelling
    ASSERT_TRUE(ini.WriteString("SYS", "Left", "5"));              // after the last key of Sys
    ASSERT_TRUE(ini.WriteInteger("Sms", "Count", -3));             // new section at the end
    EXPECT_EQ(
        ini.Text(),
        "; settings\n[System]\nNode Id=beijing\n\n; ports\n[Sys]\nTop=1\nLeft=5\n; end of sys\n\n"
        "[Print]\nA=1\n\n[Sms]\nCount=-3\n");
}

// The rewritten line keeps CRLF, and the BOM stays at the front.
TEST(IniFile, WritingKeepsCrLfAndBom)
{
    IniFile ini = IniFile::FromText("\xEF\xBB\xBF[S]\r\nK=1\r\n");
    ASSERT_TRUE(ini.WriteString("S", "K", "2"));
    EXPECT_EQ(ini.Text(), "\xEF\xBB\xBF[S]\r\nK=2\r\n");
}

// Every value is written in a form the reader gives back unchanged, even when it has blanks,
// quotes or a leading "=" that reading would otherwise strip or misread.
TEST(IniFile, WrittenValuesReadBackUnchanged)
{
    for (std::string value : {" lead", "trail\t", "\"quoted\"", "'q'", "a;b", "", "=x", "您好"}) {
        IniFile ini;
        ASSERT_TRUE(ini.WriteString("S", "K", value));
        EXPECT_EQ(IniFile::FromText(ini.Text()).Value("S", "K"), value) << ini.Text();
    }
}

// A refused write leaves the text as it was, here still empty; the error string is optional and,
// when given, says why.
TEST(IniFile, RefusesWhatAProfileFileCannotHold)
{
    IniFile ini;
    std::string error;
    EXPECT_FALSE(ini.WriteString("S", "K", "two\nlines", &error));
    EXPECT_NE(error.find("line break"), std::string::npos);
    EXPECT_FALSE(ini.WriteString("S", "K", std::string("nul\0x", 5)));
    // A key holding "=", starting with ";" or starting with a blank can't be written, and neither
    // can a section name holding "]" or an empty section name.
    EXPECT_FALSE(ini.WriteString("S", "a=b", "v"));
    EXPECT_FALSE(ini.WriteString("S", ";k", "v"));
    EXPECT_FALSE(ini.WriteString("S", " k", "v"));
    EXPECT_FALSE(ini.WriteString("S]", "k", "v"));
    EXPECT_FALSE(ini.WriteString("", "k", "v"));
    EXPECT_EQ(ini.Text(), "");
}

TEST(IniFile, DeleteKeyAndEraseSection)
{
    IniFile ini = IniFile::FromText("[A]\nx=1\ny=2\n[B]\nz=3\n[a]\nw=4\n");
    // DeleteKey matches the key in any case and removes it only once; the second call finds
    // nothing.
    EXPECT_TRUE(ini.DeleteKey("a", "X"));
    EXPECT_FALSE(ini.DeleteKey("a", "x"));
    EXPECT_TRUE(ini.EraseSection("A"));  // both sections named A
    EXPECT_FALSE(ini.EraseSection("A"));
    EXPECT_EQ(ini.Text(), "[B]\nz=3\n");
}

// Each test gets its own folder, named by process id and test name so that runs don't collide,
// cleared before the test and removed after it.
class IniFileOnDisk : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("marlox-ini-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

// Loading a missing file succeeds with Existed false and gives defaults; the first Save creates
// the file with mode 0600.
TEST_F(IniFileOnDisk, MissingFileGivesDefaultsAndTheFirstSaveCreatesIt)
{
    const auto path = dir_ / "marlox.ini";
    IniFile ini;
    ASSERT_TRUE(ini.Load(path));
    EXPECT_FALSE(ini.Existed());
    EXPECT_EQ(ini.ReadString("System", "Node Id", "china"), "china");
    ASSERT_TRUE(ini.WriteString("system", "Node Id", "east"));
    std::string error;
    ASSERT_TRUE(ini.Save(&error)) << error;

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    IniFile again;
    ASSERT_TRUE(again.Load(path));
    EXPECT_TRUE(again.Existed());
    EXPECT_EQ(again.ReadString("SYSTEM", "node id", ""), "east");
}

// Save adds the new line with the file's CRLF, keeps the 0640 mode set before loading, and leaves
// only this one file in the folder, so no temporary file is left behind.
TEST_F(IniFileOnDisk, SaveKeepsModeAndLeavesNoTemporaryFile)
{
    const auto path = dir_ / "server.ini";
    {
        std::ofstream(path) << "[A]\r\nx=1\r\n";
    }
    ::chmod(path.c_str(), 0640);
    IniFile ini;
    ASSERT_TRUE(ini.Load(path));
    ASSERT_TRUE(ini.WriteString("A", "y", "2"));
    ASSERT_TRUE(ini.Save());

    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "[A]\r\nx=1\r\ny=2\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// Loading a folder fails with a message, and so does saving into a folder that doesn't exist,
// whose message names that folder.
TEST_F(IniFileOnDisk, UnreadableOrUnwritablePlacesGiveAMessage)
{
    IniFile ini;
    std::string error;
    EXPECT_FALSE(ini.Load(dir_, &error));  // a folder is no profile file
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(ini.SaveAs(dir_ / "no-such-folder" / "x.ini", &error));
    EXPECT_NE(error.find("no-such-folder"), std::string::npos);
    IniFile fromText = IniFile::FromText("[A]\n");
    // An IniFile built from text has no file path, so Save fails.
    EXPECT_FALSE(fromText.Save(&error));
}

}  // namespace
}  // namespace marlox
