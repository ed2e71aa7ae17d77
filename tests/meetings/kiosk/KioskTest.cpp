// The meeting picker and the self sign-in kiosk: the picker hands the meeting back only on
// "确认"; the kiosk signs a scanned person number in, tells a second sign-in and an unknown code
// by their sounds, signs in the holder of a card laid on the simulated reader (or adds an
// unknown holder from that card), clears itself after the refresh time and closes its reader
// when it closes. A screenshot of the kiosk after a sign-in is kept and checked for text.
#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <map>

#include "meetings/idcard/IdCardReader.h"
#include "meetings/kiosk/KioskPages.h"
#include "meetings/kiosk/TfrmSelfSignIn.h"
#include "meetings/picker/TfrmSelectMeetingLottery.h"
#include "shell/pages/PageRegistry.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/util/FontFile.h"
#include "tests/meetings/support/DeskTestSupport.h"
#include "tests/meetings/support/PaintWatch.h"
#include "tests/meetings/support/SimReader.h"

using namespace marlox;

namespace {

// Pixels of an image that differ from its corner's colour.
int Inked(const QImage& image)
{
    const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += image.pixel(x, y) != background;
    return inked;
}

// The relative luminance of a colour (WCAG).
double Luminance(const QColor& colour)
{
    const auto linear = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

// The contrast of a line of text as seen: between the most common colour of the picture (the
// ground) and the colour of the picture farthest from it (the strokes of the text).
double TextContrast(const QImage& image)
{
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    if (counts.empty())
        return 0;
    const QRgb ground =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
    const double g = Luminance(QColor(ground));
    double best = 1;
    for (const auto& [rgb, n] : counts) {
        const double l = Luminance(QColor(rgb));
        best = std::max(best, (std::max(l, g) + 0.05) / (std::min(l, g) + 0.05));
    }
    return best;
}

// The smallest rectangle that holds the green pixels of a picture.
QRect GreenBox(const QImage& image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.green() > 120 && c.red() < 60 && c.blue() < 60)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

}  // namespace

class KioskTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        QVERIFY(folder_.isValid());
        fixture_->App().gAppPath = folder_.path() + "/";
        sim_ = std::make_unique<test::SimReader>();
        settings_.gIdCardLibrary = MARLOX_SIMIDCARD_LIB;
        settings_.gPlaySound = true;
        settings_.gDepId = "01";
        settings_.gRefreshTime = 5;
        settings_.gNotice = "欢迎参加本次活动！";
        settings_.gShowNoticeCenter = true;
        settings_.gNoticeTop = 40;
        settings_.gShowEmpNo = settings_.gShowName = settings_.gShowCompany = true;
        settings_.gEmpNoLeft = 100;
        settings_.gEmpNoTop = 200;
        settings_.gNameLeft = 100;
        settings_.gNameTop = 280;
        settings_.gCompanyLeft = 100;
        settings_.gCompanyTop = 380;
        const QString family = QStringLiteral("WenQuanYi Micro Hei");
        QVERIFY(
            SaveFontToFile({QFont(family, 40), Qt::darkBlue}, folder_.filePath("NameFont.fnt")));
        QVERIFY(
            SaveFontToFile({QFont(family, 28), Qt::darkRed}, folder_.filePath("NoticeFont.fnt")));
        meeting_ = test::MakeMeeting(*fixture_, "自助签到测试", 30);
        photo_ = folder_.filePath("card-photo.png");
        QImage image(60, 80, QImage::Format_RGB32);
        image.fill(Qt::darkMagenta);
        QVERIFY(image.save(photo_));
    }
    void cleanupTestCase()
    {
        kiosk_.reset();
        fixture_.reset();
    }
    void init()
    {
        sim_->Reset();
        fixture_->Prompter().sounds.clear();
    }

    void thePickerHandsTheMeetingBackOnlyOnOk()
    {
        AppContext& app = fixture_->App();
        app.gMeetingId = 0;
        {
            TfrmSelectMeetingLottery picker(app);
            picker.show();
            auto* box = picker.findChild<QComboBox*>("cbbMeeting");
            QVERIFY(picker.findChild<QPushButton*>("btn1")->isEnabled());
            QCOMPARE(box->currentIndex(), 0);  // the newest meeting first
            box->setCurrentIndex(box->findData(meeting_));
            picker.findChild<QPushButton*>("btn2")->click();
            QCOMPARE(picker.result(), int(QDialog::Rejected));
            QCOMPARE(app.gMeetingId, 0);
        }
        TfrmSelectMeetingLottery picker(app);
        picker.show();
        auto* box = picker.findChild<QComboBox*>("cbbMeeting");
        box->setCurrentIndex(box->findData(meeting_));
        picker.findChild<QPushButton*>("btn1")->click();
        QCOMPARE(picker.result(), int(QDialog::Accepted));
        QCOMPARE(app.gMeetingId, meeting_);

        // Picking the kiosk's meeting, it speaks of a meeting to sign in to, not of a draw.
        for (const bool forSignIn : {false, true}) {
            fixture_->Sql().Query("UPDATE meeting SET EndTime=EndTime - INTERVAL 1000 DAY");
            const auto restore = qScopeGuard([this] {
                fixture_->Sql().Query("UPDATE meeting SET EndTime=EndTime + INTERVAL 1000 DAY");
            });
            TfrmSelectMeetingLottery none(app);
            none.setProperty(kPickForSignInProperty, forSignIn);
            none.show();
            QCOMPARE(none.findChild<QLabel*>("lbl1")->text(),
                     forSignIn ? QStringLiteral("选择会议：") : QStringLiteral("选择抽奖活动："));
            QCOMPARE(fixture_->Ui().Messages().back().text,
                     forSignIn
                         ? QStringLiteral("请先添加会议或者设置会议结束时间不要过期！")
                         : QStringLiteral("对不起，没有可以抽奖的活动主题，请设置活动信息！"));
            QVERIFY(!none.findChild<QPushButton*>("btn1")->isEnabled());
        }

        // The registry opens both under the main window's names.
        RegisterKioskPages(app, settings_);
        QVERIFY(app.Pages().HasDialog(PageName::kSelectMeetingLottery));
        QVERIFY(app.Pages().HasDialog(PageName::kSelfSignIn));
    }

    void aScannedPersonNumberSignsIn()
    {
        openKiosk();
        const auto p = person(4);
        scan(QString::fromStdString(p.empNo));
        QCOMPARE(text("lblName"), QString::fromStdString(p.name));
        QCOMPARE(text("lblEmpNo"), QString::fromStdString(p.empNo));
        QCOMPARE(signedBy(p.empNo), std::string("1|admin"));
        QCOMPARE(fixture_->Prompter().sounds, QStringList{"qdcg.wav"});
        QVERIFY(text("lblStation").isEmpty());
        QVERIFY(!kiosk_->findChild<QLabel*>("lblNotice")->isVisible());
        QVERIFY(kiosk_->findChild<QLineEdit*>("edtCardNo")->text().isEmpty());

        const QString shot = QDir(MARLOX_BINARY_DIR).filePath("kiosk-after-sign-in.png");
        const QImage image = kiosk_->grab().toImage();
        QVERIFY(image.save(shot));
        QVERIFY2(Inked(kiosk_->findChild<QLabel*>("lblName")->grab().toImage()) > 100,
                 qPrintable(shot));

        // The same code again says "already signed in", in a look of its own beside the
        // success's, sound or no sound.
        auto* result = kiosk_->findChild<QLabel*>("lblResult");
        QCOMPARE(result->property("outcome").toString(), QStringLiteral("done"));
        QCOMPARE(result->text(), QString::fromStdString(p.name + "签到成功！"));
        const QString doneStyle = result->styleSheet();
        scan(QString::fromStdString(p.empNo));
        QCOMPARE(fixture_->Prompter().sounds, QStringList{"yjqd.wav"});
        QCOMPARE(signedBy(p.empNo), std::string("1|admin"));
        QVERIFY(result->isVisible());
        QCOMPARE(result->property("outcome").toString(), QStringLiteral("already"));
        QCOMPARE(result->text(), QString::fromStdString(p.name + "已经签到，不要重复签到！"));
        QVERIFY(result->styleSheet() != doneStyle);
        QVERIFY(kiosk_->rect().contains(result->geometry()));
        if (const QByteArray shots = qgetenv("MARLOX_SCREENSHOT_DIR"); !shots.isEmpty())
            kiosk_->grab().save(QString::fromLocal8Bit(shots) + "/kiosk-already.png");
    }

    // A meeting deleted while the kiosk runs on it: a guest's sign-in says that the meeting is
    // gone, never to try again.
    void aDeletedMeetingIsToldAsGone()
    {
        const std::string gone =
            std::to_string(test::MakeMeeting(*fixture_, "删除的会议（自助）", 2));
        const auto cleanUp = qScopeGuard(
            [&] { fixture_->Sql().Query("DELETE FROM participants WHERE MeetingId=" + gone); });
        kiosk_.reset();
        fixture_->App().gMeetingId = std::stoi(gone);
        kiosk_ = std::make_unique<TfrmSelfSignIn>(fixture_->App(), settings_, "admin");
        kiosk_->show();
        fixture_->Sql().Query("DELETE FROM meeting WHERE id=" + gone);
        const auto p = person(1);
        scan(QString::fromStdString(p.empNo));
        QCOMPARE(text("lblResult"),
                 QString::fromStdString(p.name + "签到失败，本次签到的会议已不存在！"));
        QCOMPARE(text("lblStation"), QStringLiteral("签到失败，本次签到的会议已不存在！"));
    }

    // A lookup that cannot read the database is told on the screen, not in a box: the next
    // guest's scan is not taken by it and signs in.
    void aFailedLookupTakesNoScan()
    {
        openKiosk();
        TDBAccessor& dba = fixture_->App().DBA;
        const std::string database = dba.TargetDatabaseId();
        dba.SetTargetDatabaseId("no_such_database");
        const auto before = fixture_->Ui().Messages().size();
        scan(QString::fromStdString(person(11).empNo));
        dba.SetTargetDatabaseId(database);
        QCOMPARE(fixture_->Ui().Messages().size(), before);
        auto* result = kiosk_->findChild<QLabel*>("lblResult");
        QCOMPARE(result->text(), QStringLiteral("读取人员信息失败，请稍后再试！"));
        QCOMPARE(result->property("outcome").toString(), QStringLiteral("failed"));
        QVERIFY(text("lblName").isEmpty());
        const auto p = person(12);
        scan(QString::fromStdString(p.empNo));
        QCOMPARE(signedBy(p.empNo), std::string("1|admin"));
        QCOMPARE(result->property("outcome").toString(), QStringLiteral("done"));
    }

    // A card that cannot be read (no identity number) is said to be so; nobody is greeted.
    void anUnreadableCardSaysSo()
    {
        settings_.gEnableIdCard = true;
        openKiosk();
        scan(QString::fromStdString(person(13).empNo));
        QVERIFY(!text("lblName").isEmpty());
        sim_->Place(person(14).name, "男", "", "杭州市");
        reader()->tmr1Timer();
        settings_.gEnableIdCard = false;
        const QString said = QString::fromUtf8(kUnreadableCardText);
        QCOMPARE(text("lblStation"), said);
        QCOMPARE(text("lblResult"), said);
        QVERIFY(text("lblName").isEmpty());
        QCOMPARE(signedBy(person(14).empNo), std::string("0"));
        QVERIFY(reader()->IsPolling());
    }

    void anUnknownCodeIsRefusedAndAddsNobody_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("unknown") << "00000-unknown";
        QTest::newRow("quote injection") << "' or '1'='1";
        QTest::newRow("person of no meeting") << "@40";
    }
    void anUnknownCodeIsRefusedAndAddsNobody()
    {
        QFETCH(QString, code);
        if (code.startsWith('@'))
            code = QString::fromStdString(person(code.mid(1).toInt()).empNo);
        settings_.gIsAddInfoIdCardSign = true;
        openKiosk();
        const std::string before = test::Value(
            *fixture_, "SELECT CONCAT(COUNT(*), '|', (SELECT SUM(IsSign) FROM participants)) "
                       "FROM employee");
        scan(code);
        QCOMPARE(fixture_->Prompter().sounds, QStringList{"bschry.wav"});
        QVERIFY(text("lblName").isEmpty());
        QVERIFY(text("lblStation").isEmpty());
        QCOMPARE(test::Value(*fixture_, "SELECT CONCAT(COUNT(*), '|', (SELECT SUM(IsSign) FROM "
                                        "participants)) FROM employee"),
                 before);
        settings_.gIsAddInfoIdCardSign = false;
    }

    // A code that finds nobody takes the last guest off the screen; a failure in the status
    // line is read from afar and shown whole.
    void aStrangerSeesNoEarlierGuestAndFailuresAreReadable()
    {
        openKiosk();
        scan(QString::fromStdString(person(9).empNo));
        QVERIFY(!text("lblName").isEmpty());
        scan(QStringLiteral("00000-unknown"));
        QVERIFY(text("lblName").isEmpty() && text("lblCompany").isEmpty());
        QVERIFY(kiosk_->findChild<QLabel*>("lblNotice")->isVisible());

        settings_.gPrintCard = true;
        kiosk_->PrintCard = [](const std::string&, QString& message) {
            message = QStringLiteral("print error:没有安装打印机（设置的打印机序号为 0），"
                                     "请安装打印机后在系统设置中选择");
            return false;
        };
        scan(QString::fromStdString(person(10).empNo));
        settings_.gPrintCard = false;
        auto* line = kiosk_->findChild<QLabel*>("lblStation");
        QVERIFY(text("lblStation").startsWith("print error:"));
        line->ensurePolished();
        QVERIFY(line->fontInfo().pixelSize() >= 20);
        QVERIFY(kiosk_->rect().contains(line->geometry()));
        QVERIFY2(line->heightForWidth(line->width()) <= line->height(),
                 qPrintable(QStringLiteral("%1 of %2")
                                .arg(line->heightForWidth(line->width()))
                                .arg(line->height())));
    }

    void aCardOnTheReaderSignsInAndAnUnknownHolderIsAdded()
    {
        settings_.gEnableIdCard = true;
        settings_.gIsAddInfoIdCardSign = true;
        openKiosk();
        QCOMPARE(text("lblStation"), QStringLiteral(" 读卡器连接在USB 1001 上"));
        const auto p = person(6);
        sim_->Place(p.name, "男", p.idNo, "杭州市", photo_.toStdString());
        reader()->tmr1Timer();
        QCOMPARE(text("lblName"), QString::fromStdString(p.name));
        QCOMPARE(signedBy(p.empNo), std::string("1|admin"));
        QVERIFY(reader()->IsPolling());

        sim_->Place("自助新人", "女", "330106199909091111", "杭州市滨江区", photo_.toStdString());
        reader()->tmr1Timer();
        // The holder is added, not signed in: no greeting, not even the previous guest's.
        QCOMPARE(text("lblStation"), QStringLiteral("添加人员信息成功！"));
        QCOMPARE(text("lblName"), QString());
        QCOMPARE(text("lblEmpNo"), QString());
        const std::string state = "SELECT CONCAT(p.IsSign, '|', e.Photo IS NOT NULL) FROM employee "
                                  "e JOIN participants p ON p.EmpNo=e.EmpNo AND p.MeetingId=" +
                                  std::to_string(meeting_) + " WHERE e.IdNo='330106199909091111'";
        QCOMPARE(test::Value(*fixture_, state), std::string("0|1"));
        // The next read of the card signs the holder in and greets.
        sim_->Place("自助新人", "女", "330106199909091111", "杭州市滨江区", photo_.toStdString());
        reader()->tmr1Timer();
        QCOMPARE(text("lblName"), QStringLiteral("自助新人"));
        QCOMPARE(test::Value(*fixture_, state), std::string("1|1"));

        // "退出" closes the kiosk and its reader.
        kiosk_->findChild<QAction*>("UI1")->trigger();
        QVERIFY(!kiosk_->isVisible());
        QVERIFY(sim_->Calls().find("Syn_ClosePort(1001)") != std::string::npos);
        settings_.gEnableIdCard = false;
        settings_.gIsAddInfoIdCardSign = false;
    }

    // A server that stops answering (SIGSTOP): the kiosk shows the waiting state, with the busy
    // cursor and the desk's time-out on its requests, before the lookup can be answered; after
    // that time-out it says that the server did not answer, and greets nobody.
    void aStoppedServerShowsTheWaitBeforeTheAnswer()
    {
        settings_.gDeskTimeout = 2;
        openKiosk();
        QVERIFY(QTest::qWaitForWindowExposed(kiosk_.get()));
        scan(QString::fromStdString(person(15).empNo));
        auto* result = kiosk_->findChild<QLabel*>("lblResult");
        QCOMPARE(result->property("outcome").toString(), QStringLiteral("done"));
        struct Painted {
            QString outcome;
            bool busy;
            int timeout;
        };
        std::vector<Painted> painted;
        test::PaintWatch watch([&] {
            const QCursor* cursor = QGuiApplication::overrideCursor();
            painted.push_back({result->property("outcome").toString(),
                               cursor && cursor->shape() == Qt::BusyCursor,
                               fixture_->App().DBA.TaskTimeout()});
        });
        result->installEventFilter(&watch);
        const pid_t server = fixture_->ServerPid();
        QVERIFY(server > 0);
        QVERIFY(test::StopProcess(server));
        auto resume = qScopeGuard([server] { ::kill(server, SIGCONT); });
        // Every paint during the scan comes before the stopped server can answer.
        scan(QString::fromStdString(person(16).empNo));
        resume.dismiss();
        ::kill(server, SIGCONT);
        result->removeEventFilter(&watch);
        settings_.gDeskTimeout = 10;

        QVERIFY(!painted.empty());
        QCOMPARE(painted.front().outcome, QStringLiteral("waiting"));
        QVERIFY(painted.front().busy);
        QCOMPARE(painted.front().timeout, 2);
        QCOMPARE(result->text(), QStringLiteral("服务器没有应答，请稍后再试！"));
        QCOMPARE(result->property("outcome").toString(), QStringLiteral("failed"));
        QVERIFY(text("lblName").isEmpty());
        QVERIFY(!QGuiApplication::overrideCursor());
        QVERIFY(fixture_->App().DBA.TaskTimeout() != 2);
    }

    // At a door's 1920 x 1080 screen with the notice 60 pixels from the top: the outcome of a
    // stranger and of a guest covers nothing of the greeting, a photo keeps its shape in its
    // frame, and the status line reads at least 4.5:1 against what is behind its text.
    void theGreetingStaysUncoveredAndTheStatusLineReads()
    {
        const TProgramSettings saved = settings_;
        const auto restore = qScopeGuard([&] { settings_ = saved; });
        settings_.gNotice = "欢迎您的光临！";
        settings_.gNoticeTop = 60;
        settings_.gShowPhoto = true;
        settings_.gPhotoLeft = 120;
        settings_.gPhotoTop = 220;
        settings_.gPhotoWidth = 270;
        settings_.gPhotoHeight = 360;
        settings_.gNameLeft = settings_.gEmpNoLeft = settings_.gCompanyLeft = 460;
        settings_.gNameTop = 240;
        settings_.gEmpNoTop = 380;
        settings_.gCompanyTop = 470;
        openKiosk();
        QCOMPARE(kiosk_->size(), QSize(1920, 1080));
        const QByteArray shots = qgetenv("MARLOX_SCREENSHOT_DIR");
        auto* notice = kiosk_->findChild<QLabel*>("lblNotice");
        auto* result = kiosk_->findChild<QLabel*>("lblResult");
        auto* line = kiosk_->findChild<QLabel*>("lblStation");

        scan(QStringLiteral("00000-unknown"));
        QCOMPARE(result->text(), QStringLiteral("不是参会人员！"));
        QVERIFY(notice->isVisible() && result->isVisible());
        QVERIFY(!result->geometry().intersects(notice->geometry()));
        QVERIFY(kiosk_->rect().contains(result->geometry()));
        ShowStationText(line, QStringLiteral("签到失败，请重新签到！"));
        QVERIFY(!line->geometry().intersects(notice->geometry()));
        QVERIFY(!line->geometry().intersects(result->geometry()));
        const QImage status = kiosk_->grab(line->geometry()).toImage();
        QVERIFY2(TextContrast(status) >= 4.5, qPrintable(QString::number(TextContrast(status))));
        if (!shots.isEmpty())
            kiosk_->grab().save(QString::fromLocal8Bit(shots) + "/kiosk-stranger-1080.png");

        // A guest with a photo of another shape than its frame.
        const auto p = person(17);
        QImage face(358, 441, QImage::Format_RGB32);
        face.fill(QColor(0, 160, 0));
        QVERIFY(QDir().mkpath(folder_.filePath("photo")));
        QVERIFY(face.save(folder_.filePath("photo/" + QString::fromStdString(p.empNo) + ".jpg")));
        scan(QString::fromStdString(p.empNo));
        QCOMPARE(result->property("outcome").toString(), QStringLiteral("done"));
        QVERIFY(line->text().isEmpty());  // the stranger's failure is not this guest's
        for (const char* name : {"imgPhoto", "lblName", "lblEmpNo"})
            QVERIFY2(!result->geometry().intersects(kiosk_->findChild<QLabel*>(name)->geometry()),
                     name);
        auto* photo = kiosk_->findChild<QLabel*>("imgPhoto");
        const QRect shown = GreenBox(photo->grab().toImage());
        QVERIFY2(std::abs(shown.width() - 270) <= 2 &&
                     std::abs(shown.height() - 270 * 441 / 358) <= 3,
                 qPrintable(QStringLiteral("%1 x %2").arg(shown.width()).arg(shown.height())));
        if (!shots.isEmpty())
            kiosk_->grab().save(QString::fromLocal8Bit(shots) + "/kiosk-guest-1080.png");
    }

    void theScreenClearsAfterTheRefreshTime()
    {
        openKiosk();
        // The display count starts with the kiosk and runs on across lookups.
        kiosk_->tmr2Timer();
        kiosk_->tmr2Timer();
        scan(QString::fromStdString(person(8).empNo));
        QVERIFY(!text("lblName").isEmpty());
        for (int second = 2; second < settings_.gRefreshTime; ++second)
            kiosk_->tmr2Timer();
        QVERIFY(!text("lblName").isEmpty());
        kiosk_->tmr2Timer();
        QVERIFY(text("lblName").isEmpty());
        QVERIFY(kiosk_->findChild<QLabel*>("lblNotice")->isVisible());
        QVERIFY(!kiosk_->IsCounting());
    }

private:
    struct Person {
        std::string empNo, name, idNo;
    };
    Person person(int employeeId) const
    {
        const auto row = fixture_->Sql()
                             .Query("SELECT EmpNo, Name, IdNo FROM employee WHERE employeeid=" +
                                    std::to_string(employeeId))
                             .rows.at(0);
        return {*row[0], *row[1], *row[2]};
    }
    std::string signedBy(const std::string& empNo) const
    {
        return test::Value(*fixture_,
                           "SELECT CONCAT_WS('|', IsSign, operatorid) FROM participants WHERE "
                           "MeetingId=" +
                               std::to_string(meeting_) + " AND EmpNo='" + empNo + "'");
    }
    void openKiosk()
    {
        kiosk_.reset();
        fixture_->App().gMeetingId = meeting_;
        kiosk_ = std::make_unique<TfrmSelfSignIn>(fixture_->App(), settings_, "admin");
        kiosk_->show();
        QVERIFY(kiosk_->findChild<QLabel*>("lblNotice")->isVisible());
        QCOMPARE(kiosk_->findChild<QLineEdit*>("edtCardNo")->width(), 0);
        fixture_->Prompter().sounds.clear();
    }
    void scan(const QString& code)
    {
        fixture_->Prompter().sounds.clear();
        auto* box = kiosk_->findChild<QLineEdit*>("edtCardNo");
        box->setText(code);
        QTest::keyClick(box, Qt::Key_Return);
    }
    QString text(const char* name) const { return kiosk_->findChild<QLabel*>(name)->text(); }
    TIdCardReader* reader() const { return kiosk_->findChild<TIdCardReader*>("idCardReader"); }

    std::unique_ptr<test::ClientFixture> fixture_;
    std::unique_ptr<test::SimReader> sim_;
    QTemporaryDir folder_;
    QString photo_;
    TProgramSettings settings_;
    std::unique_ptr<TfrmSelfSignIn> kiosk_;
    int meeting_ = 0;
};

QTEST_MAIN(KioskTest)
#include "KioskTest.moc"
