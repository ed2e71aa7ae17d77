#pragma once
// How long a test waits for something that should happen at once: long enough for a machine
// loaded to several times its processors, so a wait is never a speed check. A test that wants a
// figure belongs in bench/.
#include <chrono>
#include <thread>

namespace marlox::test {

/// The longest wait for something that should happen at once.
inline constexpr std::chrono::seconds kPatience{30};
/// kPatience in milliseconds, for the QTRY_*_WITH_TIMEOUT macros.
inline constexpr int kPatienceMs = 30'000;

/// Waits (in real time, up to kPatience) until `done` holds; false when it never did.
template <class Pred>
bool WaitFor(Pred done)
{
    const auto limit = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace marlox::test
