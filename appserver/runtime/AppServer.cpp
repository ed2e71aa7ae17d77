#include "appserver/runtime/AppServer.h"

#include <filesystem>

#include "appserver/accounts/AccountTasks.h"
#include "appserver/data/DataTasks.h"
#include "appserver/db/SchemaLoader.h"
#include "appserver/files/FileTasks.h"
#include "appserver/records/RecordTasks.h"
#include "appserver/session/SessionTasks.h"

namespace marlox {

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

AppServer::AppServer(ServerConfig config, Logger& log) : config_(std::move(config)), log_(log) {}

AppServer::~AppServer()
{
    ports_.reset();     // joins every task thread before what the tasks use goes
    accounts_.reset();  // it leases from a pool
    pools_.clear();
}

ConnectionPool* AppServer::Pool(std::string_view databaseId)
{
    const DatabaseSettings* db = config_.FindDatabase(databaseId);
    if (!db)
        return nullptr;
    auto it = pools_.find(db->id);
    return it == pools_.end() ? nullptr : it->second.get();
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

SessionTable& AppServer::Sessions()
{
    if (!sessions_)
        throw std::logic_error("the session table exists only after Start");
    return *sessions_;
}

AccountStore& AppServer::Accounts()
{
    if (!accounts_)
        throw std::logic_error("the account store exists only after Start");
    return *accounts_;
}

void AppServer::Start()
{
    std::error_code ec;
    std::filesystem::create_directories(config_.fileRoot, ec);
    if (ec || !std::filesystem::is_directory(config_.fileRoot))
        throw StartupError("file root " + config_.fileRoot.string() +
                           " cannot be created: " + ec.message());

    for (const DatabaseSettings& db : config_.databases) {
        auto pool = std::make_unique<ConnectionPool>(db, config_.poolSize);
        try {
            auto conn = pool->Acquire();
            CheckDatabaseServer(*conn, db);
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
        pools_.emplace(db.id, std::move(pool));
    }

    ConnectionPool* accountPool = Pool(config_.accountDatabase);
    if (!accountPool)
        throw StartupError("account database " + config_.accountDatabase + " is not configured");
    try {
        accounts_ = std::make_unique<AccountStore>(*accountPool, config_.hashLimits);
        if (accounts_->EnsureAdministrator(config_.administratorId,
                                           config_.initialAdministratorPassword))
            log_.Info("created the administrator account \"" + config_.administratorId + "\"");
    } catch (const std::exception& e) {
        throw StartupError(std::string("accounts: ") + e.what());
    }

    ports_ = std::make_unique<TaskPorts>(config_, log_);
    sessions_ = std::make_unique<SessionTable>(std::chrono::seconds(config_.sessionExpirySeconds));
    InstallSessions(ports_->Dispatcher(), ports_->Nodes(), *accounts_, *sessions_, log_);
    RegisterAccountTasks(ports_->Dispatcher(), *accounts_, *sessions_, log_);
    DataCoreSettings dataSettings;
    dataSettings.fileRoot = config_.fileRoot;
    dataSettings.cursorIdleTimeout = std::chrono::seconds(config_.cursorIdleSeconds);
    data_ =
        std::make_unique<DataCore>(DataSources([this](std::string_view id) { return Pool(id); }),
                                   std::move(dataSettings), &log_);
    RegisterDataTasks(ports_->Dispatcher(), *data_);
    RegisterRecordTasks(ports_->Dispatcher(), *data_);
    RegisterFileTasks(ports_->Dispatcher(), *data_);
    try {
        ports_->Start();
    } catch (const std::runtime_error& e) {
        ports_.reset();
        throw StartupError(std::string("ports: ") + e.what());
    }
}

}  // namespace marlox
