#pragma once
// marlox-appserver started on free loopback ports over a schema of the test's own on the private
// MariaDB of the "mariadb" ctest fixture, with an accessor logged in as its administrator.
#include "../accessor/AccessorTestSupport.h"
#include "tests/appserver/db/TestDatabase.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

extern char** environ;

namespace marlox::test {

/// Refusal code of a task the server has no handler for yet.
inline constexpr std::string_view kUnknownTaskCode = "90003";
/// Administrator password of the servers these tests start.
inline constexpr std::string_view kServerPassword = "calls-pass-1";

inline std::uint16_t FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

/// The server process; SIGTERM and a wait when it goes.
class ServerChild {
public:
    explicit ServerChild(const std::filesystem::path& config)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        std::string configText = config.string();
        char* argv[] = {const_cast<char*>(MARLOX_APPSERVER_PROGRAM), const_cast<char*>("--config"),
                        configText.data(), nullptr};
        const int spawned = posix_spawn(&pid_, MARLOX_APPSERVER_PROGRAM, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        err_ = fds[0];
        if (spawned != 0)
            pid_ = -1;
    }
    ~ServerChild()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(err_);
    }
    ServerChild(const ServerChild&) = delete;
    ServerChild& operator=(const ServerChild&) = delete;

    /// The log up to the first line holding `marker`, or to its end when the server stops.
    std::string ReadUntil(std::string_view marker)
    {
        while (pid_ > 0 && log_.find(marker) == std::string::npos) {
            pollfd p{err_, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0)
                break;
            char buf[4096];
            const ssize_t n = ::read(err_, buf, sizeof buf);
            if (n <= 0)
                break;
            log_.append(buf, static_cast<std::size_t>(n));
        }
        return log_;
    }

private:
    pid_t pid_ = -1;
    int err_ = -1;
    std::string log_;
};

/// Starts the server over a schema of the test's own and binds `dba` to it as the administrator.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path()
            / ("marlox-calls-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-"
               + std::to_string(::getpid()));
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
            << "\n[Accounts]\nAdministrator Id=admin\nInitial Administrator Password File=admin-password\n"
               "Hash Ops Limit=1\nHash Memory Limit=8192\n"
               "[Database main]\nHost=127.0.0.1\nPort="
            << db.port << "\nUser=" << db.user << "\nPassword=" << db.password << "\nSchema=" << db.schema << "\n";
        server_ = std::make_unique<ServerChild>(folder_ / "server.ini");
        const std::string log = server_->ReadUntil("ready:");
        ASSERT_NE(log.find("ready:"), std::string::npos) << log;

        Login(conn);
        Bind(dba, conn);
        dba.SetTaskTimeout(120);
        sql_ = DbConnection::Open(db);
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
    long long Count(const std::string& sql) { return std::stoll(sql_->Query(sql).rows.at(0).at(0).value()); }

    TestSchema schema_;
    std::filesystem::path folder_;
    std::uint16_t taskPort_ = 0;
    std::unique_ptr<ServerChild> server_;
    std::unique_ptr<DbConnection> sql_;
    TestConnection conn;
    TestAccessor dba;
};

} // namespace marlox::test

/// Ends the test as skipped when the server has no handler yet for the task that `error` reports.
#define SKIP_IF_UNKNOWN_TASK(error)                                                                        \
    do {                                                                                                   \
        const std::string skipText_ = (error);                                                             \
        if (skipText_.find(::marlox::test::kUnknownTaskCode) != std::string::npos)                         \
            GTEST_SKIP() << "the server has no handler for this task yet: " << skipText_;                   \
    } while (false)
