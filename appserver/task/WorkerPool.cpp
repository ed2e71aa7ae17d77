#include "appserver/task/WorkerPool.h"

#include <algorithm>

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

bool WorkerPool::Post(Job job)
{
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return false;
        jobs_.push_back(std::move(job));
        // Each queued job beyond the sleepers already signalled wakes one more, while any sleep.
        if (jobs_.size() > woken_ && sleeping_ > woken_) {
            ++woken_;
            wake = true;
        }
    }
    if (wake)
        wake_.notify_one();
    return true;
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
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!stopping_ && jobs_.empty()) {
            ++sleeping_;
            wake_.wait(lock);
            --sleeping_;
            // A signalled sleeper has woken (or another worker took its job meanwhile).
            if (woken_ > 0)
                --woken_;
        }
        if (stopping_)
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // the job's captures end outside the lock
        lock.lock();
    }
}

}  // namespace marlox
