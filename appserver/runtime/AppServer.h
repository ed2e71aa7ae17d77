#pragma once
// The application server's start-up and the services that later parts (the task port) use:
// one connection pool per database id and the account store.
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "appserver/accounts/AccountStore.h"
#include "appserver/config/ServerConfig.h"
#include "appserver/data/DataCore.h"
#include "appserver/db/ConnectionPool.h"
#include "appserver/message/MessagePortServer.h"
#include "appserver/log/Logger.h"
#include "appserver/plugin/PluginHost.h"
#include "appserver/session/LoginThrottle.h"
#include "appserver/session/SessionTable.h"
#include "appserver/task/TaskPorts.h"

namespace marlox {

/// The server cannot start; the message says why and what to change.
class StartupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Refuses a database server the application cannot run on: lower_case_table_names must be 1
/// (the requests spell table names in several cases). Throws StartupError; DbError when the
/// query itself fails.
void CheckDatabaseServer(DbConnection& conn, const DatabaseSettings& database);

class AppServer {
public:
    AppServer(ServerConfig config, Logger& log);
    /// Stops what still runs (see Stop).
    ~AppServer();
    AppServer(const AppServer&) = delete;
    AppServer& operator=(const AppServer&) = delete;

    /// Creates the file root, connects to every database (refusing one that cannot be reached or
    /// is set up wrongly), brings each schema up to date and makes the first administrator
    /// account. Throws StartupError with a message for the operator.
    void Start();

    /// Stops serving: closes the ports and lets the running tasks finish, but statements still
    /// running `Stop Grace` seconds from now are ended (KILL QUERY), and so is every one started
    /// after that, so a client's long statement never holds the stop. Returns once every task
    /// thread has ended; safe to call twice.
    void Stop();

    const ServerConfig& Config() const noexcept { return config_; }

    /// The pool of a configured database id (without regard to case); nullptr when unknown. Its
    /// sessions run under the application account.
    ConnectionPool* Pool(std::string_view databaseId);
    /// The pool of the server's own account on that database (id reservations); nullptr when
    /// unknown.
    ConnectionPool* ServerPool(std::string_view databaseId);

    /// The account store (after Start).
    AccountStore& Accounts();

    /// The data tasks' shared core (after Start): further data tasks register through it.
    DataCore& Data();

    /// The task and addressing ports (after Start, which starts them last).
    TaskPorts& Ports();

    /// The live login sessions (after Start).
    SessionTable& Sessions();

    /// The message port of the keep-alive connections (after Start).
    MessagePortServer& Messages();

    /// The plug-ins and the HTTP relay (after Start).
    PluginHost& Plugins();

private:
    /// Ends the statements running now on every pool of the server.
    void CancelStatements();

    ServerConfig config_;
    Logger& log_;
    struct DatabasePools {
        std::unique_ptr<ConnectionPool> app;     // the client's SQL, application account
        std::unique_ptr<ConnectionPool> server;  // id reservations, server account
    };
    std::map<std::string, DatabasePools> pools_;   // by database id as configured
    std::unique_ptr<ConnectionPool> accountPool_;  // account checks only: never blocked by tasks
    std::unique_ptr<AccountStore> accounts_;
    std::unique_ptr<SessionTable> sessions_;  // used by the session tasks of the ports
    LoginThrottle throttle_;                  // failed credential checks, by address and account
    std::unique_ptr<DataCore> data_;          // the data tasks of the ports
    std::unique_ptr<PluginHost> plugins_;     // the plug-in tasks of the ports
    std::unique_ptr<TaskPorts> ports_;        // stopped first: tasks use the pools and the accounts
    std::unique_ptr<MessagePortServer> messages_;  // stopped after the ports: logins bind to it
};

}  // namespace marlox
