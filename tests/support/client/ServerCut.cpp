/*
 * Stops the fixture's app server from a watcher thread once a condition read through an
 * administrator session holds, then starts it again on the constructing thread. The thread polls
 * `due`, waits `delay`, sends the signal through StopServer and records whether the exit status
 * fits that signal. A 20 ms timer on the constructing thread sees stopped_ and calls StartServer,
 * which must run there. Finish joins the thread, restarts the server if the timer has not, and
 * reports a bad end once.
 */
#include "tests/support/client/ServerCut.h"

#include <QtGlobal>

#include <csignal>
#include <exception>
#include <string>
#include <utility>

namespace marlox::test {

ServerCut::ServerCut(ClientFixture& fixture, int signal,
                     std::function<bool(DbConnection& admin)> due, std::chrono::milliseconds poll,
                     std::chrono::milliseconds delay)
    : fixture_(fixture)
{
    // With signal 0 no thread is made, stopped_ is never set, and the timer restarts nothing.
    if (signal != 0)
        stopper_ = std::thread([this, signal, due = std::move(due), poll, delay] {
            auto admin = fixture_.AdminSql();
            // Once finished, `due` is asked once more: a stop that came due just before is made.
            for (bool last = finished_; !due(*admin); last = finished_) {
                if (last)
                    return;
                std::this_thread::sleep_for(poll);
            }
            std::this_thread::sleep_for(delay);
            const int status = fixture_.StopServer(signal);
            // SIGKILL ends it at once; any other signal must leave it ending cleanly.
            endedAsSent_ =
                signal == SIGKILL ? status == 128 + SIGKILL : status == 0 || status == 128 + signal;
            status_ = status;
            // The log tail is read now, before StartServer makes the tail that of the new server.
            if (!endedAsSent_)
                stoppedLog_ = fixture_.ServerLogTail();
            // stopped_ is set after status_ and the log are written, so whoever sees it also sees
            // them.
            stopped_ = true;
        });
    QObject::connect(&restart_, &QTimer::timeout, [this] {
        // restarted_ keeps the timer and Finish from both starting the server.
        if (stopped_ && !restarted_) {
            restarted_ = true;
            fixture_.StartServer();
        }
    });
    restart_.start(20);
}

ServerCut::~ServerCut()
{
    // StartServer may throw, and an exception leaving a destructor would end the program.
    try {
        Finish();
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    }
}

void ServerCut::Finish()
{
    // The timer is stopped first so it cannot restart the server while Finish does.
    restart_.stop();
    finished_ = true;
    if (stopper_.joinable())
        stopper_.join();
    if (stopped_ && !restarted_) {
        restarted_ = true;
        fixture_.StartServer();
    }
    // reported_ keeps a second Finish, such as the destructor's after an explicit call, from
    // reporting twice.
    if (stopped_ && !endedAsSent_ && !reported_) {
        reported_ = true;
        ClientFixture::ReportBadEnd("the cut marlox-appserver ended with status " +
                                    std::to_string(status_.load()) + "; the end of its log:\n" +
                                    stoppedLog_);
    }
}

}  // namespace marlox::test
