#pragma once
// The loopback peer of the tests and benchmarks: a TCP server on 127.0.0.1, on a port the system
// picks, whose every accepted connection runs the test's handler on a thread of its own. The
// destructor stops accepting, shuts the open connections down and waits for every handler.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace marlox::test {

class LoopbackPeer {
public:
    /// Runs on its own thread for each connection; `fd` is closed after it returns.
    using Handler = std::function<void(int fd)>;

    /// The same, also given the connection's place in the order of acceptance (0 for the first).
    using CountedHandler = std::function<void(int fd, int index)>;

    /// Starts listening. Throws std::runtime_error when no loopback socket can be bound.
    explicit LoopbackPeer(Handler handler);
    explicit LoopbackPeer(CountedHandler handler);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int Port() const { return port_; }
    /// Connections accepted so far.
    int Connections() const { return connections_.load(); }
    /// Set once the peer is being destroyed; long-waiting handlers poll it.
    bool Stopping() const { return stop_.load(); }

private:
    void AcceptLoop();

    CountedHandler handler_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace marlox::test
