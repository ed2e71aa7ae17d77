#include "shell/app/ProgramEnding.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <iterator>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

#include "shell/log/LogWriter.h"
#include "shell/pages/PageRegistry.h"
#include "shell/ui/ShellUi.h"

namespace marlox {
namespace {

constexpr std::string_view kTag = "ending";

/// The writing end of the watcher's socket pair. A signal handler can reach nothing else: a
/// lock-free atomic is safe to read there.
std::atomic<int> gSignalWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void OnTerminationSignal(int signal)
{
    const int saved = errno;
    const int fd = gSignalWriteEnd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

constexpr int kSignals[] = {SIGTERM, SIGINT};

/// Sets the handling of `signal`; returns the one it had.
TTerminationSignals::Handler Handle(int signal, TTerminationSignals::Handler handler)
{
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, &previous);
    return previous.sa_handler;
}

/// The services while the program ends by a signal: nobody answers a box, so its text goes to
/// the log and it takes the answer that changes nothing (OK, or Cancel / No to a question).
class UnattendedShellUi final : public ShellUi {
public:
    explicit UnattendedShellUi(std::shared_ptr<ShellUi> inner) : inner_(std::move(inner)) {}

    MessageAnswer ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                              MessageButtons buttons) override
    {
        const std::string line =
            "message at exit [" + std::string(caption) + "] " + std::string(text);
        if (icon == MessageIcon::Error || icon == MessageIcon::Warning)
            Log().Error(line, kTag);
        else
            Log().Warning(line, kTag);
        return QuietAnswer(buttons);
    }
    void ProcessMessages() override { inner_->ProcessMessages(); }
    void PostToUiThread(std::function<void()> task) override
    {
        inner_->PostToUiThread(std::move(task));
    }
    int ExecDialog(QDialog& dialog) override { return inner_->ExecDialog(dialog); }
    QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        return {};
    }
    QString SaveFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        return {};
    }
    QString ExistingFolder(QWidget*, const QString&, const QString&) override { return {}; }
    bool OpenDocument(const QString&) override { return false; }
    void BeginBusy() override { inner_->BeginBusy(); }
    void EndBusy() override { inner_->EndBusy(); }

private:
    std::shared_ptr<ShellUi> inner_;
};

}  // namespace

TTerminationSignals::TTerminationSignals(std::function<void(int)> received)
    : received_(std::move(received))
{
    if (gSignalWriteEnd.load() >= 0)
        throw std::logic_error("one termination signal watcher at a time");
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) {
        // The program runs on; the signals keep their default handling.
        Log().Error(std::string("no termination signal watch: socketpair: ") + std::strerror(errno),
                    kTag);
        fds_[0] = fds_[1] = -1;
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fds_[1], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TTerminationSignals::Read);
    gSignalWriteEnd.store(fds_[0]);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        previous_[i] = Handle(kSignals[i], OnTerminationSignal);
        // A signal the starting process ignores stays ignored (a job started in the background
        // of a script ignores SIGINT: the script ends it with SIGTERM).
        if (previous_[i] == SIG_IGN)
            Handle(kSignals[i], SIG_IGN);
    }
}

TTerminationSignals::~TTerminationSignals()
{
    if (fds_[0] < 0)
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        Handle(kSignals[i], previous_[i]);
    gSignalWriteEnd.store(-1);
    notifier_.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void TTerminationSignals::Read()
{
    unsigned char signal = 0;
    while (::read(fds_[1], &signal, 1) == 1)
        received_(signal);
}

TProgramEnding::TProgramEnding(std::function<void()> closeMain)
    : closeMain_(std::move(closeMain)), signals_([this](int signal) { Begin(signal); })
{
    steps_.setInterval(100);
    connect(&steps_, &QTimer::timeout, this, &TProgramEnding::Step);
}

TProgramEnding::~TProgramEnding() = default;

void TProgramEnding::Begin(int signal)
{
    if (ending_) {
        Log().Warning("signal " + std::to_string(signal) +
                          " while ending: the windows' work on its way is still finished",
                      kTag);
        return;
    }
    ending_ = true;
    Log().Warning("signal " + std::to_string(signal) + ": the program ends as its windows close",
                  kTag);
    InstallUi(std::make_shared<UnattendedShellUi>(CurrentShellUi()));
    steps_.start();
}

void TProgramEnding::Step()
{
    // A window's close runs (it may wait for its own work in a nested loop): nothing else now.
    if (stepping_)
        return;
    stepping_ = true;
    const struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{stepping_};

    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        return;
    }
    // A window that ends by itself is waited for until it is gone, not only while it shows: the
    // close that opened it runs on after it ends (its loop may still handle this step), and
    // closing the window under that close would run the close a second time.
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->property(kEndsByItselfProperty).toBool())
            return;  // it ends within its own bound
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (modal != closing_) {
            closing_ = modal;
            closeTries_ = 0;
        }
        // Closed as the operator closes it; one that refuses is ended as a dialog is.
        if (++closeTries_ == 1 || !qobject_cast<QDialog*>(modal))
            modal->close();
        else
            static_cast<QDialog*>(modal)->done(QDialog::Rejected);
        return;
    }
    std::vector<QWidget*> busy;
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->property(kPageBusyProperty).toBool())
            busy.push_back(widget);
    if (!busy.empty()) {
        if (!stopAsked_) {
            stopAsked_ = true;
            for (QWidget* page : busy)
                if (page->metaObject()->indexOfMethod("StopRun()") >= 0)
                    QMetaObject::invokeMethod(page, "StopRun", Qt::DirectConnection);
        }
        return;  // the run ends, and records what it did, before the window goes
    }
    steps_.stop();
    Log().Warning("the windows are closed: the program ends", kTag);
    if (closeMain_)
        closeMain_();
    QCoreApplication::quit();
}

}  // namespace marlox
