#pragma once
// A one-connection-at-a-time HTTP peer on a loopback port that the system picks, for the tests of
// the HTTP routines. It reads a whole request, then sends the canned answer and closes, or, when
// stalling, holds the connection silent until it is destroyed.
#include <mutex>
#include <string>
#include <thread>

namespace marlox::test {

class LoopbackHttpServer {
public:
    /// Starts serving `answer` (the raw bytes of a whole response). Throws std::runtime_error
    /// when no loopback socket can be bound.
    explicit LoopbackHttpServer(std::string answer, bool stall = false);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    /// "http://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path = "/") const;

    /// The bytes of the last request received.
    std::string Request() const;

private:
    bool waitReadable(int fd);
    void run();
    void serve(int client);

    std::string answer_;
    bool stall_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    std::string request_;
    std::thread thread_;
};

/// A response with a Content-Length, the extra header lines (each ending in CR LF) and
/// "Connection: close".
std::string HttpAnswer(const std::string& body, const std::string& extraHeaders = "",
                       const std::string& status = "200 OK");

/// The text compressed in the gzip format.
std::string Gzipped(const std::string& text);

}  // namespace marlox::test
