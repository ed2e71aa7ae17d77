// A short, bounded busy wait for a peer's answer before a thread sleeps on its socket.
//
// Waking a sleeping thread costs tens of microseconds on a virtual machine whose idle processors
// halt, on the sender's side and on the sleeper's; an answer that takes about as long is caught
// sooner, and more cheaply, by watching the socket without sleeping. The wait adapts to the
// answers it sees: it lasts about as long as recent answers took and never longer than its cap;
// an answer slower than the cap halves it, so a peer that answers slowly costs next to no spin;
// only a few threads spin at once, the others sleep at once; nothing spins while more threads
// are runnable than the machine has processors (looked up every few milliseconds), so a busy
// machine keeps its processors for the work that is there; and a spinning thread that finds it
// was put off its processor stops at once and sleeps.
//
// One object serves every thread of a peer (a database's session pool, a process's task
// commits); its members may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace marlox {

/// How a spin tells that the machine is busy.
struct TSpinLoadWatch {
    /// Threads runnable on the machine now; by default read from /proc/loadavg (when it cannot be
    /// read, the machine counts as busy).
    std::function<unsigned()> runnable;
    /// A pause this long between two looks at the socket means the spinning thread lost its
    /// processor to another: the spin ends.
    std::chrono::microseconds putOff{50};
};

class TAnswerSpin {
public:
    using Clock = std::chrono::steady_clock;

    /// A wait of at most `cap`, by at most `spinners` (at least 1) threads at once.
    TAnswerSpin(std::chrono::microseconds cap, unsigned spinners, TSpinLoadWatch load = {});
    TAnswerSpin(const TAnswerSpin&) = delete;
    TAnswerSpin& operator=(const TAnswerSpin&) = delete;

    /// Watches `fd` without sleeping until it turns readable (bytes, its end or an error) or the
    /// budget, counted from `since` (when the request went out), has passed. True when it turned
    /// readable: the caller's read will not sleep. A wait that caught the answer has taught the
    /// budget already; after one that did not, tell Learn how long the answer took.
    bool Await(int fd, Clock::time_point since);

    /// Learns from an answer that came only after the spin gave up: `took` from the request's
    /// departure to the answer. An answer within the cap makes the budget cover it next time; a
    /// slower one halves the budget.
    void Learn(Clock::duration took);

    /// How long the next wait may spin at most.
    std::chrono::nanoseconds Budget() const
    {
        return std::chrono::nanoseconds(budget_.load(std::memory_order_relaxed));
    }

    /// The largest budget.
    std::chrono::nanoseconds Cap() const noexcept { return cap_; }

    /// How often the machine's load is looked at, at most.
    static constexpr std::chrono::milliseconds kLoadCheckEvery{10};

private:
    // Whether the machine has processors to spare; looks at its load when the last look is old.
    bool MachineHasRoom(Clock::time_point now);

    const std::chrono::nanoseconds cap_;
    const unsigned maxSpinners_;
    const unsigned processors_;
    const TSpinLoadWatch load_;
    std::atomic<std::int64_t> budget_;  // nanoseconds
    std::atomic<unsigned> spinners_{0};
    std::atomic<Clock::rep> nextLoadCheck_{0};  // on the clock's own scale
    std::atomic<bool> busy_{false};             // what the last look at the load found
};

}  // namespace marlox
