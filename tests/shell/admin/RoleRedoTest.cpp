// A new role whose write's fate was not known, saved again as the message allows once the server
// answers: the write that went in after all is found, and the role is never added twice. The
// client reaches the server through a relay the test cuts while a trigger holds the write at a
// user lock; the hold is let go while the client is still cut off, so the write commits with its
// answer lost.
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

#include <chrono>
#include <thread>

#include "shell/admin/TEditRoleForm.h"
#include "tests/shell/admin/AdminTestSupport.h"
#include "tests/support/client/LockHold.h"

using namespace marlox;
using test::Click;

class RoleRedoTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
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

    void aSaveAgainAfterANotKnownSaveNeverAddsTheRoleTwice()
    {
        owner_->Query("CREATE TRIGGER t_hold BEFORE INSERT ON role FOR EACH ROW SET @held = "
                      "GET_LOCK('" +
                      test::HoldLock() + "', 600) + RELEASE_LOCK('" + test::HoldLock() + "')");
        TEditRoleForm editor(fixture_->App());
        editor.mode = 1;
        editor.show();
        editor.findChild<QLineEdit*>("Edit2")->setText(QStringLiteral("断线角色"));
        editor.findChild<QLineEdit*>("Edit3")->setText(QStringLiteral("断线时添加"));
        editor.findChild<QCheckBox*>("chk5")->setChecked(true);
        {
            test::LockHold hold(*fixture_, *relay_, "", false);
            std::thread late([&] {
                test::WaitFor([&] { return hold.Cut(); });
                // Let go once the client's request has surely seen the cut.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                hold.Release();
            });
            Click(editor, "BitBtn1");
            late.join();
            hold.Finish();
            QVERIFY(hold.Cut());
            relay_->Mend();
        }
        owner_->Query("DROP TRIGGER IF EXISTS t_hold");
        const QString told = fixture_->Ui().Messages().back().text;
        QVERIFY2(told.contains(QStringLiteral("不能确定角色是否已经添加")), qPrintable(told));
        QVERIFY(!editor.Execute);
        const std::string roles = "SELECT COUNT(*) FROM role WHERE rolename='断线角色'";
        QVERIFY(test::WaitFor([&] { return test::Value(*fixture_, roles) == "1"; }));

        Click(editor, "BitBtn1");
        QVERIFY(editor.Execute);
        QCOMPARE(test::Value(*fixture_, roles), std::string("1"));
        QCOMPARE(test::Value(*fixture_, "SELECT roleid FROM role WHERE rolename='断线角色'"),
                 editor.RoleId.toStdString());
    }

private:
    std::unique_ptr<test::LoopbackRelay> relay_;
    std::unique_ptr<test::ClientFixture> fixture_;
    std::unique_ptr<DbConnection> owner_;
};

QTEST_MAIN(RoleRedoTest)
#include "RoleRedoTest.moc"
