#include "tests/support/LoopbackRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <vector>

namespace marlox::test {
namespace {

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Sends all of `size` bytes; false when the peer is gone.
bool SendAll(int fd, const char* data, std::size_t size)
{
    // send may take only part of the data, so the loop advances past what went out. MSG_NOSIGNAL
    // turns a closed peer into an error return instead of a SIGPIPE, and a return of 0 is also
    // taken as the peer being gone.
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One relayed connection: the client's end and the target's.
struct Pair {
    int client = -1;
    int server = -1;
};

void ClosePair(Pair& pair)
{
    ::close(pair.client);
    ::close(pair.server);
    // Setting both ends back to -1 marks the pair as closed: Run skips such pairs for the rest of
    // the pass and then erases them.
    pair = {};
}

}  // namespace

LoopbackRelay::LoopbackRelay(std::uint16_t target) : target_(target)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    // Port 0 in Loopback(0) lets the system choose the port, and getsockname reads the chosen one
    // back into `address`.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        if (listener_ >= 0)
            ::close(listener_);
        throw std::runtime_error("the relay cannot listen on a loopback port");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, so Run only ever sees a bound listener and an open pipe.
    thread_ = std::thread([this] { Run(); });
}

LoopbackRelay::~LoopbackRelay()
{
    // `stop_` is set before the wake so that Run, once woken, leaves its loop; the join comes
    // before the closes so the thread never polls a closed descriptor.
    stop_ = true;
    Wake();
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void LoopbackRelay::Cut()
{
    cut_ = true;
    Wake();
}

void LoopbackRelay::Mend()
{
    cut_ = false;
    Wake();
}

void LoopbackRelay::Wake()
{
    const char byte = 0;
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

void LoopbackRelay::Run()
{
    std::vector<Pair> pairs;
    std::array<char, 65536> buffer{};
    while (!stop_) {
        // Rebuilt on every pass: entry 0 is the listener, entry 1 the wake pipe, and pair k has
        // its client at 2+2k and its server at 3+2k.
        std::vector<pollfd> watched{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (const Pair& pair : pairs) {
            watched.push_back({pair.client, POLLIN, 0});
            watched.push_back({pair.server, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (watched[1].revents != 0) {
            char drained[64];
            // One read of up to 64 bytes drains several queued wakes at once; the byte values are
            // not used.
            [[maybe_unused]] const ssize_t n = ::read(wake_[0], drained, sizeof drained);
        }
        // The flag is checked on every pass, not only after a wake. Trimming `watched` to its
        // first two entries keeps the copy loop below off the pairs just closed.
        if (cut_) {
            for (Pair& pair : pairs)
                ClosePair(pair);
            pairs.clear();
            watched.resize(2);
        }
        if (watched[0].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // While cut, a new client is accepted and closed at once, so it sees the end of stream
            // that a stopped server would give.
            if (client >= 0 && cut_) {
                ::close(client);
            } else if (client >= 0) {
                const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in address = Loopback(target_);
                // The connect to the target blocks this thread. If it fails, the client is closed,
                // as if the target had refused it.
                if (server >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&address),
                                             sizeof address) == 0) {
                    pairs.push_back({client, server});
                } else {
                    ::close(client);
                    if (server >= 0)
                        ::close(server);
                }
            }
        }
        // Bytes one way or the other; a pair whose either end ended is closed.
        for (std::size_t i = 2; i < watched.size(); ++i) {
            if (watched[i].revents == 0)
                continue;
            // For example, i = 5 gives pair (5-2)/2 = 1 and its server end. A pair added by this
            // pass's accept has no poll entry yet, so it is not reached.
            Pair& pair = pairs[(i - 2) / 2];
            // Skips a pair already closed earlier in this pass through its other end.
            if (pair.client < 0)
                continue;
            const bool fromClient = (i - 2) % 2 == 0;
            const int from = fromClient ? pair.client : pair.server;
            const int to = fromClient ? pair.server : pair.client;
            const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0 || !SendAll(to, buffer.data(), static_cast<std::size_t>(n)))
                ClosePair(pair);
        }
        // Closed pairs are removed only after the scan, so pair indices stay in step with
        // `watched` during it.
        std::erase_if(pairs, [](const Pair& pair) { return pair.client < 0; });
    }
    for (Pair& pair : pairs)
        ClosePair(pair);
}

}  // namespace marlox::test
