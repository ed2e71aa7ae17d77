#include "appserver/db/ConnectionPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <sstream>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/Patience.h"
#include "tests/support/TestDatabase.h"

namespace marlox {
namespace {

TEST(ConnectionPool, EverySessionRunsStrictUtf8mb4WithoutBackslashEscapes)
{
    test::TestSchema schema;
    ConnectionPool pool(schema.Settings(), 2);
    auto conn = pool.Acquire();
    DbResult r = conn->Query(
        "SELECT @@SESSION.sql_mode, @@character_set_client, @@character_set_connection, "
        "@@character_set_results, @@lower_case_table_names");
    ASSERT_EQ(r.rows.size(), 1u);
    std::set<std::string> modes;
    std::stringstream list(r.rows[0][0].value_or(""));
    for (std::string mode; std::getline(list, mode, ',');)
        modes.insert(mode);
    EXPECT_EQ(modes, (std::set<std::string>{"STRICT_TRANS_TABLES", "NO_BACKSLASH_ESCAPES",
                                            "NO_ENGINE_SUBSTITUTION", "NO_DIR_IN_CREATE"}));
    EXPECT_EQ(r.rows[0][1], DbValue("utf8mb4"));
    EXPECT_EQ(r.rows[0][2], DbValue("utf8mb4"));
    EXPECT_EQ(r.rows[0][3], DbValue("utf8mb4"));
    EXPECT_EQ(r.rows[0][4], DbValue("1"));

    // What the settings mean: a backslash is an ordinary character, 4-byte text survives, and an
    // over-long value is refused instead of cut.
    EXPECT_EQ(conn->Query("SELECT 'a\\'").rows[0][0], DbValue("a\\"));
    conn->Query("CREATE TABLE t (s VARCHAR(4)) ENGINE=InnoDB");
    conn->Execute("INSERT INTO t VALUES (?)", {DbValue("签到😀")});
    EXPECT_EQ(conn->Query("SELECT s FROM T").rows[0][0], DbValue("签到😀"));
    EXPECT_THROW(conn->Execute("INSERT INTO t VALUES (?)", {DbValue("12345")}), DbError);
}

TEST(ConnectionPool, PreparedStatementsCarryNullsLongTextAndQuotesAsValues)
{
    test::TestSchema schema;
    ConnectionPool pool(schema.Settings(), 1);
    auto conn = pool.Acquire();
    conn->Query("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, a MEDIUMTEXT NULL, b "
                "VARCHAR(20) NULL)");
    const std::string longText(70000, 'x');
    const std::string tricky = "O'Brien\\'; DROP TABLE t; --";
    DbResult ins =
        conn->Execute("INSERT INTO t (a, b) VALUES (?, ?)", {DbValue(longText), std::nullopt});
    EXPECT_EQ(ins.affectedRows, 1u);
    EXPECT_EQ(ins.insertId, 1u);
    conn->Execute("INSERT INTO t (a, b) VALUES (?, ?)", {DbValue(tricky), DbValue("")});

    DbResult r = conn->Execute("SELECT id, a, b FROM t WHERE id >= ? ORDER BY id", {DbValue("1")});
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.columns, (std::vector<std::string>{"id", "a", "b"}));
    EXPECT_EQ(r.rows[0][0], DbValue("1"));
    EXPECT_EQ(r.rows[0][1], DbValue(longText));
    EXPECT_EQ(r.rows[0][2], std::nullopt);
    EXPECT_EQ(r.rows[1][1], DbValue(tricky));
    EXPECT_EQ(r.rows[1][2], DbValue(""));

    EXPECT_THROW(conn->Execute("SELECT ?", {}), DbError);  // wrong number of values
    try {
        conn->Execute("SELECT * FROM no_such_table");
        FAIL();
    } catch (const DbError& e) {
        EXPECT_EQ(e.Code(), 1146u);
        EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos);
    }
    EXPECT_FALSE(conn->Broken());  // SQL errors leave the session usable
}

TEST(ConnectionPool, TheStatementLimitTravelsWithEachStatementAndEndsWithTheLease)
{
    test::TestSchema schema;
    ConnectionPool pool(schema.Settings(), 1);
    {
        auto conn = pool.Acquire();
        conn->SetStatementLimit(7);
        EXPECT_EQ(conn->Limited("select 1"), "SET STATEMENT max_statement_time=7 FOR select 1");
        EXPECT_EQ(conn->Limited(" \r\n"), " \r\n");  // MariaDB's own answer to an empty query
        EXPECT_EQ(conn->Query("SELECT @@max_statement_time").rows[0][0], DbValue("7.000000"));
        EXPECT_EQ(conn->Execute("SELECT @@max_statement_time, ?", {DbValue("x")}).rows[0][0],
                  DbValue("7.000000"));
        conn->SetStatementLimit(1);
        const auto start = std::chrono::steady_clock::now();
        try {
            conn->Query("SELECT SLEEP(30)");  // some versions answer 1 instead of failing
        } catch (const DbError& e) {
            EXPECT_EQ(e.Code(), 1969u) << e.what();
        }
        // Half the sleep: the limit of 1 s stopped it, however loaded the machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        EXPECT_FALSE(conn->Broken());
        EXPECT_EQ(conn->Query("SELECT 2").rows[0][0], DbValue("2"));
    }
    auto next = pool.Acquire();  // the same session, without the limit
    EXPECT_EQ(next->StatementLimit(), 0);
    EXPECT_EQ(next->Query("SELECT @@max_statement_time").rows[0][0], DbValue("0.000000"));
}

TEST(ConnectionPool, ConcurrentLeasesStayWithinTheLimitAndLoseNoWrite)
{
    test::TestSchema schema;
    constexpr std::size_t kSessions = 3;
    constexpr int kThreads = 8;
    constexpr int kWritesPerThread = 25;
    ConnectionPool pool(schema.Settings(), kSessions);
    pool.Acquire()->Query(
        "CREATE TABLE w (thread_no INT, n INT, session BIGINT, PRIMARY KEY (thread_no, n))");

    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kWritesPerThread; ++n) {
                try {
                    auto conn = pool.Acquire();
                    conn->Execute("INSERT INTO w VALUES (?, ?, CONNECTION_ID())",
                                  {DbValue(std::to_string(t)), DbValue(std::to_string(n))});
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(pool.OpenSessions(), kSessions);
    auto conn = pool.Acquire();
    EXPECT_EQ(conn->Query("SELECT COUNT(*) FROM w").rows[0][0],
              DbValue(std::to_string(kThreads * kWritesPerThread)));
    DbResult sessions = conn->Query("SELECT DISTINCT session FROM w");
    EXPECT_LE(sessions.rows.size(), kSessions);
}

TEST(ConnectionPool, AnOpenTransactionDoesNotOutliveItsLease)
{
    test::TestSchema schema;
    ConnectionPool pool(schema.Settings(), 1);
    pool.Acquire()->Query("CREATE TABLE t (n INT) ENGINE=InnoDB");
    {
        auto conn = pool.Acquire();
        conn->Query("START TRANSACTION");
        conn->Query("INSERT INTO t VALUES (1)");
        EXPECT_TRUE(conn->InTransaction());
    }  // ended without COMMIT, as after an exception
    auto conn = pool.Acquire();
    EXPECT_FALSE(conn->InTransaction());
    EXPECT_EQ(conn->Query("SELECT COUNT(*) FROM t").rows[0][0], DbValue("0"));
}

TEST(ConnectionPool, ASessionWhoseLinkDiedIsReplaced)
{
    test::TestSchema schema;
    ConnectionPool pool(schema.Settings(), 1);
    std::string killed;
    {
        auto conn = pool.Acquire();
        killed = *conn->Query("SELECT CONNECTION_ID()").rows[0][0];
        auto other = DbConnection::Open(schema.Settings().ForSession(0));  // its own account
        other->Query("KILL " + killed);
        EXPECT_THROW(conn->Query("SELECT 1"), DbError);
        EXPECT_TRUE(conn->Broken());
    }
    EXPECT_EQ(pool.OpenSessions(), 0u);
    auto conn = pool.Acquire();
    EXPECT_NE(conn->Query("SELECT CONNECTION_ID()").rows[0][0], DbValue(killed));
}

// A session that received a row larger than an idle session may keep a buffer for is closed
// when its lease ends, so that its buffer goes with it; one that received small rows stays.
TEST(ConnectionPool, ASessionThatReceivedALargeRowIsClosedAtTheEndOfItsLease)
{
    test::TestSchema schema;
    ConnectionPool pool(schema.Settings(), 1);
    const auto sessionAfter = [&](std::size_t rowBytes) {
        std::string id;
        {
            auto conn = pool.Acquire();
            id = *conn->Query("SELECT CONNECTION_ID()").rows[0][0];
            conn->Query("SELECT REPEAT('x', " + std::to_string(rowBytes) + ")");
        }
        return std::pair{id, *pool.Acquire()->Query("SELECT CONNECTION_ID()").rows[0][0]};
    };
    const auto [small, sameSession] = sessionAfter(kKeptReceiveBufferBytes / 4);
    EXPECT_EQ(small, sameSession);
    const auto [large, nextSession] = sessionAfter(2 * kKeptReceiveBufferBytes);
    EXPECT_NE(large, nextSession);
}

// The server closed an idle session (as after a database restart): the next lease finds it dead
// and opens a new one, so the first request after the restart does not fail.
TEST(ConnectionPool, AnIdleSessionTheServerClosedIsReplacedBeforeItsLease)
{
    test::TestSchema schema;
    ConnectionPool pool(schema.Settings(), 1);
    std::string killed;
    {
        auto conn = pool.Acquire();
        killed = *conn->Query("SELECT CONNECTION_ID()").rows[0][0];
    }
    auto other = DbConnection::Open(schema.Settings().ForSession(0));  // its own account
    other->Query("KILL " + killed);
    // The server has closed the session's socket once the session is gone from its list.
    ASSERT_TRUE(test::WaitFor([&] {
        return other
                   ->Query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                           killed)
                   .rows[0][0] == DbValue("0");
    }));
    auto conn = pool.Acquire();
    DbResult r;
    ASSERT_NO_THROW(r = conn->Query("SELECT CONNECTION_ID()"));
    EXPECT_NE(r.rows[0][0], DbValue(killed));
}

TEST(ConnectionPool, AnUnreachableServerGivesAClearErrorAndFreesTheSlot)
{
    DatabaseSettings db = test::FixtureDatabase();
    db.socket.clear();
    db.port = 1;  // nothing listens there
    ConnectionPool pool(db, 1);
    try {
        pool.Acquire();
        FAIL();
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot connect to database test"), std::string::npos)
            << e.what();
        EXPECT_EQ(std::string(e.what()).find(db.password), std::string::npos);
    }
    EXPECT_EQ(pool.OpenSessions(), 0u);
}

}  // namespace
}  // namespace marlox

namespace marlox {
namespace {

TEST(ConnectionPool, WaitingForABusyPoolEndsWithAClearError)
{
    test::TestSchema schema;
    ConnectionPool pool(schema.Settings(), 1);
    pool.SetWaitLimit(std::chrono::milliseconds(300));
    auto held = pool.Acquire();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(pool.Acquire(), PoolBusyError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ConnectionPool, CancelRunningEndsTheStatementsOfLeasedSessions)
{
    test::TestSchema schema;
    ConnectionPool pool(schema.Settings(), 2);
    std::atomic<bool> started{false};
    std::optional<unsigned> code;
    std::thread sleeper([&] {
        auto lease = pool.Acquire();
        started = true;
        try {
            lease->Query("SELECT SLEEP(30)");
        } catch (const DbError& e) {
            code = e.Code();
        }
    });
    while (!started)
        std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10);
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pool.CancelRunning();  // until the statement has begun and is stopped
        if (code)
            break;
    }
    sleeper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(pool.Acquire()->Query("SELECT 1").rows[0][0], DbValue("1"));
}

// Each pooled session runs under an account of its own: MariaDB shows an account without the
// PROCESS right only its own statements and lets it end only those, so a request cannot read or
// stop another's statement, however its text got past the server.
TEST(ConnectionPool, ASessionNeitherSeesNorEndsAnotherSessionsStatement)
{
    test::TestSchema schema;
    ConnectionPool pool(schema.Settings(), 2);
    auto busy = pool.Acquire();
    auto mine = pool.Acquire();
    const std::string busyId = std::to_string(busy->ThreadId());
    const std::string user = "SELECT CURRENT_USER()";
    EXPECT_NE(mine->Query(user).rows[0][0], busy->Query(user).rows[0][0]);
    DbValue slept;
    std::thread sleeper([&] { slept = busy->Query("SELECT SLEEP(2)").rows[0][0]; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the statement runs
    EXPECT_EQ(
        mine->Query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + busyId)
            .rows[0][0],
        DbValue("0"));
    for (const DbRow& row : mine->Query("SHOW FULL PROCESSLIST").rows)
        EXPECT_NE(row[0], DbValue(busyId));
    for (const std::string& kill : {"KILL QUERY " + busyId, "KILL " + busyId}) {
        try {
            mine->Query(kill);
            ADD_FAILURE() << kill << " ended another session's statement";
        } catch (const DbError& e) {
            EXPECT_EQ(e.Code(), 1095u) << e.what();  // "You are not owner of thread"
        }
    }
    sleeper.join();
    EXPECT_EQ(slept, DbValue("0"));  // SLEEP gives 1 when it was ended early
}

TEST(ConnectionPool, AHolderAloneUsesEverySessionAndKeepsToItsShareWhileAnotherWorks)
{
    test::TestSchema schema;
    ConnectionPool pool(schema.Settings(), 4);
    pool.SetHolderShare(2);
    pool.SetWaitLimit(std::chrono::milliseconds(300));
    {
        // Nobody else wants a session: the share idles none of them.
        std::vector<ConnectionPool::Lease> all;
        for (int i = 0; i < 4; ++i)
            all.push_back(pool.Acquire("alice"));
    }

    auto b1 = pool.Acquire("bob");
    auto a1 = pool.Acquire("alice");
    auto a2 = std::make_optional(pool.Acquire("alice"));
    try {
        pool.Acquire("alice");
        FAIL() << "a third session for one holder while another works";
    } catch (const PoolBusyError& e) {
        EXPECT_TRUE(e.ShareSpent());
    }
    auto b2 = std::make_optional(pool.Acquire("bob"));

    // A holder at its share waits for one of its own sessions, not for the others': a session
    // bob gives back stays his while alice's request waits in the queue.
    pool.SetWaitLimit(std::chrono::seconds(20));
    std::mutex mutex;
    std::shared_ptr<ConnectionPool::Grant> granted;
    ASSERT_FALSE(pool.AcquireOrQueue("alice", [&](std::shared_ptr<ConnectionPool::Grant> g) {
        std::lock_guard lock(mutex);
        granted = std::move(g);
    }));
    b2.reset();
    EXPECT_NO_THROW(b2.emplace(pool.Acquire("bob"))) << "alice took the session bob gave back";
    a2.reset();
    ASSERT_TRUE(test::WaitFor([&] {
        std::lock_guard lock(mutex);
        return granted != nullptr;
    }));
    std::lock_guard lock(mutex);
    EXPECT_NO_THROW((void)pool.Claim(granted));
}

// Requests that wait are told when their turn comes, holding no thread meanwhile: the account
// served longest ago goes first, each account's own requests in order, and a wait that runs out
// is told too.
TEST(ConnectionPool, QueuedRequestsAreServedInTurnAndToldWhenTheirWaitRunsOut)
{
    test::TestSchema schema;
    ConnectionPool pool(schema.Settings(), 2);
    pool.SetHolderShare(1);
    pool.SetWaitLimit(std::chrono::seconds(2));
    auto a = std::make_optional(pool.Acquire("alice"));
    auto b = std::make_optional(pool.Acquire("bob"));

    std::mutex mutex;
    std::vector<std::pair<std::string, std::shared_ptr<ConnectionPool::Grant>>> told;
    auto queue = [&](const std::string& holder) {
        return pool.AcquireOrQueue(holder, [&, holder](std::shared_ptr<ConnectionPool::Grant> g) {
            std::lock_guard lock(mutex);
            told.emplace_back(holder, std::move(g));
        });
    };
    auto toldCount = [&] {
        std::lock_guard lock(mutex);
        return told.size();
    };
    auto awaitTold = [&](std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (toldCount() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return toldCount() >= n;
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(queue("alice"));
    ASSERT_FALSE(queue("carol"));
    EXPECT_EQ(toldCount(), 0u);

    b.reset();  // carol, who has had nothing, before alice's earlier requests
    ASSERT_TRUE(awaitTold(1));
    a.reset();  // then alice, under her share again
    ASSERT_TRUE(awaitTold(2));
    std::vector<ConnectionPool::Lease> leases;
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(told[0].first, "carol");
        EXPECT_EQ(told[1].first, "alice");
        for (auto& [holder, grant] : told)
            leases.push_back(pool.Claim(grant));
    }
    EXPECT_EQ(leases[0]->Query("SELECT 1").rows.at(0).at(0), DbValue("1"));

    // Alice's other two requests wait their limit out while her share is in use.
    ASSERT_TRUE(awaitTold(4));
    std::lock_guard lock(mutex);
    for (std::size_t i = 2; i < 4; ++i) {
        try {
            pool.Claim(told[i].second);
            FAIL() << "a session past the wait limit";
        } catch (const PoolBusyError& e) {
            EXPECT_TRUE(e.ShareSpent());
        }
    }
}

// A grant nobody claims (its request was dropped) gives its session back.
TEST(ConnectionPool, AnUnclaimedGrantGivesItsSessionBack)
{
    test::TestSchema schema;
    ConnectionPool pool(schema.Settings(), 1);
    pool.SetWaitLimit(std::chrono::seconds(5));
    auto held = std::make_optional(pool.Acquire("alice"));
    std::atomic<bool> told{false};
    ASSERT_FALSE(pool.AcquireOrQueue("bob", [&](std::shared_ptr<ConnectionPool::Grant>) {
        told = true;  // the grant ends here, unclaimed
    }));
    held.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!told && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(told);
    pool.SetWaitLimit(std::chrono::milliseconds(500));
    EXPECT_NO_THROW(pool.Acquire("carol"));
}

// A request's statement changed the password of its session's account (SET PASSWORD slipped
// through): that account cannot log in again, and the pool goes on with the others.
TEST(ConnectionPool, ASlotWhoseAccountCannotLogInIsPassedOver)
{
    test::TestSchema schema;
    test::OwnSessionAccounts own(schema.Settings(), 2);
    DbConnection::Open(own.Settings().ForSession(0))
        ->Query("SET PASSWORD = PASSWORD('changed-by-a-request')");
    std::FILE* sink = std::tmpfile();
    {
        Logger log(LogLevel::Warning, sink);
        ConnectionPool pool(own.Settings(), 2, &log);
        pool.SetWaitLimit(std::chrono::milliseconds(300));
        for (int round = 0; round < 3; ++round) {
            auto lease = pool.Acquire();
            EXPECT_EQ(lease->Query("SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1)").rows[0][0],
                      DbValue(own.Settings().SessionUser(1)));
        }
        EXPECT_THROW(
            {
                auto held = pool.Acquire();
                pool.Acquire();
            },
            DbError);
    }
    std::rewind(sink);
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), sink));
    std::fclose(sink);
    EXPECT_NE(text.find("the account " + own.Settings().SessionUser(0) +
                        " of a pooled session cannot log in"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace marlox
