/*
 * Opens the server's non-blocking listening sockets and turns peer socket addresses into text for
 * the log and for per-address counting.
 */
#include "appserver/task/ListenSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace marlox {
namespace {

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

}  // namespace

int ListenOn(const std::string& address, std::uint16_t port, std::uint16_t& bound)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric host and port only, so no name lookup runs. AF_UNSPEC lets one call accept an IPv4
    // or an IPv6 address, and only the first result is used.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string where = address + ":" + std::to_string(port);
    if (int rc = ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
        rc != 0)
        throw std::runtime_error("cannot listen on " + where + ": " + ::gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);

    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("cannot listen on " + where + ": " + ErrnoText(errno));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        // errno is saved first, because close can overwrite it.
        const int error = errno;
        ::close(fd);
        throw std::runtime_error("cannot listen on " + where + ": " + ErrnoText(error));
    }
    // Reads the port back from the socket, so a request for port 0 reports the port the kernel
    // chose.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    bound = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    return fd;
}

std::string PeerName(const sockaddr_storage& peer)
{
    // Stays "?" when inet_ntop cannot format the address.
    char text[INET6_ADDRSTRLEN] = "?";
    if (peer.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(peer);
        ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        // IPv6 addresses get brackets, so their colons are not confused with the port separator.
        return std::string("[").append(text) + "]:" + std::to_string(ntohs(a.sin6_port));
    }
    // Any family other than IPv6 is read as IPv4.
    const auto& a = reinterpret_cast<const sockaddr_in&>(peer);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

std::string AddressOf(const sockaddr_storage& peer)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (peer.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, text,
                    sizeof text);
    else
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text,
                    sizeof text);
    return text;
}

}  // namespace marlox
