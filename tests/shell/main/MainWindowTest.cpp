// Start-up, login, password change and the main window against marlox-appserver on the private
// MariaDB with the demo data (the shared GUI fixture): the server checks every password, the
// rights string guards the commands, the administration menus are the administrator's alone,
// embedded pages are replaced when their command runs again, and Cancel at the exit question
// keeps the connection.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QToolBar>
#include <QFileInfo>
#include <QTest>

#include <fstream>

#include "link/core/IniFile.h"
#include "shell/app/AppContext.h"
#include "shell/login/TLoginForm.h"
#include "shell/login/TPasswordForm.h"
#include "shell/login/TSetupForm.h"
#include "shell/main/TfrmMain.h"
#include "shell/util/ScreenFit.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/client/ClientFixture.h"

using namespace marlox;

namespace {

const QString kWrongPassword = QStringLiteral("对不起，您输入的用户<密码>无效，请重新输入！");
const QString kNoOperator = QStringLiteral("对不起，您输入的用户<帐号>无效，请重新输入！");
const QString kRefused = QStringLiteral("对不起，您的账号操作权限不足，请联系系统管理员！");

/// Types an id and a password into a login dialog and presses its login button.
int TypeAndLogin(QDialog& dialog, const QString& id, const QString& password)
{
    dialog.findChild<QLineEdit*>("Edit1")->setText(id);
    dialog.findChild<QLineEdit*>("Edit2")->setText(password);
    dialog.findChild<QPushButton*>("BitBtn1")->click();
    return dialog.result();
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        AppContext& app = fixture_->App();

        // The program reads where the server is from its settings file.
        std::ofstream(fixture_->Folder() / "config" / "marlox.ini")
            << "[System]\nServerIp=127.0.0.1\nTask Port=" << app.s_TaskPort
            << "\nMessage Port=" << app.s_MsgPort << "\nNode Id=" << app.s_NodeId
            << "\n[Hosts]\nServer Host=127.0.0.1\nDatabase Id=" << app.s_DatabaseId << "\n";

        // An operator of role "01" whose rights refuse the persons page (position 2), and a
        // server account that is no operator.
        QVERIFY2(app.usrmng1.AddUser("op01", "张三", "op01-pass", 1, "00-单位本级", "01-管理员"),
                 app.usrmng1.LastError().c_str());
        QVERIFY(app.usrmng1.AddUser("stranger", "路人", "stranger-pass", 1, "", ""));
        fixture_->Sql().Query(
            "INSERT INTO operator (operatorid, operatorname, roleid, departid, rights) "
            "VALUES ('op01', '张三', '01', '00', '0011111111111111')");
    }
    void cleanupTestCase() { fixture_.reset(); }

    void loginMessages_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");  // empty: the login succeeds
        QTest::newRow("right password") << "op01"
                                        << "op01-pass" << QString();
        QTest::newRow("trailing blank") << "op01 "
                                        << "op01-pass " << QString();
        QTest::newRow("wrong password") << "op01"
                                        << "op01-wrong" << kWrongPassword;
        QTest::newRow("unknown id, same answer") << "nobody"
                                                 << "op01-pass" << kWrongPassword;
        QTest::newRow("account without operator") << "stranger"
                                                  << "stranger-pass" << kNoOperator;
        QTest::newRow("blank id") << "  "
                                  << "x" << QStringLiteral("参数不全，请重新输入！");
    }
    void loginMessages()
    {
        QFETCH(QString, id);
        QFETCH(QString, password);
        QFETCH(QString, message);
        AppContext& app = fixture_->App();
        const std::size_t before = fixture_->Ui().Messages().size();

        TLoginForm login(app);
        fixture_->Ui().ScriptDialog(
            [&](QDialog& dialog) { return TypeAndLogin(dialog, id, password); });
        CurrentShellUi()->ExecDialog(login);

        const auto messages = fixture_->Ui().Messages();
        if (message.isEmpty()) {
            QCOMPARE(messages.size(), before);
            QVERIFY(login.executed);
            QVERIFY(app.userconn.Connected());
            QCOMPARE(app.a_Operator->ff_operatorname, std::string("张三"));
        } else {
            QCOMPARE(messages.size(), before + 1);
            QCOMPARE(messages.back().text, message);
            QVERIFY(!login.executed);
            QVERIFY(!app.userconn.Connected());
        }
    }

    // A server that cannot be reached: the message asks for the connection settings and the
    // dialog now offers their button.
    void connectionFailureOffersTheSettings()
    {
        AppContext& app = fixture_->App();
        const int taskPort = app.s_TaskPort;
        app.s_TaskPort = test::FreeLoopbackPort();
        app.ApplyAddressing();
        TLoginForm login(app);
        bool offeredBefore = true;
        bool offeredAfter = false;
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            auto* settings = dialog.findChild<QPushButton*>("BitBtn3");
            offeredBefore = settings->isVisibleTo(&dialog);
            const int result = TypeAndLogin(dialog, "op01", "op01-pass");
            offeredAfter = settings->isVisibleTo(&dialog);
            return result;
        });
        CurrentShellUi()->ExecDialog(login);
        app.s_TaskPort = taskPort;
        app.ApplyAddressing();

        QCOMPARE(fixture_->Ui().Messages().back().text,
                 QStringLiteral("对不起，连接服务器失败，请先配置联网参数后再试！"));
        QVERIFY(!login.executed);
        QVERIFY(!offeredBefore);
        QVERIFY(offeredAfter);
    }

    void passwordChangeThenLoginWithTheNewOne()
    {
        QVERIFY(LogIn("op01", "op01-pass"));
        AppContext& app = fixture_->App();
        test::ScriptedShellUi& ui = fixture_->Ui();
        const auto change = [&](const QString& old, const QString& fresh, const QString& again) {
            TPasswordForm form(app.userconn, app.usrmng1, QStringLiteral("op01"));
            ui.ScriptDialog([&](QDialog& dialog) {
                dialog.findChild<QLineEdit*>("Edit1")->setText(old);
                dialog.findChild<QLineEdit*>("Edit2")->setText(fresh);
                dialog.findChild<QLineEdit*>("Edit3")->setText(again);
                dialog.findChild<QPushButton*>("BitBtn1")->click();
                return dialog.result();
            });
            ui.ExecDialog(form);
            return ui.Messages().back();
        };
        QCOMPARE(change("op01-pass", "new-1", "new-2").text,
                 QStringLiteral("两次输入的新密码不符，拒绝修改！"));
        QCOMPARE(change("not-it", "new-1", "new-1").text,
                 QStringLiteral("原有密码不正确，拒绝修改！"));
        // The old password is checked before the new ones are compared.
        QCOMPARE(change("not-it", "new-1", "new-2").text,
                 QStringLiteral("原有密码不正确，拒绝修改！"));
        // An empty new password is refused as such, not as a database failure.
        const auto empty = change("op01-pass", "", "");
        QCOMPARE(empty.text, QStringLiteral("新密码不能为空，拒绝修改！"));
        QCOMPARE(empty.caption, QStringLiteral("操作提示"));
        const auto done = change("op01-pass", "new-1", "new-1");
        QCOMPARE(done.caption, QStringLiteral("修改成功"));
        QCOMPARE(done.text, QStringLiteral("修改密码成功，请记住并在以后使用新密码！"));

        // The running session goes on with the new password; the next login needs it.
        std::string count;
        QVERIFY2(app.DBA.ReadSimpleResult("SELECT COUNT(*) FROM operator", count),
                 app.DBA.LastError().c_str());
        QVERIFY(!LogIn("op01", "op01-pass"));
        QVERIFY(LogIn("op01", "new-1"));
        QVERIFY(app.usrmng1.ChangeUserPassword("op01", "new-1", "op01-pass"));
    }

    void operatorOfRole01()
    {
        auto frmMain = Started("op01", "op01-pass");
        QVERIFY(frmMain);
        QCOMPARE(frmMain->windowTitle(), QStringLiteral("Marlox会议签到管理软件(正式版)"));
        QCOMPARE(frmMain->StatusPanel(1)->text(), QStringLiteral("操作员：张三"));
        QVERIFY(frmMain->StatusPanel(2)->text().startsWith(QStringLiteral("使用单位：")));
        QVERIFY(frmMain->StatusPanel(3)->text().startsWith(QStringLiteral("系统时间：")));

        for (const char* menu : {"N3", "N4", "N11", "N13"}) {
            auto* action = frmMain->findChild<QAction*>(menu);
            QVERIFY2(!action->isVisible() && !action->isEnabled(), menu);
        }
        QVERIFY(frmMain->findChild<QAction*>("N9")->isVisible());
        QVERIFY(fixture_->App().userconn.Connected());

        // Position 2 refuses the persons page: the message, and no page.
        frmMain->findChild<QAction*>("btn4")->trigger();
        const auto refusal = fixture_->Ui().Messages().back();
        QCOMPARE(refusal.text, kRefused);
        QCOMPARE(refusal.caption, QString());
        QCOMPARE(refusal.buttons, MessageButtons::Ok);
        QVERIFY(!fixture_->App().Pages().Page(PageName::kEmpList));
        // Position 3 grants the meetings page.
        frmMain->findChild<QAction*>("btn6")->trigger();
        QVERIFY(fixture_->App().Pages().Page(PageName::kMeeting));

        // The about box names the maker and the organisation.
        QString organisation, maker;
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            organisation = dialog.findChild<QLabel*>("Label1")->text();
            maker = dialog.findChild<QLabel*>("lbl1")->text();
            return int(QDialog::Accepted);
        });
        frmMain->findChild<QAction*>("N5")->trigger();
        QCOMPARE(organisation, QStringLiteral("许可单位：") +
                                   QString::fromStdString(fixture_->App().a_Domain->ff_domainname));
        QVERIFY(maker.startsWith(QStringLiteral("开发商：")));
        QCOMPARE(maker.count(QLatin1Char('\n')), 2);

        // The help command tells that the help file is missing instead of doing nothing.
        QVERIFY(!QFileInfo::exists(QStringLiteral("marlox.chm")));
        frmMain->findChild<QAction*>("N6")->trigger();
        QVERIFY(
            fixture_->Ui().Messages().back().text.startsWith(QStringLiteral("找不到帮助文档：")));
        Quit(*frmMain);
    }

    void toolbarCaptionsRender()
    {
        auto frmMain = Started(test::ClientFixture::kAdminId, test::ClientFixture::kAdminPassword);
        QVERIFY(frmMain);
        auto* tlb1 = frmMain->findChild<QToolBar*>("tlb1");
        QVERIFY(QTest::qWaitForWindowExposed(frmMain.get()));
        const QImage shot = tlb1->grab().toImage();
        for (QAction* action : tlb1->actions()) {
            if (!action->isVisible())
                continue;
            // Every caption character has a glyph, and the caption area under the picture
            // holds ink.
            const QFontMetrics metrics(tlb1->font());
            for (QChar c : action->text())
                QVERIFY2(metrics.inFont(c), qPrintable(action->text()));
            const QRect button = tlb1->widgetForAction(action)->geometry();
            const QRect caption(button.left(), button.top() + button.height() * 3 / 5,
                                button.width(), button.height() * 2 / 5);
            int ink = 0;
            for (int y = caption.top(); y <= caption.bottom(); ++y)
                for (int x = caption.left(); x <= caption.right(); ++x)
                    if (qGray(shot.pixel(x, y)) < 128)
                        ++ink;
            QVERIFY2(ink > 20, qPrintable(action->text()));
            // Every picture fills the toolbar's picture size, whatever sizes the theme has.
            const QSize picture = action->icon().actualSize(tlb1->iconSize());
            QVERIFY2(picture.width() == tlb1->iconSize().width() ||
                         picture.height() == tlb1->iconSize().height(),
                     qPrintable(action->text()));
        }
        // Under Xvfb a screenshot of the whole screen can be kept for a person to look at.
        if (const QString path = qEnvironmentVariable("MARLOX_SCREENSHOT"); !path.isEmpty()) {
            QTest::qWait(500);
            QProcess::execute(QStringLiteral("import"), {"-window", "root", path});
        }
        Quit(*frmMain);
    }

    void windowFitsItsScreen()
    {
        // The form is wider than a small screen: it shrinks to the screen's free area as far as
        // its layout lets it, and sits in the middle.
        auto frmMain = Started(test::ClientFixture::kAdminId, test::ClientFixture::kAdminPassword);
        QVERIFY(frmMain);
        const QRect free = frmMain->screen()->availableGeometry();
        const QSize least = frmMain->minimumSizeHint().expandedTo(frmMain->minimumSize());
        QVERIFY(frmMain->width() <= std::max(free.width(), least.width()));
        QVERIFY(frmMain->height() <= std::max(free.height(), least.height()));
        const QRect frame = frmMain->frameGeometry();
        QVERIFY(frame.left() >= free.left() && frame.top() >= free.top());
        QVERIFY(std::abs(frame.center().y() - free.center().y()) <= kWindowFrameRoom / 2);
        // The status bar's clock is shown whole.
        QVERIFY(QTest::qWaitForWindowExposed(frmMain.get()));
        auto* clock = frmMain->findChild<QLabel*>("stat1_3");
        QVERIFY(clock->width() >= clock->fontMetrics().horizontalAdvance(clock->text()));
        Quit(*frmMain);
    }

    void administratorPagesAndExit()
    {
        auto frmMain = Started(test::ClientFixture::kAdminId, test::ClientFixture::kAdminPassword);
        QVERIFY(frmMain);
        PageRegistry& pages = fixture_->App().Pages();
        for (const char* menu : {"N3", "N4", "N11", "N13"})
            QVERIFY2(frmMain->findChild<QAction*>(menu)->isVisible(), menu);

        // The persons page run twice: the first instance is freed and replaced.
        frmMain->findChild<QAction*>("btn4")->trigger();
        const QPointer<QWidget> first = pages.Page(PageName::kEmpList);
        QVERIFY(first);
        QCOMPARE(first->parentWidget(), frmMain->findChild<QWidget*>("pnl1"));
        frmMain->findChild<QAction*>("btn4")->trigger();
        QVERIFY(!first);
        const QPointer<QWidget> second = pages.Page(PageName::kEmpList);
        QVERIFY(second);
        // Another page keeps the first one alive beside it.
        frmMain->findChild<QAction*>("btn6")->trigger();
        QVERIFY(second);
        QVERIFY(pages.Page(PageName::kMeeting));

        // With the all-in-one setting the sign-in command opens the meeting picker as the
        // kiosk's; the prize draw's picker is not one.
        std::vector<bool> forSignIn;
        for (int i = 0; i < 2; ++i)
            fixture_->Ui().ScriptDialog([&forSignIn](QDialog& dialog) {
                forSignIn.push_back(dialog.property(kPickForSignInProperty).toBool());
                return int(QDialog::Rejected);
            });
        frmMain->Settings.gIsAllInOne = true;
        frmMain->findChild<QAction*>("btn8")->trigger();
        frmMain->findChild<QAction*>("btn22")->trigger();
        frmMain->Settings.gIsAllInOne = false;
        QCOMPARE(forSignIn, (std::vector<bool>{true, false}));

        // Cancel at the exit question keeps everything; OK ends the session.
        fixture_->Ui().AnswerMessages({MessageAnswer::Cancel});
        QVERIFY(!frmMain->close());
        const auto question = fixture_->Ui().Messages().back();
        QCOMPARE(question.caption, QStringLiteral("退出确认"));
        QCOMPARE(question.text, QStringLiteral("是否确认退出Marlox会议签到管理软件(正式版)？"));
        QVERIFY(fixture_->App().userconn.Connected());
        QVERIFY(fixture_->App().a_Operator);
        QVERIFY(frmMain->isVisible());

        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        QVERIFY(frmMain->close());
        QVERIFY(!fixture_->App().userconn.Connected());
        QVERIFY(!fixture_->App().a_Operator);
        QVERIFY(!fixture_->App().a_Domain);
    }

    void connectionSettingsCheckPorts_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");  // empty: saved
        QTest::newRow("message port 0")
            << "Edit2"
            << "0" << QStringLiteral("对不起，消息端口号无效，请重新输入！");
        QTest::newRow("task port 65536")
            << "Edit3"
            << "65536" << QStringLiteral("对不起，任务端口号无效，请重新输入！");
        QTest::newRow("web port abc")
            << "Edit7"
            << "abc" << QStringLiteral("对不起，Web端口号无效，请重新输入！");
        QTest::newRow("node id blank")
            << "Edit4"
            << " " << QStringLiteral("对不起，参数填写不完整，请重新输入！");
        QTest::newRow("web port 65535") << "Edit7"
                                        << "65535" << QString();
        QTest::newRow("empty server host") << "edtServerIp"
                                           << "" << QString();
    }
    void connectionSettingsCheckPorts()
    {
        QFETCH(QString, edit);
        QFETCH(QString, text);
        QFETCH(QString, message);
        AppContext& app = fixture_->App();
        const int taskPort = app.s_TaskPort;
        const std::size_t before = fixture_->Ui().Messages().size();
        TSetupForm setup(app);
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>(edit)->setText(text);
            dialog.findChild<QPushButton*>("BitBtn1")->click();
            return dialog.result();
        });
        CurrentShellUi()->ExecDialog(setup);
        if (!message.isEmpty()) {
            QVERIFY(!setup.execute);
            QCOMPARE(fixture_->Ui().Messages().back().text, message);
            return;
        }
        QVERIFY(setup.execute);
        QCOMPARE(fixture_->Ui().Messages().size(), before);
        IniFile ini;
        QVERIFY(ini.Load(fixture_->Folder() / "config" / "marlox.ini"));
        QCOMPARE(ini.ReadInteger("system", "Task Port", 0), taskPort);
        if (edit == "Edit7")
            QCOMPARE(ini.ReadInteger("System", "Web Port", 0), 65535);
        else
            QCOMPARE(ini.ReadString("System", "ServerIp", "x"), std::string());
    }

private:
    /// A login through the dialog; true when it succeeded.
    bool LogIn(const QString& id, const QString& password)
    {
        AppContext& app = fixture_->App();
        TLoginForm login(app);
        fixture_->Ui().ScriptDialog(
            [&](QDialog& dialog) { return TypeAndLogin(dialog, id, password); });
        CurrentShellUi()->ExecDialog(login);
        return login.executed;
    }

    /// The main window after its start-up with a login under the given account.
    std::unique_ptr<TfrmMain> Started(const QString& id, const QString& password)
    {
        auto frmMain = std::make_unique<TfrmMain>(fixture_->App());
        fixture_->Ui().ScriptDialog(
            [=](QDialog& dialog) { return TypeAndLogin(dialog, id, password); });
        if (!frmMain->FormCreate())
            return nullptr;
        frmMain->show();
        return frmMain;
    }

    void Quit(TfrmMain& frmMain)
    {
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        frmMain.close();
    }

    std::unique_ptr<test::ClientFixture> fixture_;
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
