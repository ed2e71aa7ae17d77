// The prize draw against the server with an injected engine and ticker: 8 winners in rows of 5
// lie as 5 + 3 under each other, 3 winners are centred; after "停  止" the winner marks and the
// prize's winners text equal the names shown (a name with a quote intact); an earlier winner is
// not in the next prize's pool; "取 消" takes the marks back; a pool smaller than the prize, a
// row count of 0 and the end of the prizes are refused. The selection itself is checked for
// fairness with a chi-square bound. A screenshot of the rolling draw is kept.
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QScopeGuard>
#include <QTest>

#include <signal.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "meetings/lottery/LotteryDraw.h"
#include "meetings/lottery/TfrmLottery.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/util/FontFile.h"
#include "tests/meetings/support/DeskTestSupport.h"
#include "tests/meetings/support/ManualTicker.h"
#include "tests/support/Patience.h"
#include "tests/support/ProcessList.h"
#include "tests/support/client/ServerCut.h"

using namespace marlox;
using marlox::test::ManualTicker;

namespace {

// Picks from a fixed list of offsets (each taken modulo the range), round and round.
class FixedRandom final : public TDrawRandom {
public:
    explicit FixedRandom(std::vector<std::size_t> values) : values_(std::move(values)) {}
    std::size_t Below(std::size_t n) override { return values_[next_++ % values_.size()] % n; }

private:
    std::vector<std::size_t> values_;
    std::size_t next_ = 0;
};

// The name part of a label text.
QString NameOf(const QLabel* label)
{
    return label->text().section('(', 0, 0);
}

}  // namespace

class DrawTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        QVERIFY(folder_.isValid());
        fixture_->App().gAppPath = folder_.path() + "/";
        settings_.gLotteryTop = 220;
        settings_.gLotteryRowSpacing = 90;
        settings_.gLotteryRowNum = 5;
        QVERIFY(SaveFontToFile({QFont("WenQuanYi Micro Hei", 22, QFont::Bold), Qt::yellow},
                               folder_.filePath("LotteryFont.fnt")));
        QImage backdrop(640, 360, QImage::Format_RGB32);
        QPainter painter(&backdrop);
        QLinearGradient gradient(0, 0, 0, 360);
        gradient.setColorAt(0, QColor(150, 20, 20));
        gradient.setColorAt(1, QColor(60, 0, 0));
        painter.fillRect(backdrop.rect(), gradient);
        painter.end();
        QVERIFY(backdrop.save(folder_.filePath("1.jpg")));

        // Twelve persons signed in, one of them with a quote in the name and none of a mobile.
        meeting_ = test::MakeMeeting(*fixture_, "抽奖测试", 14);
        auto& sql = fixture_->Sql();
        sql.Query("UPDATE participants SET IsSign=1 WHERE MeetingId=" + std::to_string(meeting_) +
                  " AND EmpNo IN (SELECT EmpNo FROM employee WHERE employeeid<=12)");
        firstEmpNo_ = test::Value(*fixture_, "SELECT MIN(p.EmpNo) FROM participants p WHERE "
                                             "p.IsSign=1 AND p.MeetingId=" +
                                                 std::to_string(meeting_));
        sql.Query("UPDATE employee SET Name='O''Neil 奥', Mobile=NULL WHERE EmpNo='" + firstEmpNo_ +
                  "'");
        fixture_->App().gMeetingId = meeting_;
    }
    void cleanupTestCase() { fixture_.reset(); }
    void init()
    {
        auto& sql = fixture_->Sql();
        sql.Query("DELETE FROM lottery");
        sql.Query("UPDATE participants SET IsWinning=0 WHERE MeetingId=" +
                  std::to_string(meeting_));
    }

    void drawsThePrizesInTurn()
    {
        prize("三等奖", 3);
        const int first = prize("二等奖", 8);  // the most recent prize is drawn first
        auto ticker = std::make_unique<ManualTicker>();
        ManualTicker& tick = *ticker;
        // Offsets 0 pick the pool in order: the first 8 persons win the first prize.
        TfrmLottery window(fixture_->App(), settings_,
                           std::make_shared<FixedRandom>(std::vector<std::size_t>{0}),
                           std::move(ticker));
        window.show();
        QVERIFY(!button(window, "btn2")->isEnabled());
        QVERIFY(!button(window, "btn3")->isEnabled());
        QCOMPARE(window.LotteryList->Count(), 2);

        button(window, "btn1")->click();
        QVERIFY(window.Rolling());
        QCOMPARE(caption(window), QString("二等奖:8名"));
        tick.Fire();
        auto labels = window.Labels();
        QCOMPARE(labels.size(), std::size_t(8));
        QCOMPARE(labels[0]->objectName(), QString("lalbel0"));
        QCOMPARE(labels[0]->text(), QString("O'Neil 奥(***********)"));
        QVERIFY(QRegularExpression(R"(^.+\(1[3-9]\d\*\*\*\*\d{4}\)$)")
                    .match(labels[1]->text())
                    .hasMatch());
        checkLayout(window, 8);

        const QString shot = QDir(MARLOX_BINARY_DIR).filePath("lottery-rolling.png");
        QVERIFY(window.grab().save(shot));

        button(window, "btn2")->click();
        QVERIFY(!window.Rolling());
        QVERIFY(button(window, "btn3")->isEnabled());
        QVERIFY(!button(window, "btn1")->isEnabled());
        QStringList shown;
        for (const QLabel* label : window.Labels())
            shown << NameOf(label);
        QCOMPARE(winnerNames(), sorted(shown));
        QCOMPARE(value("SELECT CONCAT(winemp, '|', isfinish) FROM lottery WHERE id=" +
                       std::to_string(first)),
                 shown.join(';') + ";|1");

        // The next prize draws among the others only, centred as a group of three.
        button(window, "btn3")->click();
        QCOMPARE(caption(window), QString("三等奖:3名"));
        for (int i = 0; i < 5; ++i)
            tick.Fire();
        labels = window.Labels();
        QCOMPARE(labels.size(), std::size_t(3));
        for (const QLabel* label : labels)
            QVERIFY2(!shown.contains(NameOf(label)), qPrintable(NameOf(label)));
        checkLayout(window, 3);
        button(window, "btn2")->click();
        QCOMPARE(value("SELECT SUM(IsWinning) FROM participants WHERE MeetingId=" +
                       std::to_string(meeting_)),
                 QString("11"));

        // "取 消" takes the second prize's winners back and leaves it unfinished.
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        button(window, "btn7")->click();
        QCOMPARE(lastMessage(), QString("取消本次中奖结果成功，请继续抽奖！"));
        QCOMPARE(winnerNames(), sorted(shown));
        QCOMPARE(value("SELECT CONCAT('[', winemp, ']', isfinish) FROM lottery WHERE "
                       "awardname='三等奖'"),
                 QString("[]0"));
        for (const QLabel* label : window.Labels())
            QVERIFY(label->text().isEmpty());

        // "继  续" draws the prize taken back again, at once, among all who have not won.
        button(window, "btn3")->click();
        QCOMPARE(caption(window), QString("三等奖:3名"));
        QVERIFY(window.Rolling());
        tick.Fire();
        QCOMPARE(window.Labels().size(), std::size_t(3));
        button(window, "btn2")->click();
        QCOMPARE(value("SELECT isfinish FROM lottery WHERE awardname='三等奖'"), QString("1"));
        QCOMPARE(value("SELECT SUM(IsWinning) FROM participants WHERE MeetingId=" +
                       std::to_string(meeting_)),
                 QString("11"));

        // After the last prize nothing rolls any more.
        button(window, "btn3")->click();
        QCOMPARE(caption(window), QString("对不起，奖项已经全部抽完！"));
        QVERIFY(!window.Rolling());
        QVERIFY(!button(window, "btn2")->isEnabled());
        QVERIFY(!button(window, "btn3")->isEnabled());
    }

    // The connection is lost while "停  止" records the winners: the app server stops (SIGTERM,
    // SIGKILL) or the answer never comes in time, and the server starts again. The draw then
    // tells what the database holds: recorded, and "继  续" goes on to the next prize; or not
    // recorded, and "继  续" draws the same prize again, once; or not known, and it is never
    // drawn again here. No prize ever gets a second set of winners.
    void aDrawCutOffMidwayIsNeverRecordedTwice_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("timeout");
        QTest::newRow("SIGTERM") << SIGTERM << 0;
        QTest::newRow("SIGKILL") << SIGKILL << 0;
        QTest::newRow("answer too late") << 0 << 1;
    }
    void aDrawCutOffMidwayIsNeverRecordedTwice()
    {
        QFETCH(int, signal);
        QFETCH(int, timeout);
        prize("二等奖", 2);
        const int first = prize("一等奖", 3);
        DatabaseSettings ownerSettings = fixture_->Database().ServerSide();
        ownerSettings.schema = fixture_->Database().schema;
        auto owner = DbConnection::Open(ownerSettings);
        // Recording the winners takes two seconds, long enough to be cut off.
        owner->Query("CREATE TRIGGER t_cutoff BEFORE UPDATE ON lottery FOR EACH ROW DO SLEEP(2)");
        const auto dropTrigger =
            qScopeGuard([&] { owner->Query("DROP TRIGGER IF EXISTS t_cutoff"); });
        if (timeout > 0)
            fixture_->App().DBA.SetTaskTimeout(timeout);
        const auto keepTime = qScopeGuard([&] { fixture_->App().DBA.SetTaskTimeout(30); });

        auto ticker = std::make_unique<ManualTicker>();
        ManualTicker& tick = *ticker;
        TfrmLottery window(fixture_->App(), settings_,
                           std::make_shared<FixedRandom>(std::vector<std::size_t>{0, 3, 1}),
                           std::move(ticker));
        window.show();
        button(window, "btn1")->click();
        QCOMPARE(caption(window), QString("一等奖:3名"));
        tick.Fire();

        // The statement a server shows while a trigger runs is the trigger's own.
        test::ServerCut cut(*fixture_, signal, [&](DbConnection& admin) {
            return test::RunningOn(admin, fixture_->Database().schema, "%SLEEP(2)%") != 0;
        });
        const std::size_t before = fixture_->Ui().Messages().size();
        button(window, "btn2")->click();
        cut.Finish();
        owner->Query("DROP TRIGGER IF EXISTS t_cutoff");
        fixture_->App().DBA.SetTaskTimeout(30);

        const QString told = fixture_->Ui().Messages().size() > before ? lastMessage() : QString();
        qInfo("stopped: %d, told: %s", int(cut.Stopped()), qPrintable(told));
        QCOMPARE(cut.Stopped(), signal != 0);  // the cut came where a row asks for one
        QVERIFY2(!told.contains("error", Qt::CaseInsensitive) && !told.contains("0205"),
                 qPrintable(told));
        QStringList shown;
        for (const QLabel* label : window.Labels())
            shown << NameOf(label);
        const QString held = value("SELECT CONCAT(winemp, '|', isfinish) FROM lottery WHERE id=" +
                                   std::to_string(first));
        const auto winners = [&] {
            return value("SELECT COUNT(*) FROM participants WHERE IsWinning=1 AND MeetingId=" +
                         std::to_string(meeting_));
        };
        if (held.endsWith("|1")) {
            // Recorded: said so (or nothing said), and the draw goes on to the next prize.
            QCOMPARE(held, shown.join(';') + ";|1");
            QCOMPARE(winnerNames(), sorted(shown));
            QVERIFY2(!told.contains("没有保存") && !told.contains("失败"), qPrintable(told));
            button(window, "btn3")->click();
            QCOMPARE(caption(window), QString("二等奖:2名"));
            return;
        }
        QCOMPARE(held, QString("|0"));
        QCOMPARE(winners(), QString("0"));
        if (told.contains("不能确定")) {
            // Perhaps recorded: never drawn again here.
            button(window, "btn3")->click();
            QCOMPARE(caption(window), QString("二等奖:2名"));
            return;
        }
        // Not recorded, and said so: the same prize is drawn again and recorded once.
        QVERIFY2(told.contains("本次中奖结果没有保存"), qPrintable(told));
        button(window, "btn3")->click();
        QCOMPARE(caption(window), QString("一等奖:3名"));
        tick.Fire();
        button(window, "btn2")->click();
        QCOMPARE(winners(), QString("3"));
        QCOMPARE(value("SELECT isfinish FROM lottery WHERE id=" + std::to_string(first)),
                 QString("1"));
    }

    // The client's time-out passes while the server still records the winners (every winner's
    // mark is slowed down): the read-back waits for the running request and never tells
    // "没有保存" of winners the database then holds.
    void aDrawStillRunningAtTheTimeOutIsNeverCalledUnsaved()
    {
        const int first = prize("一等奖", 10);
        DatabaseSettings ownerSettings = fixture_->Database().ServerSide();
        ownerSettings.schema = fixture_->Database().schema;
        auto owner = DbConnection::Open(ownerSettings);
        // Ten marks of 0.6 s each: six seconds, twice the time-out, while each statement stays
        // well within the time-out the server gives it.
        owner->Query("CREATE TRIGGER t_slow_winner BEFORE UPDATE ON participants FOR EACH ROW "
                     "DO SLEEP(0.6)");
        const auto dropTrigger =
            qScopeGuard([&] { owner->Query("DROP TRIGGER IF EXISTS t_slow_winner"); });
        fixture_->App().DBA.SetTaskTimeout(3);
        const auto keepTime = qScopeGuard([&] { fixture_->App().DBA.SetTaskTimeout(30); });

        auto ticker = std::make_unique<ManualTicker>();
        ManualTicker& tick = *ticker;
        TfrmLottery window(fixture_->App(), settings_,
                           std::make_shared<FixedRandom>(std::vector<std::size_t>{0}),
                           std::move(ticker));
        window.show();
        button(window, "btn1")->click();
        tick.Fire();
        QStringList shown;
        for (const QLabel* label : window.Labels())
            shown << NameOf(label);
        const std::size_t before = fixture_->Ui().Messages().size();
        button(window, "btn2")->click();
        owner->Query("DROP TRIGGER IF EXISTS t_slow_winner");
        fixture_->App().DBA.SetTaskTimeout(30);

        const QString told = fixture_->Ui().Messages().size() > before ? lastMessage() : QString();
        QVERIFY2(!told.contains("没有保存"), qPrintable(told));
        // The request ran to its end before the answer: the winners are recorded once, as shown.
        QCOMPARE(value("SELECT CONCAT(winemp, '|', isfinish) FROM lottery WHERE id=" +
                       std::to_string(first)),
                 shown.join(';') + ";|1");
        QCOMPARE(winnerNames(), sorted(shown));
        QVERIFY2(told.isEmpty() || told.contains("已经保存"), qPrintable(told));
    }

    // The database itself refuses a second set of winners for a finished prize, whatever the
    // window believes, and a cancel only ever takes back the winners the prize holds.
    void aFinishedPrizeRefusesASecondSetOfWinners()
    {
        const int first = prize("一等奖", 2);
        const auto pool = ReadDrawPool(fixture_->App().DBA, meeting_);
        QVERIFY(pool && pool->size() >= 4);
        const std::vector<TDrawCandidate> a{(*pool)[0], (*pool)[1]};
        const std::vector<TDrawCandidate> b{(*pool)[2], (*pool)[3]};
        const auto held = [&] {
            return value("SELECT CONCAT(winemp, '|', isfinish) FROM lottery WHERE id=" +
                         std::to_string(first));
        };
        const auto names = [](const std::vector<TDrawCandidate>& winners) {
            QStringList list;
            for (const TDrawCandidate& winner : winners)
                list << QString::fromStdString(winner.Name);
            return sorted(list);
        };
        auto& dba = fixture_->App().DBA;

        const std::string drawA = NewDrawId();
        const std::string drawB = NewDrawId();
        QCOMPARE(drawA.size(), std::size_t(32));
        QVERIFY(drawA != drawB);
        QCOMPARE(int(RecordWinners(dba, meeting_, first, a, drawA).Fate), int(TBatchFate::Written));
        const TBatchWrite second = RecordWinners(dba, meeting_, first, b, drawB);
        QCOMPARE(int(second.Fate), int(TBatchFate::Refused));
        QVERIFY(PrizeFinishedAlready(second));
        QCOMPARE(held(), QString::fromStdString(WinnersText(a)) + "|1");
        QCOMPARE(winnerNames(), names(a));

        // A cancel of a draw the prize does not hold changes nothing.
        QCOMPARE(int(CancelWinners(dba, meeting_, first, drawB).Fate), int(TBatchFate::Refused));
        QCOMPARE(held(), QString::fromStdString(WinnersText(a)) + "|1");
        QCOMPARE(winnerNames(), names(a));
        // The cancel goes in, and sent again (after a lost answer) it is harmless.
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(int(CancelWinners(dba, meeting_, first, drawA).Fate),
                     int(TBatchFate::Written));
            QCOMPARE(held(), QString("|0"));
            QCOMPARE(winnerNames(), QStringList());
        }
        // An old cancel that comes after a new draw is refused.
        QCOMPARE(int(RecordWinners(dba, meeting_, first, b, NewDrawId()).Fate),
                 int(TBatchFate::Written));
        QCOMPARE(int(CancelWinners(dba, meeting_, first, drawA).Fate), int(TBatchFate::Refused));
        QCOMPARE(held(), QString::fromStdString(WinnersText(b)) + "|1");
        QCOMPARE(winnerNames(), names(b));

        // The window tells a refused second set apart from other failures.
        auto ticker = std::make_unique<ManualTicker>();
        ManualTicker& tick = *ticker;
        fixture_->Sql().Query("UPDATE lottery SET isfinish=0 WHERE id=" + std::to_string(first));
        TfrmLottery window(fixture_->App(), settings_,
                           std::make_shared<FixedRandom>(std::vector<std::size_t>{5}),
                           std::move(ticker));
        window.show();
        button(window, "btn1")->click();
        tick.Fire();
        fixture_->Sql().Query("UPDATE lottery SET isfinish=1 WHERE id=" + std::to_string(first));
        button(window, "btn2")->click();
        QCOMPARE(lastMessage(),
                 QString("对不起，本奖项已经保存过中奖结果，本次中奖结果没有保存！"));
        QCOMPARE(held(), QString::fromStdString(WinnersText(b)) + "|1");
        QCOMPARE(winnerNames(), names(b));
    }

    // A cancel that went in with its answer lost ("请再次取消"), then a draw at another desk that
    // gave the reopened prize to the same guest, or to another guest of the same name, then the
    // cancel sent again as told: it names a draw the prize no longer holds and is refused, and
    // the prize keeps its new winner, marked.
    void aRepeatedCancelNeverTakesBackALaterDraw_data()
    {
        QTest::addColumn<bool>("sameGuest");
        QTest::newRow("the same guest drawn again") << true;
        QTest::newRow("another guest of the same name") << false;
    }
    void aRepeatedCancelNeverTakesBackALaterDraw()
    {
        QFETCH(bool, sameGuest);
        const int p = prize("特等奖", 1);
        auto pool = ReadDrawPool(fixture_->App().DBA, meeting_);
        QVERIFY(pool && pool->size() >= 3);
        TDrawCandidate first = (*pool)[1];
        TDrawCandidate second = sameGuest ? first : (*pool)[2];
        auto& sql = fixture_->Sql();
        const auto nameOf = [&](const std::string& empNo) {
            return test::Value(*fixture_, "SELECT Name FROM employee WHERE EmpNo='" + empNo + "'");
        };
        const std::string firstName = nameOf(first.EmpNo);
        const std::string secondName = nameOf(second.EmpNo);
        const auto restore = qScopeGuard([&] {
            sql.Query("UPDATE employee SET Name='" + firstName + "' WHERE EmpNo='" + first.EmpNo +
                      "'");
            sql.Query("UPDATE employee SET Name='" + secondName + "' WHERE EmpNo='" + second.EmpNo +
                      "'");
        });
        sql.Query("UPDATE employee SET Name='张伟' WHERE EmpNo IN ('" + first.EmpNo + "','" +
                  second.EmpNo + "')");
        first.Name = second.Name = "张伟";
        auto& dba = fixture_->App().DBA;

        const std::string cancelled = NewDrawId();
        const std::string later = NewDrawId();
        QCOMPARE(int(RecordWinners(dba, meeting_, p, {first}, cancelled).Fate),
                 int(TBatchFate::Written));
        QCOMPARE(int(CancelWinners(dba, meeting_, p, cancelled).Fate), int(TBatchFate::Written));
        QCOMPARE(int(RecordWinners(dba, meeting_, p, {second}, later).Fate),
                 int(TBatchFate::Written));
        const TBatchWrite again = CancelWinners(dba, meeting_, p, cancelled);
        QCOMPARE(int(again.Fate), int(TBatchFate::Refused));
        QVERIFY(PrizeHoldsOtherWinners(again));
        QCOMPARE(value("SELECT CONCAT(winemp, '|', isfinish) FROM lottery WHERE id=" +
                       std::to_string(p)),
                 QString("张伟;|1"));
        QCOMPARE(value("SELECT GROUP_CONCAT(Id) FROM participants WHERE IsWinning=1 AND "
                       "MeetingId=" +
                       std::to_string(meeting_)),
                 QString::number(second.Id));

        // A cancel sent again to a prize open already touches no mark: its winner, drawn since
        // for another prize, stays marked.
        const int q = prize("特别奖", 1);
        QCOMPARE(int(CancelWinners(dba, meeting_, p, later).Fate), int(TBatchFate::Written));
        QCOMPARE(int(RecordWinners(dba, meeting_, q, {second}, NewDrawId()).Fate),
                 int(TBatchFate::Written));
        QCOMPARE(int(CancelWinners(dba, meeting_, p, later).Fate), int(TBatchFate::Written));
        QCOMPARE(value("SELECT GROUP_CONCAT(Id) FROM participants WHERE IsWinning=1 AND "
                       "MeetingId=" +
                       std::to_string(meeting_)),
                 QString::number(second.Id));
    }

    // A winner taken between the pool read and the record (won by another desk's prize, or
    // signed out) refuses the whole draw: the prize stays open and no winner of it is marked.
    void aWinnerNoLongerFreeRefusesTheWholeDraw_data()
    {
        QTest::addColumn<bool>("wonElsewhere");
        QTest::newRow("won another prize") << true;
        QTest::newRow("signed out") << false;
    }
    void aWinnerNoLongerFreeRefusesTheWholeDraw()
    {
        QFETCH(bool, wonElsewhere);
        const int other = prize("一等奖", 1);
        const int p = prize("二等奖", 2);
        const auto pool = ReadDrawPool(fixture_->App().DBA, meeting_);
        QVERIFY(pool && pool->size() >= 2);
        const TDrawCandidate& free = (*pool)[0];
        const TDrawCandidate& taken = (*pool)[1];
        auto& sql = fixture_->Sql();
        auto& dba = fixture_->App().DBA;
        const auto signBack = qScopeGuard([&] {
            sql.Query("UPDATE participants SET IsSign=1 WHERE Id=" + std::to_string(taken.Id));
        });
        if (wonElsewhere)
            QCOMPARE(int(RecordWinners(dba, meeting_, other, {taken}, NewDrawId()).Fate),
                     int(TBatchFate::Written));
        else
            sql.Query("UPDATE participants SET IsSign=0 WHERE Id=" + std::to_string(taken.Id));

        const TBatchWrite write = RecordWinners(dba, meeting_, p, {free, taken}, NewDrawId());
        QCOMPARE(int(write.Fate), int(TBatchFate::Refused));
        QVERIFY(WinnerTakenAlready(write));
        QCOMPARE(value("SELECT CONCAT(winemp, '|', isfinish) FROM lottery WHERE id=" +
                       std::to_string(p)),
                 QString("|0"));
        QCOMPARE(value("SELECT IFNULL(GROUP_CONCAT(Id), '') FROM participants WHERE "
                       "IsWinning=1 AND MeetingId=" +
                       std::to_string(meeting_)),
                 wonElsewhere ? QString::number(taken.Id) : QString());
    }

    // The window tells a refused draw and draws the same prize again on "继  续".
    void theWindowDrawsAgainWhenAWinnerWasTaken()
    {
        const int p = prize("三等奖", 1);
        auto ticker = std::make_unique<ManualTicker>();
        ManualTicker& tick = *ticker;
        TfrmLottery window(fixture_->App(), settings_,
                           std::make_shared<FixedRandom>(std::vector<std::size_t>{0}),
                           std::move(ticker));
        window.show();
        button(window, "btn1")->click();
        tick.Fire();
        // The first of the pool wins; another desk takes their sign-in back meanwhile.
        auto& sql = fixture_->Sql();
        const std::string signedOut =
            "UPDATE participants SET IsSign=0 WHERE MeetingId=" + std::to_string(meeting_) +
            " AND EmpNo='" + firstEmpNo_ + "'";
        sql.Query(signedOut);
        const auto signBack = qScopeGuard([&] {
            sql.Query("UPDATE participants SET IsSign=1 WHERE MeetingId=" +
                      std::to_string(meeting_) + " AND EmpNo='" + firstEmpNo_ + "'");
        });
        button(window, "btn2")->click();
        QCOMPARE(lastMessage(),
                 QString("对不起，有中奖人员已经中过奖或者已经取消签到，本次中奖结果没有保存！"
                         "请点“继  续”重新抽取本奖项。"));
        QCOMPARE(value("SELECT isfinish FROM lottery WHERE id=" + std::to_string(p)), QString("0"));
        button(window, "btn3")->click();
        tick.Fire();
        button(window, "btn2")->click();
        QCOMPARE(value("SELECT isfinish FROM lottery WHERE id=" + std::to_string(p)), QString("1"));
        QCOMPARE(winnerNames().size(), 1);
        QVERIFY(!winnerNames().contains("O'Neil 奥"));
    }

    // The shipped font of the show is large: a full row of names still fits the screen, in a
    // smaller font when it must, no name runs into the next, and the prize's names keep one
    // size while they roll.
    void aFullRowOfNamesStaysOnTheScreen()
    {
        const QString fontFile = folder_.filePath("LotteryFont.fnt");
        QVERIFY(
            SaveFontToFile({QFont("WenQuanYi Micro Hei", 48, QFont::Bold), Qt::yellow}, fontFile));
        prize("一等奖", 5);
        auto ticker = std::make_unique<ManualTicker>();
        ManualTicker& tick = *ticker;
        // The first tick puts a short name before the pool's longest (the first person's).
        fixture_->Sql().Query("UPDATE employee SET Name='欧阳亚历山大奥尼' WHERE EmpNo='" +
                              firstEmpNo_ + "'");
        TfrmLottery window(
            fixture_->App(), settings_,
            std::make_shared<FixedRandom>(std::vector<std::size_t>{1, 0, 0, 0, 0, 3, 5, 7, 2, 9}),
            std::move(ticker));
        window.show();
        button(window, "btn1")->click();
        std::set<qreal> sizes;
        for (int round = 0; round < 10; ++round) {
            tick.Fire();
            for (int i = 0; i < 5; ++i) {
                const auto* label =
                    window.findChild<QLabel*>(QStringLiteral("lalbel") + QString::number(i));
                QVERIFY(label);
                QVERIFY2(label->x() >= 0 && label->geometry().right() < window.width(),
                         qPrintable(QStringLiteral("%1 at %2..%3 of %4")
                                        .arg(label->text())
                                        .arg(label->x())
                                        .arg(label->geometry().right())
                                        .arg(window.width())));
                sizes.insert(label->font().pointSizeF());
                if (i > 0) {
                    const auto* before = window.findChild<QLabel*>(QStringLiteral("lalbel") +
                                                                   QString::number(i - 1));
                    QVERIFY2(before->y() != label->y() || before->geometry().right() < label->x(),
                             qPrintable(before->text() + " / " + label->text()));
                }
            }
        }
        QCOMPARE(sizes.size(), std::size_t(1));
        QVERIFY(*sizes.begin() < 48);
        button(window, "btn2")->click();
        fixture_->Sql().Query("UPDATE employee SET Name='O''Neil 奥' WHERE EmpNo='" + firstEmpNo_ +
                              "'");
        QVERIFY(
            SaveFontToFile({QFont("WenQuanYi Micro Hei", 22, QFont::Bold), Qt::yellow}, fontFile));
    }

    void theWindowsOwnTimerRollsEvery50Ms()
    {
        prize("纪念奖", 2);
        TfrmLottery window(fixture_->App(), settings_, std::make_shared<TSystemDrawRandom>());
        window.show();
        auto* timer = window.findChild<QTimer*>("tmr1");
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 50);
        button(window, "btn1")->click();
        QVERIFY(timer->isActive());
        int changes = 0;
        QString last = window.Labels()[0]->text();
        // Watched until it has rolled a few times, however slowly a loaded machine runs it.
        QElapsedTimer watched;
        watched.start();
        while (changes < 3 && watched.elapsed() < test::kPatienceMs) {
            QTest::qWait(30);
            const QString now = window.Labels()[0]->text() + window.Labels()[1]->text();
            changes += now != last;
            last = now;
        }
        QVERIFY2(changes >= 3, qPrintable(QString::number(changes)));
        button(window, "btn2")->click();
        QVERIFY(!timer->isActive());
        QCOMPARE(value("SELECT SUM(IsWinning) FROM participants WHERE MeetingId=" +
                       std::to_string(meeting_)),
                 QString("2"));
    }

    void aDrawThatCannotRollIsRefused_data()
    {
        QTest::addColumn<int>("num");
        QTest::addColumn<int>("rowNum");
        QTest::addColumn<QString>("message");
        QTest::newRow("pool too small") << 13 << 5 << "对不起，抽奖人数小于中奖人数！";
        QTest::newRow("no names per row")
            << 2 << 0 << "对不起，每行显示的中奖人数设置错误，请重新设置！";
        QTest::newRow("no winners")
            << 0 << 5 << "对不起，该奖项的中奖人数设置错误，请重新设置奖项！";
    }
    void aDrawThatCannotRollIsRefused()
    {
        QFETCH(int, num);
        QFETCH(int, rowNum);
        QFETCH(QString, message);
        prize("特等奖", num);
        TProgramSettings settings = settings_;
        settings.gLotteryRowNum = rowNum;
        TfrmLottery window(fixture_->App(), settings,
                           std::make_shared<FixedRandom>(std::vector<std::size_t>{0}),
                           std::make_unique<ManualTicker>());
        window.show();
        button(window, "btn1")->click();
        QCOMPARE(lastMessage(), message);
        QVERIFY(!window.Rolling());
        QVERIFY(window.Labels().empty());
        QVERIFY(button(window, "btn1")->isEnabled());
    }

    void noPrizeLeftIsTold()
    {
        TfrmLottery window(fixture_->App(), settings_, std::make_shared<TSystemDrawRandom>(),
                           std::make_unique<ManualTicker>());
        window.show();
        QCOMPARE(lastMessage(), QString("奖项已经全部抽完，请重新设置奖项！"));
        button(window, "btn1")->click();
        QCOMPARE(caption(window), QString("对不起，奖项已经全部抽完！"));
    }

    void theMobileIsMasked_data()
    {
        QTest::addColumn<QString>("mobile");
        QTest::addColumn<QString>("masked");
        QTest::newRow("eleven digits") << "13812345678"
                                       << "138****5678";
        QTest::newRow("blanks around") << " 13812345678 "
                                       << "138****5678";
        QTest::newRow("empty") << ""
                               << "***********";
        QTest::newRow("blank") << "   "
                               << "***********";
    }
    void theMobileIsMasked()
    {
        QFETCH(QString, mobile);
        QFETCH(QString, masked);
        QCOMPARE(QString::fromStdString(MaskMobile(mobile.toStdString())), masked);
    }

    // 60,000 single winners among 6 candidates, and 60,000 ordered pairs among 6: the counts
    // stay within the chi-square bound of p = 0.0001 (5 and 29 degrees of freedom), and the two
    // winners of a pair always differ.
    void theSelectionIsFair()
    {
        TSystemDrawRandom random;
        constexpr int kDraws = 60000;
        std::array<int, 6> single{};
        std::map<std::pair<std::size_t, std::size_t>, int> pairs;
        for (int i = 0; i < kDraws; ++i) {
            const auto one = PickWinners(random, 6, 1);
            QCOMPARE(one.size(), std::size_t(1));
            ++single.at(one[0]);
            const auto two = PickWinners(random, 6, 2);
            QVERIFY(two[0] != two[1] && two[0] < 6 && two[1] < 6);
            ++pairs[{two[0], two[1]}];
        }
        QVERIFY2(chiSquare(std::vector<int>(single.begin(), single.end()), kDraws) < 25.745,
                 "single winners are not uniform");
        std::vector<int> pairCounts;
        for (const auto& [pair, count] : pairs)
            pairCounts.push_back(count);
        QCOMPARE(pairCounts.size(), std::size_t(30));
        QVERIFY2(chiSquare(pairCounts, kDraws) < 66.152, "pairs are not uniform");

        QVERIFY(PickWinners(random, 3, 4).empty());
        QVERIFY(PickWinners(random, 3, 0).empty());
    }

    void theLayoutFollowsTheRows()
    {
        // 8 names of width 100 in rows of 5 in a window 1000 wide: (1000 - 500 - 160) / 2 = 170.
        const auto places = LabelPlaces(1000, 100, 8, 5, 200, 100);
        QCOMPARE(places.size(), std::size_t(8));
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(places[std::size_t(i)].Left, 170 + i * 140);
            QCOMPARE(places[std::size_t(i)].Top, 200);
        }
        for (int i = 5; i < 8; ++i) {
            QCOMPARE(places[std::size_t(i)].Left, places[std::size_t(i - 5)].Left);
            QCOMPARE(places[std::size_t(i)].Top, 300);
        }
        // An odd room truncates: (1001 - 300 - 80) / 2 = 310.5 -> 310.
        QCOMPARE(LabelPlaces(1001, 100, 3, 5, 0, 0)[0].Left, 310);
        QVERIFY(LabelPlaces(1000, 100, 3, 0, 0, 0).empty());
    }

    // Eight long names that do not fit in one row of the screen are not shrunk until they do:
    // the row takes fewer names, the others go to further rows above the buttons, and the names
    // keep at least half their size (one row would take them below a quarter).
    void eightLongNamesStayReadable()
    {
        const QString fontFile = folder_.filePath("LotteryFont.fnt");
        QVERIFY(
            SaveFontToFile({QFont("WenQuanYi Micro Hei", 36, QFont::Bold), Qt::yellow}, fontFile));
        const int rowNum = settings_.gLotteryRowNum;
        settings_.gLotteryRowNum = 8;
        auto& sql = fixture_->Sql();
        sql.Query("UPDATE employee SET Name=CONCAT(Name, '特邀嘉宾') WHERE employeeid<=12");
        const auto restore = qScopeGuard([&] {
            sql.Query("UPDATE employee SET Name=LEFT(Name, CHAR_LENGTH(Name) - 4) WHERE "
                      "employeeid<=12");
            QVERIFY(SaveFontToFile({QFont("WenQuanYi Micro Hei", 22, QFont::Bold), Qt::yellow},
                                   fontFile));
            settings_.gLotteryRowNum = rowNum;
        });
        prize("八人奖", 8);
        auto ticker = std::make_unique<ManualTicker>();
        ManualTicker& tick = *ticker;
        TfrmLottery window(
            fixture_->App(), settings_,
            std::make_shared<FixedRandom>(std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}),
            std::move(ticker));
        window.show();
        button(window, "btn1")->click();
        tick.Fire();
        const auto labels = window.Labels();
        QCOMPARE(labels.size(), std::size_t(8));
        QFont configured("WenQuanYi Micro Hei", 36, QFont::Bold);
        QLabel probe;
        probe.setFont(configured);
        probe.setText(labels[0]->text());
        QVERIFY2(8 * probe.sizeHint().width() > window.width(), "the names fit anyway");
        if (const QByteArray shots = qgetenv("MARLOX_SCREENSHOT_DIR"); !shots.isEmpty())
            window.grab().save(QString::fromLocal8Bit(shots) + "/draw-eight.png");
        for (const QLabel* label : labels) {
            QVERIFY2(label->font().pointSizeF() >= 0.5 * 36,
                     qPrintable(QString::number(label->font().pointSizeF())));
            QVERIFY(window.rect().contains(label->geometry()));
            QVERIFY(label->geometry().bottom() < button(window, "btn1")->y());
            for (const QLabel* other : labels)
                QVERIFY(other == label || !other->geometry().intersects(label->geometry()));
        }
    }

private:
    static double chiSquare(const std::vector<int>& counts, int total)
    {
        const double expected = double(total) / double(counts.size());
        double sum = 0;
        for (const int count : counts)
            sum += (count - expected) * (count - expected) / expected;
        return sum;
    }
    int prize(const std::string& name, int num)
    {
        return static_cast<int>(
            fixture_->Sql()
                .Query("INSERT INTO lottery (awardname, num, defaultemp, winemp, isfinish) "
                       "VALUES ('" +
                       name + "', " + std::to_string(num) + ", '', '', 0)")
                .insertId);
    }
    void checkLayout(TfrmLottery& window, int count)
    {
        const auto labels = window.Labels();
        int w = 0;
        for (const QLabel* label : labels)
            w = std::max(w, label->width());
        // Rows of `rownum` names, or of fewer where the names would not fit the window.
        const int perRow = window.RowNum();
        QVERIFY(perRow >= 1 && perRow <= settings_.gLotteryRowNum);
        QVERIFY(perRow == settings_.gLotteryRowNum || perRow * w > window.width() / 2);
        const int k = std::min(count, perRow);
        const int left = (window.width() - k * w - (k - 1) * 40) / 2;
        QVERIFY(left >= 0);
        for (int i = 0; i < count; ++i) {
            const QPoint at = labels[std::size_t(i)]->pos();
            if (i < perRow) {
                QCOMPARE(at, QPoint(left + i * (w + 40), settings_.gLotteryTop));
            } else {
                QCOMPARE(at.x(), labels[std::size_t(i - perRow)]->x());
                QCOMPARE(at.y(),
                         settings_.gLotteryTop + (i / perRow) * settings_.gLotteryRowSpacing);
            }
        }
    }
    QStringList winnerNames()
    {
        QStringList names;
        const auto result = fixture_->Sql().Query(
            "SELECT e.Name FROM participants p JOIN employee e ON e.EmpNo=p.EmpNo WHERE "
            "p.IsWinning=1 AND p.MeetingId=" +
            std::to_string(meeting_));
        for (const auto& row : result.rows)
            names << QString::fromStdString(row[0].value_or(""));
        return sorted(names);
    }
    static QStringList sorted(QStringList list)
    {
        list.sort();
        return list;
    }
    QString value(const std::string& sql)
    {
        return QString::fromStdString(test::Value(*fixture_, sql));
    }
    static QPushButton* button(QWidget& window, const char* name)
    {
        return window.findChild<QPushButton*>(name);
    }
    static QString caption(QWidget& window) { return window.findChild<QLabel*>("lbl2")->text(); }
    QString lastMessage() const
    {
        const auto messages = fixture_->Ui().Messages();
        return messages.empty() ? QString() : messages.back().text;
    }

    std::unique_ptr<test::ClientFixture> fixture_;
    QTemporaryDir folder_;
    TProgramSettings settings_;
    int meeting_ = 0;
    std::string firstEmpNo_;
};

QTEST_MAIN(DrawTest)
#include "DrawTest.moc"
