// The organisation profile dialog against marlox-appserver on the private MariaDB with the demo
// data: Chinese text saved and read back into the profile's own row only, a refused or failed
// save leaves the profile in memory as it was, and the SMS and mail secrets are an
// administrator's alone.
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include "shell/admin/TDomainForm.h"
#include "shell/main/TfrmMain.h"
#include "tests/shell/admin/AdminTestSupport.h"

using namespace marlox;
using test::Click;
using test::Value;

// Each slot scripts the dialog through a callback queued before ShowModal and then checks the
// database directly. QTest runs the slots in declaration order, and they all share one fixture, so
// a later slot sees the rows and profile values that earlier slots saved.
class DomainFormTest : public QObject {
    Q_OBJECT
private slots:
    // Starts the client fixture once for every slot. If the start fails, QVERIFY2 ends the whole
    // case and prints the fixture's error text.
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        RegisterAdminWindows(fixture_->App());
        // A second profile row after the first: no save may touch it.
        fixture_->Sql().Query("INSERT INTO domain (domainname, smspassword) VALUES ('第二行', "
                              "'second-secret')");
    }
    void cleanupTestCase() { fixture_.reset(); }

    // Runs before each slot. It reloads the profile and the admin operator, so a slot starts from
    // the database rather than from what the last slot left in memory, such as the role "02" that
    // secretsAreForAdministratorsOnly sets.
    void init()
    {
        AppContext& app = fixture_->App();
        // The slots rely on this read giving the demo profile, not the extra row added in
        // initTestCase.
        app.a_Domain = Tdomain::ReadFromDB(app.DBA);
        app.a_Operator = Toperator::ReadFromDB(app.DBA, TSqlCondition::Eq("operatorid", "admin"));
        QVERIFY(app.a_Domain && app.a_Operator);
    }

    void savedAndReadBackWithChineseText()
    {
        AppContext& app = fixture_->App();
        // The expected area code mixes Chinese with a single quote and a backslash, so quoting and
        // escaping are tested on a column the dialog does not show.
        const std::string areacode = "区号'\\";
        // CHAR(39) and CHAR(92) build the quote and backslash without escaping them in the SQL
        // literal. The WHERE on ff_id leaves the second row alone.
        fixture_->Sql().Query("UPDATE domain SET areacode=CONCAT('区号', CHAR(39), CHAR(92)) "
                              "WHERE id=" +
                              std::to_string(app.a_Domain->ff_id));
        // Rereads the profile so that the in-memory copy carries the new area code, which the
        // dialog's save must keep.
        app.a_Domain = Tdomain::ReadFromDB(app.DBA);
        // The callback runs once the dialog is shown. It returns dialog.result() after clicking
        // btn1, so ShowModal reports what the dialog itself decided.
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            // The leading and trailing spaces are expected to be trimmed; the read-back compares
            // against the name without them.
            dialog.findChild<QLineEdit*>("Edit2")->setText(
                QStringLiteral(" 北京马洛克斯会务有限公司 "));
            dialog.findChild<QLineEdit*>("Edit4")->setText(
                QStringLiteral("北京市海淀区中关村大街1号"));
            dialog.findChild<QLineEdit*>("Edit6")->setText(QStringLiteral("李'四\\"));
            // Index 1 is expected to come back as ff_managemode "1", and rg1Item1 as
            // ff_mailsendway 1.
            dialog.findChild<QComboBox*>("ComboBox1")->setCurrentIndex(1);
            dialog.findChild<QRadioButton*>("rg1Item1")->setChecked(true);
            dialog.findChild<QLineEdit*>("edtSmsPassword")->setText(QStringLiteral("短信密码1"));
            Click(dialog, "btn1");
            return dialog.result();
        });
        QCOMPARE(app.Pages().ShowModal(ShellDialogName::kDomain), int(QDialog::Accepted));

        const auto read = Tdomain::ReadFromDB(app.DBA);
        QVERIFY(read);
        QCOMPARE(read->ff_domainname, std::string("北京马洛克斯会务有限公司"));
        QCOMPARE(read->ff_address, std::string("北京市海淀区中关村大街1号"));
        QCOMPARE(read->ff_contact, std::string("李'四\\"));
        QCOMPARE(read->ff_managemode, std::string("1"));
        QCOMPARE(read->ff_mailsendway, 1);
        QCOMPARE(read->ff_smspassword, std::string("短信密码1"));
        QCOMPARE(read->ff_areacode, areacode);  // columns the dialog does not show stay
        // The profile in memory must match what was saved, not only the database row.
        QCOMPARE(app.a_Domain->ff_domainname, read->ff_domainname);
        // One concatenated value checks both the name and the secret of the second row, so a save
        // that touched any row besides its own would show here.
        QCOMPARE(Value(*fixture_, "SELECT CONCAT(domainname, '|', smspassword) FROM domain "
                                  "WHERE domainname='第二行'"),
                 std::string("第二行|second-secret"));
    }

    void refusedAndFailedSavesKeepTheProfile()
    {
        AppContext& app = fixture_->App();
        // init has just reloaded the profile, so this is the saved name from the slot before.
        const std::string before = app.a_Domain->ff_domainname;
        // Sets a name and a telephone (Edit5) and confirms. It returns the dialog result and the
        // last message text. The telephone shows later whether any field of a refused save reached
        // memory.
        const auto save = [&](const QString& name) {
            fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
                dialog.findChild<QLineEdit*>("Edit2")->setText(name);
                dialog.findChild<QLineEdit*>("Edit5")->setText(QStringLiteral("010-1234"));
                Click(dialog, "btn1");
                return dialog.result();
            });
            const int result = app.Pages().ShowModal(ShellDialogName::kDomain);
            return std::pair{result, fixture_->Ui().Messages().back().text};
        };
        // Two spaces count as an empty name: the dialog refuses it with the empty-name message and
        // returns Rejected.
        QCOMPARE(
            save(QStringLiteral("  ")),
            std::pair(int(QDialog::Rejected), QStringLiteral("单位名称不能为空，请重新输入！")));
        QCOMPARE(app.a_Domain->ff_domainname, before);

        // The server refuses the row: the message, and nothing changes in memory.
        fixture_->Sql().Query("ALTER TABLE domain ADD CONSTRAINT refuse_name CHECK (domainname "
                              "<> '拒绝的名称')");
        QCOMPARE(save(QStringLiteral("拒绝的名称")),
                 std::pair(int(QDialog::Rejected),
                           QStringLiteral("对不起，修改单位信息到数据库失败，请稍候再试！")));
        // The constraint is dropped so that later slots can save names again.
        fixture_->Sql().Query("ALTER TABLE domain DROP CONSTRAINT refuse_name");
        QCOMPARE(app.a_Domain->ff_domainname, before);
        // The telephone typed in the refused save was not copied into the profile either.
        QVERIFY(app.a_Domain->ff_telephone != "010-1234");
        QCOMPARE(Tdomain::ReadFromDB(app.DBA)->ff_domainname, before);
    }

    void secretsAreForAdministratorsOnly()
    {
        AppContext& app = fixture_->App();
        // The demo profile must have an SMS secret; if it were empty, finding blank boxes would
        // prove nothing.
        const std::string secret = app.a_Domain->ff_smspassword;
        QVERIFY(!secret.empty());
        // A non-administrator role. init sets the admin operator back before the next slot.
        app.a_Operator->f_roleid("02");
        QString shown;
        bool editable = true;
        fixture_->Ui().ScriptDialog([&](QDialog& dialog) {
            auto* box = dialog.findChild<QLineEdit*>("edtSmsPassword");
            // Both secret boxes are joined, so one comparison checks that neither shows its value.
            shown = box->text() + dialog.findChild<QLineEdit*>("edtaliaccessKey")->text();
            editable = box->isEnabled();
            // Only the code changes, so the save goes ahead, and the check below shows the hidden
            // secret was written back unchanged.
            dialog.findChild<QLineEdit*>("Edit1")->setText("ORG-2");
            Click(dialog, "btn1");
            return dialog.result();
        });
        QCOMPARE(app.Pages().ShowModal(ShellDialogName::kDomain), int(QDialog::Accepted));
        QCOMPARE(shown, QString());
        QVERIFY(!editable);
        const auto read = Tdomain::ReadFromDB(app.DBA);
        QCOMPARE(read->ff_domaincode, std::string("ORG-2"));
        QCOMPARE(read->ff_smspassword, secret);  // kept, not emptied
    }

    void rendersItsChineseLabels()
    {
        // The form is built directly rather than through Pages(), so it is shown, grabbed and
        // closed by this slot alone.
        TDomainForm form(fixture_->App());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The grab is taken once and every label's pixels are read from it.
        const QImage shot = form.grab().toImage();
        for (QLabel* label : form.findChildren<QLabel*>()) {
            // Every character of every label must exist in that label's font, or the label fails
            // with its text as the message.
            const QFontMetrics metrics(label->font());
            for (QChar c : label->text())
                QVERIFY2(metrics.inFont(c), qPrintable(label->text()));
            // The label's rectangle in form coordinates, which match the grabbed picture's pixel
            // coordinates.
            const QRect area(label->mapTo(&form, QPoint(0, 0)), label->size());
            // Counts pixels with a gray level below 128 inside the label. More than 10 such dark
            // pixels means the text was actually drawn, not left blank.
            int ink = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (qGray(shot.pixel(x, y)) < 128)
                        ++ink;
            QVERIFY2(ink > 10, qPrintable(label->text()));
        }
        // Under Xvfb the picture can be kept for a person to look at.
        if (const QString path = qEnvironmentVariable("MARLOX_SCREENSHOT"); !path.isEmpty())
            QVERIFY(shot.save(path));
        form.close();
    }

private:
    std::unique_ptr<test::ClientFixture> fixture_;
};

QTEST_MAIN(DomainFormTest)
#include "DomainFormTest.moc"
