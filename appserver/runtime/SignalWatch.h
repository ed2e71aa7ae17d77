#pragma once
// Turns SIGTERM and SIGINT into a readable file descriptor (signalfd), so that no work runs in a
// signal handler. Create it first thing in main, before any thread starts: it blocks the signals
// for the calling thread, and threads started later inherit that mask.
#include <chrono>
#include <optional>

namespace marlox {

class SignalWatch {
public:
    /// Blocks SIGTERM and SIGINT and opens the descriptor. Throws std::system_error on failure.
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    /// Readable once a stop signal is pending (for poll/epoll loops).
    int Fd() const noexcept { return fd_; }

    /// Waits until a stop signal arrives, or `timeout` passes (nothing waits forever when given).
    /// Returns the signal number, or nothing on time-out.
    std::optional<int> Wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

private:
    int fd_ = -1;
};

/// "SIGTERM", "SIGINT" or "signal N".
const char* SignalName(int signal);

}  // namespace marlox
