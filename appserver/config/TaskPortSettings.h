#pragma once
// Settings of the task and addressing ports and of the node address book, read from the
// server's ini file ([Server] keys and one [Node <id>] section per peer node; see
// appserver/README.md).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "appserver/config/TaskLimits.h"
#include "link/core/IniFile.h"

namespace marlox {

/// One node as the node address book and the addressing task describe it.
struct NodeEntry {
    std::string id;                    ///< node id, matched without regard to case
    std::string name;                  ///< display name
    int type = 1;                      ///< node type number
    std::string address;               ///< IPv4 address clients reach it at
    std::uint16_t messagePort = 5882;  ///< keep-alive message port
    std::uint16_t taskPort = 5881;     ///< task port
    std::uint16_t webPort = 1880;      ///< web port
    std::uint16_t wsPort = 1881;       ///< web-socket port
    std::uint8_t serverType = 2;       ///< 1 Windows, 2 Linux
    bool online = true;                ///< listed as online
    bool duplex = false;               ///< listed as duplex
};

struct TaskPortSettings {
    std::string nodeName;         ///< this node's display name (default: the node id)
    int nodeType = 1;             ///< this node's type number
    std::string nodeAddress;      ///< IPv4 address clients reach this node at
    std::uint16_t wsPort = 1881;  ///< this node's web-socket port
    std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout;  ///< connection idle time-out
    std::size_t workers = kDefaultTaskWorkers;                    ///< task worker threads
    std::size_t maxConnections = kDefaultMaxConnections;          ///< open connections, all ports
    std::size_t maxFrameBytes = kDefaultMaxFrameBytes;            ///< cap of a request's length
    std::chrono::milliseconds requestDeadline = kDefaultRequestDeadline;  ///< first byte to last
    std::size_t maxConnectionsPerSource = kDefaultMaxConnectionsPerSource;
    std::size_t maxConnectionsPerAccount = kDefaultMaxConnectionsPerAccount;
    std::size_t inFlightBytes = kDefaultInFlightBytes;  ///< budget of the requests' bytes
    /// Budget of the message port's connections ("Message In-Flight Bytes").
    std::size_t messageInFlightBytes = kDefaultMessageInFlightBytes;
    /// Cap of one request's decompressed goods ("Max Request Bytes", read with the server's
    /// keys since its default is "Max Result Bytes").
    std::size_t maxRequestBytes = kDefaultMaxRequestBytes;
    std::vector<NodeEntry> peers;  ///< further nodes of the address book
};

/// Reads the task-port keys of [Server] and every [Node <id>] section. `listenAddress` and
/// `nodeId` are the server's (the node address defaults to the listen address when that is a
/// specific IPv4 address, else 127.0.0.1). False with a message naming the section and key.
bool ReadTaskPortSettings(const IniFile& ini, const std::string& listenAddress,
                          const std::string& nodeId, TaskPortSettings& settings,
                          std::string& error);

}  // namespace marlox
