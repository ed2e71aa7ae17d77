// Blocking-style socket transfers with a deadline, for threads that own one connected socket.
//
// Every call waits with poll() on the monotonic clock, never raises SIGPIPE (sends use
// MSG_NOSIGNAL) and never blocks past its deadline, whatever blocking mode the socket is in.
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace marlox {

/// A point on the monotonic clock by which a transfer must be finished.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    /// A deadline `timeout` from now; a zero or negative time-out is already expired.
    static Deadline After(std::chrono::milliseconds timeout);
    /// A deadline that never expires.
    static Deadline Never() { return Deadline(Clock::time_point::max()); }

    explicit Deadline(Clock::time_point at) : at_(at) {}

    Clock::time_point At() const { return at_; }
    bool Expired() const { return Clock::now() >= at_; }
    /// Time left, never negative.
    std::chrono::milliseconds Remaining() const;

private:
    Clock::time_point at_;
};

/// How a transfer ended.
enum class IoStatus {
    Ok,          ///< every byte was moved
    TimedOut,    ///< the deadline passed first
    PeerClosed,  ///< the peer closed or reset the connection
    Failed,      ///< any other socket error (see IoResult::error)
    Cancelled,   ///< the stop token was triggered
};

/// Result of a transfer: its status, the errno of a failure and the bytes moved before it ended.
struct IoResult {
    IoStatus status = IoStatus::Ok;
    int error = 0;          ///< errno of the failing call, 0 when none
    std::size_t bytes = 0;  ///< bytes sent or received by this call, also on failure

    explicit operator bool() const { return status == IoStatus::Ok; }
};

/// A short English name of a status ("ok", "timed out", ...), for logs.
std::string_view IoStatusName(IoStatus status);

/// The largest piece handed to one send() call.
inline constexpr std::size_t kMaxSendPiece = 32768;

/// Sends all `size` bytes in pieces of at most kMaxSendPiece.
/// Fails with TimedOut when the deadline passes first, PeerClosed on EPIPE/ECONNRESET,
/// Cancelled when `stop` is triggered; `bytes` tells how far it got.
IoResult SendAll(int socket, const void* data, std::size_t size, Deadline deadline,
                 std::stop_token stop = {});
inline IoResult SendAll(int socket, std::string_view data, Deadline deadline,
                        std::stop_token stop = {})
{
    return SendAll(socket, data.data(), data.size(), deadline, std::move(stop));
}

/// Receives exactly `size` bytes into `out`.
/// Fails with PeerClosed when the connection ends first (`bytes` holds how many arrived),
/// TimedOut when the deadline passes first, Cancelled when `stop` is triggered.
IoResult ReceiveExactly(int socket, void* out, std::size_t size, Deadline deadline,
                        std::stop_token stop = {});

/// Waits until bytes are waiting (or the connection ends) and appends every waiting byte to `out`,
/// up to `most` bytes (1 MiB when 0): bytes beyond it stay in the socket. Returns Ok with `bytes` > 0 when something was
/// appended; PeerClosed when the peer closed before any byte arrived; TimedOut, Cancelled or
/// Failed otherwise.
IoResult ReceiveAvailable(int socket, std::string& out, Deadline deadline,
                          std::stop_token stop = {}, std::size_t most = 0);

/// ReceiveAvailable for bytes not expected yet (the answer to a request just sent): waits for
/// them before the first read instead of trying a read that would find nothing, which saves a
/// call per answer. Bytes already waiting are read at once, also when the deadline has passed.
IoResult ReceiveWhenReady(int socket, std::string& out, Deadline deadline,
                          std::stop_token stop = {}, std::size_t most = 0);

}  // namespace marlox
