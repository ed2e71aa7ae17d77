// The heartbeat timer thread and task 195 against a running node, on clocks the test moves.
#include <gtest/gtest.h>

#include <thread>

#include "tests/link/connection/e2e/LoginServer.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;
using test::EventCounter;
using test::LoginServer;
using test::ManualClock;
using test::WaitFor;

/// Heartbeat interval of these tests: a heartbeat is due 20 s after the last one.
constexpr int kInterval = 30;

class HeartbeatTest : public testing::Test {
protected:
    void SetUp() override
    {
        server.Configure(c);
        c.SetClock(clientClock.Function());
        c.SetUserHeartbeatInterval(kInterval);
        events.Attach(c);
    }

    /// Moves the client's clock a second at a time, giving the timer thread a moment after each
    /// step, until `done` holds (false when it never does).
    template <class Pred>
    bool Drive(Pred done)
    {
        return WaitFor([&] {
            if (done())
                return true;
            clientClock.Advance(1s);
            std::this_thread::sleep_for(3ms);
            return done();
        });
    }
    /// Moves the client's clock by `total`, a second at a time, with a pause after each step.
    void Pass(std::chrono::seconds total)
    {
        for (auto s = 0s; s < total; s += 1s) {
            clientClock.Advance(1s);
            std::this_thread::sleep_for(12ms);
        }
    }

    static int Count(const std::string& text, std::string_view what)
    {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    LoginServer server;
    ManualClock clientClock;
    TUserConnection c;
    EventCounter events;
};

TEST_F(HeartbeatTest, TheFirstHeartbeatComesOnceTheIntervalLessTenSecondsHasPassed)
{
    ASSERT_TRUE(c.Connect());
    Pass(18s);
    ASSERT_TRUE(c.BindIntProp(1));  // other tasks do not count as a heartbeat
    EXPECT_EQ(events.heartbeat, 0) << "nothing before 20 s";
    ASSERT_TRUE(Drive([&] { return events.heartbeat == 1; }));
    EXPECT_EQ(c.LastError(), "-");
}

TEST_F(HeartbeatTest, HeartbeatsKeepTheSessionAlivePastItsExpiry)
{
    ASSERT_TRUE(c.Connect());
    TUserConnection idle;  // logged in at the same time, never sends a heartbeat
    server.Configure(idle);
    idle.SetClock([] { return std::chrono::steady_clock::time_point{}; });
    ASSERT_TRUE(idle.Connect());
    const std::int64_t id = c.ConnectionId();
    const std::int64_t sessionId = c.PublicSessionId();

    for (int round = 1; round <= 3; ++round) {
        server.clock.Advance(40s);  // 120 s in all, well past the 50 s expiry
        ASSERT_TRUE(Drive([&] { return events.heartbeat == round; })) << round;
    }
    EXPECT_EQ(c.ConnectionId(), id);
    EXPECT_EQ(c.PublicSessionId(), sessionId);
    EXPECT_TRUE(server.sessions->Find(id));
    EXPECT_FALSE(server.sessions->Find(idle.ConnectionId()));
    EXPECT_TRUE(c.BindRoleId("00")) << c.LastError();
}

TEST_F(HeartbeatTest, TheHeartbeatRunsOnItsThreadWhileTheCallerCommitsTasks)
{
    ASSERT_TRUE(c.Connect());
    std::atomic<bool> stop{false};
    std::atomic<int> committed{0}, failed{0};
    std::thread caller([&] {
        for (std::int32_t i = 0; !stop; ++i) {
            if (c.BindIntProp(i))
                ++committed;
            else
                ++failed;
            (void)c.PublicSessionId();
            (void)c.TargetNodeServerType("china");
        }
    });
    for (int round = 1; round <= 5; ++round)
        ASSERT_TRUE(Drive([&] { return events.heartbeat == round; }));
    ASSERT_TRUE(WaitFor([&] { return committed > 5; }));
    stop = true;
    caller.join();
    EXPECT_EQ(failed, 0) << c.LastError();
    EXPECT_EQ(c.LastError(), "-");
}

TEST_F(HeartbeatTest, AFailedHeartbeatStopsTheHeartbeatButNotTheConnection)
{
    ASSERT_TRUE(c.Connect());
    ASSERT_TRUE(
        server.accounts.ChangePassword("op", "changed"));  // the heartbeat's credentials fail now
    const std::string refusal = "task 195 from 127.0.0.1";
    ASSERT_TRUE(Drive([&] { return Count(server.logs.Text(), refusal) >= 1; }));
    EXPECT_EQ(Count(server.logs.Text(), refusal), 1) << "one failed heartbeat, not more";
    ASSERT_TRUE(WaitFor([&] { return c.LastError() == "90020-Invalid user id or password."; }));

    Pass(60s);  // three more intervals: no further heartbeat is sent
    EXPECT_EQ(Count(server.logs.Text(), refusal), 1);
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(events.heartbeat, 0);
    EXPECT_EQ(events.disconnect, 0);
}

TEST_F(HeartbeatTest, AHeartbeatAfterAServerRestartGetsANewSession)
{
    ASSERT_TRUE(c.Connect());
    const std::int64_t before = c.ConnectionId();
    server.Restart();

    ASSERT_TRUE(Drive([&] { return events.heartbeat == 1; }));
    EXPECT_NE(c.ConnectionId(), before);
    auto session = server.sessions->Find(c.ConnectionId());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->publicSessionId, c.PublicSessionId());
    EXPECT_TRUE(c.BindIntProp(3)) << c.LastError();
}

TEST_F(HeartbeatTest, DisconnectFromTheHeartbeatEventEndsTheTimerCleanly)
{
    c.SetOnHeartbeat([](TUserConnection& sender) { sender.Disconnect(); });
    ASSERT_TRUE(c.Connect());
    ASSERT_TRUE(Drive([&] { return events.disconnect == 1; }));
    EXPECT_FALSE(c.Connected());
    EXPECT_TRUE(c.NodeAddressBook().empty());
    ASSERT_TRUE(c.Connect()) << "a new login starts a new timer";
    EXPECT_TRUE(c.Disconnect());
}

}  // namespace
}  // namespace marlox
