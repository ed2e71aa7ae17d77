// Entries of the node address book and the node chosen by the cluster-balancing query.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace marlox {

/// Web port of a node when the server sends no port list.
inline constexpr int kDefaultNodeWebPort = 1880;
/// Web-socket port of a node when the server sends no port list.
inline constexpr int kDefaultNodeWsPort = 1881;

/// One entry of the node address book.
struct TNodeAddressRecord {
    /// Node id; the book's lookup key, compared without regard to case.
    std::string NodeId;
    /// Display name.
    std::string NodeName;
    /// Node type number from the server.
    int NodeType = 0;
    /// Address used to reach the node (IPv4 address or host name).
    std::string NodeAddress;
    /// Port of the keep-alive message connection.
    int MsgPort = 0;
    /// Port of task commits.
    int TaskPort = 0;
    /// Web port.
    int WebPort = kDefaultNodeWebPort;
    /// Web-socket port.
    int WsPort = kDefaultNodeWsPort;
    /// IPv4 address from the node list or from an addressing answer.
    std::string IpAddress;
    /// Duplex flag from the status list.
    bool IsDuplex = false;
    /// Online flag from the status list.
    bool IsOnline = false;
    /// Server type byte: 1 Windows, 2 Linux.
    std::uint8_t ServerType = 1;
    /// When the entry was written (one day earlier when it came from a node list).
    std::chrono::system_clock::time_point LastActiveDateTime{};
};

/// The node that the cluster-balancing query picks.
struct TNodeRecord {
    std::string NodeId;
    std::string NodeAddress;
    int MsgPort = 0;
    int TaskPort = 0;
    int WebPort = 0;
    int WsPort = 0;
    int Weight = 0;
    std::uint8_t OSType = 0;
    int Connections = 0;
    int WebSessions = 0;
    int WsSessions = 0;
};

}  // namespace marlox
