// The running server against an operator who uses the client's SQL to lock everyone out or to
// keep every database session to himself: the statements run under pooled accounts of their
// own, never under the server's account, and one login account holds at most its share of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "appserver/accounts/AccountStore.h"
#include "link/task/TaskEnvelope.h"
#include "tests/appserver/task/TaskPortSupport.h"
#include "tests/support/AppServerRun.h"
#include "tests/support/Patience.h"
#include "tests/support/ProcessList.h"
#include "tests/support/TestDatabase.h"

namespace marlox {
namespace {

constexpr const char* kAdminPassword = "admin-pass-1";

test::AppServerOptions Options(int poolSize)
{
    test::AppServerOptions options;
    options.serverLines = std::string("Transfer Key=") + test::kTestKey +
                          "\nPool Size=" + std::to_string(poolSize) + "\n";
    return options;
}

/// Task 54 or 107 with `sql` under `user`'s credentials, on a connection of its own.
TVelParcel RunSql(std::uint16_t port, const std::string& user, const std::string& password,
                  std::int32_t task, const std::string& sql)
{
    test::Client client(port);
    TVelParcel request = test::Request(task);
    PutRequestHeaderGoods(request, test::kTestKey, user, password, 0, false);
    request.PutEncryptStringGoods("DatabaseId", "main");
    request.PutStringGoods("SQLCommand", sql);
    request.PutBooleanGoods("HasResult", true);
    return client.Commit(request);
}

std::string Describe(TVelParcel& reply)
{
    const TReplyEnvelope e = test::Envelope(reply);
    return e.ProcessResult ? "ok: " + reply.GetStringGoods("ReturnValue")
                           : e.ErrorCode + " " + e.ErrorText;
}

// Task 107 "SET PASSWORD = PASSWORD('x')" used to change the one shared application account's
// password: the next requests failed and the server could not start again.
TEST(SessionAccounts, AClientsPasswordChangeLocksNobodyOut)
{
    test::TestSchema schema;
    test::OwnSessionAccounts own(schema.Settings(), 2);
    const DatabaseSettings& db = own.Settings();
    test::AppServerRun run("password", db, Options(2));

    TVelParcel who = RunSql(run.TaskPort(), "admin", kAdminPassword, 54,
                            "SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1)");
    ASSERT_TRUE(test::Envelope(who).ProcessResult) << Describe(who);
    const std::string user = who.GetStringGoods("ReturnValue");
    EXPECT_TRUE(user == db.SessionUser(0) || user == db.SessionUser(1)) << user;
    EXPECT_NE(user, db.serverUser);

    TVelParcel change =
        RunSql(run.TaskPort(), "admin", kAdminPassword, 107, "SET PASSWORD = PASSWORD('x')");
    // Refused by the server or run by MariaDB; when refused, the same statement as if it had
    // slipped past the server, so that one pooled account surely lost its password.
    if (!test::Envelope(change).ProcessResult) {
        DbConnection::Open(db.ForSession(0))->Query("SET PASSWORD = PASSWORD('x')");
    }
    int refused = 0;
    for (std::size_t slot = 0; slot < 2; ++slot) {
        try {
            DbConnection::Open(db.ForSession(slot));
        } catch (const DbError&) {
            ++refused;
        }
    }
    ASSERT_EQ(refused, 1);

    for (int i = 0; i < 4; ++i) {
        TVelParcel r = RunSql(run.TaskPort(), "admin", kAdminPassword, 54, "SELECT 7");
        EXPECT_EQ(Describe(r), "ok: 7");
    }
    ASSERT_NO_THROW(run.Restart());  // it starts again, on the account that still logs in
    for (int i = 0; i < 4; ++i) {
        TVelParcel r = RunSql(run.TaskPort(), "admin", kAdminPassword, 54, "SELECT 8");
        EXPECT_EQ(Describe(r), "ok: 8");
    }
}

// One account's eight sleeping statements used to hold every pooled session: everyone else's
// data tasks waited and were refused with step 53.
TEST(SessionAccounts, OneAccountsLongStatementsLeaveSessionsForTheOthers)
{
    test::TestSchema schema;
    const DatabaseSettings& db = schema.Settings();
    test::AppServerRun run("share", db, Options(4));
    {
        ConnectionPool pool(db.ServerSide(), 1);
        AccountStore accounts(pool, PasswordHashLimits{1, 8192});
        accounts.Add(Account{"op2", "Operator 2", 1, "", ""}, "op2-secret");
    }

    // The other account works all along, and holds a session the whole time, so that it counts
    // as working however slowly a loaded machine carries its quick requests: the flood keeps to
    // its share (an account quiet for a second lends the sessions it does not use).
    std::thread holder(
        [&] { RunSql(run.TaskPort(), "op2", "op2-secret", 54, "SELECT SLEEP(12)"); });
    {
        auto watch = test::AdminConnection();  // sees every account's statements
        const auto holding = [&] {
            return test::RunningOn(*watch, schema.Settings().schema, "%SLEEP(12)%") != 0;
        };
        for (int i = 0; i < 3000 && !holding(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(holding()) << "op2's long statement never ran";
    }
    // The other account's quick requests all along: each is served beside the flood when every
    // statement of the flood running as it was sent still runs once it is answered.
    std::atomic<bool> done{false};
    std::atomic<int> otherAnswered{0};
    std::atomic<int> otherFailed{0};
    std::size_t mostSeen = 0;          // the most statements of the flood a request was sent beside
    std::size_t servedBesideMost = 0;  // requests sent beside that many and served beside them
    std::thread other([&] {
        auto watch = test::AdminConnection();
        const auto flood = [&] {
            return test::RunningIds(*watch, schema.Settings().schema, "%SLEEP(6)%");
        };
        while (!done) {
            const auto before = flood();
            TVelParcel r = RunSql(run.TaskPort(), "op2", "op2-secret", 54, "SELECT 42");
            if (Describe(r) != "ok: 42")
                ++otherFailed;
            ++otherAnswered;
            const auto after = flood();
            const bool beside =
                std::includes(after.begin(), after.end(), before.begin(), before.end());
            if (before.size() > mostSeen) {
                mostSeen = before.size();
                servedBesideMost = 0;
            }
            if (before.size() == mostSeen && beside)
                ++servedBesideMost;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    ASSERT_TRUE(test::WaitFor([&] { return otherAnswered > 0; }));

    std::atomic<int> slept{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 4; ++i)
        sleepers.emplace_back([&] {
            TVelParcel r = RunSql(run.TaskPort(), "admin", kAdminPassword, 54, "SELECT SLEEP(6)");
            if (Describe(r) == "ok: 0")
                ++slept;
        });
    for (std::thread& t : sleepers)
        t.join();
    done = true;
    other.join();
    holder.join();
    EXPECT_EQ(otherFailed, 0);
    // Sent while the flood held the most sessions it ever held, a quick request still found one:
    // queued behind the flood it would be answered only after one of those statements ended.
    EXPECT_GT(mostSeen, 0u) << "the flood's statements were never seen running";
    EXPECT_GT(servedBesideMost, 0u) << "beside " << mostSeen << " statements of the flood";
    EXPECT_EQ(slept, 4);  // the account's own further statements waited for its own sessions
}

}  // namespace
}  // namespace marlox
