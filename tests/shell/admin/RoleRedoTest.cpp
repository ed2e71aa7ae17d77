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

    // 保存 again once the server answers finds the role added and adds nothing; a note typed in
    // between goes in as a change of that role.
    void aSaveAgainAfterANotKnownSaveNeverAddsTheRoleTwice_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("note");  // the note at the second save
        QTest::newRow("as sent") << QStringLiteral("断线角色") << QStringLiteral("断线时添加");
        QTest::newRow("note typed since")
            << QStringLiteral("断线改角色") << QStringLiteral("恢复后改过");
    }
    void aSaveAgainAfterANotKnownSaveNeverAddsTheRoleTwice()
    {
        QFETCH(QString, name);
        QFETCH(QString, note);
        TEditRoleForm editor(fixture_->App());
        AddWhileCutOff(editor, name);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!editor.Execute);
        const std::string roles =
            "SELECT COUNT(*) FROM role WHERE rolename='" + name.toStdString() + "'";
        QVERIFY(test::WaitFor([&] { return test::Value(*fixture_, roles) == "1"; }));

        editor.findChild<QLineEdit*>("Edit3")->setText(note);
        Click(editor, "BitBtn1");
        QVERIFY(editor.Execute);
        QCOMPARE(test::Value(*fixture_, roles), std::string("1"));
        QCOMPARE(test::Value(*fixture_, "SELECT CONCAT(roleid, '/', rolenote) FROM role WHERE "
                                        "rolename='" +
                                            name.toStdString() + "'"),
                 (editor.RoleId + QLatin1Char('/') + note).toStdString());
        QVERIFY(fixture_->App().DBA.KeptAdds().empty());
    }

    // An editor closed after a not-known add whose write commits meanwhile: a new editor's add of
    // a role of the same name finds it written, says so, and changes that role instead of adding
    // it again.
    void aNewEditorAfterANotKnownAddNeverAddsTheRoleTwice()
    {
        const QString name = QStringLiteral("关窗角色");
        {
            TEditRoleForm editor(fixture_->App());
            AddWhileCutOff(editor, name);
        }
        if (QTest::currentTestFailed())
            return;
        const std::string roles = "SELECT COUNT(*) FROM role WHERE rolename='关窗角色'";
        QVERIFY(test::WaitFor([&] { return test::Value(*fixture_, roles) == "1"; }));
        const std::string code =
            test::Value(*fixture_, "SELECT roleid FROM role WHERE rolename='关窗角色'");

        TEditRoleForm editor(fixture_->App());
        editor.mode = 1;
        editor.show();
        editor.findChild<QLineEdit*>("Edit2")->setText(name);
        editor.findChild<QLineEdit*>("Edit3")->setText(QStringLiteral("新窗口再存"));
        editor.findChild<QCheckBox*>("chk3")->setChecked(true);
        const std::size_t before = fixture_->Ui().Messages().size();
        Click(editor, "BitBtn1");
        const auto messages = fixture_->Ui().Messages();
        QCOMPARE(messages.size(), before + 1);
        QCOMPARE(messages.back().text,
                 QStringLiteral("之前添加的角色“关窗角色”（编码%1）已经保存，本次不再重复添加。")
                     .arg(QString::fromStdString(code)));
        QVERIFY(editor.Execute);
        QCOMPARE(editor.RoleId.toStdString(), code);
        QCOMPARE(test::Value(*fixture_, roles), std::string("1"));
        QCOMPARE(
            test::Value(*fixture_, "SELECT CONCAT(rolenote, '/', rights) FROM role WHERE roleid='" +
                                       code + "'"),
            "新窗口再存/" + editor.Rights.toStdString());
        QVERIFY(fixture_->App().DBA.KeptAdds().empty());
    }

private:
    /// Adds the role `name` in `editor` while its write is held at the server: the client is cut
    /// off as soon as the write waits and the write is let go meanwhile, so it commits with its
    /// answer lost; the editor says it cannot tell.
    void AddWhileCutOff(TEditRoleForm& editor, const QString& name)
    {
        owner_->Query("CREATE TRIGGER t_hold BEFORE INSERT ON role FOR EACH ROW SET @held = "
                      "GET_LOCK('" +
                      test::HoldLock() + "', 600) + RELEASE_LOCK('" + test::HoldLock() + "')");
        editor.mode = 1;
        editor.show();
        editor.findChild<QLineEdit*>("Edit2")->setText(name);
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
    }

    std::unique_ptr<test::LoopbackRelay> relay_;
    std::unique_ptr<test::ClientFixture> fixture_;
    std::unique_ptr<DbConnection> owner_;
};

QTEST_MAIN(RoleRedoTest)
#include "RoleRedoTest.moc"
