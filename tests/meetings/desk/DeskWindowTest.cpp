// The sign-in desk window driven by its object names against the application server: choosing
// the meeting, signing in by each key, a second sign-in, sign-out, texts that find nobody,
// numbering, undo, totals and charts, paging, the notice and the card's rendering.
#include <QAction>
#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPieSeries>
#include <QPieSlice>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QValueAxis>

#include <QCursor>
#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>

#include "client/SmsNoticeSender.h"
#include "link/task/TaskNumbers.h"
#include "meetings/signin/ScanTaker.h"
#include "meetings/signin/SignNotice.h"
#include "meetings/desk/DeskCompanions.h"
#include "meetings/desk/TfrmIdCardSign.h"
#include "meetings/persons/PersonPages.h"
#include "messaging/sms/TfrmSmsMass.h"
#include "shell/records/KeptRecords.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/ui/ShellUi.h"
#include "tests/meetings/support/DeskTestSupport.h"
#include "tests/meetings/support/PaintWatch.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/Patience.h"
#include "tests/support/ScriptedHttpPeer.h"
#include "tests/support/TaskPeer.h"
#include "tests/support/client/ListColumns.h"

using namespace marlox;

namespace {

// Records the notices the desk sends (on the desk's notice thread) and answers with a set reply
// code; while held, the answer waits as a gateway that does not answer would.
class RecordingNoticeSender : public TSignNoticeSender {
public:
    int SendSignNotice(std::string_view account, std::string_view, std::string_view mobile,
                       std::string_view text) override
    {
        std::unique_lock lock(mutex_);
        sent_.push_back({std::string(account), std::string(mobile), std::string(text)});
        released_.wait(lock, [&] { return !held_; });
        return reply_;
    }
    struct Sent {
        std::string account, mobile, text;
    };
    std::vector<Sent> Sent_() const
    {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    void SetReply(int code)
    {
        std::lock_guard lock(mutex_);
        reply_ = code;
    }
    void Hold(bool held)
    {
        {
            std::lock_guard lock(mutex_);
            held_ = held;
        }
        released_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::vector<Sent> sent_;
    int reply_ = kNoticeAccepted;
    bool held_ = false;
};

struct Person {
    std::string EmpNo, Name, Mobile, IdNo;
};

// A loopback SMS gateway that accepts every notice and holds its answer to the notice numbered
// `held` (from 1) until released: a gateway as slow as the test needs.
class HeldGateway {
public:
    explicit HeldGateway(int held) : held_(held) {}
    ~HeldGateway() { Release(); }

    /// The program's notice sender, on this gateway, with the account of `settings`.
    std::unique_ptr<TSmsNoticeSender> Sender(TProgramSettings& settings)
    {
        context_ = std::make_unique<TMessagingContext>(TMessagingContext{settings, {}, {}, {}});
        context_->Services.WebHost = peer_.BaseUrl();
        context_->Timeouts.Notice.Total = std::chrono::seconds(60);  // longer than any hold
        return std::make_unique<TSmsNoticeSender>(*context_);
    }
    int Calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void Release()
    {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
    }

private:
    test::PeerAction Answer()
    {
        std::unique_lock lock(mutex_);
        if (++calls_ == held_)
            wake_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; });
        return test::PeerAction::Reply("1,ok");
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    int calls_ = 0;
    bool released_ = false;
    const int held_;
    std::unique_ptr<TMessagingContext> context_;
    test::ScriptedHttpPeer peer_{[this](const test::PeerRequest&) { return Answer(); }};
};

// The smallest rectangle that holds every pixel `inked` accepts.
template <typename Inked>
QRect InkedBox(const QImage& image, Inked inked)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (inked(image.pixelColor(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

}  // namespace

class DeskWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        QVERIFY(folder_.isValid());
        fixture_->App().gAppPath = folder_.path() + "/";
        settings_.gPlaySound = true;
        settings_.gSmsNotice = true;
        settings_.gSmsSerialNumber = "desk-account";
        settings_.gSmsTemplate = "{Name}您好，您的座位是{GroupNo}";
        settings_.gVoiceTemplate = "尊敬的{Name}您好，活动签到成功";
        settings_.gDepTotal = true;
        settings_.gIsShowMobile = true;
        settings_.gColList = "1111111111111111111111111";
        settings_.gC1Caption = "是否缴费";
        meeting_ = test::MakeMeeting(*fixture_, "桌面签到测试", 101);
        RegisterPersonPages(fixture_->App(), settings_, nullptr);  // 录入人员's editor
    }
    void cleanupTestCase()
    {
        desk_.reset();
        fixture_.reset();
    }
    void init()
    {
        fixture_->Prompter().sounds.clear();
        fixture_->Prompter().spoken.clear();
    }

    void signsInByPersonNumberAndEnter()
    {
        const Person p = guest(9);
        startDesk(meeting_);
        enter(QString::fromStdString(p.EmpNo));
        QCOMPARE(text("lblEmpNo"), QString::fromStdString(p.EmpNo));
        QCOMPARE(text("lblName"), QString::fromStdString(p.Name));
        QCOMPARE(text("lblInfomation"),
                 QString::fromStdString(p.Name + "（" + p.EmpNo + "）签到成功！"));
        QCOMPARE(rowOf(p.EmpNo), std::string("1|admin|0"));
        QCOMPARE(fixture_->Prompter().sounds, QStringList{"qdcg.wav"});
        QVERIFY(desk_->findChild<QLineEdit*>("edtCardNo")->text().isEmpty());
        QVERIFY(!desk_->findChild<QLabel*>("img2")->pixmap().isNull());

        // The notice went to the person's mobile with the filled template, and was recorded
        // for this meeting.
        QTRY_COMPARE_WITH_TIMEOUT(desk_->NoticesPending(), 0, test::kPatienceMs);
        const auto sent = notices_.Sent_();
        QCOMPARE(sent.size(), std::size_t(1));
        QCOMPARE(sent[0].mobile, p.Mobile);
        QVERIFY(sent[0].text.rfind(p.Name + "您好", 0) == 0);
        QCOMPARE(test::Value(*fixture_, "SELECT IsSend FROM participants WHERE MeetingId=" +
                                            std::to_string(meeting_) + " AND EmpNo='" + p.EmpNo +
                                            "'"),
                 std::string("1"));
        QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM smslog WHERE CardId='" + p.EmpNo +
                                            "' AND Content='" + sent[0].text + "'"),
                 std::string("1"));
    }

    void theSameInputAgainSaysAlreadySignedIn()
    {
        const Person p = person(9);
        const std::string before = test::Value(*fixture_, signedRowSql(p.EmpNo));
        enter(QString::fromStdString(p.EmpNo));
        QCOMPARE(text("lblInfomation"),
                 QString::fromStdString(p.Name + "（" + p.EmpNo + "）已经签到，不要重复签到！"));
        QCOMPARE(fixture_->Prompter().sounds, QStringList{"yjqd.wav"});
        QCOMPARE(test::Value(*fixture_, signedRowSql(p.EmpNo)), before);
        QCOMPARE(notices_.Sent_().size(), std::size_t(1));
    }

    void signsOut()
    {
        const Person p = person(9);
        desk_->findChild<QRadioButton*>("rbSignOut")->click();
        enter(QString::fromStdString(p.EmpNo));
        QCOMPARE(text("lblInfomation"),
                 QString::fromStdString(p.Name + "（" + p.EmpNo + "）签退成功！"));
        QCOMPARE(fixture_->Prompter().sounds, QStringList{"qtcg.wav"});
        enter(QString::fromStdString(p.EmpNo));
        QCOMPARE(text("lblInfomation"),
                 QString::fromStdString(p.Name + "（" + p.EmpNo + "）已经签退！"));
        QCOMPARE(fixture_->Prompter().sounds, QStringList{"yjqt.wav"});
        QCOMPARE(test::Value(*fixture_, "SELECT IsOut FROM participants WHERE MeetingId=" +
                                            std::to_string(meeting_) + " AND EmpNo='" + p.EmpNo +
                                            "'"),
                 std::string("1"));
        desk_->findChild<QRadioButton*>("rbSignIn")->click();
    }

    void mobileIdentityNumberAndChineseNameFindThePerson_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("mobile") << 0;
        QTest::newRow("identity number") << 1;
        QTest::newRow("Chinese name") << 2;
    }
    void mobileIdentityNumberAndChineseNameFindThePerson()
    {
        QFETCH(int, key);
        const Person p = person(10 + key);
        auto* box = desk_->findChild<QLineEdit*>("edtCardNo");
        box->setFocus();
        if (key == 2) {
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString::fromStdString(p.Name),
                                Qt::NoModifier);
            QCOMPARE(box->text(), QString::fromStdString(p.Name));
            QTest::keyClick(box, Qt::Key_Return);
        } else {
            enter(QString::fromStdString(key == 0 ? p.Mobile : p.IdNo));
        }
        QCOMPARE(text("lblEmpNo"), QString::fromStdString(p.EmpNo));
        QCOMPARE(rowOf(p.EmpNo).substr(0, 2), std::string("1|"));
    }

    void textsThatAreNoParticipantFindNobodyAndChangeNothing_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("quote injection") << "' or '1'='1";
        QTest::newRow("unknown") << "no such person";
        QTest::newRow("person of another meeting") << "@200";
    }
    void textsThatAreNoParticipantFindNobodyAndChangeNothing()
    {
        QFETCH(QString, input);
        if (input.startsWith('@'))
            input = QString::fromStdString(person(input.mid(1).toInt()).EmpNo);
        const std::string before = test::Value(
            *fixture_,
            "SELECT CONCAT(SUM(IsSign), '|', SUM(IsOut), '|', COUNT(*)) FROM participants");
        enter(input);
        QCOMPARE(text("lblInfomation"), QStringLiteral("不是参会人员！"));
        QCOMPARE(fixture_->Prompter().sounds, QStringList{"bschry.wav"});
        QVERIFY(text("lblEmpNo").isEmpty());  // no earlier guest stands beside the refusal
        QVERIFY(!desk_->findChild<QPushButton*>("btn10")->isEnabled());
        QCOMPARE(test::Value(*fixture_,
                             "SELECT CONCAT(SUM(IsSign), '|', SUM(IsOut), '|', COUNT(*)) "
                             "FROM participants"),
                 before);
    }

    void countsAndChartsFollowTheSignIns()
    {
        // Persons 9..12 are signed in by now, of 101 participants.
        desk_->findChild<QPushButton*>("btn15")->click();
        QCOMPARE(text("lblTotal"), QStringLiteral("101"));
        QCOMPARE(text("lblIsSign"), QStringLiteral("4"));
        QCOMPARE(text("lblNoSign"), QStringLiteral("97"));
        const auto slices = desk_->PieSeries()->slices();
        QCOMPARE(slices.size(), 2);
        QCOMPARE(slices[0]->label(), QStringLiteral("已签到人数"));
        QCOMPARE(slices[0]->value(), 4.0);
        QCOMPARE(slices[1]->value(), 97.0);
        QCOMPARE(desk_->findChild<QTableWidget*>("listgrid")->rowCount(), 4);

        desk_->findChild<QPushButton*>("btn13")->click();
        const auto sets = desk_->BarSeries()->barSets();
        QCOMPARE(sets.size(), 2);
        double total = 0, signedCount = 0;
        for (int i = 0; i < sets[0]->count(); ++i) {
            total += sets[0]->at(i);
            signedCount += sets[1]->at(i);
        }
        QCOMPARE(total, 101.0);
        QCOMPARE(signedCount, 4.0);
        // Bars at each category's position on a value axis that reaches the largest of them.
        const auto axes = desk_->BarSeries()->attachedAxes();
        QCOMPARE(axes.size(), 2);
        double largest = 0;
        for (int i = 0; i < sets[0]->count(); ++i)
            largest = std::max(largest, sets[0]->at(i));
        for (QAbstractAxis* axis : axes) {
            if (auto* values = qobject_cast<QValueAxis*>(axis)) {
                QCOMPARE(values->min(), 0.0);
                QVERIFY(values->max() >= largest);
            } else {
                QCOMPARE(qobject_cast<QBarCategoryAxis*>(axis)->count(), sets[0]->count());
            }
        }
        QVERIFY(text("lblDepTotal").contains(QStringLiteral("参会人数：  ")));
    }

    void pagesOf50AndTheFirstPageButton()
    {
        auto* grid = desk_->findChild<QTableWidget*>("ListGrid1");
        QCOMPARE(desk_->findChild<QLineEdit*>("edtAllPages")->text(), QStringLiteral("3"));
        QCOMPARE(grid->rowCount(), 50);
        QCOMPARE(text("lblemptotal"), QStringLiteral("记录数：101"));
        desk_->findChild<QPushButton*>("btn8")->click();
        QCOMPARE(desk_->findChild<QLineEdit*>("edtCurrentPage")->text(), QStringLiteral("3"));
        QCOMPARE(grid->rowCount(), 1);
        desk_->findChild<QPushButton*>("btn6")->click();
        QCOMPARE(desk_->CurrentPage11, 2);
        desk_->findChild<QPushButton*>("btn8")->click();
        desk_->findChild<QPushButton*>("btn5")->click();
        QCOMPARE(desk_->CurrentPage11, 1);
        QCOMPARE(grid->rowCount(), 50);
    }

    void searchEscapesLikePatterns()
    {
        auto* grid = desk_->findChild<QTableWidget*>("ListGrid1");
        desk_->findChild<QComboBox*>("cbb1")->setCurrentIndex(2);  // 人员编号
        auto* search = desk_->findChild<QLineEdit*>("edt1");
        search->setText("%");
        desk_->findChild<QPushButton*>("btn12")->click();
        QCOMPARE(text("lblemptotal"), QStringLiteral("记录数：0"));
        search->setText(QString::fromStdString(person(9).EmpNo));
        desk_->findChild<QPushButton*>("btn12")->click();
        QCOMPARE(text("lblemptotal"), QStringLiteral("记录数：1"));
        QCOMPARE(grid->item(0, 0)->text(), QString::fromStdString(person(9).EmpNo));
    }

    void undoSignInFromTheParticipantList()
    {
        auto* grid = desk_->findChild<QTableWidget*>("ListGrid1");
        grid->setCurrentCell(0, 0);
        // The operator's own question is the only box; the outcome is told in the status line.
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        const auto before = fixture_->Ui().Messages().size();
        desk_->findChild<QAction*>("N4")->trigger();
        const auto messages = fixture_->Ui().Messages();
        QCOMPARE(messages.size(), before + 1);
        QCOMPARE(messages[before].text, QStringLiteral("您确定要撤销该人员的签到吗？"));
        QVERIFY(messages[before].enterRefuses);
        QCOMPARE(text("lblStation"), QStringLiteral("撤销签到成功！"));
        QCOMPARE(rowOf(person(9).EmpNo).substr(0, 2), std::string("0|"));
    }

    // The lists, totals and filter boxes show what the database and the list hold: after a
    // sign-in, after an undo, and after each filter.
    void viewsFollowSignInsUndoAndFilters()
    {
        const Person p = guest(51);
        startDesk(meeting_);
        // At open the list holds every participant, and the filter says so.
        QVERIFY(desk_->findChild<QRadioButton*>("rbShowAll")->isChecked());
        desk_->findChild<QRadioButton*>("rbShowSigned")->click();
        const int listed = text("lblemptotal").section(QStringLiteral("："), 1).toInt();
        const int signedBefore = text("lblIsSign").toInt();
        enter(QString::fromStdString(p.EmpNo));
        QCOMPARE(text("lblemptotal"), QStringLiteral("记录数：%1").arg(listed + 1));
        QCOMPARE(text("lblIsSign").toInt(), signedBefore + 1);

        auto* grid = desk_->findChild<QTableWidget*>("ListGrid1");
        int shown = -1;
        for (int row = 0; row < grid->rowCount(); ++row)
            if (grid->item(row, 0)->text() == QString::fromStdString(p.EmpNo))
                shown = row;
        QVERIFY(shown >= 0);
        grid->setCurrentCell(shown, 0);
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        desk_->findChild<QAction*>("N4")->trigger();
        QCOMPARE(rowOf(p.EmpNo).substr(0, 2), std::string("0|"));
        QCOMPARE(text("lblemptotal"), QStringLiteral("记录数：%1").arg(listed));
        QCOMPARE(text("lblIsSign").toInt(), signedBefore);
        QVERIFY(text("lblInfomation").isEmpty());
        for (int row = 0; row < desk_->findChild<QTableWidget*>("listgrid")->rowCount(); ++row)
            QVERIFY(desk_->findChild<QTableWidget*>("listgrid")->item(row, 0)->text() !=
                    QString::fromStdString(p.EmpNo));

        // A category replaces the sign-state filter; a search replaces both.
        auto* categories = desk_->findChild<QComboBox*>("cbbDepName");
        QVERIFY(categories->count() > 1);
        categories->setCurrentIndex(1);
        emit categories->activated(1);
        QVERIFY(desk_->findChild<QRadioButton*>("rbShowAll")->isChecked());
        desk_->findChild<QRadioButton*>("rbShowUnsigned")->click();
        QCOMPARE(categories->currentIndex(), 0);
        categories->setCurrentIndex(1);
        emit categories->activated(1);
        desk_->findChild<QLineEdit*>("edt1")->setText(QString::fromStdString(p.EmpNo));
        desk_->findChild<QPushButton*>("btn12")->click();
        QCOMPARE(categories->currentIndex(), 0);
        QVERIFY(desk_->findChild<QRadioButton*>("rbShowAll")->isChecked());
    }

    // Signed in, already signed in and not a participant: three colours, large, seen from
    // any tab.
    void outcomesDifferAtAGlanceFromAnyTab()
    {
        const Person p = guest(61);
        startDesk(meeting_);
        desk_->findChild<QTabWidget*>("pgc1")->setCurrentIndex(1);
        auto* line = desk_->findChild<QLabel*>("lblInfomation");
        QStringList styles;
        for (const auto& [input, outcome] : {std::pair{p.EmpNo, "done"},
                                             {p.EmpNo, "already"},
                                             {std::string("9999999"), "stranger"}}) {
            enter(QString::fromStdString(input));
            QVERIFY(line->isVisible());
            QCOMPARE(line->property("outcome").toString(), QString::fromLatin1(outcome));
            line->ensurePolished();
            QVERIFY(line->fontInfo().pixelSize() >= 20);
            styles << line->styleSheet();
            if (const QByteArray shots = qgetenv("MARLOX_SCREENSHOT_DIR"); !shots.isEmpty())
                desk_->grab().save(QString::fromLocal8Bit(shots) + "/desk-" + outcome + ".png");
        }
        QCOMPARE(text("lblInfomation"), QStringLiteral("不是参会人员！"));
        styles.removeDuplicates();
        QCOMPARE(styles.size(), 3);
    }

    void numberingGivesOneTwoThree()
    {
        settings_.gIsSignNumber = true;
        const int meeting = test::MakeMeeting(*fixture_, "桌面签到编号", 3);
        startDesk(meeting);
        for (int i = 1; i <= 3; ++i) {
            const Person p = person(i);
            enter(QString::fromStdString(p.EmpNo));
            QCOMPARE(text("lblNum"), QString::number(i));
            QCOMPARE(test::Value(*fixture_, "SELECT number FROM participants WHERE MeetingId=" +
                                                std::to_string(meeting) + " AND EmpNo='" + p.EmpNo +
                                                "'"),
                     std::to_string(i));
        }
        settings_.gIsSignNumber = false;
    }

    void theCardIsDrawnWithText()
    {
        startDesk(meeting_);
        enter(QString::fromStdString(person(20).EmpNo));
        QWidget* card = desk_->findChild<QWidget*>("pnlCard");
        QVERIFY(card);
        auto* name = desk_->findChild<QLabel*>("lblName");
        const QImage image = name->grab().toImage();
        QVERIFY(!image.isNull());
        const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += image.pixel(x, y) != background;
        QVERIFY2(inked > 20, qPrintable(QString::number(inked)));

        // Under a real X server (xvfb-run with QT_QPA_PLATFORM=xcb) the whole screen can be
        // kept for a look: MARLOX_DESK_SCREENSHOT names the PNG file that `import` writes.
        const QString shot = qEnvironmentVariable("MARLOX_DESK_SCREENSHOT");
        if (!shot.isEmpty()) {
            desk_->showMaximized();
            QTest::qWait(500);
            QCOMPARE(QProcess::execute("import", {"-window", "root", shot}), 0);
        }
    }

    // On a 1024 x 768 screen, less a title bar and a panel, every control of the desk stays in
    // reach: the window can be that small and nothing it holds lies outside it.
    void theWholeDeskFitsASmallScreen()
    {
        startDesk(meeting_);
        enter(QString::fromStdString(person(21).EmpNo));
        const QSize small(1024, 700);
        const QSize least = desk_->minimumSizeHint().expandedTo(desk_->minimumSize());
        QVERIFY2(least.width() <= small.width() && least.height() <= small.height(),
                 qPrintable(QStringLiteral("%1 x %2").arg(least.width()).arg(least.height())));
        // It opened no larger than the screen (the offscreen one is smaller still).
        const QSize screen = desk_->screen()->availableGeometry().size();
        QVERIFY(desk_->width() <= std::max(screen.width(), least.width()));
        QVERIFY(desk_->height() <= std::max(screen.height(), least.height()));
        desk_->resize(small);
        desk_->layout()->activate();
        QCoreApplication::processEvents();
        for (const char* name :
             {"cbbMeeting", "edtCardNo", "btn9", "btn2", "btn3", "rbSignOut", "lblInfomation",
              "img2", "lblNoSign", "btn15", "listgrid", "lblc4", "btn14"}) {
            auto* widget = desk_->findChild<QWidget*>(name);
            QVERIFY2(widget, name);
            QVERIFY2(inReach(widget), name);
        }
        // The participant list's filters and search, with room to type in.
        desk_->findChild<QTabWidget*>("pgc1")->setCurrentIndex(1);
        desk_->layout()->activate();
        QCoreApplication::processEvents();
        for (const char* name :
             {"rbShowUnsigned", "cbbDepName", "cbb1", "edt1", "btn12", "btn8", "lblemptotal"}) {
            auto* widget = desk_->findChild<QWidget*>(name);
            QVERIFY2(widget, name);
            QVERIFY2(inReach(widget), name);
        }
        QTRY_VERIFY_WITH_TIMEOUT(desk_->findChild<QLineEdit*>("edt1")->width() >= 120,
                                 test::kPatienceMs);
        // The category counts are shown whole, however the narrow tab wraps them.
        desk_->findChild<QTabWidget*>("pgc1")->setCurrentIndex(2);
        auto* counts = desk_->findChild<QLabel*>("lblDepTotal");
        QVERIFY(counts->text().count(QStringLiteral("参会人数")) >= 2);
        QTRY_VERIFY_WITH_TIMEOUT(counts->isVisible() && counts->width() > 0, test::kPatienceMs);
        QTRY_VERIFY2_WITH_TIMEOUT(counts->heightForWidth(counts->width()) <= counts->height(),
                                  qPrintable(QStringLiteral("%1 of %2")
                                                 .arg(counts->heightForWidth(counts->width()))
                                                 .arg(counts->height())),
                                  test::kPatienceMs);
        desk_->findChild<QTabWidget*>("pgc1")->setCurrentIndex(0);
    }

    // Both lists show their values whole: identity numbers, companies and times are not cut.
    void theListsShowTheirValuesWhole()
    {
        startDesk(meeting_);
        enter(QString::fromStdString(person(22).EmpNo));
        QCOMPARE(test::CutColumn(*desk_->findChild<QTableWidget*>("listgrid")), -1);
        QCOMPARE(test::CutColumn(*desk_->findChild<QTableWidget*>("ListGrid1")), -1);
    }

    // A text typed by hand that finds nobody adds nobody; a card read now whose holder is no
    // participant is added (person and participant), and the next read of the card signs in.
    void aCardHolderIsAddedButATypedTextAddsNobody()
    {
        settings_.gIsAddInfoIdCardSign = true;
        settings_.gDepId = "01";
        startDesk(meeting_);
        const std::string persons = test::Value(*fixture_, "SELECT COUNT(*) FROM employee");
        enter(QStringLiteral("nobody at all"));
        QCOMPARE(text("lblInfomation"), QStringLiteral("不是参会人员！"));
        QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM employee"), persons);

        const TCardRecord card{"持卡测试人", "男", "11010119900307123X", "北京市东城区人民路1号",
                               ""};
        desk_->CardRead(card);
        QCOMPARE(text("lblStation"), QStringLiteral("添加人员信息成功！"));
        QCOMPARE(text("lblName"), QStringLiteral("持卡测试人"));
        const std::string empNo = text("lblEmpNo").toStdString();
        QVERIFY(!empNo.empty());
        QCOMPARE(test::Value(*fixture_, "SELECT CONCAT(DepId, '|', IdNo, '|', Address) FROM "
                                        "employee WHERE EmpNo='" +
                                            empNo + "'"),
                 std::string("01|11010119900307123X|北京市东城区人民路1号"));
        QCOMPARE(rowOf(empNo).substr(0, 2), std::string("0|"));

        desk_->CardRead(card);
        QCOMPARE(text("lblInfomation"),
                 QString::fromStdString("持卡测试人（" + empNo + "）签到成功！"));
        QCOMPARE(rowOf(empNo).substr(0, 2), std::string("1|"));

        // The card served that lookup only: a typed text after it adds nobody.
        enter(QStringLiteral("still nobody"));
        QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM employee"),
                 std::to_string(std::stoi(persons) + 1));
        settings_.gIsAddInfoIdCardSign = false;
    }

    // A lookup that cannot read the database says so in the result line, not in a box that the
    // next guest's scan would close, and nothing else: a real participant is not called a
    // stranger, no stranger's sound plays, nobody is added and nobody is shown.
    void aFailedLookupSaysItFailedOnly()
    {
        const Person p = guest(33);
        settings_.gIsAddInfoIdCardSign = true;
        startDesk(meeting_);
        TDBAccessor& dba = fixture_->App().DBA;
        const std::string database = dba.TargetDatabaseId();
        dba.SetTargetDatabaseId("no_such_database");
        const auto before = fixture_->Ui().Messages().size();
        enter(QString::fromStdString(p.EmpNo));
        dba.SetTargetDatabaseId(database);
        settings_.gIsAddInfoIdCardSign = false;
        QCOMPARE(fixture_->Ui().Messages().size(), before);
        QCOMPARE(text("lblInfomation"), QStringLiteral("读取人员信息失败，请稍后再试！"));
        QCOMPARE(outcome(), QStringLiteral("failed"));
        QVERIFY(text("lblEmpNo").isEmpty());
        QVERIFY(!fixture_->Prompter().sounds.contains(QStringLiteral("bschry.wav")));
        QCOMPARE(rowOf(p.EmpNo).substr(0, 2), std::string("0|"));
    }

    // A new run shows nothing of the last one: neither its last guest and outcome nor its
    // "已结束签到！".
    void aNewRunShowsNothingOfTheLast()
    {
        const int other = test::MakeMeeting(*fixture_, "另一场签到", 3);
        const Person p = guest(85);
        startDesk(meeting_);
        enter(QString::fromStdString(p.EmpNo));
        QCOMPARE(outcome(), QStringLiteral("done"));
        desk_->findChild<QPushButton*>("btn2")->click();
        QCOMPARE(text("lblStation"), QStringLiteral("已结束签到！"));
        auto* box = desk_->findChild<QComboBox*>("cbbMeeting");
        box->setCurrentIndex(box->findData(other));
        desk_->findChild<QPushButton*>("btn1")->click();
        QCOMPARE(desk_->MeetingId, other);
        for (const char* name : {"lblInfomation", "lblStation", "lblEmpNo", "lblName", "lblNum"})
            QVERIFY2(text(name).isEmpty(), name);
        QCOMPARE(outcome(), QString());
        QVERIFY(desk_->findChild<QLabel*>("img1")->pixmap().isNull());
    }

    // The remark box holds the guest's remark only: a list read that fails leaves it as it was,
    // and with nobody on the card the in-place edits save nothing.
    void theRemarkBoxHoldsTheGuestsRemarkOnly()
    {
        startDesk(meeting_);
        const Person p = person(86);
        fixture_->Sql().Query("UPDATE employee SET Remark='素食' WHERE EmpNo='" + p.EmpNo + "'");
        enter(QString::fromStdString(p.EmpNo));
        auto* remark = desk_->findChild<QPlainTextEdit*>("mmoRemark");
        QCOMPARE(remark->toPlainText(), QStringLiteral("素食"));
        TDBAccessor& dba = fixture_->App().DBA;
        const std::string database = dba.TargetDatabaseId();
        dba.SetTargetDatabaseId("no_such_database");
        QVERIFY(!desk_->ShowIsSign());
        dba.SetTargetDatabaseId(database);
        QCOMPARE(remark->toPlainText(), QStringLiteral("素食"));

        enter(QStringLiteral("no such person"));
        auto* save = desk_->findChild<QPushButton*>("btn14");
        QVERIFY(!save->isEnabled());
        remark->setPlainText(QStringLiteral("无人的备注"));
        const auto before = fixture_->Ui().Messages().size();
        for (void (TfrmIdCardSign::*edit)() :
             {&TfrmIdCardSign::btn10Click, &TfrmIdCardSign::btn11Click,
              &TfrmIdCardSign::btn14Click}) {
            (desk_.get()->*edit)();
            QCOMPARE(text("lblStation"), QStringLiteral("请先查找人员，再保存！"));
        }
        QCOMPARE(fixture_->Ui().Messages().size(), before);
        QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM employee WHERE Remark='无人的备注'"),
                 std::string("0"));
    }

    // A sign-in that got no answer in the desk's time-out is told as unconfirmed on both the
    // result line and the status line, not as unconfirmed on one and failed on the other.
    void anUnansweredSignInIsToldAlikeOnBothLines()
    {
        settings_.gDeskTimeout = 3;
        const auto reset = qScopeGuard([this] { settings_.gDeskTimeout = 10; });
        const Person p = guest(87);
        startDesk(meeting_);
        auto owner = ownerConnection();
        owner->Query("CREATE TRIGGER test_sign_slow BEFORE UPDATE ON participants FOR EACH ROW "
                     "BEGIN IF NEW.EmpNo = '" +
                     p.EmpNo + "' THEN DO SLEEP(6); END IF; END");
        const auto dropTrigger =
            qScopeGuard([&] { owner->Query("DROP TRIGGER IF EXISTS test_sign_slow"); });
        enter(QString::fromStdString(p.EmpNo));
        const QString unconfirmed = QStringLiteral("签到未确认，服务器没有应答，请重新签到！");
        QCOMPARE(text("lblInfomation"),
                 QString::fromStdString(p.Name + "（" + p.EmpNo + "）") + unconfirmed);
        QCOMPARE(text("lblStation"), unconfirmed);
    }

    void aRefusedNoticeIsToldAndNotRecorded()
    {
        const Person p = guest(30);
        startDesk(meeting_);
        notices_.SetReply(2);
        const auto before = fixture_->Ui().Messages().size();
        enter(QString::fromStdString(p.EmpNo));
        QTRY_COMPARE_WITH_TIMEOUT(desk_->NoticesPending(), 0, test::kPatienceMs);
        // Told in the status line with the guest, never in a box.
        QCOMPARE(fixture_->Ui().Messages().size(), before);
        QCOMPARE(text("lblStation"),
                 QString::fromStdString(p.Name + "（" + p.Mobile + "）：余额不足！"));
        QCOMPARE(test::Value(*fixture_, "SELECT IsSend FROM participants WHERE MeetingId=" +
                                            std::to_string(meeting_) + " AND EmpNo='" + p.EmpNo +
                                            "'"),
                 std::string("0"));
        QCOMPARE(rowOf(p.EmpNo).substr(0, 2), std::string("1|"));
        notices_.SetReply(kNoticeAccepted);
    }

    // A gateway that does not answer holds up no sign-in: the next guests are signed in at
    // once, and the failure is told when the answer comes, in the status line: no box takes the
    // next guest's scan, which signs in.
    void aSilentGatewayHoldsUpNoSignIn()
    {
        const std::vector<Person> guests{guest(31), guest(32)};
        const Person next = guest(34);
        startDesk(meeting_);
        notices_.Hold(true);
        notices_.SetReply(kNoticeUnreadable);
        const auto before = fixture_->Ui().Messages().size();
        for (const Person& p : guests) {
            enter(QString::fromStdString(p.EmpNo));
            QCOMPARE(text("lblInfomation"),
                     QString::fromStdString(p.Name + "（" + p.EmpNo + "）签到成功！"));
            QCOMPARE(rowOf(p.EmpNo).substr(0, 2), std::string("1|"));
        }
        QCOMPARE(desk_->NoticesPending(), 2);
        QCOMPARE(fixture_->Ui().Messages().size(), before);
        notices_.Hold(false);
        QTRY_COMPARE_WITH_TIMEOUT(desk_->NoticesPending(), 0, test::kPatienceMs);
        QCOMPARE(fixture_->Ui().Messages().size(), before);
        QVERIFY2(text("lblStation").endsWith(QStringLiteral("：提示短信发送失败！")),
                 qPrintable(text("lblStation")));
        notices_.SetReply(kNoticeAccepted);
        enter(QString::fromStdString(next.EmpNo));
        QCOMPARE(text("lblInfomation"),
                 QString::fromStdString(next.Name + "（" + next.EmpNo + "）签到成功！"));
        QCOMPARE(rowOf(next.EmpNo).substr(0, 2), std::string("1|"));
        QTRY_COMPARE_WITH_TIMEOUT(desk_->NoticesPending(), 0, test::kPatienceMs);
    }

    // A notice that went to the gateway in whole and got no answer (the connection dropped) may
    // have been sent: told and logged as not known, not as failed, and not recorded as sent.
    void anUnansweredNoticeIsToldAsNotKnown()
    {
        const Person p = guest(88);
        test::ScriptedHttpPeer gateway(
            [](const test::PeerRequest&) { return test::PeerAction::Dropped(); });
        const auto context =
            std::make_unique<TMessagingContext>(TMessagingContext{settings_, {}, {}, {}});
        context->Services.WebHost = gateway.BaseUrl();
        TSmsNoticeSender sender(*context);
        const auto freeDesk = qScopeGuard([&] { desk_.reset(); });
        startDesk(meeting_, {}, Administrator(), &sender);
        enter(QString::fromStdString(p.EmpNo));
        QCOMPARE(outcome(), QStringLiteral("done"));
        QTRY_COMPARE_WITH_TIMEOUT(desk_->NoticesPending(), 0, 30000);
        const QString told = QStringLiteral("提示短信发送结果未知（可能已发出）！");
        QCOMPARE(text("lblStation"),
                 QString::fromStdString(p.Name + "（" + p.Mobile + "）：") + told);
        QCOMPARE(noticeRecord(p), std::string("0|0"));
        const QString logged = test::LoggedText("idcardsign_notice");
        QVERIFY2(
            logged.contains(QString::fromStdString("sign-in notice to " + p.Mobile + ": ") + told),
            qPrintable(logged));
    }

    // A sign-in that fails right after another guest's success is told for the new guest in the
    // result line; the earlier guest's success does not stay there. A text that then finds
    // nobody leaves nobody on the card.
    void aFailedSignInAfterASuccessIsToldForTheNewGuest()
    {
        const Person a = guest(70);
        const Person b = guest(71);
        startDesk(meeting_);
        enter(QString::fromStdString(a.EmpNo));
        QCOMPARE(outcome(), QStringLiteral("done"));
        // The database refuses b's sign-in (the server's own account may add a trigger).
        auto owner = ownerConnection();
        owner->Query("CREATE TRIGGER test_sign_refused BEFORE UPDATE ON participants FOR EACH ROW "
                     "BEGIN IF NEW.IsSign = 1 AND OLD.IsSign <> 1 AND NEW.EmpNo = '" +
                     b.EmpNo +
                     "' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END");
        const auto dropTrigger =
            qScopeGuard([&] { owner->Query("DROP TRIGGER IF EXISTS test_sign_refused"); });
        enter(QString::fromStdString(b.EmpNo));
        QCOMPARE(text("lblEmpNo"), QString::fromStdString(b.EmpNo));
        QCOMPARE(text("lblInfomation"),
                 QString::fromStdString(b.Name + "（" + b.EmpNo + "）签到失败，请重新签到！"));
        QCOMPARE(outcome(), QStringLiteral("failed"));
        QCOMPARE(text("lblStation"), QStringLiteral("签到失败，请重新签到！"));
        QCOMPARE(fixture_->Prompter().sounds, QStringList{"qdsb.wav"});
        QCOMPARE(rowOf(b.EmpNo).substr(0, 2), std::string("0|"));
        if (const QByteArray shots = qgetenv("MARLOX_SCREENSHOT_DIR"); !shots.isEmpty())
            desk_->grab().save(QString::fromLocal8Bit(shots) + "/desk-failed.png");

        enter(QStringLiteral("9999999"));
        QCOMPARE(text("lblInfomation"), QStringLiteral("不是参会人员！"));
        for (const char* name :
             {"lblEmpNo", "lblName", "lblCompany", "lblIdNo", "lblNum", "edtMobile", "edtGroupNo"})
            QVERIFY2(text(name).isEmpty(), name);
        QVERIFY(desk_->findChild<QLabel*>("img1")->pixmap().isNull());
        QVERIFY(desk_->findChild<QLabel*>("img2")->pixmap().isNull());
    }

    // A server that stops answering: the result line turns to the waiting state, with the busy
    // cursor and the desk's own time-out in force, before the guest's request goes out; after
    // that time-out it says that the server did not answer, and nobody is shown for the guest.
    void aStoppedServerShowsTheWaitAtOnceAndItsSilenceAfterTheTimeOut()
    {
        settings_.gDeskTimeout = 2;
        const Person first = guest(72);
        const Person second = guest(73);
        startDesk(meeting_);
        QVERIFY(QTest::qWaitForWindowExposed(desk_.get()));
        enter(QString::fromStdString(first.EmpNo));
        QCOMPARE(outcome(), QStringLiteral("done"));
        // Takes the request and never answers, as a stopped server does.
        test::SilentTaskPort stopped;
        TUserConnection& conn = fixture_->Connection();
        const int taskPort = conn.UserNodeTaskPort();
        const auto restore = qScopeGuard([&] {
            conn.SetUserNodeTaskPort(taskPort);
            settings_.gDeskTimeout = 10;
        });
        auto* line = desk_->findChild<QLabel*>("lblInfomation");
        struct Painted {
            QString outcome;
            bool busy;
            int timeout;   // the task time-out in force for the request to come
            int accepted;  // connections the server had taken by then
        };
        std::vector<Painted> painted;
        test::PaintWatch watch([&] {
            painted.push_back({line->property("outcome").toString(),
                               QGuiApplication::overrideCursor() &&
                                   QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor,
                               fixture_->Accessor().TaskTimeout(), stopped.Connections()});
        });
        line->installEventFilter(&watch);
        auto* box = desk_->findChild<QLineEdit*>("edtCardNo");
        box->setFocus();
        QTest::keyClicks(box, QString::fromStdString(second.EmpNo));
        conn.SetUserNodeTaskPort(stopped.Port());
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(box, Qt::Key_Return);
        const qint64 took = clock.elapsed();
        line->removeEventFilter(&watch);

        QVERIFY(!painted.empty());
        QCOMPARE(painted.front().outcome, QStringLiteral("waiting"));
        QVERIFY(painted.front().busy);
        QCOMPARE(painted.front().timeout, 2);
        // The connection's own heartbeat may reach the stopped server too: it is not the desk's.
        QTRY_VERIFY_WITH_TIMEOUT(stopped.AllRead(), 20000);
        QCOMPARE(stopped.RequestsBesides(tasks::kHeartbeat, painted.front().accepted), 0);
        QVERIFY(stopped.RequestsBesides(tasks::kHeartbeat) >= 1);
        // The desk waited out its time-out rather than giving up early.
        QVERIFY2(took >= 1900, qPrintable(QString::number(took)));
        QCOMPARE(text("lblInfomation"), QStringLiteral("服务器没有应答，请稍后再试！"));
        QCOMPARE(outcome(), QStringLiteral("failed"));
        QVERIFY(text("lblEmpNo").isEmpty());
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // An undone sign-in leaves its ordinal unused: the next two guests get new ordinals that no
    // guest of the meeting held before.
    void anUndoneOrdinalIsNotHandedOutAgain()
    {
        settings_.gIsSignNumber = true;
        const int meeting = test::MakeMeeting(*fixture_, "撤销后的签到序号", 4);
        startDesk(meeting);
        for (int i = 1; i <= 2; ++i) {
            enter(QString::fromStdString(person(i).EmpNo));
            QCOMPARE(text("lblNum"), QString::number(i));
        }
        auto* grid = desk_->findChild<QTableWidget*>("ListGrid1");
        for (int row = 0; row < grid->rowCount(); ++row)
            if (grid->item(row, 0)->text() == QString::fromStdString(person(2).EmpNo))
                grid->setCurrentCell(row, 0);
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        desk_->findChild<QAction*>("N4")->trigger();
        QCOMPARE(text("lblStation"), QStringLiteral("撤销签到成功！"));
        QCOMPARE(text("lblIsSign"), QStringLiteral("1"));
        for (int i = 3; i <= 4; ++i) {
            enter(QString::fromStdString(person(i).EmpNo));
            QCOMPARE(text("lblNum"), QString::number(i));
        }
        const std::string m = std::to_string(meeting);
        QCOMPARE(test::Value(*fixture_, "SELECT GROUP_CONCAT(number ORDER BY number) FROM "
                                        "participants WHERE IsSign=1 AND MeetingId=" +
                                            m),
                 std::string("1,3,4"));
        QCOMPARE(text("lblIsSign"), QStringLiteral("3"));
        settings_.gIsSignNumber = false;
    }

    // The category tab follows each sign-in, as the totals do.
    void theCategoryCountsFollowEachSignIn()
    {
        const Person p = guest(74);
        startDesk(meeting_);
        const auto signedBars = [&] {
            double sum = 0;
            const auto sets = desk_->BarSeries()->barSets();
            for (int i = 0; sets.size() == 2 && i < sets[1]->count(); ++i)
                sum += sets[1]->at(i);
            return sum;
        };
        const double before = signedBars();
        const QString counts = text("lblDepTotal");
        enter(QString::fromStdString(p.EmpNo));
        QCOMPARE(outcome(), QStringLiteral("done"));
        QCOMPARE(signedBars(), before + 1);
        QVERIFY(text("lblDepTotal") != counts);
    }

    // A card photo of another shape than its box keeps its shape, and neither picture box grows:
    // the QR code stays square and the card's details stay where they were.
    void picturesKeepTheirShapeInFixedBoxes()
    {
        startDesk(meeting_);
        enter(QString::fromStdString(person(75).EmpNo));
        auto* photo = desk_->findChild<QLabel*>("img1");
        auto* qr = desk_->findChild<QLabel*>("img2");
        const QSize photoBox = photo->size();
        const QSize qrBox = qr->size();
        const QPoint details = desk_->findChild<QWidget*>("scbCard")->pos();
        const Person p = person(76);
        QVERIFY(QDir(folder_.path()).mkpath("photo"));
        QImage picture(358, 441, QImage::Format_RGB32);
        picture.fill(QColor(200, 20, 20));
        QVERIFY(picture.save(folder_.filePath(QString::fromStdString("photo/" + p.EmpNo + ".jpg")),
                             "JPEG"));
        enter(QString::fromStdString(p.EmpNo));
        QCOMPARE(text("lblEmpNo"), QString::fromStdString(p.EmpNo));
        desk_->layout()->activate();
        QCOMPARE(photo->size(), photoBox);
        QCOMPARE(qr->size(), qrBox);
        QCOMPARE(desk_->findChild<QWidget*>("scbCard")->pos(), details);
        // The pixmaps stay whole (badges print from them); only their drawing is fitted.
        QCOMPARE(photo->pixmap().size(), QSize(358, 441));
        const QRect red = InkedBox(photo->grab(photo->contentsRect()).toImage(), [](QColor c) {
            return c.red() > 150 && c.green() < 80 && c.blue() < 80;
        });
        QVERIFY(!red.isEmpty());
        QVERIFY2(std::abs(red.width() * 441 - red.height() * 358) <= 2 * 441,
                 qPrintable(QStringLiteral("%1 x %2").arg(red.width()).arg(red.height())));
        const QRect dark = InkedBox(qr->grab(qr->contentsRect()).toImage(),
                                    [](QColor c) { return c.lightness() < 60; });
        QVERIFY(!dark.isEmpty());
        QVERIFY2(std::abs(dark.width() - dark.height()) <= 2,
                 qPrintable(QStringLiteral("%1 x %2").arg(dark.width()).arg(dark.height())));
    }

    // With a single monitor the welcome window would cover the desk: the run starts without it,
    // and the status line says why.
    void onOneMonitorTheWelcomeWindowLeavesTheDeskUncovered()
    {
        QCOMPARE(QGuiApplication::screens().size(), 1);
        const Person p = guest(77);
        settings_.gIsShowScreen = true;
        desk_.reset();
        desk_ = std::make_unique<TfrmIdCardSign>(fixture_->App(), settings_, Administrator(),
                                                 &notices_);
        AttachDeskCompanions(*desk_, fixture_->App(), settings_);
        desk_->show();
        auto* box = desk_->findChild<QComboBox*>("cbbMeeting");
        box->setCurrentIndex(box->findData(meeting_));
        desk_->findChild<QPushButton*>("btn1")->click();
        settings_.gIsShowScreen = false;
        QVERIFY(!desk_->findChild<QPushButton*>("btn1")->isEnabled());
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY(!(widget->objectName() == QLatin1String("frmFloat") && widget->isVisible()));
        QCOMPARE(text("lblStation"), QString::fromUtf8(kSingleScreenText));
        enter(QString::fromStdString(p.EmpNo));
        QCOMPARE(outcome(), QStringLiteral("done"));
    }

    void focusReturnsToTheInputBoxAfterNineIdleTicks()
    {
        startDesk(meeting_);
        QApplication::setActiveWindow(desk_.get());
        QVERIFY(QTest::qWaitForWindowActive(desk_.get()));
        auto* box = desk_->findChild<QLineEdit*>("edtCardNo");
        auto* other = desk_->findChild<QLineEdit*>("edt1");
        box->setFocus();
        other->setFocus();
        QVERIFY(other->hasFocus());
        for (int tick = 0; tick < 8; ++tick)
            desk_->tmr2Timer();
        QVERIFY(other->hasFocus());
        desk_->tmr2Timer();
        QVERIFY(box->hasFocus());
    }

    // During a run a code scanned while a button, a list, the meeting box or the search box has
    // the focus (after a click), or while the meeting box's list or a list's menu is open,
    // reaches the input box and signs in: Enter does not press the button again, chooses nothing
    // in the list, searches nothing, and the meeting stays.
    void aCodeTypedAnywhereInTheDeskSignsIn_data()
    {
        QTest::addColumn<QString>("focused");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<int>("employee");
        QTest::addColumn<bool>("signs");
        QTest::newRow("刷新 clicked") << "btn15"
                                      << "" << 84 << true;
        QTest::newRow("participant list") << "ListGrid1"
                                          << "" << 85 << true;
        QTest::newRow("meeting box") << "cbbMeeting"
                                     << "" << 86 << true;
        QTest::newRow("meeting list open") << "cbbMeeting"
                                           << "cbbMeeting" << 88 << true;
        QTest::newRow("list menu open") << "ListGrid1"
                                        << "pm1" << 89 << true;
        QTest::newRow("search box") << "edt1"
                                    << "" << 87 << true;
    }
    void aCodeTypedAnywhereInTheDeskSignsIn()
    {
        QFETCH(QString, focused);
        QFETCH(QString, opened);
        QFETCH(int, employee);
        QFETCH(bool, signs);
        // Another meeting in the box, so that a key that reached its list could choose it.
        if (opened == "cbbMeeting")
            test::MakeMeeting(*fixture_, "2026新品（列表）", 1);
        startDesk(meeting_);
        QApplication::setActiveWindow(desk_.get());
        QVERIFY(QTest::qWaitForWindowActive(desk_.get()));
        const Person p = person(employee);
        notSignedIn(p);
        const QString shown = text("lblInfomation");
        auto* target = desk_->findChild<QWidget*>(focused);
        QVERIFY(target);
        if (auto* button = qobject_cast<QPushButton*>(target))
            QTest::mouseClick(button, Qt::LeftButton);
        else
            target->setFocus(Qt::MouseFocusReason);
        QCOMPARE(QApplication::focusWidget(), target);
        if (opened == "cbbMeeting")
            desk_->findChild<QComboBox*>("cbbMeeting")->showPopup();
        else if (!opened.isEmpty())
            desk_->findChild<QMenu*>(opened)->popup(target->mapToGlobal(QPoint(20, 20)));
        if (!opened.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget(), test::kPatienceMs);

        // A scanner types into whatever has the keyboard, key by key: an open list or menu
        // first, as the window system hands it the keys.
        const auto receiver = [] {
            if (QWidget* popup = QApplication::activePopupWidget())
                return popup->focusWidget() ? popup->focusWidget() : popup;
            return QApplication::focusWidget();
        };
        for (const char c : p.EmpNo)
            QTest::keyClick(receiver(), c);
        QTest::keyClick(receiver(), Qt::Key_Return);

        QVERIFY(!QApplication::activePopupWidget());
        QCOMPARE(desk_->findChild<QComboBox*>("cbbMeeting")->currentData().toInt(), meeting_);
        if (signs) {
            QCOMPARE(rowOf(p.EmpNo).substr(0, 2), std::string("1|"));
            if (auto* box = qobject_cast<QLineEdit*>(target))
                QVERIFY(box->text().isEmpty());
            QCOMPARE(text("lblInfomation"),
                     QString::fromStdString(p.Name + "（" + p.EmpNo + "）签到成功！"));
            QVERIFY(desk_->findChild<QLineEdit*>("edtCardNo")->hasFocus());
        } else {
            QCOMPARE(text(qPrintable(focused)), QString::fromStdString(p.EmpNo));
            QCOMPARE(rowOf(p.EmpNo).substr(0, 2), std::string("0|"));
            QCOMPARE(text("lblInfomation"), shown);
        }
    }

    // 录入人员 signs the person it adds in at once: only during a run, into its meeting, which
    // the box shows. On a desk before its first start, and after 结束签到 with another meeting
    // chosen, it opens no editor, adds nobody, signs nobody in and says why; during the run the
    // person goes into the run's meeting.
    void addingAPersonSignsInOnlyIntoTheRunShown()
    {
        desk_.reset();  // an earlier desk's notices are finished first
        const int other = test::MakeMeeting(*fixture_, "2026新品（录入）", 3);
        const auto stored = [&] {
            return test::Value(
                *fixture_,
                "SELECT CONCAT_WS('|', (SELECT COUNT(*) FROM employee), (SELECT COUNT(*) FROM "
                "participants), (SELECT COUNT(*) FROM participants WHERE MeetingId<=0))");
        };
        const std::string before = stored();
        const auto dialogs = fixture_->Ui().Dialogs().size();
        // The editor's save, for the one time it may open.
        fixture_->Ui().ScriptDialog([](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("edtName")->setText(QStringLiteral("TesterHA1"));
            dialog.findChild<QPushButton*>("btn12")->click();
            return dialog.result();
        });
        const auto refused = [&](const char* when) {
            desk_->findChild<QPushButton*>("btn3")->click();
            QVERIFY2(text("lblStation") == QStringLiteral("请先选择会议并点击“开始签到”！"), when);
            QVERIFY2(fixture_->Ui().Dialogs().size() == dialogs, when);
            QVERIFY2(stored() == before, when);
        };

        desk_ = std::make_unique<TfrmIdCardSign>(fixture_->App(), settings_, Administrator(),
                                                 &notices_);
        desk_->show();
        refused("before the first start");

        startDesk(meeting_);
        desk_->findChild<QPushButton*>("btn2")->click();
        auto* box = desk_->findChild<QComboBox*>("cbbMeeting");
        box->setCurrentIndex(box->findData(other));
        refused("after the run, another meeting chosen");

        box->setCurrentIndex(box->findData(meeting_));
        desk_->findChild<QPushButton*>("btn1")->click();
        desk_->findChild<QPushButton*>("btn3")->click();
        QCOMPARE(fixture_->Ui().Dialogs().size(), dialogs + 1);
        QCOMPARE(test::Value(*fixture_, "SELECT GROUP_CONCAT(CONCAT_WS('|', p.MeetingId, "
                                        "p.IsSign)) FROM participants p JOIN employee e ON "
                                        "e.EmpNo=p.EmpNo WHERE e.Name='TesterHA1'"),
                 std::to_string(meeting_) + "|1");
    }

    // During a run a code scanned while 手机号, 座位号 or 备注 has the focus signs that guest in:
    // the box takes none of it, so the guest on the card before keeps what was stored, and
    // shows the new guest's value after the scan. A scanner set up to end its codes with a line
    // feed in place of Enter signs in alike, also in the input box.
    void aScanIntoATextBoxOfTheCardSignsInAndChangesNoBox_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("scanned");
        QTest::addColumn<bool>("lineFeed");
        QTest::newRow("手机号") << "edtMobile" << 41 << 42 << false;
        QTest::newRow("座位号") << "edtGroupNo" << 43 << 44 << false;
        QTest::newRow("备注") << "mmoRemark" << 45 << 46 << false;
        QTest::newRow("备注, line feed") << "mmoRemark" << 49 << 50 << true;
        QTest::newRow("input box, line feed") << "edtCardNo" << 51 << 52 << true;
    }
    void aScanIntoATextBoxOfTheCardSignsInAndChangesNoBox()
    {
        QFETCH(QString, box);
        QFETCH(int, shown);
        QFETCH(int, scanned);
        QFETCH(bool, lineFeed);
        const Person first = guest(shown);
        const Person next = guest(scanned);
        const auto card = [&](const Person& p) {
            return test::Value(*fixture_, "SELECT CONCAT_WS('|', Mobile, GroupNo, Remark) FROM "
                                          "employee WHERE EmpNo='" +
                                              p.EmpNo + "'");
        };
        const std::string stored = card(first);
        startDesk(meeting_);
        QApplication::setActiveWindow(desk_.get());
        QVERIFY(QTest::qWaitForWindowActive(desk_.get()));
        enter(QString::fromStdString(first.EmpNo));
        QCOMPARE(outcome(), QStringLiteral("done"));
        auto* target = desk_->findChild<QWidget*>(box);
        target->setFocus(Qt::MouseFocusReason);
        QCOMPARE(QApplication::focusWidget(), target);
        const QString station = text("lblStation");

        typeKeys(QString::fromStdString(next.EmpNo), 0, !lineFeed);  // a scanner's speed
        if (lineFeed)
            QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key(0x0a),
                                QStringLiteral("\n"), Qt::NoModifier);
        QCOMPARE(rowOf(next.EmpNo).substr(0, 2), std::string("1|"));
        QCOMPARE(text("lblInfomation"),
                 QString::fromStdString(next.Name + "（" + next.EmpNo + "）签到成功！"));
        QCOMPARE(card(first), stored);
        QCOMPARE(text("lblEmpNo"), QString::fromStdString(next.EmpNo));
        const QString value = box == "mmoRemark"
                                  ? qobject_cast<QPlainTextEdit*>(target)->toPlainText()
                                  : qobject_cast<QLineEdit*>(target)->text();
        QCOMPARE(value.toStdString() + "|",
                 (box == "edtCardNo" ? std::string() : fieldOf(next, box)) + "|");
        QCOMPARE(text("lblStation"), station);  // nothing saved
        QVERIFY(desk_->findChild<QLineEdit*>("edtCardNo")->hasFocus());
    }

    // With no run on (after 结束签到) a scan signs nobody in and says so, wherever the keyboard
    // is: the meeting box, closed or with its list open, keeps the meeting shown, even for a code
    // that begins as another meeting's title, and even for a scan broken by one pause. Typed
    // characters choose no meeting: one typed by hand leaves the box as it was.
    void aScanWithNoRunSaysSoAndChangesNoMeeting()
    {
        const Person p = guest(47);
        const QString first = QString::fromStdString(p.EmpNo).left(1);
        const int other = test::MakeMeeting(*fixture_, first.toStdString() + "026新品（扫码）", 1);
        startDesk(meeting_);
        desk_->findChild<QPushButton*>("btn2")->click();
        QApplication::setActiveWindow(desk_.get());
        QVERIFY(QTest::qWaitForWindowActive(desk_.get()));
        auto* box = desk_->findChild<QComboBox*>("cbbMeeting");
        for (const bool open : {false, true}) {
            box->setCurrentIndex(box->findData(meeting_));
            box->setFocus(Qt::MouseFocusReason);
            desk_->findChild<QLabel*>("lblStation")->clear();
            if (open) {
                box->showPopup();
                QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget(), test::kPatienceMs);
            }
            typeKeys(QString::fromStdString(p.EmpNo), 0, true);
            QVERIFY(!QApplication::activePopupWidget());
            QCOMPARE(box->currentData().toInt(), meeting_);
            QCOMPARE(text("lblStation"), QStringLiteral("请先选择会议并点击“开始签到”！"));
            QVERIFY(text("lblInfomation").isEmpty());
            QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM participants WHERE IsSign=1 "
                                            "AND EmpNo='" +
                                                p.EmpNo + "' AND MeetingId IN (" +
                                                std::to_string(meeting_) + "," +
                                                std::to_string(other) + ")"),
                     std::string("0"));
        }
        const QString code = QString::fromStdString(p.EmpNo);
        box->setFocus(Qt::MouseFocusReason);
        desk_->findChild<QLabel*>("lblStation")->clear();
        typeKeys(code.left(5), 0, false);
        keyTime_ += 300;  // one pause breaks the scan in two
        typeKeys(code.mid(5), 0, true);
        QCOMPARE(box->currentData().toInt(), meeting_);
        QCOMPARE(text("lblStation"), QStringLiteral("请先选择会议并点击“开始签到”！"));
        auto* taker = desk_->findChild<TScanTaker*>();
        QVERIFY(taker);
        QSignalSpy handedOn(taker, &TScanTaker::HeldKeysHandedOn);
        box->setFocus(Qt::MouseFocusReason);
        QCOMPARE(QApplication::focusWidget(), box);
        typeKeys(first, 300, false);  // by hand: held until no key follows
        QTRY_COMPARE_WITH_TIMEOUT(handedOn.count(), 1, test::kPatienceMs);
        QCOMPARE(box->currentData().toInt(), meeting_);
        QTest::keyClick(box, Qt::Key_Up);  // the arrow keys still choose
        QVERIFY(box->currentData().toInt() != meeting_);
        QCOMPARE(desk_->MeetingId, meeting_);  // chosen, not started
    }

    // With no run, a character typed into the focused meeting box chooses no meeting, whatever
    // way it comes: a key held down (the window system repeats it), a letter with Alt and Shift
    // (as X11 sends Alt+Shift+Y, with its text), or a held key into the box's open list confirmed
    // with Return. A meeting whose title begins with that character is there to be found. The
    // arrow keys still choose, in the box and in its list.
    void aTypedCharacterNeverChoosesAMeeting_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("character");
        QTest::addColumn<int>("repeats");
        QTest::addColumn<bool>("listOpen");
        QTest::newRow("letter held down")
            << int(Qt::Key_Z) << int(Qt::ShiftModifier) << "Z" << 3 << false;
        QTest::newRow("digit held down")
            << int(Qt::Key_7) << int(Qt::NoModifier) << "7" << 3 << false;
        QTest::newRow("Alt+Shift+letter")
            << int(Qt::Key_Y) << int(Qt::AltModifier | Qt::ShiftModifier) << "Y" << 0 << false;
        QTest::newRow("letter held down in the open list")
            << int(Qt::Key_X) << int(Qt::ShiftModifier) << "X" << 1 << true;
        QTest::newRow("digit typed by hand in the open list")
            << int(Qt::Key_8) << int(Qt::NoModifier) << "8" << 0 << true;
    }

    void aTypedCharacterNeverChoosesAMeeting()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, character);
        QFETCH(int, repeats);
        QFETCH(bool, listOpen);
        test::MakeMeeting(*fixture_, character.toStdString() + "026会议框（键入）", 1);
        startDesk(meeting_);
        desk_->findChild<QPushButton*>("btn2")->click();
        QApplication::setActiveWindow(desk_.get());
        QVERIFY(QTest::qWaitForWindowActive(desk_.get()));
        auto* box = desk_->findChild<QComboBox*>("cbbMeeting");
        const auto openList = [box]() -> QWidget* {
            box->showPopup();
            if (!QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; },
                                 test::kPatienceMs))
                return nullptr;
            QWidget* popup = QApplication::activePopupWidget();
            return popup->focusWidget() ? popup->focusWidget() : popup;
        };
        box->setCurrentIndex(box->findData(meeting_));
        box->setFocus(Qt::MouseFocusReason);
        QWidget* keys = box;
        if (listOpen) {
            keys = openList();
            QVERIFY(keys);
        }
        const auto mods = Qt::KeyboardModifiers(modifiers);
        QKeyEvent press(QEvent::KeyPress, key, mods, character);
        QApplication::sendEvent(keys, &press);
        for (int i = 0; i < repeats; ++i) {
            keyTime_ += 30;
            QKeyEvent repeat(QEvent::KeyPress, key, mods, character, true);
            QApplication::sendEvent(keys, &repeat);
        }
        QKeyEvent release(QEvent::KeyRelease, key, mods, character);
        QApplication::sendEvent(keys, &release);
        QTest::qWait(500);  // longer than a scan's keys are held
        if (listOpen) {
            keyTime_ += 1000;
            QTest::keyClick(keys, Qt::Key_Return);  // the operator takes what the list shows
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), test::kPatienceMs);
        }
        QCOMPARE(box->currentData().toInt(), meeting_);
        QCOMPARE(desk_->MeetingId, meeting_);

        keyTime_ += 1000;
        QTest::keyClick(box, Qt::Key_Up);
        const int above = box->currentData().toInt();
        QVERIFY(above != meeting_);
        QWidget* list = openList();
        QVERIFY(list);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(box->currentData().toInt(), meeting_, test::kPatienceMs);
    }

    // What the operator types by hand into 手机号 stays there and Enter saves it, a mobile
    // number only: a 21-digit number is refused and the stored number kept.
    void handTypingInTheMobileBoxSavesOnlyAMobileNumber()
    {
        const Person p = guest(48);
        const auto restore = qScopeGuard([&] {
            fixture_->Sql().Query("UPDATE employee SET Mobile='" + p.Mobile + "' WHERE EmpNo='" +
                                  p.EmpNo + "'");
        });
        const auto stored = [&] {
            return test::Value(*fixture_,
                               "SELECT Mobile FROM employee WHERE EmpNo='" + p.EmpNo + "'");
        };
        startDesk(meeting_);
        QApplication::setActiveWindow(desk_.get());
        QVERIFY(QTest::qWaitForWindowActive(desk_.get()));
        enter(QString::fromStdString(p.EmpNo));
        auto* mobile = desk_->findChild<QLineEdit*>("edtMobile");
        mobile->setFocus(Qt::MouseFocusReason);
        mobile->clear();
        typeKeys(QStringLiteral("13912345678"), 200, false);
        QTRY_COMPARE_WITH_TIMEOUT(mobile->text(), QStringLiteral("13912345678"), test::kPatienceMs);
        typeKeys({}, 200, true);
        QCOMPARE(text("lblStation"), QStringLiteral("保存手机号码成功！"));
        QCOMPARE(stored(), std::string("13912345678"));

        mobile->clear();
        typeKeys(QStringLiteral("150015362868000240240"), 200, true);
        QCOMPARE(mobile->text(), QStringLiteral("150015362868000240240"));
        QCOMPARE(text("lblStation"),
                 QStringLiteral("手机号码格式不正确，未保存：请输入11位手机号码！"));
        QCOMPARE(stored(), std::string("13912345678"));
        QCOMPARE(text("lblEmpNo"), QString::fromStdString(p.EmpNo));  // no lookup was made
    }

    // An operator of another role sees only the persons of the own department in the lists,
    // while the totals count every participant; rights positions hide list parts.
    void anotherRoleSeesItsDepartmentAndItsRights()
    {
        Toperator op;
        op.f_operatorid("clerk");
        op.f_roleid("02");
        op.f_departid("01");
        // position 9 (show filter), 11 (totals) and 21 (mobile column) refused
        std::string rights(23, '1');
        rights[9 - 1] = rights[11 - 1] = rights[21 - 1] = '0';
        op.f_rights(rights);
        startDesk(meeting_, {}, op);
        const std::string own = test::Value(
            *fixture_, "SELECT COUNT(*) FROM participants p JOIN employee e ON e.EmpNo=p.EmpNo "
                       "JOIN department d ON d.depid=e.DepId WHERE p.MeetingId=" +
                           std::to_string(meeting_) + " AND e.DepartId='01'");
        QCOMPARE(text("lblemptotal"), QString::fromStdString("记录数：" + own));
        QVERIFY(std::stoi(own) < 101);
        QCOMPARE(text("lblTotal").toStdString(),
                 test::Value(*fixture_, "SELECT COUNT(*) FROM participants WHERE MeetingId=" +
                                            std::to_string(meeting_)));
        QVERIFY(desk_->findChild<QWidget*>("grp1")->isHidden());
        QVERIFY(desk_->findChild<QWidget*>("rg2")->isHidden());
        auto* grid = desk_->findChild<QTableWidget*>("ListGrid1");
        QVERIFY(grid->isColumnHidden(4));
        QVERIFY(!grid->isColumnHidden(3));
    }

    // A card read for a person without a photo file stores the card's photo; with the reader
    // on, a person without an address gets the card's address at sign-in. The notice marks the
    // meeting of the run even when the meeting box shows another one by then.
    void theCardCompletesThePersonAndTheNoticeMarksTheRunsMeeting()
    {
        const Person p = guest(40);
        settings_.gEnableIdCard = true;
        startDesk(meeting_);
        fixture_->Sql().Query("UPDATE employee SET Address=NULL, Photo=NULL WHERE EmpNo='" +
                              p.EmpNo + "'");
        QImage photo(60, 80, QImage::Format_RGB32);
        photo.fill(Qt::darkBlue);
        const QString photoFile = folder_.filePath("card-photo.jpg");
        QVERIFY(photo.save(photoFile, "JPEG"));
        auto* meetings = desk_->findChild<QComboBox*>("cbbMeeting");
        QVERIFY(meetings->count() >= 2);
        meetings->setCurrentIndex(meetings->findData(meeting_) == 0 ? 1 : 0);

        desk_->CardRead(
            TCardRecord{p.Name, "男", p.IdNo, "杭州市西湖区文三路9号", photoFile.toStdString()});
        QCOMPARE(text("lblEmpNo"), QString::fromStdString(p.EmpNo));
        QCOMPARE(rowOf(p.EmpNo).substr(0, 2), std::string("1|"));
        QCOMPARE(test::Value(*fixture_, "SELECT CONCAT(Address, '|', LENGTH(Photo) > 100) FROM "
                                        "employee WHERE EmpNo='" +
                                            p.EmpNo + "'"),
                 std::string("杭州市西湖区文三路9号|1"));
        QVERIFY(!desk_->findChild<QLabel*>("img1")->pixmap().isNull());
        QTRY_COMPARE_WITH_TIMEOUT(desk_->NoticesPending(), 0, test::kPatienceMs);
        QCOMPARE(test::Value(*fixture_, "SELECT IsSend FROM participants WHERE MeetingId=" +
                                            std::to_string(meeting_) + " AND EmpNo='" + p.EmpNo +
                                            "'"),
                 std::string("1"));
        settings_.gEnableIdCard = false;
    }

    // Two rows of the unsigned list signed in at once; the guests it took are put back, so that
    // no later test finds one of them signed in (the list's order is not fixed).
    void manualSignInOfTheSelectedRows()
    {
        startDesk(meeting_);
        auto* grid = desk_->findChild<QTableWidget*>("ListGrid1");
        desk_->findChild<QRadioButton*>("rbShowUnsigned")->click();
        QVERIFY2(grid->rowCount() >= 2, qPrintable(text("lblemptotal") + " " +
                                                   (fixture_->Ui().Messages().empty()
                                                        ? QString()
                                                        : fixture_->Ui().Messages().back().text)));
        const std::string first = grid->item(0, 0)->text().toStdString();
        const std::string second = grid->item(1, 0)->text().toStdString();
        const auto putBack = qScopeGuard([&] {
            desk_.reset();  // every notice of the run is answered and recorded by now
            for (const std::string& empNo : {first, second})
                notSignedIn(empNo);
        });
        grid->selectRow(0);
        grid->selectionModel()->select(grid->model()->index(1, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        desk_->findChild<QAction*>("N1")->trigger();
        QCOMPARE(rowOf(first), std::string("1|admin|0"));
        QCOMPARE(rowOf(second), std::string("1|admin|0"));
    }

    // Before the first start no guest is looked up, so none is called a stranger: the desk asks
    // for the start and changes nothing.
    void beforeTheFirstStartTheDeskAsksForIt()
    {
        desk_ = std::make_unique<TfrmIdCardSign>(fixture_->App(), settings_, Administrator(),
                                                 &notices_);
        desk_->show();
        const Person p = person(12);
        const std::string before = test::Value(*fixture_, signedRowSql(p.EmpNo));
        enter(QString::fromStdString(p.EmpNo));
        QCOMPARE(text("lblStation"), QStringLiteral("请先选择会议并点击“开始签到”！"));
        QVERIFY(text("lblInfomation").isEmpty());
        QVERIFY(fixture_->Prompter().sounds.isEmpty());
        QVERIFY(text("edtCardNo").isEmpty());
        QCOMPARE(test::Value(*fixture_, signedRowSql(p.EmpNo)), before);
    }

    // After "结束签到" the input box signs nobody in, in no meeting, and says to start a run; the
    // last guest's result is gone with the run. A run keeps the meeting it was started on in
    // the box, so that a code signs into the meeting shown; a new start takes the meeting then
    // chosen.
    void aCodeSignsInOnlyDuringARunIntoTheMeetingShown()
    {
        const int other = test::MakeMeeting(*fixture_, "2026新品", 101);
        const Person first = guest(61);
        const Person late = person(62);
        notSignedIn(late);
        const auto signedIn = [&](const Person& p) {
            return test::Value(*fixture_, "SELECT GROUP_CONCAT(MeetingId) FROM participants "
                                          "WHERE IsSign=1 AND MeetingId IN (" +
                                              std::to_string(meeting_) + "," +
                                              std::to_string(other) + ") AND EmpNo='" + p.EmpNo +
                                              "'");
        };
        startDesk(meeting_);
        auto* box = desk_->findChild<QComboBox*>("cbbMeeting");

        // During the run another meeting cannot be chosen: the box goes back and says why.
        box->setCurrentIndex(box->findData(other));
        QCOMPARE(box->currentData().toInt(), meeting_);
        QCOMPARE(text("lblStation"),
                 QStringLiteral("正在签到，请先点击“结束签到”，再选择其他会议！"));
        enter(QString::fromStdString(first.EmpNo));
        QCOMPARE(signedIn(first), std::to_string(meeting_));
        QCOMPARE(outcome(), QStringLiteral("done"));

        desk_->findChild<QPushButton*>("btn2")->click();
        QCOMPARE(text("lblStation"), QStringLiteral("已结束签到！"));
        QVERIFY(text("lblInfomation").isEmpty());
        QCOMPARE(outcome(), QString());
        for (const int shown : {meeting_, other}) {
            box->setCurrentIndex(box->findData(shown));
            enter(QString::fromStdString(late.EmpNo));
            QCOMPARE(signedIn(late), std::string());
            QCOMPARE(text("lblStation"), QStringLiteral("请先选择会议并点击“开始签到”！"));
            QVERIFY(text("lblInfomation").isEmpty());
            QVERIFY(fixture_->Prompter().sounds.isEmpty());
        }

        // A new start on the meeting shown signs into it.
        desk_->findChild<QPushButton*>("btn1")->click();
        QCOMPARE(desk_->MeetingId, other);
        enter(QString::fromStdString(late.EmpNo));
        QCOMPARE(signedIn(late), std::to_string(other));
        QCOMPARE(text("lblInfomation"),
                 QString::fromStdString(late.Name + "（" + late.EmpNo + "）签到成功！"));
        desk_.reset();
        fixture_->Sql().Query("UPDATE participants SET IsSign=0 WHERE MeetingId=" +
                              std::to_string(other));
        notSignedIn(late);
    }

    // A 刷新 that fails during a run is told in the status line and the log, not in a box that
    // would take the next guest's scan; that guest is signed in.
    void aFailedRefreshDuringARunOpensNoBox()
    {
        const Person next = guest(63);
        startDesk(meeting_);
        test::LoopbackPeer refusing([](int) {});  // closes each connection at once
        TUserConnection& conn = fixture_->Connection();
        const int taskPort = conn.UserNodeTaskPort();
        const auto restore = qScopeGuard([&] { conn.SetUserNodeTaskPort(taskPort); });
        const auto before = fixture_->Ui().Messages().size();
        conn.SetUserNodeTaskPort(refusing.Port());
        desk_->findChild<QPushButton*>("btn15")->click();
        conn.SetUserNodeTaskPort(taskPort);
        QCOMPARE(fixture_->Ui().Messages().size(), before);
        QCOMPARE(text("lblStation"), QStringLiteral("从服务器读签到人员列表失败，稍后再试！"));
        const QString logged = test::LoggedText("idcardsign");
        QVERIFY(logged.contains(QStringLiteral("读取参会人员数据失败，请稍候再试！")));
        QVERIFY(logged.contains(QStringLiteral("从服务器读签到人员列表失败，稍后再试！")));

        enter(QString::fromStdString(next.EmpNo));
        QCOMPARE(rowOf(next.EmpNo).substr(0, 2), std::string("1|"));
        QCOMPARE(text("lblInfomation"),
                 QString::fromStdString(next.Name + "（" + next.EmpNo + "）签到成功！"));
        QCOMPARE(fixture_->Ui().Messages().size(), before);
    }

    // The operator's question is a real Qt box during a run: the next guest's code and Enter,
    // scanned while it is open, answer nothing. The box waits for the operator, whose answer
    // (no) keeps the first guest signed in; then the scanned guest is signed in and told.
    void aScanIntoTheUndoQuestionIsServedAfterTheAnswer()
    {
        const Person first = guest(90);
        const Person next = guest(91);
        const ScopedUi qtBoxes(std::make_shared<QtShellUi>());
        const auto freeDesk = qScopeGuard([&] { desk_.reset(); });  // before the boxes go
        startDesk(meeting_);
        enter(QString::fromStdString(first.EmpNo));
        QCOMPARE(rowOf(first.EmpNo).substr(0, 2), std::string("1|"));
        desk_->findChild<QRadioButton*>("rbShowSigned")->click();
        auto* grid = desk_->findChild<QTableWidget*>("ListGrid1");
        int shown = -1;
        for (int row = 0; row < grid->rowCount(); ++row)
            if (grid->item(row, 0)->text() == QString::fromStdString(first.EmpNo))
                shown = row;
        QVERIFY(shown >= 0);
        grid->setCurrentCell(shown, 0);

        QString asked;
        bool leftOpen = false;
        std::string meanwhile;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            asked = box->text();
            // The keys go where the scanner's would: the box's focused button.
            QWidget* target = QApplication::focusWidget();
            if (!target || target->window() != box)
                target = box;
            QTest::keyClicks(target, QString::fromStdString(next.EmpNo));
            QTest::keyClick(target, Qt::Key_Return);
            leftOpen = box->isVisible();
            meanwhile = rowOf(next.EmpNo).substr(0, 2);
            box->reject();  // the operator's answer
        });
        desk_->findChild<QAction*>("N4")->trigger();
        QCOMPARE(asked, QStringLiteral("您确定要撤销该人员的签到吗？"));
        QVERIFY(leftOpen);
        QCOMPARE(meanwhile, std::string("0|"));
        QCOMPARE(rowOf(first.EmpNo).substr(0, 2), std::string("1|"));
        QTRY_COMPARE_WITH_TIMEOUT(rowOf(next.EmpNo).substr(0, 2), std::string("1|"),
                                  test::kPatienceMs);
        QCOMPARE(text("lblInfomation"),
                 QString::fromStdString(next.Name + "（" + next.EmpNo + "）签到成功！"));
    }

    // The person editor opened from the list is the desk's too: a code scanned into its 姓名
    // box changes no box and presses no button of it, and its guest is signed in once the
    // editor is closed. What the operator types there by hand still reaches the box.
    void aScanIntoThePersonEditorIsServedAfterItCloses()
    {
        const Person first = guest(94);
        const Person next = guest(95);
        startDesk(meeting_);
        enter(QString::fromStdString(first.EmpNo));
        desk_->findChild<QRadioButton*>("rbShowSigned")->click();
        auto* grid = desk_->findChild<QTableWidget*>("ListGrid1");
        for (int row = 0; row < grid->rowCount(); ++row)
            if (grid->item(row, 0)->text() == QString::fromStdString(first.EmpNo))
                grid->setCurrentCell(row, 0);
        QVERIFY(grid->currentRow() >= 0);
        QStringList shown;  // 姓名 and 微信号 after the scan, then 姓名 after the hand's key
        std::string meanwhile;
        bool open = false;
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            dialog.show();
            QApplication::setActiveWindow(&dialog);
            auto* name = dialog.findChild<QLineEdit*>("edtName");
            const auto* weiXin = dialog.findChild<QLineEdit*>("edtWeiXinId");
            name->setFocus(Qt::MouseFocusReason);
            typeKeys(QString::fromStdString(next.EmpNo), 0, true);
            shown << name->text() << weiXin->text();
            open = dialog.isVisible();
            meanwhile = rowOf(next.EmpNo).substr(0, 2);
            typeKeys(QStringLiteral("X"), 300, false);
            (void)QTest::qWaitFor([&] { return name->text().endsWith('X'); }, test::kPatienceMs);
            shown << name->text();
            dialog.reject();
            return dialog.result();
        });
        desk_->findChild<QAction*>("N2")->trigger();
        const std::string weiXin =
            test::Value(*fixture_, "SELECT IFNULL(WeiXinId, '') FROM employee WHERE EmpNo='" +
                                       first.EmpNo + "'");
        QCOMPARE(shown,
                 QStringList({QString::fromStdString(first.Name), QString::fromStdString(weiXin),
                              QString::fromStdString(first.Name + "X")}));
        QVERIFY(open);
        QCOMPARE(meanwhile, std::string("0|"));
        QTRY_COMPARE_WITH_TIMEOUT(rowOf(next.EmpNo).substr(0, 2), std::string("1|"),
                                  test::kPatienceMs);
        QCOMPARE(text("lblInfomation"),
                 QString::fromStdString(next.Name + "（" + next.EmpNo + "）签到成功！"));
    }

    // A code scanned into a drop-down list of the 录入人员 editor changes no field of it: the
    // list closes unchosen (the code begins as another category's), the editor stays open, and
    // the guest is signed in once the editor is closed.
    void aScanIntoAListOfThePersonEditorChangesNoFieldAndSignsIn()
    {
        const Person next = guest(92);  // "04…", as 04-合作伙伴 begins
        startDesk(meeting_);
        struct Seen {
            QString before, after, meanwhile;
            bool listClosed = false, open = false;
        };
        auto seen = std::make_shared<Seen>();
        fixture_->Ui().ScriptDialog([this, seen, next](QDialog& dialog) {
            dialog.show();
            QApplication::setActiveWindow(&dialog);
            auto* box = dialog.findChild<QComboBox*>("cbbDepName");
            box->setFocus(Qt::MouseFocusReason);
            seen->before = box->currentText();
            box->showPopup();
            if (QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; },
                                test::kPatienceMs)) {
                typeKeys(QString::fromStdString(next.EmpNo), 0, true);
                seen->listClosed = !QApplication::activePopupWidget();
                seen->after = box->currentText();
                seen->open = dialog.isVisible();
                seen->meanwhile = QString::fromStdString(rowOf(next.EmpNo).substr(0, 2));
            }
            dialog.reject();
            return dialog.result();
        });
        desk_->findChild<QPushButton*>("btn3")->click();
        QVERIFY(!seen->before.isEmpty());
        QCOMPARE(seen->after, seen->before);
        QVERIFY(seen->listClosed);
        QVERIFY(seen->open);
        QCOMPARE(seen->meanwhile, QStringLiteral("0|"));
        QTRY_COMPARE_WITH_TIMEOUT(rowOf(next.EmpNo).substr(0, 2), std::string("1|"),
                                  test::kPatienceMs);
        QCOMPARE(text("lblInfomation"),
                 QString::fromStdString(next.Name + "（" + next.EmpNo + "）签到成功！"));
    }

    // A meeting deleted during a run: a guest's sign-in says that the meeting is gone, never to
    // try again, and 签到 from the list leaves the time of a guest signed in before as it was.
    void aDeletedMeetingIsToldAsGoneAndKeepsItsSignInTimes()
    {
        desk_.reset();
        const int gone = test::MakeMeeting(*fixture_, "删除的会议（签到台）", 3);
        const std::string m = std::to_string(gone);
        const auto cleanUp = qScopeGuard(
            [&] { fixture_->Sql().Query("DELETE FROM participants WHERE MeetingId=" + m); });
        const Person before = person(1);
        const Person after = person(2);
        startDesk(gone);
        enter(QString::fromStdString(before.EmpNo));
        QCOMPARE(outcome(), QStringLiteral("done"));
        const std::string timeSql =
            "SELECT SignTime FROM participants WHERE MeetingId=" + m + " AND EmpNo='";
        fixture_->Sql().Query("UPDATE participants SET SignTime=SignTime - INTERVAL 1 HOUR WHERE "
                              "MeetingId=" +
                              m);
        const std::string time = test::Value(*fixture_, timeSql + before.EmpNo + "'");
        fixture_->Sql().Query("DELETE FROM meeting WHERE id=" + m);

        enter(QString::fromStdString(after.EmpNo));
        QCOMPARE(text("lblInfomation"),
                 QString::fromStdString(after.Name + "（" + after.EmpNo +
                                        "）签到失败，本次签到的会议已不存在！"));
        QVERIFY(!text("lblStation").contains(QStringLiteral("请重新签到")));

        auto* grid = desk_->findChild<QTableWidget*>("ListGrid1");
        for (int row = 0; row < grid->rowCount(); ++row)
            if (grid->item(row, 0) &&
                grid->item(row, 0)->text() == QString::fromStdString(before.EmpNo))
                grid->selectRow(row);
        QCOMPARE(grid->selectionModel()->selectedRows().size(), 1);
        desk_->findChild<QAction*>("N1")->trigger();
        QCOMPARE(test::Value(*fixture_, timeSql + before.EmpNo + "'"), time);
        QVERIFY(text("lblStation").contains(QStringLiteral("签到失败，本次签到的会议已不存在！")));
    }

    // A guest's sign-in that tells nothing else still replaces the status line with its own
    // outcome: the seat saved for the guest before is not read as this guest's.
    void aSilentSignInTellsItsOwnOutcomeOnTheStatusLine()
    {
        const Person first = guest(92);
        const Person next = guest(93);
        startDesk(meeting_);
        enter(QString::fromStdString(first.EmpNo));
        desk_->findChild<QPushButton*>("btn11")->click();
        QCOMPARE(text("lblStation"), QStringLiteral("保存座位号成功！"));
        enter(QString::fromStdString(next.EmpNo));
        QCOMPARE(text("lblStation"),
                 QString::fromStdString(next.Name + "（" + next.EmpNo + "）签到成功！"));
    }

    // A server that takes requests and never answers: opening the desk and starting a run each
    // wait one task time-out and say so once (in the status line and the log: no box covers
    // the desk), instead of waiting again for every view.
    void aSilentServerCostsOneWaitAndOneMessagePerAction()
    {
        desk_.reset();  // an earlier test's desk asks nothing of the silent server
        test::SilentTaskPort silent;
        TUserConnection& conn = fixture_->Connection();
        TDBAccessor& dba = fixture_->Accessor();
        const int taskPort = conn.UserNodeTaskPort();
        const int taskTimeout = dba.TaskTimeout();
        const auto restore = qScopeGuard([&] {
            conn.SetUserNodeTaskPort(taskPort);
            dba.SetTaskTimeout(taskTimeout);
        });
        dba.SetTaskTimeout(2);
        const auto oneWaitAndMessage = [&](const std::function<void()>& action,
                                           const QString& message) {
            const auto before = fixture_->Ui().Messages().size();
            const auto logged = test::LoggedText("idcardsign").count(message);
            // The connection's own heartbeat may reach the silent server while its port is set:
            // that request is not the action's.
            QTRY_VERIFY_WITH_TIMEOUT(silent.AllRead(), 20000);
            const int requests = silent.RequestsBesides(tasks::kHeartbeat);
            conn.SetUserNodeTaskPort(silent.Port());
            action();
            conn.SetUserNodeTaskPort(taskPort);
            QCOMPARE(fixture_->Ui().Messages().size(), before);
            QCOMPARE(text("lblStation"), message);
            QCOMPARE(test::LoggedText("idcardsign").count(message), logged + 1);
            // One request waited out its time-out; none followed it to the silent server.
            QTRY_VERIFY_WITH_TIMEOUT(silent.AllRead(), 20000);
            QCOMPARE(silent.RequestsBesides(tasks::kHeartbeat), requests + 1);
        };

        oneWaitAndMessage(
            [&] {
                desk_ = std::make_unique<TfrmIdCardSign>(fixture_->App(), settings_,
                                                         Administrator(), &notices_);
                desk_->show();
            },
            QStringLiteral("读取活动信息失败，请稍候再试！"));

        desk_ = std::make_unique<TfrmIdCardSign>(fixture_->App(), settings_, Administrator(),
                                                 &notices_);
        desk_->show();
        auto* box = desk_->findChild<QComboBox*>("cbbMeeting");
        box->setCurrentIndex(box->findData(meeting_));
        oneWaitAndMessage([&] { desk_->findChild<QPushButton*>("btn1")->click(); },
                          QStringLiteral("从服务器读签到人员列表失败，稍后再试！"));
        QVERIFY(!desk_->findChild<QPushButton*>("btn1")->isEnabled());  // the run has started
    }

    // Closing the desk (Escape) with notices on their way to a slow gateway: the notice window
    // shows how many are left; the operator stops the wait while the second is on its way. Each
    // notice the gateway accepted is recorded (SmsLog, IsSend=1), the one stopped before it went
    // out is not sent, and is named in the log and in a box.
    void closingTheDeskFinishesOrRecordsEveryNotice()
    {
        HeldGateway gateway(2);
        const auto sender = gateway.Sender(settings_);
        const auto freeDesk = qScopeGuard([&] {
            gateway.Release();
            desk_.reset();
        });
        startDesk(meeting_, {}, Administrator(), sender.get());
        const std::vector<Person> guests{person(94), person(95), person(96)};
        const Person& recorded = guests[1];
        const Person& unsent = guests[2];
        // The log is the whole program's: an earlier test's desk, freed by startDesk, may have
        // named these guests already. What counts is what this desk adds.
        const QString unsentLine =
            QString::fromStdString("sign-in notice to " + unsent.Mobile + " of " + unsent.Name +
                                   " (" + unsent.EmpNo + ") not sent");
        const QString recordedMobile = QString::fromStdString(recorded.Mobile);
        const QString loggedBefore = test::LoggedText("idcardsign_notice");
        for (const Person& g : guests) {
            notSignedIn(g);
            enter(QString::fromStdString(g.EmpNo));
            QCOMPARE(outcome(), QStringLiteral("done"));
        }
        // The first is answered, the second on its way, the third waits behind it.
        QTRY_COMPARE_WITH_TIMEOUT(desk_->NoticesPending(), 2, 20000);
        QCOMPARE(gateway.Calls(), 2);

        QString shownLeft;
        bool waitedAfterTheStop = false;
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            shownLeft = dialog.findChild<QLabel*>()->text();
            dialog.findChild<QPushButton*>()->click();
            // Stopped: the one on its way is still waited for.
            waitedAfterTheStop = dialog.isVisible();
            gateway.Release();
            (void)QTest::qWaitFor([&] { return !dialog.isVisible(); }, 20000);
            return dialog.result();
        });
        const auto messagesBefore = fixture_->Ui().Messages().size();
        QTest::keyClick(desk_->findChild<QLineEdit*>("edtCardNo"), Qt::Key_Escape);
        QVERIFY(!desk_->isVisible());
        QCOMPARE(shownLeft, QStringLiteral("正在发送签到短信，还有 2 条……"));
        QVERIFY(waitedAfterTheStop);
        QCOMPARE(desk_->NoticesPending(), 0);
        QCOMPARE(gateway.Calls(), 2);

        QCOMPARE(noticeRecord(guests[0]), std::string("1|1"));
        QCOMPARE(noticeRecord(guests[1]), std::string("1|1"));
        QCOMPARE(noticeRecord(guests[2]), std::string("0|0"));
        const QString logged = test::LoggedText("idcardsign_notice");
        const auto linesOf = [&](const QString& what) {
            return logged.split('\n').filter(what).join('\n').toLocal8Bit();
        };
        QVERIFY2(logged.count(unsentLine) == loggedBefore.count(unsentLine) + 1,
                 linesOf(unsentLine).constData());
        QVERIFY2(logged.count(recordedMobile) == loggedBefore.count(recordedMobile),
                 linesOf(recordedMobile).constData());
        const auto messages = fixture_->Ui().Messages();
        QCOMPARE(messages.size(), messagesBefore + 1);
        QCOMPARE(messages.back().text,
                 QString::fromStdString("以下人员的签到短信未发送：\n" + unsent.Name + "（" +
                                        unsent.Mobile + "）"));
    }

    // A gateway that takes the notices and never answers: each went out in whole and may have
    // been sent. Closing the desk names them in its box as not known and possibly sent, beside
    // nothing else; none is recorded as sent, and each is in the log.
    void closingTheDeskNamesTheNoticesWhoseOutcomeIsNotKnown()
    {
        test::ScriptedHttpPeer gateway([](const test::PeerRequest&) {
            auto never = test::PeerAction::Reply("1,ok");
            never.Delay = std::chrono::seconds(120);
            return never;
        });
        const std::vector<Person> guests{guest(43), guest(44), guest(45)};
        TMessagingContext context{settings_, {}, {}, {}};
        context.Services.WebHost = gateway.BaseUrl();
        context.Timeouts.Notice = {std::chrono::milliseconds(2000),
                                   std::chrono::milliseconds(2000)};
        TSmsNoticeSender sender(context);
        const auto freeDesk = qScopeGuard([&] { desk_.reset(); });
        startDesk(meeting_, {}, Administrator(), &sender);
        for (const Person& g : guests) {
            enter(QString::fromStdString(g.EmpNo));
            QCOMPARE(outcome(), QStringLiteral("done"));
        }
        // Each is given up as not known after the sender's time-out; then the desk is closed.
        QTRY_COMPARE_WITH_TIMEOUT(desk_->NoticesPending(), 0, test::kPatienceMs);
        const auto before = fixture_->Ui().Messages().size();
        QTest::keyClick(desk_->findChild<QLineEdit*>("edtCardNo"), Qt::Key_Escape);
        QVERIFY(!desk_->isVisible());

        std::string named = "以下人员的签到短信发送结果未知（可能已发出，请勿重复发送）：";
        const QString logged = test::LoggedText("idcardsign_notice");
        for (const Person& g : guests) {
            named += "\n" + g.Name + "（" + g.Mobile + "）";
            QCOMPARE(noticeRecord(g), std::string("0|0"));
            QVERIFY2(
                logged.contains(QString::fromStdString("sign-in notice to " + g.Mobile +
                                                       ": 提示短信发送结果未知（可能已发出）！")),
                qPrintable(logged));
        }
        const auto messages = fixture_->Ui().Messages();
        QCOMPARE(messages.size(), before + 1);
        QCOMPARE(messages.back().text, QString::fromStdString(named));
    }

    // The program ends on SIGTERM or SIGINT (Ctrl-C) with two notices taken, the first at a
    // gateway that answers after a few seconds: it closes the desk as the operator would, waits
    // for both within the close's bound and records each accepted one. The closing box, which
    // nobody is there to answer, goes to the log.
    void aSignalEndsTheProgramAfterItsNotices_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("firstGuest");
        QTest::addColumn<QString>("secondReply");
        QTest::newRow("SIGTERM") << int(SIGTERM) << 46 << QStringLiteral("1,ok");
        QTest::newRow("SIGINT, the second refused") << int(SIGINT) << 48 << QStringLiteral("2,low");
    }
    void aSignalEndsTheProgramAfterItsNotices()
    {
        QFETCH(int, signal);
        QFETCH(int, firstGuest);
        QFETCH(QString, secondReply);
        std::atomic<int> calls{0};
        const std::string second = secondReply.toStdString();
        test::ScriptedHttpPeer gateway([&](const test::PeerRequest&) {
            auto slow = test::PeerAction::Reply(++calls == 1 ? "1,ok" : second);
            slow.Delay = std::chrono::seconds(3);
            return slow;
        });
        const std::vector<Person> guests{guest(firstGuest), guest(firstGuest + 1)};
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const AppContext& app = fixture_->App();
        QStringList args{QString::number(app.userconn.RootNodeAddressingPort()),
                         QString::number(app.s_TaskPort),
                         QString::number(app.s_MsgPort),
                         QString::fromStdString(app.s_NodeId),
                         QString::fromStdString(app.s_DatabaseId),
                         QString::fromLatin1(test::ClientFixture::kAdminId),
                         QString::fromLatin1(test::ClientFixture::kAdminPassword),
                         QString::number(meeting_),
                         QString::fromStdString(gateway.BaseUrl())};
        for (const Person& g : guests)
            args << QString::fromStdString(g.EmpNo);
        QProcess child;
        child.setWorkingDirectory(work.path());
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const auto stopChild = qScopeGuard([&] {
            if (child.state() != QProcess::NotRunning) {
                child.kill();
                child.waitForFinished();
            }
        });
        child.start(QStringLiteral(MARLOX_DESK_SIGNAL_CHILD), args);
        QVERIFY(child.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return child.canReadLine(); }, test::kPatienceMs));
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready 2"));
        // The first notice is at the gateway, the second waits behind it.
        QVERIFY(QTest::qWaitFor([&] { return calls.load() == 1; }, test::kPatienceMs));
        QCOMPARE(::kill(static_cast<pid_t>(child.processId()), signal), 0);
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAll().trimmed(), QByteArray("desk closed 0"));
        QCOMPARE(calls.load(), 2);

        const bool refused = second != "1,ok";
        QCOMPARE(noticeRecord(guests[0]), std::string("1|1"));
        QCOMPARE(noticeRecord(guests[1]), std::string(refused ? "0|0" : "1|1"));
        QString ending;
        for (QDirIterator it(work.path(), {"*.ending.log"}, QDir::Files,
                             QDirIterator::Subdirectories);
             it.hasNext();) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            ending += QString::fromUtf8(file.readAll());
        }
        QVERIFY2(ending.contains(QStringLiteral("signal %1: the program ends").arg(signal)),
                 qPrintable(ending));
        const QString box =
            QString::fromStdString("message at exit [提示] 以下人员的签到短信发送失败：\n" +
                                   guests[1].Name + "（" + guests[1].Mobile + "）：余额不足！");
        QCOMPARE(ending.contains(box), refused);
    }

    // The program ends with the desk open and a notice on its way: the desk is freed without
    // being closed and its notice window cannot wait. The answer that comes is still recorded.
    void aNoticeOnItsWayWhenTheDeskIsFreedIsRecorded()
    {
        HeldGateway gateway(1);
        const auto sender = gateway.Sender(settings_);
        const auto freeDesk = qScopeGuard([&] {
            gateway.Release();
            desk_.reset();
        });
        startDesk(meeting_, {}, Administrator(), sender.get());
        const Person g = person(97);
        notSignedIn(g);
        enter(QString::fromStdString(g.EmpNo));
        QCOMPARE(outcome(), QStringLiteral("done"));
        QTRY_COMPARE_WITH_TIMEOUT(gateway.Calls(), 1, 20000);
        fixture_->Ui().ScriptDialog([&](QDialog&) {
            gateway.Release();
            return int(QDialog::Rejected);
        });
        desk_.reset();
        QCOMPARE(noticeRecord(g), std::string("1|1"));
    }

    // The server is killed while an accepted notice waits to be recorded. The record is kept in
    // the kept records file at once (the guest counts as sent), and written once the server
    // answers again: by the next notice's answer while the desk runs, or else at the next load
    // of the SMS page, which then takes the guest for sent. Each is written once.
    void aNoticeRecordLostWithTheServerIsWrittenOnceItAnswers_data()
    {
        QTest::addColumn<bool>("deskRunsOn");
        QTest::newRow("the next notice writes it") << true;
        QTest::newRow("the SMS page writes it after the close") << false;
    }
    void aNoticeRecordLostWithTheServerIsWrittenOnceItAnswers()
    {
        QFETCH(bool, deskRunsOn);
        const Person lost = guest(deskRunsOn ? 55 : 57);
        const Person next = guest(56);
        const auto file = std::filesystem::path(folder_.path().toStdString()) /
                          (std::string(QTest::currentDataTag()) + "-kept.json");
        TKeptSendRecords kept(file);
        deskKept_ = &kept;
        bool serverDown = false;
        const auto restore = qScopeGuard([&] {
            deskKept_ = nullptr;
            notices_.Hold(false);
            desk_.reset();
            // A failed check leaves the server to the tests after this one.
            if (serverDown)
                fixture_->StartServer();
        });
        startDesk(meeting_);
        notices_.Hold(true);
        enter(QString::fromStdString(lost.EmpNo));
        QCOMPARE(outcome(), QStringLiteral("done"));
        QCOMPARE(desk_->NoticesPending(), 1);
        fixture_->StopServer(SIGKILL);
        serverDown = true;
        notices_.Hold(false);
        QTRY_COMPARE_WITH_TIMEOUT(desk_->NoticesPending(), 0, test::kPatienceMs);
        const QString who = QString::fromStdString(lost.Name + "（" + lost.Mobile + "）");
        QCOMPARE(text("lblStation"),
                 who +
                     QStringLiteral("：服务器没有应答，短信发送记录已记在本机，恢复后自动补写。"));
        const std::string place = RecordsPlace(fixture_->App());
        QVERIFY(TKeptSendRecords(file).MarksSent(place, meeting_, lost.EmpNo));

        if (deskRunsOn) {
            fixture_->StartServer();
            serverDown = false;
            QCOMPARE(noticeRecord(lost), std::string("0|0"));
            enter(QString::fromStdString(next.EmpNo));
            QCOMPARE(outcome(), QStringLiteral("done"));
            QTRY_COMPARE_WITH_TIMEOUT(desk_->NoticesPending(), 0, test::kPatienceMs);
            QCOMPARE(noticeRecord(lost), std::string("1|1"));
            QCOMPARE(noticeRecord(next), std::string("1|1"));
            QCOMPARE(TKeptSendRecords(file).Count(place), std::size_t(0));
            // Nothing is left to name at the close.
            const auto before = fixture_->Ui().Messages().size();
            QTest::keyClick(desk_->findChild<QLineEdit*>("edtCardNo"), Qt::Key_Escape);
            QCOMPARE(fixture_->Ui().Messages().size(), before);
            return;
        }

        // Closed while the server is still down: the box names the guest as kept.
        QTest::keyClick(desk_->findChild<QLineEdit*>("edtCardNo"), Qt::Key_Escape);
        QVERIFY(!desk_->isVisible());
        QCOMPARE(
            fixture_->Ui().Messages().back().text,
            QStringLiteral("以下人员的签到短信已发出，发送记录因与服务器的连接中断暂未写入：\n") +
                who + QStringLiteral("\n") +
                QString::fromUtf8(kRecordsKept.data(), qsizetype(kRecordsKept.size())));
        fixture_->StartServer();
        serverDown = false;
        QCOMPARE(noticeRecord(lost), std::string("0|0"));

        TMessagingContext context{settings_, {}, {}, {}};
        context.SettingsFile = std::filesystem::path(folder_.path().toStdString()) / "marlox.ini";
        context.Kept = &kept;
        TfrmSmsMass page(fixture_->App(), context);
        page.show();
        auto* meetings = page.findChild<QComboBox*>("cbbMeeting");
        const int index = meetings->findData(meeting_);
        QVERIFY(index >= 0);
        if (meetings->currentIndex() == index)
            page.ShowEmpList();
        else
            meetings->setCurrentIndex(index);
        QCOMPARE(noticeRecord(lost), std::string("1|1"));
        QCOMPARE(TKeptSendRecords(file).Count(place), std::size_t(0));
        // Only that guest ticked: the page finds nobody unsent to text.
        auto* list = page.findChild<QTreeWidget*>("lv1");
        QTreeWidgetItem* row = nullptr;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list->topLevelItem(i);
            const bool his = item->text(0).toStdString() == lost.EmpNo;
            item->setCheckState(0, his ? Qt::Checked : Qt::Unchecked);
            if (his)
                row = item;
        }
        QVERIFY(row);
        QCOMPARE(row->text(4), QStringLiteral("已发送"));
        page.findChild<QPlainTextEdit*>("mmoContent2")->setPlainText(QStringLiteral("通知"));
        QTest::mouseClick(page.findChild<QPushButton*>("btn3"), Qt::LeftButton);
        QVERIFY2(fixture_->Ui().Messages().back().text.startsWith(
                     QStringLiteral("对不起，请先勾选未发送的参会人员！")),
                 qPrintable(fixture_->Ui().Messages().back().text));
        QCOMPARE(noticeRecord(lost), std::string("1|1"));
    }

    void closingTheDeskClosesWhatItOpened()
    {
        int readerStops = 0, welcomeCloses = 0;
        settings_.gEnableIdCard = true;
        settings_.gIsShowScreen = true;
        startDesk(meeting_, [&](TDeskHooks& hooks) {
            hooks.StopReader = [&] {
                ++readerStops;
                return true;
            };
            hooks.CloseWelcome = [&] { ++welcomeCloses; };
        });
        desk_->close();
        QCOMPARE(readerStops, 1);
        QCOMPARE(welcomeCloses, 1);
        settings_.gEnableIdCard = false;
        settings_.gIsShowScreen = false;
    }

    // A scan that reaches the input box while the guest before is still served (its badge window
    // opening) is held, not cleared by that guest's lookup, and signed in after it.
    void aScanIntoTheInputBoxWhileAGuestIsServedIsSignedInAfter()
    {
        const Person a = guest(98);
        const Person b = guest(99);
        settings_.gPrintCard = true;
        const auto restore = qScopeGuard([this] { settings_.gPrintCard = false; });
        startDesk(meeting_, [this, a, b](TDeskHooks& h) {
            h.PrintBadge = [this, a, b](const std::string& empNo) {
                if (empNo != a.EmpNo)
                    return true;
                QDialog window(desk_.get());
                window.setModal(true);
                window.show();
                auto* box = desk_->findChild<QLineEdit*>("edtCardNo");
                for (const QChar c : QString::fromStdString(b.EmpNo))
                    QTest::keyClick(box, c.toLatin1());
                QTest::keyClick(box, Qt::Key_Return);
                window.close();
                return true;
            };
        });
        enter(QString::fromStdString(a.EmpNo));
        QCOMPARE(rowOf(a.EmpNo).substr(0, 2), std::string("1|"));
        QTRY_COMPARE_WITH_TIMEOUT(rowOf(b.EmpNo).substr(0, 2), std::string("1|"), 30000);
    }

    // A scan held behind a window over the desk, when the desk is closed and freed before the
    // program's loop runs again, is logged as not looked up; its guest is not signed in.
    void aScanHeldWhenTheDeskGoesIsLoggedAsNotLookedUp()
    {
        const Person p = guest(96);
        const QString line =
            QStringLiteral("a code scanned while the sign-in window closed was not looked up: ") +
            QString::fromStdString(p.EmpNo);
        const auto before = test::LoggedText("idcardsign").count(line);
        startDesk(meeting_);
        QMessageBox question(QMessageBox::Question, "问题", "任意窗口的问题", QMessageBox::Ok);
        question.show();
        QApplication::setActiveWindow(&question);
        QVERIFY(QTest::qWaitForWindowActive(&question));
        typeKeys(QString::fromStdString(p.EmpNo), 0, true);
        QCOMPARE(rowOf(p.EmpNo).substr(0, 2), std::string("0|"));
        desk_->close();
        desk_.reset();
        QCOMPARE(test::LoggedText("idcardsign").count(line), before + 1);
        QCOMPARE(rowOf(p.EmpNo).substr(0, 2), std::string("0|"));
    }

    // Kept last: it ends every meeting.
    void withoutARunningMeetingTheDeskSaysSoAndCloses()
    {
        fixture_->Sql().Query("UPDATE meeting SET endtime = CONCAT(CURDATE(), ' 23:59:00')");
        desk_ = std::make_unique<TfrmIdCardSign>(fixture_->App(), settings_, Administrator(),
                                                 &notices_);
        desk_->show();
        QCOMPARE(fixture_->Ui().Messages().back().text,
                 QStringLiteral("请先添加会议或者设置会议结束时间不要过期！"));
        QCOMPARE(fixture_->Ui().Messages().back().caption, QStringLiteral("提示"));
        QTRY_VERIFY_WITH_TIMEOUT(!desk_->isVisible(), test::kPatienceMs);
    }

private:
    // The server's own account on the test's database: it may add triggers.
    std::unique_ptr<DbConnection> ownerConnection() const
    {
        DatabaseSettings owner = fixture_->Database().ServerSide();
        owner.schema = fixture_->Database().schema;
        return DbConnection::Open(owner);
    }

    static Toperator Administrator()
    {
        Toperator op;
        op.f_operatorid("admin");
        op.f_roleid("00");
        op.f_rights("1111111111111111111111");
        return op;
    }

    void startDesk(int meeting, const std::function<void(TDeskHooks&)>& hooks = {},
                   const Toperator& op = Administrator(), TSignNoticeSender* sender = nullptr)
    {
        desk_.reset();
        desk_ = std::make_unique<TfrmIdCardSign>(fixture_->App(), settings_, op,
                                                 sender ? sender : &notices_);
        desk_->SetKeptRecords(deskKept_);
        desk_->SetKeyClock([this] { return keyTime_; });
        if (hooks) {
            TDeskHooks h;
            hooks(h);
            desk_->SetHooks(std::move(h));
        }
        desk_->show();
        auto* box = desk_->findChild<QComboBox*>("cbbMeeting");
        QVERIFY(box);
        const int index = box->findData(meeting);
        QVERIFY(index >= 0);
        box->setCurrentIndex(index);
        desk_->findChild<QPushButton*>("btn1")->click();
        QCOMPARE(desk_->MeetingId, meeting);
        QCOMPARE(fixture_->App().gMeetingId, meeting);
        QVERIFY(!desk_->findChild<QPushButton*>("btn1")->isEnabled());
        fixture_->Prompter().sounds.clear();
    }

    // Shown inside the window, or inside a scroll area that is.
    bool inReach(QWidget* widget) const
    {
        if (!widget->isVisibleTo(desk_.get()))
            return false;
        QWidget* shown = widget;
        for (QWidget* up = widget->parentWidget(); up && up != desk_.get(); up = up->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(up))
                shown = area;
        const QRect rect(shown->mapTo(desk_.get(), QPoint(0, 0)), shown->size());
        return desk_->rect().contains(rect);
    }

    void enter(const QString& input)
    {
        fixture_->Prompter().sounds.clear();
        auto* box = desk_->findChild<QLineEdit*>("edtCardNo");
        box->setFocus();
        box->clear();
        if (input.toLatin1() == input.toUtf8())
            QTest::keyClicks(box, input);
        else
            box->setText(input);
        QTest::keyClick(box, Qt::Key_Return);
    }

    // Keys typed into whatever has the keyboard (an open list or menu first, as the window
    // system hands it the keys), `gap` milliseconds apart on the desk's key clock: a scanner's
    // come at once, a person's slower; then Enter when asked.
    void typeKeys(const QString& keys, qint64 gap, bool enterKey)
    {
        const auto receiver = [] {
            if (QWidget* popup = QApplication::activePopupWidget())
                return popup->focusWidget() ? popup->focusWidget() : popup;
            return QApplication::focusWidget();
        };
        for (const QChar c : keys) {
            keyTime_ += gap;
            QTest::keyClick(receiver(), c.toLatin1());
        }
        if (enterKey) {
            keyTime_ += gap;
            QTest::keyClick(receiver(), Qt::Key_Return);
        }
    }

    // The stored value the card's box `box` shows of the person.
    std::string fieldOf(const Person& p, const QString& box) const
    {
        const char* column = box == "edtMobile"    ? "Mobile"
                             : box == "edtGroupNo" ? "GroupNo"
                                                   : "Remark";
        return test::Value(*fixture_, std::string("SELECT IFNULL(") + column +
                                          ", '') FROM employee WHERE EmpNo='" + p.EmpNo + "'");
    }

    QString outcome() const
    {
        return desk_->findChild<QLabel*>("lblInfomation")->property("outcome").toString();
    }

    QString text(const char* name) const
    {
        if (auto* label = desk_->findChild<QLabel*>(name))
            return label->text();
        return desk_->findChild<QLineEdit*>(name)->text();
    }

    Person person(int employeeId) const
    {
        const auto result = fixture_->Sql().Query(
            "SELECT EmpNo, Name, Mobile, IdNo FROM employee WHERE employeeid=" +
            std::to_string(employeeId));
        const auto& row = result.rows.at(0);
        return {*row[0], *row[1], *row[2], *row[3]};
    }

    std::string signedRowSql(const std::string& empNo) const
    {
        return "SELECT CONCAT_WS('|', IsSign, operatorid, number, SignTime) FROM participants "
               "WHERE MeetingId=" +
               std::to_string(meeting_) + " AND EmpNo='" + empNo + "'";
    }
    // The person is not signed in to (nor out of) the test's meeting and was sent no notice for
    // it: tests that need a guest in that state set it up themselves, whatever ran before.
    void notSignedIn(const std::string& empNo) const
    {
        fixture_->Sql().Query("UPDATE participants SET IsSign=0, SignTime=NULL, operatorid=NULL, "
                              "number=0, IsOut=0, OutTime=NULL, IsSend=0 WHERE MeetingId=" +
                              std::to_string(meeting_) + " AND EmpNo='" + empNo + "'");
        fixture_->Sql().Query("DELETE FROM smslog WHERE CardId='" + empNo + "'");
    }
    void notSignedIn(const Person& p) const { notSignedIn(p.EmpNo); }
    // The person of `employeeId` as a guest not signed in yet. Frees the desk first, so that no
    // answer to an earlier desk's notice is recorded after the reset.
    Person guest(int employeeId)
    {
        desk_.reset();
        const Person p = person(employeeId);
        notSignedIn(p);
        return p;
    }

    // IsSend of the person's participant row, and the notices logged for the person.
    std::string noticeRecord(const Person& p) const
    {
        return test::Value(*fixture_, "SELECT CONCAT(p.IsSend, '|', (SELECT COUNT(*) FROM smslog "
                                      "s WHERE s.CardId=p.EmpNo AND s.Content LIKE "
                                      "'%您的座位是%')) FROM participants p WHERE p.MeetingId=" +
                                          std::to_string(meeting_) + " AND p.EmpNo='" + p.EmpNo +
                                          "'");
    }
    std::string rowOf(const std::string& empNo) const
    {
        return test::Value(*fixture_, "SELECT CONCAT_WS('|', IsSign, IFNULL(operatorid, ''), "
                                      "number) FROM participants WHERE MeetingId=" +
                                          std::to_string(meeting_) + " AND EmpNo='" + empNo + "'");
    }

    std::unique_ptr<test::ClientFixture> fixture_;
    QTemporaryDir folder_;
    TProgramSettings settings_;
    RecordingNoticeSender notices_;
    std::unique_ptr<TfrmIdCardSign> desk_;
    /// The kept records file of the desks the test starts, or null.
    TKeptSendRecords* deskKept_ = nullptr;
    int meeting_ = 0;
    qint64 keyTime_ = 0;  ///< the desk's key clock
};

QTEST_MAIN(DeskWindowTest)
#include "DeskWindowTest.moc"
