#include "appserver/task/WorkerPool.h"

#include <algorithm>
#include <chrono>

namespace marlox {

WorkerPool::WorkerPool(std::size_t threads)
{
    threads = std::max<std::size_t>(threads, 1);
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        threads_.emplace_back([this] { Run(); });
}

WorkerPool::~WorkerPool()
{
    Stop();
}

namespace {

// How long an idle worker watches the queue before it sleeps: longer than a client on this
// machine takes to read an answer and send its next request.
constexpr auto kWatchTime = std::chrono::microseconds(100);

}  // namespace

bool WorkerPool::Post(Job job)
{
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return false;
        jobs_.push_back(std::move(job));
        queued_.store(jobs_.size(), std::memory_order_release);
        // A watching worker takes the job; any the watcher cannot take wakes a sleeper. A
        // watcher that stops watching looks at the queue under the lock before it sleeps.
        wake = jobs_.size() > static_cast<std::size_t>(watching_.load(std::memory_order_acquire));
    }
    if (wake)
        wake_.notify_one();
    return true;
}

void WorkerPool::watchQueue()
{
    if (watching_.fetch_add(1, std::memory_order_acq_rel) != 0) {
        watching_.fetch_sub(1, std::memory_order_acq_rel);
        return;
    }
    const auto until = std::chrono::steady_clock::now() + kWatchTime;
    for (int round = 0; queued_.load(std::memory_order_acquire) == 0; ++round) {
        if (round % 64 == 63 && std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::yield();
    }
    watching_.fetch_sub(1, std::memory_order_acq_rel);
}

void WorkerPool::Stop()
{
    std::deque<Job> dropped;  // destroyed outside the lock
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable())
            t.join();
}

void WorkerPool::Run()
{
    for (;;) {
        Job job;
        if (queued_.load(std::memory_order_acquire) == 0)
            watchQueue();
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            queued_.store(jobs_.size(), std::memory_order_release);
        }
        job();
    }
}

}  // namespace marlox
