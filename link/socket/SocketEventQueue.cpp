/*
 * Implements the two owner-thread queues; each task of either kind runs through the shared
 * Guard::Run. Guard::Run catches std::exception and passes it to the handler from
 * SetExceptionHandler, or to stderr when none is set. TPlainEventQueue keeps tasks in a
 * mutex-guarded deque that its owner drains. TUiEventQueue forwards each task to
 * CurrentUi()->PostToUiThread. For both, the owner is the thread that constructed the queue.
 */
#include "link/socket/SocketEventQueue.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "link/core/UiServices.h"

namespace marlox {

void TSocketEventQueue::SetExceptionHandler(TEventExceptionHandler handler)
{
    std::lock_guard lock(guard_->lock);
    guard_->handler = std::move(handler);
}

void TSocketEventQueue::Guard::Run(const std::function<void()>& task)
{
    // Only exceptions derived from std::exception are caught here.
    try {
        task();
    } catch (const std::exception& e) {
        // The handler is copied under the lock and called after it is released. A handler may
        // therefore call SetExceptionHandler without blocking on the same non-recursive mutex.
        TEventExceptionHandler copy;
        {
            std::lock_guard held(lock);
            copy = handler;
        }
        auto& handler = copy;
        if (handler)
            handler(e);
        else
            std::cerr << "socket event: " << e.what() << '\n';
    }
}

// ---- Plain queue --------------------------------------------------------------------------

TPlainEventQueue::TPlainEventQueue() : owner_(std::this_thread::get_id()) {}

void TPlainEventQueue::Post(std::function<void()> task)
{
    {
        std::lock_guard lock(lock_);
        tasks_.push_back(std::move(task));
    }
    // Notifying after the lock is released means a woken WaitForEvents does not at once block on
    // lock_.
    posted_.notify_all();
}

bool TPlainEventQueue::OnOwnerThread() const
{
    return std::this_thread::get_id() == owner_;
}

std::size_t TPlainEventQueue::ProcessEvents()
{
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            // The lock is held only to pop one task, and the task runs unlocked. It may Post more
            // tasks, and this loop runs those too before it returns.
            std::lock_guard lock(lock_);
            if (tasks_.empty())
                return ran;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        guard_->Run(task);
        ++ran;
    }
}

std::size_t TPlainEventQueue::WaitForEvents(std::chrono::milliseconds timeout)
{
    {
        std::unique_lock lock(lock_);
        // The predicate covers spurious wakeups and tasks posted before the wait began. On timeout
        // the deque is still empty, and ProcessEvents returns 0.
        posted_.wait_for(lock, timeout, [this] { return !tasks_.empty(); });
    }
    return ProcessEvents();
}

bool TPlainEventQueue::RunUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout)
{
    // The deadline is fixed once. Each wait is at most 5 ms so done is rechecked often: with 12 ms
    // left it waits 5, with 3 ms left it waits 3. A zero timeout returns true only if done holds
    // after the first drain.
    const auto until = std::chrono::steady_clock::now() + timeout;
    ProcessEvents();
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return false;
        WaitForEvents(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(until - now),
                               std::chrono::milliseconds(5)));
    }
    return true;
}

// ---- User-interface queue -----------------------------------------------------------------

TUiEventQueue::TUiEventQueue() : owner_(std::this_thread::get_id()) {}

void TUiEventQueue::Post(std::function<void()> task)
{
    // The task captures the shared guard_, so it can still run and report exceptions after this
    // queue object is gone.
    CurrentUi()->PostToUiThread([guard = guard_, task = std::move(task)] { guard->Run(task); });
}

bool TUiEventQueue::OnOwnerThread() const
{
    return std::this_thread::get_id() == owner_;
}

}  // namespace marlox
