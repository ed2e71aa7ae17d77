#pragma once
// A server program run as a child process with "--config <file>", its stderr captured.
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
    /// Stops a child still running with SIGTERM and waits for it.
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    /// The whole log read so far, read on until it holds `marker` or the child closes stderr
    /// (or nothing arrives for a minute, a limit for hung programs rather than a timing check).
    const std::string& ReadUntil(std::string_view marker);

    /// The log read so far.
    const std::string& Log() const noexcept { return log_; }

    /// Reads the rest of the log on a thread of its own, so that a child that goes on logging
    /// never blocks on a full pipe, and drops it but for its last `keepBytes` (LogTail). ReadUntil
    /// and Log must not be called afterwards.
    void DiscardFurtherLog(std::size_t keepBytes = 0);

    /// What DiscardFurtherLog kept of the log's end so far, from its first whole line.
    std::string LogTail() const;

    /// Process id; -1 once waited for.
    pid_t Pid() const noexcept { return pid_; }

    /// Waits for the child to end: its exit status, or 128 + the signal that ended it.
    int Wait();

private:
    pid_t pid_ = -1;
    int err_ = -1;  ///< read end of the child's stderr
    std::string log_;
    std::thread drain_;  ///< Reader of DiscardFurtherLog; ends when the child closes stderr.
    mutable std::mutex tailMutex_;
    std::string tail_;      ///< guarded by tailMutex_: the log's end that DiscardFurtherLog keeps
    bool tailCut_ = false;  ///< guarded by tailMutex_: tail_ lost its beginning
};

/// Stops the process `pid` with SIGSTOP and waits until every thread of it has stopped: the
/// signal stops each thread only once it runs, so a thread busy or waking meanwhile would go on
/// serving. False when the signal cannot be sent or the process does not stop within kPatience.
bool StopProcess(pid_t pid);

}  // namespace marlox::test
