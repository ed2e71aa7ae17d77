#pragma once
// The task-port side of the loopback peer: reading request frames and HTTP task requests, sending
// bytes, and a scripted task port that answers each request frame by the test's handler.
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/parcel/VelParcel.h"
#include "tests/support/LoopbackPeer.h"

namespace marlox::test {

/// Reads one request frame (whole, head included); nothing when the client closes, the frame is
/// malformed or 5 s pass.
std::optional<std::string> ReadRequestFrame(int fd, std::string& pending);

/// Reads one HTTP request (head and Content-Length body); nothing when the client closes, the head
/// is malformed or 5 s pass.
std::optional<std::string> ReadHttpRequest(int fd, std::string& pending);

/// Sends all bytes (loopback: never blocks long).
void SendBytes(int fd, std::string_view bytes);

/// Waits until the client closes the connection (or the peer shuts it down), 30 s at most.
void WaitForClose(int fd);

/// What a scripted task port does with one request frame.
struct PeerAnswer {
    enum Kind {
        Reply,
        Raw,
        Close,
        Stall
    } kind = Reply;
    /// For Reply and Raw: the bytes sent back (an answer frame or anything else).
    std::string bytes;
};

/// A task port on 127.0.0.1 that reads request frames with the shared frame reader and answers
/// each by its handler. Every request parcel it read is kept, keyed with the transfer key.
class TaskPortPeer {
public:
    using Handler = std::function<PeerAnswer(TVelParcel& request)>;
    explicit TaskPortPeer(Handler handler);
    TaskPortPeer(const TaskPortPeer&) = delete;
    TaskPortPeer& operator=(const TaskPortPeer&) = delete;

    int Port() const noexcept { return peer_.Port(); }
    /// Number of request frames read so far.
    int RequestCount() const;
    /// The image of request i (0-based), loaded into a parcel keyed with the transfer key. Throws
    /// std::out_of_range for a request not read.
    TVelParcel Request(int index) const;

private:
    void Serve(int fd);

    Handler handler_;
    mutable std::mutex mutex_;
    std::vector<std::string> images_;
    LoopbackPeer peer_;  // last: its threads stop before the rest goes
};

/// A task port that takes each request and never answers, as a stopped server does. It reads
/// the first request frame of each connection and keeps its task number, so that a test tells the
/// requests of the action it watches from those the connection makes by itself (its heartbeat).
class SilentTaskPort {
public:
    /// The task number kept for a connection whose first frame could not be read.
    static constexpr int kUnread = -1;

    SilentTaskPort();
    SilentTaskPort(const SilentTaskPort&) = delete;
    SilentTaskPort& operator=(const SilentTaskPort&) = delete;

    int Port() const noexcept { return peer_.Port(); }
    /// Connections accepted so far.
    int Connections() const { return peer_.Connections(); }
    /// Whether the first frame of every connection accepted so far has been read (or found
    /// missing).
    bool AllRead() const;
    /// Connections among the first `accepted` whose first request is not of `task`; one not read
    /// yet counts.
    int RequestsBesides(int task, int accepted = std::numeric_limits<int>::max()) const;

private:
    void Serve(int fd, int index);

    mutable std::mutex mutex_;
    std::map<int, int> tasks_;  // task number by the connection's place in the order of acceptance
    LoopbackPeer peer_;         // last: its threads stop before the rest goes
};

}  // namespace marlox::test
