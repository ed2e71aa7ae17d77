// The home page and the table maintenance dialog against marlox-appserver on the private
// MariaDB with the demo data: the page shows the organisation with or without its picture, and
// the tables are emptied only after the confirmation, the chosen ones or all, with the server's
// outcome reported.
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "shell/home/HomeWindows.h"
#include "shell/home/TfrmWelcome.h"
#include "shell/main/TfrmMain.h"
#include "tests/shell/admin/AdminTestSupport.h"

using namespace marlox;
using test::Click;
using test::Count;
using test::Value;

namespace {

// The seven tables that Counts() snapshots. formset, desk and lottery are not among them; only the
// empty-all check further down counts those.
const char* const kTables[] = {"participants", "employee", "meeting", "smslog",
                               "smsreport",    "replysms", "signlog"};

}  // namespace

// The slots share one fixture and run in declaration order. chosenTablesThenAll empties employee,
// participants and then everything, so the later slots make their own rows with AddMeetingRows and
// NewMeeting instead of using demo data.
class HomeAndMaintenanceTest : public QObject {
    Q_OBJECT
private slots:
    // Registers the home windows as well as the admin ones, and loads the profile whose name and
    // telephone the home page shows.
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        RegisterAdminWindows(fixture_->App());
        RegisterHomeWindows(fixture_->App());
        fixture_->App().a_Domain = Tdomain::ReadFromDB(fixture_->App().DBA);
        QVERIFY(fixture_->App().a_Domain);
    }
    void cleanupTestCase() { fixture_.reset(); }

    void homePageWithAndWithoutItsPicture()
    {
        AppContext& app = fixture_->App();
        // A new temporary folder holds no welcome.png, so the page first opens without a picture.
        // The folder is removed when the slot returns.
        QTemporaryDir folder;
        // The trailing slash is needed because the picture path is built by appending
        // "welcome.png" directly.
        app.gAppPath = folder.path() + QLatin1Char('/');
        // The page is opened into this host through pnl1. pnl1 is set back to nullptr at the end
        // because the host is destroyed when the slot returns.
        QWidget host;
        host.show();
        app.pnl1 = &host;
        // The result must be a TfrmWelcome, or the findChild lookups below have nothing to search.
        auto* page = app.Pages().OpenPage(ShellDialogName::kHome);
        QVERIFY(qobject_cast<TfrmWelcome*>(page));
        QCOMPARE(page->findChild<QLabel*>("lblShpName")->text(),
                 QStringLiteral("马洛克斯会展服务有限公司"));
        QCOMPARE(page->findChild<QLabel*>("lblShpTel")->text(), QStringLiteral("021-55550100"));
        QCOMPARE(page->findChild<QLabel*>("lbl9")->text(),
                 QStringLiteral("Marlox会议签到管理软件(正式版)"));
        QVERIFY(page->findChild<QLabel*>("img1")->isHidden());

        // A 40 by 30 dark blue picture is enough to give the reopened page a pixmap that is not
        // null.
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::darkBlue);
        QVERIFY(picture.save(app.gAppPath + "welcome.png"));
        // Opening the page a second time after the file exists; the page is expected to show the
        // picture now.
        page = app.Pages().OpenPage(ShellDialogName::kHome);
        QVERIFY(!page->findChild<QLabel*>("img1")->isHidden());
        QVERIFY(!page->findChild<QLabel*>("img1")->pixmap().isNull());
        // All pages are closed while the host still exists.
        app.Pages().CloseAll();
        app.pnl1 = nullptr;
    }

    void cancelEmptiesNothing_data()
    {
        // The data rows cover both buttons: btn1 empties everything and btn2 empties the checked
        // tables.
        QTest::addColumn<QString>("button");
        QTest::newRow("all") << "btn1";
        QTest::newRow("chosen") << "btn2";
    }
    void cancelEmptiesNothing()
    {
        QFETCH(QString, button);
        // A snapshot of the seven row counts, for example "3/5/2/0/0/0/0/", compared as one string
        // after the cancel.
        const std::string before = Counts();
        // The confirmation that the button raises gets Cancel.
        fixture_->Ui().AnswerMessages({MessageAnswer::Cancel});
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            // Three boxes are checked in both rows; for btn1 they do not change which tables are
            // meant.
            for (const char* box : {"chkEmp", "chkMeeting", "chkParticipants"})
                dialog.findChild<QCheckBox*>(box)->setChecked(true);
            Click(dialog, qPrintable(button));
            // Accepted is returned whatever happens, so nothing depends on the maintenance
            // dialog's own result.
            return int(QDialog::Accepted);
        });
        fixture_->App().Pages().ShowModal(ShellDialogName::kDatabaseSet);
        // The last message must be the confirmation prompt with OK and Cancel, which shows the
        // question was really asked before nothing was emptied.
        QCOMPARE(fixture_->Ui().Messages().back().caption, QStringLiteral("提示"));
        QCOMPARE(fixture_->Ui().Messages().back().buttons, MessageButtons::OkCancel);
        QCOMPARE(Counts(), before);
    }

    void chosenTablesThenAll()
    {
        // The meeting table must have rows, or an unchanged meeting count would prove nothing
        // about the chosen tables.
        QVERIFY(Count(*fixture_, "SELECT COUNT(*) FROM meeting") > 0);
        const std::string meetings = Value(*fixture_, "SELECT COUNT(*) FROM meeting");
        // Ok answers the confirmation, so the chosen tables are emptied.
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            dialog.findChild<QCheckBox*>("chkEmp")->setChecked(true);
            dialog.findChild<QCheckBox*>("chkParticipants")->setChecked(true);
            Click(dialog, "btn2");
            return int(QDialog::Accepted);
        });
        fixture_->App().Pages().ShowModal(ShellDialogName::kDatabaseSet);
        QCOMPARE(fixture_->Ui().Messages().back().text,
                 QStringLiteral("清除选中列表系统数据成功！"));
        QCOMPARE(Count(*fixture_, "SELECT COUNT(*) FROM employee"), 0);
        QCOMPARE(Count(*fixture_, "SELECT COUNT(*) FROM participants"), 0);
        // The meeting table was not checked, so its count is unchanged.
        QCOMPARE(Value(*fixture_, "SELECT COUNT(*) FROM meeting"), meetings);

        // A table the server cannot empty (another table refers to it): the failure is told.
        fixture_->Sql().Query("CREATE TABLE keep_meeting (MeetingId INT NOT NULL, FOREIGN KEY "
                              "(MeetingId) REFERENCES meeting (id)) ENGINE=InnoDB");
        // Queues Ok for the confirmation and a script that clicks btn1, opens the dialog, and
        // gives the last message text.
        const auto emptyAll = [&] {
            fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
            fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
                Click(dialog, "btn1");
                return int(QDialog::Accepted);
            });
            fixture_->App().Pages().ShowModal(ShellDialogName::kDatabaseSet);
            return fixture_->Ui().Messages().back().text;
        };
        QCOMPARE(emptyAll(), QStringLiteral("清除系统全部数据失败，请稍候再试！"));
        // The failed empty-all left the meeting rows in place.
        QCOMPARE(Value(*fixture_, "SELECT COUNT(*) FROM meeting"), meetings);
        fixture_->Sql().Query("DROP TABLE keep_meeting");

        // Adds one row each to meeting, participants, signlog, formset, desk and lottery, so the
        // counts of zero below are not just tables that were already empty.
        AddMeetingRows();
        QCOMPARE(emptyAll(), QStringLiteral("清除系统全部数据成功！"));
        // The seven snapshot tables plus formset, desk and lottery must all be empty after an
        // empty-all.
        for (const char* table : {"participants", "employee", "meeting", "smslog", "smsreport",
                                  "replysms", "signlog", "formset", "desk", "lottery"})
            QCOMPARE(Count(*fixture_, std::string("SELECT COUNT(*) FROM ") + table), 0);
    }

    // The meeting list goes with what hangs on its ids: a new meeting that gets a cleared
    // meeting's id starts with no sign-in events, form fields, desks, prizes or participants.
    void clearedMeetingsTakeTheirRowsAlong()
    {
        // Meeting rows with child rows in five tables, so that clearing only the meetings has
        // something of theirs to take along.
        AddMeetingRows();
        // The previous slot emptied employee, so this row must stay the only one, which shows
        // employee is left alone when only meetings are cleared.
        fixture_->Sql().Query("INSERT INTO employee (EmpNo, Name) VALUES ('KEEP01', '留下')");
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            dialog.findChild<QCheckBox*>("chkMeeting")->setChecked(true);
            Click(dialog, "btn2");
            return int(QDialog::Accepted);
        });
        fixture_->App().Pages().ShowModal(ShellDialogName::kDatabaseSet);
        QCOMPARE(fixture_->Ui().Messages().back().text,
                 QStringLiteral("清除选中列表系统数据成功！"));
        // participants empties here too, although its box was not checked.
        for (const char* table :
             {"meeting", "participants", "signlog", "formset", "desk", "lottery"})
            QCOMPARE(Count(*fixture_, std::string("SELECT COUNT(*) FROM ") + table), 0);
        QCOMPARE(Count(*fixture_, "SELECT COUNT(*) FROM employee"), 1);
    }

    // Emptying the participants, alone, with the meetings or with everything, takes the meetings'
    // signed-in counts along: the next numbered sign-in of a meeting is its first again.
    void emptiedParticipantsNumberSignInsFromOne_data()
    {
        // The "all" row has an empty box name; the script then checks nothing and clicks btn1.
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("button");
        QTest::newRow("participants") << "chkParticipants"
                                      << "btn2";
        QTest::newRow("meetings") << "chkMeeting"
                                  << "btn2";
        QTest::newRow("all") << ""
                             << "btn1";
    }
    void emptiedParticipantsNumberSignInsFromOne()
    {
        QFETCH(QString, box);
        QFETCH(QString, button);
        std::string meeting = NewMeeting();
        // The first two numbered sign-ins of a fresh meeting give ordinals 1 and 2, so the counter
        // is running before the emptying.
        QCOMPARE(NumberedSignIn(meeting, "NUM01"), "1");
        QCOMPARE(NumberedSignIn(meeting, "NUM02"), "2");

        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            if (!box.isEmpty())
                dialog.findChild<QCheckBox*>(box)->setChecked(true);
            Click(dialog, qPrintable(button));
            return int(QDialog::Accepted);
        });
        fixture_->App().Pages().ShowModal(ShellDialogName::kDatabaseSet);
        // Only "success" is matched, because the chosen-tables and all-tables messages differ.
        QVERIFY(fixture_->Ui().Messages().back().text.contains(QStringLiteral("成功")));
        QCOMPARE(Count(*fixture_, "SELECT COUNT(*) FROM participants"), 0);

        // The meetings and all rows also clear the meeting itself, so a new meeting is made to
        // sign in to.
        if (Count(*fixture_, "SELECT COUNT(*) FROM meeting WHERE id=" + meeting) == 0)
            meeting = NewMeeting();
        // After the emptying, the next numbered sign-in of the meeting is 1 again, not 3.
        QCOMPARE(NumberedSignIn(meeting, "NUM03"), "1");
        // The meeting's stored counter n must be 1, matching the one sign-in just made.
        QCOMPARE(Count(*fixture_, "SELECT n FROM sign_counter WHERE MeetingId=" + meeting), 1);
    }

private:
    /// A meeting of a title of its own (titles are unique).
    std::string NewMeeting()
    {
        // The ++meetingsMade_ gives every call its own title, since titles are unique and each
        // data row can call this twice.
        fixture_->Sql().Query("INSERT INTO meeting (title) VALUES ('计数会议" +
                              std::to_string(++meetingsMade_) + "')");
        // The highest id is taken as the meeting just inserted.
        return Value(*fixture_, "SELECT MAX(id) FROM meeting");
    }

    /// Adds the person to the meeting and signs them in with numbering through the server, as
    /// the desk does; gives the ordinal stored.
    QString NumberedSignIn(const std::string& meeting, const std::string& empNo)
    {
        // Adds the participant row whose number the procedure then sets and whose ordinal is read
        // back below.
        fixture_->Sql().Query("INSERT INTO participants (MeetingId, EmpNo) VALUES (" + meeting +
                              ", '" + empNo + "')");
        std::string signedNow;
        // If the call fails, the result is "failed: " followed by the server's error, so QCOMPARE
        // prints the reason instead of an empty ordinal.
        if (!fixture_->App().DBA.ExecuteSql(
                "CALL marlox_sign_in(" + meeting + ",'" + empNo + "','admin',1)", true, signedNow))
            return QString::fromStdString("failed: " + fixture_->App().DBA.LastError());
        return QString::fromStdString(Value(*fixture_, "SELECT number FROM participants WHERE "
                                                       "MeetingId=" +
                                                           meeting + " AND EmpNo='" + empNo + "'"));
    }

    /// A meeting with a participant, a sign-in event, a form field, a desk and a prize.
    void AddMeetingRows()
    {
        DbConnection& sql = fixture_->Sql();
        sql.Query("INSERT INTO meeting (title) VALUES ('旧会议')");
        // Every child row below refers to this new meeting's id.
        const std::string id = Value(*fixture_, "SELECT MAX(id) FROM meeting");
        sql.Query("INSERT INTO participants (MeetingId, EmpNo) VALUES (" + id + ", 'OLD01')");
        sql.Query("INSERT INTO signlog (EmpNo, MeetingId) VALUES ('OLD01', " + id + ")");
        sql.Query("INSERT INTO formset (MeetingId, FieldName) VALUES (" + id + ", '单位')");
        sql.Query("INSERT INTO desk (MeetingId, DeskName) VALUES (" + id + ", '一号桌')");
        sql.Query("INSERT INTO lottery (meetingid, awardname) VALUES (" + id + ", '一等奖')");
    }

    // Joins the COUNT(*) of each table in kTables, each followed by "/", so one string compares
    // them all.
    std::string Counts()
    {
        std::string counts;
        for (const char* table : kTables)
            counts += Value(*fixture_, std::string("SELECT COUNT(*) FROM ") + table) + "/";
        return counts;
    }

    std::unique_ptr<test::ClientFixture> fixture_;
    // Counts the meetings NewMeeting has made, for their unique titles.
    int meetingsMade_ = 0;
};

QTEST_MAIN(HomeAndMaintenanceTest)
#include "HomeAndMaintenanceTest.moc"
