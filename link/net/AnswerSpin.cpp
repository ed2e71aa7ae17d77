#include "link/net/AnswerSpin.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace marlox {
namespace {

// Threads runnable on the machine now (the fourth field of /proc/loadavg, "running/total"); a
// large number when it cannot be read, so that nothing spins.
unsigned RunnableThreads()
{
    constexpr unsigned kUnknown = 1u << 20;
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kUnknown;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return kUnknown;
    text[n] = '\0';
    const char* p = text;
    for (int field = 0; field < 3; ++field) {
        while (*p != '\0' && *p != ' ')
            ++p;
        while (*p == ' ')
            ++p;
    }
    char* end = nullptr;
    const unsigned long running = std::strtoul(p, &end, 10);
    return end != p && *end == '/' ? static_cast<unsigned>(std::min(running, 1ul << 20)) : kUnknown;
}

}  // namespace

TAnswerSpin::TAnswerSpin(std::chrono::microseconds cap, unsigned spinners, TSpinLoadWatch load)
    : cap_(std::max(cap, std::chrono::microseconds::zero())), maxSpinners_(std::max(spinners, 1u)),
      processors_(std::max(std::thread::hardware_concurrency(), 1u)),
      load_{load.runnable ? std::move(load.runnable) : RunnableThreads, load.putOff},
      budget_(cap_.count())
{}

bool TAnswerSpin::MachineHasRoom(Clock::time_point now)
{
    Clock::rep next = nextLoadCheck_.load(std::memory_order_relaxed);
    if (now.time_since_epoch().count() >= next &&
        nextLoadCheck_.compare_exchange_strong(
            next, (now + kLoadCheckEvery).time_since_epoch().count(), std::memory_order_relaxed)) {
        // The looking thread counts among the runnable ones; a processor is idle, or is about
        // to be, unless more want one than there are.
        busy_.store(load_.runnable() > processors_, std::memory_order_relaxed);
    }
    return !busy_.load(std::memory_order_relaxed);
}

bool TAnswerSpin::Await(int fd, Clock::time_point since)
{
    const auto budget = Budget();
    if (budget <= std::chrono::nanoseconds::zero() || fd < 0)
        return false;
    if (!MachineHasRoom(Clock::now()))
        return false;
    if (spinners_.fetch_add(1, std::memory_order_relaxed) >= maxSpinners_) {
        spinners_.fetch_sub(1, std::memory_order_relaxed);
        return false;  // enough threads spin already: this one sleeps
    }
    auto now = Clock::now();
    const auto end = since + budget;
    pollfd watched{fd, POLLIN, 0};
    bool ready = false;
    for (;;) {
        const int n = ::poll(&watched, 1, 0);
        if (n != 0) {
            ready = n > 0;  // a failed poll leaves the verdict to the caller's read
            break;
        }
        const auto last = now;
        now = Clock::now();
        if (now - last >= load_.putOff)
            break;  // another thread had the processor meanwhile: sleep instead
        if (now >= end)
            break;
    }
    spinners_.fetch_sub(1, std::memory_order_relaxed);
    return ready;
}

void TAnswerSpin::Learn(Clock::duration took)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took);
    if (ns <= cap_) {
        // Next time the spin covers an answer as slow as this one, with a quarter to spare.
        budget_.store(std::min(cap_, ns + ns / 4).count(), std::memory_order_relaxed);
        return;
    }
    budget_.store(Budget().count() / 2, std::memory_order_relaxed);
}

}  // namespace marlox
