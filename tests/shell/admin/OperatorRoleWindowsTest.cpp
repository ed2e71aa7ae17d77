// The operator and role windows against marlox-appserver on the private MariaDB with the demo
// data: an operator made in the editor is a server account that logs in with its password, an
// account change that fails leaves the operator row as it was, the built-in account and roles
// are protected, and a role's new rights reach its operators, whose commands they then refuse.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QTest>

#include "shell/main/TfrmMain.h"
#include "tests/shell/admin/AdminTestSupport.h"

using namespace marlox;
using test::Click;
using test::Count;
using test::SelectRow;
using test::Value;

namespace {

// The message expected when the server account write fails after the operator row was written.
const QString kWriteFailed = QStringLiteral("对不起，写入到服务器时出现异常，请稍后再试！");

// Department and role hold the full combo texts, code and name joined by a dash, which
// FillOperator finds with findText.
struct NewOperator {
    QString id, password, name, department, role;
};

/// Fills the operator editor and presses its confirm button.
int FillOperator(QDialog& editor, const NewOperator& op)
{
    // Edit1 takes the account, Edit3 the password and Edit4 the display name.
    editor.findChild<QLineEdit*>("Edit1")->setText(op.id);
    editor.findChild<QLineEdit*>("Edit3")->setText(op.password);
    editor.findChild<QLineEdit*>("Edit4")->setText(op.name);
    for (const auto& [name, text] :
         {std::pair{"ComboBox1", op.department}, {"ComboBox2", op.role}}) {
        auto* list = editor.findChild<QComboBox*>(name);
        // If the text is not in the list, findText gives -1 and setCurrentIndex(-1) clears the
        // choice, so a misspelt entry shows up as a failed save rather than here.
        list->setCurrentIndex(list->findText(text));
    }
    // The result is read after the click, so it is what the editor decided, Accepted when it
    // saved.
    Click(editor, "BitBtn1");
    return editor.result();
}

}  // namespace

// ScriptDialog callbacks are queued in the order the dialogs open: the list first, then any editor
// it opens. The editor's script runs inside the list's button click, so the list script sees the
// saved row after Click returns. The slots share one fixture and run in declaration order.
class OperatorRoleWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        RegisterAdminWindows(fixture_->App());
        test::WriteClientSettings(*fixture_);
    }
    void cleanupTestCase() { fixture_.reset(); }

    void newOperatorLogsInWithItsPassword()
    {
        const NewOperator op{"op_new", "op-new-pass", QStringLiteral("王五"),
                             QStringLiteral("01-会务部"), QStringLiteral("02-会务人员")};
        QStringList rowTexts;
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            // RzButton1 opens the editor, and the second queued script fills it in; the new row
            // must then be in the list.
            Click(list, "RzButton1");
            // If the new operator is not listed, the slot gets Rejected and the row checks below
            // fail.
            if (!SelectRow(list, op.id))
                return int(QDialog::Rejected);
            auto* row = list.findChild<QTreeWidget*>("ListView1")->currentItem();
            // Every column's text is collected along with eight user-role values of the first
            // column, so a password kept anywhere in the row would be caught by the contains
            // check.
            for (int column = 0; column < row->columnCount(); ++column)
                rowTexts << row->text(column);
            for (int role = Qt::UserRole; role < Qt::UserRole + 8; ++role)
                rowTexts << row->data(0, role).toString();
            return int(QDialog::Accepted);
        });
        fixture_->Ui().ScriptDialog([&](QDialog& editor) { return FillOperator(editor, op); });
        fixture_->App().Pages().ShowModal(ShellDialogName::kUser);

        // The first four columns are the account, the name, and the department and role names
        // without their code prefixes.
        QCOMPARE(rowTexts.mid(0, 4), QStringList({op.id, op.name, QStringLiteral("会务部"),
                                                  QStringLiteral("会务人员")}));
        QVERIFY(!rowTexts.contains(op.password));  // the list never holds a password
        // The row stores department and role as separate code and name, and takes its rights
        // string from role "02" as it stands.
        QCOMPARE(Value(*fixture_, "SELECT CONCAT_WS('|', operatorname, departid, departname, "
                                  "roleid, rolename, rights) FROM operator WHERE "
                                  "operatorid='op_new'"),
                 std::string("王五|01|会务部|02|会务人员|") +
                     Value(*fixture_, "SELECT rights FROM role WHERE roleid='02'"));

        // Another connection logs in as the new operator, with its password only.
        auto other = test::SecondApp(*fixture_);
        // A wrong password is refused before the right one is tried, so the login below is not
        // accepted for any password at all.
        QVERIFY(!test::LogIn(*fixture_, *other, op.id, "not-the-password"));
        QVERIFY(test::LogIn(*fixture_, *other, op.id, op.password));
        QCOMPARE(other->a_Operator->ff_operatorname, std::string("王五"));

        // Deleting the operator removes its account: the login is refused from then on.
        other->userconn.Disconnect();
        // Ok answers the delete confirmation.
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        bool listed = false, stillListed = true;
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            // The row is found before the delete and not after it, so the delete worked in the
            // list as well as in the table.
            listed = SelectRow(list, op.id);
            Click(list, "RzButton3");
            stillListed = SelectRow(list, op.id);
            return int(QDialog::Accepted);
        });
        fixture_->App().Pages().ShowModal(ShellDialogName::kUser);
        QVERIFY(listed && !stillListed);
        QCOMPARE(Count(*fixture_, "SELECT COUNT(*) FROM operator WHERE operatorid='op_new'"), 0);
        // With the operator gone, its account is gone as well, and its old password no longer logs
        // in.
        QVERIFY(!test::LogIn(*fixture_, *other, op.id, op.password));
    }

    void changedOperatorChangesItsAccount()
    {
        const NewOperator op{"op_upd", "first-pass", QStringLiteral("钱七"),
                             QStringLiteral("00-单位本级"), QStringLiteral("03-签到人员")};
        // Creates the operator with a first password so that there is an account to change.
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            Click(list, "RzButton1");
            return int(QDialog::Accepted);
        });
        fixture_->Ui().ScriptDialog([&](QDialog& editor) { return FillOperator(editor, op); });
        fixture_->App().Pages().ShowModal(ShellDialogName::kUser);

        // A new name, role and password: the row and the account change together.
        QString account, password;
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            SelectRow(list, op.id);
            Click(list, "RzButton2");
            return int(QDialog::Accepted);
        });
        QString typingIn;
        fixture_->Ui().ScriptDialog([&](QDialog& editor) {
            account = editor.findChild<QLineEdit*>("Edit1")->text();
            password = editor.findChild<QLineEdit*>("Edit3")->text();
            // Waits for the editor to become the active window before reading which widget has the
            // keyboard focus.
            if (QTest::qWaitForWindowActive(&editor) && editor.focusWidget())
                typingIn = editor.focusWidget()->objectName();
            return FillOperator(editor,
                                {op.id, "second-pass", QStringLiteral("钱七七"),
                                 QStringLiteral("01-会务部"), QStringLiteral("02-会务人员")});
        });
        fixture_->App().Pages().ShowModal(ShellDialogName::kUser);
        QCOMPARE(account, op.id);
        QCOMPARE(password, QString());         // the editor never shows a password
        QCOMPARE(typingIn, QString("Edit3"));  // not the account, which cannot change
        // Name, role and department changed together in the row.
        QCOMPARE(Value(*fixture_, "SELECT CONCAT_WS('|', operatorname, roleid, departid) FROM "
                                  "operator WHERE operatorid='op_upd'"),
                 std::string("钱七七|02|01"));
        auto other = test::SecondApp(*fixture_);
        // The old password is refused and the new one accepted, so the password change reached the
        // server account.
        QVERIFY(!test::LogIn(*fixture_, *other, op.id, op.password));
        QVERIFY(test::LogIn(*fixture_, *other, op.id, "second-pass"));
        QCOMPARE(other->a_Operator->ff_operatorname, std::string("钱七七"));
    }

    void accountFailureLeavesTheRowAsItWas()
    {
        AppContext& app = fixture_->App();
        // A server account without an operator row: the new operator's account cannot be added,
        // so its row goes again.
        QVERIFY(app.usrmng1.AddUser("stranger", "路人", "stranger-pass", 1, "", ""));
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            Click(list, "RzButton1");
            return int(QDialog::Accepted);
        });
        fixture_->Ui().ScriptDialog([&](QDialog& editor) {
            return FillOperator(editor,
                                {"stranger", "p", QStringLiteral("路人"),
                                 QStringLiteral("00-单位本级"), QStringLiteral("03-签到人员")});
        });
        app.Pages().ShowModal(ShellDialogName::kUser);
        // The attempt is refused with the duplicate-number message.
        QCOMPARE(fixture_->Ui().Messages().back().text,
                 QStringLiteral("对不起，指定的人员编号已经存在，不能重复！"));
        // No operator row is left behind for the refused account.
        QCOMPARE(Count(*fixture_, "SELECT COUNT(*) FROM operator WHERE operatorid='stranger'"), 0);

        // An operator row without an account: its change is undone when the account change
        // fails.
        fixture_->Sql().Query("INSERT INTO operator (operatorid, operatorname, roleid, rolename, "
                              "departid, departname, rights) VALUES ('ghost', '幽灵', '03', "
                              "'签到人员', '00', '单位本级', '0001000010100000')");
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            SelectRow(list, "ghost");
            Click(list, "RzButton2");
            return int(QDialog::Accepted);
        });
        QString shownRole;
        fixture_->Ui().ScriptDialog([&](QDialog& editor) {
            // The editor opens on the stored role, which shows it loaded the row before the
            // change.
            shownRole = editor.findChild<QComboBox*>("ComboBox2")->currentText();
            editor.findChild<QLineEdit*>("Edit4")->setText(QStringLiteral("新名字"));
            auto* roles = editor.findChild<QComboBox*>("ComboBox2");
            roles->setCurrentIndex(roles->findText(QStringLiteral("02-会务人员")));
            Click(editor, "BitBtn1");
            return editor.result();
        });
        app.Pages().ShowModal(ShellDialogName::kUser);
        QCOMPARE(shownRole, QStringLiteral("03-签到人员"));
        // The failed account write is reported with the write-failure message.
        QCOMPARE(fixture_->Ui().Messages().back().text, kWriteFailed);
        // Name, role and rights are all exactly as inserted, so the row change was undone when the
        // account change failed.
        QCOMPARE(Value(*fixture_, "SELECT CONCAT_WS('|', operatorname, roleid, rights) FROM "
                                  "operator WHERE operatorid='ghost'"),
                 std::string("幽灵|03|0001000010100000"));
    }

    void vanishedOperatorIsNotSaved()
    {
        fixture_->Sql().Query("INSERT INTO operator (operatorid, operatorname, roleid, departid) "
                              "VALUES ('gone', '将消失', '03', '00')");
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            SelectRow(list, "gone");
            Click(list, "RzButton2");
            return int(QDialog::Accepted);
        });
        fixture_->Ui().ScriptDialog([&](QDialog& editor) {
            // Another administrator deletes the operator while this editor is open.
            fixture_->Sql().Query("DELETE FROM operator WHERE operatorid='gone'");
            // A password is typed so that the save has something to write.
            editor.findChild<QLineEdit*>("Edit3")->setText("some-pass");
            Click(editor, "BitBtn1");
            return editor.result();
        });
        fixture_->App().Pages().ShowModal(ShellDialogName::kUser);
        const auto message = fixture_->Ui().Messages().back();
        // The save is refused with the conflict message and caption rather than saved.
        QCOMPARE(message.text, QStringLiteral("对不起，当前编辑的人员记录已经不存在，无法保存！"));
        QCOMPARE(message.caption, QStringLiteral("冲突提示"));
        // Confirming did not write the deleted row back in.
        QCOMPARE(Count(*fixture_, "SELECT COUNT(*) FROM operator WHERE operatorid='gone'"), 0);
    }

    void protectedRecords_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("message");
        const QString notChanged =
            QStringLiteral("对不起，选中的人员为内置的超级管理员记录，不用修改！");
        const QString notDeleted =
            QStringLiteral("对不起，选中的人员为内置的超级管理员记录，不能删除！");
        const QString roleFixed = QStringLiteral("对不起，编号01为系统管理员角色，不能修改！");
        const QString roleKept = QStringLiteral("对不起，编号00-04为内置角色，不能删除！");
        // Covers modifying and deleting the built-in admin, modifying roles 00 and 01, deleting
        // roles 00 and 04, and pressing delete with nothing selected.
        QTest::newRow("admin modify") << ShellDialogName::kUser << "admin"
                                      << "RzButton2" << notChanged;
        QTest::newRow("admin delete") << ShellDialogName::kUser << "admin"
                                      << "RzButton3" << notDeleted;
        QTest::newRow("role 00 modify") << ShellDialogName::kRole << "00"
                                        << "BitBtn2" << roleFixed;
        QTest::newRow("role 01 modify") << ShellDialogName::kRole << "01"
                                        << "BitBtn2" << roleFixed;
        QTest::newRow("role 00 delete") << ShellDialogName::kRole << "00"
                                        << "BitBtn3" << roleKept;
        QTest::newRow("role 04 delete") << ShellDialogName::kRole << "04"
                                        << "BitBtn3" << roleKept;
        QTest::newRow("no selection")
            << ShellDialogName::kRole << ""
            << "BitBtn3" << QStringLiteral("对不起，请先选中需要删除的角色记录！");
    }
    void protectedRecords()
    {
        QFETCH(QString, window);
        QFETCH(QString, code);
        QFETCH(QString, button);
        QFETCH(QString, message);
        // The role count followed by every role's code, name and rights in code order; any change
        // to the table alters this one value.
        const std::string before = Value(
            *fixture_, "SELECT CONCAT(COUNT(*), GROUP_CONCAT(CONCAT_WS(',', roleid, rolename, "
                       "rights) ORDER BY roleid)) FROM role");
        // Dialogs opened so far. Exactly one more after the call means only the list opened and no
        // editor followed.
        const std::size_t dialogs = fixture_->Ui().Dialogs().size();
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            // An empty code leaves the list with no selection.
            if (!code.isEmpty())
                SelectRow(list, code);
            Click(list, qPrintable(button));
            return int(QDialog::Accepted);
        });
        fixture_->App().Pages().ShowModal(window);
        QCOMPARE(fixture_->Ui().Messages().back().text, message);
        QCOMPARE(fixture_->Ui().Dialogs().size(), dialogs + 1);  // no editor opened
        QCOMPARE(Value(*fixture_, "SELECT CONCAT(COUNT(*), GROUP_CONCAT(CONCAT_WS(',', roleid, "
                                  "rolename, rights) ORDER BY roleid)) FROM role"),
                 before);
        // The built-in admin operator is still there after every row.
        QCOMPARE(Count(*fixture_, "SELECT COUNT(*) FROM operator WHERE operatorid='admin'"), 1);
    }

    void roleRightsReachItsOperators()
    {
        AppContext& app = fixture_->App();
        const NewOperator op{"op_role", "op-role-pass", QStringLiteral("赵六"),
                             QStringLiteral("00-单位本级"), QStringLiteral("02-会务人员")};
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            Click(list, "RzButton1");
            return int(QDialog::Accepted);
        });
        fixture_->Ui().ScriptDialog([&](QDialog& editor) { return FillOperator(editor, op); });
        app.Pages().ShowModal(ShellDialogName::kUser);
        // A new operator of role "02" starts with the second character of its rights granted.
        QCOMPARE(Value(*fixture_, "SELECT SUBSTRING(rights, 2, 1) FROM operator WHERE "
                                  "operatorid='op_role'"),
                 std::string("1"));

        // Role "02" loses the persons page (position 2, the first box).
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            // Selects role "02" and opens its editor with BitBtn2.
            SelectRow(list, "02");
            Click(list, "BitBtn2");
            return int(QDialog::Accepted);
        });
        bool wasChecked = false;
        fixture_->Ui().ScriptDialog([&](QDialog& editor) {
            // CheckBox1 is expected to start checked for role "02", then is cleared before saving.
            wasChecked = editor.findChild<QCheckBox*>("CheckBox1")->isChecked();
            editor.findChild<QCheckBox*>("CheckBox1")->setChecked(false);
            Click(editor, "BitBtn1");
            return editor.result();
        });
        app.Pages().ShowModal(ShellDialogName::kRole);
        QVERIFY(wasChecked);
        const std::string rights = Value(*fixture_, "SELECT rights FROM role WHERE roleid='02'");
        // The saved rights string for role "02" has '0' in the second position and '1' in the
        // third.
        QCOMPARE(rights, std::string("0011010110111100"));
        // The role's operators get the same rights string copied onto their own rows.
        QCOMPARE(Value(*fixture_, "SELECT rights FROM operator WHERE operatorid='op_role'"),
                 rights);

        // The operator of the role, logged in on another connection, is refused the command.
        auto other = test::SecondApp(*fixture_);
        // A main window on the second connection. The login script queued below runs when
        // FormCreate shows the login dialog.
        auto frmMain = std::make_unique<TfrmMain>(*other);
        fixture_->Ui().ScriptDialog([&](QDialog& login) {
            login.findChild<QLineEdit*>("Edit1")->setText(op.id);
            login.findChild<QLineEdit*>("Edit2")->setText(op.password);
            Click(login, "BitBtn1");
            return login.result();
        });
        // FormCreate succeeds only once the scripted login for the new operator is accepted.
        QVERIFY(frmMain->FormCreate());
        // btn4 needs the second-position right that the role lost, so the command is refused with
        // the rights message and the persons page never opens.
        frmMain->findChild<QAction*>("btn4")->trigger();
        QCOMPARE(fixture_->Ui().Messages().back().text,
                 QStringLiteral("对不起，您的账号操作权限不足，请联系系统管理员！"));
        QVERIFY(!other->Pages().Page(PageName::kEmpList));
        frmMain->findChild<QAction*>("btn6")->trigger();  // position 3 still granted
        // The meeting command still opens its page.
        QVERIFY(other->Pages().Page(PageName::kMeeting));
        // An Ok answer is queued for any message that closing the main window raises.
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        frmMain->close();
    }

    void newRoleWithOneRightThenDeleted()
    {
        AppContext& app = fixture_->App();
        QString code;
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            // The list's BitBtn1 runs the editor script inside the click, so the current row's
            // code read here is the one given on saving.
            Click(list, "BitBtn1");
            code = list.findChild<QTreeWidget*>("ListView1")->currentItem()->text(0);
            return int(QDialog::Accepted);
        });
        QString pending;
        QString typingIn;
        fixture_->Ui().ScriptDialog([&](QDialog& editor) {
            // Before saving, the code box holds only the placeholder.
            pending = editor.findChild<QLineEdit*>("Edit1")->text();
            if (QTest::qWaitForWindowActive(&editor) && editor.focusWidget())
                typingIn = editor.focusWidget()->objectName();
            editor.findChild<QLineEdit*>("Edit2")->setText(QStringLiteral("会议管理员"));
            editor.findChild<QLineEdit*>("Edit3")->setText(QStringLiteral("只管会议"));
            editor.findChild<QCheckBox*>("chk5")->setChecked(true);
            Click(editor, "BitBtn1");
            return editor.result();
        });
        app.Pages().ShowModal(ShellDialogName::kRole);
        // The code is not given until the role is saved.
        QCOMPARE(pending, QStringLiteral("<待定>"));
        QCOMPARE(typingIn, QString("Edit2"));  // the name, not the code that is made on saving
        // A generated role code is two characters long.
        QCOMPARE(code.size(), 2);
        // With only chk5 checked, only the eighth character of the saved rights string is '1'.
        QCOMPARE(
            Value(*fixture_, "SELECT rights FROM role WHERE roleid='" + code.toStdString() + "'"),
            std::string("0000000100000000"));

        // An operator still holds the role when it is deleted.
        fixture_->Sql().Query("INSERT INTO operator (operatorid, operatorname, roleid, departid, "
                              "rights) VALUES ('op_held', '钱七', '" +
                              code.toStdString() + "', '00', '0000000100000000')");
        // Ok answers the delete confirmation.
        fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
        bool listed = false, stillListed = true;
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            listed = SelectRow(list, code);
            Click(list, "BitBtn3");
            stillListed = SelectRow(list, code);
            return int(QDialog::Accepted);
        });
        app.Pages().ShowModal(ShellDialogName::kRole);
        // The role was deleted even though an operator still holds its code.
        QVERIFY(listed && !stillListed);
        QCOMPARE(
            Count(*fixture_, "SELECT COUNT(*) FROM role WHERE roleid='" + code.toStdString() + "'"),
            0);

        // The next new role gets a code of its own, not the one the operator holds.
        QString next;
        // Adds a second new role after the delete, to see which code it gets.
        fixture_->Ui().ScriptDialog([&](QDialog& list) {
            Click(list, "BitBtn1");
            next = list.findChild<QTreeWidget*>("ListView1")->currentItem()->text(0);
            return int(QDialog::Accepted);
        });
        fixture_->Ui().ScriptDialog([&](QDialog& editor) {
            editor.findChild<QLineEdit*>("Edit2")->setText(QStringLiteral("签到员"));
            editor.findChild<QLineEdit*>("Edit3")->setText(QStringLiteral("只管签到"));
            editor.findChild<QCheckBox*>("chk5")->setChecked(true);
            Click(editor, "BitBtn1");
            return editor.result();
        });
        app.Pages().ShowModal(ShellDialogName::kRole);
        QCOMPARE(next.size(), 2);
        // The deleted role's code, still held by the operator row, is not given out again.
        QVERIFY2(next != code, qPrintable(next));
    }

private:
    std::unique_ptr<test::ClientFixture> fixture_;
};

QTEST_MAIN(OperatorRoleWindowsTest)
#include "OperatorRoleWindowsTest.moc"
