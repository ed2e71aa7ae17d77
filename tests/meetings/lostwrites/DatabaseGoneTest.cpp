// A write sent while the app server's database has been gone for longer than the server keeps
// checked credentials: the server refuses it before the task runs, which is the database down and
// nothing written.
#include <QTest>
#include <QTimer>

#include "services/accessor/DBAccessor.h"
#include "shell/util/LostWrites.h"
#include "tests/support/client/ClientFixture.h"

using namespace marlox;

class DatabaseGoneTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error, /*relayedDatabase=*/true);
        QVERIFY2(fixture_, qPrintable(error));
        fixture_->Sql().Query("CREATE TABLE IF NOT EXISTS gone_probe (n INT)");
    }
    void cleanupTestCase() { fixture_.reset(); }

    // Gone for 7 s (past the server's 5 s credential cache): the write is refused unchecked and
    // told not written at once, with no read-back (its token never reaches the table) and nothing
    // left pending; its loss is named as the database.
    void aWriteRefusedUncheckedIsNotWrittenAtOnce()
    {
        test::LoopbackRelay& relay = *fixture_->DatabaseRelay();
        relay.Cut();
        QTest::qWait(7000);
        QTimer::singleShot(3000, [&relay] { relay.Mend(); });
        const TBatchWrite write =
            WriteBatch(fixture_->App().DBA, {"INSERT INTO gone_probe VALUES (1)"});
        relay.Mend();
        QCOMPARE(write.Code, std::string("90025"));
        QCOMPARE(int(write.Fate), int(TBatchFate::NotWritten));
        QCOMPARE(LostConnectionText(write.Code, write.Text),
                 std::string("应用服务器的数据库不可用"));
        QVERIFY(fixture_->App().DBA.PendingFences().empty());
        QVERIFY(fixture_->Sql()
                    .Query("SELECT token FROM write_fence WHERE token='" + write.Fence + "'")
                    .rows.empty());
    }

private:
    std::unique_ptr<test::ClientFixture> fixture_;
};

QTEST_MAIN(DatabaseGoneTest)
#include "DatabaseGoneTest.moc"
