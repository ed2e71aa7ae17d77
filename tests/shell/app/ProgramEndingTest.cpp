// The program's ending on SIGTERM and SIGINT: the signal closes the windows from the top down
// through their own closes (a box is answered as its Escape answers it, a modal window closes as
// by Escape and may finish its work in a wait that ends by itself), a page running work is
// stopped and waited for, and only then is the main window closed. The boxes shown while the
// program ends, with nobody to answer them, go to the log.
#include <QDialog>
#include <QPointer>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "shell/app/ProgramEnding.h"
#include "shell/pages/PageRegistry.h"
#include "shell/ui/ShellUi.h"
#include "tests/support/client/ProgramLog.h"

using namespace marlox;

namespace {

using Order = std::vector<std::string>;  // the steps seen, in order

// A page with a send run going: StopRun ends it a little later, as a run ends its request.
class RunningPage : public QWidget {
    Q_OBJECT
public:
    explicit RunningPage(Order& order) : order_(order) { setProperty(kPageBusyProperty, true); }
public slots:
    void StopRun()
    {
        order_.push_back("run stopped");
        QTimer::singleShot(300, this, [this] {
            order_.push_back("run ended");
            setProperty(kPageBusyProperty, false);
        });
    }

private:
    Order& order_;
};

// A modal window whose close first waits for its work in a window that ends by itself, then
// tells what it did in a box.
class WorkingDialog : public QDialog {
public:
    explicit WorkingDialog(Order& order) : order_(order) {}
    void done(int result) override
    {
        QProgressDialog wait(this);
        wait.setProperty(kEndsByItselfProperty, true);
        QTimer::singleShot(500, &wait, [&] {
            wait.done(QDialog::Accepted);
            // As on a loaded machine: events are handled before the wait's loop returns.
            QTest::qWait(300);
        });
        const int waited = CurrentShellUi()->ExecDialog(wait);
        order_.push_back(waited == QDialog::Accepted ? "work finished" : "work cut short");
        ShowMessage(QStringLiteral("以下人员的签到短信未发送：\n某人"), QStringLiteral("提示"));
        order_.push_back("window closed");
        QDialog::done(result);
    }

private:
    Order& order_;
};

}  // namespace

class ProgramEndingTest : public QObject {
    Q_OBJECT
private slots:
    void aSignalClosesTheWindowsFromTheTopDown_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("duringQuestion");
        QTest::newRow("SIGTERM during a question") << int(SIGTERM) << true;
        QTest::newRow("SIGINT during a question") << int(SIGINT) << true;
        // The operator closed the window; its wait for its work runs when the signal comes.
        QTest::newRow("SIGTERM during a close's wait") << int(SIGTERM) << false;
    }
    void aSignalClosesTheWindowsFromTheTopDown()
    {
        QFETCH(int, signal);
        QFETCH(bool, duringQuestion);
        const QString loggedBefore = test::LoggedText("ending");
        Order order;
        ScopedUi ui(std::make_shared<QtShellUi>());
        QWidget host;
        const QPointer<QWidget> pageHost(&host);
        PageRegistry pages(pageHost);
        pages.RegisterPage("mass", [&order] { return std::make_unique<RunningPage>(order); });
        QVERIFY(pages.OpenPage("mass"));
        int mainCloses = 0;
        TProgramEnding ending([&] {
            ++mainCloses;
            order.push_back("main closed");
        });

        WorkingDialog window(order);
        QTimer::singleShot(0, &window, [&] {
            QTimer::singleShot(0, &window, [&] {
                QTimer::singleShot(100, [signal] { std::raise(signal); });
                if (!duringQuestion) {
                    window.reject();
                    return;
                }
                const auto answer = ShowMessage(QStringLiteral("您确定要撤销该人员的签到吗？"),
                                                QStringLiteral("提示"), MessageIcon::Question,
                                                MessageButtons::OkCancel);
                order.push_back(answer == MessageAnswer::Ok ? "question: ok" : "question: cancel");
                // A second signal while the program ends changes nothing.
                std::raise(SIGINT);
            });
            CurrentShellUi()->ExecDialog(window);
        });
        QVERIFY(QTest::qWaitFor([&] { return mainCloses > 0; }, 30000));
        // A timer started now fires after the ending's steps would have come again (they are due
        // every 100 ms, and timers fire in the order they are due), however slow the machine.
        bool later = false;
        QTimer::singleShot(250, [&later] { later = true; });
        QVERIFY(QTest::qWaitFor([&] { return later; }, 30000));
        QCOMPARE(mainCloses, 1);
        Order expected{"work finished", "window closed", "run stopped", "run ended", "main closed"};
        if (duringQuestion)
            expected.insert(expected.begin(), "question: cancel");
        const auto joined = [](const Order& steps) {
            QStringList all;
            for (const std::string& step : steps)
                all << QString::fromStdString(step);
            return all.join(QStringLiteral(", "));
        };
        QCOMPARE(joined(order), joined(expected));
        // Each row adds its own lines to those of the rows before it.
        const QString logged = test::LoggedText("ending");
        const auto added = [&](const QString& line) {
            return logged.count(line) - loggedBefore.count(line);
        };
        QVERIFY2(added(QStringLiteral("signal %1: the program ends").arg(signal)) == 1,
                 qPrintable(logged));
        QVERIFY2(added(QStringLiteral("message at exit [提示] 以下人员的签到短信未发送：\n某人")) ==
                     1,
                 qPrintable(logged));
        QVERIFY2(added(QStringLiteral("signal %1 while ending").arg(SIGINT)) ==
                     (duringQuestion ? 1 : 0),
                 qPrintable(logged));
    }
};

QTEST_MAIN(ProgramEndingTest)
#include "ProgramEndingTest.moc"
