// The sign-in road the desk, the reader and the kiosk share, against the application server:
// the lookup by each key, texts that find nobody, the guarded sign-in and sign-out, the records
// of meetings and participants, and sign-ins from several desks at once.
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "link/dataset/ClientDataSet.h"
#include "meetings/signin/SignRoad.h"
#include "meetings/signin/SignNotice.h"
#include "meetings/records/CurrentMeetings.h"
#include "meetings/records/MeetingRecords.h"
#include "shell/entities/PersonRemoval.h"
#include "tests/meetings/support/DeskTestSupport.h"

using namespace marlox;

// Runs the shared sign-in road against a live server through one fixture that initTestCase starts
// and cleanupTestCase drops, so rows and counters one test leaves are seen by every test after it.
// A meeting made once with 30 participants serves the lookup, sign-in, sign-out and record tests.
// The ordinal and concurrency tests each make their own meeting, so their expected numbers count
// from that meeting's first sign-in. Concurrent tests open extra desks, each with its own
// accessor, and hold their threads on an atomic counter until all are ready before calling the
// road. Results are checked through the road's own readers (CountSign, IsSigned) and again by raw
// SQL on participants and sign_counter.
class SignRoadTest : public QObject {
    Q_OBJECT
    /// Marks the rows of a meeting deleted while its participant rows stay.
    static constexpr int kDeleted = 1 << 30;

private slots:
    // Runs once before every test; a failed start aborts the whole run here with the fixture's
    // error text. meeting_ is made with 30 participants, which signsInOnceThenReportsAlreadySigned
    // and recordsReadAndADeleteWithoutConditionIsRefused both count on.
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        meeting_ = test::MakeMeeting(*fixture_, "签到路径测试", 30);
    }
    void cleanupTestCase() { fixture_.reset(); }

    // Each row names the employee column whose value becomes the lookup key, so one person
    // (employeeid 7) must be found whichever key the desk is given.
    void lookupFindsTheParticipantByEachKey_data()
    {
        QTest::addColumn<QString>("column");
        QTest::newRow("person number") << "EmpNo";
        QTest::newRow("mobile") << "Mobile";
        QTest::newRow("identity number") << "IdNo";
        QTest::newRow("name") << "Name";
    }
    // Reads both the person number and the chosen column of employee 7 and looks up by the
    // column's value; the found row must carry the same EmpNo, showing the key matched that
    // person, and a non-empty department name.
    void lookupFindsTheParticipantByEachKey()
    {
        QFETCH(QString, column);
        const std::string empNo =
            test::Value(*fixture_, "SELECT EmpNo FROM employee WHERE employeeid=7");
        const std::string key = test::Value(*fixture_, "SELECT " + column.toStdString() +
                                                           " FROM employee WHERE employeeid=7");
        TClientDataSet rows;
        QCOMPARE(LookupParticipant(fixture_->Accessor(), meeting_, key, rows),
                 TLookupStatus::Found);
        const auto row = ReadLookupRow(rows);
        QCOMPARE(row.EmpNo, empNo);
        QVERIFY(!row.DepName.empty());
    }

    // Texts that must find nobody: ones carrying quotes or an SQL comment marker, a number nobody
    // has, and two '@person N' markers that the test body turns into employee N's person number. A
    // meeting value of -1 makes the test pass meeting 0 instead of meeting_.
    void textsThatAreNoParticipantFindNobody_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("meeting");
        QTest::newRow("quote injection") << "' or '1'='1" << 0;
        QTest::newRow("comment injection") << "x' or 1=1 -- " << 0;
        QTest::newRow("unknown number") << "0000000000" << 0;
        QTest::newRow("person of no meeting") << "@person 299" << 0;
        QTest::newRow("before the first start") << "@person 7" << -1;
    }
    // Besides NotFound, the participants count must not change, so a lookup that finds nobody
    // never adds a participant row.
    void textsThatAreNoParticipantFindNobody()
    {
        QFETCH(QString, text);
        QFETCH(int, meeting);
        std::string key = text.toStdString();
        // rfind at position 0 tests for the '@person ' prefix; substr(8) skips its eight
        // characters and leaves the employee id, e.g. '@person 7' gives '7'.
        if (key.rfind("@person ", 0) == 0)
            key = test::Value(*fixture_,
                              "SELECT EmpNo FROM employee WHERE employeeid=" + key.substr(8));
        const std::string before = test::Value(*fixture_, "SELECT COUNT(*) FROM participants");
        TClientDataSet rows;
        // With -1 the lookup goes to meeting 0, so even employee 7, whom the previous test finds
        // in meeting_, must come back NotFound.
        QCOMPARE(LookupParticipant(fixture_->Accessor(), meeting < 0 ? 0 : meeting_, key, rows),
                 TLookupStatus::NotFound);
        QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM participants"), before);
    }

    void signsInOnceThenReportsAlreadySigned()
    {
        auto& dba = fixture_->Accessor();
        const std::string empNo =
            test::Value(*fixture_, "SELECT EmpNo FROM employee WHERE employeeid=3");
        // The last argument true asks for a numbered sign-in; the row must then hold IsSign 1,
        // operator desk-a and the ordinal CountSign reports.
        QCOMPARE(SignIn(dba, test::Run(meeting_), empNo, "desk-a", true), TSignInResult::Signed);
        // CountSign with a person gives the meeting's totals plus that person's ordinal; TotalNum
        // is 30 because meeting_ was made with 30 participants.
        const auto totals = CountSign(dba, meeting_, empNo);
        QVERIFY(totals);
        QCOMPARE(totals->TotalNum, 30);
        QCOMPARE(totals->Number, totals->SignNum);  // the first sign-in of the meeting
        // Joins IsSign, operator, number and SignTime with '|'; the prefix check below leaves
        // SignTime out because its value differs on every run.
        const std::string row = "SELECT CONCAT_WS('|', IsSign, operatorid, number, SignTime) FROM "
                                "participants WHERE MeetingId=" +
                                std::to_string(meeting_) + " AND EmpNo='" + empNo + "'";
        const std::string stored = test::Value(*fixture_, row);
        QVERIFY2(stored.rfind("1|desk-a|" + std::to_string(totals->Number) + "|", 0) == 0,
                 stored.c_str());
        QVERIFY(IsSigned(dba, meeting_, empNo));

        // A second desk signing the same person must get AlreadySigned, and the whole stored row,
        // operator and time included, must stay exactly as before.
        QCOMPARE(SignIn(dba, test::Run(meeting_), empNo, "desk-b", true),
                 TSignInResult::AlreadySigned);
        QCOMPARE(test::Value(*fixture_, row), stored);

        // After the undo the person counts as not signed, and a sign-in with numbering off (false)
        // stores desk-b and number 0; the 11-character prefix '1|desk-b|0|' covers IsSign,
        // operator and number but not the time.
        QVERIFY(UndoSignIn(dba, meeting_, empNo));
        QVERIFY(!IsSigned(dba, meeting_, empNo));
        QCOMPARE(SignIn(dba, test::Run(meeting_), empNo, "desk-b", false), TSignInResult::Signed);
        QCOMPARE(test::Value(*fixture_, row).substr(0, 11), std::string("1|desk-b|0|"));
    }

    // No sign-in writes a participant row of no meeting: MeetingId 0 or below, or the id of a
    // meeting deleted while a desk still runs on it (a later meeting may take that id again).
    // The road's entries that sign in or add a participant take a running sign-in, which no id of
    // 0 or below makes; and the database refuses what each of them sends when it names no
    // meeting, whoever sends it, also for a row the deleted meeting left behind.
    void noSignInWritesARowOfNoMeeting_data()
    {
        // Every entry runs for 0, -1 and a deleted meeting. All must be refused except
        // ManualSignIn for 0 and -1, whose batch is expected to go through: its UPDATE names a
        // MeetingId no row holds. For the deleted meeting it does match the row left behind and
        // must be refused.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("meeting");
        QTest::addColumn<bool>("refused");
        for (const int meeting : {0, -1, kDeleted}) {
            // A QByteArray so the row names concatenate, giving e.g. 'SignIn 0', 'SignIn -1' and
            // 'SignIn deleted'.
            const QByteArray m = meeting == kDeleted ? "deleted" : QByteArray::number(meeting);
            QTest::newRow("SignIn " + m) << "SignIn" << meeting << true;
            QTest::newRow("ManualSignIn " + m)
                << "ManualSignIn" << meeting << (meeting == kDeleted);
            QTest::newRow("AddCardHolder " + m) << "AddCardHolder" << meeting << true;
            QTest::newRow("NewParticipantSignIn " + m) << "NewParticipantSignIn" << meeting << true;
            QTest::newRow("a participant moved " + m) << "moved" << meeting << true;
        }
    }
    void noSignInWritesARowOfNoMeeting()
    {
        QFETCH(QString, entry);
        QFETCH(int, meeting);
        QFETCH(bool, refused);
        const std::string empNo =
            test::Value(*fixture_, "SELECT EmpNo FROM employee WHERE employeeid=12");
        // A person of no row in the deleted meeting, for the entries that add one.
        const std::string added =
            test::Value(*fixture_, "SELECT EmpNo FROM employee WHERE employeeid=13");
        // For the deleted case a fresh meeting with no participants gets one hand-inserted row for
        // employee 12; then only the meeting row is deleted, leaving that participant row pointing
        // at an id no meeting has.
        if (meeting == kDeleted) {
            // The meeting goes, the row of the person signed in by the desks stays.
            meeting = test::MakeMeeting(*fixture_, "删除的会议", 0);
            fixture_->Sql().Query("INSERT INTO participants (MeetingId, EmpNo) VALUES (" +
                                  std::to_string(meeting) + ",'" + empNo + "')");
            fixture_->Sql().Query("DELETE FROM meeting WHERE id=" + std::to_string(meeting));
        } else {
            // For 0 and -1 TSignRun::Of must give nothing, so the road has no running sign-in to
            // hand its entries; the statements are therefore sent straight to the accessor below.
            QVERIFY(!TSignRun::Of(meeting));
        }
        const std::string m = std::to_string(meeting);
        // Removes every participant row of the tested id when the function returns, on success or
        // failure, so the row left by the deleted meeting does not reach later tests.
        const auto cleanUp = qScopeGuard(
            [&] { fixture_->Sql().Query("DELETE FROM participants WHERE MeetingId=" + m); });
        // What each entry sends, written out for the meeting it cannot be given.
        const std::string insert =
            "Insert into participants(Meetingid,EmpNo) values(" + m + ",'" + added + "')";
        // The statements go past the running-sign-in check, so only the database decides. 'moved'
        // re-points any row employee 13 has in meeting_ to the tested id, and NewParticipantSignIn
        // inserts employee 13 before signing them in.
        const std::map<QString, TStringList> sent = {
            {"SignIn", {SignInSql(meeting, empNo, "desk-z", true)}},
            {"ManualSignIn",
             {ParticipantRowsLockSql(meeting, {empNo}),
              "UPDATE Participants SET IsSign=1,SignTime=now(),operatorid='desk-z' where EmpNo='" +
                  empNo + "' and MeetingId=" + m}},
            {"AddCardHolder",
             {"insert into participants(Meetingid,EmpNo) select " + m + ",'" + added +
              "' from dual where exists (select 1 from Employee where EmpNo='" + added + "')"}},
            {"NewParticipantSignIn", {insert, SignInSql(meeting, added, "desk-z", true)}},
            {"moved",
             {"update Participants set MeetingId=" + m + " where EmpNo='" + added +
              "' and MeetingId=" + std::to_string(meeting_)}},
        };
        // Both persons' rows in every meeting, sorted so equal states give equal strings;
        // comparing the string before and after shows that a refused batch kept nothing, e.g. no
        // INSERT from NewParticipantSignIn once its sign-in was refused.
        const std::string rows = "SELECT GROUP_CONCAT(CONCAT_WS('|', EmpNo, MeetingId, IsSign) "
                                 "ORDER BY EmpNo, MeetingId) FROM participants WHERE EmpNo IN ('" +
                                 empNo + "','" + added + "')";
        const std::string before = test::Value(*fixture_, rows);
        // The batch must succeed exactly when the row's refused flag is false.
        QCOMPARE(fixture_->Accessor().ExecuteBatchSql(sent.at(entry), false), !refused);
        // Whatever the outcome, no signed-in row may point at a missing meeting and no row at all
        // may hold an id of 0 or below.
        QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM participants WHERE IsSign=1 AND "
                                        "MeetingId NOT IN (SELECT id FROM meeting)"),
                 std::string("0"));
        QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM participants WHERE MeetingId<=0"),
                 std::string("0"));
        QCOMPARE(test::Value(*fixture_, rows), before);
    }

    // A sign-in the database refuses leaves the reason in the accessor for the desk, which
    // tells an unanswered request from a refused one by it.
    void aRefusedSignInLeavesItsReason()
    {
        auto& dba = fixture_->Accessor();
        const std::string empNo =
            test::Value(*fixture_, "SELECT EmpNo FROM employee WHERE employeeid=6");
        // The trigger is made over a separate connection, opened with the server-side settings and
        // the fixture's schema, not over the desk's accessor.
        DatabaseSettings ownerSettings = fixture_->Database().ServerSide();
        ownerSettings.schema = fixture_->Database().schema;
        auto owner = DbConnection::Open(ownerSettings);
        // A BEFORE UPDATE trigger raises SQLSTATE 45000 with the text 'no entry' only for employee
        // 6, so the server fails that person's sign-in update and leaves every other row alone.
        owner->Query("CREATE TRIGGER test_sign_refused_road BEFORE UPDATE ON participants FOR EACH "
                     "ROW IF NEW.EmpNo = '" +
                     empNo +
                     "' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no entry'; END IF");
        // Dropped on every exit path, so employee 6's rows can be updated again in later tests.
        const auto drop =
            qScopeGuard([&] { owner->Query("DROP TRIGGER IF EXISTS test_sign_refused_road"); });
        std::string code, text;
        dba.GetLastError(code, text);  // nothing of an earlier test
        // The road must report Failed, not Signed or AlreadySigned, and the server's message text
        // must be readable from the accessor afterwards.
        QCOMPARE(SignIn(dba, test::Run(meeting_), empNo, "desk-a", true), TSignInResult::Failed);
        QVERIFY2(dba.ErrorPair().Text().find("no entry") != std::string::npos,
                 dba.ErrorPair().Text().c_str());
    }

    // Signing out a person who never signed in is accepted: the first call gives SignedOut, the
    // second AlreadyOut, and the row ends as IsOut 1, IsSign 0 with an OutTime, which the
    // concatenation shows as '101'.
    void signsOutOnceWithoutASignInFirst()
    {
        const std::string empNo =
            test::Value(*fixture_, "SELECT EmpNo FROM employee WHERE employeeid=4");
        QCOMPARE(SignOut(fixture_->Accessor(), meeting_, empNo), TSignOutResult::SignedOut);
        QCOMPARE(SignOut(fixture_->Accessor(), meeting_, empNo), TSignOutResult::AlreadyOut);
        QCOMPARE(test::Value(*fixture_, "SELECT CONCAT(IsOut, IsSign, OutTime IS NOT NULL) FROM "
                                        "participants WHERE MeetingId=" +
                                            std::to_string(meeting_) + " AND EmpNo='" + empNo +
                                            "'"),
                 std::string("101"));
    }

    // A remark with quotes, a closing parenthesis and a DELETE must be stored and read back as
    // typed. The employee table must still hold at least 300 rows afterwards, so no part of the
    // text ran as a statement.
    void aQuoteInAStoredValueIsKeptAsTyped()
    {
        const std::string empNo =
            test::Value(*fixture_, "SELECT EmpNo FROM employee WHERE employeeid=5");
        const std::string remark = "O'Brien'); DELETE FROM employee; --";
        QVERIFY(SavePersonColumn(fixture_->Accessor(), TPersonEdit::Remark, empNo, remark));
        QCOMPARE(test::Value(*fixture_, "SELECT Remark FROM employee WHERE EmpNo='" + empNo + "'"),
                 remark);
        QVERIFY(std::stoi(test::Value(*fixture_, "SELECT COUNT(*) FROM employee")) >= 300);
    }

    // Sixteen desks sign sixteen different persons in at the same moment: the ordinals are
    // 1..16, no gap, no repeat.
    void sixteenDesksGetOrdinalsWithoutGapOrRepeat()
    {
        // Each desk is its own connection, opened before any thread starts, so only the sign-ins
        // overlap; the persons are employees 1 to 16.
        constexpr int kDesks = 16;
        const int meeting = test::MakeMeeting(*fixture_, "十六台并发签到", kDesks);
        std::vector<std::unique_ptr<test::TOtherDesk>> desks;
        std::vector<std::string> persons;
        for (int i = 0; i < kDesks; ++i) {
            desks.push_back(test::OpenOtherDesk(*fixture_));
            persons.push_back(test::Value(
                *fixture_, "SELECT EmpNo FROM employee WHERE employeeid=" + std::to_string(i + 1)));
        }
        std::vector<TSignInResult> outcomes(kDesks, TSignInResult::Failed);
        // Each thread bumps ready and spins until all 16 have done so, bringing the sign-ins as
        // close together as threads allow.
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kDesks; ++i)
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kDesks)
                    std::this_thread::yield();
                // Each thread writes only its own slot of a vector that is never resized, so the
                // slots need no lock; they start as Failed, so a slot left unwritten would count
                // as a failure.
                outcomes[static_cast<std::size_t>(i)] =
                    SignIn(desks[static_cast<std::size_t>(i)]->DBA, test::Run(meeting),
                           persons[static_cast<std::size_t>(i)], "desk-" + std::to_string(i), true);
            });
        for (auto& thread : threads)
            thread.join();
        for (const auto outcome : outcomes)
            QCOMPARE(outcome, TSignInResult::Signed);
        // The meeting was made for 16, so all of its rows are listed here; sorted, they must read
        // exactly 1, 2, ..., 16, which rules out a gap and a repeat together.
        const auto stored = fixture_->Sql().Query(
            "SELECT number FROM participants WHERE MeetingId=" + std::to_string(meeting) +
            " ORDER BY number");
        QCOMPARE(static_cast<int>(stored.rows.size()), kDesks);
        for (int i = 0; i < kDesks; ++i)
            QCOMPARE(*stored.rows[static_cast<std::size_t>(i)][0], std::to_string(i + 1));
    }

    // Two desks sign the same person at the same moment, many times over: one signs in, the
    // other is told the person is already signed in.
    void twoDesksRacingOnOnePersonSignItOnce()
    {
        // Each round signs a new person, employee number round, in one meeting made for 20, so
        // after round r exactly r persons are signed and the winner's ordinal must be r.
        constexpr int kRounds = 20;
        const int meeting = test::MakeMeeting(*fixture_, "两台争抢签到", kRounds);
        auto a = test::OpenOtherDesk(*fixture_);
        auto b = test::OpenOtherDesk(*fixture_);
        for (int round = 1; round <= kRounds; ++round) {
            const std::string empNo = test::Value(
                *fixture_, "SELECT EmpNo FROM employee WHERE employeeid=" + std::to_string(round));
            std::atomic<int> ready{0};
            TSignInResult ra = TSignInResult::Failed, rb = TSignInResult::Failed;
            // Both threads share ready and empNo by reference; std::ref hands each thread its desk
            // and its result slot by reference rather than as copies.
            const auto run = [&](test::TOtherDesk& desk, TSignInResult& out, const char* op) {
                ++ready;
                while (ready.load() < 2)
                    std::this_thread::yield();
                out = SignIn(desk.DBA, test::Run(meeting), empNo, op, true);
            };
            std::thread ta(run, std::ref(*a), std::ref(ra), "desk-a");
            std::thread tb(run, std::ref(*b), std::ref(rb), "desk-b");
            ta.join();
            tb.join();
            // Bools add as 0 or 1. Exactly one Signed and one AlreadySigned are required, which
            // rejects a double sign-in, a double refusal and any Failed.
            const int signedNow = (ra == TSignInResult::Signed) + (rb == TSignInResult::Signed);
            const int already =
                (ra == TSignInResult::AlreadySigned) + (rb == TSignInResult::AlreadySigned);
            QCOMPARE(signedNow, 1);
            QCOMPARE(already, 1);
            const auto totals = CountSign(fixture_->Accessor(), meeting, empNo);
            QVERIFY(totals);
            QCOMPARE(totals->Number, round);
            QCOMPARE(totals->SignNum, round);
        }
    }

    // The ordinal of a numbered sign-in is one above the last the meeting handed out, whichever
    // road signed in before: a sign-in, a manual sign-in, an imported participant. An undo, a
    // removed or moved participant leave a hole (no ordinal is handed out twice); a lost counter
    // row comes back above every ordinal stored; only a reset of the meeting starts again at 1.
    // The totals count the signed-in rows all along.
    void theOrdinalNeverRepeatsWhicheverRoadChangesTheSignIns()
    {
        auto& dba = fixture_->Accessor();
        auto& sql = fixture_->Sql();
        // The meeting is made for 9; other exists only as a target for the moved row.
        const int meeting = test::MakeMeeting(*fixture_, "签到计数各路", 9);
        const std::string m = std::to_string(meeting);
        const int other = test::MakeMeeting(*fixture_, "签到计数迁入", 0);
        const auto person = [&](int i) {
            return test::Value(*fixture_,
                               "SELECT EmpNo FROM employee WHERE employeeid=" + std::to_string(i));
        };
        const auto signIn = [&](int i) {
            QCOMPARE(SignIn(dba, test::Run(meeting), person(i), "desk-c", true),
                     TSignInResult::Signed);
        };
        // Per step: the expected signed-in row count, the expected sign_counter value, and
        // optionally one person whose stored ordinal is checked.
        struct Step {
            const char* what;
            std::function<void()> run;
            int signedCount;
            int counter;  ///< the meeting's counter (-1: no counter row)
            int signs;    ///< the person signed in now (0: none)
            int ordinal;  ///< and the number stored for that person
        };
        // Worked path: the undo drops the signed count from 2 to 1 but leaves the counter at 2, so
        // the next sign-in gets 3. The undone person then returns with 4, not their old 2. An
        // unnumbered sign-in still moves the counter, from 7 to 8.
        const std::vector<Step> steps{
            {"first sign-in", [&] { signIn(1); }, 1, 1, 1, 1},
            {"second sign-in", [&] { signIn(2); }, 2, 2, 2, 2},
            {"a second sign-in of the first changes nothing",
             [&] {
                 // QCOMPARE here only returns from the lambda; the loop below turns a failure into
                 // a stop that names the step.
                 QCOMPARE(SignIn(dba, test::Run(meeting), person(1), "desk-d", true),
                          TSignInResult::AlreadySigned);
             },
             2, 2, 1, 1},
            {"undo", [&] { QVERIFY(UndoSignIn(dba, meeting, person(2))); }, 1, 2, 0, 0},
            {"sign-in after an undo", [&] { signIn(3); }, 2, 3, 3, 3},
            {"the undone guest again", [&] { signIn(2); }, 3, 4, 2, 4},
            {"manual sign-in of two, one signed before",
             [&] {
                 // Person 3 is already signed, so only persons 4 and 5 count: the signed count
                 // goes from 3 to 5 and the counter from 4 to 6.
                 QVERIFY(ManualSignIn(dba, test::Run(meeting), {person(3), person(4), person(5)},
                                      "op"));
             },
             5, 6, 0, 0},
            {"an imported participant signed in",
             [&] {
                 // A row inserted already signed, outside the road, still raises the counter, from
                 // 6 to 7, together with the signed count.
                 sql.Query("INSERT INTO participants (MeetingId, EmpNo, IsSign) SELECT " + m +
                           ", EmpNo, 1 FROM employee WHERE employeeid=10");
             },
             6, 7, 0, 0},
            {"a signed-in participant removed",
             [&] {
                 // Removing a signed row lowers the signed count from 6 to 5 but leaves the
                 // counter at 7, so that ordinal is never handed out again.
                 sql.Query("DELETE FROM participants WHERE MeetingId=" + m + " AND EmpNo='" +
                           person(4) + "'");
             },
             5, 7, 0, 0},
            {"a sign-in moved to another meeting",
             [&] {
                 // Moving the signed row to other lowers this meeting's signed count to 4; the
                 // counter stays at 7.
                 sql.Query("UPDATE participants SET MeetingId=" + std::to_string(other) +
                           " WHERE MeetingId=" + m + " AND EmpNo='" + person(10) + "'");
             },
             4, 7, 0, 0},
            {"sign-in without number",
             [&] {
                 // Numbering off (false): the counter still steps from 7 to 8, but the person's
                 // stored ordinal is 0.
                 QCOMPARE(SignIn(dba, test::Run(meeting), person(6), "desk-c", false),
                          TSignInResult::Signed);
             },
             5, 8, 6, 0},
            {"the counter row lost",
             [&] { sql.Query("DELETE FROM sign_counter WHERE MeetingId=" + m); }, 5, -1, 0, 0},
            // Stored ordinals 1, 3 and 4 and five signed rows: the counter comes back above both.
            {"numbered again, the counter made anew", [&] { signIn(7); }, 6, 6, 7, 6},
            {"reset of the meeting",
             [&] {
                 // Clears every row's sign-in fields and number and resets the counter in one
                 // batch, after which the table expects 0 signed, counter 0 and ordinal 1 for the
                 // next sign-in.
                 QVERIFY(dba.ExecuteBatchSql(
                     {ParticipantRowsLockSql(meeting),
                      "update participants set IsSign=0,SignTime=Null,operatorid='',Number=0 "
                      "where MeetingId=" +
                          m,
                      SignCounterResetSql(meeting)},
                     false));
             },
             0, 0, 0, 0},
            {"first sign-in after the reset", [&] { signIn(8); }, 1, 1, 8, 1},
        };
        // A failed QCOMPARE or QVERIFY inside a step's lambda returns only from the lambda, so
        // currentTestFailed is checked here to stop the loop and report which step failed.
        for (const Step& step : steps) {
            step.run();
            if (QTest::currentTestFailed())
                QFAIL(step.what);
            // counted reads 'counter/signed', with -1 for a missing counter row, e.g. '8/5' after
            // the unnumbered sign-in. CountSign without a person must report the same signed
            // count.
            const std::string counted = test::Value(
                *fixture_,
                "SELECT CONCAT(IFNULL((SELECT n FROM sign_counter WHERE MeetingId=" + m +
                    "), -1), '/', SUM(IsSign=1)) FROM participants WHERE MeetingId=" + m);
            const auto totals = CountSign(dba, meeting);
            QVERIFY(totals);
            QVERIFY2(counted == std::to_string(step.counter) + "/" +
                                    std::to_string(step.signedCount) &&
                         totals->SignNum == step.signedCount,
                     (std::string(step.what) + ": " + counted + " shown " +
                      std::to_string(totals->SignNum))
                         .c_str());
            // signs 0 means the step checks no person's ordinal.
            if (step.signs > 0) {
                const auto totals = CountSign(dba, meeting, person(step.signs));
                QVERIFY(totals);
                QVERIFY2(totals->Number == step.ordinal, step.what);
            }
        }
        // No two guests of the meeting hold the same ordinal.
        QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM participants WHERE number>0 AND "
                                        "MeetingId=" +
                                            m),
                 test::Value(*fixture_, "SELECT COUNT(DISTINCT number) FROM participants WHERE "
                                        "number>0 AND MeetingId=" +
                                            m));
    }

    // A sign-in inside a batch that fails afterwards is undone with the batch, its number too:
    // the next sign-in takes that number.
    void aSignInRolledBackWithItsBatchTakesNoNumber()
    {
        auto& dba = fixture_->Accessor();
        const int meeting = test::MakeMeeting(*fixture_, "签到随批回滚", 3);
        const auto person = [&](int i) {
            return test::Value(*fixture_,
                               "SELECT EmpNo FROM employee WHERE employeeid=" + std::to_string(i));
        };
        // Person 1 takes ordinal 1 in a meeting made for 3.
        QCOMPARE(SignIn(dba, test::Run(meeting), person(1), "desk-a", true), TSignInResult::Signed);
        // Person 2's sign-in statement shares an accessor batch with a statement the test expects
        // to fail. EDBAccessorError is expected, and the batch is aborted in the catch; reaching
        // the commit fails the test.
        dba.BeginMergeTasks();
        try {
            dba.ExecuteCommand(SignInSql(meeting, person(2), "desk-a", true));
            dba.ExecuteCommand("INSERT INTO no_such_table VALUES (1)");
            dba.CommitMergeTasks();
            QFAIL("the batch went through");
        } catch (const EDBAccessorError&) {
            dba.AbortMergeTasks();
        }
        // The abort must have taken person 2's sign-in with it.
        QVERIFY(!IsSigned(dba, meeting, person(2)));
        // A sign-in refuses to run inside the caller's open batch.
        dba.BeginMergeTasks();
        // With a batch open on the accessor, SignIn must return Failed without signing; the batch
        // is aborted right after, so the next call runs on its own.
        QCOMPARE(SignIn(dba, test::Run(meeting), person(2), "desk-a", true), TSignInResult::Failed);
        dba.AbortMergeTasks();
        // Only person 1 holds a number, so ordinal 2 for person 3 shows that the rolled-back
        // sign-in used up none.
        QCOMPARE(SignIn(dba, test::Run(meeting), person(3), "desk-a", true), TSignInResult::Signed);
        QCOMPARE(CountSign(dba, meeting, person(3))->Number, 2);
    }

    // Manual sign-ins of several persons race desks signing the same persons: nothing fails, the
    // count holds and no ordinal repeats.
    void manualSignInsRacingDesksNeitherDeadlockNorMiscount()
    {
        // Four desks each sign every fourth person (desk d takes d, d+4, ...). A fifth connection
        // signs all 40 by hand in batches of 8 from the top (indices 32..39, then 24..31, ...).
        // All of this repeats for 4 rounds.
        constexpr int kPersons = 40, kDesks = 4, kBatch = 8, kRounds = 4;
        const int meeting = test::MakeMeeting(*fixture_, "手工签到与多台争抢", kPersons);
        const std::string m = std::to_string(meeting);
        std::vector<std::string> persons;
        for (int i = 1; i <= kPersons; ++i)
            persons.push_back(test::Value(
                *fixture_, "SELECT EmpNo FROM employee WHERE employeeid=" + std::to_string(i)));
        std::vector<std::unique_ptr<test::TOtherDesk>> desks;
        // kDesks + 1 connections; the one at index kDesks is the manual signer.
        for (int i = 0; i <= kDesks; ++i)
            desks.push_back(test::OpenOtherDesk(*fixture_));
        // The server-wide InnoDB deadlock count, or -1 when the status row cannot be read.
        const long long deadlocksBefore = Deadlocks();
        for (int round = 0; round < kRounds; ++round) {
            // Every round starts from no sign-ins and a reset counter, so the checks below hold
            // for each round on its own.
            QVERIFY(fixture_->Accessor().ExecuteBatchSql(
                {ParticipantRowsLockSql(meeting),
                 "update participants set IsSign=0,SignTime=Null,Number=0 where MeetingId=" + m,
                 SignCounterResetSql(meeting)},
                false));
            std::atomic<int> ready{0}, failed{0};
            std::vector<std::thread> threads;
            for (int d = 0; d <= kDesks; ++d)
                threads.emplace_back([&, d] {
                    ++ready;
                    while (ready.load() < kDesks + 1)
                        std::this_thread::yield();
                    auto& dba = desks[static_cast<std::size_t>(d)]->DBA;
                    if (d == kDesks) {  // the manual sign-ins, from the other end
                        for (int end = kPersons; end > 0; end -= kBatch)
                            if (!ManualSignIn(
                                    dba, test::Run(meeting),
                                    {persons.begin() + (end - kBatch), persons.begin() + end},
                                    "op"))
                                ++failed;
                        return;
                    }
                    // Each person is signed both by a desk and by a manual batch; the road that
                    // comes second should see AlreadySigned, which is not counted, so only Failed
                    // counts as a failure.
                    for (int p = d; p < kPersons; p += kDesks)
                        if (SignIn(dba, test::Run(meeting), persons[static_cast<std::size_t>(p)],
                                   "desk", true) == TSignInResult::Failed)
                            ++failed;
                });
            for (auto& thread : threads)
                thread.join();
            QCOMPARE(failed.load(), 0);
            // The counter must equal the signed count, 40 of 40: each person raised it once, not
            // once for each road that reached them.
            QCOMPARE(test::Value(*fixture_, "SELECT CONCAT(n, '/', (SELECT COUNT(*) FROM "
                                            "participants WHERE IsSign=1 AND MeetingId=" +
                                                m + ")) FROM sign_counter WHERE MeetingId=" + m),
                     std::to_string(kPersons) + "/" + std::to_string(kPersons));
            // Gives 1 when all positive ordinals are distinct and none is above 40.
            QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) = COUNT(DISTINCT number) AND "
                                            "IFNULL(MAX(number), 0) <= " +
                                                std::to_string(kPersons) +
                                                " FROM participants WHERE number>0 AND "
                                                "MeetingId=" +
                                                m),
                     std::string("1"));
        }
        // Deadlocks of the whole server (other programs may share it), for the reader of the log.
        std::printf("manual sign-ins racing desks: %lld InnoDB deadlocks meanwhile\n",
                    Deadlocks() - deadlocksBefore);
    }

    // Two operators delete persons at the same moment, each person signed in at many meetings,
    // the one's in the opposite meeting order to the other's; the second deletes them by number
    // too, or deletes their category. The test holds the middle meeting's counter while both
    // start, so that each has taken what it takes before that counter when it is let go: neither
    // deletion fails and no counter falls below its count.
    void twoPersonDeletionsRacingNeitherDeadlockNorMiscount_data()
    {
        // false: the second operator also deletes a list of persons; true: it deletes the round's
        // category, which must take the category's persons and the category row with it.
        QTest::addColumn<bool>("byCategory");
        QTest::newRow("persons and persons") << false;
        QTest::newRow("persons and a category") << true;
    }
    void twoPersonDeletionsRacingNeitherDeadlockNorMiscount()
    {
        QFETCH(bool, byCategory);
        // Twelve meetings made for 4 each; every round adds two new groups of 3 persons, each
        // signed in at all 12 meetings.
        constexpr int kMeetings = 12, kPersons = 3, kRounds = 3;
        const std::string kind = byCategory ? "c" : "p";
        std::vector<int> meetings;
        for (int i = 0; i < kMeetings; ++i)
            meetings.push_back(
                test::MakeMeeting(*fixture_, "删除人员并发" + kind + std::to_string(i), 4));
        auto a = test::OpenOtherDesk(*fixture_);
        auto b = test::OpenOtherDesk(*fixture_);
        auto& sql = fixture_->Sql();
        for (int round = 0; round < kRounds; ++round) {
            // With kind p in round 0, tag is 'RMp0', the persons are 'RMp0a0' to 'RMp0b2' and the
            // category is 'RMp0b'.
            const std::string tag = "RM" + kind + std::to_string(round);
            const std::string category = tag + "b";
            sql.Query("INSERT INTO department (depid, depname) VALUES ('" + category + "', '删')");
            std::vector<std::string> group[2];
            for (int g = 0; g < 2; ++g)
                for (int p = 0; p < kPersons; ++p) {
                    const std::string empNo = tag + "ab"[g] + std::to_string(p);
                    group[g].push_back(empNo);
                    // Only group b belongs to the round's category; group a has none, so deleting
                    // the category cannot reach it.
                    sql.Query("INSERT INTO employee (EmpNo, Name, DepId) VALUES ('" + empNo +
                              "', '删', " + (g == 1 ? "'" + category + "'" : "NULL") + ")");
                    // Rows in meeting order for the one group, in reverse for the other.
                    std::string rows;
                    for (int i = 0; i < kMeetings; ++i) {
                        // Group 0 gets meetings[0..11] in turn, group 1 the same meetings from
                        // index 11 down to 0.
                        const int m =
                            meetings[static_cast<std::size_t>(g == 0 ? i : kMeetings - 1 - i)];
                        // Builds '(m,'emp',1),(m,'emp',1),...' with a comma before every row but
                        // the first; all rows are inserted already signed in.
                        rows += (i ? ",(" : "(") + std::to_string(m) + ",'" + empNo + "',1)";
                    }
                    sql.Query("INSERT INTO participants (MeetingId, EmpNo, IsSign) VALUES " + rows);
                }
            // On the fixture's own connection, FOR UPDATE locks the counter row of the middle
            // meeting (index 6) until the COMMIT below, so both deletions wait there.
            sql.Query("START TRANSACTION");
            sql.Query("SELECT n FROM sign_counter WHERE MeetingId=" +
                      std::to_string(meetings[kMeetings / 2]) + " FOR UPDATE");
            // Each thread writes only its own element, and the main thread reads them after both
            // joins.
            bool done[2] = {false, false};
            const auto run = [&](test::TOtherDesk& desk, int g) {
                done[g] = g == 1 && byCategory ? RemovePersonCategory(desk.DBA, category)
                                               : RemovePersons(desk.DBA, group[g]);
            };
            std::thread ta(run, std::ref(*a), 0);
            std::thread tb(run, std::ref(*b), 1);
            // Time for both to reach the held counter (the test's account may not watch the
            // server's lock waits); one that is slower is merely not lined up.
            QTest::qWait(500);
            // Releasing the counter lets both deletions continue at the same time.
            sql.Query("COMMIT");
            ta.join();
            tb.join();
            // Both deletions must succeed; on failure the message carries each desk's last error.
            QVERIFY2(done[0] && done[1],
                     qPrintable(QStringLiteral("round %1: %2 %3")
                                    .arg(round)
                                    .arg(QString::fromStdString(a->DBA.LastError()))
                                    .arg(QString::fromStdString(b->DBA.LastError()))));
            // After each round, none of the round's persons or their participant rows remain; the
            // category row is gone only when it was the one deleted.
            QCOMPARE(test::Value(*fixture_, "SELECT CONCAT((SELECT COUNT(*) FROM employee WHERE "
                                            "EmpNo LIKE '" +
                                                tag +
                                                "%'), '/', (SELECT COUNT(*) "
                                                "FROM participants WHERE EmpNo LIKE '" +
                                                tag +
                                                "%'), '/', (SELECT COUNT(*) FROM department "
                                                "WHERE depid='" +
                                                category + "'))"),
                     std::string(byCategory ? "0/0/0" : "0/0/1"));
        }
        // Across every meeting in the database, no counter may be below its signed rows once the
        // deletions have removed rows.
        QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM sign_counter c WHERE c.n < (SELECT "
                                        "COUNT(*) FROM participants p WHERE p.MeetingId="
                                        "c.MeetingId AND p.IsSign=1)"),
                 std::string("0"));
    }

    // Every meeting has its counter, at or above its signed-in count and every ordinal its rows
    // hold: the demo data's, loaded after the counters were set up, and those of every test before.
    void everyMeetingsCounterIsAboveItsSignInsAndOrdinals()
    {
        // A missing counter reads as -1, below even the 0 of a meeting without participants, so
        // every meeting needs a counter row at or above both its signed count and its highest
        // ordinal.
        QCOMPARE(test::Value(*fixture_,
                             "SELECT COUNT(*) FROM meeting m LEFT JOIN sign_counter c "
                             "ON c.MeetingId=m.id WHERE IFNULL(c.n, -1) < (SELECT "
                             "GREATEST(IFNULL(SUM(p.IsSign=1), 0), IFNULL(MAX(p.number), "
                             "0)) FROM participants p WHERE p.MeetingId=m.id)"),
                 std::string("0"));
        QVERIFY(std::stoi(test::Value(*fixture_, "SELECT SUM(n) FROM sign_counter")) >= 218);
    }

    // One meeting ends today at 23:59 and one at midnight that begins tomorrow. Only the second
    // may be listed, and the list must come back ordered by id, highest first.
    void currentMeetingsEndAfterToday()
    {
        auto& sql = fixture_->Sql();
        sql.Query("INSERT INTO meeting (title, endtime) VALUES ('今天结束', CONCAT(CURDATE(), ' "
                  "23:59:00'))");
        sql.Query("INSERT INTO meeting (title, endtime) VALUES ('明天零点结束', CURDATE() + "
                  "INTERVAL 1 DAY)");
        const auto meetings = ReadCurrentMeetings(fixture_->Accessor());
        QVERIFY(meetings);
        const auto has = [&](const std::string& title) {
            return std::any_of(meetings->begin(), meetings->end(),
                               [&](const TMeetingChoice& m) { return m.Title == title; });
        };
        QVERIFY(!has("今天结束"));
        QVERIFY(has("明天零点结束"));
        QVERIFY(std::is_sorted(meetings->begin(), meetings->end(),
                               [](const auto& x, const auto& y) { return x.Id > y.Id; }));
    }

    // Reads meeting_'s 30 participants ordered by EmpNo, and employee 1. A delete with an empty
    // condition, from the list or from a single record, must return false and leave all 30 rows.
    // Then one form field for meeting_ is inserted and read back as its only one.
    void recordsReadAndADeleteWithoutConditionIsRefused()
    {
        auto& dba = fixture_->Accessor();
        const auto list =
            TparticipantsList::ReadFromDB(dba, TSqlCondition::Eq("MeetingId", meeting_), "EmpNo");
        QVERIFY(list);
        QCOMPARE(list->Count(), 30);
        QCOMPARE(list->Get(0)->f_meetingid(), meeting_);
        const auto person = Temployee::ReadFromDB(dba, TSqlCondition::Eq("employeeid", 1));
        QVERIFY(person);
        QVERIFY(!person->f_empno().empty());
        QVERIFY(!list->DeleteFromDB(dba, {}));
        QVERIFY(!Tparticipants().DeleteFromDB(dba, {}));
        QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM participants WHERE MeetingId=" +
                                            std::to_string(meeting_)),
                 std::string("30"));
        Tformset field;
        field.f_meetingid(meeting_);
        field.f_fieldname("name");
        field.f_fieldtype(0);
        QVERIFY(field.InsertToDB(dba));
        const auto fields = TformsetList::ReadFromDB(dba, TSqlCondition::Eq("MeetingId", meeting_));
        QVERIFY(fields);
        QCOMPARE(fields->Count(), 1);
    }

    // {name}, {EMPNO} and {GroupNo} are replaced by the three values in that order. Other braces
    // such as {Mobile} stay as written, and a text without placeholders comes back unchanged.
    // Reply code 100 maps to a non-empty message, 20 to an empty one.
    void theNoticeFillsItsThreePlaceholders()
    {
        QCOMPARE(FillNoticeTemplate("{name}您好，编号{EMPNO}，座位{GroupNo}。{Mobile}", "张三",
                                    "0100007123", "A区01号"),
                 std::string("张三您好，编号0100007123，座位A区01号。{Mobile}"));
        QCOMPARE(FillNoticeTemplate("您已经签到成功！", "张三", "1", "2"),
                 std::string("您已经签到成功！"));
        QCOMPARE(NoticeReplyMessage(100).text, std::string_view("提示短信发送失败！"));
        QVERIFY(NoticeReplyMessage(20).text.empty());
    }

private:
    // Reads Innodb_deadlocks from the second column of the status row; gives -1 if the row, the
    // column or its value is missing.
    long long Deadlocks()
    {
        const auto result = fixture_->Sql().Query("SHOW GLOBAL STATUS LIKE 'Innodb_deadlocks'");
        if (result.rows.empty() || result.rows[0].size() < 2 || !result.rows[0][1])
            return -1;
        return std::stoll(*result.rows[0][1]);
    }

    // Owns the connection to the server for the whole run; every test dereferences it, so it must
    // hold from initTestCase on.
    std::unique_ptr<test::ClientFixture> fixture_;
    // The meeting with 30 participants made in initTestCase, shared by the tests that do not make
    // their own; 0 until then.
    int meeting_ = 0;
};

// The slots run in declaration order, which everyMeetingsCounterIsAboveItsSignInsAndOrdinals
// relies on, since it checks the counters that every earlier test left.
QTEST_MAIN(SignRoadTest)
#include "SignRoadTest.moc"
