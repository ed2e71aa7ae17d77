#include "tests/support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <stdexcept>

namespace marlox::test {

LoopbackHttpServer::LoopbackHttpServer(std::string answer, bool stall)
    : answer_(std::move(answer)), stall_(stall)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // addr has port 0, so bind takes a free port. On any failure only the listener can be open,
    // and it is closed.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        if (listener_ >= 0)
            ::close(listener_);
        throw std::runtime_error("cannot start the loopback HTTP server");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string LoopbackHttpServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LoopbackHttpServer::Request() const
{
    std::lock_guard lock(mutex_);
    return request_;
}

// Waits for `fd` to become readable; false when the server is told to stop.
bool LoopbackHttpServer::waitReadable(int fd)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // An interrupted poll is tried again; there is no timeout.
    while (::poll(fds, 2, -1) < 0) {
    }
    // The stop wins even when fd is readable too.
    return (fds[1].revents & POLLIN) == 0;
}

void LoopbackHttpServer::run()
{
    while (waitReadable(listener_)) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        serve(client);
        ::close(client);
    }
}

void LoopbackHttpServer::serve(int client)
{
    std::string request;
    char buffer[4096];
    for (;;) {
        // A request is whole once the blank line is in and Content-Length bytes follow it. Only
        // the exact header spelling "Content-Length: " is found, and without it the body length is
        // 0. For example, headerEnd 50 and length 10 need 64 bytes.
        const std::size_t headerEnd = request.find("\r\n\r\n");
        if (headerEnd != std::string::npos) {
            const std::size_t lengthAt = request.find("Content-Length: ");
            const std::size_t bodyLength =
                lengthAt < headerEnd ? std::stoul(request.substr(lengthAt + 16)) : 0;
            if (request.size() >= headerEnd + 4 + bodyLength)
                break;
        }
        if (!waitReadable(client))
            return;
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        // A closed connection or an error ends the request without recording it.
        if (got <= 0)
            return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    {
        std::lock_guard lock(mutex_);
        request_ = request;
    }
    // A stalling server sends nothing and waits only for the stop.
    if (stall_) {
        waitReadable(wake_[0]);
        return;
    }
    ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
}

std::string HttpAnswer(const std::string& body, const std::string& extraHeaders,
                       const std::string& status)
{
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extraHeaders + "Connection: close\r\n\r\n" + body;
}

std::string Gzipped(const std::string& text)
{
    z_stream zs{};
    // Window bits 31 (15 + 16) select the gzip wrapper; level 9 is the strongest compression.
    if (deflateInit2(&zs, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound plus spare bytes lets one Z_FINISH call finish the stream; the string is then
    // cut to total_out.
    std::string out(deflateBound(&zs, text.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

}  // namespace marlox::test
