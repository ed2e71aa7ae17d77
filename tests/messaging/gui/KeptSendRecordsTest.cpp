// The file of kept send records: data only, shared by every program of this computer, never
// overwritten when it cannot be read.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "messaging/mass/SendRecords.h"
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

private:
    int count(const std::string& sql)
    {
        const DbResult r = fixture_->Sql().Query(sql);
        return r.rows.empty() || r.rows[0].empty() || !r.rows[0][0] ? -1 : std::stoi(*r.rows[0][0]);
    }

    std::unique_ptr<test::ClientFixture> fixture_;
};

QTEST_MAIN(KeptSendRecordsTest)
#include "KeptSendRecordsTest.moc"
