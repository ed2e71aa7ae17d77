// A small TCP server on 127.0.0.1 for the commit tests: every accepted connection runs the
// test's handler on a thread of its own. The destructor stops accepting, shuts the open
// connections down and waits for every handler.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/net/SocketIo.h"
#include "link/task/HttpTaskFrame.h"
#include "link/task/TaskFrame.h"

namespace marlox::test {

class LoopbackPeer {
public:
    /// Runs on its own thread for each connection; `fd` is closed after it returns.
    using Handler = std::function<void(int fd)>;

    explicit LoopbackPeer(Handler handler) : handler_(std::move(handler))
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_, 16) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("loopback peer cannot listen");
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }

    ~LoopbackPeer()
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

    int Port() const { return port_; }
    /// Connections accepted so far.
    int Connections() const { return connections_.load(); }
    /// Set once the peer is being destroyed; long-waiting handlers poll it.
    bool Stopping() const { return stop_.load(); }

private:
    void AcceptLoop()
    {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++connections_;
            std::lock_guard lock(mutex_);
            open_.push_back(fd);
            workers_.emplace_back([this, fd] {
                handler_(fd);
                std::lock_guard lock(mutex_);
                std::erase(open_, fd);
                ::close(fd);
            });
        }
    }

    Handler handler_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

/// Reads one request frame (whole, head included); nothing when the client closes or 5 s pass.
inline std::optional<std::string> ReadRequestFrame(int fd, std::string& pending)
{
    const Deadline deadline = Deadline::After(std::chrono::seconds(5));
    for (;;) {
        TTaskFrame frame;
        std::string error;
        const auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size());
        const TFrameStatus status = ReadTaskFrame(bytes, frame, error);
        if (status == TFrameStatus::Complete) {
            std::string whole = pending.substr(0, frame.FrameLength);
            pending.erase(0, frame.FrameLength);
            return whole;
        }
        if (status == TFrameStatus::Invalid || !ReceiveAvailable(fd, pending, deadline))
            return std::nullopt;
    }
}

/// Reads one HTTP request (head and Content-Length body); nothing when the client closes.
inline std::optional<std::string> ReadHttpRequest(int fd, std::string& pending)
{
    const Deadline deadline = Deadline::After(std::chrono::seconds(5));
    for (;;) {
        THttpTaskRequest head;
        std::string error;
        const auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size());
        const TFrameStatus status = ReadHttpTaskRequestHead(bytes, head, error);
        if (status == TFrameStatus::Complete &&
            pending.size() >= head.HeadLength + head.ContentLength) {
            std::string whole = pending.substr(0, head.HeadLength + head.ContentLength);
            pending.erase(0, whole.size());
            return whole;
        }
        if (status == TFrameStatus::Invalid || !ReceiveAvailable(fd, pending, deadline))
            return std::nullopt;
    }
}

/// Sends all bytes (loopback: never blocks long).
inline void SendBytes(int fd, std::string_view bytes)
{
    SendAll(fd, bytes, Deadline::After(std::chrono::seconds(5)));
}

/// Waits until the client closes the connection (or the peer shuts it down), 30 s at most.
inline void WaitForClose(int fd)
{
    std::string sink;
    const Deadline deadline = Deadline::After(std::chrono::seconds(30));
    while (!deadline.Expired()) {
        const IoResult r = ReceiveAvailable(fd, sink, deadline);
        if (r.status != IoStatus::Ok)
            return;
    }
}

}  // namespace marlox::test
