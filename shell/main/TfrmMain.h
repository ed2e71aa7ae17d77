#pragma once
// The main window: the program's hub. FormCreate runs the start-up (settings, addressing,
// login, role-dependent menus, organisation profile, home page, clock); the toolbar and the
// menus open the windows of every room through the page registry, after the rights check of the
// guarded commands; closing asks for confirmation and ends the run.
#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <memory>

#include "shell/pages/PageRegistry.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/util/UpdateCheck.h"

namespace Ui {
class TfrmMain;
}

namespace marlox {

class AppContext;
class IniFile;

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    /// The window over the application object; nothing runs before FormCreate.
    explicit TfrmMain(AppContext& app, QWidget* parent = nullptr);
    ~TfrmMain() override;

    /// The start-up. False when the program ends here (the login was cancelled, or there is no
    /// organisation profile); the window is then not to be shown.
    bool FormCreate();

    /// The program-wide settings read at start.
    TProgramSettings Settings;
    /// True once the program is closing or the login was cancelled.
    bool shutdown = false;

    /// Closes the window and ends the session without the exit question: the program ends by a
    /// signal, with nobody to answer it.
    void CloseWithoutAsking();

    /// The status bar panel `index` (0 maker, 1 operator, 2 organisation, 3 clock).
    QLabel* StatusPanel(int index) const;

public slots:
    void btn2Click();
    void btn4Click();
    void btn6Click();
    void btn8Click();
    void btn10Click();
    void btn12Click();
    void btn14Click();
    void btn16Click();
    void btn18Click();
    void btn20Click();
    void btn22Click();
    void btn24Click();
    void btn26Click();
    void N3Click();
    void N4Click();
    void N5Click();
    void N6Click();
    void N9Click();
    void N11Click();
    void N13Click();
    void N14Click();
    void N19Click();
    void stat1Click();
    void SystimerTimer();

protected:
    /// The exit confirmation (FormCloseQuery).
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReadConnectionSettings(const IniFile& ini);
    void WireComponents();
    bool Login();
    void userconnDisconnect();
    /// True when the operator may run the command at that rights position; otherwise the
    /// refusal message is shown.
    bool Granted(int position);
    void OpenPage(const QString& name);
    int ShowDialog(const QString& name);
    void ShowOrganisation(const QString& prefix);
    void EndSession();

    AppContext& app_;
    std::unique_ptr<Ui::TfrmMain> ui_;
    QLabel* panels_[4] = {};
    QTimer Systimer;
    TUpdateCheck updateCheck_;  ///< the start-up check of the site's update information
};

}  // namespace marlox
