/*
 * Runs the main window from start-up to exit. FormCreate loads the settings file once, starts the
 * update check, applies the addressing and reads the program settings, then runs the login. Only
 * after a successful login does it fill the operator and organisation panels, gate the
 * administrator menus, open the home page and start the clock. The toolbar and menu handlers reach
 * their windows through app_.Pages(), the guarded ones only after Granted checks the operator's
 * rights. EndSession tears the session down and sets shutdown, which closeEvent,
 * CloseWithoutAsking and userconnDisconnect read to tell a planned end from a user's close or a
 * lost connection.
 */
#include "shell/main/TfrmMain.h"

#include <algorithm>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QUrl>

#include "link/core/IniFile.h"
#include "shell/app/AppContext.h"
#include "shell/log/LogWriter.h"
#include "shell/login/TAboutForm.h"
#include "shell/login/TLoginForm.h"
#include "shell/login/TPasswordForm.h"
#include "shell/entities/Rights.h"
#include "shell/settings/ConnectionSettings.h"
#include "shell/settings/SettingsLocation.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/QtText.h"
#include "shell/util/ScreenFit.h"
#include "ui_TfrmMain.h"

namespace marlox {
namespace {

constexpr std::string_view kMainTag = "Main";

}  // namespace

TfrmMain::TfrmMain(AppContext& app, QWidget* parent)
    : QMainWindow(parent), app_(app), ui_(std::make_unique<Ui::TfrmMain>())
{
    ui_->setupUi(this);
    ui_->mnuCustom->menuAction()->setVisible(false);
    // The page registry embeds its pages in this panel, so it must be set before any OpenPage,
    // such as the home page that FormCreate opens.
    app_.pnl1 = ui_->pnl1;

    // Status bar: maker, operator, organisation, clock.
    static constexpr int kWidths[] = {450, 160, 230, 50};
    // The four labels are made in the order maker, operator, organisation, clock; panels_ keeps
    // them at those indexes for StatusPanel, SystimerTimer, ShowOrganisation and the shrink loop
    // in FormCreate.
    for (int i = 0; i < 4; ++i) {
        auto* panel = new QLabel(ui_->stat1);
        panel->setObjectName(QStringLiteral("stat1_%1").arg(i));
        panel->setMinimumWidth(kWidths[i]);
        // The clock is the last panel; it is as wide as its text, which a window narrower than
        // the form would otherwise cut.
        if (i == 3)
            panel->setMinimumWidth(
                std::max(kWidths[i], panel->fontMetrics().horizontalAdvance(
                                         QStringLiteral("系统时间：0000-00-00 00:00:00")) +
                                         panel->fontMetrics().averageCharWidth() * 2));
        // Only the maker's panel keeps the default left alignment.
        if (i > 0)
            panel->setAlignment(Qt::AlignCenter);
        // Clicks on any panel reach eventFilter, which opens the home page.
        panel->installEventFilter(this);
        // Stretch 0 keeps the maker's panel at its minimum width, while the other three share the
        // spare room.
        ui_->stat1->addWidget(panel, i == 0 ? 0 : 1);
        panels_[i] = panel;
    }
    panels_[0]->setText(QStringLiteral("开发商：") + ToQ(gCompanyName));

    // Captions under 32-pixel pictures.
    const struct {
        QAction* action;
        QStyle::StandardPixmap icon;
        void (TfrmMain::*handler)();
    } commands[] = {
        {ui_->btn2, QStyle::SP_DirIcon, &TfrmMain::btn2Click},
        {ui_->btn4, QStyle::SP_FileDialogDetailedView, &TfrmMain::btn4Click},
        {ui_->btn6, QStyle::SP_FileDialogListView, &TfrmMain::btn6Click},
        {ui_->btn8, QStyle::SP_DialogApplyButton, &TfrmMain::btn8Click},
        {ui_->btn22, QStyle::SP_MediaPlay, &TfrmMain::btn22Click},
        {ui_->btn10, QStyle::SP_MessageBoxInformation, &TfrmMain::btn10Click},
        {ui_->btn16, QStyle::SP_FileDialogContentsView, &TfrmMain::btn16Click},
        {ui_->btn24, QStyle::SP_DirOpenIcon, &TfrmMain::btn24Click},
        {ui_->btn18, QStyle::SP_FileDialogInfoView, &TfrmMain::btn18Click},
        {ui_->btn26, QStyle::SP_FileDialogInfoView, &TfrmMain::btn26Click},
        {ui_->btn14, QStyle::SP_MessageBoxQuestion, &TfrmMain::btn14Click},
        {ui_->btn20, QStyle::SP_DialogYesButton, &TfrmMain::btn20Click},
        {ui_->btn12, QStyle::SP_DialogCloseButton, &TfrmMain::btn12Click},
    };
    // Example: a theme icon that exists only at 16×16 under a 32×32 toolbar is taken at 16×16 and
    // scaled up to 32×32, keeping its aspect ratio; an icon smaller in only one dimension is used
    // as it is.
    const QSize pictureSize = ui_->tlb1->iconSize();
    for (const auto& c : commands) {
        QIcon icon = style()->standardIcon(c.icon);
        // A theme that has the picture only in a small size would leave a tiny one among the
        // others: it is drawn at the toolbar's size.
        if (const QSize has = icon.actualSize(pictureSize); !has.isEmpty() &&
                                                            has.width() < pictureSize.width() &&
                                                            has.height() < pictureSize.height())
            icon = QIcon(icon.pixmap(has).scaled(pictureSize, Qt::KeepAspectRatio,
                                                 Qt::SmoothTransformation));
        c.action->setIcon(icon);
        connect(c.action, &QAction::triggered, this, c.handler);
    }
    const struct {
        QAction* action;
        void (TfrmMain::*handler)();
    } menus[] = {
        {ui_->N3, &TfrmMain::N3Click},   {ui_->N4, &TfrmMain::N4Click},
        {ui_->N5, &TfrmMain::N5Click},   {ui_->N6, &TfrmMain::N6Click},
        {ui_->N9, &TfrmMain::N9Click},   {ui_->N11, &TfrmMain::N11Click},
        {ui_->N13, &TfrmMain::N13Click}, {ui_->N14, &TfrmMain::N14Click},
        {ui_->N19, &TfrmMain::N19Click},
    };
    for (const auto& m : menus)
        connect(m.action, &QAction::triggered, this, m.handler);
    // N7 closes through closeEvent, so the exit question still applies.
    connect(ui_->N7, &QAction::triggered, this, &QWidget::close);

    Systimer.setObjectName(QStringLiteral("Systimer"));
    // The timer is only started by FormCreate after the login, so the clock panel stays empty
    // until then.
    Systimer.setInterval(1000);
    connect(&Systimer, &QTimer::timeout, this, &TfrmMain::SystimerTimer);
}

TfrmMain::~TfrmMain()
{
    // The disconnect handler installed by Login captures this; clearing it stops the connection
    // from calling into a destroyed window. The open pages are freed here, while their host panel,
    // a child widget, still exists.
    Systimer.stop();
    app_.userconn.SetOnDisconnect(nullptr);
    app_.Pages().CloseAll();
}

QLabel* TfrmMain::StatusPanel(int index) const
{
    // An out-of-range index gives null instead of reading past panels_.
    return index >= 0 && index < 4 ? panels_[index] : nullptr;
}

// ---- Start-up --------------------------------------------------------------------------------

bool TfrmMain::FormCreate()
{
    // The program keeps its own formats (times "HH:mm:ss", dates "yyyy-MM-dd"); it never changes
    // the system's settings.
    shutdown = false;
    Log().Debug("读取配置文件", kMainTag);
    IniFile ini;
    // This one loaded IniFile is used twice: by ReadConnectionSettings now and by
    // Settings.ReadSysSetIni after WireComponents.
    ini.Load(SettingsFilePath(app_.gAppPath.toStdString()));
    ReadConnectionSettings(ini);
    // Announces a newer version on the site; start-up does not wait for it.
    updateCheck_.Check(QCoreApplication::applicationVersion().toStdString(), "Marlox",
                       std::string(kSoftName), "Marlox.exe",
                       UpdateInfoUrl(app_.s_NodeAddress, app_.s_WebPort));
    // WireComponents applies the addressing that ReadConnectionSettings just stored, so it must
    // come after it.
    WireComponents();
    Settings.ReadSysSetIni(ini);

    // A cancelled login has already run EndSession, so shutdown is true and the window is not to
    // be shown.
    if (!Login())
        return false;

    setWindowTitle(ToQ(kSoftName));
    panels_[1]->setText(QStringLiteral("操作员：") + ToQ(app_.a_Operator->ff_operatorname));

    // The administration menus are the administrator's alone.
    const bool administrator = IsAdministratorRole(app_.a_Operator->ff_roleid);
    // Hiding the menus as well as disabling them keeps non-administrators from seeing them or
    // triggering them by shortcut.
    for (QAction* menu : {ui_->N3, ui_->N4, ui_->N11, ui_->N13}) {
        menu->setEnabled(administrator);
        menu->setVisible(administrator);
    }
    app_.userconn.BindRoleId(app_.a_Operator->ff_roleid);

    app_.a_Domain = Tdomain::ReadFromDB(app_.DBA);
    // Without an organisation profile, the session ends the same way as after a cancelled login.
    if (!app_.a_Domain) {
        ShowMessage(QStringLiteral("授权单位信息不存在，程序无法继续运行！"), QString(),
                    MessageIcon::Error);
        EndSession();
        return false;
    }
    ShowOrganisation(QStringLiteral("使用单位："));
    // The direct SystimerTimer call fills the clock at once instead of a second later.
    stat1Click();
    Systimer.start();
    SystimerTimer();
    // The form is laid out for a screen wider than 1024 pixels; on a smaller one it shrinks, and
    // the maker's, the organisation's and the operator's panels give up, in this order, the room
    // they hold beyond a few characters (their whole text stays in their tool tips). The clock
    // keeps its width.
    if (const QScreen* shown = screen()) {
        // over is how many pixels the status bar's minimum width exceeds the screen's usable width
        // less kWindowFrameRoom. Example: over = 500 and an average character width of 7. The
        // maker's panel drops to max(56, 450-500) = 56, leaving over = 106. The organisation panel
        // then drops to max(56, 230-106) = 124, leaving 0, so the operator's panel is untouched.
        int over = ui_->stat1->minimumSizeHint().width() -
                   (shown->availableGeometry().width() - kWindowFrameRoom);
        for (const int i : {0, 2, 1}) {
            if (over <= 0)
                break;
            QLabel* panel = panels_[i];
            // The tool tip is set before the check, so a panel that then turns out not to shrink
            // still gets one.
            panel->setToolTip(panel->text());
            const int least =
                std::max(panel->fontMetrics().averageCharWidth() * 8, panel->minimumWidth() - over);
            // A panel already no wider than eight average characters is skipped, and its share of
            // over passes to the next panel.
            if (least >= panel->minimumWidth())
                continue;
            over -= panel->minimumWidth() - least;
            // The status bar keeps its panels' widths until they are added again.
            ui_->stat1->removeWidget(panel);
            panel->setMinimumWidth(least);
            ui_->stat1->insertWidget(i, panel, i == 0 ? 0 : 1);
            panel->show();
        }
    }
    // Fitting comes before centring, so the window is centred at its final size.
    FitIntoScreen(*this);
    CentreOnScreen(*this);
    return true;
}

void TfrmMain::ReadConnectionSettings(const IniFile& ini)
{
    app_.Addressing() = marlox::ReadConnectionSettings(ini);
}

void TfrmMain::WireComponents()
{
    app_.ApplyAddressing();
}

bool TfrmMain::Login()
{
    TLoginForm login(app_);
    // The disconnect handler is installed only once the login succeeds, so a failed or cancelled
    // login leaves none behind.
    login.OnLoggedIn = [this] {
        app_.userconn.SetOnDisconnect([this](TUserConnection&) { userconnDisconnect(); });
    };
    CurrentShellUi()->ExecDialog(login);
    if (login.executed)
        return true;
    EndSession();
    return false;
}

void TfrmMain::EndSession()
{
    // shutdown is set first, so that closeEvent, CloseWithoutAsking and userconnDisconnect treat
    // what follows as the planned end. The handler is cleared before Disconnect, so this
    // disconnect cannot be reported through it.
    shutdown = true;
    Systimer.stop();
    app_.userconn.SetOnDisconnect(nullptr);
    app_.userconn.Disconnect();
    // With operator and domain reset, Granted refuses every guarded command and the organisation
    // texts fall back to the prefix alone.
    app_.userconn.SetUserPassword({});
    app_.a_Operator.reset();
    app_.a_Domain.reset();
}

void TfrmMain::userconnDisconnect()
{
    // Disconnects after shutdown are expected and are not logged.
    if (!shutdown)
        Log().Debug("userconnDisconnect", kMainTag);
}

void TfrmMain::SystimerTimer()
{
    panels_[3]->setText(QStringLiteral("系统时间：") + QDateTime::currentDateTime().toString(
                                                           QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

void TfrmMain::ShowOrganisation(const QString& prefix)
{
    panels_[2]->setText(prefix + (app_.a_Domain ? ToQ(app_.a_Domain->ff_domainname) : QString()));
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    // Only a button release on one of the four panels is consumed; every other event goes on to
    // QMainWindow's filter.
    if (event->type() == QEvent::MouseButtonRelease &&
        std::find(std::begin(panels_), std::end(panels_), watched) != std::end(panels_)) {
        stat1Click();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- Exit ------------------------------------------------------------------------------------

void TfrmMain::CloseWithoutAsking()
{
    // Skipping EndSession when the session has already ended keeps it from running twice; close
    // then reaches closeEvent with shutdown true and is accepted without the question.
    if (!shutdown)
        EndSession();
    close();
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (shutdown) {
        event->accept();
        return;
    }
    const MessageAnswer answer =
        ShowMessage(QStringLiteral("是否确认退出") + ToQ(kSoftName) + QStringLiteral("？"),
                    QStringLiteral("退出确认"), MessageIcon::Question, MessageButtons::OkCancel);
    // Any answer other than OK keeps the window open and the session running.
    if (answer != MessageAnswer::Ok) {
        event->ignore();
        return;
    }
    EndSession();
    event->accept();
}

// ---- Commands --------------------------------------------------------------------------------

bool TfrmMain::Granted(int position)
{
    // A null a_Operator is refused like a missing right.
    if (app_.a_Operator && RightGranted(app_.a_Operator->ff_rights, position))
        return true;
    ShowMessage(ToQ(kRightRefusedText), QString(), MessageIcon::Warning, MessageButtons::Ok);
    return false;
}

void TfrmMain::OpenPage(const QString& name)
{
    app_.Pages().OpenPage(name);
}

int TfrmMain::ShowDialog(const QString& name)
{
    // QDialog::Accepted is what lets btn8Click, btn22Click and N14Click go on; Rejected also comes
    // back when the registry made no dialog.
    return app_.Pages().ShowModal(name);
}

void TfrmMain::btn2Click()
{
    if (Granted(8))
        ShowDialog(ShellDialogName::kDep);
}

void TfrmMain::btn4Click()
{
    if (Granted(2))
        OpenPage(PageName::kEmpList);
}

void TfrmMain::btn6Click()
{
    if (Granted(3))
        OpenPage(PageName::kMeeting);
}

void TfrmMain::btn8Click()
{
    if (!Granted(4))
        return;
    // In the all-in-one setup, the meeting picker is marked through kPickForSignInProperty, and
    // only an accepted pick opens the self sign-in dialog; otherwise the ID-card sign-in dialog
    // opens at once.
    if (Settings.gIsAllInOne) {
        if (app_.Pages().ShowModal(PageName::kSelectMeetingLottery, [](QDialog& picker) {
                picker.setProperty(kPickForSignInProperty, true);
            }) == QDialog::Accepted)
            ShowDialog(PageName::kSelfSignIn);
    } else {
        ShowDialog(PageName::kIdCardSign);
    }
}

void TfrmMain::btn22Click()
{
    // The draw dialog opens only after a meeting is picked and accepted.
    if (ShowDialog(PageName::kSelectMeetingLottery) == QDialog::Accepted)
        ShowDialog(PageName::kLottery);
}

void TfrmMain::btn10Click()
{
    if (Granted(5))
        OpenPage(PageName::kSmsMass);
}

void TfrmMain::btn16Click()
{
    if (Granted(10))
        OpenPage(PageName::kSmsLog);
}

void TfrmMain::btn24Click()
{
    OpenPage(PageName::kMailMass);
}

void TfrmMain::btn18Click()
{
    if (Granted(6))
        OpenPage(PageName::kSignLog);
}

void TfrmMain::btn26Click()
{
    if (Granted(6))
        OpenPage(PageName::kSignNumLog);
}

void TfrmMain::btn14Click()
{
    if (Granted(7))
        ShowDialog(ShellDialogName::kSysSet);
}

void TfrmMain::btn20Click()
{
    ShowDialog(PageName::kSetLottery);
}

void TfrmMain::btn12Click()
{
    close();
}

void TfrmMain::N9Click()
{
    // Precondition: a_Operator is set, since it is used here without the null check that Granted
    // makes.
    TPasswordForm form(app_.userconn, app_.usrmng1, ToQ(app_.a_Operator->ff_operatorid));
    CurrentShellUi()->ExecDialog(form);
}

void TfrmMain::N13Click()
{
    ShowDialog(ShellDialogName::kDepartmentList);
}

void TfrmMain::N11Click()
{
    ShowDialog(ShellDialogName::kRole);
}

void TfrmMain::N4Click()
{
    ShowDialog(ShellDialogName::kUser);
}

void TfrmMain::N3Click()
{
    ShowDialog(ShellDialogName::kDatabaseSet);
}

void TfrmMain::N14Click()
{
    // Only an accepted organisation dialog rewrites the panel, from the current app_.a_Domain and
    // with a different prefix from the one FormCreate used.
    if (ShowDialog(ShellDialogName::kDomain) == QDialog::Accepted)
        ShowOrganisation(QStringLiteral("许可单位："));
}

void TfrmMain::N6Click()
{
    // The help file is looked for in the current working directory, not under gAppPath.
    const QString help = QDir::current().filePath(QStringLiteral("marlox.chm"));
    // Few Linux desktops have a viewer for this help format: say so instead of doing nothing.
    if (!QFileInfo::exists(help))
        ShowMessage(QStringLiteral("找不到帮助文档：") + help, QString(), MessageIcon::Warning,
                    MessageButtons::Ok);
    else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(help)))
        ShowMessage(QStringLiteral("没有能打开帮助文档的程序：") + help, QString(),
                    MessageIcon::Warning, MessageButtons::Ok);
}

void TfrmMain::N5Click()
{
    TAboutForm about(app_.gAppPath);
    // An empty name is shown when there is no organisation profile.
    about.Label1()->setText(QStringLiteral("许可单位：") +
                            (app_.a_Domain ? ToQ(app_.a_Domain->ff_domainname) : QString()));
    CurrentShellUi()->ExecDialog(about);
}

void TfrmMain::N19Click()
{
    OpenPage(PageName::kCheckCodeLog);
}

void TfrmMain::stat1Click()
{
    // Opening kHome again frees the earlier home page and makes a new one, unless that page is
    // marked busy.
    OpenPage(ShellDialogName::kHome);
}

}  // namespace marlox
