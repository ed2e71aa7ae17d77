#pragma once
// A fixed set of worker threads that run queued jobs in order of arrival.
//
// Stop() (also run by the destructor) lets the running jobs finish, drops the jobs still
// waiting and joins every thread: no worker outlives the pool.
//
// A worker that runs out of jobs first watches the queue for a short while (one worker at a
// time) before it sleeps: a client that sends its next request as soon as it has the answer
// finds that worker awake, and the job starts without a thread wake-up.
#include <atomic>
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
    /// Watches the queue for a job for a short while, when no other worker does.
    void watchQueue();

    std::atomic<std::size_t> queued_{0};  ///< jobs_.size(), readable without the lock
    std::atomic<int> watching_{0};        ///< workers in watchQueue
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace marlox
