// The task workers' pool: every job runs once, whether a worker is watching the queue or asleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "appserver/task/WorkerPool.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;

template <class Done>
bool WaitFor(Done done)
{
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// Posters pause between jobs for no time, inside the watch window and well past it, so jobs meet
// a watching worker, a worker that is just giving up and sleeping workers.
TEST(WorkerPool, EveryJobRunsOnceAcrossWatchAndSleep)
{
    WorkerPool pool(4);
    constexpr int kPosters = 4, kJobsEach = 200;
    std::vector<std::atomic<int>> runs(kPosters * kJobsEach);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int j = 0; j < kJobsEach; ++j) {
                ASSERT_TRUE(pool.Post([&runs, at = p * kJobsEach + j] { ++runs[at]; }));
                if (j % 3 == 1)
                    std::this_thread::sleep_for(std::chrono::microseconds(50 + p * 20));
                else if (j % 3 == 2)
                    std::this_thread::sleep_for(400us);
            }
        });
    for (auto& t : posters)
        t.join();
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& r : runs)
            if (r.load() == 0)
                return false;
        return true;
    }));
    pool.Stop();
    for (std::size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(runs[i].load(), 1) << "job " << i;
}

// A burst larger than the pool while one worker watches: the others are woken, so the jobs run
// side by side rather than one after another on the watcher.
TEST(WorkerPool, ABurstWakesSleepingWorkers)
{
    WorkerPool pool(4);
    std::this_thread::sleep_for(5ms);  // every worker asleep or watching
    std::atomic<int> inside{0}, most{0}, done{0};
    for (int j = 0; j < 4; ++j)
        pool.Post([&] {
            const int now = ++inside;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(50ms);
            --inside;
            ++done;
        });
    ASSERT_TRUE(WaitFor([&] { return done.load() == 4; }));
    EXPECT_EQ(most.load(), 4);
}

TEST(WorkerPool, StopDropsWaitingJobsAndRefusesNewOnes)
{
    WorkerPool pool(1);
    std::atomic<bool> started{false}, release{false};
    std::atomic<int> ran{0};
    pool.Post([&] {
        started = true;
        while (!release.load())
            std::this_thread::sleep_for(1ms);
        ++ran;
    });
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
    pool.Post([&] { ++ran; });
    std::thread stopper([&] { pool.Stop(); });
    std::this_thread::sleep_for(20ms);
    release = true;
    stopper.join();
    EXPECT_EQ(ran.load(), 1);  // the running job finished, the waiting one was dropped
    EXPECT_FALSE(pool.Post([&] { ++ran; }));
}

}  // namespace
}  // namespace marlox
