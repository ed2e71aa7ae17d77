#pragma once
// A server program run as a child process with "--config <file>", its stderr captured.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace marlox::test {

class ServerProcess {
public:
    /// Starts `program --config config`; with `stopWithParent` the child also gets SIGTERM when
    /// the thread that started it ends (a crashed test leaves no server behind). Throws
    /// std::runtime_error when it cannot be started.
    ServerProcess(const std::filesystem::path& program, const std::filesystem::path& config,
                  bool stopWithParent = false);
    /// Stops a child still running with SIGTERM and waits for it.
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    /// The whole log read so far, read on until it holds `marker` or the child closes stderr
    /// (or nothing arrives for a minute, a limit for hung programs rather than a timing check).
    const std::string& ReadUntil(std::string_view marker);

    /// The log read so far.
    const std::string& Log() const noexcept { return log_; }

    /// Reads the rest of the log on a thread of its own and drops it, so that a child that goes on
    /// logging never blocks on a full pipe. ReadUntil and Log must not be called afterwards.
    void DiscardFurtherLog();

    /// Process id; -1 once waited for.
    pid_t Pid() const noexcept { return pid_; }

    /// Waits for the child to end: its exit status, or 128 + the signal that ended it.
    int Wait();

private:
    pid_t pid_ = -1;
    int err_ = -1;  ///< read end of the child's stderr
    std::string log_;
    std::thread drain_;  ///< Reader of DiscardFurtherLog; ends when the child closes stderr.
};

}  // namespace marlox::test
