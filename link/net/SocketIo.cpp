#include "link/net/SocketIo.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <poll.h>
#include <sys/socket.h>

namespace marlox {

namespace {

// Longest single poll() while a stop token can fire, so a stop is seen promptly.
constexpr std::chrono::milliseconds kStopCheckSlice{20};
// Largest amount ReceiveAvailable takes in one call, so a fast sender cannot keep it busy.
constexpr std::size_t kMaxAvailableChunk = 1 << 20;

bool IsPeerGone(int error)
{
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN;
}

// Waits until `fd` reports one of `events` (or an error or hang-up, which the caller's next
// call turns into its own status). Ok means "try again now".
IoStatus WaitReady(int fd, short events, const Deadline& deadline, const std::stop_token& stop,
                   int& error)
{
    for (;;) {
        if (stop.stop_requested())
            return IoStatus::Cancelled;
        auto wait = deadline.Remaining();
        if (wait <= std::chrono::milliseconds::zero())
            return IoStatus::TimedOut;
        if (stop.stop_possible())
            wait = std::min(wait, kStopCheckSlice);
        wait = std::min(wait, std::chrono::milliseconds(INT_MAX));

        pollfd entry{fd, events, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return IoStatus::Failed;
        }
        if (ready == 0)
            continue;
        if (entry.revents & POLLNVAL) {
            error = EBADF;
            return IoStatus::Failed;
        }
        return IoStatus::Ok;
    }
}

}  // namespace

Deadline Deadline::After(std::chrono::milliseconds timeout)
{
    auto now = Clock::now();
    if (timeout >=
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now))
        return Never();
    return Deadline(now + timeout);
}

std::chrono::milliseconds Deadline::Remaining() const
{
    auto now = Clock::now();
    if (now >= at_)
        return std::chrono::milliseconds::zero();
    return std::chrono::ceil<std::chrono::milliseconds>(at_ - now);
}

std::string_view IoStatusName(IoStatus status)
{
    switch (status) {
    case IoStatus::Ok:
        return "ok";
    case IoStatus::TimedOut:
        return "timed out";
    case IoStatus::PeerClosed:
        return "closed by peer";
    case IoStatus::Failed:
        return "socket error";
    case IoStatus::Cancelled:
        return "cancelled";
    }
    return "unknown";
}

IoResult SendAll(int socket, const void* data, std::size_t size, Deadline deadline,
                 std::stop_token stop)
{
    const auto* bytes = static_cast<const char*>(data);
    IoResult result;
    while (result.bytes < size) {
        if (stop.stop_requested())
            return {IoStatus::Cancelled, 0, result.bytes};
        std::size_t piece = std::min(size - result.bytes, kMaxSendPiece);
        ssize_t sent = ::send(socket, bytes + result.bytes, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            result.bytes += static_cast<std::size_t>(sent);
            continue;
        }
        int error = sent == 0 ? EPIPE : errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            IoStatus waited = WaitReady(socket, POLLOUT, deadline, stop, result.error);
            if (waited != IoStatus::Ok) {
                result.status = waited;
                return result;
            }
            continue;
        }
        return {IsPeerGone(error) ? IoStatus::PeerClosed : IoStatus::Failed, error, result.bytes};
    }
    return result;
}

IoResult ReceiveExactly(int socket, void* out, std::size_t size, Deadline deadline,
                        std::stop_token stop)
{
    auto* bytes = static_cast<char*>(out);
    IoResult result;
    while (result.bytes < size) {
        if (stop.stop_requested())
            return {IoStatus::Cancelled, 0, result.bytes};
        ssize_t got = ::recv(socket, bytes + result.bytes, size - result.bytes, MSG_DONTWAIT);
        if (got > 0) {
            result.bytes += static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0)
            return {IoStatus::PeerClosed, 0, result.bytes};
        int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            IoStatus waited = WaitReady(socket, POLLIN, deadline, stop, result.error);
            if (waited != IoStatus::Ok) {
                result.status = waited;
                return result;
            }
            continue;
        }
        return {IsPeerGone(error) ? IoStatus::PeerClosed : IoStatus::Failed, error, result.bytes};
    }
    return result;
}

IoResult ReceiveAvailable(int socket, std::string& out, Deadline deadline, std::stop_token stop,
                          std::size_t most)
{
    if (most == 0)
        most = kMaxAvailableChunk;
    char chunk[65536];  // a dataset answer of a few hundred KiB in a few calls
    IoResult result;
    for (;;) {
        if (stop.stop_requested())
            return {IoStatus::Cancelled, 0, result.bytes};
        const std::size_t asked = std::min(sizeof chunk, most - result.bytes);
        ssize_t got = ::recv(socket, chunk, asked, MSG_DONTWAIT);
        if (got > 0) {
            out.append(chunk, static_cast<std::size_t>(got));
            result.bytes += static_cast<std::size_t>(got);
            // A read that did not fill what it asked for emptied the socket: asking again would
            // only hear "nothing more" at the cost of a call.
            if (result.bytes >= most || static_cast<std::size_t>(got) < asked)
                return result;
            continue;
        }
        if (got == 0)  // end of stream: report it on the call that finds nothing else
            return result.bytes > 0 ? result : IoResult{IoStatus::PeerClosed, 0, 0};
        int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            if (result.bytes > 0)
                return result;
            IoStatus waited = WaitReady(socket, POLLIN, deadline, stop, result.error);
            if (waited != IoStatus::Ok) {
                result.status = waited;
                return result;
            }
            continue;
        }
        if (result.bytes > 0)
            return result;
        return {IsPeerGone(error) ? IoStatus::PeerClosed : IoStatus::Failed, error, 0};
    }
}

IoResult ReceiveWhenReady(int socket, std::string& out, Deadline deadline, std::stop_token stop,
                          std::size_t most)
{
    int error = 0;
    // Whatever the wait says, the read tells: bytes, the end, the socket's error, or the wait
    // again (which then reports the time-out).
    if (WaitReady(socket, POLLIN, deadline, stop, error) == IoStatus::Cancelled)
        return {IoStatus::Cancelled, 0, 0};
    return ReceiveAvailable(socket, out, deadline, stop, most);
}

}  // namespace marlox
