/*
 * Checks that the logger drops events below its minimum level and writes every other event as one
 * line: date, time to the millisecond, the level word padded to five characters (hence "INFO  "
 * with two spaces), then the text with its newlines turned into spaces. It also checks that level
 * words parse and that a log path in a missing directory throws on construction.
 */
#include "appserver/log/Logger.h"

#include <gtest/gtest.h>

#include <regex>

namespace marlox {
namespace {

std::string Contents(std::FILE* f)
{
    // The logger has just written, so the position sits at the end; rewinding lets the read start
    // from the first line, and the loop stops when fread returns zero.
    std::rewind(f);
    std::string text;
    char buf[1024];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f))
        text.append(buf, n);
    return text;
}

TEST(Logger, WritesOneStampedLinePerEventFromTheMinimumUp)
{
    std::FILE* f = std::tmpfile();
    {
        Logger log(LogLevel::Info, f);
        log.Debug("hidden");
        log.Info("first\nsecond line");
        log.Error("bad");
    }
    const std::string text = Contents(f);
    std::fclose(f);
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} INFO  first second line
\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ERROR bad
)"))) << text;
}

TEST(Logger, LevelWords)
{
    EXPECT_EQ(ParseLogLevel("Warning"), LogLevel::Warning);
    EXPECT_EQ(ParseLogLevel("debug"), LogLevel::Debug);
    EXPECT_EQ(ParseLogLevel("verbose"), std::nullopt);
    EXPECT_THROW(Logger(LogLevel::Info, std::filesystem::path("/no/such/dir/x.log")),
                 std::runtime_error);
}

}  // namespace
}  // namespace marlox
