/*
 * Runs a server program as a child with posix_spawn, its stderr redirected into a pipe whose read
 * end `err_` the object keeps, and turns its wait status into one integer. The log comes off that
 * pipe through ReadUntil, through Stop while it waits for the child, or, after DiscardFurtherLog,
 * through a background thread that keeps only the tail under tailMutex_. Stop reads only while
 * that thread does not exist, so one reader at a time uses the pipe. The destructor stops a child
 * still running, joins the reader, and fails the test with LogTail on an unclean end.
 */
#include "tests/support/ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "tests/support/Patience.h"

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace marlox::test {
namespace {

/// How long a child may take to stop after SIGTERM (a sanitizer's leak check at exit included).
constexpr std::chrono::seconds kStopLimit{60};

// Folds a wait status into one number: exit(3) gives 3, death by SIGTERM (15) gives 128 + 15 =
// 143.
int StatusOf(int raw)
{
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace

ServerProcess::ServerProcess(const std::filesystem::path& program,
                             const std::filesystem::path& config, bool stopWithParent)
{
    int fds[2];
    // Close-on-exec keeps the child from inheriting either pipe end; only the dup2 copy on fd 2
    // survives exec, so the read end sees end of file once the child and whatever it started close
    // stderr.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::string programText = program.string();
    std::string configText = config.string();
    // util-linux's setpriv sets the parent-death signal and then becomes the program (same pid).
    std::string setpriv = "/usr/bin/setpriv";
    // With stopWithParent the command becomes setpriv --pdeathsig TERM -- program --config config,
    // otherwise the program itself. posix_spawn does no PATH search, so argv[0] must be a path.
    std::vector<char*> argv;
    if (stopWithParent)
        argv = {setpriv.data(), const_cast<char*>("--pdeathsig"), const_cast<char*>("TERM"),
                const_cast<char*>("--")};
    for (char* arg : {programText.data(), const_cast<char*>("--config"), configText.data()})
        argv.push_back(arg);
    argv.push_back(nullptr);
    // The strings argv points into are locals that live past this call. posix_spawn returns an
    // error number instead of setting errno, hence strerror(spawned) below.
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    err_ = fds[0];
    if (spawned != 0) {
        pid_ = -1;
        ::close(err_);
        throw std::runtime_error("cannot start " + programText + ": " + std::strerror(spawned));
    }
}

ServerProcess::~ServerProcess()
{
    // The pid is copied before Stop resets pid_, for the failure message. A child already waited
    // for yields status 0, which counts as clean, so the test checks that status itself.
    const pid_t pid = pid_;
    const int status = pid > 0 ? Stop() : 0;
    // The reader ends at end of file on the pipe; joining it first lets LogTail see everything it
    // read and keeps it from reading a closed descriptor.
    if (drain_.joinable())
        drain_.join();
    if (!CleanEnd(status))
        ADD_FAILURE() << "the server (pid " << pid << ") ended with "
                      << (status > 128 ? "signal " + std::to_string(status - 128)
                                       : "exit status " + std::to_string(status))
                      << "; the end of its log:\n"
                      << LogTail();
    ::close(err_);
}

int ServerProcess::Stop()
{
    // Never started or already waited for.
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    // The log is read on meanwhile (unless DiscardFurtherLog's reader does), so a child that
    // logs as it stops never blocks on a full pipe.
    const auto limit = std::chrono::steady_clock::now() + kStopLimit;
    int raw = 0;
    pid_t ended = 0;
    // WNOHANG returns 0 while the child runs, so the pipe can be drained between checks.
    while ((ended = ::waitpid(pid_, &raw, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            ::kill(pid_, SIGKILL);
            ended = ::waitpid(pid_, &raw, 0);
            ADD_FAILURE() << "the server (pid " << pid_ << ") did not stop within "
                          << kStopLimit.count() << " s of SIGTERM";
            break;
        }
        pollfd p{err_, POLLIN, 0};
        char buf[4096];
        ssize_t n = 0;
        // Reads only when no DiscardFurtherLog reader exists; otherwise, or when poll finds
        // nothing within 10 ms, it sleeps 10 ms.
        if (!drain_.joinable() && ::poll(&p, 1, 10) > 0 && (n = ::read(err_, buf, sizeof buf)) > 0)
            log_.append(buf, static_cast<std::size_t>(n));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Set so the destructor and a second Stop or Wait do nothing.
    pid_ = -1;
    // What the child wrote last (a program it started may hold the pipe open: not waited for).
    for (pollfd p{err_, POLLIN, 0}; !drain_.joinable() && ::poll(&p, 1, 100) > 0;) {
        char buf[4096];
        const ssize_t n = ::read(err_, buf, sizeof buf);
        // 0 is end of file, when no process holds the write end any longer.
        if (n <= 0)
            break;
        log_.append(buf, static_cast<std::size_t>(n));
    }
    // -1 when waitpid failed.
    return ended > 0 ? StatusOf(raw) : -1;
}

bool ServerProcess::CleanEnd(int status)
{
    // SIGTERM counts as clean because Stop sends it: 143 on Linux.
    return status == 0 || status == 128 + SIGTERM;
}

std::string ServerProcess::LogTail() const
{
    std::lock_guard lock(tailMutex_);
    // Once DiscardFurtherLog runs, log_ stops growing and tail_, appended to by the reader thread,
    // holds the log; the lock guards it.
    const std::string& all = discarding_ ? tail_ : log_;
    if (all.size() <= keepBytes_)
        return all;
    const std::size_t from = all.size() - keepBytes_;
    // Starts after the first newline past the cut so the tail begins on a whole line: with 32768
    // kept of 40000 bytes the cut is at 7232; with no newline after it, the raw cut is used.
    const std::size_t lineStart = all.find('\n', from);
    return all.substr(lineStart == std::string::npos ? from : lineStart + 1);
}

void ServerProcess::KeepTail(const char* bytes, std::size_t n)
{
    std::lock_guard lock(tailMutex_);
    tail_.append(bytes, n);
    // Trimmed only past twice keepBytes_, back to keepBytes_, so the erase happens once per
    // keepBytes_ appended.
    if (tail_.size() > 2 * keepBytes_)
        tail_.erase(0, tail_.size() - keepBytes_);
}

const std::string& ServerProcess::ReadUntil(std::string_view marker)
{
    while (log_.find(marker) == std::string::npos) {
        pollfd p{err_, POLLIN, 0};
        // A minute of silence ends the wait; the returned log may then lack the marker, and the
        // caller checks.
        if (::poll(&p, 1, 60000) <= 0)
            break;
        char buf[4096];
        const ssize_t n = ::read(err_, buf, sizeof buf);
        if (n <= 0)
            break;
        log_.append(buf, static_cast<std::size_t>(n));
    }
    return log_;
}

void ServerProcess::DiscardFurtherLog(std::size_t keepBytes)
{
    // A second call changes nothing, keepBytes included.
    if (drain_.joinable())
        return;
    keepBytes_ = keepBytes;
    discarding_ = true;
    // Seeds tail_ with the log read so far so LogTail still shows the child's start.
    KeepTail(log_.data(), log_.size());
    // The descriptor is captured by value; the thread ends on end of file or a read error.
    drain_ = std::thread([this, fd = err_] {
        char buf[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            KeepTail(buf, static_cast<std::size_t>(n));
    });
}

int ServerProcess::Wait()
{
    // Blocks until the child ends, with no time limit.
    if (pid_ <= 0)
        return -1;
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    pid_ = -1;
    return StatusOf(raw);
}

bool StopProcess(pid_t pid)
{
    // SIGSTOP cannot be caught or ignored.
    if (::kill(pid, SIGSTOP) != 0)
        return false;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    // A thread's state is the field after its name, which ends at the line's last ')'.
    const auto stopped = [&] {
        std::error_code error;
        // The error_code overload does not throw; a missing /proc entry sets `error` and the loop
        // is skipped.
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream in(task.path() / "stat");
            const std::string stat((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            // Searching from the end copes with names that contain ')': in "12 (a) b) T 1", the
            // state 'T' sits two past the last ')'.
            const auto nameEnd = stat.rfind(')');
            if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size())
                continue;  // the thread ended meanwhile
            const char state = stat[nameEnd + 2];
            // Stopped, trace-stopped, zombie and dead threads all count; any other state means a
            // thread still runs.
            if (state != 'T' && state != 't' && state != 'Z' && state != 'X')
                return false;
        }
        // A listing that failed counts as not stopped, so WaitFor tries again.
        return !error;
    };
    return WaitFor(stopped);
}

}  // namespace marlox::test
