#pragma once
// Limits of the task and addressing ports, as named constants. The settings of
// appserver/config/TaskPortSettings.h start from these values.
#include <chrono>
#include <cstddef>

#include "link/task/TaskFrame.h"

namespace marlox {

/// Highest cap of one request's length (a socket frame's L, an HTTP post's Content-Length): the
/// largest parcel image, one block of cipher padding and a proxy target id.
inline constexpr std::size_t kMaxFrameBytesLimit = kMaxTaskFrameLength;

/// Default cap of one request's length: room for the largest requests the clients send (a
/// dataset with photos, a file block of 64 KiB is far below), not for the largest parcel. A
/// request that announces more is refused and its connection closed before its body is read.
inline constexpr std::size_t kDefaultMaxFrameBytes = 64u << 20;

// A socket frame's Int32 L whose bytes spell an HTTP method ("POST", "GET ") is at least
// 0x20000000; below that cap the first four bytes tell the two forms apart.
static_assert(kMaxFrameBytesLimit < 0x20000000);

/// Default budget of the bytes that requests hold over all connections: what arrived of them,
/// and while they are answered, their bytes and the goods decompressed from them.
inline constexpr std::size_t kDefaultInFlightBytes = 256u << 20;

/// Default budget of the message port's connections: the frame being received and the pushes
/// not yet sent, over all connections.
inline constexpr std::size_t kDefaultMessageInFlightBytes = 64u << 20;

/// Default cap of the goods one request may decompress, all together: the largest result the
/// server builds (the default `Max Result Bytes`), so a dataset read can be written back.
inline constexpr std::size_t kDefaultMaxRequestBytes = 128u << 20;

/// Default time a request has to arrive whole, from its first byte.
inline constexpr std::chrono::milliseconds kDefaultRequestDeadline{30'000};

/// Default limit of open connections from one source address; past it the one idle longest
/// goes.
inline constexpr std::size_t kDefaultMaxConnectionsPerSource = 256;

/// Default limit of open task-port connections on which one account's requests were accepted:
/// an eighth of the port, so that no account holds a share that shuts the others out.
inline constexpr std::size_t kDefaultMaxConnectionsPerAccount = 128;

/// Default idle time-out of a task-port connection. Clients keep pooled sockets for up to 60 s
/// plus one cleaner pass (about 5 s); the server waits longer, so it is the client that closes.
inline constexpr std::chrono::milliseconds kDefaultIdleTimeout{120'000};

/// Default number of worker threads that run tasks.
inline constexpr std::size_t kDefaultTaskWorkers = 16;

/// Default limit of open connections over all ports; further connections are closed at once.
/// A connection has at most one request in a worker's hands, so this also bounds the queue.
inline constexpr std::size_t kDefaultMaxConnections = 1024;

}  // namespace marlox
