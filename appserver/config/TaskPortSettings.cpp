/*
 * Reads this node's task-port settings from the [Server] keys of an ini file and builds the peer
 * address book from every section whose name starts with the node prefix. ReadTaskPortSettings
 * checks the node address first, then reads each numeric key through ReadInto, which range-checks
 * it with ReadIniNumber. The first failing key stops the read with `error` set, so `settings` may
 * be left partly filled. ReadNode reads each peer section into a NodeEntry, and the caller then
 * rejects a peer whose id repeats this node's id or an earlier peer's.
 */
#include "appserver/config/TaskPortSettings.h"

#include "appserver/config/IniNumber.h"

#include <algorithm>

#include "link/core/VelStrUtils.h"

namespace marlox {
namespace {

constexpr std::string_view kServer = "Server";
constexpr std::string_view kNodePrefix = "node ";

// Widens any integer field to the reader's type and seeds the read with the field's current value,
// so `value` changes only when the read succeeds.
template <typename T>
bool ReadInto(const IniFile& ini, std::string_view section, std::string_view key,
              unsigned long long low, unsigned long long high, T& value, std::string& error)
{
    unsigned long long n = static_cast<unsigned long long>(value);
    if (!ReadIniNumber(ini, section, key, low, high, n, error))
        return false;
    // The bounds passed for the narrow fields fit their types (65535 for the uint16_t ports, 2 for
    // the uint8_t server type), so narrowing back cannot wrap for those.
    value = static_cast<T>(n);
    return true;
}

// A missing or empty key keeps the default and succeeds. The text is lowered first, so "TRUE" or
// "False" is accepted, while "yes" fails with a message that quotes the text as written.
bool ReadFlag(const IniFile& ini, std::string_view section, std::string_view key, bool& value,
              std::string& error)
{
    auto text = ini.Value(section, key);
    if (!text || text->empty())
        return true;
    std::string word = AsciiLowerText(*text);
    if (word == "true" || word == "1")
        value = true;
    else if (word == "false" || word == "0")
        value = false;
    else {
        error = IniKeyName(section, key) + ": \"" + *text + "\" is not true or false";
        return false;
    }
    return true;
}

// The node list carries one line per node, fields separated by TAB and lines ended by CR:
// names and addresses must hold neither.
bool PlainField(std::string_view section, std::string_view key, const std::string& value,
                std::string& error)
{
    if (value.find_first_of("\t\r\n") == std::string::npos)
        return true;
    error = IniKeyName(section, key) + ": must not contain tabs or line breaks";
    return false;
}

// The id is the section name after the prefix, with leading spaces dropped: "Node  7" gives "7".
bool ReadNode(const IniFile& ini, const std::string& section, NodeEntry& node, std::string& error)
{
    node.id = section.substr(kNodePrefix.size());
    // An id of only spaces makes find_first_not_of return npos, and std::min caps it at the size
    // so the whole id is erased and the empty check below reports it.
    node.id.erase(0, std::min(node.id.find_first_not_of(' '), node.id.size()));
    if (node.id.empty()) {
        error = "[" + section + "]: the section needs a node id after \"Node \"";
        return false;
    }
    // Name falls back to the id.
    node.name = ini.ReadString(section, "Name", node.id);
    // The empty default means a section without Address goes straight to the IPv4 check.
    node.address = ini.ReadString(section, "Address", "");
    if (!IsValidIPv4(node.address)) {
        error =
            IniKeyName(section, "Address") + ": \"" + node.address + "\" is not an IPv4 address";
        return false;
    }
    // The && chain stops at the first failure, which leaves its message in `error` and keeps the
    // defaults of every later field.
    return PlainField(section, "Node id", node.id, error) &&
           PlainField(section, "Name", node.name, error) &&
           ReadInto(ini, section, "Type", 0, 2147483647, node.type, error) &&
           ReadInto(ini, section, "Message Port", 1, 65535, node.messagePort, error) &&
           ReadInto(ini, section, "Task Port", 1, 65535, node.taskPort, error) &&
           ReadInto(ini, section, "Web Port", 1, 65535, node.webPort, error) &&
           ReadInto(ini, section, "Web Socket Port", 1, 65535, node.wsPort, error) &&
           ReadInto(ini, section, "Server Type", 1, 2, node.serverType, error) &&
           ReadFlag(ini, section, "Online", node.online, error) &&
           ReadFlag(ini, section, "Duplex", node.duplex, error);
}

}  // namespace

bool ReadTaskPortSettings(const IniFile& ini, const std::string& listenAddress,
                          const std::string& nodeId, TaskPortSettings& settings, std::string& error)
{
    settings.nodeName = ini.ReadString(kServer, "Node Name", nodeId);
    // A wildcard or non-IPv4 listen address is not one clients can dial, so the default falls back
    // to loopback.
    const bool specific = IsValidIPv4(listenAddress) && listenAddress != "0.0.0.0";
    settings.nodeAddress =
        ini.ReadString(kServer, "Node Address", specific ? listenAddress : "127.0.0.1");
    if (!IsValidIPv4(settings.nodeAddress) || settings.nodeAddress == "0.0.0.0") {
        error = IniKeyName(kServer, "Node Address") + ": \"" + settings.nodeAddress +
                "\" is not an IPv4 address that clients can reach";
        return false;
    }
    // The time-out is held in milliseconds but configured in whole seconds, so the current value
    // is turned into seconds to seed the read: 90000 ms seeds 90.
    unsigned long long idleSeconds = static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::seconds>(settings.idleTimeout).count());
    // The node id comes from the caller, yet it goes into the node list too, so it gets the same
    // tab and line-break check.
    if (!PlainField(kServer, "Node Id", nodeId, error) ||
        !PlainField(kServer, "Node Name", settings.nodeName, error) ||
        !ReadInto(ini, kServer, "Node Type", 0, 2147483647, settings.nodeType, error) ||
        !ReadInto(ini, kServer, "Web Socket Port", 1, 65535, settings.wsPort, error) ||
        !ReadIniNumber(ini, kServer, "Idle Timeout", 70, 86400, idleSeconds, error) ||
        !ReadInto(ini, kServer, "Task Workers", 1, 256, settings.workers, error) ||
        !ReadInto(ini, kServer, "Max Connections", 1, 65536, settings.maxConnections, error) ||
        !ReadInto(ini, kServer, "Max Frame Bytes", 1024, kMaxFrameBytesLimit,
                  settings.maxFrameBytes, error))
        return false;
    // Written back only after every key of the chain has passed.
    settings.idleTimeout = std::chrono::seconds(idleSeconds);
    unsigned long long deadline = static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::seconds>(settings.requestDeadline).count());
    // Same seconds round trip for the deadline (1 to 3600 s); both in-flight budgets must lie
    // between 1 MiB and 4 GiB.
    if (!ReadIniNumber(ini, kServer, "Request Deadline", 1, 3600, deadline, error) ||
        !ReadInto(ini, kServer, "Max Connections Per Source", 1, 65536,
                  settings.maxConnectionsPerSource, error) ||
        !ReadInto(ini, kServer, "Max Connections Per Account", 1, 65536,
                  settings.maxConnectionsPerAccount, error) ||
        !ReadInto(ini, kServer, "In-Flight Bytes", 1u << 20, 4ull << 30, settings.inFlightBytes,
                  error) ||
        !ReadInto(ini, kServer, "Message In-Flight Bytes", 1u << 20, 4ull << 30,
                  settings.messageInFlightBytes, error))
        return false;
    settings.requestDeadline = std::chrono::seconds(deadline);

    // Cleared first so that calling this again does not stack peers from an earlier read.
    settings.peers.clear();
    for (const std::string& section : ini.Sections()) {
        if (!StartsWithText(section, kNodePrefix))
            continue;
        NodeEntry node;
        if (!ReadNode(ini, section, node, error))
            return false;
        // Ids are compared with SameText both here and in the duplicate scan, the same match
        // NodeEntry documents for its id.
        if (SameText(node.id, nodeId)) {
            error =
                "[" + section + "]: \"" + node.id + "\" is this node's own id ([Server] Node Id)";
            return false;
        }
        for (const NodeEntry& other : settings.peers)
            if (SameText(other.id, node.id)) {
                error = "[" + section + "]: node id \"" + node.id + "\" is configured twice";
                return false;
            }
        settings.peers.push_back(std::move(node));
    }
    return true;
}

}  // namespace marlox
