/*
 * Tests the application server's start-up and its schema loader against the private MariaDB of the
 * test fixture, plus the built program run as a child process. Each test builds its own TempFolder
 * for files and, where it needs tables, a test::TestSchema; ConfigFor turns both into a
 * ServerConfig. The refusal tests call AppServer::Start and expect a StartupError naming the
 * cause: an unreachable database, a server that keeps table-name case, or an application account
 * that reaches the server schema. The loader tests call ApplySchema directly and read its
 * SchemaReport and log to see which files ran, were skipped or were moved.
 */
#include "appserver/runtime/AppServer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "appserver/db/SchemaLoader.h"
#include "link/core/VelStrUtils.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ServerProcess.h"

namespace marlox {
namespace {

class TempFolder {
public:
    // The folder is named after the running test, so it must be built inside a test body, where
    // gtest's current_test_info() is not null. The pid keeps parallel runs of the same test apart.
    TempFolder()
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path_ =
            std::filesystem::temp_directory_path() /
            ("marlox-appserver-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        // A folder left by an earlier run that reused this pid is wiped first, so no stale file
        // reaches the test.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& Path() const { return path_; }
    void Write(const std::string& name, const std::string& text) const
    {
        // Creating the parent folders lets names such as "demo/d.sql" be written in one call.
        std::filesystem::create_directories((path_ / name).parent_path());
        // The stream is a temporary, so it is closed and flushed at the end of this statement,
        // before any loader reads the file.
        std::ofstream(path_ / name) << text;
    }

private:
    std::filesystem::path path_;
};

ServerConfig ConfigFor(const DatabaseSettings& db, const TempFolder& temp)
{
    ServerConfig config;
    // The one database also holds the accounts, so every test that starts a server gets its
    // administrator there.
    config.databases = {db};
    config.accountDatabase = db.id;
    config.fileRoot = temp.Path() / "files";
    // The real schema files from the source tree are applied, not test copies.
    config.schemaFolder = MARLOX_SOURCE_DIR "/db";
    config.initialAdministratorPassword = "start-pass";
    config.hashLimits = {1, 8192};
    config.taskPort = 0;  // any free ports: other test programs may run at the same time
    config.addressingPort = 0;
    config.messagePort = 0;
    return config;
}

using Captured = test::CapturedLog;
using test::FreeLoopbackPort;

TEST(AppServerStart, RefusesAnUnreachableDatabaseWithAClearMessage)
{
    TempFolder temp;
    DatabaseSettings db = test::FixtureDatabase();
    // With the socket cleared and port 1 set, the server must reach the database over TCP on a
    // port the test expects to be unreachable.
    db.socket.clear();
    db.port = 1;
    Captured out;
    AppServer server(ConfigFor(db, temp), out.log);
    try {
        server.Start();
        FAIL() << "started without a database";
    } catch (const StartupError& e) {
        EXPECT_NE(std::string(e.what()).find("database test cannot be reached"), std::string::npos)
            << e.what();
    }
}

// A second private server that does not fold table names, below the fixture's folder so that the
// fixture's cleanup stops it even if this test dies.
class CaseSensitiveServer {
public:
    // Starts a second MariaDB with lower_case_table_names set to 0 through the start script's
    // environment variable. Its folder lies inside the fixture's folder, so the fixture's cleanup
    // also covers it.
    CaseSensitiveServer()
    {
        dir_ = std::filesystem::path(MARLOX_TEST_MARIADB_INI).parent_path() /
               ("lctn0-" + std::to_string(::getpid()));
        // A free port found here may be taken by another program before the server binds it, so
        // a failed start is tried again on other ports; the last attempt's output is kept.
        const std::string log = dir_.string() + ".log";
        // Up to three attempts, each on a fresh port; the loop stops at the first one whose script
        // exits with 0.
        for (int attempt = 1; attempt <= 3 && !started_; ++attempt) {
            port_ = FreeLoopbackPort();
            const std::string command = "MARLOX_DB_LOWER_CASE_TABLE_NAMES=0 '" MARLOX_SOURCE_DIR
                                        "/scripts/mariadb-start' '" +
                                        dir_.string() + "' " + std::to_string(port_) + " >'" + log +
                                        "' 2>&1";
            started_ = std::system(command.c_str()) == 0;
        }
        // The log is read only after the loop, so it holds the last attempt's output; the file is
        // removed so the folder holds only the server.
        std::ifstream in(log);
        startLog_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::filesystem::remove(log);
    }
    // The stop script runs even when no start succeeded, and a non-zero status fails the running
    // test.
    ~CaseSensitiveServer()
    {
        const std::string command =
            "'" MARLOX_SOURCE_DIR "/scripts/mariadb-stop' '" + dir_.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::filesystem::remove_all(dir_);
    }
    bool Started() const { return started_; }
    const std::string& StartLog() const { return startLog_; }
    // The two passwords are read from files in the server's folder; >> reads each only up to the
    // first whitespace.
    DatabaseSettings Settings() const
    {
        DatabaseSettings db;
        db.id = "folding";
        db.port = port_;
        db.user = "marlox";
        db.schema = "marlox";
        std::ifstream(dir_ / "app-password") >> db.password;
        db.serverUser = "marlox_server";
        db.serverSchema = "marlox_server";
        std::ifstream(dir_ / "server-password") >> db.serverPassword;
        return db;
    }

private:
    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    bool started_ = false;
    std::string startLog_;
};

TEST(AppServerStart, RefusesAServerThatDoesNotFoldTableNames)
{
    CaseSensitiveServer mariadb;
    // When all three starts failed, the test stops here and prints the last start log.
    ASSERT_TRUE(mariadb.Started()) << mariadb.StartLog();
    TempFolder temp;
    Captured out;
    AppServer server(ConfigFor(mariadb.Settings(), temp), out.log);
    try {
        server.Start();
        FAIL() << "started on a server with lower_case_table_names=0";
    } catch (const StartupError& e) {
        EXPECT_NE(std::string(e.what()).find("lower_case_table_names=0"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("needs lower_case_table_names=1"), std::string::npos)
            << e.what();
    }
}

TEST(AppServerStart, BringsTheSchemaUpOnceAndMakesTheAdministrator)
{
    test::TestSchema schema;
    TempFolder temp;
    Captured out;
    {
        // The block destroys this server before the restart below, which runs on the same schema
        // and folder.
        AppServer server(ConfigFor(schema.Settings(), temp), out.log);
        server.Start();
        // "ADMIN" and "TEST" are accepted although the log names "admin" and the pool is "test",
        // so these lookups ignore case.
        EXPECT_EQ(server.Accounts().Verify("ADMIN", "start-pass"), VerifyResult::Verified);
        EXPECT_NE(server.Pool("TEST"), nullptr);
        EXPECT_EQ(server.Pool("other"), nullptr);
        EXPECT_TRUE(std::filesystem::is_directory(temp.Path() / "files"));
    }
    const std::string first = out.Text();
    EXPECT_NE(first.find("applying server/accounts.sql"), std::string::npos) << first;
    EXPECT_NE(first.find("created the administrator account \"admin\""), std::string::npos);
    // The initial password appears in the config, so finding it anywhere in the log fails the
    // test.
    EXPECT_EQ(first.find("start-pass"), std::string::npos) << "a password reached the log";
    // However many schema files db/ holds, the first start applies them all and the next none.
    std::smatch applied;
    // The first start's count of applied files is captured and must not be zero. The restart must
    // then report it as unchanged: for example "(5 file(s) applied, 0 unchanged)" first, then "(0
    // file(s) applied, 5 unchanged)".
    ASSERT_TRUE(std::regex_search(first, applied,
                                  std::regex(R"(\((\d+) file\(s\) applied, 0 unchanged\))")))
        << first;
    EXPECT_NE(applied[1].str(), "0");

    Captured again;
    AppServer restarted(ConfigFor(schema.Settings(), temp), again.log);
    restarted.Start();
    EXPECT_EQ(again.Text().find("applying"), std::string::npos);
    EXPECT_NE(again.Text().find("(0 file(s) applied, " + applied[1].str() + " unchanged)"),
              std::string::npos)
        << again.Text();
}

TEST(AppServerStart, AccountChecksDoNotWaitForTheApplicationsSessions)
{
    test::TestSchema schema;
    TempFolder temp;
    Captured out;
    ServerConfig config = ConfigFor(schema.Settings(), temp);
    // With one session, which is then held below, Verify can only answer if it works without an
    // application session.
    config.poolSize = 1;
    AppServer server(config, out.log);
    server.Start();
    auto busy = server.Pool("test")->Acquire();  // a request holds every application session
    EXPECT_EQ(server.Accounts().Verify("admin", "start-pass"), VerifyResult::Verified);
    EXPECT_EQ(server.Accounts().Verify("admin", "wrong"), VerifyResult::WrongPassword);
}

TEST(AppServerStart, RefusesAnApplicationAccountThatReachesTheServerSchema)
{
    test::TestSchema schema;
    TempFolder temp;
    DatabaseSettings db = schema.Settings();
    // The server schema's name begins with the application schema's name, which the comment above
    // says the application account's grants cover.
    db.serverSchema = db.schema + "_own";  // a name the application account's grants cover
    Captured out;
    AppServer server(ConfigFor(db, temp), out.log);
    try {
        server.Start();
        FAIL() << "started although the application account reaches the server's accounts";
    } catch (const StartupError& e) {
        EXPECT_NE(std::string(e.what()).find("reaches the server schema " + db.serverSchema),
                  std::string::npos)
            << e.what();
    }
    // A server-side connection with no default schema drops the schema the refused start may have
    // left behind.
    DatabaseSettings owner = db.ServerSide();
    owner.schema.clear();
    DbConnection::Open(owner)->Query("DROP DATABASE IF EXISTS `" + db.serverSchema + "`");
}

// Rights on the server schema that reach an application account by any road (a table grant of
// its own, a role granted but not set by default, a role inside a role, PUBLIC, a column grant, a
// schema name pattern, a global right) stop the start, and the message names the grant.
TEST(AppServerStart, RefusesServerSchemaRightsThatComeThroughRolesPublicOrTableGrants)
{
    test::TestSchema schema;
    test::OwnSessionAccounts own(schema.Settings(), 2);
    const DatabaseSettings& db = own.Settings();
    TempFolder temp;
    Captured out;
    // The server schema and its tables must exist first, or the GRANT statements on server_account
    // would fail.
    ApplySchema(db, MARLOX_SOURCE_DIR "/db", false, out.log);  // the server schema and its tables
    auto admin = test::AdminConnection();
    const std::string table = "`" + db.serverSchema + "`.`server_account`";
    const std::string role = db.user + "r", inner = db.user + "q";
    // One GRANT per account of session user 1, so the right reaches that user whichever host the
    // pool logs in from.
    const auto toAccount = [&](const std::string& what) {
        std::vector<std::string> sql;
        for (const std::string& account : test::OwnSessionAccounts::Accounts(db.SessionUser(1)))
            sql.push_back("GRANT " + what + " TO " + account);
        return sql;
    };
    const auto fromAccount = [&](const std::string& what) {
        std::vector<std::string> sql;
        for (const std::string& account : test::OwnSessionAccounts::Accounts(db.SessionUser(1)))
            sql.push_back("REVOKE " + what + " FROM " + account);
        return sql;
    };
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        std::vector<std::string> grant;
        std::vector<std::string> undo;
        // The text the StartupError must contain; it is compared in lower case below.
        std::string named;
    } cases[] = {
        {toAccount("INSERT ON " + table), fromAccount("INSERT ON " + table),
         "GRANT INSERT ON " + table + " TO `" + db.SessionUser(1) + "`@`"},
        {with({"CREATE ROLE " + role, "GRANT INSERT, UPDATE ON " + table + " TO " + role},
              toAccount(role)),
         {"DROP ROLE " + role},
         "GRANT INSERT, UPDATE ON " + table + " TO `" + role + "`"},
        {with({"CREATE ROLE " + inner, "CREATE ROLE " + role,
               "GRANT SELECT ON " + table + " TO " + inner, "GRANT " + inner + " TO " + role},
              toAccount(role)),
         {"DROP ROLE " + role, "DROP ROLE " + inner},
         "GRANT SELECT ON " + table + " TO `" + inner + "`"},
        {{"GRANT INSERT ON " + table + " TO PUBLIC"},
         {"REVOKE INSERT ON " + table + " FROM PUBLIC"},
         "GRANT INSERT ON " + table + " TO PUBLIC"},
        {with({"CREATE ROLE " + role, "GRANT UPDATE (user_type) ON " + table + " TO " + role},
              toAccount(role)),
         {"DROP ROLE " + role},
         "GRANT UPDATE (`user_type`) ON " + table + " TO `" + role + "`"},
        {with({"CREATE ROLE " + role,
               "GRANT SELECT ON `" + db.serverSchema.substr(0, 20) + "%`.* TO " + role},
              toAccount(role)),
         {"DROP ROLE " + role},
         "GRANT SELECT ON `" + db.serverSchema.substr(0, 20) + "%`.* TO `" + role + "`"},
        {with({"CREATE ROLE " + role, "GRANT PROCESS ON *.* TO " + role}, toAccount(role)),
         {"DROP ROLE " + role},
         "GRANT PROCESS ON *.* TO `" + role + "` holds global rights (PROCESS)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        for (const std::string& sql : c.grant)
            admin->Query(sql);
        // Only for the role granted without being set by default: this shows that the account can
        // really write to the server table once it takes the role up, then removes the row it
        // wrote.
        if (&c == &cases[1]) {
            // What the start-up check keeps from ever running: the role taken up by a statement.
            auto operatorSession = DbConnection::Open(db.ForSession(1));
            operatorSession->Query("SET ROLE " + role);
            operatorSession->Query("INSERT INTO " + table +
                                   " (user_id, password_hash, user_type) VALUES ('evil', 'x', 0)");
            admin->Query("DELETE FROM " + table + " WHERE user_id = 'evil'");
        }
        ServerConfig config = ConfigFor(db, temp);
        // Two sessions, matching the two session accounts made above, so the account of session 1
        // is among those that the start checks.
        config.poolSize = 2;
        AppServer server(config, out.log);
        try {
            server.Start();
            ADD_FAILURE() << "started although an application account reaches the server schema";
        } catch (const StartupError& e) {
            // MariaDB writes the schema names of table grants in lower case.
            EXPECT_NE(AsciiLowerText(e.what()).find(AsciiLowerText(c.named)), std::string::npos)
                << e.what();
            // The message names the offending account by the application user name followed by an
            // underscore.
            EXPECT_NE(std::string(e.what()).find("the application account " + db.user + "_"),
                      std::string::npos)
                << e.what();
        }
        // Each case's grants are undone before the next, so each refusal comes only from its own
        // grant.
        for (const std::string& sql : c.undo)
            admin->Query(sql);
    }
    ServerConfig config = ConfigFor(db, temp);
    config.poolSize = 2;
    AppServer server(config, out.log);
    // With every grant undone, the start must succeed, which shows the refusals came from the
    // grants.
    EXPECT_NO_THROW(server.Start());
}

TEST(SchemaLoader, MovesTheServersTablesOutOfTheApplicationSchemaAndRestoresDroppedOnes)
{
    test::TestSchema schema;
    Captured out;
    DatabaseSettings owner = schema.Settings().ServerSide();
    owner.schema = schema.Settings().schema;
    {
        // A database of an earlier version: the accounts beside the application's tables.
        auto old = DbConnection::Open(owner);
        // The table is made in the application schema with the server-side account, as an older
        // layout would have it.
        old->Query("CREATE TABLE server_account (user_id VARCHAR(64) PRIMARY KEY, user_name "
                   "VARCHAR(128) NOT NULL DEFAULT '', password_hash VARCHAR(255) NOT NULL, "
                   "user_type INT NOT NULL DEFAULT 1, user_attr VARCHAR(255) NOT NULL DEFAULT '', "
                   "user_desc VARCHAR(255) NOT NULL DEFAULT '')");
        old->Query("INSERT INTO server_account (user_id, password_hash) VALUES ('old', 'h')");
    }
    SchemaReport r = ApplySchema(schema.Settings(), MARLOX_SOURCE_DIR "/db", false, out.log);
    // The loader reports the table as moved; the row survives in the server schema and the
    // application schema no longer lists the table.
    EXPECT_EQ(r.moved, std::vector<std::string>{"server_account"});
    auto server = DbConnection::Open(schema.ServerSettings());
    EXPECT_EQ(server->Query("SELECT user_id FROM server_account").rows.at(0).at(0), DbValue("old"));
    auto app = DbConnection::Open(schema.Settings());
    EXPECT_EQ(app->Query("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                         "DATABASE() AND TABLE_NAME = 'server_account'")
                  .rows[0][0],
              DbValue("0"));

    // A table the loader made has gone: the next start makes it again.
    server->Query("DROP TABLE marlox_id_reservation");
    // Only ids.sql runs again although its text is unchanged, because a table it made has gone.
    r = ApplySchema(schema.Settings(), MARLOX_SOURCE_DIR "/db", false, out.log);
    EXPECT_EQ(r.applied, std::vector<std::string>{"server/ids.sql"});
    EXPECT_EQ(server->Query("SELECT COUNT(*) FROM marlox_id_reservation").rows[0][0], DbValue("0"));
    EXPECT_NE(out.Text().find("table(s) marlox_id_reservation of server/ids.sql have gone"),
              std::string::npos)
        << out.Text();
}

// Named locks are server-wide: an operator's statement holding the lock's old fixed name stops
// no node from starting.
TEST(SchemaLoader, ANodeStartsWhileAnOperatorHoldsANamedLock)
{
    test::TestSchema schema;
    Captured out;
    auto app = DbConnection::Open(schema.Settings());
    // The lock is held by another session for the whole call, so the loader must not wait on this
    // name.
    ASSERT_EQ(app->Query("SELECT GET_LOCK('marlox_schema', 0)").rows.at(0).at(0), DbValue("1"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(ApplySchema(schema.Settings(), MARLOX_SOURCE_DIR "/db", false, out.log));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(SchemaLoader, AppliesChangedFilesAgainAndNamesTheFileThatFails)
{
    test::TestSchema schema;
    TempFolder temp;
    Captured out;
    // The procedure body holds semicolons, so splitting the file into statements must keep
    // BEGIN...END whole. Alpha, alpha and ALPHA refer to one table on a server that folds names.
    temp.Write("a.sql", "CREATE TABLE IF NOT EXISTS Alpha (n INT);\n"
                        "CREATE OR REPLACE PROCEDURE proc_two() BEGIN SELECT 1; SELECT 2; END;\n");
    temp.Write("demo/d.sql", "INSERT INTO alpha VALUES (7);\n");

    // With the third argument true, the demo/ files run too; both are reported in path order.
    SchemaReport r = ApplySchema(schema.Settings(), temp.Path(), true, out.log);
    EXPECT_EQ(r.applied, (std::vector<std::string>{"a.sql", "demo/d.sql"}));
    r = ApplySchema(schema.Settings(), temp.Path(), true, out.log);
    EXPECT_TRUE(r.applied.empty());
    EXPECT_EQ(r.unchanged.size(), 2u);

    temp.Write(
        "a.sql",
        "CREATE TABLE IF NOT EXISTS ALPHA (n INT);\nCREATE TABLE IF NOT EXISTS beta (n INT);\n");
    // a.sql changed and runs again while demo/d.sql is left out. Its row 7 stays single, so the
    // demo data ran once and the table was not rebuilt.
    r = ApplySchema(schema.Settings(), temp.Path(), false, out.log);
    EXPECT_EQ(r.applied, (std::vector<std::string>{"a.sql"}));
    auto conn = DbConnection::Open(schema.Settings());
    EXPECT_EQ(conn->Query("SELECT COUNT(*) FROM beta").rows[0][0], DbValue("0"));
    EXPECT_EQ(conn->Query("SELECT n FROM alpha").rows[0][0], DbValue("7"));  // demo data once

    // The first statement is valid and the second is not, so the error must come from running the
    // file and must name b.sql.
    temp.Write("b.sql", "CREATE TABLE gamma (n INT);\nTHIS IS NOT SQL;\n");
    try {
        ApplySchema(schema.Settings(), temp.Path(), false, out.log);
        FAIL();
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("b.sql"), std::string::npos) << e.what();
    }
    // A folder that does not exist is refused with a std::runtime_error.
    EXPECT_THROW(ApplySchema(schema.Settings(), temp.Path() / "missing", false, out.log),
                 std::runtime_error);
}

// The program itself: starts on the fixture's database, stops cleanly on SIGTERM, keeps
// passwords out of its output, and refuses to start without a database.
struct Program : test::ServerProcess {
    explicit Program(const std::filesystem::path& config)
        : ServerProcess(MARLOX_APPSERVER_PROGRAM, config)
    {}
};

TEST(AppServerProgram, StartsAndStopsCleanlyOnSigterm)
{
    test::TestSchema schema;
    TempFolder temp;
    const DatabaseSettings& db = schema.Settings();
    // A non-ASCII password checks that it is kept out of the output in any encoding the program
    // writes.
    temp.Write("admin-password", "程序-pass-1\n");
    temp.Write("server.ini",
               "[Server]\nFile Root=files\nNode Id=east\nSchema Folder=" MARLOX_SOURCE_DIR "/db\n"
               "Task Port=" +
                   std::to_string(FreeLoopbackPort()) +
                   "\nAddressing Port=" + std::to_string(FreeLoopbackPort()) +
                   "\nMessage Port=" + std::to_string(FreeLoopbackPort()) +
                   "\n"
                   "[Accounts]\nInitial Administrator Password File=admin-password\n"
                   "Hash Ops Limit=1\nHash Memory Limit=8192\n"
                   "[Database marlox]\n" +
                   test::DatabaseIniKeys(db));
    Program program(temp.Path() / "server.ini");
    // Start-up is complete once "ready:" appears; the line must carry the node id from the file.
    std::string out = program.ReadUntil("ready:");
    ASSERT_NE(out.find("ready: node east"), std::string::npos) << out;
    // After SIGTERM the program must print "stopped" and exit with status 0.
    ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
    out = program.ReadUntil("stopped");
    EXPECT_EQ(program.Wait(), 0) << out;
    EXPECT_NE(out.find("stopping on SIGTERM"), std::string::npos) << out;
    EXPECT_EQ(out.find(db.password), std::string::npos) << "the database password reached the log";
    EXPECT_EQ(out.find("程序-pass-1"), std::string::npos)
        << "the administrator password reached the log";
}

TEST(AppServerProgram, ExitsWithStatusOneWhenItCannotStart)
{
    TempFolder temp;
    // Port 1 makes the database unreachable; the password in the file must not show up in the
    // error output.
    temp.Write("server.ini",
               "[Server]\nFile Root=files\n[Accounts]\nInitial Administrator Password=x\n"
               "[Database marlox]\nHost=127.0.0.1\nPort=1\nUser=marlox\nPassword=db-secret-9\n"
               "Server User=marlox_server\n");
    Program program(temp.Path() / "server.ini");
    std::string out = program.ReadUntil("\n\n");  // to the end of its output
    EXPECT_EQ(program.Wait(), 1);
    EXPECT_NE(out.find("cannot start: database marlox cannot be reached"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("db-secret-9"), std::string::npos);

    // A config path with no file behind it also ends with status 1 and a "not found" message.
    Program noConfig(temp.Path() / "missing.ini");
    out = noConfig.ReadUntil("\n\n");
    EXPECT_EQ(noConfig.Wait(), 1);
    EXPECT_NE(out.find("not found"), std::string::npos) << out;
}

}  // namespace
}  // namespace marlox
