/*
 * Owns the server's lifetime. Start checks each configured database, applies its schema and builds
 * an application pool and a small server-side pool for it, then builds the account pool and store,
 * task ports, session table, message port, data core and plug-in host, and registers each task
 * family on the shared dispatcher. The data core reaches pools only through the Pool and
 * ServerPool look-ups. Accessors throw std::logic_error until Start has built their object. Stop
 * ends the task threads and cancels statements that outlive a grace period.
 */
#include "appserver/runtime/AppServer.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "appserver/admin/AccountTasks.h"
#include "appserver/data/DataTasks.h"
#include "appserver/db/AccountRights.h"
#include "appserver/db/SchemaLoader.h"
#include "appserver/files/FileTasks.h"
#include "appserver/plugin/PluginTasks.h"
#include "appserver/records/RecordTasks.h"
#include "appserver/session/SessionTasks.h"

namespace marlox {
namespace {

/// Sessions of the server's own account per pool: short statements of their own.
constexpr std::size_t kServerPoolSize = 4;

}  // namespace

// Reads the first column of the first row, uses "?" when there is no row or the value is absent,
// and refuses any setting other than "1".
void CheckDatabaseServer(DbConnection& conn, const DatabaseSettings& database)
{
    DbResult r = conn.Query("SELECT @@lower_case_table_names");
    const std::string value = r.rows.empty() ? "?" : r.rows[0][0].value_or("?");
    if (value != "1")
        throw StartupError(
            "database " + database.Describe() + " runs with lower_case_table_names=" + value +
            "; the server needs lower_case_table_names=1 (table names arrive in several "
            "cases). It can only be set on a new data folder: mariadb-install-db and "
            "mariadbd with --lower-case-table-names=1.");
}

AppServer::AppServer(ServerConfig config, Logger& log)
    : config_(std::move(config)), log_(log), throttle_(config_.loginBackoff)
{}

// Stop runs first so no task thread still uses what follows. The account store goes before the
// account pool it leases from, and the per-database pools go last.
AppServer::~AppServer()
{
    Stop();
    messages_.reset();
    plugins_.reset();  // waits for the plug-in calls nobody waits for
    data_.reset();
    accounts_.reset();  // it leases from a pool
    accountPool_.reset();
    pools_.clear();
}

// Does nothing before Start and after a first Stop, since both leave ports_ empty.
void AppServer::Stop()
{
    if (!ports_)
        return;
    std::mutex mutex;
    std::condition_variable stopped;
    bool done = false;
    // Past the grace, statements are ended again every second: a task may start another one
    // (the next line of a batch, or a request that waited for a session) after the first kill.
    std::thread reaper([&] {
        // The wait returns true as soon as done is set, so a stop that finishes within the grace
        // ends the reaper without cancelling anything.
        std::unique_lock lock(mutex);
        if (stopped.wait_for(lock, std::chrono::seconds(config_.stopGraceSeconds),
                             [&] { return done; }))
            return;
        log_.Warning("statements still running " + std::to_string(config_.stopGraceSeconds) +
                     " s after the stop began are ended");
        do {
            // The lock is released while cancelling so the stopping thread can set done meanwhile;
            // the loop then sees it within a second.
            lock.unlock();
            CancelStatements();
            lock.lock();
        } while (!stopped.wait_for(lock, std::chrono::seconds(1), [&] { return done; }));
    });
    ports_.reset();  // joins every task thread before what the tasks use goes
    {
        // done is set under the mutex before notifying, so the reaper cannot miss the change
        // between its predicate check and its wait.
        std::lock_guard lock(mutex);
        done = true;
    }
    stopped.notify_all();
    reaper.join();
}

// Cancels running statements in the application and server pool of every database and in the
// account pool; it runs on the reaper thread while all these pools still exist.
void AppServer::CancelStatements()
{
    for (auto& [id, pools] : pools_) {
        pools.app->CancelRunning();
        pools.server->CancelRunning();
    }
    if (accountPool_)
        accountPool_->CancelRunning();
}

// Resolves the id through the configuration first and searches the map with the configured id. It
// returns nullptr for an unconfigured id or for a database that Start has not yet added.
ConnectionPool* AppServer::Pool(std::string_view databaseId)
{
    const DatabaseSettings* db = config_.FindDatabase(databaseId);
    if (!db)
        return nullptr;
    auto it = pools_.find(db->id);
    return it == pools_.end() ? nullptr : it->second.app.get();
}

ConnectionPool* AppServer::ServerPool(std::string_view databaseId)
{
    const DatabaseSettings* db = config_.FindDatabase(databaseId);
    if (!db)
        return nullptr;
    auto it = pools_.find(db->id);
    return it == pools_.end() ? nullptr : it->second.server.get();
}

DataCore& AppServer::Data()
{
    if (!data_)
        throw std::logic_error("the data tasks exist only after Start");
    return *data_;
}

TaskPorts& AppServer::Ports()
{
    if (!ports_)
        throw std::logic_error("the task ports exist only after Start");
    return *ports_;
}

MessagePortServer& AppServer::Messages()
{
    if (!messages_)
        throw std::logic_error("the message port exists only after Start");
    return *messages_;
}

SessionTable& AppServer::Sessions()
{
    if (!sessions_)
        throw std::logic_error("the session table exists only after Start");
    return *sessions_;
}

PluginHost& AppServer::Plugins()
{
    if (!plugins_)
        throw std::logic_error("the plug-ins exist only after Start");
    return *plugins_;
}

AccountStore& AppServer::Accounts()
{
    if (!accounts_)
        throw std::logic_error("the account store exists only after Start");
    return *accounts_;
}

// Each failure becomes a StartupError. A database's pools enter pools_ only after its connection,
// schema and account checks have all passed.
void AppServer::Start()
{
    std::error_code ec;
    std::filesystem::create_directories(config_.fileRoot, ec);
    if (ec || !std::filesystem::is_directory(config_.fileRoot))
        throw StartupError("file root " + config_.fileRoot.string() +
                           " cannot be created: " + ec.message());

    for (const DatabaseSettings& db : config_.databases) {
        DatabasePools pools;
        pools.app = std::make_unique<ConnectionPool>(db, config_.poolSize, &log_);
        // The server-side pool connects with the ServerSide() settings and keeps kServerPoolSize
        // sessions; only the application pool gets the holder share.
        pools.server = std::make_unique<ConnectionPool>(db.ServerSide(), kServerPoolSize);
        pools.app->SetWaitLimit(std::chrono::seconds(config_.sessionWaitSeconds));
        pools.app->SetHolderShare(config_.PoolShare());
        pools.server->SetWaitLimit(std::chrono::seconds(config_.sessionWaitSeconds));
        try {
            auto conn = pools.app->Acquire();
            CheckDatabaseServer(*conn, db);
            // Rows as long as the database's own packet limit, no single value being longer,
            // and no longer than a quarter of the budget, since an answer holds a row several
            // times over.
            const DbResult packet = conn->Query("SELECT @@max_allowed_packet");
            const std::string text = packet.rows.at(0).at(0).value_or("");
            std::size_t longest = 0;
            // A value from_chars cannot read as an unsigned number stops start-up.
            if (std::from_chars(text.data(), text.data() + text.size(), longest).ec != std::errc{})
                throw StartupError("database " + db.id + ": max_allowed_packet reads \"" + text +
                                   "\"");
            // Example: a 16 MiB packet limit with 32 MiB in flight gives a quarter of 8 MiB, so
            // rows are limited to 8 MiB when the kept receive buffer is smaller.
            pools.app->SetLongestRow(std::min(
                longest, std::max(kKeptReceiveBufferBytes, config_.ports.inFlightBytes / 4)));
            DbResult version = conn->Query("SELECT VERSION()");
            log_.Info("database " + db.Describe() + ": server " +
                      version.rows.at(0).at(0).value_or("?"));
        } catch (const DbError& e) {
            throw StartupError("database " + db.id + " cannot be reached: " + e.what());
        }
        try {
            SchemaReport report = ApplySchema(db, config_.schemaFolder, config_.demoData, log_);
            log_.Info("database " + db.id + ": schema up to date (" +
                      std::to_string(report.applied.size()) + " file(s) applied, " +
                      std::to_string(report.unchanged.size()) + " unchanged)");
        } catch (const std::exception& e) {
            throw StartupError(std::string("schema: ") + e.what());
        }
        try {
            CheckSessionAccounts(db, config_.poolSize, log_);
            pools.server->Acquire();  // the server account reaches its schema
        } catch (const AccountRightsError& e) {
            throw StartupError(e.what());
        } catch (const DbError& e) {
            throw StartupError("database " + db.id + ": " + e.what());
        }
        pools_.emplace(db.id, std::move(pools));
    }

    const DatabaseSettings* accountDb = config_.FindDatabase(config_.accountDatabase);
    if (!accountDb)
        throw StartupError("account database " + config_.accountDatabase + " is not configured");
    try {
        // A session for every task worker: a credential check reads the account row before it
        // waits for its hash turn, and no worker may wait for a session another worker holds.
        accountPool_ = std::make_unique<ConnectionPool>(
            accountDb->ServerSide(), std::max(kServerPoolSize, config_.ports.workers));
        accountPool_->SetWaitLimit(std::chrono::seconds(config_.sessionWaitSeconds));
        accounts_ = std::make_unique<AccountStore>(*accountPool_, config_.hashLimits,
                                                   config_.credentialCache);
        if (accounts_->EnsureAdministrator(config_.administratorId,
                                           config_.initialAdministratorPassword))
            log_.Info("created the administrator account \"" + config_.administratorId + "\"");
    } catch (const std::exception& e) {
        throw StartupError(std::string("accounts: ") + e.what());
    }

    // The ports, session table and message port are built before any task is registered, because
    // registration uses the dispatcher, nodes and sessions.
    ports_ = std::make_unique<TaskPorts>(config_, log_);
    sessions_ = std::make_unique<SessionTable>(std::chrono::seconds(config_.sessionExpirySeconds),
                                               SessionClock{}, config_.maxSessionsPerAccount);
    MessagePortOptions messageOptions;
    messageOptions.listenAddress = config_.listenAddress;
    messageOptions.port = config_.messagePort;
    messageOptions.maxConnections = config_.ports.maxConnections;
    messageOptions.maxConnectionsPerSource = config_.ports.maxConnectionsPerSource;
    messageOptions.maxConnectionsPerAccount = config_.ports.maxConnectionsPerAccount;
    messageOptions.inFlightBytes = config_.ports.messageInFlightBytes;
    messageOptions.requestDeadline = config_.ports.requestDeadline;
    messageOptions.idleTimeout = std::chrono::seconds(config_.sessionExpirySeconds);
    messageOptions.bindByAddress = config_.messageBindByAddress;
    messages_ = std::make_unique<MessagePortServer>(messageOptions, ports_->Nodes(), *sessions_,
                                                    config_.link.transferKey, log_);
    // On a login the callback hands the pushed id, the session and the login start to the message
    // port, which therefore has to exist already.
    InstallSessions(ports_->Dispatcher(), ports_->Nodes(), *accounts_, *sessions_, log_, &throttle_,
                    [this](std::int64_t pushedId, const Session& session,
                           std::chrono::steady_clock::time_point loginBegan) {
                        messages_->BindLogin(pushedId, session, loginBegan);
                    });
    RegisterAccountTasks(ports_->Dispatcher(), *accounts_, *sessions_, log_, &throttle_);
    DataCoreSettings dataSettings;
    dataSettings.fileRoot = config_.fileRoot;
    dataSettings.cursorIdleTimeout = std::chrono::seconds(config_.cursorIdleSeconds);
    dataSettings.defaultStatementSeconds = static_cast<int>(config_.statementTimeoutSeconds);
    dataSettings.maxResultBytes = config_.maxResultBytes;
    // Sessions reading rows longer than an idle one keeps share, over the whole server, an eighth
    // of the budget, and at least room for one of the longest rows.
    dataSettings.longRowBytes = config_.ports.inFlightBytes / 8;
    // Example: 32 MiB in flight gives 4 MiB, which is raised to 8 MiB when some pool's longest row
    // is 8 MiB.
    for (const auto& [id, pools] : pools_)
        dataSettings.longRowBytes = std::max(dataSettings.longRowBytes, pools.app->LongestRow());
    // The pages paged queries keep between fetches count in the requests' budget and hold at
    // most half of it, so that requests always have the other half.
    dataSettings.cursorBudget = ports_->Server().Budget();
    // With 32 MiB in flight, kept pages may hold 16 MiB in total and 8 MiB per account.
    dataSettings.maxCursorBytes = config_.ports.inFlightBytes / 2;
    dataSettings.maxCursorAccountBytes = config_.ports.inFlightBytes / 4;
    dataSettings.cursorSweep = std::chrono::seconds(1);
    dataSettings.maxFileBytes = config_.maxFileBytes;
    // The data core gets look-up functions instead of pools. They capture this, and the destructor
    // resets data_ before it clears pools_.
    data_ = std::make_unique<DataCore>(
        DataSources([this](std::string_view id) { return Pool(id); },
                    [this](std::string_view id) { return ServerPool(id); }),
        std::move(dataSettings), &log_);
    RegisterDataTasks(ports_->Dispatcher(), *data_);
    RegisterRecordTasks(ports_->Dispatcher(), *data_);
    try {
        plugins_ = std::make_unique<PluginHost>(config_.plugins, config_.hashLimits, log_,
                                                config_.loginBackoff);
    } catch (const std::exception& e) {
        throw StartupError(std::string("plug-ins: ") + e.what());
    }
    RegisterPluginTasks(
        ports_->Dispatcher(), *plugins_,
        [this](std::string_view userId) { return accounts_->IsAdministrator(userId); }, log_);
    RegisterFileTasks(ports_->Dispatcher(), *data_, PluginCallHandler(*plugins_, log_),
                      AsyncPluginCallHandler(*plugins_, log_));
    // The message port starts before the task ports. If either throws a runtime_error, both are
    // reset, which also turns a later Stop into a no-op.
    try {
        messages_->Start();
        ports_->Start();
    } catch (const std::runtime_error& e) {
        ports_.reset();
        messages_.reset();
        throw StartupError(std::string("ports: ") + e.what());
    }
}

}  // namespace marlox
