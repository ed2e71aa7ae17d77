// The meetings' batch writes cut off from the client midway, through the real windows and the real
// app server: the client reaches the server through a relay that the test cuts while a trigger
// holds the batch at a user lock. A batch held after its fence commits once let go and is told
// written; one held before its fence never commits and is told not written; neither is called
// failed. The identity-card registration keeps the person number its written batch holds.
#include <QAction>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "meetings/meeting/MeetingPages.h"
#include "meetings/meeting/TfrmMeeting.h"
#include "meetings/persons/TfrmAddEmp.h"
#include "meetings/signin/SignRoad.h"
#include "services/accessor/DBAccessor.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/util/LostWrites.h"
#include "tests/meetings/support/MeetingTestSupport.h"
#include "tests/support/client/LockHold.h"

using namespace marlox;
using test::Click;
using test::W;

namespace {

/// The trigger body that waits for the test's user lock.
std::string Held()
{
    return std::string("SET @held = GET_LOCK('") + test::HoldLock() + "', 600) + RELEASE_LOCK('" +
           test::HoldLock() + "')";
}

}  // namespace

class CutWritesTest : public QObject {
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
    void cleanup() { owner_->Query("DROP TRIGGER IF EXISTS t_hold"); }

    // 撤销签到 and 清空参会人员 cut off while their batch waits: after its fence it commits once let
    // go and is told written; before its fence it is told not written and never commits.
    void aCutResetOrClearIsToldAsTheTableHoldsIt_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("told");
        QTest::newRow("撤销签到, running") << "btn7" << true << "恢复后已核对：签到信息已经撤销。";
        QTest::newRow("撤销签到, not started")
            << "btn7" << false << "恢复后已核对：签到信息没有撤销，请再次撤销。";
        QTest::newRow("清空, running")
            << "N2" << true << "恢复后已核对：该会议参会人员列表已经清空。";
        QTest::newRow("清空, not started")
            << "N2" << false << "恢复后已核对：该会议参会人员列表没有清空，请再次清空。";
    }
    void aCutResetOrClearIsToldAsTheTableHoldsIt()
    {
        QFETCH(QString, command);
        QFETCH(bool, started);
        QFETCH(QString, told);
        static int run = 0;
        ++run;
        const std::string prefix = "CW" + std::to_string(run);
        test::AddPersons(*fixture_, prefix, 3, 61000 + run * 10);
        const int id = test::MakeMeetingOf(*fixture_, "断线撤销会议" + prefix, prefix);
        const std::string inMeeting = "participants WHERE MeetingId=" + std::to_string(id);
        fixture_->Sql().Query("UPDATE participants SET IsSign=1, SignTime=NOW() WHERE MeetingId=" +
                              std::to_string(id));
        const bool reset = command == "btn7";
        // Running: the batch waits inside its own change; not started: before its fence.
        owner_->Query(started ? std::string("CREATE TRIGGER t_hold BEFORE ") +
                                    (reset ? "UPDATE" : "DELETE") +
                                    " ON participants FOR EACH ROW " + Held()
                              : "CREATE TRIGGER t_hold BEFORE INSERT ON write_fence FOR EACH ROW "
                                "SET @held = IF(NEW.batch = 1, GET_LOCK('" +
                                    test::HoldLock() + "', 600) + RELEASE_LOCK('" +
                                    test::HoldLock() + "'), 0)");

        TProgramSettings settings;
        TMeetingRoom room{settings, nullptr, folder_.path()};
        TfrmMeeting page(fixture_->App(), room);
        page.show();
        QVERIFY(test::ClickRow(*W<QTreeWidget>(page, "lv1"), QString::number(id)));
        {
            test::LockHold hold(*fixture_, *relay_, started ? "%write_fence%" : "");
            fixture_->Ui().AnswerMessages({MessageAnswer::Ok});
            if (reset)
                Click(page, "btn7");
            else
                W<QAction>(page, "N2")->trigger();
            hold.Finish();
            QVERIFY(hold.Cut());
            hold.Release();
        }
        // A batch let go after the read-back ends without a row of its own.
        const auto admin = fixture_->AdminSql();
        QVERIFY(test::WaitFor([&] {
            return test::RunningOn(*admin, fixture_->Database().schema, "%write_fence%") == 0;
        }));
        const QString said = test::LastMessage(*fixture_).text;
        QVERIFY2(said.endsWith(told), qPrintable(said));
        QVERIFY2(!said.contains("失败"), qPrintable(said));
        const std::string left = test::Value(*fixture_, "SELECT COUNT(*) FROM " + inMeeting +
                                                            (reset ? " AND IsSign=1" : ""));
        QCOMPARE(left, std::string(started ? "0" : "3"));
    }

    // The registration's batch commits after the connection was lost: the person number it holds
    // is handed to the caller and never given back for another holder.
    void aRegistrationKeepsTheNumberItsWrittenBatchHolds()
    {
        test::AddPersons(*fixture_, "CR", 1, 62000);
        const int id = test::MakeMeetingOf(*fixture_, "断线登记会议", "CR");
        owner_->Query("CREATE TRIGGER t_hold BEFORE INSERT ON participants FOR EACH ROW " + Held());
        TBatchWrite write;
        std::optional<std::string> empNo;
        {
            test::LockHold hold(*fixture_, *relay_, "%write_fence%");
            empNo = AddCardHolder(fixture_->App().DBA, test::Run(id),
                                  {.Name = "断线登记", .Sex = "男", .IdNo = "110101199001011234"},
                                  "01", nullptr, &write);
            hold.Finish();
            QVERIFY(hold.Cut());
        }
        QCOMPARE(int(write.Fate), int(TBatchFate::Written));
        QVERIFY(!write.Code.empty() || !write.Text.empty());  // the connection was lost on the way
        QVERIFY(empNo);
        QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM participants WHERE MeetingId=" +
                                            std::to_string(id) + " AND EmpNo='" + *empNo + "'"),
                 std::string("1"));
        std::string next;
        QVERIFY(fixture_->App().DBA.GenerateId("Employee", "EmpNo", "", "XXXXX", "", next));
        QVERIFY(next != *empNo);
        fixture_->App().DBA.FreeUnusedId("Employee", "EmpNo", "", next);
    }

    // 录入人员 at the desk cut off while its batch is held at the server, which then commits it:
    // the save is told as done, never as failed, and the guest is in the table once, signed in.
    void aCutSaveAtTheDeskIsToldAsTheTableHoldsIt()
    {
        const int id = test::MakeMeeting(*fixture_, "断线录入会议", 0);
        owner_->Query("CREATE TRIGGER t_hold BEFORE INSERT ON participants FOR EACH ROW " + Held());
        TProgramSettings settings;
        TfrmAddEmp window(fixture_->App(), settings);
        window.mode = 3;
        window.MeetingId = id;
        window.show();
        window.findChild<QLineEdit*>("edtName")->setText("断线新人");
        {
            test::LockHold hold(*fixture_, *relay_, "%write_fence%");
            Click(window, "btn12");
            hold.Finish();
            QVERIFY(hold.Cut());
        }
        const auto& messages = fixture_->Ui().Messages();
        QVERIFY(!messages.empty());
        QCOMPARE(messages.back().text, QStringLiteral("添加人员信息成功！"));
        QCOMPARE(test::Value(*fixture_, "SELECT COUNT(*) FROM participants p JOIN employee e ON "
                                        "e.EmpNo=p.EmpNo WHERE e.Name='断线新人' AND p.IsSign=1 "
                                        "AND p.MeetingId=" +
                                            std::to_string(id)),
                 std::string("1"));
    }

private:
    QTemporaryDir folder_;
    std::unique_ptr<test::LoopbackRelay> relay_;
    std::unique_ptr<test::ClientFixture> fixture_;
    std::unique_ptr<DbConnection> owner_;
};

QTEST_MAIN(CutWritesTest)
#include "CutWritesTest.moc"
