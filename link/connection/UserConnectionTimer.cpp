/*
 * Runs a timer procedure on its own thread each time an interval passes while the timer is
 * enabled. The thread and the owner share one State object: the thread only reads the switch,
 * clock, tag and procedure there, and waits on its condition variable so that Terminate can wake
 * it. Start must come before any call is made, and Terminate is safe to call more than once.
 */
#include "link/connection/UserConnectionTimer.h"

namespace marlox {

std::chrono::steady_clock::time_point TThreadTimer::State::Now() const
{
    // An empty Clock falls back to the steady clock, so tests can pass a clock of their own and
    // production code can pass none.
    return Clock ? Clock() : std::chrono::steady_clock::now();
}

TThreadTimer::TThreadTimer(TTimerProc TimerProc, std::chrono::milliseconds Interval,
                           std::uint32_t Tag, TTimerClock Clock)
    : FState(std::make_shared<State>())
{
    FState->TimerProc = std::move(TimerProc);
    FState->Interval = Interval;
    FState->Tag = Tag;
    FState->Clock = std::move(Clock);
}

TThreadTimer::~TThreadTimer()
{
    Terminate();
    if (FThread.joinable())
        FThread.detach();  // destroyed on its own thread: it ends by itself after the procedure
}

bool TThreadTimer::OnTimerThread() const
{
    std::lock_guard lock(FState->WaitLock);
    return FState->ThreadId == std::this_thread::get_id();
}

void TThreadTimer::Start()
{
    if (!FThread.joinable())
        FThread = std::thread(&TThreadTimer::Execute, FState);
}

void TThreadTimer::Terminate()
{
    {
        std::lock_guard lock(FState->WaitLock);
        FState->Terminated = true;
    }
    FState->Wake.notify_all();
    // Joining from the timer's own thread (from inside the procedure) would deadlock. That thread
    // is left to leave its loop on the next round.
    if (FThread.joinable() && !OnTimerThread())
        FThread.join();
}

void TThreadTimer::Execute(const std::shared_ptr<State>& stateRef)
{
    // Holding a copy keeps State alive even if the owning timer is destroyed while the procedure
    // runs.
    const std::shared_ptr<State> state = stateRef;  // our own reference
    bool wasEnabled = false;
    std::chrono::steady_clock::time_point lastTickCount = state->Now();
    {
        std::lock_guard lock(state->WaitLock);
        state->ThreadId = std::this_thread::get_id();
    }
    for (;;) {
        {
            std::unique_lock lock(state->WaitLock);
            // The wait doubles as the poll: it returns after kPollPeriod, or at once with true
            // once Terminated is set.
            if (state->Wake.wait_for(lock, kPollPeriod, [&] { return state->Terminated; }))
                return;
        }
        const bool enabled = state->Enabled.load();
        // On the first enabled round only the start is reset, so a re-enabled timer waits one full
        // interval again.
        if (enabled && !wasEnabled) {
            lastTickCount = state->Now();
        } else if (enabled) {
            const auto now = state->Now();
            // The absolute difference is used, so a clock reading earlier than the start still
            // gives a non-negative duration.
            const auto elapsed = now >= lastTickCount ? now - lastTickCount : lastTickCount - now;
            if (elapsed >= state->Interval) {
                if (state->TimerProc) {
                    state->InCall.store(true);
                    state->TimerProc(state->Enabled, state->Tag);
                    state->InCall.store(false);
                }
                // The start is taken after the call, so the time the procedure itself takes is not
                // counted toward the next interval.
                lastTickCount = state->Now();
            }
        }
        wasEnabled = enabled;
    }
}

}  // namespace marlox
