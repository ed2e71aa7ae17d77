#pragma once
// marlox-appserver as a child process for the end-to-end tests: a folder of its own below the
// temporary folder, a server.ini on free loopback ports over one database of the "mariadb"
// fixture, the first administrator's password in a file, and the program started until its log
// says "ready:". Needs MARLOX_APPSERVER_PROGRAM and MARLOX_SOURCE_DIR from the test's build.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/support/LoopbackPort.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestDatabase.h"

namespace marlox::test {

struct AppServerOptions {
    std::string nodeId = "home";
    std::string databaseId = "main";
    std::string adminId = "admin";
    std::string adminPassword = "admin-pass-1";
    /// More "[Server]" lines, each ending in a line break.
    std::string serverLines;
    /// More "[Accounts]" lines, each ending in a line break; they come before the fast hash limits
    /// the tests use otherwise, so they may set others.
    std::string accountLines;
    /// More sections after the database's.
    std::string sections;
    /// The program also gets SIGTERM when the thread that started it ends.
    bool stopWithParent = false;
    /// Once the program is ready its log is read and dropped but for its last kKeptLogBytes
    /// (Process().LogTail()), so that a flood of log lines never blocks it on a full pipe (a hang
    /// that looks like a deadlock); Process().Log() is not read then.
    bool discardLogWhenReady = false;
};

class AppServerRun {
public:
    /// The end of the log kept with discardLogWhenReady: a load test's whole run, told on failure.
    static constexpr std::size_t kKeptLogBytes = 4u << 20;

    /// Writes the folder "marlox-<name>-<pid>" and starts the program. Throws std::runtime_error,
    /// with the program's log, when it does not report ready.
    AppServerRun(const std::string& name, const DatabaseSettings& db, AppServerOptions options)
        : options_(std::move(options)),
          folder_(std::filesystem::temp_directory_path() /
                  ("marlox-" + name + "-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / "admin-password") << options_.adminPassword << "\n";
        // A free port found here may be taken by another program before the server binds it:
        // such a start is tried again on other ports.
        for (int attempt = 1;; ++attempt) {
            taskPort_ = FreeLoopbackPort();
            addressingPort_ = FreeLoopbackPort();
            messagePort_ = FreeLoopbackPort();
            std::ofstream(folder_ / "server.ini")
                << "[Server]\nListen Address=127.0.0.1\nFile Root=files\nNode Id="
                << options_.nodeId
                << "\nSchema Folder=" MARLOX_SOURCE_DIR "/db\nTask Port=" << taskPort_
                << "\nAddressing Port=" << addressingPort_ << "\nMessage Port=" << messagePort_
                << "\nWeb Port=" << FreeLoopbackPort() << "\nWeb Socket Port=" << FreeLoopbackPort()
                << "\n"
                << options_.serverLines << "[Accounts]\nAdministrator Id=" << options_.adminId
                << "\nInitial Administrator Password File=admin-password\n"
                << options_.accountLines  // before the fast hashes: the first key counts
                << "Hash Ops Limit=1\nHash Memory Limit=8192\n"
                << "[Database " << options_.databaseId << "]\n"
                << DatabaseIniKeys(db) << options_.sections;
            try {
                Start();
                return;
            } catch (const std::runtime_error& e) {
                if (attempt == 3 ||
                    std::string_view(e.what()).find("cannot listen") == std::string_view::npos)
                    throw;
            }
        }
    }
    ~AppServerRun()
    {
        server_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    AppServerRun(const AppServerRun&) = delete;
    AppServerRun& operator=(const AppServerRun&) = delete;

    const std::filesystem::path& Folder() const { return folder_; }
    std::uint16_t TaskPort() const { return taskPort_; }
    std::uint16_t AddressingPort() const { return addressingPort_; }
    std::uint16_t MessagePort() const { return messagePort_; }
    const AppServerOptions& Options() const { return options_; }
    /// The running program; throws std::logic_error once stopped.
    ServerProcess& Process()
    {
        if (!server_)
            throw std::logic_error("the server is stopped");
        return *server_;
    }

    /// Stops the program, appends `sections` to server.ini and starts it again on the same ports
    /// (FreeLoopbackPort keeps them for this process, outside the ephemeral range, so no other
    /// test's server nor outgoing connection took them meanwhile). Throws std::runtime_error like
    /// the constructor.
    void Restart(const std::string& sections = "")
    {
        server_.reset();
        std::ofstream(folder_ / "server.ini", std::ios::app) << sections;
        Start();
    }

private:
    void Start()
    {
        server_ = std::make_unique<ServerProcess>(MARLOX_APPSERVER_PROGRAM, folder_ / "server.ini",
                                                  options_.stopWithParent);
        const std::string log = server_->ReadUntil("ready:");
        if (log.find("ready:") == std::string::npos) {
            server_->Stop();  // the failure is told here, with the whole log
            throw std::runtime_error("marlox-appserver did not start:\n" + server_->Log());
        }
        if (options_.discardLogWhenReady)
            server_->DiscardFurtherLog(kKeptLogBytes);
    }

    AppServerOptions options_;
    std::filesystem::path folder_;
    std::uint16_t taskPort_ = 0;
    std::uint16_t addressingPort_ = 0;
    std::uint16_t messagePort_ = 0;
    std::unique_ptr<ServerProcess> server_;
};

}  // namespace marlox::test
