// An ordinary operator's account attacking the server through the client's SQL: the server's own
// tables lie in a schema the application account cannot reach, and the account can neither plant
// routines nor reach the other pooled sessions.
#include <gtest/gtest.h>

#include "appserver/records/RecordTasks.h"
#include "tests/appserver/data/e2e/DataTestSupport.h"

namespace marlox {
namespace {

using test::DataServer;

// The fixture registers the record tasks so that task 66 is served. It creates a person table
// through the server's own SQL and keeps the name of the schema that holds the server's tables.
class HostileOperatorTest : public testing::Test {
protected:
    HostileOperatorTest()
    {
        RegisterRecordTasks(server_.Dispatcher(), server_.Core());
        server_.Sql("CREATE TABLE person (id INT PRIMARY KEY, EmpNo VARCHAR(10))");
        serverSchema_ = server_.Pool().Settings().ServerSide().schema;
    }

    // Task 107 is the default. Task 108 reads its text from "SqlCommand" spelled in another case,
    // so the goods name follows the task.
    test::Reply Exec(const std::string& sql, std::int32_t task = 107)
    {
        TVelParcel r = DataServer::Request(task);
        r.PutStringGoods(task == 108 ? "SqlCommand" : "SQLCommand", sql);
        return server_.Send(r);
    }

    DataServer server_;
    std::string serverSchema_;
};

TEST_F(HostileOperatorTest, TheServersTablesAndTheDatabaseItselfAreOutOfReach)
{
    // The schema-qualified, backquoted name aims each statement straight at the server's table,
    // whatever the session's current database is.
    const std::string accounts = "`" + serverSchema_ + "`.server_account";
    const std::string attacks[] = {
        "SELECT password_hash FROM " + accounts,
        "INSERT INTO " + accounts + " (user_id, password_hash, user_type) VALUES ('evil', 'x', 0)",
        "DROP TABLE " + accounts,
        "SELECT id FROM person UNION SELECT password_hash FROM " + accounts,
        "CREATE PROCEDURE planted() SELECT 1",
        "CREATE TRIGGER planted BEFORE INSERT ON person FOR EACH ROW SET NEW.id = NEW.id",
        "CREATE EVENT planted ON SCHEDULE EVERY 1 HOUR DO DELETE FROM person",
        "CREATE VIEW planted AS SELECT 1",
        "SELECT 1 INTO OUTFILE '/tmp/marlox-planted'",
        "GRANT SELECT ON person TO 'marlox'@'localhost'",
        "LOCK TABLES person WRITE",
        "CREATE TABLE planted (a INT) DATA DIRECTORY='/tmp'",
        "CREATE TABLE planted (a INT) ENGINE=MyISAM INDEX DIRECTORY='/tmp'",
    };
    // Only the first five characters of the code are compared, so the test does not pin which step
    // refuses each statement.
    for (const std::string& sql : attacks) {
        SCOPED_TRACE(sql);
        test::Reply reply = Exec(sql);
        EXPECT_FALSE(reply.ok());
        EXPECT_EQ(reply.envelope.ErrorCode.substr(0, 5), "02107");
    }
    // Task 66 builds its own SELECT from the table, key field and filter. Here the filter tries to
    // append a UNION that reads the accounts table, and that must be refused too.
    TVelParcel id = DataServer::Request(66);
    id.PutStringGoods("TableName", "person");
    id.PutStringGoods("KeyFieldName", "id");
    id.PutStringGoods("FilterCondition", "1=0 UNION SELECT LENGTH(password_hash) FROM " + accounts);
    id.PutEncryptStringGoods("FieldMask", "I");
    id.PutEncryptStringGoods("ConstList", "");
    EXPECT_FALSE(server_.Send(id).ok());
    // The account table still lists two accounts and the test user still verifies, so none of the
    // writes took effect.
    EXPECT_EQ(server_.Accounts().List().size(), 2u);
    EXPECT_EQ(server_.Accounts().Verify(test::kUser, test::kPassword), VerifyResult::Verified);
}

TEST_F(HostileOperatorTest, OtherPooledSessionsCanBeNeitherSeenNorKilled)
{
    // This second session is held for the whole test, and its thread id is what the statements
    // below name.
    auto other = server_.Pool().Acquire();  // a session another request holds
    const std::string id = std::to_string(other->ThreadId());
    // Each statement is paired with the task it is sent through, because Exec picks the goods name
    // from the task.
    struct {
        std::string sql;
        std::int32_t task;
    } attacks[] = {
        {"SHOW FULL PROCESSLIST", 108},
        {"select info from information_schema.`PROCESSLIST` where id = " + id, 108},
        {"KILL " + id, 107},
        {"KILL QUERY " + id, 107},
        {"EXECUTE IMMEDIATE 'KILL " + id + "'", 107},
        {"PREPARE s FROM 'SHOW PROCESSLIST'", 107},
        {"/*!KILL " + id + " */", 107},
        {"SHOW EXPLAIN FOR " + id, 108},
    };
    // Every statement must be refused with its own task's NotAllowed code.
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.sql);
        test::Reply reply = Exec(attack.sql, attack.task);
        EXPECT_FALSE(reply.ok());
        EXPECT_EQ(reply.envelope.ErrorCode, DataErrorCode(attack.task, DataStep::NotAllowed));
    }
    // The paging procedure's texts are read by PREPARE inside it: the server reads the
    // statements it will build before the call (task 56), the procedure itself those of a call
    // whose texts are built by expressions (task 54), in every spelling MariaDB folds onto the
    // name (U+0130 for I).
    server_.OwnerSql(std::string(test::ReadSchemaFile("paging.sql")));
    // Each case supplies the procedure's table and SQL arguments, plus a fragment that the refusal
    // text must contain.
    struct PagingCase {
        std::string tableName;
        std::string strsql;
        std::string text;  // in the refusal's text
    };
    // Two cases hide the view's name in the table argument and two in the SQL argument, using
    // non-ASCII letters; the last case packs two statements into one argument.
    const PagingCase pagingCases[] = {
        {"information_schema.processlist", "", "reaches other database sessions"},
        {"information_schema.PROCESSL\u0130ST", "", "reaches other database sessions"},
        {"person", "select info from information_schema.PROCESSL\u0130ST",
         "reaches other database sessions"},
        {"person", "(select count(*) from information_schema.process\u0142ist) n",
         "reaches other database sessions"},
        {"person", "select id from person; select 1", "more than one statement"},
    };
    // Task 56 calls the procedure with named parameters. @totalRecordCount is in/out, and
    // _HasResultDataset asks for a dataset back.
    for (const PagingCase& c : pagingCases) {
        SCOPED_TRACE(c.tableName + " / " + c.strsql);
        TVelParcel params(test::kKey);
        params.PutStringGoods("@tableName", c.tableName);
        params.PutStringGoods("@strsql", c.strsql);
        params.PutIntegerGoods("@pageIndex", 1);
        params.PutIntegerGoods("@pageSize", 10);
        params.PutIntegerGoods("@totalRecordCount", 0, gdInOut);
        TVelParcel call = DataServer::Request(56);
        call.PutStringGoods("StoredProcName", "proc_GetPageDataSet");
        test::PutParameters(call, params);
        call.PutBooleanGoods("_HasResultDataset", true);
        test::Reply reply = server_.Send(call);
        EXPECT_FALSE(reply.ok());
        EXPECT_EQ(reply.envelope.ErrorCode, DataErrorCode(56, DataStep::NotAllowed));
        EXPECT_NE(reply.envelope.ErrorText.find(c.text), std::string::npos)
            << reply.envelope.ErrorText;
    }
    // The view's name is split across CONCAT so that no whole name appears in the text sent. For
    // example, "PROCESSLIST" is sent as "PROC" and "ESSLIST". Every spelling starts with the four
    // ASCII bytes "PROC", so substr(0, 4) never cuts a multi-byte letter. The refusal therefore
    // has to come from inside the procedure.
    for (const std::string spelling : {"PROCESSLIST", "PROCESSL\u0130ST", "PROC\u00c9SSLIST"}) {
        SCOPED_TRACE(spelling);
        const std::string cut = spelling.substr(0, 4);
        test::Reply reply = Exec("CALL proc_GetPageDataSet(CONCAT('information_schema.', '" + cut +
                                     "', '" + spelling.substr(4) + "'), '', 1, 10, @n)",
                                 107);
        EXPECT_FALSE(reply.ok());
        EXPECT_NE(reply.envelope.ErrorText.find("process list"), std::string::npos)
            << reply.envelope.ErrorText;
    }
    // A ping that still succeeds on the held session shows that no KILL reached it.
    EXPECT_TRUE(other->Ping()) << "the other session was killed";
}

// Each statement hides what it does behind a prefix, a comment ended by CR or a control byte, an
// executable comment, a nested comment or a compound block.
TEST_F(HostileOperatorTest, StatementsAreReadAsMariaDbReadsThemNotByTheirLeadingWords)
{
    auto other = server_.Pool().Acquire();  // a session another request holds
    const std::string id = std::to_string(other->ThreadId());
    const std::string attacks[] = {
        "SET STATEMENT max_statement_time=5 FOR KILL " + id,
        "--\x01\nKILL " + id,
        "-- x\rSELECT 1\nKILL " + id,
        "# x\rSELECT 1\nKILL " + id,
        "--\x01\nEXECUTE IMMEDIATE CONCAT('SELECT 4','2')",
        "BEGIN NOT ATOMIC SELECT 1; END",
        "/*M!KILL " + id + " */",
        "/*!50000 KILL QUERY " + id + " */",
        "/*!KILL /* x */ " + id + " */",
        // The server's own time limit travels as SET STATEMENT; an inner one would lift it.
        "SET STATEMENT max_statement_time=0 FOR SELECT 1",
        // Connector/C would send a file of the server's own machine.
        "LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE person",
        "DO SLEEP(0)",
    };
    for (const std::string& sql : attacks) {
        // Each text is sent both as a query (task 54, HasResult) and as a write (task 107), and
        // must be refused as NotAllowed either way.
        for (const std::int32_t task : {54, 107}) {
            SCOPED_TRACE(sql + " (task " + std::to_string(task) + ")");
            TVelParcel r = DataServer::Request(task);
            r.PutStringGoods("SQLCommand", sql);
            r.PutBooleanGoods("HasResult", true);
            test::Reply reply = server_.Send(r);
            EXPECT_FALSE(reply.ok());
            EXPECT_EQ(reply.envelope.ErrorCode, DataErrorCode(task, DataStep::NotAllowed))
                << reply.envelope.ErrorText;
        }
    }
    EXPECT_TRUE(other->Ping()) << "the other session was killed";
    // A count of zero shows that the LOAD DATA line added no rows.
    EXPECT_EQ(server_.Scalar("select count(*) from person"), "0");
}

TEST_F(HostileOperatorTest, NoOperatorChangesTheSharedAccountOrItsRights)
{
    // The settings are copied first, so the original password is still known if one statement gets
    // through.
    const DatabaseSettings app = server_.Pool().Settings();
    const std::string attacks[] = {
        "SET PASSWORD = PASSWORD('x')",
        "SET PASSWORD FOR CURRENT_USER() = PASSWORD('x')",
        "/*!SET PASSWORD = PASSWORD('x')*/",
        "ALTER USER CURRENT_USER() IDENTIFIED BY 'x'",
        "SET ROLE NONE",
        "SET DEFAULT ROLE NONE",
        "GRANT SELECT ON person TO CURRENT_USER()",
        "REVOKE SELECT ON person FROM CURRENT_USER()",
    };
    for (const std::string& sql : attacks) {
        SCOPED_TRACE(sql);
        test::Reply reply = Exec(sql);
        // The restore runs before the expectation, so a failing case does not leave the shared
        // account changed for later tests.
        if (reply.ok()) {  // put the shared account's password back for the other tests
            auto session = server_.Pool().Acquire();
            session->Query("SET PASSWORD = PASSWORD('" + app.password + "')");
        }
        EXPECT_FALSE(reply.ok());
        EXPECT_EQ(reply.envelope.ErrorCode, DataErrorCode(107, DataStep::NotAllowed))
            << reply.envelope.ErrorText;
    }
    // Opening a fresh connection with the saved settings shows the password still works.
    EXPECT_NO_THROW(DbConnection::Open(app)) << "the account's password changed";
}

}  // namespace
}  // namespace marlox
