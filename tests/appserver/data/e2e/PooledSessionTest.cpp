// A request that poisons its pooled session: nothing it set reaches the next request on the same
// session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "appserver/data/SqlRunner.h"
#include "tests/appserver/data/e2e/DataTestSupport.h"

namespace marlox {
namespace {

using test::DataServer;

class PooledSessionTest : public testing::Test {
protected:
    PooledSessionTest() { server_.Sql("CREATE TABLE item (id INT PRIMARY KEY, name VARCHAR(20))"); }

    test::Reply Exec(const std::string& sql)
    {
        TVelParcel r = DataServer::Request(54);
        r.PutStringGoods("SQLCommand", sql);
        r.PutBooleanGoods("HasResult", true);
        return server_.Send(r);
    }
    std::string Value(const std::string& sql)
    {
        test::Reply reply = Exec(sql);
        EXPECT_TRUE(reply.ok()) << sql << ": " << reply.envelope.ErrorText;
        return reply.parcel.GetStringGoods("ReturnValue");
    }
    /// Rows of item as a session of its own sees them (what other clients see).
    std::string Committed()
    {
        return DbConnection::Open(server_.Pool().Settings())
            ->Query("SELECT COUNT(*) FROM item")
            .rows[0][0]
            .value_or("");
    }

    /// A statement that leaves something in its session, and what a probe on the same session
    /// next must show.
    struct Poison {
        std::string poison;
        std::string probe;
        std::string expected;
    };
    /// Runs each poison, then its probe on the same pooled session.
    void ExpectNoPoisonReachesTheNext(std::initializer_list<Poison> cases)
    {
        const std::string session = Value("select connection_id()");
        for (const Poison& c : cases) {
            SCOPED_TRACE(c.poison);
            Exec(c.poison);
            EXPECT_EQ(Value("select connection_id()"), session) << "the pool changed the session";
            EXPECT_EQ(Value(c.probe), c.expected);
        }
    }

    DataServer server_;
};

TEST_F(PooledSessionTest, WhatOneRequestSetsNeverReachesTheNext)
{
    ExpectNoPoisonReachesTheNext({
        {"SET autocommit = 0", "insert into item values (1, 'kept')", "1"},
        {"CREATE TEMPORARY TABLE item (id INT, name VARCHAR(20))",
         "insert into item values (2, 'real')", "1"},
        {"SET SESSION TRANSACTION READ ONLY", "insert into item values (3, 'written')", "1"},
        {"USE information_schema", "insert into item values (4, 'here')", "1"},
        {"SET @secret = 'password-of-another-account'", "select @secret", ""},
        {"SET SESSION sql_mode = ''", "select @@sql_mode",
         "NO_DIR_IN_CREATE,NO_BACKSLASH_ESCAPES,STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION"},
        {"SET SESSION max_statement_time = 0.001", "select count(*) from item", "4"},
    });
    EXPECT_EQ(Committed(), "4");
}

// Queries that only read spare the session its reset; these look like them and still leave
// something behind, so the session is reset.
TEST_F(PooledSessionTest, QueriesThatLeaveTracesStillHaveTheSessionReset)
{
    server_.OwnerSql("CREATE FUNCTION keep_secret() RETURNS INT BEGIN SET @kept = 'secret'; "
                     "RETURN 1; END");
    const std::string lock = "'marlox_t_lock_" + std::to_string(::getpid()) + "'";
    Exec("insert into item values (9, 'nine')");
    ExpectNoPoisonReachesTheNext({
        {"select 'secret' into @kept", "select @kept", ""},
        {"select @kept := 'secret'", "select @kept", ""},
        {"select keep_secret()", "select @kept", ""},
        {"select get_lock(" + lock + ", 0)", "select is_used_lock(" + lock + ") is null", "1"},
        {"select last_insert_id(42)", "select last_insert_id()", "0"},
        {"select 'a' + 1 from item", "select @@warning_count", "0"},
        {"select no_such_column from item", "select @@error_count", "0"},
        {"select /*!100000 @kept := 'secret' */ 1", "select @kept", ""},
    });
}

// Whether a statement run as the data tasks run it marks its session for the pool's reset.
TEST_F(PooledSessionTest, OnlyQueriesThatLeaveNothingSpareTheReset)
{
    server_.Sql("insert into item values (1, 'one')");
    struct Case {
        const char* sql;
        bool marks;
    } cases[] = {
        {"select id, name from item where name like '%@%' order by id", false},
        {"select count(*), max(id), concat('a', name) from item group by name", false},
        {"select 1", false},
        {"select @v := 1", true},
        {"select 'a' + 1 from item", true},  // a warning
        {"select no_such_column from item", true},
        {"select :id", true},  // with a parameter: prepared
        {"insert into item values (2, 'two')", true},
        {"delete from item where id = 2", true},
    };
    TVelParcel params;
    params.PutIntegerGoods("id", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        auto conn = server_.Pool().Acquire();
        ASSERT_FALSE(conn->MayHoldState()) << "the last lease left its mark";
        try {
            RunSql(*conn, c.sql, &params);
        } catch (const std::exception&) {
            // refused statements count as well
        }
        EXPECT_EQ(conn->MayHoldState(), c.marks);
        if (!c.marks) {  // and after one that marks, a clean query does not take it back
            RunSql(*conn, "select @v := 2", nullptr);
            RunSql(*conn, "select 1", nullptr);
            EXPECT_TRUE(conn->MayHoldState());
        }
    }
}

}  // namespace
}  // namespace marlox
