#pragma once
// What the load tests share: their server's limit lines, their clients' loopback source addresses,
// the login they send and how they state a wait.
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/parcel/VelParcel.h"
#include "link/task/TaskNumbers.h"
#include "tests/appserver/task/TaskPortSupport.h"

namespace marlox::test {

/// The server lines of a load test's server: the test's transfer key and its connection limits; a
/// limit of 0 is left out, so the server's own holds.
inline std::string LimitLines(int maxConnections, int perSource = 0, int perAccount = 0)
{
    std::string lines = std::string("Transfer Key=") + kTestKey +
                        "\nMax Connections=" + std::to_string(maxConnections);
    if (perSource > 0)
        lines += "\nMax Connections Per Source=" + std::to_string(perSource);
    if (perAccount > 0)
        lines += "\nMax Connections Per Account=" + std::to_string(perAccount);
    return lines + "\n";
}

/// A wait in milliseconds.
inline double Ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

/// The i-th of a load test's loopback source addresses 127.`second`.x.y (200 to a third byte).
inline std::uint32_t Loopback(std::uint32_t second, int i)
{
    return (127u << 24) | (second << 16) | (static_cast<std::uint32_t>(i / 200) << 8) |
           static_cast<std::uint32_t>(i % 200 + 2);
}

/// A close-mode login of `user` that asks for no node list.
inline TVelParcel Login(std::string_view user, std::string_view password)
{
    TVelParcel login = Request(tasks::kLogin);
    login.PutEncryptStringGoods("UserId", user);
    login.PutEncryptStringGoods("UserPassword", password);
    login.PutBooleanGoods("FetchNodeList", false);
    return login;
}

/// Whether the server closed the client's connection (rather than leaving it open unanswered).
inline bool ClosedByServer(const Client& client)
{
    char next = 0;
    const ssize_t n = ::recv(client.Fd(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace marlox::test
