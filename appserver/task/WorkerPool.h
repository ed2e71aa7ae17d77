#pragma once
// A fixed set of worker threads that run queued jobs in order of arrival.
//
// Stop() (also run by the destructor) lets the running jobs finish, drops the jobs still
// waiting and joins every thread: no worker outlives the pool.
//
// Idle workers sleep on a condition variable (a futex wait): an idle server costs no CPU, and a
// loaded machine keeps its cores for the work that is there. A job wakes one sleeper unless the
// sleepers woken before it and not yet running are as many as the waiting jobs.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace marlox {

class WorkerPool {
public:
    using Job = std::function<void()>;

    /// Starts `threads` workers (at least one).
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// Queues a job; false (and the job dropped) once the pool is stopping.
    bool Post(Job job);

    /// Finishes the running jobs, drops the waiting ones and joins the workers.
    void Stop();

    std::size_t Size() const noexcept { return threads_.size(); }

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;      ///< guarded by mutex_
    std::size_t sleeping_ = 0;  ///< guarded by mutex_: workers waiting on wake_
    std::size_t woken_ = 0;     ///< guarded by mutex_: sleepers signalled that have not run yet
    bool stopping_ = false;     ///< guarded by mutex_
    std::vector<std::thread> threads_;
};

}  // namespace marlox
