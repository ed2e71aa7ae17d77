#pragma once
// The fixture of the GUI test programs: a database of the program's own on the private MariaDB
// of the "mariadb" ctest fixture, loaded with the schema and (when db/demo exists) the demo
// data, marlox-appserver on it on free loopback ports, and an application object whose
// connection is logged in as the server's administrator and whose accessor is bound to it.
// UI services and the prompter are recorders. Made once per test program (in initTestCase) and
// freed at its end (cleanupTestCase): the server stops and the database is dropped. The server
// also stops when the test program dies.
//
// A GUI test program (tests/<room>/..., registered with marlox_qt_tests(... DEPS
// marlox_client_test_support FIXTURES mariadb LABELS mariadb)):
//
//     void initTestCase()
//     {
//         QString error;
//         fixture_ = test::ClientFixture::Start(error);
//         QVERIFY2(fixture_, qPrintable(error));
//     }
//     void cleanupTestCase() { fixture_.reset(); }
//     void anEmptyCodeIsRefused()
//     {
//         TEditDepartmentForm editor(fixture_->App());
//         QTest::mouseClick(editor.findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
//         QCOMPARE(fixture_->Ui().Messages().back().caption, QString("操作提示"));
//     }
#include <QString>

#include <filesystem>
#include <memory>
#include <string>

#include "appserver/config/ServerConfig.h"
#include "appserver/db/MariaDb.h"
#include "shell/app/AppContext.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/client/RecordingPrompter.h"
#include "tests/support/client/ScriptedShellUi.h"

namespace marlox::test {

class ClientFixture {
public:
    /// Starts everything; throws std::runtime_error with the reason (and the server's log) when
    /// something cannot be started or the login fails. With `relayedDatabase` the server reaches
    /// its database through a relay that the test may cut (DatabaseRelay).
    explicit ClientFixture(bool relayedDatabase = false);
    /// Logs out, stops the server, drops the database, removes the folder, restores the UI services.
    /// A server that ends other than cleanly fails the running test function with its log's end.
    ~ClientFixture();
    ClientFixture(const ClientFixture&) = delete;
    ClientFixture& operator=(const ClientFixture&) = delete;

    /// Makes the fixture or returns null with the reason in `error`, for initTestCase.
    static std::unique_ptr<ClientFixture> Start(QString& error, bool relayedDatabase = false);

    /// The application object, logged in.
    AppContext& App() { return *app_; }
    TUserConnection& Connection() { return app_->userconn; }
    TDBAccessor& Accessor() { return app_->DBA; }
    /// The UI services installed for the program's windows.
    ScriptedShellUi& Ui() { return *ui_; }
    /// The prompter installed in the application object.
    RecordingPrompter& Prompter() { return *prompter_; }

    /// A direct connection to the program's database, for setting up and checking rows.
    DbConnection& Sql() { return *sql_; }
    /// The database's connection settings.
    const DatabaseSettings& Database() const { return db_; }
    /// The relay between the server and its database (a fixture made with relayedDatabase), or
    /// null: cut, the server finds its database gone while it runs on.
    LoopbackRelay* DatabaseRelay() { return relay_.get(); }
    /// A session of the database server's administrator (the system account that started it):
    /// it sees every session's statements.
    std::unique_ptr<DbConnection> AdminSql() const;
    /// The process id of the app server (a test may stop and continue it).
    pid_t ServerPid() const { return server_ ? server_->Pid() : -1; }
    /// Ends the app server with `signal` and waits until it has ended; its exit status, or 128 +
    /// the signal. May run on another thread while the UI thread leaves the server alone.
    int StopServer(int signal);
    /// The end of the app server's log (of the one stopped last, until StartServer).
    std::string ServerLogTail() const { return server_ ? server_->LogTail() : std::string(); }
    /// Fails the running test function with `text`; outside one (the fixture freed after the
    /// tests ran) prints it and ends the program with a failing status.
    static void ReportBadEnd(const std::string& text);
    /// Starts the app server again on its ports and database (after StopServer), on the thread
    /// that made the fixture. Throws std::runtime_error with its log when it does not start.
    void StartServer();
    /// The administrator's id and password on the server.
    static constexpr const char* kAdminId = "admin";
    static constexpr const char* kAdminPassword = "gui-admin-pass-1";
    /// The folder of the server's files and of the client's settings file (MARLOX_CONFIG_DIR).
    const std::filesystem::path& Folder() const { return folder_; }

private:
    void Run();
    void Stop();

    DatabaseSettings db_;
    std::unique_ptr<LoopbackRelay> relay_;  ///< between the server and its database, or null
    std::filesystem::path folder_;
    std::shared_ptr<ScriptedShellUi> ui_;
    std::shared_ptr<UiServices> previousUi_;
    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<DbConnection> sql_;
    RecordingPrompter* prompter_ = nullptr;  ///< Owned by app_.
    std::unique_ptr<AppContext> app_;
};

}  // namespace marlox::test
