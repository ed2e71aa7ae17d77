#pragma once
// marlox-appserver started on free loopback ports over a schema of the test's own on the private
// MariaDB of the "mariadb" ctest fixture, with an accessor logged in as its administrator.
#include "tests/services/accessor/AccessorTestSupport.h"
#include "tests/support/AppServerRun.h"
#include "tests/support/TestDatabase.h"

#include <filesystem>
#include <memory>

namespace marlox::test {

/// Administrator password of the servers these tests start.
inline constexpr std::string_view kServerPassword = "calls-pass-1";

/// Starts the server over a schema of the test's own and binds `dba` to it as the administrator.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const DatabaseSettings& db = schema_.Settings();
        AppServerOptions options;
        options.nodeId = kUserNode;
        options.adminPassword = kServerPassword;
        options.serverLines = "Pool Size=20\n";
        run_ = std::make_unique<AppServerRun>(
            std::string("calls-") + ::testing::UnitTest::GetInstance()->current_test_info()->name(),
            db, options);
        folder_ = run_->Folder();
        taskPort_ = run_->TaskPort();

        Login(conn);
        Bind(dba, conn);
        dba.SetTaskTimeout(120);
        sql_ = DbConnection::Open(db);
        DatabaseSettings owner = db.ServerSide();
        owner.schema = db.schema;
        ownerSql_ = DbConnection::Open(owner);
    }
    void TearDown() override { run_.reset(); }

    /// Points a connection at the server under the administrator's account.
    void Login(TestConnection& connection)
    {
        connection.SetUserId("admin");
        connection.SetUserPassword(kServerPassword);
        connection.Pretend(true, taskPort_);
    }

    /// The count of rows of a statement, read straight from the database.
    long long Count(const std::string& sql)
    {
        return std::stoll(sql_->Query(sql).rows.at(0).at(0).value());
    }

    TestSchema schema_;
    std::filesystem::path folder_;
    std::uint16_t taskPort_ = 0;
    std::unique_ptr<AppServerRun> run_;
    std::unique_ptr<DbConnection> sql_;
    /// The application schema under the server's own account (procedures).
    std::unique_ptr<DbConnection> ownerSql_;
    TestConnection conn;
    TestAccessor dba;
};

}  // namespace marlox::test
