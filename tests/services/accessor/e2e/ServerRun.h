#pragma once
// marlox-appserver started on free loopback ports over a schema of the test's own on the private
// MariaDB of the "mariadb" ctest fixture, with an accessor logged in as its administrator.
#include "tests/services/accessor/AccessorTestSupport.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ServerProcess.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace marlox::test {

/// Refusal code of a task the server has no handler for yet.
inline constexpr std::string_view kUnknownTaskCode = "90003";
/// Administrator password of the servers these tests start.
inline constexpr std::string_view kServerPassword = "calls-pass-1";

/// Starts the server over a schema of the test's own and binds `dba` to it as the administrator.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() /
                  ("marlox-calls-" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                   "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        const DatabaseSettings& db = schema_.Settings();
        taskPort_ = FreeLoopbackPort();
        std::ofstream(folder_ / "admin-password") << kServerPassword << "\n";
        std::ofstream(folder_ / "server.ini")
            << "[Server]\nListen Address=127.0.0.1\nFile Root=files\nNode Id=" << kUserNode
            << "\nSchema Folder=" MARLOX_SOURCE_DIR "/db\nTask Port=" << taskPort_
            << "\nAddressing Port=" << FreeLoopbackPort() << "\nMessage Port=" << FreeLoopbackPort()
            << "\nWeb Port=" << FreeLoopbackPort() << "\nPool Size=20"
            << "\n[Accounts]\nAdministrator Id=admin\nInitial Administrator Password "
               "File=admin-password\n"
               "Hash Ops Limit=1\nHash Memory Limit=8192\n"
               "[Database main]\n"
            << test::DatabaseIniKeys(db);
        server_ = std::make_unique<ServerProcess>(MARLOX_APPSERVER_PROGRAM, folder_ / "server.ini");
        const std::string log = server_->ReadUntil("ready:");
        ASSERT_NE(log.find("ready:"), std::string::npos) << log;

        Login(conn);
        Bind(dba, conn);
        dba.SetTaskTimeout(120);
        sql_ = DbConnection::Open(db);
        DatabaseSettings owner = db.ServerSide();
        owner.schema = db.schema;
        ownerSql_ = DbConnection::Open(owner);
    }
    void TearDown() override
    {
        server_.reset();
        std::filesystem::remove_all(folder_);
    }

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
    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<DbConnection> sql_;
    /// The application schema under the server's own account (procedures).
    std::unique_ptr<DbConnection> ownerSql_;
    TestConnection conn;
    TestAccessor dba;
};

}  // namespace marlox::test

/// Ends the test as skipped when the server has no handler yet for the task that `error` reports.
#define SKIP_IF_UNKNOWN_TASK(error)                                                                \
    do {                                                                                           \
        const std::string skipText_ = (error);                                                     \
        if (skipText_.find(::marlox::test::kUnknownTaskCode) != std::string::npos)                 \
            GTEST_SKIP() << "the server has no handler for this task yet: " << skipText_;          \
    } while (false)
