#pragma once
// A server program run as a child process with "--config <file>", its stderr captured. A child
// that ends other than cleanly (exit status 0, or the SIGTERM it was sent) before it is waited
// for fails the running test with the end of its log: a sanitizer's report at the server's stop,
// a crash, a stop that hangs.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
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
    /// Stops a child still running as Stop does; an end other than a clean one fails the test
    /// (ADD_FAILURE, with the end of the log).
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    /// The whole log read so far, read on until it holds `marker` or the child closes stderr
    /// (or nothing arrives for a minute, a limit for hung programs rather than a timing check).
    const std::string& ReadUntil(std::string_view marker);

    /// The log read so far.
    const std::string& Log() const noexcept { return log_; }

    /// Reads the rest of the log on a thread of its own and drops it but for its last `keepBytes`
    /// (LogTail), so that a child that goes on logging never blocks on a full pipe. ReadUntil and
    /// Log must not be called afterwards.
    void DiscardFurtherLog(std::size_t keepBytes = kTailBytes);

    /// Process id; -1 once waited for.
    pid_t Pid() const noexcept { return pid_; }

    /// Waits for the child to end: its exit status, or 128 + the signal that ended it. The test
    /// checks the status itself.
    int Wait();

    /// Sends a child still running SIGTERM and waits for it (after a minute, SIGKILL): Wait's
    /// status. The test checks the status itself (CleanEnd).
    int Stop();

    /// Whether a status of Wait or Stop is a clean end: exit status 0, or SIGTERM.
    static bool CleanEnd(int status);

    /// The last part of the log (also of a log read by DiscardFurtherLog), from its first whole
    /// line.
    std::string LogTail() const;

    /// What LogTail keeps unless DiscardFurtherLog is told otherwise: enough for a sanitizer's
    /// report with its stacks.
    static constexpr std::size_t kTailBytes = 32 * 1024;

private:
    void KeepTail(const char* bytes, std::size_t n);

    pid_t pid_ = -1;
    int err_ = -1;  ///< read end of the child's stderr
    std::string log_;
    std::thread drain_;        ///< Reader of DiscardFurtherLog; ends when the child closes stderr.
    bool discarding_ = false;  ///< DiscardFurtherLog's reader took over: the log is in tail_.
    mutable std::mutex tailMutex_;
    std::string tail_;  ///< What DiscardFurtherLog's reader read last, guarded by tailMutex_.
    std::size_t keepBytes_ = kTailBytes;  ///< How much of the log's end LogTail keeps.
};

/// Stops the process `pid` with SIGSTOP and waits until every thread of it has stopped: the
/// signal stops each thread only once it runs, so a thread busy or waking meanwhile would go on
/// serving. False when the signal cannot be sent or the process does not stop within kPatience.
bool StopProcess(pid_t pid);

}  // namespace marlox::test
