// A short, bounded busy wait for a peer's answer before a thread sleeps on its socket.
//
// Waking a sleeping thread costs tens of microseconds on a virtual machine whose idle processors
// halt, on the sender's side and on the sleeper's; an answer that takes about as long is caught
// sooner, and more cheaply, by watching the socket without sleeping. That pays only where the
// spinning thread has a processor to itself while the peer works on another and a third is left
// for the rest of the work: the spin runs only when the process may use at least three
// processors (its affinity mask, and its cgroup's CPU quota where one is set, both read once),
// by at most two threads fewer than it has. On one or two processors nothing spins: there the
// spinner takes the processor the peer, or the thread that reads the answer next, is waiting
// for. The wait adapts to the answers it sees: it lasts about as
// long as recent answers took and never longer than its cap; an answer slower than the cap halves
// it, so a peer that answers slowly costs next to no spin; and a spinning thread that finds it
// was put off its processor stops at once and sleeps.
//
// One object serves every thread of a peer (a database's session pool, a process's task
// commits); its members may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace marlox {

/// The processors a process may run on.
struct TProcessorShare {
    /// Processors in its affinity mask.
    unsigned affinity = 1;
    /// Its cgroup's CPU quota in processors' worth of time; nothing when unlimited.
    std::optional<double> quota;
};

/// This process's share, read on the first call (sched_getaffinity and the cgroup v2 "cpu.max"
/// of the process's cgroup and of those above it).
const TProcessorShare& OwnProcessorShare();

/// The quota a cgroup v2 "cpu.max" text states ("<quota> <period>"), in processors; nothing for
/// "max" (no quota) or a text that does not read.
std::optional<double> ParseCpuMax(std::string_view text);

/// The smallest quota on the way from the cgroup a "/proc/self/cgroup" text names (its v2 line,
/// "0::<path>") up to the root of the hierarchy mounted at `mount`; nothing when none is set.
std::optional<double> CgroupQuota(const std::filesystem::path& mount, std::string_view selfCgroup);

/// The whole processors of a share: its affinity, or its quota rounded down when that is less.
unsigned WholeProcessors(const TProcessorShare& share);

/// How many threads may spin at once for a wish of `wanted`: at most the whole processors of the
/// share less two, so none on one or two.
unsigned SpinnersFor(const TProcessorShare& share, unsigned wanted);

struct TSpinSettings {
    /// The processors the spin may count on; by default this process's own.
    std::optional<TProcessorShare> processors{};
    /// A pause this long between two looks at the socket means the spinning thread lost its
    /// processor to another: the spin ends.
    std::chrono::microseconds putOff{50};
    /// Whether the spin runs at all until Allow says otherwise.
    bool allowed = true;
};

class TAnswerSpin {
public:
    using Clock = std::chrono::steady_clock;

    /// A wait of at most `cap`, by at most `spinners` threads at once, fewer when the processors
    /// are few (SpinnersFor).
    TAnswerSpin(std::chrono::microseconds cap, unsigned spinners, TSpinSettings settings = {});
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

    /// Switches the spin on or off; off, Await returns at once.
    void Allow(bool allowed) noexcept { allowed_.store(allowed, std::memory_order_relaxed); }
    bool Allowed() const noexcept { return allowed_.load(std::memory_order_relaxed); }

    /// How many threads may spin at once (0: none ever does).
    unsigned Spinners() const noexcept { return maxSpinners_; }

    /// How long the next wait may spin at most.
    std::chrono::nanoseconds Budget() const
    {
        return std::chrono::nanoseconds(budget_.load(std::memory_order_relaxed));
    }

    /// The largest budget.
    std::chrono::nanoseconds Cap() const noexcept { return cap_; }

private:
    const std::chrono::nanoseconds cap_;
    const unsigned maxSpinners_;
    const std::chrono::microseconds putOff_;
    std::atomic<bool> allowed_;
    std::atomic<std::int64_t> budget_;  // nanoseconds
    std::atomic<unsigned> spinners_{0};
};

}  // namespace marlox
