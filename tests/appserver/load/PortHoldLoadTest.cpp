// marlox-appserver with a small task port filled by one party: strangers from a few addresses
// that sent only the first bytes of a frame, one account's slow requests on more connections
// than the account may hold, or one account's large answers that its clients never read. Another
// client's login and addressing task are answered all the while. Loopback only, bounded in time;
// the counts are printed.
#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appserver/accounts/AccountStore.h"
#include "link/task/TaskNumbers.h"
#include "tests/appserver/load/LoadRequests.h"
#include "tests/appserver/load/LoadWaits.h"
#include "tests/appserver/task/TaskPortSupport.h"
#include "tests/support/AppServerRun.h"
#include "tests/support/Patience.h"
#include "tests/support/TestDatabase.h"

namespace marlox {
namespace {

using namespace test;

constexpr int kMaxConnections = 96;
constexpr int kPerSource = 32;
constexpr int kPerAccount = 48;

class PortHoldLoadTest : public testing::Test {
protected:
    void SetUp() override
    {
        AppServerOptions options;
        options.nodeId = "china";
        options.serverLines = Lines();
        // The administrator's password costs a real hash, one at a time: the account's requests
        // sent together wait for the turn of its first check, and each of them gets a turn in
        // its time, which it must hand on while it waits for the database.
        options.accountLines = "Hash Ops Limit=2\nHash Memory Limit=16777216\nHash Threads=1\n";
        options.discardLogWhenReady = true;
        run_ = std::make_unique<AppServerRun>("port-hold", schema_.Settings(), options);
        ConnectionPool pool(schema_.ServerSettings(), 1);
        AccountStore accounts(pool, PasswordHashLimits{1, 8192, 1});
        ASSERT_TRUE(accounts.Add({"late", "Late comer", 1, "", ""}, "late-pass"));
    }
    void TearDown() override { run_.reset(); }

    virtual std::string Lines() const
    {
        return LimitLines(kMaxConnections, kPerSource, kPerAccount);
    }

    /// Of three fresh logins and three addressing requests from other addresses, how many were
    /// answered; why each other one was not is in `refusals_`.
    int NewcomersServed()
    {
        int served = 0;
        const auto note = [&](const char* what, int i, TVelParcel& reply) {
            if (Envelope(reply).ProcessResult)
                ++served;
            else
                refusals_ += what + std::to_string(i) + ": " + RefusalReason(reply) + "\n";
        };
        for (int i = 0; i < 3; ++i) {
            Client login(run_->TaskPort(), Loopback(10, i));
            TVelParcel request = Login("late", "late-pass");
            TVelParcel reply = login.Commit(request);
            note("login ", i, reply);
            Client ask(run_->TaskPort(), Loopback(10, i));
            TVelParcel addressing = Request(tasks::kAddressing, kAddressingRequestFlag);
            addressing.PutEncryptStringGoods("NodeId", "china");
            reply = ask.Commit(addressing);
            note("addressing ", i, reply);
        }
        return served;
    }

    TestSchema schema_;
    std::unique_ptr<AppServerRun> run_;
    std::string refusals_;
};

TEST_F(PortHoldLoadTest, StrangersWithUnfinishedFramesLeaveOthersTheirLogin)
{
    TVelParcel guess = Login("late", "wrong");
    const std::string head = BuildPlainTaskFrame(guess.Image(), 30).substr(0, 8);
    std::vector<std::unique_ptr<Client>> held;
    for (int a = 0; a < kMaxConnections / kPerSource; ++a)
        for (int i = 0; i < kPerSource; ++i) {
            held.push_back(std::make_unique<Client>(run_->TaskPort(), Loopback(9, a)));
            held.back()->Send(head);
        }
    const int served = NewcomersServed();
    std::printf("beside %zu unfinished frames: %d of 6 answered\n", held.size(), served);
    EXPECT_EQ(served, 6) << refusals_;
}

TEST_F(PortHoldLoadTest, OneAccountsSlowRequestsPastItsLimitLeaveOthersTheirLogin)
{
    std::vector<std::unique_ptr<Client>> held;
    for (int a = 0; a < kMaxConnections / kPerSource; ++a)
        for (int i = 0; i < kPerSource; ++i) {
            held.push_back(std::make_unique<Client>(run_->TaskPort(), Loopback(11, a)));
            TVelParcel p(kTestKey);
            PutRequestHeaderGoods(p, kTestKey, run_->Options().adminId,
                                  run_->Options().adminPassword, 0, false);
            p.PutIntegerGoods("TaskId", tasks::kExecuteSql);
            p.PutEncryptStringGoods("DatabaseId", run_->Options().databaseId);
            p.PutStringGoods("SqlCommand", "SELECT SLEEP(15)");
            p.PutBooleanGoods("HasResult", true);
            held.back()->Send(BuildPlainTaskFrame(p.Image(), 60));
        }
    // The account's connections past its limit, whose requests wait for a database session (its
    // first requests take the pool's eight, as no other account wants one), close as their
    // requests are taken.
    const auto closed = [&] {
        return std::count_if(held.begin(), held.end(), [](auto& c) { return ClosedByServer(*c); });
    };
    const bool shed = WaitFor([&] { return closed() >= kPerSource; });
    std::printf("connections of one account closed past its limit: %td of %d\n", closed(),
                kMaxConnections - kPerAccount);
    EXPECT_TRUE(shed) << "the account's connections past its limit hold the port";
    const int served = NewcomersServed();
    std::printf("beside %zu waiting requests of one account: %d of 6 answered\n", held.size(),
                served);
    EXPECT_EQ(served, 6) << refusals_;
}

// A port that one account fills with connections whose large answers their clients never read.
class AnswerHoldLoadTest : public PortHoldLoadTest {
protected:
    static constexpr int kPlaces = 24;
    static constexpr int kCap = 4;

    std::string Lines() const override
    {
        // No connection goes for being idle while the test runs.
        return LimitLines(kPlaces, 0, kCap) + "Idle Timeout=3600\n";
    }

    /// The connections the server holds open (its side established) from 127.`second`.x.y.
    int HeldFrom(std::uint32_t second) const
    {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);  // the heading
        int held = 0;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = local.find(':'), remoteColon = remote.find(':');
            if (colon == std::string::npos || remoteColon == std::string::npos)
                continue;
            const unsigned long localPort = std::stoul(local.substr(colon + 1), nullptr, 16);
            // The address as the kernel holds it, in network order: its first byte lowest.
            const unsigned long from = std::stoul(remote.substr(0, remoteColon), nullptr, 16);
            if (localPort == run_->TaskPort() && state == "01" && (from & 0xff) == 127 &&
                ((from >> 8) & 0xff) == second)
                ++held;
        }
        return held;
    }
};

TEST_F(AnswerHoldLoadTest, OneAccountsUnreadAnswersPastItsLimitLeaveOthersThePort)
{
    // About 3.2 MB that no compression shrinks, and a client that reads none of it: each answer
    // stays going out.
    std::mt19937 random(79);
    std::string block(64 * 1024, '0');
    for (char& c : block)
        c = "0123456789abcdef"[random() % 16];
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < kPlaces; ++i) {
        held.push_back(std::make_unique<Client>(run_->TaskPort(), Loopback(12, i % 4), 4096));
        TVelParcel p(kTestKey);
        PutRequestHeaderGoods(p, kTestKey, run_->Options().adminId, run_->Options().adminPassword,
                              0, false);
        p.PutIntegerGoods("TaskId", tasks::kExecuteSql);
        p.PutEncryptStringGoods("DatabaseId", run_->Options().databaseId);
        p.PutStringGoods("SqlCommand", "SELECT REPEAT('" + block + "', 50)");
        p.PutBooleanGoods("HasResult", true);
        ASSERT_TRUE(held.back()->Send(BuildPlainTaskFrame(p.Image(), 60))) << i;
        // Its answer has begun to go out before the next one asks.
        pollfd entry{held.back()->Fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, kPatienceMs), 1) << i;
    }

    // The port is full of the account's connections: a newcomer takes the place of one past the
    // account's limit, although its answer is going out.
    const int served = NewcomersServed();
    std::printf("beside %d unread answers of one account: %d of 6 answered\n", kPlaces, served);
    EXPECT_EQ(served, 6) << refusals_;

    // The rest past the limit close once their time to send the answer is over.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (HeldFrom(12) > kCap && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool kept = HeldFrom(12) <= kCap;
    std::printf("connections of one account held at its limit of %d: %d\n", kCap, HeldFrom(12));
    EXPECT_TRUE(kept) << "the account's connections past its limit hold the port";

    // The first ones, within the limit, still give their whole answers.
    for (int i = 0; i < kCap; ++i) {
        const auto answer = held[i]->ReadAnswer();
        ASSERT_TRUE(answer) << i;
        EXPECT_FALSE(ClosedByServer(*held[i])) << i;
    }
}

}  // namespace
}  // namespace marlox
