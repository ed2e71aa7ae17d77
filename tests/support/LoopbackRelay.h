#pragma once
// A relay on a free loopback port that passes every connection on to a loopback port behind it,
// byte for byte, until the test cuts it: then every relayed connection is closed and new ones are
// closed as soon as they come, as if the server behind had stopped, until the test mends it.
//
//     test::LoopbackRelay relay(databasePort);   // the app server connects to relay.Port()
//     relay.Cut();
//     ...
//     relay.Mend();
#include <atomic>
#include <cstdint>
#include <thread>

namespace marlox::test {

class LoopbackRelay {
public:
    /// Listens on a free loopback port, relaying to `target` on 127.0.0.1. Throws
    /// std::runtime_error when it cannot listen.
    explicit LoopbackRelay(std::uint16_t target);
    /// Closes every connection and the port.
    ~LoopbackRelay();
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    /// The port the relay listens on.
    std::uint16_t Port() const { return port_; }
    /// Closes every relayed connection now and each new one as it comes, until Mend.
    void Cut();
    /// Relays new connections again.
    void Mend();

private:
    void Run();
    void Wake();

    std::uint16_t target_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_{false};
    std::thread thread_;
};

}  // namespace marlox::test
