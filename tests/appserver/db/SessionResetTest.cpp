// A pooled session handed back: nothing its holder left in it reaches the next holder, whichever
// way the reset has to take.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "appserver/db/ConnectionPool.h"
#include "tests/support/TestDatabase.h"

namespace marlox {
namespace {

/// A role granted to the application account for one test, dropped at its end.
class GrantedRole {
public:
    explicit GrantedRole(const DatabaseSettings& app)
        : admin_(test::AdminConnection()), name_("marlox_t_role_" + std::to_string(::getpid()))
    {
        admin_->Query("DROP ROLE IF EXISTS " + QuoteName(name_));
        admin_->Query("CREATE ROLE " + QuoteName(name_));
        // To every account of the application's user name, whichever host the pool logs in from.
        const DbResult hosts =
            admin_->Execute("SELECT Host FROM mysql.user WHERE User=?", {DbValue(app.user)});
        for (const DbRow& host : hosts.rows)
            admin_->Query("GRANT " + QuoteName(name_) + " TO " + QuoteName(app.user) + "@" +
                          QuoteName(host.at(0).value_or("")));
    }
    ~GrantedRole() { admin_->Query("DROP ROLE IF EXISTS " + QuoteName(name_)); }
    GrantedRole(const GrantedRole&) = delete;
    GrantedRole& operator=(const GrantedRole&) = delete;

    const std::string& Name() const { return name_; }

private:
    std::unique_ptr<DbConnection> admin_;
    std::string name_;
};

std::string Value(DbConnection& conn, const std::string& sql)
{
    return conn.Query(sql).rows.at(0).at(0).value_or("NULL");
}

TEST(SessionReset, NothingOneHolderLeavesReachesTheNext)
{
    test::TestSchema schema;
    GrantedRole role(schema.Settings().ForSession(0));  // the account of the one session
    ConnectionPool pool(schema.Settings(), 1);          // every lease gets the same session
    std::string session, startRole;
    {
        auto conn = pool.Acquire();
        conn->Query("CREATE TABLE item (n INT) ENGINE=InnoDB");
        session = Value(*conn, "SELECT CONNECTION_ID()");
        startRole = Value(*conn, "SELECT CURRENT_ROLE()");
    }
    // MariaDB names schemas in lower case (lower_case_table_names=1).
    std::string home = schema.Settings().schema;
    for (char& c : home)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string lock = "marlox_t_lock_" + std::to_string(::getpid());
    const std::string utf8mb4 = "utf8mb4/utf8mb4/utf8mb4";
    const std::string charsets = "SELECT CONCAT_WS('/', @@character_set_client, "
                                 "@@character_set_connection, @@character_set_results)";
    struct Case {
        std::vector<std::string> poison;
        std::string probe;     // runs on the next lease
        std::string expected;  // its value; "NULL" for SQL NULL
    } cases[] = {
        {{"SET @secret = 'password of another operator'"}, "SELECT @secret", "NULL"},
        {{"CREATE TEMPORARY TABLE item (n INT)", "INSERT INTO item VALUES (1)"},
         "SELECT COUNT(*) FROM item",
         "0"},
        {{"START TRANSACTION", "INSERT INTO item VALUES (2)"}, "SELECT COUNT(*) FROM item", "0"},
        {{"SET autocommit = 0"}, "SELECT @@autocommit", "1"},
        {{"SET SESSION TRANSACTION READ ONLY"}, "SELECT @@session.tx_read_only", "0"},
        {{"SET SESSION sql_mode = ''"},
         "SELECT @@sql_mode",
         "NO_DIR_IN_CREATE,NO_BACKSLASH_ESCAPES,STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION"},
        {{"SET SESSION wait_timeout = 7"},
         "SELECT @@session.wait_timeout = @@global.wait_timeout",
         "1"},
        {{"SET NAMES latin1"}, charsets, utf8mb4},
        {{"SET character_set_results = NULL"}, charsets, utf8mb4},
        {{"USE information_schema"}, "SELECT DATABASE()", home},
        {{"SET ROLE " + QuoteName(role.Name())}, "SELECT CURRENT_ROLE()", startRole},
        {{"SET ROLE NONE"}, "SELECT CURRENT_ROLE()", startRole},
        {{"SELECT GET_LOCK('" + lock + "', 0)"}, "SELECT IS_USED_LOCK('" + lock + "')", "NULL"},
        // Several at once, each of which the reset's one statement refuses.
        {{"USE information_schema", "SET NAMES latin1", "SET ROLE " + QuoteName(role.Name()),
          "SET SESSION sql_mode = ''"},
         "SELECT CONCAT_WS(' ', DATABASE(), @@character_set_client, IFNULL(CURRENT_ROLE(), '-'), "
         "@@sql_mode)",
         home + " utf8mb4 " + (startRole == "NULL" ? "-" : startRole) +
             " NO_DIR_IN_CREATE,NO_BACKSLASH_ESCAPES,STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.poison.front());
        {
            auto conn = pool.Acquire();
            for (const std::string& sql : c.poison)
                conn->Query(sql);
        }
        auto conn = pool.Acquire();
        EXPECT_EQ(Value(*conn, "SELECT CONNECTION_ID()"), session) << "the session was replaced";
        EXPECT_EQ(Value(*conn, c.probe), c.expected);
        EXPECT_FALSE(conn->InTransaction());
    }
    // A statement prepared by one holder is gone for the next.
    {
        auto conn = pool.Acquire();
        conn->Query("PREPARE kept FROM 'SELECT 1'");
    }
    try {
        pool.Acquire()->Query("EXECUTE kept");
        ADD_FAILURE() << "the prepared statement outlived its lease";
    } catch (const DbError& e) {
        EXPECT_EQ(e.Code(), 1243u) << e.what();  // unknown prepared statement
    }
}

}  // namespace
}  // namespace marlox
