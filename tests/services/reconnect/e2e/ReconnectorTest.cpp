// The reconnector against a running node that goes down and comes back on the same ports: when
// it acts, the order of its events, the bindings of the new session and the stop that holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/reconnect/Reconnector.h"
#include "tests/link/connection/e2e/LoginServer.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;
using test::EventCounter;
using test::LoginServer;
using test::WaitFor;

class ReconnectorTest : public testing::Test {
protected:
    void SetUp() override
    {
        server.Configure(conn);
        own.Attach(conn);
        r.SetUserConn(&conn);
        r.SetRetryInterval(20);
        r.OnNeedReconnect = [this](TReconnector&, bool& need) {
            need = reconnect;
            Note("need");
        };
        r.OnReconnectSuccess = [this](TReconnector& sender) {
            Note("success");
            if (stopOnSuccess)
                sender.StopMonitor();
        };
        r.OnReconnectFail = [this](TReconnector&) { Note("fail"); };
        r.OnBindingProp = [this](TReconnector&, std::string& s, std::int32_t& i,
                                 std::string& role) {
            Note("bind");
            s = strProp;
            i = intProp;
            role = roleId;
        };
        r.OnBindingSuccess = [this](TReconnector&) { Note("bound"); };
        r.OnBindingFail = [this](TReconnector&) { Note("unbound"); };
        server.Configure(otherConn);
        other.SetUserConn(&otherConn);
        other.SetRetryInterval(20);
        other.OnNeedReconnect = [this](TReconnector&, bool& need) {
            need = false;  // it only watches
            ++otherNeeds;
        };
    }
    void TearDown() override
    {
        other.StopMonitor();
        r.StopMonitor();
    }

    // The watched timer reads this clock at every poll while it is enabled, and only then.
    std::chrono::steady_clock::time_point Now()
    {
        ++clockReads;
        return std::chrono::steady_clock::now() + skew.load();
    }
    // Waits until the watched timer has polled `polls` more times.
    bool WaitForPolls(int polls)
    {
        const int from = clockReads.load();
        return WaitFor([&] { return clockReads.load() >= from + polls; });
    }
    // Starts a second reconnector on the same interval and waits until it has acted twice: the
    // time a started watch needs to act has passed.
    bool LetAStartedWatchAct()
    {
        other.StartupMonitor();
        return WaitFor([&] { return otherNeeds.load() >= 2; });
    }

    void Note(const char* what)
    {
        std::lock_guard lock(mutex);
        events.push_back(what);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    int Count(const std::string& what)
    {
        const auto all = Events();
        return static_cast<int>(std::count(all.begin(), all.end(), what));
    }
    SessionProperties Props()
    {
        return server.sessions->Find(conn.ConnectionId()).value().properties;
    }

    LoginServer server;
    TUserConnection conn;
    EventCounter own;
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<bool> reconnect{true};
    std::atomic<bool> stopOnSuccess{false};
    std::string strProp = "一号签到台";
    std::int32_t intProp = -1;
    std::string roleId = "00";
    std::atomic<int> clockReads{0};
    std::atomic<std::chrono::steady_clock::duration> skew{};
    TUserConnection otherConn;
    std::atomic<int> otherNeeds{0};
    TReconnector other;
    // Last: it goes first, before what its events touch.
    TReconnector r{[this] { return Now(); }};
};

TEST_F(ReconnectorTest, ActsOnlyOnceStartedAndBindsTheNewSessionInOrder)
{
    ASSERT_TRUE(LetAStartedWatchAct());
    EXPECT_TRUE(Events().empty());
    EXPECT_FALSE(conn.Connected());

    r.StartupMonitor();
    ASSERT_TRUE(WaitFor([&] { return Count("bound") == 1; }));
    EXPECT_EQ(Events(), (std::vector<std::string>{"need", "success", "bind", "bound"}));
    EXPECT_EQ(Props().strProp, "一号签到台");
    EXPECT_FALSE(Props().intProp);  // -1: not bound
    EXPECT_EQ(Props().roleId, "00");

    // The connection's own handlers stayed out of the attempt and are back afterwards.
    EXPECT_EQ(own.success, 0);
    conn.Disconnect();
    r.StopMonitor();
    ASSERT_TRUE(conn.Connect());
    EXPECT_EQ(own.success, 1);
}

TEST_F(ReconnectorTest, RestoresTheSessionAfterTheNodeWentDownAndCameBack)
{
    intProp = 7;
    ASSERT_TRUE(conn.Connect());
    const auto before = conn.ConnectionId();
    const auto taskPort = server.TaskPort();
    const auto addressingPort = server.AddressingPort();
    server.Stop();
    conn.Disconnect();  // what a failed heartbeat leaves behind

    r.StartupMonitor();
    ASSERT_TRUE(WaitFor([&] { return Count("fail") >= 2; }));
    EXPECT_EQ(Count("success"), 0);
    server.Start(taskPort, addressingPort);
    ASSERT_TRUE(WaitFor([&] { return Count("bound") == 1; }));
    EXPECT_TRUE(conn.Connected());
    EXPECT_NE(conn.ConnectionId(), before);
    EXPECT_EQ(Props().intProp, 7);
    EXPECT_EQ(Props().strProp, "一号签到台");
    EXPECT_EQ(own.fail, 0);
}

TEST_F(ReconnectorTest, NoAttemptWhenTheOwnerSaysNotNowAndTheWatchGoesOn)
{
    reconnect = false;
    r.StartupMonitor();
    ASSERT_TRUE(WaitFor([&] { return Count("need") >= 3; }));
    EXPECT_FALSE(conn.Connected());
    EXPECT_EQ(Count("success") + Count("fail"), 0);
    reconnect = true;
    EXPECT_TRUE(WaitFor([&] { return conn.Connected(); }));
}

TEST_F(ReconnectorTest, AStopAskedForDuringAnAttemptHolds)
{
    stopOnSuccess = true;
    r.StartupMonitor();
    ASSERT_TRUE(WaitFor([&] { return Count("bound") == 1; }));
    EXPECT_FALSE(r.Monitoring());
    conn.Disconnect();
    ASSERT_TRUE(LetAStartedWatchAct());
    EXPECT_FALSE(conn.Connected());
    EXPECT_EQ(Count("need"), 1);
}

TEST_F(ReconnectorTest, ANewRetryIntervalAppliesToARunningMonitorAtOnce)
{
    r.SetRetryInterval(600'000);
    r.StartupMonitor();
    ASSERT_TRUE(WaitForPolls(2));  // enabled: it has taken its start time
    skew = 60s;                    // far past a short interval, well short of the long one
    ASSERT_TRUE(WaitForPolls(3));
    EXPECT_TRUE(Events().empty());
    r.SetRetryInterval(20);
    EXPECT_TRUE(WaitFor([&] { return Count("bound") == 1; }));
}

}  // namespace
}  // namespace marlox
