// The user-defined person fields against the application server: fields added and used by the
// person editor, then removed; names that are no identifier or already a column refused; each
// half-done change undone.
#include <QComboBox>
#include <QLabel>
#include <QTreeWidget>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "meetings/lottery/LotteryDraw.h"
#include "meetings/meeting/MeetingPages.h"
#include "meetings/meeting/SignReports.h"
#include "meetings/meeting/TfrmMeeting.h"
#include "meetings/persons/TfrmAddEmp.h"
#include "meetings/persons/TfrmCustomField.h"
#include "shell/settings/ProgramSettings.h"
#include "meetings/signin/SignRoad.h"
#include "tests/meetings/support/MeetingTestSupport.h"

using namespace marlox;

// Qt Test case for the user-defined person fields. It expects a field C_diet to be defined
// already, because no slot here creates it.
class CustomFieldTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ClientFixture> fixture_;
    // Default-constructed settings, handed to every person editor and report made here.
    TProgramSettings settings_;

    // Looks up a child widget by object name. It returns null when the window has no such child,
    // so each caller that dereferences the result expects the window to have built it.
    template <class W>
    static W* Find(QWidget& window, const char* name)
    {
        return window.findChild<W*>(QString::fromLatin1(name));
    }
    // Clicks a named push button with the left mouse button, so the button's handler runs as it
    // would for a user.
    static void Click(QWidget& window, const char* name)
    {
        QTest::mouseClick(Find<QPushButton>(window, name), Qt::LeftButton);
    }
    // Runs one query through the fixture and returns its single result as text, so counts are
    // compared as strings such as "1/1".
    std::string Value(const std::string& sql) { return test::Value(*fixture_, sql); }
    // Text of the newest message box the fixture recorded, or an empty string when none was shown.
    QString LastMessage() const
    {
        const auto messages = fixture_->Ui().Messages();
        return messages.empty() ? QString() : messages.back().text;
    }
    // Columns of employee and definition rows of `field`.
    std::string Traces(const std::string& field)
    {
        // Gives "c/d", where c is the number of employee columns named `field` in the current
        // schema and d is its number of customfield rows. "1/1" means column and definition both
        // exist, "0/1" a definition without its column, and "0/0" neither. The name is spliced
        // into the SQL, so only fixed names are passed.
        return Value("SELECT CONCAT((SELECT COUNT(*) FROM information_schema.COLUMNS WHERE "
                     "TABLE_SCHEMA=DATABASE() AND TABLE_NAME='employee' AND COLUMN_NAME='" +
                     field + "'),'/',(SELECT COUNT(*) FROM customfield WHERE field='" + field +
                     "'))");
    }
    // Clicks btn2 to start a new field, then fills name, column name, type index and the edt4
    // text. The slots use type 0 and type 2, and the grid shows type 2 as 日期.
    static void Fill(TfrmCustomField& window, const QString& name, const QString& field, int type,
                     const QString& info = {})
    {
        Click(window, "btn2");
        Find<QLineEdit>(window, "edt1")->setText(name);
        Find<QLineEdit>(window, "edt2")->setText(field);
        Find<QComboBox>(window, "cbb1")->setCurrentIndex(type);
        Find<QLineEdit>(window, "edt4")->setText(info);
    }
    // Scans column 1 of ListGrid for an exact column-name match and returns -1 when none is found.
    // Passing -1 to setCurrentCell leaves no row current.
    static int RowOf(TfrmCustomField& window, const QString& field)
    {
        auto* grid = Find<QTableWidget>(window, "ListGrid");
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, 1) && grid->item(r, 1)->text() == field)
                return r;
        return -1;
    }

private slots:
    // Starts one fixture for every slot; if it fails, QVERIFY2 stops the test with the fixture's
    // error text.
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
    }
    void cleanupTestCase() { fixture_.reset(); }

    // The two fields made here are deleted again at the end, so later slots start without them.
    void fieldsAreAddedUsedAndRemoved()
    {
        {
            // The window lives in its own scope, so it is gone before the database checks and
            // before the person editor reads the field list.
            TfrmCustomField window(fixture_->App());
            window.show();
            QCOMPARE(window.windowTitle(), QStringLiteral("添加自定义字段"));
            // A new field starts with the C_ prefix in its column-name box, and edt4 starts
            // disabled.
            QCOMPARE(Find<QLineEdit>(window, "edt2")->text(), QStringLiteral("C_"));
            QVERIFY(!Find<QLineEdit>(window, "edt4")->isEnabled());
            Fill(window, "座位区", "C_zone", 0);
            Click(window, "btn1");
            QCOMPARE(LastMessage(), QStringLiteral("自定义字段保存成功！"));
            Fill(window, "到会日", "C_day", 2);
            Click(window, "btn1");
            QCOMPARE(LastMessage(), QStringLiteral("自定义字段保存成功！"));
            QVERIFY(RowOf(window, "C_day") >= 0);
            QCOMPARE(
                Find<QTableWidget>(window, "ListGrid")->item(RowOf(window, "C_day"), 2)->text(),
                QStringLiteral("日期"));
        }
        // A text field gets both its employee column and its definition row.
        QCOMPARE(Traces("C_zone"), std::string("1/1"));
        // The date field's column defaults to the current timestamp; LOWER keeps the comparison
        // independent of the letter case the server reports.
        QCOMPARE(Value("SELECT LOWER(COLUMN_DEFAULT) FROM information_schema.COLUMNS WHERE "
                       "TABLE_SCHEMA=DATABASE() AND TABLE_NAME='employee' AND COLUMN_NAME='C_day'"),
                 std::string("current_timestamp()"));

        // The editor shows and saves both.
        {
            // The editor builds one widget per field, named after the column: a QLineEdit for the
            // text field and a QDateTimeEdit for the date field.
            TfrmAddEmp editor(fixture_->App(), settings_);
            editor.show();
            Find<QLineEdit>(editor, "edtName")->setText("字段用户");
            Find<QLineEdit>(editor, "C_zone")->setText("东区");
            Find<QDateTimeEdit>(editor, "C_day")
                ->setDateTime(QDateTime(QDate(2026, 7, 1), QTime(8, 0)));
            Click(editor, "btn12");
            QCOMPARE(LastMessage(), QStringLiteral("添加人员信息成功！"));
        }
        // One CONCAT checks both new columns of the saved person at once; the date comes back with
        // seconds.
        QCOMPARE(Value("SELECT CONCAT(C_zone,'|',C_day) FROM employee WHERE Name='字段用户'"),
                 std::string("东区|2026-07-01 08:00:00"));

        // A fresh window reads the field list again, so both fields are in its grid.
        TfrmCustomField window(fixture_->App());
        window.show();
        // Each pass selects the row, queues a Yes for the confirmation, deletes, and then checks
        // that the column, the definition and the grid row are all gone.
        for (const char* field : {"C_zone", "C_day"}) {
            Find<QTableWidget>(window, "ListGrid")->setCurrentCell(RowOf(window, field), 0);
            // The answer is queued before the click because the confirmation box is shown while
            // the click is handled.
            fixture_->Ui().AnswerMessages({MessageAnswer::Yes});
            Click(window, "btn4");
            QCOMPARE(LastMessage(), QStringLiteral("删除自定义字段成功！"));
            QCOMPARE(Traces(field), std::string("0/0"));
            QCOMPARE(RowOf(window, field), -1);
        }
    }

    // Editing an existing field through btn3 locks the column-name box and enables edt4. The saved
    // pipe-separated text lands in customfield.info while the column stays.
    void changeKeepsTheColumn()
    {
        TfrmCustomField window(fixture_->App());
        window.show();
        Find<QTableWidget>(window, "ListGrid")->setCurrentCell(RowOf(window, "C_diet"), 0);
        Click(window, "btn3");
        QVERIFY(!Find<QLineEdit>(window, "edt2")->isEnabled());
        QVERIFY(Find<QLineEdit>(window, "edt4")->isEnabled());
        Find<QLineEdit>(window, "edt4")->setText("普通|清真|素食|无麸质");
        Click(window, "btn1");
        QCOMPARE(LastMessage(), QStringLiteral("自定义字段保存成功！"));
        QCOMPARE(Value("SELECT info FROM customfield WHERE field='C_diet'"),
                 std::string("普通|清真|素食|无麸质"));
        QCOMPARE(Traces("C_diet"), std::string("1/1"));
    }

    // A text field changed to a date keeps its column: a person whose text is no date opens,
    // saves with the text kept, and takes a date once one is picked; a text that reads as a
    // date shows that date.
    void textFieldChangedToDateKeepsItsText()
    {
        // The existing comment above covers the intent; C_seat starts as a text field (type 0).
        TfrmCustomField window(fixture_->App());
        window.show();
        Fill(window, "座位偏好", "C_seat", 0);
        Click(window, "btn1");
        QCOMPARE(LastMessage(), QStringLiteral("自定义字段保存成功！"));
        // Two persons are written straight into the table: one with plain text in C_seat, one with
        // text that reads as a date and time.
        fixture_->Sql().Query("INSERT INTO employee (EmpNo, Name, DepId, C_seat) VALUES "
                              "('T-SEAT1','靠窗者','01','靠窗'),('T-SEAT2','日期者','01',"
                              "'2026-05-01 09:30:00')");
        Find<QTableWidget>(window, "ListGrid")->setCurrentCell(RowOf(window, "C_seat"), 0);
        Click(window, "btn3");
        // Switching the type to index 2 turns the field into a date field.
        Find<QComboBox>(window, "cbb1")->setCurrentIndex(2);
        Click(window, "btn1");
        QCOMPARE(LastMessage(), QStringLiteral("自定义字段保存成功！"));
        // The column stays varchar after the change, which is what keeps the stored text.
        QCOMPARE(Value("SELECT DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA="
                       "DATABASE() AND TABLE_NAME='employee' AND COLUMN_NAME='C_seat'"),
                 std::string("varchar"));

        // Opens the editor on an existing person by setting mode 1 and empno before show(). The
        // editor is returned in a unique_ptr, so each block below closes its own editor.
        const auto open = [this](const char* empNo) {
            auto editor = std::make_unique<TfrmAddEmp>(fixture_->App(), settings_);
            editor->mode = 1;
            editor->empno = empNo;
            editor->show();
            return editor;
        };
        {
            // A date picker is built even though the stored text is no date. Saving a change to
            // the mobile alone leaves that text as it was.
            auto editor = open("T-SEAT1");
            auto* picker = Find<QDateTimeEdit>(*editor, "C_seat");
            QVERIFY(picker);
            Find<QLineEdit>(*editor, "edtMobile")->setText("13900001111");
            Click(*editor, "btn12");
            QCOMPARE(LastMessage(), QStringLiteral("修改人员信息成功！"));
        }
        QCOMPARE(Value("SELECT CONCAT(C_seat,'|',Mobile) FROM employee WHERE EmpNo='T-SEAT1'"),
                 std::string("靠窗|13900001111"));
        {
            // Picking a date replaces the text; LEFT(...,10) compares only the date part.
            auto editor = open("T-SEAT1");
            Find<QDateTimeEdit>(*editor, "C_seat")
                ->setDateTime(QDateTime(QDate(2026, 6, 2), QTime(0, 0)));
            Click(*editor, "btn12");
            QCOMPARE(LastMessage(), QStringLiteral("修改人员信息成功！"));
        }
        QCOMPARE(Value("SELECT LEFT(C_seat,10) FROM employee WHERE EmpNo='T-SEAT1'"),
                 std::string("2026-06-02"));
        {
            // Text that reads as a date opens as that date in the picker.
            auto editor = open("T-SEAT2");
            QCOMPARE(Find<QDateTimeEdit>(*editor, "C_seat")->date(), QDate(2026, 5, 1));
        }
        // Only the two test persons are removed here.
        fixture_->Sql().Query("DELETE FROM employee WHERE EmpNo LIKE 'T-SEAT%'");
    }

    // Each row gives a proposed column name and the message expected when saving it.
    void namesThatAreNoNewIdentifierAreRefused_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("message");
        // Expected for a name that does not start with a letter, contains anything besides
        // letters, digits and underscore, or is longer than 20 characters.
        const QString bad = QStringLiteral(
            "字段名称只能由英文字母、数字和下划线组成，以字母开头，不超过20个字符，请重新输入！");
        const QString taken = QStringLiteral("字段名称已经存在，不能重复，请重新输入！");
        QTest::newRow("statement") << "x; DROP TABLE employee" << bad;
        QTest::newRow("quote") << "C_a`b" << bad;
        QTest::newRow("digit first") << "1abc" << bad;
        // This name is 21 characters: C, _ and the 19 letters a to s, one over the limit.
        QTest::newRow("too long") << "C_abcdefghijklmnopqrs" << bad;
        // The table's column is spelled Mobile, so the existing-name check ignores letter case.
        QTest::newRow("a column") << "mobile" << taken;
        QTest::newRow("a field") << "C_diet" << taken;
        // Columns of the tables joined with Employee, in any case.
        const QString joined = QStringLiteral("字段名称与签到使用的数据表字段重名，请重新输入！");
        // For every name in this list except createtime, the joined-table message is expected;
        // createtime expects the "already exists" message, so for it the existing-name check is
        // the one that answers.
        for (const char* name :
             {"Number", "MeetingId", "IsSign", "Title", "SignTime", "operatorid", "isopen",
              "isreview", "IsWinning", "isout", "outtime", "Content", "createtime"})
            QTest::newRow(name) << name
                                << (std::string_view(name) == "createtime" ? taken : joined);
    }
    // Counts employee columns and definition rows before and after the attempt, so a refused name
    // must leave both unchanged.
    void namesThatAreNoNewIdentifierAreRefused()
    {
        QFETCH(QString, field);
        QFETCH(QString, message);
        const std::string columns = Value("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE "
                                          "TABLE_SCHEMA=DATABASE() AND TABLE_NAME='employee'");
        const std::string rows = Value("SELECT COUNT(*) FROM customfield");
        TfrmCustomField window(fixture_->App());
        window.show();
        Fill(window, "坏名", field, 0);
        Click(window, "btn1");
        QCOMPARE(LastMessage(), message);
        QCOMPARE(Value("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE "
                       "TABLE_SCHEMA=DATABASE() AND TABLE_NAME='employee'"),
                 columns);
        QCOMPARE(Value("SELECT COUNT(*) FROM customfield"), rows);
    }

    // Fields made before such names were refused: the desk lookup and sign-in, the participant
    // list, the statistics and the draw still read their rows; a field added now does not stop
    // the lookup either.
    void fieldsNamedLikeJoinedColumnsLeaveTheDeskWorking()
    {
        {
            // A user field is defined first, so the lookups below run with a custom column present
            // as well.
            TfrmCustomField window(fixture_->App());
            window.show();
            Fill(window, "房号", "C_room", 0);
            Click(window, "btn1");
            QCOMPARE(LastMessage(), QStringLiteral("自定义字段保存成功！"));
        }
        // The joined-table names from the refusal list except Content and createtime. They are
        // added straight with ALTER TABLE because the window refuses them.
        const std::vector<std::string> legacy = {"Number",    "MeetingId",  "IsSign", "Title",
                                                 "SignTime",  "operatorid", "isopen", "isreview",
                                                 "IsWinning", "isout",      "outtime"};
        auto& sql = fixture_->Sql();
        for (const auto& column : legacy)
            sql.Query("ALTER TABLE employee ADD COLUMN " + column + " VARCHAR(50) NULL");
        // Adds three persons with the prefix JN in category 01, then a meeting of those persons.
        test::AddPersons(*fixture_, "JN", 3, 70000, "01");
        const int meeting = test::MakeMeetingOf(*fixture_, "重名会议", "JN");

        TClientDataSet rows;
        // The lookup must still find JN0002 and read its Name, even though employee now shares
        // column names with the joined tables.
        QCOMPARE(LookupParticipant(fixture_->Accessor(), meeting, "JN0002", rows),
                 TLookupStatus::Found);
        QCOMPARE(rows.FieldByName("Name").AsString(), std::string("JN-2"));
        QCOMPARE(SignIn(fixture_->Accessor(), test::Run(meeting), "JN0002", "desk1", true),
                 TSignInResult::Signed);
        // The per-category statistics of the meeting must not be empty.
        const auto categories = CountByCategory(fixture_->Accessor(), meeting);
        QVERIFY(categories && !categories->empty());

        // The meeting page runs as an operator of role 00.
        test::SetOperator(*fixture_, "00", "00", "");
        TMeetingRoom room{settings_, nullptr, {}};
        TfrmMeeting page(fixture_->App(), room);
        page.show();
        // Lists the meeting's participants; all three persons must appear in lv2.
        page.ShowCHRy(std::to_string(meeting));
        QCOMPARE(test::W<QTreeWidget>(page, "lv2")->topLevelItemCount(), 3);

        TfrmSignLog report(fixture_->App(), settings_);
        report.show();
        // Answers the report's search dialog by clicking its btn1 and returning the dialog's
        // result.
        fixture_->Ui().ScriptDialog([](QDialog& search) {
            test::Click(search, "btn1");
            return search.result();
        });
        // The report's total label must count the three persons.
        test::Click(report, "btn2");
        QCOMPARE(test::W<QLabel>(report, "lbltotal")->text(), QStringLiteral("合计：3条"));
        // The exports of both report pages read too: the statistics and the persons of the
        // meeting searched, and the sign-in events.
        sql.Query("INSERT INTO signlog (EmpNo, MeetingId, createTime) VALUES ('JN0002', " +
                  std::to_string(meeting) + ", '2026-12-02 09:00:00')");
        TfrmSignNumLog events(fixture_->App(), settings_);
        // Each statement with its row count; 0: at least one row.
        const std::pair<std::string, int> exports[] = {{report.StatisticsExportSql(), 3},
                                                       {report.PersonsExportSql(), 3},
                                                       {events.EventsExportSql(), 0}};
        // Each export statement must run without error; on failure the accessor's last error is
        // the shown message.
        for (const auto& [statement, rows] : exports) {
            TClientDataSet sheet;
            QVERIFY2(fixture_->Accessor().ReadDataset(statement, sheet),
                     fixture_->Accessor().LastError().c_str());
            QVERIFY(rows > 0 ? sheet.RecordCount() == rows : sheet.RecordCount() >= 1);
        }
        // The draw pool read for the meeting must hold exactly one entry.
        const auto pool = ReadDrawPool(fixture_->Accessor(), meeting);
        QVERIFY(pool && pool->size() == 1);

        // The added columns are dropped, so later slots see the table without them.
        for (const auto& column : legacy)
            sql.Query("ALTER TABLE employee DROP COLUMN " + column);
    }

    void definitionThatCannotBeWrittenTakesItsColumnBack()
    {
        TfrmCustomField window(fixture_->App());
        window.show();
        // Another desk defines the name (without its column) after the window read the list.
        fixture_->Sql().Query("INSERT INTO customfield (fieldname, field, fieldtype, length) "
                              "VALUES ('抢先','C_race',0,150)");
        // Saving as a date field runs into the definition another desk already wrote for C_race.
        Fill(window, "慢一步", "C_race", 2);
        Click(window, "btn1");
        QCOMPARE(LastMessage(),
                 QStringLiteral("对不起，写入数据库时发生异常，未能正确写入，请稍候再试！"));
        // "0/1": the column made for the save is gone again, and only the other desk's definition
        // row remains.
        QCOMPARE(Traces("C_race"), std::string("0/1"));
        // Removes that other desk's row so the name is free again.
        fixture_->Sql().Query("DELETE FROM customfield WHERE field='C_race'");
    }

    void columnThatCannotBeDroppedKeepsItsDefinition()
    {
        TfrmCustomField window(fixture_->App());
        window.show();
        Fill(window, "锁住", "C_held", 0);
        Click(window, "btn1");
        QCOMPARE(Traces("C_held"), std::string("1/1"));
        // The row id is kept to check later that the definition row is the same row.
        const std::string id = Value("SELECT id FROM customfield WHERE field='C_held'");
        // A foreign key on the column stops its drop.
        fixture_->Sql().Query("ALTER TABLE employee ADD INDEX held_ix (C_held)");
        fixture_->Sql().Query(
            "CREATE TABLE held_by (x VARCHAR(50), FOREIGN KEY (x) REFERENCES employee (C_held))");
        // Deleting now fails at the column drop.
        Find<QTableWidget>(window, "ListGrid")->setCurrentCell(RowOf(window, "C_held"), 0);
        fixture_->Ui().AnswerMessages({MessageAnswer::Yes});
        Click(window, "btn4");
        QCOMPARE(LastMessage(), QStringLiteral("删除自定义字段失败，请稍候再试！"));
        QCOMPARE(Traces("C_held"), std::string("1/1"));
        // The definition is unchanged: the same id, the name 锁住, type 0 and length 150. For id 7
        // the expected text is "7锁住0150".
        QCOMPARE(Value("SELECT CONCAT(id,fieldname,fieldtype,length) FROM customfield WHERE "
                       "field='C_held'"),
                 id + "锁住0150");
        QVERIFY(RowOf(window, "C_held") >= 0);
        fixture_->Sql().Query("DROP TABLE held_by");

        // Answering No to the confirmation leaves both the column and the definition in place.
        fixture_->Ui().AnswerMessages({MessageAnswer::No});
        Click(window, "btn4");
        QCOMPARE(Traces("C_held"), std::string("1/1"));
    }
};

QTEST_MAIN(CustomFieldTest)
#include "CustomFieldTest.moc"
