// The limit on log lines about requests without login: a few a second per address, the rest
// summed up later, other addresses and logged-in work untouched.
#include "appserver/log/SourceLineLimit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "appserver/log/Logger.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;

// Starts an hour past the clock's epoch and moves only when a test adds to `now`, so each window
// of the limit is stepped by hand; the lambda captures `this`, so the clock must outlive the limit
// built from it.
struct ManualClock {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + 1h;
    SourceLineLimit::Clock Function()
    {
        return [this] { return now; };
    }
};

/// How many of `n` lines from `address` the limit lets through.
int Written(SourceLineLimit& limit, std::string_view address, int n)
{
    int written = 0;
    for (int i = 0; i < n; ++i)
        written += limit.Admit(address).write ? 1 : 0;
    return written;
}

TEST(PeerHost, TakesTheAddressOfAPeer)
{
    // The port goes only when one is present, brackets around an IPv6 host are dropped, a bare
    // "::1" stays whole, and an empty peer gives an empty host.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"192.0.2.7:51234", "192.0.2.7"},
        {"[2001:db8::1]:80", "2001:db8::1"},
        {"192.0.2.7", "192.0.2.7"},
        {"::1", "::1"},
        {"", ""},
    };
    for (const auto& [peer, host] : cases)
        EXPECT_EQ(PeerHost(peer), host) << peer;
}

TEST(SourceLineLimit, AnAddressGetsAFewLinesASecondAndOneSummaryOfTheRest)
{
    ManualClock clock;
    SourceLineLimit limit(clock.Function());
    // All 100 lines fall in one instant, so the first kLinesPerSecond pass and the rest are
    // counted against 192.0.2.7.
    EXPECT_EQ(Written(limit, "192.0.2.7", 100), SourceLineLimit::kLinesPerSecond);
    // Another address is not held back by the first one's flood.
    EXPECT_EQ(Written(limit, "192.0.2.8", 2), 2);

    // 1.1 s later a new second begins; its first line is written and carries the 95 lines held
    // back before (100 minus the 5 written), then only kLinesPerSecond - 1 more pass in that
    // second.
    clock.now += 1100ms;
    const SourceLineLimit::Admission next = limit.Admit("192.0.2.7");
    EXPECT_TRUE(next.write);
    ASSERT_EQ(next.summaries.size(), 1u);
    EXPECT_EQ(next.summaries[0],
              "192.0.2.7: 95 more lines about requests without login suppressed");
    EXPECT_EQ(Written(limit, "192.0.2.7", 10), SourceLineLimit::kLinesPerSecond - 1);
}

TEST(SourceLineLimit, AFloodThatStoppedIsSummedUpByTheNextLineOfAnyAddress)
{
    ManualClock clock;
    SourceLineLimit limit(clock.Function());
    // Of 8 lines, 5 are written and 3 held back, then this address goes quiet.
    Written(limit, "192.0.2.7", 8);
    clock.now += 2s;
    // The quiet address's count is reported by a line from any other address once its second is
    // over.
    const SourceLineLimit::Admission other = limit.Admit("192.0.2.9");
    EXPECT_TRUE(other.write);
    ASSERT_EQ(other.summaries.size(), 1u);
    EXPECT_EQ(other.summaries[0],
              "192.0.2.7: 3 more lines about requests without login suppressed");
    clock.now += 2s;
    EXPECT_TRUE(limit.Admit("192.0.2.9").summaries.empty()) << "summed up once only";
}

TEST(SourceLineLimit, ManyAddressesShareOneCountPastTheTable)
{
    ManualClock clock;
    SourceLineLimit limit(clock.Function());
    int written = 0;
    // Each address sends one line: those that find room in the table each pass on their own
    // allowance, while the 1000 past it share one allowance, so 5 of them pass and 995 are held
    // back under "other addresses".
    for (std::size_t i = 0; i < SourceLineLimit::kMaxSources + 1000; ++i)
        written +=
            Written(limit, "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), 1);
    EXPECT_EQ(written,
              static_cast<int>(SourceLineLimit::kMaxSources) + SourceLineLimit::kLinesPerSecond);
    clock.now += 2s;
    const auto summaries = limit.Admit("10.9.9.9").summaries;
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0],
              "other addresses: 995 more lines about requests without login suppressed");
}

TEST(SourceLineLimit, TheLoggerNeverHoldsBackLoggedInWork)
{
    std::FILE* f = std::tmpfile();
    {
        Logger log(LogLevel::Info, f);
        // Real time is used here: 200 lines without login from one peer, with an Info line at i =
        // 0, 10, ..., 190 that must all reach the file, 20 in all.
        for (int i = 0; i < 200; ++i) {
            log.WriteWithoutLogin(LogLevel::Warning, "192.0.2.7:4000",
                                  "task 54 from 192.0.2.7:4000: no credentials");
            if (i % 10 == 0)
                log.Info("answered task 54 of \"op\" #" + std::to_string(i));
        }
        // A line below the logger's minimum never appears, whatever the limit would admit.
        log.WriteWithoutLogin(LogLevel::Debug, "192.0.2.7:4000", "below the minimum");
    }
    std::rewind(f);
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f))
        text.append(buffer, n);
    std::fclose(f);
    int strangers = 0, work = 0;
    for (std::size_t at = 0; (at = text.find("no credentials", at)) != std::string::npos; ++at)
        ++strangers;
    for (std::size_t at = 0; (at = text.find("answered task 54", at)) != std::string::npos; ++at)
        ++work;
    EXPECT_EQ(work, 20) << text;
    // The first lines are kept; a second that passes while the loop runs lets a few more in.
    EXPECT_GE(strangers, SourceLineLimit::kLinesPerSecond);
    EXPECT_LT(strangers, 50) << text;
    EXPECT_EQ(text.find("below the minimum"), std::string::npos);
}

}  // namespace
}  // namespace marlox
