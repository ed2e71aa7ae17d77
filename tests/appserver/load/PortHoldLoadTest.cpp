// marlox-appserver with a small task port filled by one party: strangers from a few addresses
// that sent only the first bytes of a frame, or one account's slow requests on more connections
// than the account may hold. Another client's login and addressing task are answered all the
// while. Loopback only, bounded in time; the counts are printed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <algorithm>
#include <vector>

#include "appserver/accounts/AccountStore.h"
#include "link/task/TaskNumbers.h"
#include "tests/appserver/load/LoadRequests.h"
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
        options.serverLines = LimitLines(kMaxConnections, kPerSource, kPerAccount);
        options.discardLogWhenReady = true;
        run_ = std::make_unique<AppServerRun>("port-hold", schema_.Settings(), options);
        ConnectionPool pool(schema_.ServerSettings(), 1);
        AccountStore accounts(pool, PasswordHashLimits{1, 8192, 1});
        ASSERT_TRUE(accounts.Add({"late", "Late comer", 1, "", ""}, "late-pass"));
    }
    void TearDown() override { run_.reset(); }

    /// Of three fresh logins and three addressing requests from other addresses, how many were
    /// answered.
    int NewcomersServed()
    {
        int served = 0;
        for (int i = 0; i < 3; ++i) {
            Client login(run_->TaskPort(), Loopback(10, i));
            TVelParcel request = Login("late", "late-pass");
            TVelParcel reply = login.Commit(request);
            served += Envelope(reply).ProcessResult ? 1 : 0;
            Client ask(run_->TaskPort(), Loopback(10, i));
            TVelParcel addressing = Request(tasks::kAddressing, kAddressingRequestFlag);
            addressing.PutEncryptStringGoods("NodeId", "china");
            reply = ask.Commit(addressing);
            served += Envelope(reply).ProcessResult ? 1 : 0;
        }
        return served;
    }

    TestSchema schema_;
    std::unique_ptr<AppServerRun> run_;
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
    EXPECT_EQ(served, 6);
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
    // The account's connections past its limit, whose requests wait for a database session (four
    // run at once, the account's share of the sessions), close as their requests are taken.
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
    EXPECT_EQ(served, 6);
}

}  // namespace
}  // namespace marlox
