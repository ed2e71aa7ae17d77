#pragma once
// Ending the program on SIGTERM or SIGINT (Ctrl-C in a terminal) the way an operator ends it:
// every window is closed through its own close, so that a window with work on its way (the
// desk's sign-in notices, a mass page's run) finishes or records that work within its own bound
// before the session ends. Nobody sits at the screen then: the messages the closes give are
// written to the log instead of waiting in boxes.
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>

class QWidget;

namespace marlox {

/// Dynamic property of a modal dialog that ends by itself within a bound (the desk's notice
/// wait): the ending waits until it is gone instead of closing it or the window under it.
inline constexpr const char* kEndsByItselfProperty = "marloxEndsByItself";

/// Turns SIGTERM and SIGINT into a call on the user-interface thread: the handlers only write
/// the signal's number into a socket pair, whose reading end a socket notifier watches. One
/// watcher at a time; the signals get their earlier handling back when it goes. A signal ignored
/// at start stays ignored.
class TTerminationSignals : public QObject {
    Q_OBJECT
public:
    using Handler = void (*)(int);

    explicit TTerminationSignals(std::function<void(int signal)> received);
    ~TTerminationSignals() override;
    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;

private:
    void Read();

    int fds_[2] = {-1, -1};
    Handler previous_[2] = {};  ///< SIGTERM's and SIGINT's handling before.
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void(int)> received_;
};

/// The ordered ending after a termination signal. Step by step, each from the event loop so
/// that the window closed last unwinds first: an open drop-down or menu is closed; the topmost
/// modal window is closed as the operator's Escape would close it (its close runs, and may
/// wait for its own work); a page with a run going (kPageBusyProperty) is asked to stop through
/// its slot StopRun, when it has one, and is waited for; then `closeMain` closes the main window
/// without asking, and the program quits.
class TProgramEnding : public QObject {
    Q_OBJECT
public:
    explicit TProgramEnding(std::function<void()> closeMain);
    ~TProgramEnding() override;

    /// Starts the ending (a second call only logs it).
    void Begin(int signal);
    bool Ending() const noexcept { return ending_; }

private:
    void Step();

    std::function<void()> closeMain_;
    TTerminationSignals signals_;
    QTimer steps_;
    bool ending_ = false;
    bool stepping_ = false;      ///< A close runs now; its own waits must not be cut short.
    bool stopAsked_ = false;     ///< The busy pages were asked to stop.
    QPointer<QWidget> closing_;  ///< The modal window closed last, and how often.
    int closeTries_ = 0;
};

}  // namespace marlox
