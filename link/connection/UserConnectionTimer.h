// The timer thread of the user connection's heartbeat.
//
// The thread polls every 5 ms: when the timer is enabled and was already enabled on the round
// before, and at least the interval has passed (on the connection's clock) since the last call,
// it calls the timer procedure and then takes the time after the call as the new start. When the
// timer has just become enabled, the start is set to now, so the first call comes one full
// interval after enabling. The procedure may disable and enable the timer itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace marlox {

/// The procedure a timer calls, on the timer's thread, with the timer's enabled switch (which it
/// may turn off and on) and the timer's tag.
using TTimerProc = std::function<void(std::atomic<bool>& Enabled, std::uint32_t Tag)>;
/// The clock a timer measures its interval on (monotonic).
using TTimerClock = std::function<std::chrono::steady_clock::time_point()>;

class TThreadTimer {
public:
    /// How often the thread looks at the clock.
    static constexpr std::chrono::milliseconds kPollPeriod{5};

    /// A disabled timer; the thread starts with Start(). `Clock` defaults to the steady clock.
    TThreadTimer(TTimerProc TimerProc, std::chrono::milliseconds Interval, std::uint32_t Tag,
                 TTimerClock Clock = {});
    /// Terminates the thread and waits for it (unless called on the timer's own thread, which
    /// is then left to end by itself).
    ~TThreadTimer();
    TThreadTimer(const TThreadTimer&) = delete;
    TThreadTimer& operator=(const TThreadTimer&) = delete;

    /// Starts the thread; a second call does nothing.
    void Start();
    /// Asks the thread to end and waits until it has (a running call of the procedure ends
    /// first). Called on the timer's own thread it only asks.
    void Terminate();

    bool Enabled() const noexcept { return FState->Enabled.load(); }
    void SetEnabled(bool Value) noexcept { FState->Enabled.store(Value); }

    /// True while the procedure runs.
    bool InCall() const noexcept { return FState->InCall.load(); }
    /// True when called on the timer's own thread (from inside the procedure).
    bool OnTimerThread() const;

private:
    // What the thread touches lives here, shared with the thread, so that a timer destroyed on
    // its own thread (from inside the procedure) leaves the ending thread nothing dangling.
    struct State {
        TTimerProc TimerProc;
        std::chrono::milliseconds Interval;
        std::uint32_t Tag;
        TTimerClock Clock;
        std::atomic<bool> Enabled{false};
        std::atomic<bool> InCall{false};
        std::mutex WaitLock;  // guards Terminated for the wake-up
        std::condition_variable Wake;
        bool Terminated = false;
        std::thread::id ThreadId;  // the timer's thread, under WaitLock

        std::chrono::steady_clock::time_point Now() const;
    };
    static void Execute(const std::shared_ptr<State>& state);

    std::shared_ptr<State> FState;
    std::thread FThread;
};

}  // namespace marlox
