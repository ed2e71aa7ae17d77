// The owner-thread queue of the socket component: notifications that the poll thread, the name
// lookups and the worker threads produce are posted here and run on the thread that owns the
// socket, the way a hidden window's message loop would run them.
//
// Two kinds: TPlainEventQueue, which its owner drains itself (tests, servers, threads without a
// user interface), and TUiEventQueue, which hands every task to the user-interface hook of
// link/core/UiServices.h (the desktop client installs a Qt one, so the tasks run in Qt's loop).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace marlox {

/// Receives what a posted task throws; the queue never lets an exception out of its loop.
using TEventExceptionHandler = std::function<void(const std::exception& error)>;

class TSocketEventQueue {
public:
    virtual ~TSocketEventQueue() = default;

    /// Queues a task to run on the owner thread. Safe from any thread.
    virtual void Post(std::function<void()> task) = 0;
    /// True when called on the owner thread.
    virtual bool OnOwnerThread() const = 0;

    /// Replaces the receiver of exceptions thrown by tasks (by default they go to stderr).
    void SetExceptionHandler(TEventExceptionHandler handler);

protected:
    // The exception handler, shared with tasks that are still on their way when the queue goes.
    struct Guard {
        std::mutex lock;
        TEventExceptionHandler handler;
        /// Runs one task, handing what it throws to the handler.
        void Run(const std::function<void()>& task);
    };
    std::shared_ptr<Guard> guard_ = std::make_shared<Guard>();
};

/// A queue that the owner thread (the one that made it) drains with ProcessEvents or
/// WaitForEvents.
class TPlainEventQueue : public TSocketEventQueue {
public:
    TPlainEventQueue();

    void Post(std::function<void()> task) override;
    bool OnOwnerThread() const override;

    /// Runs every task queued so far (and those they queue); returns how many ran.
    std::size_t ProcessEvents();
    /// Waits up to `timeout` for a task, then runs what is queued; returns how many ran.
    std::size_t WaitForEvents(std::chrono::milliseconds timeout);
    /// Runs tasks until `done` answers true or `timeout` has passed; returns `done`'s last answer.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    std::thread::id owner_;
    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

/// A queue that posts through the current user-interface services to the user-interface thread;
/// the thread that makes it counts as that thread.
class TUiEventQueue : public TSocketEventQueue {
public:
    TUiEventQueue();

    void Post(std::function<void()> task) override;
    bool OnOwnerThread() const override;

private:
    std::thread::id owner_;
};

}  // namespace marlox
