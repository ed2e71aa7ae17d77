/*
 * Blocks SIGTERM and SIGINT for the calling thread and opens a non-blocking close-on-exec signalfd
 * over the same set, so these signals queue on the descriptor instead of being delivered. Wait
 * alternates a non-blocking read with poll until a signal arrives or the time-out passes.
 */
#include "appserver/runtime/SignalWatch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace marlox {
namespace {

// One set serves both the mask and the descriptor, so they cannot disagree.
sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

SignalWatch::SignalWatch()
{
    sigset_t set = StopSignals();
    // Blocking comes first: a stop signal that is not blocked takes its default action and ends
    // the process instead of queuing on the descriptor.
    if (int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0)
        throw std::system_error(rc, std::generic_category(), "blocking SIGTERM and SIGINT");
    fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "signalfd");
}

SignalWatch::~SignalWatch()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<int> SignalWatch::Wait(std::optional<std::chrono::milliseconds> timeout)
{
    for (;;) {
        signalfd_siginfo info{};
        // A full signalfd_siginfo means a signal was pending; EAGAIN means none yet, so the loop
        // falls through to poll.
        ssize_t n = ::read(fd_, &info, sizeof info);
        if (n == static_cast<ssize_t>(sizeof info))
            return static_cast<int>(info.ssi_signo);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw std::system_error(errno, std::generic_category(),
                                    "reading the signal descriptor");
        pollfd p{fd_, POLLIN, 0};
        int ms = timeout ? static_cast<int>(timeout->count()) : -1;
        // A readable descriptor (rc > 0) or EINTR loops back to read again.
        int rc = ::poll(&p, 1, ms);
        if (rc == 0)
            return std::nullopt;
        if (rc < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "poll");
    }
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    default:
        return "another signal";
    }
}

}  // namespace marlox
