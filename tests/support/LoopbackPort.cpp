#include "tests/support/LoopbackPort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace marlox::test {
namespace {

/// The lowest port handed out: above the ports that well-known services use.
constexpr unsigned kLowest = 20000;

/// The ports outside the kernel's ephemeral range (net.ipv4.ip_local_port_range), from kLowest.
std::vector<std::pair<unsigned, unsigned>> OutsideEphemeral()
{
    unsigned low = 32768, high = 60999;  // the kernel's default
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    std::vector<std::pair<unsigned, unsigned>> ranges;
    if (low > kLowest)
        ranges.emplace_back(kLowest, low - 1);
    if (high < 65535)
        ranges.emplace_back(std::max(high + 1, kLowest), 65535);
    return ranges;
}

/// Whether nothing is bound to 127.0.0.1:`port` (a socket in TIME_WAIT counts as bound).
bool Unbound(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return free;
}

/// Takes `port` for this process: a lock on the port's byte of a file that every process of this
/// user that picks ports opens. The lock belongs to a descriptor of its own, left open until
/// the process ends (the kernel then lets the lock go, whatever the ending); false when another
/// process, or an earlier pick of this one, holds it.
bool Reserve(std::uint16_t port)
{
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("marlox-loopback-ports-" + std::to_string(::getuid()));
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = port;
    lock.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return true;  // the descriptor stays open: it holds the reservation
    const int error = errno;
    ::close(fd);
    if (error != EAGAIN && error != EACCES)
        throw std::runtime_error("cannot lock " + file.string() + ": " + std::strerror(error));
    return false;
}

}  // namespace

std::uint16_t FreeLoopbackPort()
{
    const auto ranges = OutsideEphemeral();
    unsigned count = 0;
    for (const auto& [first, last] : ranges)
        count += last - first + 1;
    if (count == 0)
        throw std::runtime_error("no loopback port lies outside the ephemeral range");
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<unsigned> pick(0, count - 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned n = pick(random);
        std::uint16_t port = 0;
        for (const auto& [first, last] : ranges) {
            if (n <= last - first) {
                port = static_cast<std::uint16_t>(first + n);
                break;
            }
            n -= last - first + 1;
        }
        if (Unbound(port) && Reserve(port) && Unbound(port))
            return port;
    }
    throw std::runtime_error("no free loopback port outside the ephemeral range");
}

}  // namespace marlox::test
