// Adding participants: the person picker pages through persons with a category filter and a
// search that paging keeps, and adds only the ticked persons who take no part yet; the category
// dialog adds the missing persons of exactly the ticked categories, one statement each; both
// reached from the meeting list through the page registry; the picker shows its values whole.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <QScopeGuard>

#include <signal.h>

#include "meetings/meeting/MeetingPages.h"
#include "meetings/meeting/TfrmAddParticipantsByDep.h"
#include "meetings/meeting/TfrmMeeting.h"
#include "meetings/meeting/TfrmParticipants.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/util/ScreenFit.h"
#include "tests/meetings/support/MeetingTestSupport.h"
#include "tests/support/ProcessList.h"
#include "tests/support/client/ServerCut.h"

using namespace marlox;
using test::Click;
using test::TypeText;
using test::W;

// One fixture, the operator set in initTestCase, the meeting pages registered with room_, and two
// test categories inserted once are shared by all slots.
class AddParticipantsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        test::SetOperator(*fixture_, "00", "00", "");
        // The registry lets the meeting list reach the picker through its page name.
        RegisterMeetingPages(fixture_->App(), room_);
        // Category 07 and its sub-category 0701 are used by the paging slot's category filter.
        fixture_->Sql().Query(
            "INSERT INTO department (depid, depname) VALUES ('07','测试类'),('0701','测试子类')");
    }
    void cleanupTestCase() { fixture_.reset(); }

    void pickerAddsOnlyTheMissingPersons()
    {
        test::AddPersons(*fixture_, "AP", 3, 40000);
        const int id = test::MakeMeeting(*fixture_, "选人会议", 0);
        // AP0002 takes part already, so only the other two may be added.
        fixture_->Sql().Query("INSERT INTO participants (MeetingId, EmpNo) VALUES (" +
                              std::to_string(id) + ", 'AP0002')");
        TfrmParticipants picker(fixture_->App());
        // The meeting id reaches this picker through a property. Other slots set the MeetingId
        // member directly.
        picker.setProperty(kMeetingIdProperty, id);
        picker.show();
        QCOMPARE(W<QComboBox>(picker, "cbb1")->currentText(), QString("学员姓名"));
        QCOMPARE(W<QComboBox>(picker, "cbbDepName")->itemText(0), QString("所有人员"));
        TypeText(W<QLineEdit>(picker, "edt1"), "AP-");
        Click(picker, "btn4");
        auto* persons = W<QTreeWidget>(picker, "lv1");
        QCOMPARE(persons->topLevelItemCount(), 3);
        // The person who takes part already says so and cannot be ticked.
        QCOMPARE(persons->topLevelItem(1)->text(0), QString("AP0002"));
        QCOMPARE(persons->topLevelItem(1)->text(5), QString("已参会"));
        QCOMPARE(persons->topLevelItem(0)->text(5), QString());
        // Ticks every row that can be ticked. The counter shows 2 because the person already
        // taking part stays unticked.
        Click(picker, "btn2");
        QCOMPARE(W<QLabel>(picker, "lbl2")->text(), QString("2"));
        QCOMPARE(persons->topLevelItem(1)->checkState(0), Qt::Unchecked);
        Click(picker, "btn1");
        QCOMPARE(test::LastMessage(*fixture_).text, QString("添加完成！"));
        // execute and an Accepted result tell the caller that persons were added.
        QVERIFY(picker.execute);
        QCOMPARE(picker.result(), int(QDialog::Accepted));
        QCOMPARE(Count("participants WHERE MeetingId=" + std::to_string(id)), 3);

        // All ticked persons take part already: nothing is sent.
        TfrmParticipants again(fixture_->App());
        again.MeetingId = std::to_string(id);
        again.show();
        TypeText(W<QLineEdit>(again, "edt1"), "AP-");
        Click(again, "btn4");
        // Inverting the ticks finds nobody left to tick, since all three take part now.
        Click(again, "btn3");  // invert: nobody left to tick
        QCOMPARE(W<QLabel>(again, "lbl2")->text(), QString("0"));
        // Ticked before the list said so (another desk added them meanwhile): nothing is sent.
        test::TickRows(*W<QTreeWidget>(again, "lv1"), 3);
        Click(again, "btn1");
        QCOMPARE(test::LastMessage(*fixture_).text, QString("勾选的所有人员已添加！"));
        QVERIFY(!again.execute);
        QCOMPARE(again.result(), int(QDialog::Rejected));
    }

    // The demo persons' numbers and companies are shown whole, and the search box has room for a
    // mobile number beside the paging bar.
    void pickerShowsItsValuesWhole()
    {
        TfrmParticipants picker(fixture_->App());
        picker.show();
        // The window has to be exposed first so that the column and field widths below are laid
        // out.
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        QVERIFY(W<QTreeWidget>(picker, "lv1")->topLevelItemCount() > 0);
        QCOMPARE(test::CutColumn(*W<QTreeWidget>(picker, "lv1")), -1);
        auto* search = W<QLineEdit>(picker, "edt1");
        // The search field must be wider than the text of an 11-digit number in its own font.
        QVERIFY(search->width() > search->fontMetrics().horizontalAdvance("13900001111"));
        // It fits a screen 1024 pixels wide with its frame.
        QVERIFY2(picker.minimumSizeHint().width() <= 1024 - kWindowFrameRoom,
                 qPrintable(QString::number(picker.minimumSizeHint().width())));
        QVERIFY(picker.width() <= 1024 - kWindowFrameRoom / 2);
    }

    void pagingKeepsTheSearchAndCategory()
    {
        test::AddPersons(*fixture_, "PK", 450, 41000, "07");
        test::AddPersons(*fixture_, "PS", 5, 42000, "0701");
        TfrmParticipants picker(fixture_->App());
        // Sets the meeting id to "1".
        picker.MeetingId = '1';
        picker.show();
        auto* persons = W<QTreeWidget>(picker, "lv1");
        // An unfiltered list first, on page 2.
        Click(picker, "btn16");
        QCOMPARE(W<QLineEdit>(picker, "CurrentPageedt")->text(), QString("2"));
        // A search starts again on page 1; paging keeps it.
        TypeText(W<QLineEdit>(picker, "edt1"), "PK-");
        Click(picker, "btn4");
        // 450 matching persons at 200 per page make 3 pages: 200, 200 and 50.
        QCOMPARE(W<QLineEdit>(picker, "AllPagesedt")->text(), QString("3"));
        QCOMPARE(W<QLineEdit>(picker, "CurrentPageedt")->text(), QString("1"));
        // The last page holds the remaining 50, starting at PK0401.
        Click(picker, "btn15");
        QCOMPARE(persons->topLevelItemCount(), 50);
        QCOMPARE(persons->topLevelItem(0)->text(0), QString("PK0401"));
        Click(picker, "btn17");
        QCOMPARE(persons->topLevelItemCount(), 200);
        for (int i = 0; i < persons->topLevelItemCount(); ++i)
            QVERIFY(persons->topLevelItem(i)->text(0).startsWith("PK"));
        // A search value is matched literally.
        TypeText(W<QLineEdit>(picker, "edt1"), "P_");
        Click(picker, "btn4");
        QCOMPARE(W<QLineEdit>(picker, "AllPagesedt")->text(), QString("0"));
        QCOMPARE(persons->topLevelItemCount(), 0);

        // The category choice takes exactly that category (not its sub-categories); paging keeps it.
        auto* categories = W<QComboBox>(picker, "cbbDepName");
        const int index = categories->findText("0701-测试子类");
        QVERIFY(index > 0);
        categories->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, so the signal is emitted by hand to make the
        // picker reload.
        emit categories->activated(index);
        QCOMPARE(persons->topLevelItemCount(), 5);
        categories->setCurrentIndex(categories->findText("07-测试类"));
        emit categories->activated(categories->currentIndex());
        // Only the 450 persons of 07 count, not the 5 of 0701, giving 3 pages again.
        QCOMPARE(W<QLineEdit>(picker, "AllPagesedt")->text(), QString("3"));
        Click(picker, "btn16");
        for (int i = 0; i < persons->topLevelItemCount(); ++i)
            QVERIFY(persons->topLevelItem(i)->text(2) == QString("测试类"));
        // Page 9 lies beyond the 3 pages, so the jump is refused.
        W<QLineEdit>(picker, "edtPageNo")->setText("9");
        Click(picker, "btn14");
        QCOMPARE(test::LastMessage(*fixture_).text, QString("输入页码无效，请重新输入！"));
    }

    void operatorsSeeTheirOwnDepartment()
    {
        test::SetOperator(*fixture_, "01", "02", "");
        TfrmParticipants picker(fixture_->App());
        picker.MeetingId = '1';
        picker.show();
        // The picker's total must equal the employees of department 02 that have a known category.
        QCOMPARE(picker.AllRecords,
                 Count("employee e JOIN department d ON e.DepId=d.DepId WHERE e.DepartId='02'"));
        // Restores the operator the other slots expect.
        test::SetOperator(*fixture_, "00", "00", "");
    }

    void categoryDialogAddsTheMissingPersonsOfExactlyThatCategory()
    {
        test::AddPersons(*fixture_, "CA", 3, 43000, "08");
        // The sub-category 0801 must not be taken along when 08 is ticked.
        test::AddPersons(*fixture_, "CB", 2, 43100, "0801");
        fixture_->Sql().Query(
            "INSERT INTO department (depid, depname) VALUES ('08','八类'),('0801','八类子类')");
        const int id = test::MakeMeeting(*fixture_, "分类添加会议", 0);
        // CA0001 takes part already, so ticking 08 adds only the two other persons of that
        // category.
        fixture_->Sql().Query("INSERT INTO participants (MeetingId, EmpNo) VALUES (" +
                              std::to_string(id) + ", 'CA0001')");
        // Ticks exactly the categories whose code in column 0 appears in ticked, clicks add and
        // returns the dialog's result.
        const auto run = [&](const QStringList& ticked) {
            TfrmAddParticipantsByDep dialog(fixture_->App());
            dialog.setProperty(kMeetingIdProperty, id);
            dialog.show();
            auto* list = W<QTreeWidget>(dialog, "lv1");
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                list->topLevelItem(i)->setCheckState(
                    0,
                    ticked.contains(list->topLevelItem(i)->text(0)) ? Qt::Checked : Qt::Unchecked);
            Click(dialog, "btn1");
            return dialog.result();
        };
        QCOMPARE(run({}), int(QDialog::Rejected));
        QCOMPARE(test::LastMessage(*fixture_).text, QString("所有人员已添加！"));
        QCOMPARE(run({"08"}), int(QDialog::Accepted));
        QCOMPARE(test::LastMessage(*fixture_).text, QString("添加完成！"));
        const std::string meeting = "participants WHERE MeetingId=" + std::to_string(id);
        QCOMPARE(Count(meeting), 3);
        // Only the two rows added by the dialog carry depId 08. The row inserted above has none.
        QCOMPARE(Count(meeting + " AND depId='08'"), 2);
        QCOMPARE(Count(meeting + " AND EmpNo LIKE 'CB%'"), 0);
        // Everyone present already: the statement runs and adds nobody.
        QCOMPARE(run({"08"}), int(QDialog::Accepted));
        QCOMPARE(Count(meeting), 3);
        // The quote in the category code is doubled inside the statement. NOT EXISTS skips persons
        // who already take part in that meeting.
        QCOMPARE(AddByCategorySql(5, "0'1"),
                 std::string("insert into Participants(MeetingId, depId, EmpNo) select 5, '0''1', "
                             "EmpNo from Employee where depId='0''1' and NOT EXISTS (select EmpNo "
                             "from Participants where employee.EmpNo = Participants.EmpNo and "
                             "Participants.MeetingId=5 ) "));
    }

    // The connection is lost while the category dialog adds: the app server is killed, or the
    // answer comes too late. The dialog tells what the table holds once the server answers again,
    // never "添加失败" for an addition it cannot see.
    void categoryAdditionCutOffSaysWhatTheTableHolds_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("timeout");
        QTest::newRow("SIGKILL") << SIGKILL << 0;
        QTest::newRow("answer too late") << 0 << 1;
    }
    void categoryAdditionCutOffSaysWhatTheTableHolds()
    {
        QFETCH(int, signal);
        QFETCH(int, timeout);
        // The static counter gives each data row its own category, numbers and meeting.
        static int run = 0;
        const std::string dep = "09" + std::to_string(++run);
        test::AddPersons(*fixture_, "CX" + std::to_string(run), 3, 45000 + run * 10, dep);
        fixture_->Sql().Query("INSERT INTO department (depid, depname) VALUES ('" + dep +
                              "','断线类')");
        const int id = test::MakeMeeting(*fixture_, "断线添加会议" + dep, 0);
        DatabaseSettings ownerSettings = fixture_->Database().ServerSide();
        ownerSettings.schema = fixture_->Database().schema;
        auto owner = DbConnection::Open(ownerSettings);
        // Each inserted row waits 2 seconds. The three rows take long enough for the cut or for a
        // 1-second task timeout.
        owner->Query("CREATE TRIGGER t_cutoff BEFORE INSERT ON participants FOR EACH ROW DO "
                     "SLEEP(2)");
        const auto dropTrigger =
            qScopeGuard([&] { owner->Query("DROP TRIGGER IF EXISTS t_cutoff"); });
        if (timeout > 0)
            fixture_->App().DBA.SetTaskTimeout(timeout);
        // Restores the task timeout to 30 seconds on every exit.
        const auto keepTime = qScopeGuard([&] { fixture_->App().DBA.SetTaskTimeout(30); });
        // The statement a server shows while a trigger runs is the trigger's own.
        test::ServerCut cut(*fixture_, signal, [&](DbConnection& admin) {
            return test::RunningOn(admin, fixture_->Database().schema, "%SLEEP(2)%") != 0;
        });
        int result = 0;
        {
            TfrmAddParticipantsByDep dialog(fixture_->App());
            dialog.setProperty(kMeetingIdProperty, id);
            dialog.show();
            auto* list = W<QTreeWidget>(dialog, "lv1");
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                list->topLevelItem(i)->setCheckState(0, list->topLevelItem(i)->text(0) ==
                                                                QString::fromStdString(dep)
                                                            ? Qt::Checked
                                                            : Qt::Unchecked);
            Click(dialog, "btn1");
            result = dialog.result();
        }
        cut.Finish();
        const QString told = test::LastMessage(*fixture_).text;
        qInfo("stopped: %d, told: %s", int(cut.Stopped()), qPrintable(told));
        // Stopped must be true exactly when a signal was given.
        QCOMPARE(cut.Stopped(), signal != 0);  // the cut came where a row asks for one
        const int added = Count("participants WHERE MeetingId=" + std::to_string(id));
        // The three persons are added by one statement, so the table holds either all three or
        // none.
        if (added == 3) {
            QCOMPARE(told, QString("添加完成！"));
            QCOMPARE(result, int(QDialog::Accepted));
        } else {
            QCOMPARE(added, 0);
            // With nothing added, the dialog must either report that the check after recovery
            // found nothing added or say it cannot be sure.
            QVERIFY2(told.contains("恢复后已核对：参会人员没有添加") || told.contains("不能确定"),
                     qPrintable(told));
            // No raw error text or error code may reach the user.
            QVERIFY2(!told.contains("error", Qt::CaseInsensitive) && !told.contains("0205"),
                     qPrintable(told));
        }
    }

    void meetingListOpensThePicker()
    {
        test::AddPersons(*fixture_, "ML", 2, 44000);
        const int id = test::MakeMeeting(*fixture_, "列表选人会议", 0);
        TfrmMeeting page(fixture_->App(), room_);
        page.show();
        // Selects the meeting row whose text is the new id. Its participant list starts empty.
        QVERIFY(test::ClickRow(*W<QTreeWidget>(page, "lv1"), QString::number(id)));
        QCOMPARE(W<QTreeWidget>(page, "lv2")->topLevelItemCount(), 0);
        fixture_->Ui().ScriptDialog([](QDialog& picker) {
            TypeText(W<QLineEdit>(picker, "edt1"), "ML-");
            Click(picker, "btn4");
            Click(picker, "btn2");
            Click(picker, "btn1");
            return picker.result();
        });
        Click(page, "btn1");
        // Dialogs records the class name of each dialog opened, and the last one must be the
        // picker.
        QCOMPARE(fixture_->Ui().Dialogs().back(), QString("TfrmParticipants"));
        // After the picker closes, the list shows the two persons added through it.
        QCOMPARE(W<QTreeWidget>(page, "lv2")->topLevelItemCount(), 2);
        // The meeting stays chosen: the next 添加 opens the picker for it again.
        const auto dialogs = fixture_->Ui().Dialogs().size();
        fixture_->Ui().ScriptDialog([](QDialog& picker) {
            picker.setFocus();
            return int(QDialog::Rejected);
        });
        Click(page, "btn1");
        // Exactly one more dialog opens and no "select a meeting first" message appears, so the
        // selection survived the first add.
        QCOMPARE(fixture_->Ui().Dialogs().size(), dialogs + 1);
        QVERIFY(test::LastMessage(*fixture_).text !=
                QString("对不起，请先选中需要参加的活动记录！"));
    }

    // 编号 finds the whole number only, not numbers that hold it.
    void empNoSearchMatchesTheWholeNumber()
    {
        fixture_->Sql().Query("INSERT INTO employee (EmpNo, Name, DepId) VALUES "
                              "('731415','整号','01'),('97314159','含号','01')");
        TfrmParticipants picker(fixture_->App());
        picker.MeetingId = '1';
        picker.show();
        // Index 0 selects the number search that this slot checks.
        W<QComboBox>(picker, "cbb1")->setCurrentIndex(0);
        TypeText(W<QLineEdit>(picker, "edt1"), "731415");
        Click(picker, "btn4");
        auto* persons = W<QTreeWidget>(picker, "lv1");
        QCOMPARE(persons->topLevelItemCount(), 1);
        QCOMPARE(persons->topLevelItem(0)->text(1), QString("整号"));
    }

private:
    int Count(const std::string& where)
    {
        // Puts "SELECT COUNT(*) FROM" in front of the given table and condition and turns the
        // single value into an int.
        return std::stoi(test::Value(*fixture_, "SELECT COUNT(*) FROM " + where));
    }

    std::unique_ptr<test::ClientFixture> fixture_;
    TProgramSettings settings_;
    // room_ is built from settings_, so settings_ has to be declared, and therefore constructed,
    // before it.
    TMeetingRoom room_{settings_, nullptr, {}};
};

QTEST_MAIN(AddParticipantsTest)
#include "AddParticipantsTest.moc"
