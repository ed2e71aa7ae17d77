// Merge-session rules that need no server: begin, join, queue limit, raises, abort.
#include "AccessorTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace marlox {
namespace {

using test::TestAccessor;
using test::TestConnection;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Each test gets a fresh connection and accessor, bound to each other in SetUp, so no session or
// queued write carries over between tests.
class MergeSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::Bind(dba, conn);
        conn.Pretend(true);
    }
    TestConnection conn;
    TestAccessor dba;
};

TEST_F(MergeSession, BeginWhileDisconnectedStartsNothingAndTheWriteRunsAtOnce)
{
    // With the connection down, BeginTrans still reports success but opens no session, so the
    // write below is not queued and fails on its own.
    conn.SetConnected(false);
    EXPECT_TRUE(dba.BeginTrans());
    EXPECT_FALSE(dba.InMerging());
    // Outside a session a not-ready write returns false and leaves the coded message in LastError
    // instead of raising.
    EXPECT_FALSE(dba.WriteSql("insert into t values (1)"));  // not queued: refused at once
    EXPECT_EQ(dba.LastError(), "0205405-System not ready to commit task.");
    EXPECT_THAT([&] { dba.CommitTrans(); },
                ThrowsMessage<EDBAccessorError>(StrEq("System not ready to commit merged tasks.")));
}

TEST_F(MergeSession, ASecondBeginJoinsTheRunningSession)
{
    dba.BeginTrans();
    ASSERT_TRUE(dba.InMerging());
    ASSERT_TRUE(dba.RetValueList().has_value());
    EXPECT_TRUE(dba.WriteSql("insert into t values (1)"));
    EXPECT_TRUE(dba.WriteSql("insert into t values (2)"));
    // The second begin joins the open session, so the two writes already queued are kept rather
    // than cleared.
    dba.BeginTrans();
    EXPECT_TRUE(dba.InMerging());
    EXPECT_EQ(dba.MergeTaskCount(), 2);
}

TEST_F(MergeSession, The129thWriteRaisesAndTheFirst128Stay)
{
    dba.BeginMergeTasks();
    // Exactly 128 writes fit; the index is streamed so a failure names the write that failed.
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(dba.WriteSql("insert into t values (" + std::to_string(i) + ")")) << i;
    EXPECT_THAT([&] { dba.WriteSql("insert into t values (128)"); },
                ThrowsMessage<EDBAccessorError>(StrEq("Task count out of goods limit(128).")));
    // The refused write leaves the queue at 128 and the session open.
    EXPECT_EQ(dba.MergeTaskCount(), 128);
    EXPECT_TRUE(dba.InMerging());
}

TEST_F(MergeSession, ANotReadyWriteInsideASessionRaisesAndSetsThePair)
{
    dba.BeginMergeTasks();
    ASSERT_TRUE(dba.WriteSql("insert into t values (1)"));
    // Inside a session the same not-ready state raises instead of returning false, and still sets
    // the coded LastError.
    conn.SetConnected(false);
    EXPECT_THAT([&] { dba.WriteSql("insert into t values (2)"); },
                ThrowsMessage<EDBAccessorError>(StrEq("System not ready to commit task.")));
    EXPECT_THAT([&] { dba.CommitTrans(); },
                ThrowsMessage<EDBAccessorError>(StrEq("System not ready to commit merged tasks.")));
    EXPECT_TRUE(dba.InMerging());
    EXPECT_EQ(dba.MergeTaskCount(), 1);
    EXPECT_EQ(dba.LastError(), "0205405-System not ready to commit task.");

    // Rollback empties the queue, ends the session and leaves RetValueList without a value.
    EXPECT_TRUE(dba.RollbackTrans());
    EXPECT_FALSE(dba.InMerging());
    EXPECT_EQ(dba.MergeTaskCount(), 0);
    EXPECT_FALSE(dba.RetValueList().has_value());
}

TEST_F(MergeSession, ReadsThatMayNotRunInsideASessionRaise)
{
    // ReadGuard passes outside a session and raises only once one is open.
    EXPECT_NO_THROW(dba.ReadGuard());
    dba.BeginMergeTasks();
    EXPECT_THAT([&] { dba.ReadGuard(); },
                ThrowsMessage<EDBAccessorError>(
                    StrEq("Do not allow read commands to be executed in a transaction")));
    EXPECT_TRUE(dba.InMerging());
}

TEST_F(MergeSession, CommitWithoutASessionRaises)
{
    // A refused commit opens no session.
    EXPECT_THAT([&] { dba.CommitMergeTasks(); },
                ThrowsMessage<EDBAccessorError>(StrEq("No merged tasks exists to commit.")));
    EXPECT_FALSE(dba.InMerging());
}

TEST_F(MergeSession, AnEmptySessionCommitsWithoutSending)
{
    // No peer listens: a send would fail and raise.
    dba.BeginTrans();
    EXPECT_TRUE(dba.CommitTrans());
    EXPECT_FALSE(dba.InMerging());
    // Unlike after rollback, a committed empty session leaves RetValueList holding an empty list.
    ASSERT_TRUE(dba.RetValueList().has_value());
    EXPECT_TRUE(dba.RetValueList()->empty());
}

TEST_F(MergeSession, AbortWorksInEveryState)
{
    // An accessor bound to no connection can still roll back.
    TDBAccessor unbound;
    EXPECT_TRUE(unbound.RollbackTrans());
    EXPECT_FALSE(unbound.InMerging());

    conn.SetConnected(false);
    EXPECT_TRUE(dba.RollbackTrans());
    EXPECT_FALSE(dba.RetValueList().has_value());
}

}  // namespace
}  // namespace marlox
