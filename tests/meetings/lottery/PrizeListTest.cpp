// The prize list and its editor against the server: a prize is added, changed (a draw that ran
// meanwhile keeps its winners) and deleted; the editor refuses a bad name or number; the reset
// clears the winner marks and the prizes of the current meeting only, a prize drawn before the draw
// kept its meeting is reopened or keeps its winners marked, and a reset still running
// when the connection is lost is told done; the winners workbook, read back with openpyxl, holds the
// title, the header and one row per prize.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include "meetings/lottery/LotteryDraw.h"
#include "meetings/lottery/LotteryPages.h"
#include "meetings/lottery/TfrmSetLottery.h"
#include "shell/settings/ProgramSettings.h"
#include "tests/meetings/support/DeskTestSupport.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/client/LockHold.h"

using namespace marlox;

namespace {

// Fills the editor and presses "保 存"; its result is the dialog's.
test::ScriptedShellUi::DialogScript Edit(QString name, QString num, QString defaultEmp = {})
{
    // Captures the three strings by copy, so the returned script still holds them when the UI runs
    // it later. It fills the name, number and default-winner fields, clicks the save button and
    // hands back whatever result the dialog holds after that click.
    return [=](QDialog& dialog) {
        dialog.findChild<QLineEdit*>("edtAwardName")->setText(name);
        dialog.findChild<QLineEdit*>("edtNum")->setText(num);
        dialog.findChild<QPlainTextEdit*>("mmoDefaultEmp")->setPlainText(defaultEmp);
        dialog.findChild<QPushButton*>("btn1")->click();
        return dialog.result();
    };
}

}  // namespace

// All slots share one client fixture started in initTestCase. They also share the server's lottery
// and participants tables, and rows one slot leaves behind are visible to the later slots.
class PrizeListTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        // On failure Start leaves the reason in error, and QVERIFY2 stops the whole test case with
        // that text.
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        // The workbook slot writes its export into this temporary folder, so it must have been
        // created.
        QVERIFY(folder_.isValid());
    }
    // Drops the fixture here, once the last slot has run, rather than when the object is
    // destroyed.
    void cleanupTestCase() { fixture_.reset(); }

    void addsChangesAndDeletesAPrize()
    {
        TfrmSetLottery window(fixture_->App());
        window.show();
        auto* list = window.findChild<QTableWidget*>("lv1");
        // The window lists every prize on the server, not only those of the current meeting. So
        // the row count must equal the unfiltered COUNT(*) of the lottery table.
        const int before = list->rowCount();
        QCOMPARE(QString::number(before), value("SELECT COUNT(*) FROM lottery"));

        // The script runs on the next dialog opened through the fixture's UI, which here is the
        // editor that the add button opens.
        fixture_->Ui().ScriptDialog(Edit("幸运奖", "2", "张三"));
        auto* add = window.findChild<QPushButton*>("btn1");
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(list->rowCount(), before + 1);
        // Return after the save, with the focus where the click left it, opens no editor again.
        const std::size_t dialogs = fixture_->Ui().Dialogs().size();
        QTest::keyClick(add, Qt::Key_Return);
        QCOMPARE(fixture_->Ui().Dialogs().size(), dialogs);
        // Rows follow the id order and a new prize gets the largest id, so it lands at index
        // before. For example, 4 rows before the add puts the new prize at row 4.
        const int row = before;  // ordered by id: the new prize is last
        // Column 0 holds the prize id, which the later SQL checks use to reach this row.
        const QString id = list->item(row, 0)->text();
        QCOMPARE(list->item(row, 1)->text(), QString("幸运奖"));
        QCOMPARE(list->item(row, 2)->text(), QString("2"));
        QCOMPARE(list->item(row, 3)->text(), QString("张三"));
        // Column 5 shows the finished flag; a prize that was just added is not finished.
        QCOMPARE(list->item(row, 5)->text(), QString("否"));

        // A draw records winners after the list was read; the change keeps them.
        fixture_->Sql().Query("UPDATE lottery SET winemp='李四;', isfinish=1 WHERE id=" +
                              id.toStdString());
        // The change button edits the selected row, so the row is selected first.
        list->selectRow(row);
        fixture_->Ui().ScriptDialog([](QDialog& dialog) {
            // The editor opens with the row's values.
            if (dialog.findChild<QLineEdit*>("edtAwardName")->text() != "幸运奖" ||
                dialog.findChild<QLineEdit*>("edtNum")->text() != "2")
                return int(QDialog::Rejected);
            // The apostrophe in the new name tests that the saved statement quotes the name
            // correctly.
            return Edit("幸运'奖", "3", "王五")(dialog);
        });
        window.findChild<QPushButton*>("btn2")->click();
        // CONCAT_WS skips NULL arguments. The expected text therefore assumes that all five
        // columns hold a value after the change.
        QCOMPARE(value("SELECT CONCAT_WS('|', awardname, num, defaultemp, winemp, isfinish) "
                       "FROM lottery WHERE id=" +
                       id),
                 QString("幸运'奖|3|王五|李四;|1"));
        // The row is read again after the change, so it shows the draw's winners and the finished
        // mark rather than the values loaded when the window opened.
        QCOMPARE(list->item(row, 4)->text(), QString("李四;"));
        QCOMPARE(list->item(row, 5)->text(), QString("是"));

        // Deleting asks first; Cancel keeps the prize.
        list->selectRow(row);
        // The queued answer goes to the confirmation box that the delete button raises.
        fixture_->Ui().AnswerMessages({MessageAnswer::Cancel});
        window.findChild<QPushButton*>("btn3")->click();
        QCOMPARE(lastMessage(), QString("确定删除该信息吗？"));
        QCOMPARE(list->rowCount(), before + 1);
        // The row is selected again so that the second delete targets the same prize.
        list->selectRow(row);
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        window.findChild<QPushButton*>("btn3")->click();
        QCOMPARE(list->rowCount(), before);
        // The row must be gone on the server as well as from the table.
        QCOMPARE(value("SELECT COUNT(*) FROM lottery WHERE id=" + id), QString("0"));
    }

    void theEditorRefusesBadValues_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("num");
        QTest::addColumn<QString>("message");
        // A name made only of spaces counts as blank.
        QTest::newRow("blank name") << "  "
                                    << "1"
                                    << "奖项名称不能为空，请重新输入！";
        QTest::newRow("letters") << "奖"
                                 << "abc"
                                 << "对不起，中奖人数填写错误，请重新填写！";
        // Zero and negative numbers are refused with the same message as letters, so only a
        // positive whole number is accepted.
        QTest::newRow("zero") << "奖"
                              << "0"
                              << "对不起，中奖人数填写错误，请重新填写！";
        QTest::newRow("negative") << "奖"
                                  << "-2"
                                  << "对不起，中奖人数填写错误，请重新填写！";
    }
    void theEditorRefusesBadValues()
    {
        QFETCH(QString, name);
        QFETCH(QString, num);
        QFETCH(QString, message);
        TfrmSetLottery window(fixture_->App());
        window.show();
        const QString count = value("SELECT COUNT(*) FROM lottery");
        // Set inside the script after the click. It proves the editor was still visible, so it
        // stayed open once the save was refused.
        bool stayed = false;
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            // No default winners are given, so that field is left empty.
            const int result = Edit(name, num)(dialog);
            stayed = dialog.isVisible();
            return result;
        });
        window.findChild<QPushButton*>("btn1")->click();
        QVERIFY(stayed);
        QCOMPARE(lastMessage(), message);
        // A refused save must not add a row on the server.
        QCOMPARE(value("SELECT COUNT(*) FROM lottery"), count);
    }

    void changeAndDeleteNeedARow()
    {
        TfrmSetLottery window(fixture_->App());
        window.show();
        // With no row selected, neither the change nor the delete has a target. Each button must
        // show its own message instead of acting.
        window.findChild<QTableWidget*>("lv1")->clearSelection();
        window.findChild<QPushButton*>("btn2")->click();
        QCOMPARE(lastMessage(), QString("对不起，请先选中需要修改的记录！"));
        window.findChild<QPushButton*>("btn3")->click();
        QCOMPARE(lastMessage(), QString("对不起，请先选中需要删除的记录！"));
    }

    // The reset of the current meeting reopens the prizes drawn in it (and those of a meeting
    // gone) and takes back that meeting's winner marks; a prize drawn in another meeting, or
    // finished in a meeting not known (drawn before the draw kept it, its winners marked in the
    // other meeting), keeps its winners, whose marks stay, and so refuses a second set.
    void theResetClearsTheCurrentMeetingOnly()
    {
        // The last argument is the number of participants. The sums of IsWinning further down come
        // to 6 for each meeting.
        const int current = test::MakeMeeting(*fixture_, "抽奖重置甲", 6);
        const int other = test::MakeMeeting(*fixture_, "抽奖重置乙", 6);
        auto& sql = fixture_->Sql();
        // Marks every participant of both meetings as signed in and as a winner, so the reset has
        // marks to take back.
        sql.Query("UPDATE participants SET IsSign=1, IsWinning=1 WHERE MeetingId IN (" +
                  std::to_string(current) + "," + std::to_string(other) + ")");
        // Inserts a finished prize with one listed winner and a 32-character draw id, and returns
        // its new id as text. The meeting is pasted into the SQL unquoted, so passing "NULL"
        // stores no meeting.
        const auto drawn = [&](const std::string& meeting) {
            return std::to_string(
                sql.Query("INSERT INTO lottery (meetingid, awardname, num, defaultemp, winemp, "
                          "isfinish, drawid) VALUES (" +
                          meeting + ", '重置奖', 1, '', '某人;', 1, REPEAT('d', 32))")
                    .insertId);
        };
        const std::string ours = drawn(std::to_string(current));
        const std::string theirs = drawn(std::to_string(other));
        const std::string unknown = drawn("NULL");
        // 2147483647 is the largest signed 32-bit value. It is used here as a meeting id that no
        // meeting holds.
        const std::string gone = drawn("2147483647");
        // The reset works on the meeting named in gMeetingId.
        fixture_->App().gMeetingId = current;

        TfrmSetLottery window(fixture_->App());
        window.show();
        // When the question is cancelled, the reset must not clear any mark.
        fixture_->Ui().AnswerMessages({MessageAnswer::Cancel});
        window.findChild<QPushButton*>("btn4")->click();
        QCOMPARE(lastMessage(), QString("您确定要对本次签到重新抽奖吗？"));
        QCOMPARE(winners(current), QString("6"));

        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        window.findChild<QPushButton*>("btn4")->click();
        QCOMPARE(lastMessage(), QString("本次签到可以重新再抽奖了！"));
        QCOMPARE(winners(current), QString("0"));
        QCOMPARE(winners(other), QString("6"));
        // IFNULL turns a missing draw id into "-". So "|0|-" means no winners, not finished and no
        // draw id.
        const auto prize = [&](const std::string& id) {
            return value("SELECT CONCAT(winemp, '|', isfinish, '|', IFNULL(drawid, '-')) FROM "
                         "lottery WHERE id=" +
                         id);
        };
        QCOMPARE(prize(ours), QString("|0|-"));
        QCOMPARE(prize(gone), QString("|0|-"));
        // The other meeting's prize and the prize with no meeting keep their winners, their
        // finished flag and their draw id.
        QCOMPARE(prize(theirs), QString("某人;|1|") + QString(32, 'd'));
        QCOMPARE(prize(unknown), QString("某人;|1|") + QString(32, 'd'));
        // Frees one participant of the other meeting, so that meeting's pool is not empty for the
        // next call.
        sql.Query("UPDATE participants SET IsWinning=0 WHERE MeetingId=" + std::to_string(other) +
                  " LIMIT 1");
        const auto pool = ReadDrawPool(fixture_->App().DBA, other);
        QVERIFY(pool && !pool->empty());
        // Recording winners again on the prize with no meeting must be refused, because that prize
        // is still finished.
        QVERIFY(PrizeFinishedAlready(RecordWinners(fixture_->App().DBA, other, std::stoi(unknown),
                                                   {pool->front()}, NewDrawId())));
        // The list is read again after the reset, and its first row now shows the unfinished mark.
        QCOMPARE(window.findChild<QTableWidget*>("lv1")->item(0, 5)->text(), QString("否"));
    }

    // The connection is lost while the reset still runs at the server (held at its first winner
    // mark): the read-back waits for it and tells it done, not failed.
    void aResetStillRunningAtTheLossIsToldDone()
    {
        // Six participants, all marked below as signed in and as winners, with one finished prize
        // that names a winner.
        const int meeting = test::MakeMeeting(*fixture_, "抽奖重置丙", 6);
        auto& sql = fixture_->Sql();
        sql.Query("UPDATE participants SET IsSign=1, IsWinning=1 WHERE MeetingId=" +
                  std::to_string(meeting));
        const std::string drawn = std::to_string(
            sql.Query("INSERT INTO lottery (meetingid, awardname, num, defaultemp, winemp, "
                      "isfinish) VALUES (" +
                      std::to_string(meeting) + ", '重置奖', 1, '', '某人;', 1)")
                .insertId);
        fixture_->App().gMeetingId = meeting;
        // The relay sits between the client and the task port, so the test can cut the link. The
        // guard points the connection straight at the task port again on every exit from this
        // slot, including a failed check.
        test::LoopbackRelay relay(fixture_->App().s_TaskPort);
        fixture_->Connection().SetUserNodeTaskPort(relay.Port());
        const auto direct = qScopeGuard(
            [&] { fixture_->Connection().SetUserNodeTaskPort(fixture_->App().s_TaskPort); });
        // A second connection, opened with the server-side settings on the test schema, creates
        // the trigger outside the client's link.
        DatabaseSettings ownerSettings = fixture_->Database().ServerSide();
        ownerSettings.schema = fixture_->Database().schema;
        auto owner = DbConnection::Open(ownerSettings);
        // For each participant row being updated to IsWinning = 0, the trigger waits up to 600
        // seconds for the named lock and then releases it. While the lock is held elsewhere, the
        // reset blocks at its first winner mark.
        owner->Query(std::string("CREATE TRIGGER t_hold BEFORE UPDATE ON participants FOR EACH "
                                 "ROW SET @held = IF(NEW.IsWinning = 0, GET_LOCK('") +
                     test::HoldLock() + "', 600) + RELEASE_LOCK('" + test::HoldLock() + "'), 0)");
        // Drops the trigger on every exit, so later slots update participants without waiting.
        const auto dropTrigger =
            qScopeGuard([&] { owner->Query("DROP TRIGGER IF EXISTS t_hold"); });

        TfrmSetLottery window(fixture_->App());
        window.show();
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        // The hold is set up before the click, so the reset meets the held lock as soon as it
        // starts clearing marks.
        test::LockHold hold(*fixture_, relay, "%write_fence%");
        window.findChild<QPushButton*>("btn4")->click();
        hold.Finish();
        // Cut must report that the link was broken while the reset was still waiting at the
        // server.
        QVERIFY(hold.Cut());
        // The message has to report the reset as done after the check that follows the
        // reconnection, not as failed.
        QCOMPARE(lastMessage(),
                 QString("与应用服务器的连接中断，恢复后已核对：本次签到可以重新再抽奖了！"));
        QCOMPARE(winners(meeting), QString("0"));
        // The prize is reopened as well, which shows the whole reset was applied once the lock was
        // let go.
        QCOMPARE(value("SELECT isfinish FROM lottery WHERE id=" + drawn), QString("0"));
    }

    // A prize drawn before the draw kept its meeting (meeting, ids and draw id empty) is reopened
    // by the reset of the one meeting whose marked winners it names; when a winner is marked in
    // another meeting too it stays finished and the reset keeps its winners' marks, matching a name
    // also as the program before cut it (before its "("). Either way no
    // guest is back in the pool while a finished prize lists them, and the reset sent again
    // changes nothing more.
    void theResetNeverPutsAWinnerOfAnOldPrizeBackInThePool_data()
    {
        QTest::addColumn<bool>("wonElsewhere");
        // Each row gives the expected finished flag and meeting of the old prize as
        // "isfinish|meeting", where "current" is replaced by this meeting's id. It also gives how
        // many of the two winners return to the pool.
        QTest::addColumn<QString>("prize");
        QTest::addColumn<bool>("cutName");
        QTest::addColumn<int>("back");
        QTest::newRow("winners marked in this meeting only") << false << "0|current" << false << 2;
        QTest::newRow("a winner marked in another meeting too") << true << "1|-" << false << 0;
        QTest::newRow("a name listed cut before its bracket") << true << "1|-" << true << 0;
    }
    void theResetNeverPutsAWinnerOfAnOldPrizeBackInThePool()
    {
        QFETCH(bool, wonElsewhere);
        QFETCH(QString, prize);
        QFETCH(bool, cutName);
        QFETCH(int, back);
        auto& sql = fixture_->Sql();
        auto& dba = fixture_->App().DBA;
        // Clears the winner marks in every meeting, so marks left by earlier slots cannot change
        // the pools read here.
        sql.Query("UPDATE participants SET IsWinning=0");
        // The data tag makes the meeting names unique for each data row.
        const std::string tag = QTest::currentDataTag();
        const int current = test::MakeMeeting(*fixture_, "旧奖重置甲" + tag, 4);
        const int other = test::MakeMeeting(*fixture_, "旧奖重置乙" + tag, 4);
        sql.Query("UPDATE participants SET IsSign=1 WHERE MeetingId IN (" +
                  std::to_string(current) + "," + std::to_string(other) + ")");
        const auto pool = ReadDrawPool(dba, current);
        QVERIFY(pool && pool->size() == 4);
        // The first two candidates of this meeting's pool become the old prize's winners.
        const std::vector<TDrawCandidate> won{(*pool)[0], (*pool)[1]};
        sql.Query("UPDATE participants SET IsWinning=1 WHERE id IN (" + WinnerIds(won) + ")");
        // Marks the same employee number in the other meeting too. That is the case in which the
        // reset must keep the prize finished.
        if (wonElsewhere)
            sql.Query("UPDATE participants SET IsWinning=1 WHERE MeetingId=" +
                      std::to_string(other) + " AND EmpNo='" + won[1].EmpNo + "'");
        // Inserts a prize with no meeting and no draw id, as a draw stored before draws kept their
        // meeting.
        const auto add = [&](const std::string& name, const std::string& winners, int finished) {
            return std::to_string(
                sql.Query("INSERT INTO lottery (awardname, num, defaultemp, winemp, isfinish) "
                          "VALUES ('" +
                          name + "', 2, '', '" + winners + "', " + std::to_string(finished) + ")")
                    .insertId);
        };
        // The finished old prize lists both winners. The unfinished one gives the reset a second
        // old prize that lists nobody.
        const std::string old = add("旧一等奖", WinnersText(won), 1);
        const std::string open = add("旧二等奖", "", 0);
        const std::string renamed = "UPDATE employee SET Name=";
        const std::string first = " WHERE EmpNo='" + won[0].EmpNo + "'";
        // Adds a bracketed suffix to the first winner's name. The stored winner text, written
        // before the rename, now equals only the part of the name before "(".
        if (cutName)
            sql.Query(renamed + "CONCAT(Name, '(财务)')" + first);
        // Deletes both prizes and clears every mark. When the name was renamed, it also restores
        // it by keeping the text before the first "(".
        const auto drop = qScopeGuard([&] {
            sql.Query("DELETE FROM lottery WHERE id IN (" + old + "," + open + ")");
            sql.Query("UPDATE participants SET IsWinning=0");
            if (cutName)
                sql.Query(renamed + "SUBSTRING_INDEX(Name, '(', 1)" + first);
        });

        // Each round must report the reset as written and leave the same state. The second round
        // proves that sending the reset again changes nothing more.
        for (int round = 0; round < 2; ++round) {  // the second reset is a redo of the first
            QCOMPARE(int(ResetDraw(dba, current).Fate), int(TBatchFate::Written));
            QCOMPARE(value("SELECT CONCAT(isfinish, '|', IFNULL(meetingid, '-')) FROM lottery "
                           "WHERE id=" +
                           old),
                     QString(prize).replace("current", QString::number(current)));
            // The pool is read after the reset. Exactly back of the two winners may be in it: 2
            // when the prize was reopened, 0 when it stayed finished.
            const auto again = ReadDrawPool(dba, current);
            QVERIFY(again);
            QCOMPARE(int(std::count_if(again->begin(), again->end(),
                                       [&](const TDrawCandidate& c) {
                                           return c.Id == won[0].Id || c.Id == won[1].Id;
                                       })),
                     back);
            // The mark in the other meeting is never touched by this meeting's reset.
            QCOMPARE(winners(other), QString(wonElsewhere ? "1" : "0"));
        }
        if (wonElsewhere) {
            // The kept prize holds no draw that a cancel could name: a cancel is refused.
            QVERIFY(
                PrizeHoldsOtherWinners(CancelWinners(dba, current, std::stoi(old), NewDrawId())));
            QCOMPARE(winners(current), QString("2"));
        }
    }

    // Another meeting's prize drawn before draws kept their meeting names X (since removed
    // there) and Y (still marked there); this meeting drew X and Y itself. The reset takes no such
    // prize as its own, and both are back in this meeting's pool, as none of its prizes lists them.
    void theResetTakesNoOtherMeetingsOldPrizeAndFreesItsOwnWinners()
    {
        auto& sql = fixture_->Sql();
        auto& dba = fixture_->App().DBA;
        sql.Query("UPDATE participants SET IsWinning=0");
        const int current = test::MakeMeeting(*fixture_, "旧奖他会甲", 4);
        const int other = test::MakeMeeting(*fixture_, "旧奖他会乙", 4);
        sql.Query("UPDATE participants SET IsSign=1 WHERE MeetingId IN (" +
                  std::to_string(current) + "," + std::to_string(other) + ")");
        const auto here = ReadDrawPool(dba, current);
        const auto there = ReadDrawPool(dba, other);
        QVERIFY(here && there && here->size() == 4 && there->size() == 4);
        // Finds the candidate in this meeting's pool with the given employee number. It returns a
        // default candidate when there is none, which the nonzero-id check below rejects.
        const auto in = [&](const std::string& empNo) {
            for (const TDrawCandidate& c : *here)
                if (c.EmpNo == empNo)
                    return c;
            return TDrawCandidate{};
        };
        // The same employees take part in both meetings. X and Y come from the other meeting's
        // pool, and won holds their rows in this meeting.
        const TDrawCandidate x2 = (*there)[0], y2 = (*there)[1];
        const std::vector<TDrawCandidate> won{in(x2.EmpNo), in(y2.EmpNo)};
        QVERIFY(won[0].Id != 0 && won[1].Id != 0);
        std::vector<std::string> prizes;
        // One old prize without a meeting for each of X and Y, each listing that person alone and
        // marked finished.
        for (const TDrawCandidate& w : {x2, y2})
            prizes.push_back(std::to_string(
                sql.Query("INSERT INTO lottery (awardname, num, defaultemp, winemp, isfinish) "
                          "VALUES ('他会旧奖', 1, '', '" +
                          WinnersText({w}) + "', 1)")
                    .insertId));
        // Y stays marked as a winner in the other meeting, and X no longer takes part there.
        sql.Query("UPDATE participants SET IsWinning=1 WHERE id=" + std::to_string(y2.Id));
        sql.Query("DELETE FROM participants WHERE id=" + std::to_string(x2.Id));
        // This meeting then draws X and Y itself, one new prize each, each recorded under a fresh
        // draw id.
        for (const TDrawCandidate& w : won) {
            prizes.push_back(std::to_string(
                sql.Query("INSERT INTO lottery (meetingid, awardname, num, defaultemp, winemp, "
                          "isfinish) VALUES (" +
                          std::to_string(current) + ", '本会新奖', 1, '', '', 0)")
                    .insertId));
            QCOMPARE(
                int(RecordWinners(dba, current, std::stoi(prizes.back()), {w}, NewDrawId()).Fate),
                int(TBatchFate::Written));
        }
        const auto drop = qScopeGuard([&] {
            for (const std::string& id : prizes)
                sql.Query("DELETE FROM lottery WHERE id=" + id);
            sql.Query("UPDATE participants SET IsWinning=0");
        });

        // The reset must leave both old prizes without a meeting and finished, so it takes neither
        // as its own.
        QCOMPARE(int(ResetDraw(dba, current).Fate), int(TBatchFate::Written));
        QCOMPARE(value("SELECT COUNT(*) FROM lottery WHERE meetingid IS NULL AND isfinish=1 AND "
                       "id IN (" +
                       prizes[0] + "," + prizes[1] + ")"),
                 QString("2"));
        const auto again = ReadDrawPool(dba, current);
        QVERIFY(again);
        // Both of this meeting's winners are back in its pool, because none of its prizes still
        // lists them.
        QCOMPARE(int(std::count_if(again->begin(), again->end(),
                                   [&](const TDrawCandidate& c) {
                                       return c.Id == won[0].Id || c.Id == won[1].Id;
                                   })),
                 2);
    }

    void theWinnersWorkbookHoldsOneRowPerPrize()
    {
        auto& sql = fixture_->Sql();
        // Gives the lowest-id prize two winners and marks it finished. The inner derived table x
        // is needed because MySQL refuses a subquery that reads the table the UPDATE is changing.
        sql.Query("UPDATE lottery SET winemp='赵一;钱二;', isfinish=1 WHERE id=(SELECT MIN(id) "
                  "FROM (SELECT id FROM lottery) x)");
        TfrmSetLottery window(fixture_->App());
        QStringList opened;
        // Records the exported path instead of opening the file.
        window.OpenFile = [&opened](const QString& file) { opened << file; };
        window.show();

        // Cancelling the picker exports nothing.
        window.findChild<QPushButton*>("btn5")->click();
        QVERIFY(opened.isEmpty());
        QVERIFY(fixture_->Ui().Pickers().back().folder.startsWith("中奖信息-"));

        const QString file = folder_.filePath("winners");
        // The answer has no extension. The export must add ".xlsx" and open exactly that one file.
        fixture_->Ui().AnswerPickers({file});
        window.findChild<QPushButton*>("btn5")->click();
        QCOMPARE(opened, QStringList{file + ".xlsx"});

        const QJsonObject book = readBook(file + ".xlsx");
        QCOMPARE(book["title"].toString(), QString("中奖信息"));
        QCOMPARE(book["merged"].toString(), QString("A1:N1"));
        // Colour in ARGB, bold as 0 or 1, and point size, as the script formats them.
        QCOMPARE(book["titleFont"].toString(), QString("FFFF0000|1|20.0"));
        QCOMPARE(book["headerFont"].toString(), QString("FF0000FF|1"));
        QCOMPARE(book["heights"].toString(), QString("30.0|20.0|20.0"));
        // Open ranges for the column widths, so that small fractional differences in the stored
        // width still pass.
        QVERIFY(book["widthA"].toDouble() >= 25 && book["widthA"].toDouble() < 26);
        QVERIFY(book["widthB"].toDouble() >= 12 && book["widthB"].toDouble() < 13);

        const QJsonArray rows = book["rows"].toArray();
        const auto prizes = sql.Query("SELECT awardname, num, winemp FROM lottery ORDER BY id");
        // One header row plus one row for each prize on the server.
        QCOMPARE(rows.size(), qsizetype(prizes.rows.size() + 1));
        QCOMPARE(rows[0].toString(), QString("奖项名称|数量|中奖人"));
        for (std::size_t i = 0; i < prizes.rows.size(); ++i) {
            const auto& p = prizes.rows[i];
            QCOMPARE(rows[qsizetype(i + 1)].toString(),
                     QString::fromStdString(*p[0] + "|" + *p[1] + "|" + p[2].value_or("")));
        }
        // section from field 2 onward takes everything after the second "|", which is the winners
        // text of the first prize.
        QCOMPARE(rows[1].toString().section('|', 2), QString("赵一;钱二;"));
        // "@" is the text number format, checked on the first prize row.
        QCOMPARE(book["numberFormat"].toString(), QString("@"));
    }

    void theRegistryOpensTheList()
    {
        TProgramSettings settings;
        // Registration must make both lottery pages available as dialogs.
        RegisterLotteryPages(fixture_->App(), settings);
        QVERIFY(fixture_->App().Pages().HasDialog(PageName::kLottery));
        QVERIFY(fixture_->App().Pages().HasDialog(PageName::kSetLottery));
    }

private:
    // Runs the query through test::Value and returns its text. The char* and QString overloads let
    // the slots pass literals and QString concatenations directly.
    QString value(const std::string& sql)
    {
        return QString::fromStdString(test::Value(*fixture_, sql));
    }
    QString value(const char* sql) { return value(std::string(sql)); }
    QString value(const QString& sql) { return value(sql.toStdString()); }
    QString winners(int meeting)
    {
        // SUM of IsWinning gives the number of marked winners in the meeting.
        return value("SELECT SUM(IsWinning) FROM participants WHERE MeetingId=" +
                     std::to_string(meeting));
    }
    QString lastMessage() const
    {
        const auto messages = fixture_->Ui().Messages();
        // Gives an empty string when no message has been shown yet.
        return messages.empty() ? QString() : messages.back().text;
    }
    // The workbook as openpyxl reads it.
    QJsonObject readBook(const QString& file)
    {
        // The script loads the active sheet and reads the title cell A1 and the header cell A2. It
        // joins the first three cells of each row from row 2 down with "|" and prints the
        // properties checked above as one JSON object.
        static const char* script = R"(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
a1, h = ws['A1'], ws['A2']
rows = ['|'.join('' if c.value is None else str(c.value) for c in r[:3])
        for r in ws.iter_rows(min_row=2, max_col=3)]
print(json.dumps({
  'title': a1.value, 'merged': ','.join(str(r) for r in ws.merged_cells.ranges),
  'titleFont': '%s|%d|%s' % (a1.font.color.rgb, a1.font.b, a1.font.sz),
  'headerFont': '%s|%d' % (h.font.color.rgb, h.font.b),
  'heights': '|'.join(str(ws.row_dimensions[i].height) for i in (1, 2, 3)),
  'widthA': ws.column_dimensions['A'].width, 'widthB': ws.column_dimensions['B'].width,
  'numberFormat': ws['A3'].number_format, 'rows': rows}))
)";
        QProcess python;
        // Waits up to 30 seconds. A failure only logs stderr; if stdout is not a JSON object, the
        // result is empty and the comparisons in the caller fail.
        python.start("/usr/bin/python3", {"-c", script, file});
        if (!python.waitForFinished(30000) || python.exitCode() != 0)
            qWarning() << python.readAllStandardError();
        return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    }

    std::unique_ptr<test::ClientFixture> fixture_;
    QTemporaryDir folder_;
};

QTEST_MAIN(PrizeListTest)
#include "PrizeListTest.moc"
