/*
 * Sets up a full environment for client tests: a fresh schema pair on the mariadb fixture, a
 * marlox-appserver child configured by a temporary server.ini, and an AppContext logged in as
 * administrator, with a scripted UI and a recording prompter. The server can optionally reach the
 * database through a LoopbackRelay. Stop undoes these steps in order: client, then server (with a
 * check of how it ended), SQL session, schemas, temporary folder and UI. The constructor calls
 * Stop itself when setup throws, and Start turns such a throw into an error string.
 */
#include "tests/support/client/ClientFixture.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <QByteArray>
#include <QTest>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "link/core/IniFile.h"
#include "shell/log/LogWriter.h"
#include "tests/support/LoopbackPort.h"

namespace marlox::test {
namespace {

// The same node id goes into server.ini and into the client's AppContext.
constexpr const char* kNodeId = "china";
constexpr const char* kDatabaseId = "marlox";

// Unlike the gtest helper of the same name, this one throws, because it runs outside any gtest
// check.
DatabaseSettings FixtureDatabase()
{
    IniFile ini;
    std::string error;
    if (!ini.Load(MARLOX_TEST_MARIADB_INI, &error) || !ini.Existed())
        throw std::runtime_error(std::string("no ") + MARLOX_TEST_MARIADB_INI +
                                 " (run through ctest: the mariadb fixture writes it) " + error);
    DatabaseSettings db;
    if (!ReadDatabaseSettings(ini, "Database test",
                              std::filesystem::path(MARLOX_TEST_MARIADB_INI).parent_path(), db,
                              error))
        throw std::runtime_error(error);
    return db;
}

/// "marlox_t_gui_<program>_<pid>" in lower case (the server stores names so): a name the
/// fixture's account may create, one per program run.
std::string SchemaName()
{
    std::string name = "marlox_t_gui_";
    for (char c : ProgramModuleName())
        name += std::isalnum(static_cast<unsigned char>(c))
                    ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                    : '_';
    // The cut to 50 characters includes the prefix, so the name stays bounded. For example,
    // program "Client-Test" gives "marlox_t_gui_client_test_<pid>".
    return name.substr(0, 50) + "_" + std::to_string(::getpid());
}

// The server's own account, without a schema: it may create and drop the test's schemas.
std::unique_ptr<DbConnection> AdminConnection(const DatabaseSettings& db)
{
    DatabaseSettings owner = db.ServerSide();
    // With no schema set, the session can connect before the test schemas exist and after they are
    // dropped.
    owner.schema.clear();
    return DbConnection::Open(owner);
}

}  // namespace

ClientFixture::ClientFixture(bool relayedDatabase) : db_(FixtureDatabase())
{
    if (relayedDatabase)
        relay_ = std::make_unique<LoopbackRelay>(db_.port);
    db_.schema = SchemaName();
    // The server schema shares the suffix: "marlox_t_gui_x_42" becomes "marlox_s_gui_x_42".
    db_.serverSchema = "marlox_s_" + db_.schema.substr(std::string_view("marlox_t_").size());
    try {
        Run();
    } catch (...) {
        // The destructor does not run when the constructor throws, so a partial setup is torn down
        // here.
        Stop();
        throw;
    }
}

void ClientFixture::Run()
{
    {
        auto admin = AdminConnection(db_);
        // Schemas left by an earlier run with the same name are dropped before the fresh create.
        admin->Query("DROP DATABASE IF EXISTS `" + db_.schema + "`");
        admin->Query("DROP DATABASE IF EXISTS `" + db_.serverSchema + "`");
        admin->Query("CREATE DATABASE `" + db_.schema +
                     "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    }
    folder_ = std::filesystem::temp_directory_path() / ("marlox-gui-" + db_.schema);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "config");
    // The client reads its configuration from this temporary folder.
    qputenv("MARLOX_CONFIG_DIR", QByteArray::fromStdString((folder_ / "config").string()));

    const bool demo = std::filesystem::is_directory(MARLOX_SOURCE_DIR "/db/demo");
    std::ofstream(folder_ / "admin-password") << kAdminPassword << "\n";
    // A free port found here may be taken by another test program before the server binds it:
    // such a start is tried again on other ports.
    std::uint16_t taskPort = 0, addressingPort = 0, messagePort = 0;
    // Up to three attempts, and a retry only when the log says "cannot listen"; any other failure
    // throws at once.
    for (int attempt = 1;; ++attempt) {
        taskPort = FreeLoopbackPort();
        addressingPort = FreeLoopbackPort();
        messagePort = FreeLoopbackPort();
        std::ofstream(folder_ / "server.ini")
            << "[Server]\nListen Address=127.0.0.1\nFile Root=files\nNode Id=" << kNodeId
            << "\nSchema Folder=" MARLOX_SOURCE_DIR "/db\nDemo Data=" << (demo ? "true" : "false")
            << "\nTask Port=" << taskPort << "\nAddressing Port=" << addressingPort
            << "\nMessage Port=" << messagePort << "\nWeb Port=" << FreeLoopbackPort()
            << "\nWeb Socket Port=" << FreeLoopbackPort()
            << "\n[Accounts]\nAdministrator Id=" << kAdminId
            << "\nInitial Administrator Password File=admin-password\n"
               "Hash Ops Limit=1\nHash Memory Limit=8192\n"
               // Scripted wrong logins must not hold back the right login that follows them.
               "Login Backoff=1\n"
            << "[Database " << kDatabaseId
            << "]\nHost=127.0.0.1\nPort=" << (relay_ ? relay_->Port() : db_.port)
            << "\nUser=" << db_.user << "\nPassword=" << db_.password << "\nSchema=" << db_.schema
            << "\nServer User=" << db_.serverUser << "\nServer Password=" << db_.serverPassword
            << "\nServer Schema=" << db_.serverSchema << "\n";
        server_ = std::make_unique<ServerProcess>(MARLOX_APPSERVER_PROGRAM, folder_ / "server.ini",
                                                  /*stopWithParent=*/true);
        const std::string log = server_->ReadUntil("ready:");
        // Without the "ready:" marker in the log, the server ended or stopped before it was ready.
        if (log.find("ready:") != std::string::npos)
            break;
        server_->Stop();  // the failure is told here
        const std::string all = server_->Log();
        server_.reset();
        if (attempt == 3 || all.find("cannot listen") == std::string::npos)
            throw std::runtime_error("marlox-appserver did not start:\n" + all);
    }
    server_->DiscardFurtherLog();
    // Opened only after the server is ready, which suggests the server's schema loader has
    // prepared the schema by then.
    sql_ = DbConnection::Open(db_);

    ui_ = std::make_shared<ScriptedShellUi>();
    // The previous UI is kept so that Stop can reinstall it.
    previousUi_ = InstallUi(ui_);
    app_ = std::make_unique<AppContext>();
    auto prompter = std::make_unique<RecordingPrompter>();
    // The raw pointer stays valid only while app_ owns the prompter; Stop resets app_ first.
    prompter_ = prompter.get();
    app_->SetPrompter(std::move(prompter));
    app_->S_ServerIp = "127.0.0.1";
    app_->s_NodeId = kNodeId;
    // These must be the same ports written into server.ini on the attempt that succeeded.
    app_->s_TaskPort = taskPort;
    app_->s_MsgPort = messagePort;
    app_->s_DatabaseId = kDatabaseId;
    app_->userconn.SetRootNodeAddressingPort(addressingPort);
    app_->ApplyAddressing();
    app_->userconn.SetUserId(kAdminId);
    app_->userconn.SetUserPassword(kAdminPassword);
    if (!app_->userconn.Connect())
        throw std::runtime_error("login to marlox-appserver failed: " + app_->userconn.LastError());
}

std::unique_ptr<DbConnection> ClientFixture::AdminSql() const
{
    DatabaseSettings admin = db_;
    const passwd* me = ::getpwuid(::geteuid());
    // The system account that owns the fixture server, or root when running as root or when there
    // is no passwd entry; it connects with no password and no schema.
    admin.user = ::geteuid() == 0 || !me ? "root" : me->pw_name;
    admin.password.clear();
    admin.schema.clear();
    admin.sessionAccounts = 0;
    return DbConnection::Open(admin);
}

int ClientFixture::StopServer(int signal)
{
    ::kill(server_->Pid(), signal);
    // server_ is kept, so StartServer can replace it while Wait's status goes back to the test.
    return server_->Wait();
}

void ClientFixture::StartServer()
{
    // Reuses server.ini and its ports; unlike Run, it makes no second attempt on a port clash.
    server_ = std::make_unique<ServerProcess>(MARLOX_APPSERVER_PROGRAM, folder_ / "server.ini",
                                              /*stopWithParent=*/true);
    const std::string log = server_->ReadUntil("ready:");
    if (log.find("ready:") == std::string::npos)
        throw std::runtime_error("marlox-appserver did not start again:\n" + log);
    server_->DiscardFurtherLog();
}

ClientFixture::~ClientFixture()
{
    Stop();
}

void ClientFixture::ReportBadEnd(const std::string& text)
{
    // Inside a test function the current test fails. Outside one, QTest cannot record a failure,
    // so the text is logged and the process exits with failure, skipping destructors.
    if (QTest::currentTestFunction()) {
        QTest::qFail(text.c_str(), __FILE__, __LINE__);
        return;
    }
    qCritical("%s", text.c_str());
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}

void ClientFixture::Stop()
{
    std::string lateFailure;  // a bad end found outside a test function, reported once cleaned up
    // The client goes before the server it talks to.
    app_.reset();
    if (server_) {
        // A server that ends other than cleanly (a sanitizer's report at its stop, a crash) fails
        // the test function that stops it.
        const int status = server_->Stop();
        if (!ServerProcess::CleanEnd(status)) {
            const std::string text = "marlox-appserver ended with status " +
                                     std::to_string(status) + "; the end of its log:\n" +
                                     server_->LogTail();
            if (QTest::currentTestFunction())
                QTest::qFail(text.c_str(), __FILE__, __LINE__);
            else
                lateFailure = text;
        }
        server_.reset();
    }
    // Closing this session before the drop keeps it from holding the schema open.
    sql_.reset();
    try {
        auto admin = AdminConnection(db_);
        admin->Query("DROP DATABASE IF EXISTS `" + db_.schema + "`");
        admin->Query("DROP DATABASE IF EXISTS `" + db_.serverSchema + "`");
    } catch (const std::exception&) {
        // The mariadb fixture removes the whole server at the end of the run anyway.
    }
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    // ui_ is set only once Run reaches InstallUi, so an early failure restores nothing.
    if (ui_)
        InstallUi(std::move(previousUi_));
    ui_.reset();
    if (!lateFailure.empty())
        ReportBadEnd(lateFailure);
}

std::unique_ptr<ClientFixture> ClientFixture::Start(QString& error, bool relayedDatabase)
{
    try {
        // Failures come back as nullptr plus error text instead of an exception.
        return std::make_unique<ClientFixture>(relayedDatabase);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        return nullptr;
    }
}

}  // namespace marlox::test
