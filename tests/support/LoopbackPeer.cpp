/*
 * Runs a handler for each connection to a loopback port that the system picks. An acceptor thread
 * polls the listener and starts one worker thread for each accepted socket, passing the socket and
 * its index counted from 0. open_ lists the sockets still being handled, under mutex_. The
 * destructor stops the acceptor first, then shuts those sockets down so that blocked handlers
 * return, and joins every worker before closing the listener.
 */
#include "tests/support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace marlox::test {

// A handler without the index is wrapped to ignore it.
LoopbackPeer::LoopbackPeer(Handler handler)
    : LoopbackPeer(CountedHandler([handler = std::move(handler)](int fd, int) { handler(fd); }))
{}

LoopbackPeer::LoopbackPeer(CountedHandler handler) : handler_(std::move(handler))
{
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (listen_ >= 0)
            ::close(listen_);
        throw std::runtime_error("loopback peer cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackPeer::~LoopbackPeer()
{
    stop_ = true;
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_)
        t.join();
    ::close(listen_);
}

void LoopbackPeer::AcceptLoop()
{
    while (!stop_) {
        pollfd p{listen_, POLLIN, 0};
        // The 20 ms timeout lets the loop see stop_ soon.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int index = connections_++;
        std::lock_guard lock(mutex_);
        open_.push_back(fd);
        workers_.emplace_back([this, fd, index] {
            handler_(fd, index);
            std::lock_guard lock(mutex_);
            // The socket leaves open_ under the lock before it is closed, so the destructor never
            // shuts down a number that has already been closed.
            std::erase(open_, fd);
            ::close(fd);
        });
    }
}

}  // namespace marlox::test
