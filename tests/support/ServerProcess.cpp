#include "tests/support/ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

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

void ServerProcess::DiscardFurtherLog()
{
    if (drain_.joinable())
        return;
    drain_ = std::thread([fd = err_] {
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    });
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

}  // namespace marlox::test
