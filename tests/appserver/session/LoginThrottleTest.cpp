#include "appserver/session/LoginThrottle.h"

#include <gtest/gtest.h>

namespace marlox {
namespace {

using namespace std::chrono_literals;

struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    LoginThrottle::Clock Function()
    {
        return [this] { return now; };
    }
};

TEST(LoginThrottle, BacksOffPerAddressAndAccountDoublingToALimit)
{
    ManualClock clock;
    LoginThrottle throttle(100ms, 1s, clock.Function());
    for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) {
        throttle.Failed("10.0.0.9", "admin");
        EXPECT_FALSE(throttle.Blocked("10.0.0.9", "admin")) << "a typo costs nothing";
    }
    throttle.Failed("10.0.0.9", "admin");
    EXPECT_TRUE(throttle.Blocked("10.0.0.9", "nobody"));  // the address
    EXPECT_TRUE(throttle.Blocked("10.0.0.1", "admin"));   // the account, from anywhere
    EXPECT_FALSE(throttle.Blocked("10.0.0.1", "other"));  // nobody else
    clock.now += 100ms;
    EXPECT_FALSE(throttle.Blocked("10.0.0.9", "admin"));

    // Each further failure doubles the wait: 200 ms, 400 ms, 800 ms, then the 1 s limit.
    for (auto wait : {200ms, 400ms, 800ms, 1000ms, 1000ms}) {
        throttle.Failed("10.0.0.9", "admin");
        clock.now += wait - 1ms;
        EXPECT_TRUE(throttle.Blocked("10.0.0.9", "admin")) << wait.count();
        clock.now += 1ms;
        EXPECT_FALSE(throttle.Blocked("10.0.0.9", "admin")) << wait.count();
    }
    // The owner's success clears the account, not the guessing address.
    throttle.Failed("10.0.0.9", "admin");
    throttle.Succeeded("admin");
    EXPECT_FALSE(throttle.Blocked("10.0.0.1", "admin"));
    EXPECT_TRUE(throttle.Blocked("10.0.0.9", "x"));
    // Quiet for longer than the limit: the count starts again.
    clock.now += 5s;
    throttle.Failed("10.0.0.9", "admin");
    EXPECT_FALSE(throttle.Blocked("10.0.0.9", "admin"));
}

// Checks are counted before their hash; the one whose hash then proves the password takes its
// address's count back, so a working office's logins never push its address into back-off.
TEST(LoginThrottle, AProvenPasswordTakesBackTheFailureCountedBeforeItsHash)
{
    ManualClock clock;
    LoginThrottle throttle(100ms, 1s, clock.Function());
    for (int i = 0; i < LoginThrottle::kFreeFailures; ++i)
        throttle.Failed("10.0.0.9", "guess");
    throttle.Failed("10.0.0.9", "op");  // the third at once: the address backs off
    EXPECT_TRUE(throttle.Blocked("10.0.0.9", "other"));
    throttle.Succeeded("op");
    throttle.Retract("10.0.0.9");
    EXPECT_FALSE(throttle.Blocked("10.0.0.9", "other"));
    throttle.Failed("10.0.0.9", "guess");  // the two guesses still count
    EXPECT_TRUE(throttle.Blocked("10.0.0.9", "other"));
    throttle.Retract("10.0.0.7");  // an address without failures: nothing
    EXPECT_FALSE(throttle.Blocked("10.0.0.7", "other"));
}

TEST(LoginThrottle, AChecksWithoutAddressCountsForTheAccountOnly)
{
    ManualClock clock;
    LoginThrottle throttle(100ms, 1s, clock.Function());
    for (int i = 0; i <= LoginThrottle::kFreeFailures; ++i)
        throttle.Failed("", "op");
    EXPECT_TRUE(throttle.Blocked("", "op"));
    EXPECT_TRUE(throttle.Blocked("10.0.0.1", "op"));
    EXPECT_FALSE(throttle.Blocked("", "other"));
    EXPECT_FALSE(throttle.Blocked("10.0.0.1", "other"));
}

}  // namespace
}  // namespace marlox
