// Every command of the main window run on a 1024x768 screen, with the windows of every room
// registered as the program registers them: the main window with the page embedded, and each
// dialog a command shows, keep their frames inside the screen.
#include <QAction>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <memory>

#include "meetings/desk/DeskPages.h"
#include "meetings/kiosk/KioskPages.h"
#include "meetings/lottery/LotteryPages.h"
#include "meetings/meeting/MeetingPages.h"
#include "meetings/persons/PersonPages.h"
#include "messaging/mail/MailPages.h"
#include "messaging/sms/MessagingContext.h"
#include "messaging/sms/MessagingPages.h"
#include "shell/admin/AdminWindows.h"
#include "shell/home/HomeWindows.h"
#include "shell/main/TfrmMain.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/sysset/TfrmSysSet.h"
#include "tests/support/client/ClientFixture.h"

using namespace marlox;

namespace {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// Whether the frame lies inside the screen; the reason otherwise.
QString Outside(const QWidget& window)
{
    const QRect screen(0, 0, kScreenWidth, kScreenHeight);
    const QRect frame = window.frameGeometry();
    if (screen.contains(frame))
        return {};
    return QStringLiteral("%1: frame %2x%3 at %4,%5")
        .arg(window.objectName())
        .arg(frame.width())
        .arg(frame.height())
        .arg(frame.x())
        .arg(frame.y());
}

}  // namespace

class MenuWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(),
                 QRect(0, 0, kScreenWidth, kScreenHeight));
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        AppContext& app = fixture_->App();
        app.gAppPath = folder_.path() + QLatin1Char('/');
        std::ofstream(fixture_->Folder() / "config" / "marlox.ini")
            << "[System]\nServerIp=127.0.0.1\nTask Port=" << app.s_TaskPort
            << "\nMessage Port=" << app.s_MsgPort << "\nNode Id=" << app.s_NodeId
            << "\n[Hosts]\nServer Host=127.0.0.1\nDatabase Id=" << app.s_DatabaseId << "\n";
        RegisterAdminWindows(app);
        RegisterHomeWindows(app);
        frmMain_ = std::make_unique<TfrmMain>(app);
        const std::filesystem::path file = folder_.path().toStdString() + "/marlox.ini";
        messaging_ = std::make_unique<TMessagingContext>(
            TMessagingContext{frmMain_->Settings, file, {}, {}});
        RegisterMessagingPages(app, *messaging_);
        mail_ = std::make_unique<TMailContext>(TMailContext{frmMain_->Settings, {}, {}, {}});
        RegisterMailPages(app, *mail_);
        RegisterSysSet(app, frmMain_->Settings, file, {});
        RegisterDeskPages(app, frmMain_->Settings, nullptr);
        RegisterKioskPages(app, frmMain_->Settings);
        room_ = std::make_unique<TMeetingRoom>(TMeetingRoom{frmMain_->Settings, nullptr, {}});
        RegisterMeetingPages(app, *room_);
        RegisterLotteryPages(app, frmMain_->Settings);
        RegisterPersonPages(app, frmMain_->Settings, nullptr);
        fixture_->Ui().ScriptDialog([](QDialog& login) {
            login.findChild<QLineEdit*>("Edit1")->setText(test::ClientFixture::kAdminId);
            login.findChild<QLineEdit*>("Edit2")->setText(test::ClientFixture::kAdminPassword);
            login.findChild<QPushButton*>("BitBtn1")->click();
            return login.result();
        });
        QVERIFY(frmMain_->FormCreate());
        frmMain_->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain_.get()));
    }
    void cleanupTestCase()
    {
        if (frmMain_) {
            fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
            frmMain_->close();
            frmMain_.reset();
        }
        fixture_.reset();
    }

    void commandsKeepTheirWindowsOnTheScreen_data()
    {
        QTest::addColumn<QString>("command");
        for (const char* command :
             {"btn2", "btn4", "btn6", "btn10", "btn16", "btn24", "btn18", "btn26", "btn14", "N3",
              "N4", "N5", "N6", "N9", "N11", "N13", "N14", "N19"})
            QTest::newRow(command) << command;
    }
    void commandsKeepTheirWindowsOnTheScreen()
    {
        QFETCH(QString, command);
        auto* action = frmMain_->findChild<QAction*>(command);
        QVERIFY(action);
        outside_.clear();
        // Every dialog the command shows (and those its window shows when it opens).
        const auto check = [this](QDialog& dialog) {
            dialog.show();
            (void)QTest::qWaitForWindowExposed(&dialog);
            if (const QString reason = Outside(dialog); !reason.isEmpty())
                outside_ << reason;
            dialog.hide();
            return int(QDialog::Rejected);
        };
        fixture_->Ui().ScriptDialog(check);
        fixture_->Ui().ScriptDialog(check);
        fixture_->Ui().AnswerMessages({MessageAnswer::Cancel, MessageAnswer::Cancel});
        action->trigger();
        QTest::qWait(50);
        if (const QString reason = Outside(*frmMain_); !reason.isEmpty())
            outside_ << reason;
        QVERIFY2(outside_.isEmpty(), qPrintable(outside_.join(QStringLiteral("; "))));
    }

private:
    QStringList outside_;  ///< the windows of the command run last that left the screen
    QTemporaryDir folder_;
    std::unique_ptr<test::ClientFixture> fixture_;
    std::unique_ptr<TfrmMain> frmMain_;
    std::unique_ptr<TMessagingContext> messaging_;
    std::unique_ptr<TMailContext> mail_;
    std::unique_ptr<TMeetingRoom> room_;
};

int main(int argc, char** argv)
{
    // An offscreen screen of 1024x768 whose windows have frames.
    QTemporaryDir config;
    const QString file = config.filePath(QStringLiteral("screen.json"));
    QFile json(file);
    if (!json.open(QIODevice::WriteOnly))
        return 1;
    json.write(QStringLiteral(R"({"windowFrameMargins": true, "screens": [{"name": "small",
        "x": 0, "y": 0, "width": %1, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96,
        "dpr": 1}]})")
                   .arg(kScreenWidth)
                   .arg(kScreenHeight)
                   .toUtf8());
    json.close();
    qputenv("QT_QPA_PLATFORM", QStringLiteral("offscreen:configfile=%1").arg(file).toUtf8());
    QApplication app(argc, argv);
    MenuWindowsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MenuWindowsTest.moc"
