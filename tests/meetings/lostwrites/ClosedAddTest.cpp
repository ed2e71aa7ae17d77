// A person editor closed after an add whose batch's fate was not known: the next add of a person
// finds that batch gone in after all, says so, and never adds the person twice. The client
// reaches the server through a relay the test cuts while a trigger holds the batch at a user
// lock; the hold is let go while the client is still cut off, so the batch commits with its
// answer lost.
#include <QLineEdit>
#include <QTest>

#include <chrono>
#include <thread>

#include "meetings/persons/TfrmAddEmp.h"
#include "services/accessor/DBAccessor.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/util/LostWrites.h"
#include "tests/meetings/support/MeetingTestSupport.h"
#include "tests/support/client/LockHold.h"

using namespace marlox;
using test::Click;

class ClosedAddTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
        test::SetOperator(*fixture_, "00", "00", "");
        relay_ = std::make_unique<test::LoopbackRelay>(fixture_->App().s_TaskPort);
        fixture_->Connection().SetUserNodeTaskPort(relay_->Port());
        DatabaseSettings ownerSettings = fixture_->Database().ServerSide();
        ownerSettings.schema = fixture_->Database().schema;
        owner_ = DbConnection::Open(ownerSettings);
    }
    void cleanupTestCase()
    {
        owner_.reset();
        fixture_.reset();
        relay_.reset();
    }
    void cleanup()
    {
        relay_->Mend();
        owner_->Query("DROP TRIGGER IF EXISTS t_hold");
    }

    // A window closed after a not-known add whose batch commits meanwhile: a new window's add
    // finds it written and says so; the same person (same IdNo) is not added again but changed
    // to the values typed now, and another person is added only on the operator's yes.
    void aNewWindowAfterANotKnownAddNeverAddsThePersonTwice_data()
    {
        QTest::addColumn<QString>("idNo");
        QTest::addColumn<QString>("again");  // the name typed in the new window
        QTest::newRow("same IdNo") << QStringLiteral("110101199003031111") << QString();
        QTest::newRow("another person, answered no")
            << QStringLiteral("110101199004041112") << QStringLiteral("关窗另一人");
    }
    void aNewWindowAfterANotKnownAddNeverAddsThePersonTwice()
    {
        QFETCH(QString, idNo);
        QFETCH(QString, again);
        const bool same = again.isEmpty();
        const QString name = QStringLiteral("关窗再存") + (same ? "甲" : "乙");
        TProgramSettings settings;
        HoldInserts("employee");
        {
            TfrmAddEmp window(fixture_->App(), settings);
            window.show();
            window.findChild<QLineEdit*>("edtName")->setText(name);
            window.findChild<QLineEdit*>("edtIdNO")->setText(idNo);
            CommitWhileCutOff([&] { Click(window, "btn12"); });
            const QString told = test::LastMessage(*fixture_).text;
            QVERIFY2(told.contains(QStringLiteral("不能确定人员信息是否已经添加")),
                     qPrintable(told));
        }
        owner_->Query("DROP TRIGGER IF EXISTS t_hold");
        const std::string byIdNo =
            "SELECT COUNT(*) FROM employee WHERE IdNo='" + idNo.toStdString() + "'";
        QVERIFY(test::WaitFor([&] { return test::Value(*fixture_, byIdNo) == "1"; }));
        const std::string number = test::Value(
            *fixture_, "SELECT EmpNo FROM employee WHERE IdNo='" + idNo.toStdString() + "'");

        TfrmAddEmp window(fixture_->App(), settings);
        window.show();
        window.findChild<QLineEdit*>("edtName")->setText(same ? name : again);
        window.findChild<QLineEdit*>("edtIdNO")->setText(same ? idNo : QString());
        window.findChild<QLineEdit*>("edtMobile")->setText("13900005678");
        const std::size_t before = fixture_->Ui().Messages().size();
        if (!same)
            fixture_->Ui().AnswerMessages({MessageAnswer::No});
        Click(window, "btn12");
        const auto messages = fixture_->Ui().Messages();
        QVERIFY(messages.size() > before);
        const QString earlier = QStringLiteral("之前添加的人员“%1”（编号%2）已经保存")
                                    .arg(name, QString::fromStdString(number));
        QVERIFY2(messages[before].text.startsWith(earlier), qPrintable(messages[before].text));
        QVERIFY(fixture_->App().DBA.KeptAdds().empty());
        if (same) {
            QVERIFY2(messages[before].text.endsWith(QStringLiteral("本次不再重复添加。")),
                     qPrintable(messages[before].text));
            QCOMPARE(messages.back().text, QStringLiteral("添加人员信息成功！"));
            QCOMPARE(test::Value(*fixture_, byIdNo), std::string("1"));
            QCOMPARE(
                test::Value(*fixture_, "SELECT Mobile FROM employee WHERE EmpNo='" + number + "'"),
                std::string("13900005678"));
            QVERIFY(!window.isVisible());
        } else {
            QCOMPARE(messages.size(), before + 1);
            QCOMPARE(messages.back().buttons, MessageButtons::YesNo);
            QVERIFY2(messages.back().text.endsWith(QStringLiteral("是否仍要添加人员“") + again +
                                                   QStringLiteral("”？")),
                     qPrintable(messages.back().text));
            QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM employee WHERE Name='" +
                                                again.toStdString() + "'"),
                     std::string("0"));
            QVERIFY(window.isVisible());
        }
    }

private:
    /// Every row inserted into `table` waits for the test's user lock.
    void HoldInserts(const std::string& table)
    {
        owner_->Query("CREATE TRIGGER t_hold BEFORE INSERT ON " + table +
                      " FOR EACH ROW SET @held = GET_LOCK('" + test::HoldLock() +
                      "', 600) + RELEASE_LOCK('" + test::HoldLock() + "')");
    }

    /// Runs `write` while its batch is held at the server: the client is cut off as soon as the
    /// batch waits, and stays cut off until `write` returns; the batch is let go meanwhile.
    template <typename Write>
    void CommitWhileCutOff(Write write)
    {
        test::LockHold hold(*fixture_, *relay_, "", false);
        std::thread late([&] {
            test::WaitFor([&] { return hold.Cut(); });
            // Let go once the client's request has surely seen the cut.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            hold.Release();
        });
        write();
        late.join();
        hold.Finish();
        QVERIFY(hold.Cut());
        relay_->Mend();
    }

    std::unique_ptr<test::LoopbackRelay> relay_;
    std::unique_ptr<test::ClientFixture> fixture_;
    std::unique_ptr<DbConnection> owner_;
};

QTEST_MAIN(ClosedAddTest)
#include "ClosedAddTest.moc"
