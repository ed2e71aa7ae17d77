// The second-screen welcome window: the desk opens it at the start of a run, greets each person
// signed in, clears it after the refresh time and closes it at the end; its notice, fields,
// fonts and name list follow the settings; it opens on the second screen (on the only screen
// when there is one), checked under Xvfb when Xvfb is installed.
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

#include "meetings/desk/DeskCompanions.h"
#include "meetings/desk/TfrmIdCardSign.h"
#include "meetings/welcome/TfrmFloat.h"
#include "shell/login/TLoginForm.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/util/FontFile.h"
#include "tests/meetings/support/DeskTestSupport.h"

using namespace marlox;

namespace {

// Set in the child runs under Xvfb: the index of the screen the window must open on.
const char* const kScreenVariable = "MARLOX_WELCOME_SCREEN";

TfrmFloat* OpenWelcome()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("frmFloat") && widget->isVisible())
            return qobject_cast<TfrmFloat*>(widget);
    return nullptr;
}

// An X server of its own on a display it picks itself (so that two servers started at once
// never share one); stopped when the object goes.
class XvfbServer {
public:
    XvfbServer(const QString& program, const QStringList& screens)
    {
        QStringList args{QStringLiteral("-displayfd"), QStringLiteral("1"),
                         QStringLiteral("-nolisten"), QStringLiteral("tcp")};
        for (int i = 0; i < screens.size(); ++i)
            args << QStringLiteral("-screen") << QString::number(i) << screens[i];
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(program, args);
        // A loaded machine may take well over ten seconds to start it.
        QDeadlineTimer patience(120000);
        if (!process_.waitForStarted(int(patience.remainingTime())))
            return;
        // The server writes its display's number once it takes connections.
        QByteArray number;
        while (!number.endsWith('\n') && !patience.hasExpired() &&
               process_.waitForReadyRead(int(patience.remainingTime())))
            number += process_.readAllStandardOutput();
        bool ok = false;
        const int display = number.trimmed().toInt(&ok);
        if (ok)
            display_ = QStringLiteral(":%1").arg(display);
    }
    ~XvfbServer()
    {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    QString Display() const { return display_; }

private:
    QProcess process_;
    QString display_;
};

}  // namespace

class WelcomeWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet(kScreenVariable))
            return;  // a child run under Xvfb needs no server
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        QVERIFY(folder_.isValid());
        fixture_->App().gAppPath = folder_.path() + "/";
        settings_.gIsShowScreen = true;
        settings_.gColList = "1111111111111111111111111";
        settings_.gNotice = "欢迎您的光临！\r\n第二行";
        settings_.gShowNoticeCenter = true;
        settings_.gNoticeLeft = 7;
        settings_.gNoticeTop = 30;
        settings_.gShowEmpNo = settings_.gShowName = settings_.gShowCompany = true;
        settings_.gShowMobile = false;
        settings_.gShowPhoto = true;
        settings_.gNameLeft = 120;
        settings_.gNameTop = 240;
        settings_.gEmpNoLeft = settings_.gEmpNoTop = 50;
        settings_.gPhotoLeft = settings_.gPhotoTop = settings_.gPhotoWidth =
            settings_.gPhotoHeight = 300;
        settings_.gRefreshTime = 3;
        settings_.gShowNameGroupNoNum = 2;
        settings_.gShowNameGroupNoLeft = 600;
        settings_.gShowNameGroupNoTop = 200;
        settings_.gShowNameGroupNoSpace = 150;
        settings_.gShowNameGroupNoTopSpace = 20;
        TFontSpec font{QFont(QStringLiteral("WenQuanYi Micro Hei"), 33), QColor(200, 10, 20)};
        QVERIFY(SaveFontToFile(font, folder_.filePath("NameFont.fnt")));
        meeting_ = test::MakeMeeting(*fixture_, "欢迎屏测试", 20);
    }
    void cleanupTestCase()
    {
        desk_.reset();
        fixture_.reset();
    }

    void theDeskGreetsEachPersonUntilTheRefreshTimeRunsOut()
    {
        if (!fixture_)
            QSKIP("child run");
        startDesk();
        TfrmFloat* welcome = OpenWelcome();
        QVERIFY(welcome);
        auto* name = welcome->findChild<QLabel*>("lblName");
        auto* notice = welcome->findChild<QLabel*>("lblNotice");
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->text(), QStringLiteral("欢迎您的光临！\n第二行"));
        QVERIFY(name->text().isEmpty());

        const auto person =
            fixture_->Sql()
                .Query("SELECT EmpNo, Name, Company FROM employee WHERE employeeid=3")
                .rows.at(0);
        enter(QString::fromStdString(*person[0]));
        QCOMPARE(name->text(), QString::fromStdString(*person[1]));
        QCOMPARE(welcome->findChild<QLabel*>("lblEmpNo")->text(),
                 QString::fromStdString(*person[0]));
        QCOMPARE(welcome->findChild<QLabel*>("lblCompany")->text(),
                 QString::fromStdString(*person[2]));
        QVERIFY(!notice->isVisible());
        QVERIFY(welcome->IsCounting());

        // Shown for the refresh time plus one second, then idle again.
        for (int second = 0; second < settings_.gRefreshTime; ++second)
            welcome->tmr1Timer();
        QCOMPARE(name->text(), QString::fromStdString(*person[1]));
        welcome->tmr1Timer();
        QVERIFY(name->text().isEmpty());
        QVERIFY(welcome->findChild<QLabel*>("imgPhoto")->pixmap().isNull());
        QVERIFY(notice->isVisible());
        QVERIFY(!welcome->IsCounting());

        // A second sign-in of the same person also greets; the end of the run closes the window.
        enter(QString::fromStdString(*person[0]));
        QCOMPARE(name->text(), QString::fromStdString(*person[1]));
        desk_->findChild<QPushButton*>("btn2")->click();
        QVERIFY(!OpenWelcome());
    }

    void fieldsNoticeAndFontsFollowTheSettings()
    {
        if (!fixture_)
            QSKIP("child run");
        TfrmFloat welcome(fixture_->App(), settings_);
        welcome.show();
        auto* notice = welcome.findChild<QLabel*>("lblNotice");
        QCOMPARE(notice->x(), (welcome.width() - notice->width()) / 2);
        QCOMPARE(notice->y(), 30);
        auto* name = welcome.findChild<QLabel*>("lblName");
        QVERIFY(name->isVisible());
        QCOMPARE(name->pos(), QPoint(120, 240));
        QCOMPARE(name->font().pointSize(), 33);
        QCOMPARE(name->palette().color(QPalette::WindowText), QColor(200, 10, 20));
        QVERIFY(!welcome.findChild<QLabel*>("lblMobile")->isVisible());
        QCOMPARE(welcome.findChild<QLabel*>("imgPhoto")->geometry(), QRect(300, 300, 300, 300));

        settings_.gShowNoticeCenter = false;
        TfrmFloat left(fixture_->App(), settings_);
        left.show();
        QCOMPARE(left.findChild<QLabel*>("lblNotice")->x(), 7);
        settings_.gShowNoticeCenter = true;
    }

    // The files beside the program and the demo layout: a backdrop, large light texts, and no
    // field under the photo or under another field; the login dialog shows its picture.
    void theShippedFilesAndTheDemoLayoutReadFromAfar()
    {
        if (!fixture_)
            QSKIP("child run");
        const QString programFolder = QStringLiteral(MARLOX_PROGRAM_FOLDER "/");
        TProgramSettings demo;
        std::string error;
        QVERIFY2(demo.Load(MARLOX_SOURCE_DIR "/scripts/demo/marlox.ini", &error), error.c_str());
        const QString appPath = fixture_->App().gAppPath;
        fixture_->App().gAppPath = programFolder;
        TfrmFloat welcome(fixture_->App(), demo);
        welcome.resize(1280, 800);
        welcome.show();
        TLookupRow person;
        person.EmpNo = "SM0001";
        person.Name = "欧阳明月";
        person.Company = "杭州示范科技有限公司";
        QImage photo(270, 360, QImage::Format_RGB32);
        photo.fill(Qt::gray);
        welcome.ShowScreenInfo(person, photo);
        if (const QByteArray shots = qgetenv("MARLOX_SCREENSHOT_DIR"); !shots.isEmpty())
            welcome.grab().save(QString::fromLocal8Bit(shots) + "/welcome-demo.png");

        QVERIFY(!welcome.findChild<QLabel*>("img1")->pixmap().isNull());
        const QRect photoArea = welcome.findChild<QLabel*>("imgPhoto")->geometry();
        std::vector<QRect> taken{photoArea};
        for (const char* name : {"lblName", "lblEmpNo", "lblCompany"}) {
            auto* label = welcome.findChild<QLabel*>(name);
            QVERIFY2(label->isVisible(), name);
            QVERIFY2(label->fontInfo().pixelSize() >= 40, name);
            QVERIFY2(label->palette().color(QPalette::WindowText).lightness() > 180, name);
            for (const QRect& other : taken)
                QVERIFY2(!label->geometry().intersects(other), name);
            taken.push_back(label->geometry());
        }
        QVERIFY(welcome.findChild<QLabel*>("lblName")->fontInfo().pixelSize() >= 70);

        TLoginForm login(fixture_->App());
        login.show();
        QVERIFY(!login.findChild<QLabel*>("Image1")->pixmap().isNull());
        login.close();
        fixture_->App().gAppPath = appPath;
    }

    // A photo of another shape than its frame (358 x 441 in 300 x 300) keeps its shape, centred
    // in the frame, as the desk's card does.
    void aPhotoKeepsItsShape()
    {
        if (!fixture_)
            QSKIP("child run");
        TfrmFloat welcome(fixture_->App(), settings_);
        welcome.show();
        TLookupRow person;
        person.EmpNo = "SM0003";
        person.Name = "照片比例";
        QImage photo(358, 441, QImage::Format_RGB32);
        photo.fill(QColor(0, 160, 0));
        welcome.ShowScreenInfo(person, photo);
        if (const QByteArray shots = qgetenv("MARLOX_SCREENSHOT_DIR"); !shots.isEmpty())
            welcome.grab().save(QString::fromLocal8Bit(shots) + "/welcome-photo-358x441.png");
        auto* frame = welcome.findChild<QLabel*>("imgPhoto");
        QCOMPARE(frame->size(), QSize(300, 300));
        const QImage shown = frame->grab().toImage();
        QRect green;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QColor c = shown.pixelColor(x, y);
                if (c.green() > 120 && c.red() < 60 && c.blue() < 60)
                    green |= QRect(x, y, 1, 1);
            }
        QVERIFY2(green.height() >= 298 && std::abs(green.width() - 300 * 358 / 441) <= 2,
                 qPrintable(QStringLiteral("%1 x %2").arg(green.width()).arg(green.height())));
        QVERIFY(std::abs(green.center().x() - 150) <= 2);
    }

    // At 1024 x 768 with the demo layout a long company name (23 characters) stays on the
    // window, whole: it wraps in the room right of its place.
    void aLongCompanyNameStaysWholeOnASmallScreen()
    {
        if (!fixture_)
            QSKIP("child run");
        TProgramSettings demo;
        std::string error;
        QVERIFY2(demo.Load(MARLOX_SOURCE_DIR "/scripts/demo/marlox.ini", &error), error.c_str());
        const QString appPath = fixture_->App().gAppPath;
        fixture_->App().gAppPath = QStringLiteral(MARLOX_PROGRAM_FOLDER "/");
        TfrmFloat welcome(fixture_->App(), demo);
        welcome.show();
        welcome.setGeometry(welcome.screen()->geometry().topLeft().x(), 0, 1024, 768);
        TLookupRow person;
        person.EmpNo = "SM0002";
        person.Name = "司马长风";
        person.Company = "中国长江三峡集团有限公司上海勘测设计研究院分院";
        QCOMPARE(QString::fromStdString(person.Company).size(), 23);
        welcome.ShowScreenInfo(person, QImage());
        fixture_->App().gAppPath = appPath;
        if (const QByteArray shots = qgetenv("MARLOX_SCREENSHOT_DIR"); !shots.isEmpty())
            welcome.grab().save(QString::fromLocal8Bit(shots) + "/welcome-1024.png");
        auto* company = welcome.findChild<QLabel*>("lblCompany");
        QVERIFY(company->isVisible());
        QVERIFY2(welcome.rect().contains(company->geometry()),
                 qPrintable(QStringLiteral("%1 %2 %3 x %4")
                                .arg(company->x())
                                .arg(company->y())
                                .arg(company->width())
                                .arg(company->height())));
        QVERIFY(company->heightForWidth(company->width()) <= company->height());
    }

    void theNameListShowsTheFirstSignedIn()
    {
        if (!fixture_)
            QSKIP("child run");
        settings_.gIsShowNameGroupNo = true;
        const int meeting = test::MakeMeeting(*fixture_, "名单测试", 5);
        fixture_->App().gMeetingId = meeting;
        const auto rows = fixture_->Sql()
                              .Query("SELECT p.EmpNo, e.Name FROM participants p JOIN employee e "
                                     "ON e.EmpNo=p.EmpNo WHERE "
                                     "p.MeetingId=" +
                                     std::to_string(meeting) + " ORDER BY e.employeeid")
                              .rows;
        // Signed in in the order 3rd, 1st, 2nd: the list shows the first two by time.
        int second = 0;
        for (int i : {2, 0, 1})
            fixture_->Sql().Query("UPDATE participants SET IsSign=1, SignTime=NOW() - INTERVAL " +
                                  std::to_string(100 - ++second) + " SECOND WHERE MeetingId=" +
                                  std::to_string(meeting) + " AND EmpNo='" + *rows[i][0] + "'");
        TfrmFloat welcome(fixture_->App(), settings_);
        welcome.show();
        auto* first = welcome.findChild<QLabel*>("lalbelm0");
        auto* next = welcome.findChild<QLabel*>("lalbelm1");
        QVERIFY(first && next);
        QCOMPARE(first->text(), QString::fromStdString(*rows[2][1]));
        QCOMPARE(next->text(), QString::fromStdString(*rows[0][1]));
        QVERIFY(!welcome.findChild<QLabel*>("lalbelm2"));
        QCOMPARE(welcome.findChild<QLabel*>("lalbeln0")->x(), 750);
        QCOMPARE(next->y(), 200 + first->height() + 20);
        settings_.gIsShowNameGroupNo = false;
    }

    void opensOnTheSecondScreenUnderXvfb_data()
    {
        QTest::addColumn<QStringList>("screens");
        QTest::addColumn<int>("expected");
        QTest::newRow("two screens") << QStringList{"1024x768x24", "800x600x24"} << 1;
        QTest::newRow("one screen") << QStringList{"1024x768x24"} << 0;
    }
    void opensOnTheSecondScreenUnderXvfb()
    {
        if (!fixture_)
            QSKIP("child run");
        QFETCH(QStringList, screens);
        QFETCH(int, expected);
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            QSKIP("Xvfb is not installed: the placement on a real X server is not checked");
        XvfbServer server(xvfb, screens);
        QVERIFY2(!server.Display().isEmpty(), "Xvfb did not start");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), server.Display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QString::fromLatin1(kScreenVariable), QString::number(expected));
        // The X platform's D-Bus client keeps a buffer to the end: not a leak of ours.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"placementUnderX"});
        QVERIFY(child.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(child.exitCode() == 0 && output.contains("PASS   : WelcomeWindowTest::"
                                                          "placementUnderX()"),
                 qPrintable(output));
    }

    // Run by the test above in a child process on the Xvfb display.
    void placementUnderX()
    {
        if (!qEnvironmentVariableIsSet(kScreenVariable))
            QSKIP("runs only as a child on an X server");
        const int expected = qEnvironmentVariableIntValue(kScreenVariable);
        const auto screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), expected + 1);
        // The desk has the keyboard when its run opens the welcome window.
        QWidget desk;
        desk.resize(400, 300);
        desk.show();
        desk.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&desk));
        AppContext app;
        TProgramSettings settings;
        settings.gNotice = "欢迎";
        TfrmFloat welcome(app, settings);
        welcome.show();
        QVERIFY(QTest::qWaitForWindowExposed(&welcome));
        QCOMPARE(welcome.screen(), screens.at(expected));
        QCOMPARE(welcome.geometry(), screens.at(expected)->geometry());
        // Sharing the only monitor, it opens behind the desk and leaves it the keyboard; on a
        // second monitor it covers nothing of the desk's.
        // A window shown after it and exposed proves that the window system has handed on
        // whatever the welcome window's show asked of it.
        QWidget probe(nullptr, Qt::Window | Qt::FramelessWindowHint);
        probe.setAttribute(Qt::WA_ShowWithoutActivating);
        probe.setGeometry(screens.at(expected)->geometry().bottomRight().x() - 10,
                          screens.at(expected)->geometry().bottomRight().y() - 10, 10, 10);
        probe.show();
        QVERIFY(QTest::qWaitForWindowExposed(&probe));
        QCOMPARE(QApplication::topLevelAt(desk.geometry().center()), &desk);
        QCOMPARE(QApplication::activeWindow(), &desk);
    }

private:
    void startDesk()
    {
        desk_.reset();
        Toperator op;
        op.f_operatorid("admin");
        op.f_roleid("00");
        op.f_rights("1111111111111111111111");
        desk_ = std::make_unique<TfrmIdCardSign>(fixture_->App(), settings_, op);
        AttachDeskCompanions(*desk_, fixture_->App(), settings_);
        desk_->show();
        auto* box = desk_->findChild<QComboBox*>("cbbMeeting");
        box->setCurrentIndex(box->findData(meeting_));
        desk_->findChild<QPushButton*>("btn1")->click();
    }
    void enter(const QString& input)
    {
        auto* box = desk_->findChild<QLineEdit*>("edtCardNo");
        box->setText(input);
        QTest::keyClick(box, Qt::Key_Return);
    }

    std::unique_ptr<test::ClientFixture> fixture_;
    QTemporaryDir folder_;
    TProgramSettings settings_;
    std::unique_ptr<TfrmIdCardSign> desk_;
    int meeting_ = 0;
};

QTEST_MAIN(WelcomeWindowTest)
#include "WelcomeWindowTest.moc"
