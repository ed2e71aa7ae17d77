// Helpers of the connection tests: the login tests' transfer key, a clock the test moves, waiting
// for something that should happen at once, and a counter of the connection's events.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "link/connection/UserConnection.h"
#include "tests/support/Patience.h"

namespace marlox::test {

inline constexpr const char* kLoginTestKey = "Login-Test-Key-0123456";

/// A monotonic clock that moves only when the test says so.
class ManualClock {
public:
    std::chrono::steady_clock::time_point Now() const { return now_.load(); }
    void Advance(std::chrono::steady_clock::duration d) { now_.store(now_.load() + d); }
    std::function<std::chrono::steady_clock::time_point()> Function()
    {
        return [this] { return Now(); };
    }

private:
    std::atomic<std::chrono::steady_clock::time_point> now_{
        std::chrono::steady_clock::time_point{} + std::chrono::hours(1)};
};

/// Counts the connection's events.
struct EventCounter {
    std::atomic<int> success{0}, fail{0}, disconnect{0}, heartbeat{0};
    void Attach(TUserConnection& c)
    {
        c.SetOnConnectSuccess([this](TUserConnection&) { ++success; });
        c.SetOnConnectFail([this](TUserConnection&) { ++fail; });
        c.SetOnDisconnect([this](TUserConnection&) { ++disconnect; });
        c.SetOnHeartbeat([this](TUserConnection&) { ++heartbeat; });
    }
};

}  // namespace marlox::test
