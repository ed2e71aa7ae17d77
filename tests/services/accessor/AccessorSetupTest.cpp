// The accessor's properties, readiness and choice of node and database.
#include "AccessorTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace marlox {
namespace {

using test::TestAccessor;
using test::TestConnection;

// A default-constructed accessor starts with timeout 30, code page 936, no connection and empty
// ids. LastError reads "-" rather than an empty string, so an error check must compare against
// "-".
TEST(AccessorSetup, NewAccessorHasTheDocumentedDefaults)
{
    TDBAccessor dba;
    EXPECT_EQ(dba.UserConnection(), nullptr);
    EXPECT_EQ(dba.TaskTimeout(), 30);
    EXPECT_EQ(dba.TargetNodeId(), "");
    EXPECT_EQ(dba.TargetDatabaseId(), "");
    EXPECT_FALSE(dba.EnableBCD());
    EXPECT_FALSE(dba.EnableFMTBCD());
    EXPECT_EQ(dba.DBServerCodePage(), 936);
    EXPECT_FALSE(dba.InMerging());
    EXPECT_FALSE(dba.InPageQuery());
    EXPECT_EQ(dba.AutoIncFieldValue(), 0);
    EXPECT_FALSE(dba.RetValueList().has_value());
    EXPECT_EQ(dba.OutputParcelCount(), 0);
    // With no output parcels, index 0 yields nullptr rather than throwing, so callers can probe an
    // index without checking OutputParcelCount first.
    EXPECT_EQ(dba.GetOutputParcel(0), nullptr);
    EXPECT_EQ(dba.ParamParcel().GoodsCount(), 0);
    EXPECT_EQ(dba.LastError(), "-");
}

TEST(AccessorSetup, TaskTimeoutOutsideOneTo900KeepsTheOldValueSilently)
{
    TDBAccessor dba;
    // Each of 0, -5 and 901 is dropped without an error or exception.
    for (int bad : {0, -5, 901})
        dba.SetTaskTimeout(bad);
    EXPECT_EQ(dba.TaskTimeout(), 30);
    // Both ends, 1 and 900, are accepted, so the valid range is inclusive.
    dba.SetTaskTimeout(900);
    EXPECT_EQ(dba.TaskTimeout(), 900);
    dba.SetTaskTimeout(1);
    EXPECT_EQ(dba.TaskTimeout(), 1);
}

TEST(AccessorSetup, IdsChangeOnlyWhenTheyDifferBeyondCase)
{
    TDBAccessor dba;
    dba.SetTargetNodeId("Node1");
    // "NODE1" matches "Node1" when case is ignored, so the stored spelling stays "Node1". Only a
    // real change such as "node2" replaces it.
    dba.SetTargetNodeId("NODE1");
    EXPECT_EQ(dba.TargetNodeId(), "Node1");
    dba.SetTargetNodeId("node2");
    EXPECT_EQ(dba.TargetNodeId(), "node2");
    dba.SetTargetDatabaseId("Main");
    dba.SetTargetDatabaseId("main");
    EXPECT_EQ(dba.TargetDatabaseId(), "Main");
}

TEST(AccessorSetup, ReadinessNeedsNodeDatabaseAndALiveConnection)
{
    TestConnection conn;
    TestAccessor dba;
    EXPECT_FALSE(dba.Ready());  // no connection
    test::Bind(dba, conn);
    EXPECT_FALSE(dba.Ready());  // not connected
    conn.Pretend(true);
    EXPECT_TRUE(dba.Ready());
    // A database id made only of blanks and tabs counts as missing, so Ready turns false even
    // though the connection is live.
    dba.SetTargetDatabaseId(" \t ");
    EXPECT_FALSE(dba.Ready());
    dba.SetTargetDatabaseId("main");
    // The node id gets the same treatment: CR LF alone counts as no node.
    dba.SetTargetNodeId("\r\n");
    EXPECT_FALSE(dba.Ready());
}

TEST(AccessorSetup, NotReadyWriteFailsWithItsCodeOutsideASession)
{
    TestConnection conn;
    TestAccessor dba;
    test::Bind(dba, conn);
    // The database id is all blanks and the connection is live, so only the blank id makes the
    // write not ready. Outside a merge session that gives false and an error pair, not an
    // exception.
    dba.SetTargetDatabaseId("   ");
    conn.Pretend(true);
    EXPECT_FALSE(dba.WriteSql("delete from t"));
    std::string code, text;
    dba.GetLastError(code, text);
    EXPECT_EQ(code, "0205405");
    EXPECT_EQ(text, "System not ready to commit task.");
}

TEST(AccessorSetup, RemovedConnectionIsLetGo)
{
    TestConnection conn, other;
    TDBAccessor dba;
    dba.SetUserConnection(&conn);
    // A notice about another component, or an insert of the bound one, keeps the binding. Only
    // opRemove of the bound connection clears it.
    dba.Notification(&other, TOperation::opRemove);
    EXPECT_EQ(dba.UserConnection(), &conn);
    dba.Notification(&conn, TOperation::opInsert);
    EXPECT_EQ(dba.UserConnection(), &conn);
    dba.Notification(&conn, TOperation::opRemove);
    EXPECT_EQ(dba.UserConnection(), nullptr);
}

struct Target {
    std::string node, db;
};

// Collects the node and database that GetTargetId picks. With forGenId true it takes the
// id-request route, otherwise the read route.
Target TargetOf(TDBAccessor& dba, bool forGenId)
{
    Target t;
    dba.GetTargetId(t.node, t.db, forGenId);
    return t;
}

TEST(ReplicaRule, WithoutReplicasReadsUseTheTargetAndAnAtSignPicksTheNode)
{
    TDBAccessor dba;
    dba.SetTargetNodeId("N0");
    dba.SetTargetDatabaseId("main");
    EXPECT_EQ(dba.DBIdForRead(false), "main");
    auto t = TargetOf(dba, false);
    EXPECT_EQ(t.node, "N0");
    EXPECT_EQ(t.db, "main");

    dba.SetTargetDatabaseId("archive@N7@x");
    t = TargetOf(dba, true);
    // The split happens at the first '@', so "archive@N7@x" gives database "archive" and node
    // "N7@x".
    EXPECT_EQ(t.node, "N7@x");  // split at the first "@"
    EXPECT_EQ(t.db, "archive");
}

TEST(ReplicaRule, OneReplicaTakesEveryReadAndIdRequest)
{
    TDBAccessor dba;
    dba.SetTargetNodeId("N0");
    dba.SetTargetDatabaseId("main");
    // A single replica "C@N" takes every read and every id request. The node comes from the
    // replica's own '@' part, not from the target node.
    dba.SetSlaveDBList({"C@N"});
    for (bool forGenId : {false, true}) {
        const auto t = TargetOf(dba, forGenId);
        EXPECT_EQ(t.node, "N");
        EXPECT_EQ(t.db, "C");
    }
    EXPECT_EQ(dba.TargetNodeId(), "N0");  // writes still go here
}

TEST(ReplicaRule, IdRequestsUseTheFirstReplicaAndReadsSpreadOverAll)
{
    TDBAccessor dba;
    dba.SetTargetNodeId("N0");
    dba.SetTargetDatabaseId("main");
    // None of these replicas has an '@', so every pick stays on node N0.
    dba.SetSlaveDBList({"a", "b", "c"});
    std::set<std::string> seen;
    // Over 300 rounds, id requests must always name the first replica. The reads together must
    // reach all three, which the set checks after the loop.
    for (int i = 0; i < 300; ++i) {
        const auto id = TargetOf(dba, true);
        EXPECT_EQ(id.db, "a");
        EXPECT_EQ(id.node, "N0");
        const auto read = TargetOf(dba, false);
        EXPECT_EQ(read.node, "N0");
        seen.insert(read.db);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace marlox
