// Batch writes cut off from the client midway, against the real app server: the client reaches the
// server through a relay that the test cuts while the server holds the batch at a user lock that a
// trigger takes. A batch held before its fence is called not written and never commits after; a
// batch held after its fence is waited for and called written; a committed batch is found written;
// the clearing of old tokens at login never takes one a queued batch still needs; the token of a
// batch of unknown fate is kept on disk for its own database and settled there first, also by a
// program started again; a crashed run's many tokens are all settled, and a run's batches share
// the saves of their tokens.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTest>

#include <memory>

#include "shell/app/AppContext.h"
#include "shell/records/KeptFences.h"
#include "shell/records/KeptRecords.h"
#include "shell/util/LostBatchText.h"
#include "shell/util/LostWrites.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/Patience.h"
#include "tests/support/ProcessList.h"
#include "tests/support/client/ClientFixture.h"
#include "tests/support/client/LockHold.h"

using namespace marlox;

class LostWritesTest : public QObject {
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
        owner_->Query("CREATE TABLE fence_probe (id INT NOT NULL PRIMARY KEY) ENGINE=InnoDB");
    }
    void cleanupTestCase()
    {
        owner_.reset();
        fixture_.reset();
        relay_.reset();
    }
    void init()
    {
        owner_->Query("DROP TRIGGER IF EXISTS t_hold");
        owner_->Query("DELETE FROM fence_probe");
    }

    // A committed batch is found written by its fence, a token no batch carries is not (and is
    // taken), a batch refused on a duplicate key is rolled back whole, its fence included, and
    // told as a refusal; old tokens are cleared.
    void aCommittedBatchIsFoundWrittenAndARefusalRollsBackWhole()
    {
        TDBAccessor& dba = fixture_->Accessor();
        const TBatchWrite write = WriteBatch(dba, {"INSERT INTO fence_probe VALUES(1)"});
        QCOMPARE(int(write.Fate), int(TBatchFate::Written));
        QCOMPARE(write.Fence.size(), std::size_t(32));
        QCOMPARE(int(SettleLostBatch(dba, write.Fence)), int(TBatchFate::Written));
        const std::string stranger = "0123456789abcdef0123456789abcdef";
        QCOMPARE(int(SettleLostBatch(dba, stranger)), int(TBatchFate::NotWritten));
        QCOMPARE(value("SELECT batch FROM write_fence WHERE token='" + stranger + "'"),
                 QString("0"));

        const TBatchWrite refused = WriteBatch(
            dba, {"INSERT INTO fence_probe VALUES(2)", "INSERT INTO fence_probe VALUES(2)"});
        QCOMPARE(int(refused.Fate), int(TBatchFate::Refused));
        QCOMPARE(SqlErrorNumber(refused.Code, refused.Text), 1062);
        QCOMPARE(value("SELECT COUNT(*) FROM fence_probe WHERE id=2"), QString("0"));
        QCOMPARE(value("SELECT COUNT(*) FROM write_fence WHERE token='" + refused.Fence + "'"),
                 QString("0"));

        // Login clears only tokens both older than a week and a million rows behind the newest:
        // e is both, f is far behind but recent, g looks old (the clock jumped) but is recent in
        // the numbering.
        const long long newest =
            value("SELECT MAX(seq) FROM write_fence").toLongLong() + kFenceRowsKept + 10;
        const auto row = [&](char token, int days, long long seq) {
            return "(REPEAT('" + std::string(1, token) + "', 32), 0, NOW() - INTERVAL " +
                   std::to_string(days) + " DAY, " + std::to_string(seq) + ")";
        };
        fixture_->Sql().Query("INSERT INTO write_fence (token, batch, written, seq) VALUES " +
                              row('e', 8, newest - kFenceRowsKept - 1) + "," +
                              row('f', 6, newest - kFenceRowsKept - 2) + "," +
                              row('g', 8, newest - kFenceRowsKept + 1) + "," + row('n', 0, newest));
        ClearOldFences(dba);
        QCOMPARE(value("SELECT GROUP_CONCAT(LEFT(token, 1) ORDER BY token) FROM write_fence WHERE "
                       "token IN (REPEAT('e', 32), REPEAT('f', 32), REPEAT('g', 32), "
                       "REPEAT('n', 32))"),
                 QString("f,g,n"));
    }

    // The batch reached the server but waits before its fence when the connection is lost: the
    // read-back takes the token, calls it not written, and the batch, let go, refuses itself.
    void aBatchNotStartedAtTheReadBackNeverCommits()
    {
        owner_->Query(std::string("CREATE TRIGGER t_hold BEFORE INSERT ON write_fence FOR EACH ROW "
                                  "SET @held = IF(NEW.batch = 1, GET_LOCK('") +
                      test::HoldLock() + "', 600) + RELEASE_LOCK('" + test::HoldLock() + "'), 0)");
        test::LockHold hold(*fixture_, *relay_, {});
        const TBatchWrite write =
            WriteBatch(fixture_->Accessor(), {"INSERT INTO fence_probe VALUES(3)"});
        hold.Finish();
        QVERIFY(hold.Cut());
        QCOMPARE(int(write.Fate), int(TBatchFate::NotWritten));
        hold.Release();
        // The batch runs on once let go, and ends without a row of its own.
        const auto admin = fixture_->AdminSql();
        QVERIFY(test::WaitFor([&] {
            return test::RunningOn(*admin, fixture_->Database().schema, "%write_fence%") == 0;
        }));
        QCOMPARE(value("SELECT COUNT(*) FROM fence_probe"), QString("0"));
        QCOMPARE(value("SELECT batch FROM write_fence WHERE token='" + write.Fence + "'"),
                 QString("0"));
    }

    // The batch holds its fence and waits on its next statement when the connection is lost: the
    // read-back waits for it and calls it written.
    void aBatchStillRunningAtTheReadBackIsWaitedFor()
    {
        owner_->Query(std::string("CREATE TRIGGER t_hold BEFORE INSERT ON fence_probe FOR EACH ROW "
                                  "SET @held = GET_LOCK('") +
                      test::HoldLock() + "', 600) + RELEASE_LOCK('" + test::HoldLock() + "')");
        test::LockHold hold(*fixture_, *relay_, "%write_fence%");
        const TBatchWrite write =
            WriteBatch(fixture_->Accessor(),
                       {"INSERT INTO fence_probe VALUES(4)", "INSERT INTO fence_probe VALUES(5)"});
        hold.Finish();
        QVERIFY(hold.Cut());
        QCOMPARE(int(write.Fate), int(TBatchFate::Written));
        QCOMPARE(value("SELECT COUNT(*) FROM fence_probe"), QString("2"));
        QCOMPARE(value("SELECT batch FROM write_fence WHERE token='" + write.Fence + "'"),
                 QString("1"));
    }

    // A batch queued at the server when the read-back takes its token (told not written); the
    // database's clock then jumps a week ahead and a login clears old tokens: the read-back's
    // token stays, and the batch, let go, still never commits.
    void aClockJumpNeverClearsATokenAQueuedBatchStillNeeds()
    {
        owner_->Query(std::string("CREATE TRIGGER t_hold BEFORE INSERT ON write_fence FOR EACH ROW "
                                  "SET @held = IF(NEW.batch = 1, GET_LOCK('") +
                      test::HoldLock() + "', 600) + RELEASE_LOCK('" + test::HoldLock() + "'), 0)");
        test::LockHold hold(*fixture_, *relay_, {});
        const TBatchWrite write =
            WriteBatch(fixture_->Accessor(), {"INSERT INTO fence_probe VALUES(6)"});
        hold.Finish();
        QVERIFY(hold.Cut());
        QCOMPARE(int(write.Fate), int(TBatchFate::NotWritten));
        // The jump, as the token's age sees it, then a login's clearing.
        fixture_->Sql().Query("UPDATE write_fence SET written = written - INTERVAL 8 DAY WHERE "
                              "token='" +
                              write.Fence + "'");
        ClearOldFences(fixture_->Accessor());
        hold.Release();
        const auto admin = fixture_->AdminSql();
        QVERIFY(test::WaitFor([&] {
            return test::RunningOn(*admin, fixture_->Database().schema, "%write_fence%") == 0;
        }));
        QCOMPARE(value("SELECT COUNT(*) FROM fence_probe"), QString("0"));
        QCOMPARE(value("SELECT batch FROM write_fence WHERE token='" + write.Fence + "'"),
                 QString("0"));
    }

    // The batch waits before its fence while the server stays out of reach past the read-back's
    // wait: not known. A batch asked for meanwhile is not sent, and told not written. Once the
    // server answers again the next batch (the redo the message asks for) first takes the old
    // batch's token, so the old batch, let go, never lands after it.
    void aBatchOfUnknownFateNeverLandsAfterALaterOne()
    {
        // Only batches sent while the gate lock is held wait at the hold.
        const std::string gate = "marlox_fence_gate";
        owner_->Query("CREATE TRIGGER t_hold BEFORE INSERT ON write_fence FOR EACH ROW SET @held = "
                      "IF(NEW.batch = 1 AND IS_USED_LOCK('" +
                      gate + "') IS NOT NULL, GET_LOCK('" + test::HoldLock() + "', 600) + " +
                      "RELEASE_LOCK('" + test::HoldLock() + "'), 0)");
        owner_->Query("DO GET_LOCK('" + gate + "', 0)");
        const auto mend = qScopeGuard([&] {
            owner_->Query("DO RELEASE_LOCK('" + gate + "')");
            relay_->Mend();
        });
        TDBAccessor& dba = fixture_->Accessor();
        test::LockHold hold(*fixture_, *relay_, {}, false);
        const TBatchWrite first =
            WriteBatch(dba, {"INSERT INTO fence_probe VALUES(7)"}, std::chrono::seconds(2));
        hold.Finish();
        QVERIFY(hold.Cut());
        QCOMPARE(int(first.Fate), int(TBatchFate::NotKnown));
        const TBatchWrite unsent =
            WriteBatch(dba, {"INSERT INTO fence_probe VALUES(8)"}, std::chrono::seconds(1));
        QCOMPARE(int(unsent.Fate), int(TBatchFate::NotSent));
        QVERIFY(IsConnectionLoss(unsent.Code, unsent.Text));
        QCOMPARE(BatchWriteText(unsent, {.NotWritten = "没有保存", .NotKnown = "不能确定"}),
                 LostConnectionText(unsent.Code, unsent.Text) + "，" + std::string(kNotSentText));

        owner_->Query("DO RELEASE_LOCK('" + gate + "')");
        relay_->Mend();
        const TBatchWrite redo = WriteBatch(dba, {"INSERT INTO fence_probe VALUES(9)"});
        QCOMPARE(int(redo.Fate), int(TBatchFate::Written));
        QCOMPARE(value("SELECT batch FROM write_fence WHERE token='" + first.Fence + "'"),
                 QString("0"));
        QVERIFY(dba.PendingFences().empty());
        hold.Release();
        const auto admin = fixture_->AdminSql();
        QVERIFY(test::WaitFor([&] {
            return test::RunningOn(*admin, fixture_->Database().schema, "%write_fence%") == 0;
        }));
        QCOMPARE(value("SELECT GROUP_CONCAT(id ORDER BY id) FROM fence_probe"), QString("9"));
        // The unsent batch's token never reached the server.
        QCOMPARE(value("SELECT COUNT(*) FROM write_fence WHERE token='" + unsent.Fence + "'"),
                 QString("0"));
    }

    // As above, but the program ends while the old batch is still held and a new one starts: the
    // token kept on disk is settled before the new program's redo, which is not sent while the
    // server is out of reach; the old batch, let go, never lands after the redo.
    void aBatchOfUnknownFateNeverLandsAfterARedoOfTheNextRun()
    {
        AppContext& app = fixture_->App();
        UseKeptFences(app);
        const std::string gate = "marlox_fence_gate";
        owner_->Query("CREATE TRIGGER t_hold BEFORE INSERT ON write_fence FOR EACH ROW SET @held = "
                      "IF(NEW.batch = 1 AND IS_USED_LOCK('" +
                      gate + "') IS NOT NULL, GET_LOCK('" + test::HoldLock() + "', 600) + " +
                      "RELEASE_LOCK('" + test::HoldLock() + "'), 0)");
        owner_->Query("DO GET_LOCK('" + gate + "', 0)");
        const auto mend = qScopeGuard([&] {
            owner_->Query("DO RELEASE_LOCK('" + gate + "')");
            relay_->Mend();
            app.DBA.SetFenceStore(nullptr);
        });
        test::LockHold hold(*fixture_, *relay_, {}, false);
        const TBatchWrite first =
            WriteBatch(app.DBA, {"INSERT INTO fence_probe VALUES(7)"}, std::chrono::seconds(2));
        hold.Finish();
        QVERIFY(hold.Cut());
        QCOMPARE(int(first.Fate), int(TBatchFate::NotKnown));

        // The program ends (its memory goes) and a new one logs in to the same database.
        app.DBA.SetFenceStore(nullptr);
        QVERIFY(app.DBA.PendingFences().empty());
        UseKeptFences(app);
        QCOMPARE(app.DBA.PendingFences(), std::vector<std::string>{first.Fence});
        const TBatchWrite early =
            WriteBatch(app.DBA, {"INSERT INTO fence_probe VALUES(8)"}, std::chrono::seconds(1));
        QCOMPARE(int(early.Fate), int(TBatchFate::NotSent));

        owner_->Query("DO RELEASE_LOCK('" + gate + "')");
        relay_->Mend();
        const TBatchWrite redo = WriteBatch(app.DBA, {"INSERT INTO fence_probe VALUES(9)"});
        QCOMPARE(int(redo.Fate), int(TBatchFate::Written));
        QCOMPARE(value("SELECT batch FROM write_fence WHERE token='" + first.Fence + "'"),
                 QString("0"));
        hold.Release();
        const auto admin = fixture_->AdminSql();
        QVERIFY(test::WaitFor([&] {
            return test::RunningOn(*admin, fixture_->Database().schema, "%write_fence%") == 0;
        }));
        QCOMPARE(value("SELECT GROUP_CONCAT(id ORDER BY id) FROM fence_probe"), QString("9"));
        // Settled: once the program ends, the next run has nothing left to settle.
        app.DBA.SetFenceStore(nullptr);
        QVERIFY(TKeptFences(KeptFencesFile(app), RecordsPlace(app)).Tokens().empty());
    }

    // A token kept for database A while logged in there; a login to database B (another
    // identity) leaves it out, and B's batches never take it; the next login to A settles it
    // before A's first batch.
    void tokensOfOneDatabaseAreSettledOnlyAgainstIt()
    {
        AppContext& app = fixture_->App();
        const std::string a = value("SELECT id FROM database_identity").toStdString();
        const std::string b = "feedfacefeedfacefeedfacefeedface";
        const auto login = [&](const std::string& identity) {
            owner_->Query("UPDATE database_identity SET id='" + identity + "'");
            app.DatabaseIdentityAddress.clear();
            UseKeptFences(app);
        };
        const auto restore = qScopeGuard([&] {
            owner_->Query("UPDATE database_identity SET id='" + a + "'");
            app.DatabaseIdentityAddress.clear();
            app.DBA.SetFenceStore(nullptr);
        });
        // Kept and pending as WriteBatch leaves a batch whose fate it could not learn.
        login(a);
        const std::string token = NewFenceToken();
        QVERIFY(app.DBA.FenceStore()->Keep(token));
        app.DBA.PendingFences().push_back(token);

        login(b);
        QVERIFY(app.DBA.PendingFences().empty());
        QCOMPARE(int(WriteBatch(app.DBA, {"INSERT INTO fence_probe VALUES(10)"}).Fate),
                 int(TBatchFate::Written));
        QCOMPARE(value("SELECT COUNT(*) FROM write_fence WHERE token='" + token + "'"),
                 QString("0"));

        login(a);
        QCOMPARE(app.DBA.PendingFences(), std::vector<std::string>{token});
        QCOMPARE(int(WriteBatch(app.DBA, {"INSERT INTO fence_probe VALUES(11)"}).Fate),
                 int(TBatchFate::Written));
        QCOMPARE(value("SELECT batch FROM write_fence WHERE token='" + token + "'"), QString("0"));
        app.DBA.SetFenceStore(nullptr);
        QVERIFY(TKeptFences(KeptFencesFile(app), "database:" + a).Tokens().empty());
    }

    // A run that crashed left many tokens (most of them never sent, one of a batch that went
    // in): the next run settles them all before its first batch, and its batches then cost one
    // save of the kept tokens between them, not one each.
    void keptTokensCostOneSavePerBlockAndACrashedRunsAreAllSettled()
    {
        AppContext& app = fixture_->App();
        const TBatchWrite committed = WriteBatch(app.DBA, {"INSERT INTO fence_probe VALUES(12)"});
        QCOMPARE(int(committed.Fate), int(TBatchFate::Written));
        std::vector<std::string> left{committed.Fence};
        for (int i = 0; i < 299; ++i)
            left.push_back(NewFenceToken());
        QJsonArray entries;
        for (const std::string& token : left)
            entries.append(QJsonObject{{"place", QString::fromStdString(RecordsPlace(app))},
                                       {"token", QString::fromStdString(token)},
                                       {"run", QString(32, 'c')}});
        {
            QSaveFile out(QString::fromStdString(KeptFencesFile(app).string()));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(QJsonDocument(entries).toJson());
            QVERIFY(out.commit());
        }
        const auto end = qScopeGuard([&] { app.DBA.SetFenceStore(nullptr); });
        UseKeptFences(app);
        QCOMPARE(app.DBA.PendingFences().size(), left.size());
        auto* store = dynamic_cast<TKeptFences*>(app.DBA.FenceStore());
        QVERIFY(store);

        for (int i = 0; i < 20; ++i)
            QCOMPARE(int(WriteBatch(app.DBA, {"INSERT INTO fence_probe VALUES(" +
                                              std::to_string(20 + i) + ")"})
                             .Fate),
                     int(TBatchFate::Written));
        QCOMPARE(store->Saves(), std::size_t(1));
        QVERIFY(app.DBA.PendingFences().empty());
        std::string list;
        for (const std::string& token : left)
            list += (list.empty() ? "'" : ",'") + token + "'";
        QCOMPARE(value("SELECT GROUP_CONCAT(batch, ':', n ORDER BY batch) FROM (SELECT batch, "
                       "COUNT(*) AS n FROM write_fence WHERE token IN (" +
                       list + ") GROUP BY batch) AS fates"),
                 QString("0:299,1:1"));
        QCOMPARE(value("SELECT COUNT(*) FROM fence_probe"), QString("21"));

        app.DBA.SetFenceStore(nullptr);
        QVERIFY(TKeptFences(KeptFencesFile(app), RecordsPlace(app)).Tokens().empty());
    }

private:
    QString value(const std::string& sql)
    {
        const DbResult result = fixture_->Sql().Query(sql);
        return QString::fromStdString(
            result.rows.empty() ? "no row" : result.rows.front().at(0).value_or("NULL"));
    }

    std::unique_ptr<test::LoopbackRelay> relay_;
    std::unique_ptr<test::ClientFixture> fixture_;
    std::unique_ptr<DbConnection> owner_;
};

QTEST_MAIN(LostWritesTest)
#include "LostWritesTest.moc"
