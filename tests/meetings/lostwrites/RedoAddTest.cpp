// A person added at the desk whose batch's fate was not known, added again as the message allows
// once the server answers: the batch that went in after all is found, and the guest is never
// added twice. The client reaches the server through a relay the test cuts while a trigger holds
// the batch at a user lock; the hold is let go while the client is still cut off, so the batch
// commits with its answer lost.
#include <QLineEdit>
#include <QTest>

#include <chrono>
#include <thread>

#include "meetings/persons/TfrmAddEmp.h"
#include "meetings/signin/SignRoad.h"
#include "services/accessor/DBAccessor.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/util/LostWrites.h"
#include "tests/meetings/support/MeetingTestSupport.h"
#include "tests/support/client/LockHold.h"

using namespace marlox;
using test::Click;

class RedoAddTest : public QObject {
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

    // A new person (人员管理 and 录入人员 at the desk): told not known, the batch commits
    // meanwhile; 保存 again once the server answers finds the guest added and adds nobody.
    void aSaveAgainAfterANotKnownSaveNeverAddsTheGuestTwice_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("new person") << 0;
        QTest::newRow("added at the desk") << 3;
    }
    void aSaveAgainAfterANotKnownSaveNeverAddsTheGuestTwice()
    {
        QFETCH(int, mode);
        const int id = test::MakeMeeting(*fixture_, "断线再存会议" + std::to_string(mode), 0);
        const std::string name = "断线再存" + std::to_string(mode);
        HoldInserts("employee");
        TProgramSettings settings;
        TfrmAddEmp window(fixture_->App(), settings);
        window.mode = mode;
        window.MeetingId = mode == 3 ? id : 0;
        window.show();
        window.findChild<QLineEdit*>("edtName")->setText(QString::fromStdString(name));
        CommitWhileCutOff([&] { Click(window, "btn12"); });
        const QString told = test::LastMessage(*fixture_).text;
        QVERIFY2(told.contains(QStringLiteral("不能确定人员信息是否已经添加")), qPrintable(told));
        QVERIFY(window.isVisible());
        const std::string persons = "SELECT COUNT(*) FROM employee WHERE Name='" + name + "'";
        QVERIFY(test::WaitFor([&] { return test::Value(*fixture_, persons) == "1"; }));

        Click(window, "btn12");
        QCOMPARE(test::LastMessage(*fixture_).text, QStringLiteral("添加人员信息成功！"));
        QCOMPARE(test::Value(*fixture_, persons), std::string("1"));
        QCOMPARE(test::Value(*fixture_,
                             "SELECT COUNT(*) FROM participants p JOIN employee e ON "
                             "e.EmpNo=p.EmpNo WHERE e.Name='" +
                                 name + "' AND p.IsSign=1 AND p.MeetingId=" + std::to_string(id)),
                 std::string(mode == 3 ? "1" : "0"));
        QVERIFY(!window.isVisible());
        QVERIFY(fixture_->App().DBA.PendingFences().empty());
    }

    // 录入人员 at the desk: told not known while the batch waits before its fence; 保存 again once
    // the server answers fences that batch off and sends the same guest once more: one person.
    void aSaveAgainAfterANotKnownSaveThatNeverLandsAddsTheGuestOnce()
    {
        const int id = test::MakeMeeting(*fixture_, "断线重存会议", 0);
        owner_->Query("CREATE TRIGGER t_hold BEFORE INSERT ON write_fence FOR EACH ROW SET @held = "
                      "IF(NEW.batch = 1, GET_LOCK('" +
                      test::HoldLock() + "', 600) + RELEASE_LOCK('" + test::HoldLock() + "'), 0)");
        TProgramSettings settings;
        TfrmAddEmp window(fixture_->App(), settings);
        window.mode = 3;
        window.MeetingId = id;
        window.show();
        window.findChild<QLineEdit*>("edtName")->setText("断线重存");
        test::LockHold hold(*fixture_, *relay_, "", false);
        Click(window, "btn12");
        hold.Finish();
        QVERIFY(hold.Cut());
        relay_->Mend();
        QVERIFY2(test::LastMessage(*fixture_).text.contains(
                     QStringLiteral("不能确定人员信息是否已经添加")),
                 qPrintable(test::LastMessage(*fixture_).text));
        QCOMPARE(fixture_->App().DBA.PendingFences().size(), std::size_t(1));
        const std::string fence = fixture_->App().DBA.PendingFences().front();
        // The held batch goes on once the save again has taken its token: it can never commit.
        std::thread late([&] {
            const auto admin = fixture_->AdminSql();
            const std::string schema = fixture_->Database().schema;
            test::WaitFor([&] {
                return admin
                           ->Query("SELECT COUNT(*) FROM `" + schema +
                                   "`.write_fence WHERE token='" + fence + "'")
                           .rows.at(0)
                           .at(0)
                           .value_or("0") != "0";
            });
            hold.Release();
        });

        Click(window, "btn12");
        late.join();
        QCOMPARE(test::LastMessage(*fixture_).text, QStringLiteral("添加人员信息成功！"));
        QCOMPARE(
            test::Value(*fixture_, "SELECT batch FROM write_fence WHERE token='" + fence + "'"),
            std::string("0"));
        QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM participants p JOIN employee e ON "
                                        "e.EmpNo=p.EmpNo WHERE e.Name='断线重存' AND p.MeetingId=" +
                                            std::to_string(id)),
                 std::string("1"));
        QVERIFY(!window.isVisible());
    }

    // The identity card read again after a registration of unknown fate that commits meanwhile:
    // the holder already in the meeting is handed back, and no second person is added.
    void aCardReadAgainAfterANotKnownRegistrationNeverAddsTheHolderTwice()
    {
        const int id = test::MakeMeeting(*fixture_, "断线再登记会议", 0);
        HoldInserts("participants");
        const TCardRecord card{.Name = "断线再登记", .Sex = "女", .IdNo = "110101199202023456"};
        TBatchWrite first;
        CommitWhileCutOff([&] {
            QVERIFY(!AddCardHolder(fixture_->App().DBA, test::Run(id), card, "01", nullptr, &first,
                                   std::chrono::seconds(2)));
        });
        QCOMPARE(int(first.Fate), int(TBatchFate::NotKnown));
        const std::string holders =
            "SELECT GROUP_CONCAT(e.EmpNo) FROM participants p JOIN employee e ON e.EmpNo=p.EmpNo "
            "WHERE e.IdNo='" +
            card.IdNo + "' AND p.MeetingId=" + std::to_string(id);
        QVERIFY(test::WaitFor([&] { return !test::Value(*fixture_, holders).empty(); }));
        const std::string added = test::Value(*fixture_, holders);

        TBatchWrite again;
        const auto empNo =
            AddCardHolder(fixture_->App().DBA, test::Run(id), card, "01", nullptr, &again);
        QCOMPARE(int(again.Fate), int(TBatchFate::Written));
        QCOMPARE(empNo.value_or(""), added);
        QCOMPARE(test::Value(*fixture_, holders), added);
        QCOMPARE(
            test::Value(*fixture_, "SELECT COUNT(*) FROM employee WHERE IdNo='" + card.IdNo + "'"),
            std::string("1"));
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

QTEST_MAIN(RedoAddTest)
#include "RedoAddTest.moc"
