#pragma once
// Cuts the app server off in the middle of an operation and starts it again, for the tests of what
// the client says and keeps when its server goes away. A stopper thread polls `due` on a session
// of the database's administrator (it sees every session's statements) and, once it answers true
// and a `delay` later, ends the server with the signal; a timer on the GUI thread starts the server
// again 20 ms or so after that, while the operation's own event loop runs.
//
//     test::ServerCut cut(*fixture_, SIGKILL, [](DbConnection& admin) { return ...; });
//     button->click();
//     cut.Finish();
//     qInfo("stopped: %d", int(cut.Stopped()));
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "appserver/db/MariaDb.h"
#include "tests/support/client/ClientFixture.h"

namespace marlox::test {

class ServerCut {
public:
    /// Starts the restart timer and, unless `signal` is 0, the stopper thread, which asks `due`
    /// every `poll` until it answers true or the cut is finished.
    ServerCut(ClientFixture& fixture, int signal, std::function<bool(DbConnection& admin)> due,
              std::chrono::milliseconds poll = std::chrono::milliseconds(2),
              std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    /// Finishes the cut.
    ~ServerCut();
    ServerCut(const ServerCut&) = delete;
    ServerCut& operator=(const ServerCut&) = delete;

    /// Stops the timer and the polling, waits for the stopper thread, and starts the server when it
    /// was stopped and not yet started again; a server that did not end as its signal asks (a
    /// sanitizer's report at its stop, a crash) fails the running test function. Runs once.
    void Finish();
    /// Whether the server was stopped.
    bool Stopped() const { return stopped_; }

private:
    ClientFixture& fixture_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> endedAsSent_{false};
    std::atomic<int> status_{0};
    std::string stoppedLog_;  ///< the end of the log of a server that ended otherwise
    bool restarted_ = false;
    bool reported_ = false;
    QTimer restart_;
    std::thread stopper_;
};

}  // namespace marlox::test
