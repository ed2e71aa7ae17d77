// The operator department and person category windows against marlox-appserver on the private
// MariaDB with the demo data: the organisation's own department is protected, a code that
// another editor added at the same moment is refused by the table's unique key with the
// window's message, a renamed category moves its persons and sub-categories in one request, a
// deleted category takes its persons and their meeting entries along, all or nothing, and
// quotes and backslashes typed into codes and names reach the database unchanged.
#include <QTest>

#include "shell/admin/TDepartmentListForm.h"
#include "shell/main/TfrmMain.h"
#include "tests/shell/admin/AdminTestSupport.h"

using namespace marlox;
using test::Click;
using test::Codes;
using test::Count;
using test::SelectRow;
using test::Value;

namespace {

/// Types a code and a name into an editor (Edit1, Edit2) and presses `save`.
int TypeAndSave(QDialog& editor, const QString& code, const QString& name, const char* save)
{
    // Returns the result that the save click left on the editor; the scripted dialog passes it on
    // as the dialog's outcome.
    editor.findChild<QLineEdit*>("Edit1")->setText(code);
    editor.findChild<QLineEdit*>("Edit2")->setText(name);
    Click(editor, save);
    return editor.result();
}

}  // namespace

// One ClientFixture is shared by all test functions, so rows added by one test stay for the later
// ones; each test works with codes of its own.
class DepartmentCategoryWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        // Start returns null and fills error when the server or database cannot be brought up;
        // QVERIFY2 shows that text.
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        // Registering the windows lets Pages().ShowModal open the department and category windows
        // by their names.
        RegisterAdminWindows(fixture_->App());
    }
    void cleanupTestCase() { fixture_.reset(); }

    // Each row gives the button to press on the protected row "00" and the message that button
    // must produce.
    void organisationDepartmentIsProtected_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("message");
        QTest::newRow("modify") << "BitBtn2"
                                << QStringLiteral(
                                       "对不起，单位本级为系统内置的部门代码，不用进行编辑！");
        QTest::newRow("delete") << "BitBtn3"
                                << QStringLiteral(
                                       "对不起，单位本级为系统内置的部门代码，不能删除！");
    }
    void organisationDepartmentIsProtected()
    {
        QFETCH(QString, button);
        QFETCH(QString, message);
        // Taken before the list opens, so exactly one more dialog afterwards means only the list
        // was shown and no editor opened.
        const std::size_t dialogs = fixture_->Ui().Dialogs().size();
        // A queued script runs when the next dialog is shown; returning Accepted closes the list.
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            SelectRow(list, "00");
            Click(list, qPrintable(button));
            return int(QDialog::Accepted);
        });
        fixture_->App().Pages().ShowModal(ShellDialogName::kDepartmentList);
        QCOMPARE(fixture_->Ui().Messages().back().text, message);
        QCOMPARE(fixture_->Ui().Dialogs().size(), dialogs + 1);
        QCOMPARE(Value(*fixture_, "SELECT departname FROM operatorclass WHERE departid='00'"),
                 std::string("单位本级"));
    }

    void quotesAndBackslashesReachTheTableUnchanged()
    {
        // A code and a name with a quote and a backslash: added, renamed, deleted.
        const QString code = QStringLiteral("'\\");
        const QString name = QStringLiteral("O'Brien\\部");
        QStringList listed;
        // Scripts are used in the order that dialogs appear: the list's add click opens the
        // editor, which takes the second script. Codes is read after the editor has closed, so
        // listed shows the refreshed list.
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            Click(list, "BitBtn1");
            listed = Codes(list);
            return int(QDialog::Accepted);
        });
        fixture_->Ui().ScriptDialog(
            [&](QDialog& editor) { return TypeAndSave(editor, code, name, "BitBtn1"); });
        fixture_->App().Pages().ShowModal(ShellDialogName::kDepartmentList);
        QVERIFY(listed.contains(code));
        // LIKE 'O%' finds the test row by its name, and CONCAT joins code and name with "|" so
        // that one comparison checks both; the literal is the text '\|O'Brien\部.
        QCOMPARE(Value(*fixture_, "SELECT CONCAT(departid, '|', departname) FROM operatorclass "
                                  "WHERE departname LIKE 'O%'"),
                 std::string("'\\|O'Brien\\部"));

        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            SelectRow(list, code);
            Click(list, "BitBtn2");
            listed = Codes(list);
            return int(QDialog::Accepted);
        });
        // The rename swaps the order of the quote and the backslash and adds a quote to the name,
        // so both values change.
        fixture_->Ui().ScriptDialog([&](QDialog& editor) {
            return TypeAndSave(editor, QStringLiteral("\\'"), name + QLatin1Char('\''), "BitBtn1");
        });
        fixture_->App().Pages().ShowModal(ShellDialogName::kDepartmentList);
        QVERIFY(listed.contains(QStringLiteral("\\'")));
        QCOMPARE(Value(*fixture_, "SELECT CONCAT(departid, '|', departname) FROM operatorclass "
                                  "WHERE departname LIKE 'O%'"),
                 std::string("\\'|O'Brien\\部'"));

        // Answers the delete confirmation with Ok.
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            SelectRow(list, QStringLiteral("\\'"));
            Click(list, "BitBtn3");
            listed = Codes(list);
            return int(QDialog::Accepted);
        });
        fixture_->App().Pages().ShowModal(ShellDialogName::kDepartmentList);
        QVERIFY(!listed.contains(QStringLiteral("\\'")));
        QCOMPARE(Count(*fixture_, "SELECT COUNT(*) FROM operatorclass WHERE departname LIKE 'O%'"),
                 0);
    }

    void twoEditorsAddTheSameCodeAtOnce()
    {
        AppContext& app = fixture_->App();
        // A second application object with its own connection to the same server acts as the other
        // editor.
        auto other = test::SecondApp(*fixture_);
        other->userconn.SetUserId(test::ClientFixture::kAdminId);
        other->userconn.SetUserPassword(test::ClientFixture::kAdminPassword);
        QVERIFY(other->userconn.Connect());

        // The second editor saves between the first one's duplicate check and its insert.
        TEditDepartmentForm first(app);
        TEditDepartmentForm second(*other);
        bool raced = false;
        // std::exchange returns the old flag and sets it, so only the first successful command of
        // the first editor runs the second editor to its end; later commands pass through.
        app.DBA.SetOnCommandSuccess([&](TDBAccessor&) {
            if (std::exchange(raced, true))
                return;
            CurrentShellUi()->ExecDialog(second);
        });
        // The first editor is shown first and takes this script. The second editor, shown from
        // inside the callback, takes the next one.
        fixture_->Ui().ScriptDialog([&](QDialog& editor) {
            return TypeAndSave(editor, "77", QStringLiteral("甲"), "BitBtn1");
        });
        fixture_->Ui().ScriptDialog([&](QDialog& editor) {
            return TypeAndSave(editor, "77", QStringLiteral("乙"), "BitBtn1");
        });
        CurrentShellUi()->ExecDialog(first);
        // Cleared so that later commands do not run a callback that refers to locals of this
        // function.
        app.DBA.SetOnCommandSuccess(nullptr);

        QVERIFY(raced);
        QVERIFY(second.Execute);
        QVERIFY(!first.Execute);
        const auto message = fixture_->Ui().Messages().back();
        QCOMPARE(message.text, QStringLiteral("对不起，指定的部门代码已经存在，请重新输入！"));
        QCOMPARE(message.caption, QStringLiteral("错误信息"));
        // GROUP_CONCAT over the code gives only the second editor's name, so the refused insert
        // left no second row.
        QCOMPARE(Value(*fixture_, "SELECT GROUP_CONCAT(departname) FROM operatorclass WHERE "
                                  "departid='77'"),
                 std::string("乙"));
    }

    void renamedCategoryMovesItsPersonsInOneRequest()
    {
        // R101 sits under R1 by its code prefix. The query then adds 103 persons: numbers 1 to 100
        // go to R1 and 101 to 103 go to R101.
        fixture_->Sql().Query("INSERT INTO department (depid, depname) VALUES ('R1', '旧类'), "
                              "('R101', '旧类下级')");
        fixture_->Sql().Query("INSERT INTO employee (EmpNo, Name, DepId) WITH RECURSIVE seq (n) AS "
                              "(SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 103) SELECT "
                              "CONCAT('R1P', n), CONCAT('人', n), IF(n <= 100, 'R1', 'R101') "
                              "FROM seq");
        AppContext& app = fixture_->App();
        QStringList listed;
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            SelectRow(list, "R1");
            Click(list, "btn2");
            listed = Codes(list);
            return int(QDialog::Accepted);
        });
        fixture_->Ui().ScriptDialog([&](QDialog& editor) {
            return TypeAndSave(editor, "R2", QStringLiteral("新类"), "RzButton3");
        });
        app.Pages().ShowModal(ShellDialogName::kDep);

        // One merged request: the sub-categories, the category and the persons.
        QVERIFY(app.DBA.RetValueList());
        // The result list holds one entry for each statement of the last request; three entries
        // show that everything went in one request rather than one per row.
        QCOMPARE(app.DBA.RetValueList()->size(), std::size_t{3});
        // The sub-category keeps its tail, with only the prefix swapped: R101 becomes R201.
        QVERIFY(listed.contains("R2") && listed.contains("R201") && !listed.contains("R1"));
        QCOMPARE(Count(*fixture_, "SELECT COUNT(*) FROM employee WHERE DepId='R2'"), 100);
        QCOMPARE(Count(*fixture_, "SELECT COUNT(*) FROM employee WHERE DepId='R201'"), 3);
        QCOMPARE(Count(*fixture_, "SELECT COUNT(*) FROM employee WHERE DepId LIKE 'R1%'"), 0);
        QCOMPARE(Value(*fixture_, "SELECT depname FROM department WHERE depid='R2'"),
                 std::string("新类"));
    }

    // Return after a new category is saved, with the focus where the click left it, opens no
    // editor again.
    void returnAfterASaveOpensNothing()
    {
        std::size_t dialogsAfterSave = 0;
        std::size_t dialogsAfterReturn = 0;
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            // The focus is put on the add button before it is clicked, so the Return that follows
            // goes to that same button.
            auto* add = list.findChild<QPushButton*>("btn1");
            add->setFocus();
            Click(list, "btn1");
            dialogsAfterSave = fixture_->Ui().Dialogs().size();
            QTest::keyClick(add, Qt::Key_Return);
            dialogsAfterReturn = fixture_->Ui().Dialogs().size();
            return int(QDialog::Accepted);
        });
        fixture_->Ui().ScriptDialog([&](QDialog& editor) {
            return TypeAndSave(editor, "RT1", QStringLiteral("回车类"), "RzButton3");
        });
        fixture_->App().Pages().ShowModal(ShellDialogName::kDep);
        QCOMPARE(Value(*fixture_, "SELECT depname FROM department WHERE depid='RT1'"),
                 std::string("回车类"));
        // Guards against passing by comparing two zeros if the list script never ran.
        QVERIFY(dialogsAfterSave > 0);
        QCOMPARE(dialogsAfterReturn, dialogsAfterSave);
    }

    // The department window and the category window use different tables, key columns and button
    // names, so each row gives all of them.
    void vanishedRecordsAreNotSaved_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("modify");
        QTest::addColumn<QString>("save");
        QTest::newRow("department") << ShellDialogName::kDepartmentList << "operatorclass"
                                    << "departid"
                                    << "BitBtn2"
                                    << "BitBtn1";
        QTest::newRow("category") << ShellDialogName::kDep << "department"
                                  << "depid"
                                  << "btn2"
                                  << "RzButton3";
    }
    void vanishedRecordsAreNotSaved()
    {
        QFETCH(QString, window);
        QFETCH(QString, table);
        QFETCH(QString, column);
        QFETCH(QString, modify);
        QFETCH(QString, save);
        // Only the key column is filled, so the row needs no other values.
        const std::string insert =
            "INSERT INTO " + table.toStdString() + " (" + column.toStdString() + ") VALUES ('V9')";
        const std::string remove = "DELETE FROM " + table.toStdString() + " WHERE " +
                                   column.toStdString() + " IN ('V9', 'V8')";
        fixture_->Sql().Query(insert);
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            SelectRow(list, "V9");
            Click(list, qPrintable(modify));
            return int(QDialog::Accepted);
        });
        fixture_->Ui().ScriptDialog([&](QDialog& editor) {
            // Runs after the editor is open and before the save, so the record vanishes between
            // the load and the write.
            fixture_->Sql().Query(remove);  // another operator deletes it meanwhile
            return TypeAndSave(editor, "V8", QStringLiteral("改"), qPrintable(save));
        });
        fixture_->App().Pages().ShowModal(window);
        const auto message = fixture_->Ui().Messages().back();
        QCOMPARE(message.text,
                 QStringLiteral("对不起，正在编辑的记录被其他操作员删除，无法保存！"));
        QCOMPARE(message.caption, QStringLiteral("冲突提示"));
        // The count over both codes is 0 only if the save wrote neither the old code nor the new
        // one.
        QCOMPARE(Count(*fixture_, "SELECT COUNT(*) FROM " + table.toStdString() + " WHERE " +
                                      column.toStdString() + " IN ('V9', 'V8')"),
                 0);
    }

    void renameToAnExistingCodeIsRefused()
    {
        // A snapshot of every code, so equality afterwards shows that nothing was added, renamed
        // or removed.
        const std::string before =
            Value(*fixture_, "SELECT GROUP_CONCAT(depid ORDER BY depid) FROM department");
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            SelectRow(list, "02");
            Click(list, "btn2");
            return int(QDialog::Accepted);
        });
        fixture_->Ui().ScriptDialog([&](QDialog& editor) {
            // The blanks around 03 must not stop the match with the existing code 03.
            return TypeAndSave(editor, " 03 ", QStringLiteral("媒体"), "RzButton3");
        });
        fixture_->App().Pages().ShowModal(ShellDialogName::kDep);
        QCOMPARE(fixture_->Ui().Messages().back().text,
                 QStringLiteral("对不起，重新指定的分类编号已经存在，请重新输入！"));
        QCOMPARE(Value(*fixture_, "SELECT GROUP_CONCAT(depid ORDER BY depid) FROM department"),
                 before);
    }

    void deletedCategoryTakesItsPersonsAllOrNothing()
    {
        // A code with a quote and a backslash; five persons, each in a meeting.
        const std::string code = "CONCAT('Q', CHAR(39), CHAR(92))";
        fixture_->Sql().Query("INSERT INTO department (depid, depname) VALUES (" + code +
                              ", '将删除')");
        fixture_->Sql().Query("INSERT INTO employee (EmpNo, Name, DepId) WITH RECURSIVE seq (n) AS "
                              "(SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 5) SELECT "
                              "CONCAT('QP', n), CONCAT('删', n), " +
                              code + " FROM seq");
        // Each of the five persons is joined to the meeting with the lowest id, which gives five
        // participant rows.
        fixture_->Sql().Query("INSERT INTO participants (MeetingId, EmpNo) SELECT m.id, e.EmpNo "
                              "FROM employee e JOIN (SELECT MIN(id) AS id FROM meeting) m WHERE "
                              "e.EmpNo LIKE 'QP%'");
        // Gives "categories/persons/participants" for the test code, starting at 1/5/5.
        const auto remaining = [&] {
            return Value(*fixture_,
                         "SELECT CONCAT((SELECT COUNT(*) FROM department WHERE depid=" + code +
                             "), '/', (SELECT COUNT(*) FROM employee WHERE DepId=" + code +
                             "), '/', (SELECT COUNT(*) FROM participants WHERE EmpNo LIKE "
                             "'QP%'))");
        };
        QCOMPARE(remaining(), std::string("1/5/5"));
        const QString shown = QStringLiteral("Q'\\");
        // Queues Ok for the confirmation, deletes through the window, and returns the last message
        // shown.
        const auto deleteIt = [&] {
            fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
            fixture_->Ui().ScriptDialog([&](QDialog& list) {
                SelectRow(list, shown);
                Click(list, "btn3");
                return int(QDialog::Accepted);
            });
            fixture_->App().Pages().ShowModal(ShellDialogName::kDep);
            return fixture_->Ui().Messages().back().text;
        };

        // A row elsewhere that holds on to one of the persons makes the last statement fail:
        // the whole batch is undone.
        fixture_->Sql().Query("CREATE TABLE keep_person (EmpNo VARCHAR(32) NOT NULL, FOREIGN KEY "
                              "(EmpNo) REFERENCES employee (EmpNo)) ENGINE=InnoDB DEFAULT "
                              "CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci");
        fixture_->Sql().Query("INSERT INTO keep_person VALUES ('QP3')");
        QCOMPARE(deleteIt(), QStringLiteral("删除该分类失败，请稍候再试！"));
        // An unchanged 1/5/5 shows that the participant rows deleted before the failing statement
        // were restored.
        QCOMPARE(remaining(), std::string("1/5/5"));

        fixture_->Sql().Query("DROP TABLE keep_person");
        QCOMPARE(deleteIt(), QStringLiteral("删除人员分类成功！"));
        QCOMPARE(remaining(), std::string("0/0/0"));
        // Other persons remain, so the delete reached only this category's persons.
        QVERIFY(Count(*fixture_, "SELECT COUNT(*) FROM employee") > 0);  // the others stay
    }

private:
    // Reset in cleanupTestCase, so the server stops before the program exits.
    std::unique_ptr<test::ClientFixture> fixture_;
};

// QTEST_MAIN builds a main that runs every private slot in order; the .moc include is needed
// because the Q_OBJECT class is defined in this file.
QTEST_MAIN(DepartmentCategoryWindowsTest)
#include "DepartmentCategoryWindowsTest.moc"
