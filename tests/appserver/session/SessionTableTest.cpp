/*
 * Tests of SessionTable on its own, with no database or dispatcher. Each test builds its own
 * table. Those that depend on time pass a ManualClock's function, so expiry, ordering by last use
 * and the per-account cap follow Advance rather than the wall clock. Ids are compared across
 * calls, and Open, Use*, Close and CloseAccount are checked against each other's effects,
 * including what a lapsed or closed session no longer answers.
 */
#include "appserver/session/SessionTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <vector>

namespace marlox {
namespace {

using namespace std::chrono_literals;

/// A clock the test moves by hand.
struct ManualClock {
    std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::time_point{} +
                                                           1h};
    // Advance is a separate load and store, not one atomic add, so it expects to be the only
    // writer.
    void Advance(std::chrono::steady_clock::duration d) { now.store(now.load() + d); }
    SessionClock Function()
    {
        // The lambda captures this, so the ManualClock must outlive every table built with its
        // function.
        return [this] { return now.load(); };
    }
};

// Both kinds of id go into one set, so across these 200 opens no connection id ever equals any
// public session id.
TEST(SessionTable, IdsAreNonZeroPositiveAndDistinct)
{
    SessionTable table;
    std::set<std::int64_t> seen;
    for (int i = 0; i < 200; ++i) {
        Session s = table.Open("user" + std::to_string(i), "127.0.0.1");
        EXPECT_GT(s.connectionId, 0);
        EXPECT_GT(s.publicSessionId, 0);
        EXPECT_TRUE(seen.insert(s.connectionId).second);
        EXPECT_TRUE(seen.insert(s.publicSessionId).second);
    }
    EXPECT_EQ(table.Count(), 200u);
}

TEST(SessionTable, ASessionLapsesAfterTheExpiryUnlessRefreshed)
{
    ManualClock clock;
    // The expiry is 100 s. A session opened at 0 s and never used lapses at 100 s. One used at 99
    // s lives until 199 s.
    SessionTable table(100s, clock.Function());
    Session kept = table.Open("a", "10.0.0.1");
    Session left = table.Open("b", "10.0.0.1");

    clock.Advance(99s);
    ASSERT_TRUE(table.UseSessionId(kept.publicSessionId));  // refreshed at 99 s
    clock.Advance(99s);                                     // 198 s: b lapsed at 100 s
    EXPECT_TRUE(table.Find(kept.connectionId));
    EXPECT_FALSE(table.Find(left.connectionId));
    EXPECT_FALSE(table.UseSessionId(left.publicSessionId));
    EXPECT_FALSE(table.UseConnection(left.connectionId, "b"));
    EXPECT_EQ(table.Count(), 1u);

    // Now it is 298 s, past kept's 199 s, so kept lapses too and Count no longer includes it.
    clock.Advance(100s);
    EXPECT_FALSE(table.UseSessionId(kept.publicSessionId));
    EXPECT_EQ(table.Count(), 0u);
}

TEST(SessionTable, AConnectionServesOnlyItsOwnAccount)
{
    SessionTable table;
    Session s = table.Open("Desk01", "10.0.0.1");
    EXPECT_TRUE(table.UseConnection(s.connectionId, "Desk01"));
    // Accounts are named by their row's id: another spelling is the store's to resolve.
    EXPECT_FALSE(table.UseConnection(s.connectionId, "desk01"));
    EXPECT_FALSE(table.UseConnection(s.connectionId, "desk02"));
    // A refused update leaves the properties untouched: intProp stays unset.
    EXPECT_FALSE(table.UpdateProperties(s.connectionId, "desk02",
                                        [](SessionProperties& p) { p.intProp = 1; }));
    EXPECT_FALSE(table.Find(s.connectionId)->properties.intProp);

    ASSERT_TRUE(table.UpdateProperties(s.connectionId, "Desk01",
                                       [](SessionProperties& p) { p.roleId = "00"; }));
    EXPECT_EQ(table.Find(s.connectionId)->properties.roleId, "00");
}

TEST(SessionTable, LatestPicksTheNewestSessionOfTheAccountAtThatAddress)
{
    ManualClock clock;
    SessionTable table(1h, clock.Function());
    Session older = table.Open("op", "10.0.0.1");
    clock.Advance(1s);
    Session newer = table.Open("op", "10.0.0.1");
    clock.Advance(1s);
    table.Open("op", "10.0.0.2");
    table.Open("other", "10.0.0.1");

    auto found = table.UseLatest("op", "10.0.0.1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->connectionId, newer.connectionId);
    EXPECT_FALSE(table.UseLatest("op", "10.0.0.9"));
    EXPECT_NE(older.connectionId, newer.connectionId);
}

TEST(SessionTable, CloseEndsTheSessionAndItsSessionId)
{
    SessionTable table;
    Session s = table.Open("op", "10.0.0.1");
    EXPECT_TRUE(table.Close(s.connectionId));
    EXPECT_FALSE(table.Close(s.connectionId));
    EXPECT_FALSE(table.UseSessionId(s.publicSessionId));
}

TEST(SessionTable, ALoginCheckedBeforeItsAccountWasClosedOpensNothing)
{
    SessionTable table;
    // The epoch read before CloseAccount stands for when the login checked its password. Opening
    // with it throws for the closed account and adds nothing.
    const std::uint64_t checked = table.Epoch();
    table.CloseAccount("op");  // removed, or a new password, while the login checked the old one
    EXPECT_THROW(table.Open("op", "10.0.0.1", checked), SessionRevokedError);
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_NO_THROW(table.Open("desk", "10.0.0.1", checked));  // another account's
    EXPECT_NO_THROW(table.Open("op", "10.0.0.1", table.Epoch()));
    // However many accounts close after it, an old check is never taken for a fresh one.
    const std::uint64_t old = table.Epoch();
    // These 2000 closes never name desk, yet the open below with an epoch read before them still
    // throws.
    for (int i = 0; i < 2000; ++i)
        table.CloseAccount("other" + std::to_string(i));
    EXPECT_THROW(table.Open("desk", "10.0.0.1", old), SessionRevokedError);
}

TEST(SessionTable, ClosingAnAccountCanKeepTheSessionThatAskedForIt)
{
    SessionTable table;
    const Session a = table.Open("op", "10.0.0.1");
    const Session b = table.Open("op", "10.0.0.2");
    const Session other = table.Open("desk", "10.0.0.1");
    // Passing a's public id spares a, so only b ends and the count is 1. Then a plain close ends a
    // (1), and a repeat finds none (0).
    EXPECT_EQ(table.CloseAccount("op", a.publicSessionId), 1u);
    EXPECT_TRUE(table.Find(a.connectionId));
    EXPECT_FALSE(table.Find(b.connectionId));
    EXPECT_EQ(table.CloseAccount("op"), 1u);
    EXPECT_FALSE(table.Find(a.connectionId));
    EXPECT_TRUE(table.Find(other.connectionId));
    EXPECT_EQ(table.CloseAccount("op"), 0u);
}

}  // namespace
}  // namespace marlox

namespace marlox {
namespace {

TEST(SessionTable, OneAccountCannotFillTheTable)
{
    ManualClock clock;
    // The third argument caps each account at 3 sessions. op opens at 0–4 s, the clock reaches 5
    // s, and admin opens then without counting against op's cap.
    SessionTable table(std::chrono::seconds(900), clock.Function(), 3);
    std::vector<Session> op;
    for (int i = 0; i < 5; ++i) {
        op.push_back(table.Open("op", "10.0.0.1"));
        clock.Advance(std::chrono::seconds(1));
    }
    Session admin = table.Open("admin", "10.0.0.2");
    EXPECT_EQ(table.Count(), 4u);                             // three of op's, the administrator's
    EXPECT_FALSE(table.UseSessionId(op[0].publicSessionId));  // the oldest went first
    EXPECT_FALSE(table.UseSessionId(op[1].publicSessionId));
    for (int i = 2; i < 5; ++i)
        EXPECT_TRUE(table.UseSessionId(op[i].publicSessionId)) << i;
    EXPECT_TRUE(table.UseSessionId(admin.publicSessionId));

    // A refreshed session counts as the newest: the next login ends the one idle longest.
    clock.Advance(std::chrono::seconds(1));
    ASSERT_TRUE(table.UseSessionId(op[2].publicSessionId));
    clock.Advance(std::chrono::seconds(1));
    ASSERT_TRUE(table.UseSessionId(op[4].publicSessionId));
    // The loop above used op[2..4] at 5 s. Then op[2] was used at 6 s and op[4] at 7 s, so op[3]
    // is idle longest and this sixth open ends it.
    table.Open("op", "10.0.0.1");
    EXPECT_TRUE(table.UseSessionId(op[2].publicSessionId));
    EXPECT_TRUE(table.UseSessionId(op[4].publicSessionId));
    EXPECT_FALSE(table.UseSessionId(op[3].publicSessionId));
    // UseLatest finds the session just opened.
    EXPECT_EQ(table.UseLatest("op", "10.0.0.1")->userId, "op");
}

}  // namespace
}  // namespace marlox
