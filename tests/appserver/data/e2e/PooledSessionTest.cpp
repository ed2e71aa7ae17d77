// A request that poisons its pooled session: nothing it set reaches the next request on the same
// session.
#include <gtest/gtest.h>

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

    DataServer server_;
};

TEST_F(PooledSessionTest, WhatOneRequestSetsNeverReachesTheNext)
{
    struct Case {
        const char* poison;
        const char* probe;  // runs on the same session next
        const char* expected;
    } cases[] = {
        {"SET autocommit = 0", "insert into item values (1, 'kept')", "1"},
        {"CREATE TEMPORARY TABLE item (id INT, name VARCHAR(20))",
         "insert into item values (2, 'real')", "1"},
        {"SET SESSION TRANSACTION READ ONLY", "insert into item values (3, 'written')", "1"},
        {"USE information_schema", "insert into item values (4, 'here')", "1"},
        {"SET @secret = 'password-of-another-account'", "select @secret", ""},
        {"SET SESSION sql_mode = ''", "select @@sql_mode",
         "NO_BACKSLASH_ESCAPES,STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION"},
        {"SET SESSION max_statement_time = 0.001", "select count(*) from item", "4"},
    };
    const std::string session = Value("select connection_id()");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.poison);
        Exec(c.poison);
        EXPECT_EQ(Value("select connection_id()"), session) << "the pool changed the session";
        EXPECT_EQ(Value(c.probe), c.expected);
    }
    EXPECT_EQ(Committed(), "4");
}

}  // namespace
}  // namespace marlox
