// The registration codes page and the card binding against the application server.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "meetings/persons/TfrmCheckCodeLog.h"
#include "meetings/persons/TfrmEmpList.h"
#include "meetings/persons/TfrmReadCardNo.h"
#include "shell/settings/ProgramSettings.h"
#include "tests/meetings/support/DeskTestSupport.h"

using namespace marlox;

// The cases share one fixture and run in the order declared; later cases work on employees 1 to 51
// and on whatever earlier cases stored.
class CodesAndCardsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ClientFixture> fixture_;

    template <class W>
    static W* Find(QWidget& window, const char* name)
    {
        return window.findChild<W*>(QString::fromLatin1(name));
    }
    static void Click(QWidget& window, const char* name)
    {
        QTest::mouseClick(Find<QPushButton>(window, name), Qt::LeftButton);
    }
    std::string Value(const std::string& sql) { return test::Value(*fixture_, sql); }
    QString LastMessage() const
    {
        const auto messages = fixture_->Ui().Messages();
        return messages.empty() ? QString() : messages.back().text;
    }

private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
    }
    void cleanupTestCase() { fixture_.reset(); }

    void codesOfExistingPersonsPage()
    {
        auto& sql = fixture_->Sql();
        sql.Query("DELETE FROM code");
        // Codes for employees 1 to 51, one each. An odd employeeid gives IsUesed 1, so K1 shows
        // 已使用 and K2 shows 未使用.
        sql.Query("INSERT INTO code (empno, code, IsUesed) SELECT EmpNo, CONCAT('K', employeeid), "
                  "employeeid MOD 2 FROM employee WHERE employeeid BETWEEN 1 AND 51");
        // The employee is added and then deleted, which leaves a code whose person is gone. K-free
        // has no person at all.
        sql.Query("INSERT INTO employee (employeeid, EmpNo, Name, DepId) VALUES "
                  "(40001,'GONE','走了','02')");
        sql.Query(
            "INSERT INTO code (empno, code, IsUesed) VALUES ('GONE','K-gone',1),(NULL,'K-free',0)");
        sql.Query("DELETE FROM employee WHERE EmpNo='GONE'");

        TfrmCheckCodeLog page(fixture_->App());
        page.show();
        auto* grid = Find<QTableWidget>(page, "ListGrid");
        QCOMPARE(grid->horizontalHeaderItem(5)->text(), QStringLiteral("是否已使用"));
        // Only codes of existing persons are listed: 51 rows at 50 a page make 2 pages, with K51
        // alone on page 2, so neither K-gone nor K-free appears.
        QCOMPARE(page.AllPages11, 2);
        QCOMPARE(grid->rowCount(), 50);
        QCOMPARE(grid->item(0, 4)->text(), QStringLiteral("K1"));
        QCOMPARE(grid->item(0, 5)->text(), QStringLiteral("已使用"));
        QCOMPARE(grid->item(1, 5)->text(), QStringLiteral("未使用"));
        QCOMPARE(grid->item(0, 2)->text(),
                 QString::fromStdString(Value("SELECT Name FROM employee WHERE employeeid=1")));
        // btn7 moves to page 2.
        Click(page, "btn7");
        QCOMPARE(page.CurrentPage11, 2);
        QCOMPARE(grid->rowCount(), 1);
        QCOMPARE(grid->item(0, 4)->text(), QStringLiteral("K51"));
        // Page 3 lies beyond the 2 pages, so the jump is refused with a message and the page stays
        // as it is.
        Find<QLineEdit>(page, "edtPageNo")->setText("3");
        Click(page, "btn9");
        QCOMPARE(LastMessage(), QStringLiteral("输入页码无效，请重新输入！"));
        QCOMPARE(fixture_->Ui().Messages().back().caption, QStringLiteral("操作提示"));
        // btn5 goes back to page 1.
        Click(page, "btn5");
        QCOMPARE(page.CurrentPage11, 1);
    }

    void cardNumberIsStoredQuoted()
    {
        const std::string empNo = Value("SELECT EmpNo FROM employee WHERE employeeid=3");
        TfrmReadCardNo window(fixture_->App());
        window.SetPerson(QString::fromStdString(empNo), QStringLiteral("某人"));
        window.show();
        auto* box = Find<QLineEdit>(window, "edtCardNo");
        // Return on an empty box shows a message and leaves the dialog open.
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(LastMessage(), QStringLiteral("对不起，卡号不能为空！"));
        QVERIFY(!window.execute);
        // The quote and semicolon are stored exactly as typed, so the number must reach the SQL as
        // a quoted value.
        QTest::keyClicks(box, "A1'; x");
        QTest::keyClick(box, Qt::Key_Return);
        QVERIFY(window.execute);
        QCOMPARE(window.result(), int(QDialog::Accepted));
        QCOMPARE(Value("SELECT CardNo FROM employee WHERE EmpNo='" + empNo + "'"),
                 std::string("A1'; x"));
    }

    void f3StoresNothing()
    {
        const std::string empNo = Value("SELECT EmpNo FROM employee WHERE employeeid=4");
        TfrmReadCardNo window(fixture_->App());
        window.SetPerson(QString::fromStdString(empNo), QString());
        window.show();
        QTest::keyClicks(Find<QLineEdit>(window, "edtCardNo"), "B2");
        // F3 closes the dialog as rejected and writes no card number.
        QTest::keyClick(Find<QLineEdit>(window, "edtCardNo"), Qt::Key_F3);
        QVERIFY(!window.execute);
        QCOMPARE(window.result(), int(QDialog::Rejected));
        QCOMPARE(Value("SELECT IFNULL(CardNo,'') FROM employee WHERE EmpNo='" + empNo + "'"),
                 std::string());
    }

    void personListBindsACardWithF1()
    {
        TProgramSettings settings;
        // The page needs card reading switched on and role 00 before F1 opens the card dialog. The
        // operator replaced here stays in the shared App.
        settings.gIsReadCardNo = true;
        fixture_->App().a_Operator = std::make_unique<Toperator>();
        fixture_->App().a_Operator->f_roleid("00");
        TfrmEmpList page(fixture_->App(), settings, nullptr);
        page.show();
        auto* grid = Find<QTableWidget>(page, "ListGrid1");
        grid->setCurrentCell(0, 0);
        const std::string empNo = grid->item(0, 0)->text().toStdString();
        fixture_->Ui().ScriptDialog([](QDialog& dialog) {
            auto* box = dialog.findChild<QLineEdit*>("edtCardNo");
            QTest::keyClicks(box, "C3");
            QTest::keyClick(box, Qt::Key_Return);
            return dialog.result();
        });
        page.actF1Execute();
        // After binding, the list refreshes column 6 of the selected row with the new card number.
        QCOMPARE(grid->item(0, 6)->text(), QStringLiteral("C3"));
        QCOMPARE(Value("SELECT CardNo FROM employee WHERE EmpNo='" + empNo + "'"),
                 std::string("C3"));
    }
};

QTEST_MAIN(CodesAndCardsTest)
#include "CodesAndCardsTest.moc"
