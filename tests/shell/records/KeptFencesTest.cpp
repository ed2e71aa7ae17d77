// The kept fence tokens shared by the programs of one computer: a token of a run that still lives
// is never handed out to be settled, one of a run that ended (its lock free, or a file written
// before tokens had owners) is; new tokens are kept many to a save, and those never given leave
// the file when the store goes.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoreApplication>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "shell/records/KeptFences.h"

using namespace marlox;
namespace fs = std::filesystem;

namespace {

const std::string kPlace = "database:0123456789abcdef0123456789abcdef";

/// The file's entries as written.
QJsonArray Entries(const fs::path& file)
{
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(in.readAll()).array();
}

/// The entries of `place` in the file.
std::vector<QJsonObject> EntriesOf(const fs::path& file, const std::string& place)
{
    std::vector<QJsonObject> found;
    for (const auto& value : Entries(file))
        if (value.toObject().value("place").toString().toStdString() == place)
            found.push_back(value.toObject());
    return found;
}

}  // namespace

class KeptFencesTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        file_ = fs::path(folder_->path().toStdString()) / "kept-fences.json";
    }

    // Two programs share the file: the second never takes the first's token while the first
    // lives (its batch may still be on its way), and takes it once the first ended with the
    // batch's fate unknown; its own tokens it never takes, and the first's unused ones are gone.
    void aLiveRunsTokenIsTakenOverOnlyOnceItsRunEnded()
    {
        auto first = std::make_unique<TKeptFences>(file_, kPlace);
        const std::string live = first->NewToken();
        const std::string settled = first->NewToken();
        QCOMPARE(live.size(), std::size_t(32));
        QVERIFY(first->Drop(settled));

        TKeptFences second(file_, kPlace);
        QCOMPARE(second.Tokens(), std::vector<std::string>{});
        QVERIFY(!second.NewToken().empty());
        QCOMPARE(second.Tokens(), std::vector<std::string>{});

        first.reset();
        QCOMPARE(second.Tokens(), std::vector<std::string>{live});
    }

    // Written by hand: a token of a file from before owners, one of a run that crashed (its lock
    // file left behind, naming a process that lives), one of a run whose lock the test holds, one of another database. Only the
    // first two are handed out until the lock is let go; a save keeps each entry as it stands.
    void endedRunsAndOwnerlessTokensAreTakenOver()
    {
        const std::string older(32, 'a');
        const std::string crashed(32, 'b');
        const std::string live(32, 'f');
        const std::string liveRun(32, 'e');
        const std::string other(32, 'd');
        {
            QFile out(QString::fromStdString(file_.string()));
            QVERIFY(out.open(QIODevice::WriteOnly));
            const std::string bytes =
                "[{\"place\": \"" + kPlace + "\", \"token\": \"" + older + "\"},\n {\"place\": \"" +
                kPlace + "\", \"token\": \"" + crashed + "\", \"run\": \"" + std::string(32, 'c') +
                "\"},\n {\"place\": \"" + kPlace + "\", \"token\": \"" + live + "\", \"run\": \"" +
                liveRun + "\"},\n {\"place\": \"database:other\", \"token\": \"" + other + "\"}]\n";
            QVERIFY(out.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()));
        }
        // The crashed run's lock file names a process that lives (this one, as a program that
        // took the crashed one's number would), but nobody holds its lock.
        {
            QFile crashedLock(
                QString::fromStdString(file_.string() + ".run-" + std::string(32, 'c') + ".lock"));
            QVERIFY(crashedLock.open(QIODevice::WriteOnly));
            const QByteArray names = QByteArray::number(QCoreApplication::applicationPid()) + "\n" +
                                     QCoreApplication::applicationName().toUtf8() + "\n" +
                                     QSysInfo::machineHostName().toUtf8() + "\n";
            QVERIFY(crashedLock.write(names) == names.size());
        }
        const std::string livePath = file_.string() + ".run-" + liveRun + ".lock";
        const int liveLock = ::open(livePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(liveLock >= 0);
        QVERIFY(::flock(liveLock, LOCK_EX | LOCK_NB) == 0);

        TKeptFences store(file_, kPlace);
        QCOMPARE(store.Tokens(), (std::vector<std::string>{older, crashed}));
        QVERIFY(store.Drop(older));
        const std::string given = store.NewToken();
        const std::vector<QJsonObject> kept = EntriesOf(file_, kPlace);
        QCOMPARE(kept.size(), 2 + TKeptFences::kTokensPerSave);
        QCOMPARE(kept[0].value("token").toString().toStdString(), crashed);
        QCOMPARE(kept[0].value("run").toString(), QString(32, 'c'));
        QCOMPARE(kept[1].value("token").toString().toStdString(), live);
        // The token given is on disk, under a run of its own, before its batch is sent.
        std::set<std::string> tokens;
        for (const QJsonObject& entry : kept)
            tokens.insert(entry.value("token").toString().toStdString());
        QVERIFY(tokens.count(given));
        const QString run = kept.back().value("run").toString();
        QCOMPARE(run.size(), 32);
        QVERIFY(run != QString::fromStdString(liveRun));
        const std::vector<QJsonObject> others = EntriesOf(file_, "database:other");
        QCOMPARE(others.size(), std::size_t(1));
        QVERIFY(!others[0].contains("run"));

        ::close(liveLock);  // the live run ends
        QCOMPARE(store.Tokens(), (std::vector<std::string>{crashed, live}));
    }

    // A block of batches costs one save; the tokens handed out all differ; the next block's save
    // takes the dropped ones out, and the store's end the unused ones.
    void aBlockOfBatchesCostsOneSave()
    {
        std::set<std::string> given;
        {
            TKeptFences store(file_, kPlace);
            for (std::size_t i = 0; i < TKeptFences::kTokensPerSave; ++i) {
                const std::string token = store.NewToken();
                given.insert(token);
                QVERIFY(store.Drop(token));
            }
            QCOMPARE(store.Saves(), std::size_t(1));
            QCOMPARE(given.size(), TKeptFences::kTokensPerSave);
            const std::string next = store.NewToken();
            QVERIFY(!given.count(next));
            QCOMPARE(store.Saves(), std::size_t(2));
            for (const QJsonObject& entry : EntriesOf(file_, kPlace))
                QVERIFY(!given.count(entry.value("token").toString().toStdString()));
            QVERIFY(store.Drop(next));
        }
        QCOMPARE(EntriesOf(file_, kPlace).size(), std::size_t(0));
    }

private:
    std::unique_ptr<QTemporaryDir> folder_;
    fs::path file_;
};

QTEST_MAIN(KeptFencesTest)
#include "KeptFencesTest.moc"
