// The task workers' pool: every job runs once, whether a worker is awake or asleep when it comes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "appserver/task/WorkerPool.h"
#include "tests/support/Patience.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;

using test::WaitFor;

// Posters pause between jobs for no time, briefly and long, so jobs meet busy workers, workers
// just going to sleep and sleeping ones.
TEST(WorkerPool, EveryJobRunsOnceAcrossBusyAndSleepingWorkers)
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

// A burst as large as the pool: every sleeper is woken, so the jobs run side by side rather than
// one after another.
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
            // Each job stays until all four have been inside at once: a pool that runs them one
            // after another never gets there, however slow the machine.
            const auto until = std::chrono::steady_clock::now() + 20s;
            while (most.load() < 4 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            --inside;
            ++done;
        });
    ASSERT_TRUE(WaitFor([&] { return done.load() == 4; }));
    EXPECT_EQ(most.load(), 4);
}

double CpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Workers between the jobs of a steady stream (a client's next request comes 50 us after its
// answer) wait without spinning: eight spinning workers would take at least one whole core,
// while sleeping ones take what the wake-ups cost (about half a core in a sanitizer build on a
// loaded machine). The posting thread's own time is left out.
TEST(WorkerPool, WorkersBetweenJobsDoNotSpin)
{
    WorkerPool pool(8);
    std::atomic<int> done{0};
    const auto start = std::chrono::steady_clock::now();
    const double processBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double postingBefore = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    int posted = 0;
    while (std::chrono::steady_clock::now() - start < 300ms) {
        pool.Post([&] { ++done; });
        ++posted;
        std::this_thread::sleep_for(50us);
    }
    const double posting = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - postingBefore;
    const double workers = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore - posting;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(WaitFor([&] { return done.load() == posted; }));
    EXPECT_LT(workers, wall) << posted << " jobs";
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
    // Released once the stop has begun (the pool refuses new jobs), however late that thread ran.
    ASSERT_TRUE(WaitFor([&] { return !pool.Post([] {}); }));
    release = true;
    stopper.join();
    EXPECT_EQ(ran.load(), 1);  // the running job finished, the waiting one was dropped
    EXPECT_FALSE(pool.Post([&] { ++ran; }));
}

}  // namespace
}  // namespace marlox
