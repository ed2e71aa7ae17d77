#include "tests/support/ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "tests/support/Patience.h"

extern char** environ;

namespace marlox::test {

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
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (drain_.joinable())
        drain_.join();
    ::close(err_);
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

void ServerProcess::DiscardFurtherLog(std::size_t keepBytes)
{
    if (drain_.joinable())
        return;
    {
        std::lock_guard lock(tailMutex_);
        tailCut_ = log_.size() > keepBytes;
        tail_ = log_.substr(log_.size() - std::min(log_.size(), keepBytes));
    }
    drain_ = std::thread([this, keepBytes] {
        char buf[4096];
        for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) > 0;) {
            std::lock_guard lock(tailMutex_);
            tail_.append(buf, static_cast<std::size_t>(n));
            if (tail_.size() > 2 * keepBytes) {
                tail_.erase(0, tail_.size() - keepBytes);
                tailCut_ = true;
            }
        }
    });
}

std::string ServerProcess::LogTail() const
{
    std::lock_guard lock(tailMutex_);
    const auto lineEnd = tail_.find('\n');
    return !tailCut_ || lineEnd == std::string::npos ? tail_ : tail_.substr(lineEnd + 1);
}

int ServerProcess::Wait()
{
    if (pid_ <= 0)
        return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool StopProcess(pid_t pid)
{
    if (::kill(pid, SIGSTOP) != 0)
        return false;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    // A thread's state is the field after its name, which ends at the line's last ')'.
    const auto stopped = [&] {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream in(task.path() / "stat");
            const std::string stat((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            const auto nameEnd = stat.rfind(')');
            if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size())
                continue;  // the thread ended meanwhile
            const char state = stat[nameEnd + 2];
            if (state != 'T' && state != 't' && state != 'Z' && state != 'X')
                return false;
        }
        return !error;
    };
    return WaitFor(stopped);
}

}  // namespace marlox::test
