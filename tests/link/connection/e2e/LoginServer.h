// A node of the application server for the login tests, started in-process on free loopback
// ports reserved for the test (a restart binds them again): its task and addressing ports, the account store on a schema of the test's own, the
// session table on a clock the test moves, and the session tasks with the credential check.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "appserver/db/SchemaLoader.h"
#include "appserver/session/SessionAuthenticator.h"
#include "appserver/session/SessionTasks.h"
#include "appserver/task/TaskPorts.h"
#include "link/connection/UserConnection.h"
#include "tests/link/connection/ConnectionTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestDatabase.h"

namespace marlox::test {

inline constexpr PasswordHashLimits kFastHash{1, 8192};

using LogCapture = CapturedLog;

class LoginServer {
public:
    static constexpr std::chrono::seconds kExpiry{50};

    LoginServer() : pool_(schema_.ServerSettings(), 2)
    {
        ApplySchema(schema_.Settings(), MARLOX_SOURCE_DIR "/db", false, logs.log);
        Account op;
        op.userId = "op";
        accounts.Add(op, "secret");
        Account desk;
        desk.userId = "desk";
        accounts.Add(desk, "");
        config_.nodeId = "china";
        config_.link.transferKey = kLoginTestKey;
        config_.ports.nodeName = "china";
        config_.ports.nodeAddress = "127.0.0.1";
        Start(FreeLoopbackPort(), FreeLoopbackPort());
    }
    ~LoginServer() { Stop(); }

    /// Starts a fresh node (empty session table) on the given ports (0: any free one, which a
    /// restart may find taken).
    void Start(std::uint16_t taskPort, std::uint16_t addressingPort)
    {
        TaskPortOptions options;
        options.taskPort = taskPort;
        options.addressingPort = addressingPort;
        options.workers = 4;
        config_.taskPort = taskPort;
        sessions = std::make_unique<SessionTable>(kExpiry, clock.Function());
        ports_ = std::make_unique<TaskPorts>(config_, options, logs.log);
        InstallSessions(ports_->Dispatcher(), ports_->Nodes(), accounts, *sessions, logs.log);
        ports_->Start();
        taskPort_ = ports_->Server().TaskPort();
        addressingPort_ = ports_->Server().AddressingPort();
    }
    void Stop()
    {
        ports_.reset();
        sessions.reset();
    }
    /// Stops the node and starts a new one on the same ports: every session is gone.
    void Restart()
    {
        Stop();
        Start(taskPort_, addressingPort_);
    }

    std::uint16_t TaskPort() const { return taskPort_; }
    std::uint16_t AddressingPort() const { return addressingPort_; }

    /// A close-mode connection to this node as user `user` (root node = user node).
    void Configure(TUserConnection& c, std::string_view user = "op",
                   std::string_view password = "secret")
    {
        c.SetTransferKey(kLoginTestKey);
        c.SetRootNodeId("china");
        c.SetUserNodeId("china");
        c.SetRootNodeAddress("127.0.0.1");
        c.SetRootNodeAddressingPort(addressingPort_);
        c.SetUserNodeTaskPort(taskPort_);
        c.SetUserId(user);
        c.SetUserPassword(password);
    }

private:
    TestSchema schema_;
    ConnectionPool pool_;

public:
    LogCapture logs;
    AccountStore accounts{pool_, kFastHash};
    ManualClock clock;  // the server's
    std::unique_ptr<SessionTable> sessions;

private:
    ServerConfig config_;
    std::unique_ptr<TaskPorts> ports_;
    std::uint16_t taskPort_ = 0;
    std::uint16_t addressingPort_ = 0;
};

}  // namespace marlox::test
