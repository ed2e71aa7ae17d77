// The prize draw while the app server runs and its database is gone (the relay between them cut):
// the message names the database, never the app server, and once the database is back the draw
// tells what it holds and goes on.
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "meetings/lottery/LotteryDraw.h"
#include "meetings/lottery/TfrmLottery.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/util/FontFile.h"
#include "shell/util/TWaitForm.h"
#include "tests/meetings/support/DeskTestSupport.h"
#include "tests/meetings/support/ManualTicker.h"
#include "tests/support/client/ClientFixture.h"

using namespace marlox;
using marlox::test::ManualTicker;

namespace {

// Picks the first rows of the pool.
class FirstRows final : public TDrawRandom {
public:
    // The range is ignored: 0 lies below any non-zero range, so the draw's picks never vary
    // between runs.
    std::size_t Below(std::size_t) override { return 0; }
};

}  // namespace

// One window is driven through a stop whose write meets a cut database relay, then through a
// redraw of the same prize once the relay is mended.
class DrawDatabaseDownTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        // The database is reached through a relay, so the test can cut it while the app server
        // keeps running.
        fixture_ = test::ClientFixture::Start(error, /*relayedDatabase=*/true);
        QVERIFY2(fixture_, qPrintable(error));
        QVERIFY(folder_.isValid());
        fixture_->App().gAppPath = folder_.path() + "/";
        QVERIFY(SaveFontToFile({QFont("WenQuanYi Micro Hei", 22), Qt::yellow},
                               folder_.filePath("LotteryFont.fnt")));
        // Six persons, all signed in, give a pool larger than the prize of two.
        meeting_ = test::MakeMeeting(*fixture_, "数据库中断抽奖", 6);
        fixture_->Sql().Query("UPDATE participants SET IsSign=1 WHERE MeetingId=" +
                              std::to_string(meeting_));
        fixture_->App().gMeetingId = meeting_;
        // Five names a row: both winners sit in one row at top 200.
        settings_.gLotteryTop = 200;
        settings_.gLotteryRowSpacing = 100;
        settings_.gLotteryRowNum = 5;
    }
    void cleanupTestCase() { fixture_.reset(); }

    void theMessageNamesTheDatabase()
    {
        // The prize inserted next is then the only one, so the redraw after the outage must draw
        // it again.
        fixture_->Sql().Query("DELETE FROM lottery");
        const int prize = static_cast<int>(
            fixture_->Sql()
                .Query("INSERT INTO lottery (awardname, num, defaultemp, winemp, isfinish) "
                       "VALUES ('一等奖', 2, '', '', 0)")
                .insertId);
        auto ticker = std::make_unique<ManualTicker>();
        // The reference is taken before ownership moves into the window, so the test fires the
        // ticks itself.
        ManualTicker& tick = *ticker;
        TfrmLottery window(fixture_->App(), settings_, std::make_shared<FirstRows>(),
                           std::move(ticker));
        window.show();
        window.findChild<QPushButton*>("btn1")->click();
        QVERIFY(window.Rolling());
        // One tick puts names on the labels before the stop.
        tick.Fire();

        // The database goes away; it comes back once the draw waits to read back its write.
        test::LoopbackRelay& relay = *fixture_->DatabaseRelay();
        relay.Cut();
        // The stop click blocks; this 10 ms timer still fires because the wait runs an event loop.
        // On its first tick with the wait form shown, it keeps the form's text, mends the relay
        // and stops, so the database returns only after the client has shown that it waits.
        QTimer mend;
        QString waited;
        QObject::connect(&mend, &QTimer::timeout, [&] {
            if (WaitForm()) {
                for (const QLabel* label : WaitForm()->findChildren<QLabel*>())
                    waited += label->text();
                relay.Mend();
                mend.stop();
            }
        });
        mend.start(10);
        // The count taken before the stop lets the check below prove that a new message was shown.
        const std::size_t before = fixture_->Ui().Messages().size();
        window.findChild<QPushButton*>("btn2")->click();
        // Mends again in case the wait form never appeared, so the later steps reach the database.
        relay.Mend();
        QVERIFY2(waited.startsWith("应用服务器的数据库不可用，正在等待恢复"), qPrintable(waited));
        QVERIFY(fixture_->Ui().Messages().size() > before);
        const QString told = fixture_->Ui().Messages().back().text;
        QVERIFY2(told.startsWith("应用服务器的数据库不可用，恢复后已核对：本次中奖结果没有保存。"),
                 qPrintable(told));
        // An empty winners text with isfinish 0 means the cut write left the prize untouched.
        QCOMPARE(test::Value(*fixture_, "SELECT CONCAT(winemp, '|', isfinish) FROM lottery WHERE "
                                        "id=" +
                                            std::to_string(prize)),
                 std::string("|0"));

        // The database back, the same prize is drawn again and recorded once.
        window.findChild<QPushButton*>("btn3")->click();
        tick.Fire();
        window.findChild<QPushButton*>("btn2")->click();
        // Exactly the prize's two winners: the stop that failed marked nobody.
        QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM participants WHERE IsWinning=1 AND "
                                        "MeetingId=" +
                                            std::to_string(meeting_)),
                 std::string("2"));
    }

private:
    std::unique_ptr<test::ClientFixture> fixture_;
    QTemporaryDir folder_;
    TProgramSettings settings_;
    int meeting_ = 0;
};

QTEST_MAIN(DrawDatabaseDownTest)
#include "DrawDatabaseDownTest.moc"
