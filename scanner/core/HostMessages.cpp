/*
 * Implements the host message queue, with two delivery modes that share one mutex. post queues a
 * message and then either signals the eventfd, once eventFd has switched delivery to the host's
 * thread, or starts the delivery thread on first use and wakes it. dispatch and deliverLoop take
 * messages under the lock, call the procedure with the lock released, and free each block
 * afterwards. clear drops what waits and returns delivery to the library's thread.
 */
#include "scanner/core/HostMessages.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

namespace marlox::kestrin::detail {

HostMessages::~HostMessages()
{
    if (thread_.joinable()) {
        // The stop request makes deliverLoop's wait return false; the join ensures no procedure
        // call is still running while members are destroyed.
        thread_.request_stop();
        thread_.join();
    }
}

void HostMessages::setProc(HostProc proc)
{
    std::lock_guard guard(lock_);
    proc_ = proc;
}

bool HostMessages::post(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                        TextBlock block)
{
    std::lock_guard guard(lock_);
    if (queue_.size() >= kMaxQueuedMessages)
        return false;
    queue_.push_back({window, message, wParam, lParam, std::move(block)});
    if (hostDispatch_) {
        uint64_t one = 1;
        // Each post adds one to the eventfd counter, which keeps the descriptor readable until
        // dispatch reads the counter back to zero.
        [[maybe_unused]] auto n = ::write(event_.get(), &one, sizeof one);
    } else {
        if (!thread_.joinable())
            thread_ = std::jthread([this](std::stop_token stop) { deliverLoop(stop); });
        ready_.notify_one();
    }
    return true;
}

void HostMessages::send(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    HostProc proc;
    {
        std::lock_guard guard(lock_);
        // The procedure is copied under the lock and called without it, so the host may post or
        // call back in.
        proc = proc_;
    }
    if (proc != nullptr)
        proc(window, message, wParam, lParam);
}

int HostMessages::eventFd()
{
    std::lock_guard guard(lock_);
    if (!event_) {
        event_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!event_)
            return -1;
    }
    hostDispatch_ = true;
    // Messages queued before the switch are signalled right away, so the host sees them on its
    // first poll.
    if (!queue_.empty()) {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(event_.get(), &one, sizeof one);
    }
    return event_.get();
}

int HostMessages::dispatch()
{
    std::deque<Pending> waiting;
    HostProc proc;
    {
        std::lock_guard guard(lock_);
        if (event_) {
            uint64_t count;
            // One read resets the counter. On an empty counter the nonblocking read fails, and
            // that failure is ignored.
            [[maybe_unused]] auto n = ::read(event_.get(), &count, sizeof count);
        }
        waiting.swap(queue_);
        proc = proc_;
    }
    for (auto& m : waiting) {
        if (proc != nullptr)
            proc(m.window, m.message, m.wParam, m.lParam);
        m.block.reset();
    }
    return static_cast<int>(waiting.size());
}

void HostMessages::clear()
{
    std::lock_guard guard(lock_);
    queue_.clear();
    hostDispatch_ = false;
    if (event_) {
        uint64_t count;
        [[maybe_unused]] auto n = ::read(event_.get(), &count, sizeof count);
    }
    ready_.notify_all();
}

void HostMessages::deliverLoop(std::stop_token stop)
{
    std::unique_lock guard(lock_);
    // The predicate stays false while hostDispatch_ is set, so after eventFd this thread delivers
    // nothing until clear.
    while (ready_.wait(guard, stop, [this] { return !hostDispatch_ && !queue_.empty(); })) {
        Pending m = std::move(queue_.front());
        queue_.pop_front();
        HostProc proc = proc_;
        guard.unlock();
        if (proc != nullptr)
            proc(m.window, m.message, m.wParam, m.lParam);
        m.block.reset();
        guard.lock();
    }
}

}  // namespace marlox::kestrin::detail
