// Socket-level peers on 127.0.0.1 for the tests of the socket pool, which work on the server's side
// of each connection themselves: a server that accepts (and optionally echoes), a port that
// refuses, a listener whose connects stall, and a controllable clock. Peers that speak a protocol
// stand on LoopbackPeer.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link/net/SocketIo.h"
#include "link/net/SocketPool.h"

namespace marlox::test {

inline constexpr const char* kLoopback = "127.0.0.1";
// Upper bound on any wait for something that should happen at once; only guards against hangs.
inline constexpr std::chrono::seconds kHangGuard{10};

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int Get() const { return fd_; }
    void Reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

inline void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + std::to_string(errno));
}

// A socket bound to 127.0.0.1 on a free port, listening with `backlog` unless it is negative.
inline Fd BoundSocket(int backlog, int& port)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    Check(fd.Get() >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    socklen_t length = sizeof address;
    Check(::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) == 0,
          "getsockname");
    port = ntohs(address.sin_port);
    if (backlog >= 0)
        Check(::listen(fd.Get(), backlog) == 0, "listen");
    return fd;
}

// Waits until `fd` is readable; false when the hang guard ran out.
inline bool WaitReadable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kHangGuard).count())) == 1;
}

// True once the connection behind `fd` has ended (end of stream or reset); any bytes that
// arrive first are read and dropped.
inline bool SeesEnd(int fd)
{
    char buffer[4096];
    for (;;) {
        if (!WaitReadable(fd))
            return false;
        ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno == ECONNRESET))
            return true;
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            return false;
    }
}

// True when nothing has arrived on `fd` and the connection is still up.
inline bool IsQuiet(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 0;
}

// Abortive close: the peer sees a reset instead of an end of stream.
inline void ResetAndClose(Fd& fd)
{
    linger hard{1, 0};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    fd.Reset();
}

// A server on 127.0.0.1 that accepts every connection. In echo mode its thread sends back
// whatever each connection sends; otherwise the test works on the accepted sockets itself.
class LoopbackServer {
public:
    explicit LoopbackServer(bool echo = false) : echo_(echo)
    {
        listener_ = BoundSocket(64, port_);
        stop_ = Fd(::eventfd(0, EFD_CLOEXEC));
        Check(stop_.Get() >= 0, "eventfd");
        thread_ = std::thread([this] { Run(); });
    }
    ~LoopbackServer()
    {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(stop_.Get(), &one, sizeof one);
        thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return port_; }

    // Waits until at least `count` connections were accepted.
    bool WaitForConnections(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return accepted_.wait_for(lock, kHangGuard, [&] { return connections_.size() >= count; });
    }
    std::size_t ConnectionCount()
    {
        std::lock_guard lock(mutex_);
        return connections_.size();
    }
    // The server side of the `index`-th accepted connection (in connect order).
    int Connection(std::size_t index)
    {
        if (!WaitForConnections(index + 1))
            throw std::runtime_error("connection never arrived");
        std::lock_guard lock(mutex_);
        return connections_[index].Get();
    }
    Fd& ConnectionFd(std::size_t index)
    {
        Connection(index);
        std::lock_guard lock(mutex_);
        return connections_[index];
    }

private:
    void Run()
    {
        std::vector<char> buffer(65536);
        for (;;) {
            std::vector<pollfd> entries{{stop_.Get(), POLLIN, 0}, {listener_.Get(), POLLIN, 0}};
            std::vector<int> echoing;
            if (echo_) {
                std::lock_guard lock(mutex_);
                for (const Fd& fd : connections_)
                    if (fd.Get() >= 0) {
                        entries.push_back({fd.Get(), POLLIN, 0});
                        echoing.push_back(fd.Get());
                    }
            }
            if (::poll(entries.data(), entries.size(), -1) < 0)
                continue;
            if (entries[0].revents)
                return;
            if (entries[1].revents & POLLIN) {
                int fd = ::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    int on = 1;  // answers go out at once, as an application server's would
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    std::lock_guard lock(mutex_);
                    connections_.emplace_back(fd);
                    accepted_.notify_all();
                }
            }
            for (std::size_t i = 2; i < entries.size(); ++i) {
                if (!entries[i].revents)
                    continue;
                ssize_t got = ::recv(entries[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (got > 0) {
                    marlox::SendAll(entries[i].fd, buffer.data(), static_cast<std::size_t>(got),
                                    marlox::Deadline::After(kHangGuard));
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    std::lock_guard lock(mutex_);
                    for (Fd& c : connections_)
                        if (c.Get() == entries[i].fd)
                            c.Reset();
                }
            }
        }
    }

    bool echo_;
    int port_ = 0;
    Fd listener_;
    Fd stop_;
    std::mutex mutex_;
    std::condition_variable accepted_;
    std::vector<Fd> connections_;
    std::thread thread_;
};

// A port that refuses connections: bound, never listening, held for the test's lifetime.
class RefusingPort {
public:
    RefusingPort() { fd_ = BoundSocket(-1, port_); }
    int Port() const { return port_; }

private:
    int port_ = 0;
    Fd fd_;
};

// A listener whose accept queue is full and never drained: new connects neither complete
// nor get refused.
class StallingListener {
public:
    StallingListener()
    {
        listener_ = BoundSocket(0, port_);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        for (Fd& filler : fillers_) {
            filler = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            ::connect(filler.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
    }
    int Port() const { return port_; }

private:
    int port_ = 0;
    Fd listener_;
    Fd fillers_[3];
};

// A clock that stands still until the test moves it.
class FakeClock {
public:
    TPoolClock Source()
    {
        return [this] { return start_ + std::chrono::milliseconds(offset_.load()); };
    }
    void Advance(std::chrono::milliseconds by) { offset_.fetch_add(by.count()); }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> offset_{0};
};

}  // namespace marlox::test
