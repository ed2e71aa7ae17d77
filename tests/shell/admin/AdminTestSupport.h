#pragma once
// Helpers of the administration window tests: a second logged-in application object (another
// connection to the same server), the rows of a list view, and counts read straight from the
// database.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "shell/admin/AdminWindows.h"
#include "shell/app/AppContext.h"
#include "shell/login/TLoginForm.h"
#include "tests/support/client/ClientFixture.h"

namespace marlox::test {

/// An application object addressed like the fixture's, not logged in.
inline std::unique_ptr<AppContext> SecondApp(ClientFixture& fixture)
{
    auto app = std::make_unique<AppContext>();
    app->SetPrompter(std::make_unique<RecordingPrompter>());
    app->Addressing() = fixture.App().Addressing();
    app->userconn.SetRootNodeAddressingPort(fixture.App().userconn.RootNodeAddressingPort());
    app->ApplyAddressing();
    RegisterAdminWindows(*app);
    return app;
}

/// Logs in through the login dialog; true when the server and the operator table accepted. After
/// a refusal it waits out the server's back-off for failed logins from this address, so the
/// next login is checked.
inline bool LogIn(ClientFixture& fixture, AppContext& app, const QString& id,
                  const QString& password)
{
    TLoginForm login(app);
    fixture.Ui().ScriptDialog([&](QDialog& dialog) {
        dialog.findChild<QLineEdit*>("Edit1")->setText(id);
        dialog.findChild<QLineEdit*>("Edit2")->setText(password);
        dialog.findChild<QPushButton*>("BitBtn1")->click();
        return dialog.result();
    });
    CurrentShellUi()->ExecDialog(login);
    if (!login.executed)
        QTest::qWait(1000);
    return login.executed;
}

/// Writes the settings file the main window reads the server's address from.
inline void WriteClientSettings(ClientFixture& fixture)
{
    const AppContext& app = fixture.App();
    std::ofstream(fixture.Folder() / "config" / "marlox.ini")
        << "[System]\nServerIp=127.0.0.1\nTask Port=" << app.s_TaskPort
        << "\nMessage Port=" << app.s_MsgPort << "\nNode Id=" << app.s_NodeId
        << "\n[Hosts]\nServer Host=127.0.0.1\nDatabase Id=" << app.s_DatabaseId << "\n";
}

/// Selects the row of the list view "ListView1" whose first column is `code`; false when none.
inline bool SelectRow(QWidget& window, const QString& code)
{
    auto* view = window.findChild<QTreeWidget*>("ListView1");
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        if (view->topLevelItem(i)->text(0) == code) {
            view->clearSelection();
            view->topLevelItem(i)->setSelected(true);
            view->setCurrentItem(view->topLevelItem(i));
            return true;
        }
    return false;
}

/// The texts of the first column of "ListView1".
inline QStringList Codes(QWidget& window)
{
    QStringList codes;
    auto* view = window.findChild<QTreeWidget*>("ListView1");
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        codes << view->topLevelItem(i)->text(0);
    return codes;
}

/// The first value of the first row of a query, straight from the database ("" for NULL).
inline std::string Value(ClientFixture& fixture, const std::string& sql)
{
    const DbResult result = fixture.Sql().Query(sql);
    if (result.rows.empty() || result.rows[0].empty() || !result.rows[0][0])
        return {};
    return *result.rows[0][0];
}

inline std::int64_t Count(ClientFixture& fixture, const std::string& sql)
{
    return std::stoll(Value(fixture, sql));
}

/// Clicks a push button of the window by its name.
inline void Click(QWidget& window, const char* name)
{
    window.findChild<QPushButton*>(name)->click();
}

}  // namespace marlox::test
