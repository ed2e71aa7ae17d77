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
#include <stdexcept>
#include <vector>

extern char** environ;

namespace marlox::test {
namespace {

/// The part of the log a failure shows: enough for a sanitizer's report with its stacks.
constexpr std::size_t kTailBytes = 32 * 1024;

/// How long a child may take to stop after SIGTERM (a sanitizer's leak check at exit included).
constexpr std::chrono::seconds kStopLimit{60};

int StatusOf(int raw)
{
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace

ServerProcess::ServerProcess(const std::filesystem::path& program,
                             const std::filesystem::path& config, bool stopWithParent)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::string programText = program.string();
    std::string configText = config.string();
    // util-linux's setpriv sets the parent-death signal and then becomes the program (same pid).
    std::string setpriv = "/usr/bin/setpriv";
    std::vector<char*> argv;
    if (stopWithParent)
        argv = {setpriv.data(), const_cast<char*>("--pdeathsig"), const_cast<char*>("TERM"),
                const_cast<char*>("--")};
    for (char* arg : {programText.data(), const_cast<char*>("--config"), configText.data()})
        argv.push_back(arg);
    argv.push_back(nullptr);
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
    const pid_t pid = pid_;
    const int status = pid > 0 ? Stop() : 0;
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
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    // The log is read on meanwhile (unless DiscardFurtherLog's reader does), so a child that
    // logs as it stops never blocks on a full pipe.
    const auto limit = std::chrono::steady_clock::now() + kStopLimit;
    int raw = 0;
    pid_t ended = 0;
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
        if (!drain_.joinable() && ::poll(&p, 1, 10) > 0 && (n = ::read(err_, buf, sizeof buf)) > 0)
            log_.append(buf, static_cast<std::size_t>(n));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    // What the child wrote last (a program it started may hold the pipe open: not waited for).
    for (pollfd p{err_, POLLIN, 0}; !drain_.joinable() && ::poll(&p, 1, 100) > 0;) {
        char buf[4096];
        const ssize_t n = ::read(err_, buf, sizeof buf);
        if (n <= 0)
            break;
        log_.append(buf, static_cast<std::size_t>(n));
    }
    return ended > 0 ? StatusOf(raw) : -1;
}

bool ServerProcess::CleanEnd(int status)
{
    return status == 0 || status == 128 + SIGTERM;
}

std::string ServerProcess::LogTail() const
{
    std::lock_guard lock(tailMutex_);
    const std::string& all = discarding_ ? tail_ : log_;
    return all.size() > kTailBytes ? all.substr(all.size() - kTailBytes) : all;
}

void ServerProcess::KeepTail(const char* bytes, std::size_t n)
{
    std::lock_guard lock(tailMutex_);
    tail_.append(bytes, n);
    if (tail_.size() > 2 * kTailBytes)
        tail_.erase(0, tail_.size() - kTailBytes);
}

const std::string& ServerProcess::ReadUntil(std::string_view marker)
{
    while (log_.find(marker) == std::string::npos) {
        pollfd p{err_, POLLIN, 0};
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

void ServerProcess::DiscardFurtherLog()
{
    if (drain_.joinable())
        return;
    discarding_ = true;
    KeepTail(log_.data(), log_.size());
    drain_ = std::thread([this, fd = err_] {
        char buf[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            KeepTail(buf, static_cast<std::size_t>(n));
    });
}

int ServerProcess::Wait()
{
    if (pid_ <= 0)
        return -1;
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    pid_ = -1;
    return StatusOf(raw);
}

}  // namespace marlox::test
