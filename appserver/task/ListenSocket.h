#pragma once
// Listening sockets of the server's ports and the names of their peers.
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace marlox {

/// Binds a non-blocking listening socket on an IPv4 or IPv6 address; returns it and the bound
/// port. Throws std::runtime_error naming the address and port when it cannot.
int ListenOn(const std::string& address, std::uint16_t port, std::uint16_t& bound);

/// "address:port" or "[v6]:port" of a peer, for the log.
std::string PeerName(const sockaddr_storage& peer);

/// The peer's address alone; the per-address limits count it by its AddressGroup.
std::string AddressOf(const sockaddr_storage& peer);

}  // namespace marlox
