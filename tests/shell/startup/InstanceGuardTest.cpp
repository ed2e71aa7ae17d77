// The single-instance guard with real marlox processes (offscreen, each test with a runtime
// folder of its own for the lock and the socket, and for the settings and the log): a second start brings
// the first forward and ends; two starts at the same moment leave exactly one running; a lock
// left by a killed instance does not stop the next start.
#include <QDir>
#include <QFileInfo>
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
        QTest::qWait(1000);
        const int running =
            (a.state() == QProcess::Running ? 1 : 0) + (b.state() == QProcess::Running ? 1 : 0);
        QCOMPARE(running, 1);
        QProcess& ended = a.state() == QProcess::NotRunning ? a : b;
        QCOMPARE(ended.exitCode(), 0);
    }

    void aKilledInstanceLeavesNoLock()
    {
        QProcess& first = Start();
        QVERIFY(WaitUntilGuarding());
        first.kill();
        QVERIFY(first.waitForFinished(5000));
        QProcess& next = Start();
        QTest::qWait(1500);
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

    /// The first instance holds its lock and listens on its socket.
    bool WaitUntilGuarding()
    {
        const QString socket =
            QDir(dir_->path())
                .filePath(QFileInfo(marlox::TInstanceGuard().ServerName()).fileName());
        return QTest::qWaitFor([&] { return QFileInfo::exists(socket); },
                               marlox::test::kPatienceMs);
    }

    std::unique_ptr<QTemporaryDir> dir_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

QTEST_MAIN(InstanceGuardTest)
#include "InstanceGuardTest.moc"
