// The file of kept send records: data only, shared by every program of this computer, never
// overwritten when it cannot be read.

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <chrono>
#include <thread>

#include "messaging/mass/SendRecords.h"
#include "tests/support/ProcessList.h"
#include "tests/support/client/ClientFixture.h"

using namespace marlox;

namespace {

constexpr std::string_view kPlace = "srv:1/db";

TKeptRecords Marks(int meeting, const std::string& empNo)
{
    TKeptRecords records;
    records.MeetingId = meeting;
    records.EmpNos = {empNo};
    return records;
}

QByteArray ReadAll(const std::filesystem::path& file)
{
    QFile in(QString::fromStdString(file.string()));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

void WriteAll(const std::filesystem::path& file, const QByteArray& bytes)
{
    QFile out(QString::fromStdString(file.string()));
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(out.write(bytes), bytes.size());
}

}  // namespace

class KeptSendRecordsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
    }
    void cleanupTestCase() { fixture_.reset(); }

    // The file holds data, never statements: an entry that carries SQL or a field of the wrong
    // kind is refused and stays in the file unrun; the data of a good entry is quoted.
    void theFileCannotChooseTheSql()
    {
        AppContext& app = fixture_->App();
        const QString place = QString::fromStdString(RecordsPlace(app));
        const auto file = fixture_->Folder() / "data-only.json";
        const QJsonObject statements{
            {"place", place},
            {"batch", QJsonArray{"insert into SmsLog(CardId,Name,Mobile,Num,content) "
                                 "values('KEPT-RAW','x','13900000009',1,'x')"}},
            {"written", "0=1"},
            {"meeting", 1},
            {"persons", QJsonArray{}}};
        const QJsonObject wrongKind{{"place", place},          {"meeting", "1"},
                                    {"persons", QJsonArray{}}, {"logs", QJsonArray{}},
                                    {"reports", QJsonArray{}}, {"logsAfterId", -1}};
        const QString quoted = "KEPT-Q'); delete from SmsLog; --";
        const QJsonObject log{{"cardId", quoted},
                              {"name", "x"},
                              {"mobile", "13900000008"},
                              {"content", "x\\'y"},
                              {"num", 1}};
        const QJsonObject data{{"place", place},          {"meeting", 0},
                               {"persons", QJsonArray{}}, {"logs", QJsonArray{log}},
                               {"reports", QJsonArray{}}, {"logsAfterId", -1}};
        WriteAll(file, QJsonDocument(QJsonArray{statements, wrongKind, data}).toJson());

        TKeptSendRecords kept(file);
        QCOMPARE(kept.Count(place.toStdString()), std::size_t(1));
        WriteKeptRecords(&kept, app);
        QCOMPARE(count("select count(*) from SmsLog where CardId='KEPT-RAW'"), 0);
        const DbResult written =
            fixture_->Sql().Query("select CardId, content from SmsLog where CardId like 'KEPT-Q%'");
        QCOMPARE(written.rows.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(*written.rows[0][0]), quoted);
        QCOMPARE(QString::fromStdString(*written.rows[0][1]), QString("x\\'y"));
        QCOMPARE(kept.Count(place.toStdString()), std::size_t(0));
        // The refused entries are kept for a person to look at, never dropped.
        const QJsonArray left = QJsonDocument::fromJson(ReadAll(file)).array();
        QCOMPARE(left.size(), 2);
        QCOMPARE(left.at(0).toObject(), statements);
        QCOMPARE(left.at(1).toObject(), wrongKind);
    }

    // Two programs keep records at the same time: each change reads the file again, so that
    // neither program's records are lost.
    void twoProgramsKeepBoth()
    {
        const auto file = fixture_->Folder() / "two.json";
        TKeptSendRecords first(file);
        TKeptSendRecords second(file);
        QVERIFY(first.Keep(kPlace, Marks(7, "E-A")));
        QVERIFY(second.Keep(kPlace, Marks(7, "E-B")));
        QVERIFY(first.Keep(kPlace, Marks(8, "E-C")));
        TKeptSendRecords next(file);
        QCOMPARE(next.Count(kPlace), std::size_t(3));
        QVERIFY(next.MarksSent(kPlace, 7, "E-A"));
        QVERIFY(next.MarksSent(kPlace, 7, "E-B"));
        QVERIFY(next.MarksSent(kPlace, 8, "E-C"));
    }

    // A file that cannot be read is put aside whole and named, never read as empty and
    // overwritten.
    void aDamagedFileIsPutAside()
    {
        const auto file = fixture_->Folder() / "damaged.json";
        {
            TKeptSendRecords kept(file);
            QVERIFY(kept.Keep(kPlace, Marks(7, "E-1")));
        }
        QByteArray bytes = ReadAll(file);
        bytes.chop(3);
        WriteAll(file, bytes);

        TKeptSendRecords kept(file);
        const std::string aside = kept.TakePutAside();
        QVERIFY(!aside.empty());
        QVERIFY(kept.TakePutAside().empty());
        QCOMPARE(ReadAll(aside), bytes);
        QVERIFY(kept.Keep(kPlace, Marks(7, "E-3")));
        QCOMPARE(ReadAll(aside), bytes);
        QCOMPARE(TKeptSendRecords(file).Count(kPlace), std::size_t(1));
    }

    // A file that cannot be saved: Keep says so, so that nobody is told the records are kept.
    void aKeepThatCannotBeSavedSaysSo()
    {
        const auto blocker = fixture_->Folder() / "not-a-folder";
        WriteAll(blocker, "x");
        TKeptSendRecords kept(blocker / "kept-send-records.json");
        QVERIFY(!kept.Keep(kPlace, Marks(7, "E-9")));
        QCOMPARE(kept.Count(kPlace), std::size_t(0));
    }

    // A desk's notice is kept as data in the file's own shape, beside the runs' records:
    // these bytes are what the file holds, and what a program reads back.
    void aNoticeIsKeptAsData()
    {
        const auto file = fixture_->Folder() / "notice.json";
        const QByteArray written = R"([{"place":"srv:1/db","kind":"notice","meeting":3,
            "persons":["E-7"],"logs":[{"cardId":"E-7","name":"张三","mobile":"13900000005",
            "content":"张三您好","num":1}],"reports":[],"logsAfterId":-1,
            "fence":"0123456789abcdef0123456789abcdef","writeRefused":false}])";
        TKeptRecords notice = NoticeRecords(3, "E-7", "张三", "13900000005", "张三您好");
        notice.Fence = "0123456789abcdef0123456789abcdef";
        QVERIFY(TKeptSendRecords(file).Keep(kPlace, notice));
        QCOMPARE(QJsonDocument::fromJson(ReadAll(file)), QJsonDocument::fromJson(written));

        // Read back from the written-down bytes; a kind the program does not know is refused.
        QByteArray unknownKind = written;
        unknownKind.replace(R"("kind":"notice")", R"("kind":"sql")");
        WriteAll(file, written);
        QVERIFY(TKeptSendRecords(file).MarksSent(kPlace, 3, "E-7"));
        WriteAll(file, unknownKind);
        QCOMPARE(TKeptSendRecords(file).Count(kPlace), std::size_t(0));
        QCOMPARE(KeptBatch(notice),
                 (std::vector<std::string>{
                     "insert into SmsLog(CardId,Name,Mobile,Content,Num) "
                     "values('E-7','张三','13900000005','张三您好',1)",
                     "update Participants set IsSend=1 where EmpNo='E-7' and MeetingId=3"}));
    }

    // The same database reached by another address: records kept through 127.0.0.1 are filed by
    // the database's own identity and written through localhost; an entry of an earlier program,
    // filed by the address it was written through (no kind), is written when the program reaches
    // the database by that address again.
    void recordsKeptThroughOneAddressAreWrittenThroughAnother()
    {
        AppContext& app = fixture_->App();
        const auto file = fixture_->Folder() / "another-address.json";
        TKeptRecords log;
        log.Logs = {{"KEPT-ADDR-1", "x", "13900000006", "x", 1, {}}};
        QVERIFY(TKeptSendRecords(file).Keep(RecordsPlace(app), log));

        const auto back = qScopeGuard([&] { reach(app, "127.0.0.1"); });
        reach(app, "localhost");
        const std::string oldPlace = RecordsAddress(app);
        QCOMPARE(QString::fromStdString(oldPlace),
                 QStringLiteral("localhost:%1/%2")
                     .arg(app.s_TaskPort)
                     .arg(QString::fromStdString(app.DBA.TargetDatabaseId())));
        QJsonArray entries = QJsonDocument::fromJson(ReadAll(file)).array();
        entries.append(
            QJsonDocument::fromJson(QStringLiteral(R"({"place":"%1","meeting":0,"persons":[],
                               "logs":[{"cardId":"KEPT-ADDR-2","name":"x","mobile":"13900000006",
                               "content":"x","num":1}],"reports":[],"logsAfterId":-1,"fence":""})")
                                        .arg(QString::fromStdString(oldPlace))
                                        .toUtf8())
                .object());
        WriteAll(file, QJsonDocument(entries).toJson());

        TKeptSendRecords kept(file);
        WriteKeptRecords(&kept, app);
        QCOMPARE(count("select count(*) from SmsLog where CardId='KEPT-ADDR-1'"), 1);
        QCOMPARE(count("select count(*) from SmsLog where CardId='KEPT-ADDR-2'"), 1);
        QCOMPARE(TKeptSendRecords(file).Count(RecordsPlace(app)), std::size_t(0));
        QCOMPARE(TKeptSendRecords(file).Count(oldPlace), std::size_t(0));
    }

    // The program ends after a kept record's new try commits and before the file says it is
    // written: the file as it stands while the try runs names that try, so the next program
    // finds it written and never writes it twice.
    void aWriteWhoseFileUpdateIsLostIsNotWrittenTwice()
    {
        AppContext& app = fixture_->App();
        const auto file = fixture_->Folder() / "lost-update.json";
        TKeptRecords log;
        log.Logs = {{"KEPT-TWICE", "x", "13900000004", "x", 1, {}}};
        log.Fence = std::string(32, 'b');  // a lost try that never committed
        QVERIFY(TKeptSendRecords(file).Keep(RecordsPlace(app), log));
        DatabaseSettings ownerSettings = fixture_->Database().ServerSide();
        ownerSettings.schema = fixture_->Database().schema;
        const auto owner = DbConnection::Open(ownerSettings);
        owner->Query("CREATE TRIGGER t_kept_slow BEFORE INSERT ON SmsLog FOR EACH ROW BEGIN IF "
                     "NEW.CardId='KEPT-TWICE' THEN DO SLEEP(5.1); END IF; END");
        const auto drop = qScopeGuard([&] { owner->Query("DROP TRIGGER IF EXISTS t_kept_slow"); });
        QByteArray whileWriting;
        // Copies the file while the trigger holds the insert (the process list shows the
        // trigger's own statement).
        std::thread copier([&] {
            const auto admin = fixture_->AdminSql();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (test::RunningOn(*admin, fixture_->Database().schema, "%SLEEP(5.1)%") == 0 &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            whileWriting = ReadAll(file);
        });
        TKeptSendRecords kept(file);
        WriteKeptRecords(&kept, app);
        copier.join();
        QCOMPARE(count("select count(*) from SmsLog where CardId='KEPT-TWICE'"), 1);

        WriteAll(file, whileWriting);
        TKeptSendRecords next(file);
        QCOMPARE(next.Count(RecordsPlace(app)), std::size_t(1));
        WriteKeptRecords(&next, app);
        QCOMPARE(count("select count(*) from SmsLog where CardId='KEPT-TWICE'"), 1);
        QCOMPARE(next.Count(RecordsPlace(app)), std::size_t(0));
    }

    // Records whose values the database refuses (a gateway's message id longer than its column)
    // are tried once: they stay kept, their persons counted as sent, and no later load sends
    // them again.
    void recordsTheDatabaseRefusesAreNotSentAgain()
    {
        AppContext& app = fixture_->App();
        const auto file = fixture_->Folder() / "refused.json";
        TKeptRecords records;
        records.MeetingId = 5;
        records.EmpNos = {"E-R"};
        records.Logs = {{"KEPT-REFUSED", "x", "13900000003", "x", 1, {}}};
        records.Reports = {{"13900000003", std::string(70, 'm'), 1, false, {}, {}}};
        QVERIFY(TKeptSendRecords(file).Keep(RecordsPlace(app), records));
        const int fences = count("select count(*) from write_fence");
        for (int load = 0; load < 2; ++load) {
            TKeptSendRecords kept(file);
            WriteKeptRecords(&kept, app);
        }
        // No try of the second load: its read-back would have taken a token.
        QCOMPARE(count("select count(*) from write_fence"), fences);
        QCOMPARE(count("select count(*) from SmsLog where CardId='KEPT-REFUSED'"), 0);
        const TKeptSendRecords left(file);
        QCOMPARE(left.Count(RecordsPlace(app)), std::size_t(1));
        QVERIFY(left.MarksSent(RecordsPlace(app), 5, "E-R"));
    }

private:
    // Logs in again through `host`.
    void reach(AppContext& app, const std::string& host)
    {
        app.userconn.Disconnect();
        app.S_ServerIp = host;
        app.ApplyAddressing();
        QVERIFY2(app.userconn.Connect(), app.userconn.LastError().c_str());
    }

    int count(const std::string& sql)
    {
        const DbResult r = fixture_->Sql().Query(sql);
        return r.rows.empty() || r.rows[0].empty() || !r.rows[0][0] ? -1 : std::stoi(*r.rows[0][0]);
    }

    std::unique_ptr<test::ClientFixture> fixture_;
};

QTEST_MAIN(KeptSendRecordsTest)
#include "KeptSendRecordsTest.moc"
