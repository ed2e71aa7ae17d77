// The single-instance guard with real marlox processes (offscreen, each test with a runtime
// folder of its own for the lock and the socket, and for the settings and the log): a second start brings
// the first forward and ends; two starts at the same moment leave exactly one running; a lock
// left by a killed instance does not stop the next start.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "shell/startup/InstanceGuard.h"
#include "tests/support/Patience.h"

class InstanceGuardTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void cleanup()
    {
        for (auto& p : processes_) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        processes_.clear();
        dir_.reset();
    }

    void aSecondStartBringsTheFirstForwardAndEnds()
    {
        QProcess& first = Start();
        QVERIFY(WaitUntilGuarding());
        QProcess& second = Start();
        QVERIFY(second.waitForFinished(marlox::test::kPatienceMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(second.readAllStandardError().contains("its window was brought to the front"),
                 "the first instance did not answer");
        QCOMPARE(first.state(), QProcess::Running);
    }

    void twoStartsAtOnceLeaveExactlyOne()
    {
        QProcess& a = Start();
        QProcess& b = Start();
        // One of them ends soon; the other keeps waiting at its login.
        QTRY_VERIFY_WITH_TIMEOUT(a.state() == QProcess::NotRunning ||
                                     b.state() == QProcess::NotRunning,
                                 marlox::test::kPatienceMs);
        QProcess& ended = a.state() == QProcess::NotRunning ? a : b;
        QProcess& kept = &ended == &a ? b : a;
        QCOMPARE(ended.exitCode(), 0);
        // The other one guards: a further start brings it forward and ends.
        QVERIFY(WaitUntilGuarding());
        QVERIFY(BroughtForward(Start()));
        QCOMPARE(kept.state(), QProcess::Running);
    }

    void aKilledInstanceLeavesNoLock()
    {
        QProcess& first = Start();
        QVERIFY(WaitUntilGuarding());
        first.kill();
        QVERIFY(first.waitForFinished(5000));
        // Its socket is left behind, and nobody answers there.
        QVERIFY(QFileInfo::exists(SocketPath()));
        QVERIFY(!Listening());
        QProcess& next = Start();
        // The next one guards in its place (a new socket; a freed inode number may come back, so
        // only an answer tells it from the old one), and a further start brings it forward.
        QVERIFY(QTest::qWaitFor([&] { return Listening() || next.state() == QProcess::NotRunning; },
                                marlox::test::kPatienceMs));
        QCOMPARE(next.state(), QProcess::Running);
        QVERIFY(BroughtForward(Start()));
        QCOMPARE(next.state(), QProcess::Running);
    }

    // A later start during the login raises the login dialog only: the main window, not shown
    // yet, stays hidden; once shown it is brought forward.
    void aSecondStartLeavesAHiddenWindowHidden()
    {
        qputenv("XDG_RUNTIME_DIR", dir_->path().toLocal8Bit());
        const QString key = QStringLiteral("guard-test-hidden");
        marlox::TInstanceGuard first(key);
        QVERIFY(!first.AlreadyRunning());
        QWidget frmMain;
        first.SetWindow(&frmMain);
        QSignalSpy activated(&first, &marlox::TInstanceGuard::Activated);
        const auto secondStart = [&] {
            std::atomic<bool> done = false;
            bool answered = false;
            std::thread second([&] {
                marlox::TInstanceGuard guard(key);
                answered = guard.AlreadyRunning() && guard.Answered();
                done = true;
            });
            const bool ended =
                QTest::qWaitFor([&] { return done.load(); }, marlox::test::kPatienceMs);
            second.join();
            return ended && answered;
        };

        QVERIFY(secondStart());
        QCOMPARE(activated.count(), 1);
        QVERIFY(!frmMain.isVisible());

        frmMain.show();
        frmMain.showMinimized();
        QVERIFY(secondStart());
        QCOMPARE(activated.count(), 2);
        QVERIFY(frmMain.isVisible());
        QVERIFY(!frmMain.isMinimized());
    }

private:
    QProcess& Start()
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", dir_->path());
        env.insert("MARLOX_CONFIG_DIR", dir_->path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(dir_->path());
        p->start(QStringLiteral(MARLOX_CLIENT_PROGRAM), {});
        p->waitForStarted(marlox::test::kPatienceMs);
        processes_.push_back(std::move(p));
        return *processes_.back();
    }

    /// The path of the guard's socket in the test's runtime folder.
    QString SocketPath()
    {
        if (socketName_.isEmpty())
            socketName_ = QFileInfo(marlox::TInstanceGuard().ServerName()).fileName();
        return QDir(dir_->path()).filePath(socketName_);
    }

    /// The first instance holds its lock and listens on its socket.
    // A running instance takes a connection on its socket; one a killed instance left refuses it.
    bool Listening()
    {
        QLocalSocket socket;
        socket.connectToServer(SocketPath());
        return socket.waitForConnected(1000);
    }
    bool WaitUntilGuarding()
    {
        return QTest::qWaitFor([&] { return QFileInfo::exists(SocketPath()); },
                               marlox::test::kPatienceMs);
    }

    /// The guard's socket file's inode; 0 when there is none.

    /// Whether the start `p` ended at once, having brought a running instance forward.
    static bool BroughtForward(QProcess& p)
    {
        if (!p.waitForFinished(marlox::test::kPatienceMs))
            return false;
        const QByteArray told = p.readAllStandardError();
        if (p.exitCode() == 0 && told.contains("its window was brought to the front"))
            return true;
        qWarning("the further start: exit code %d, %s", p.exitCode(), told.constData());
        return false;
    }

    std::unique_ptr<QTemporaryDir> dir_;
    std::vector<std::unique_ptr<QProcess>> processes_;
    QString socketName_;  ///< the guard's socket file's name, read once
};

QTEST_MAIN(InstanceGuardTest)
#include "InstanceGuardTest.moc"
