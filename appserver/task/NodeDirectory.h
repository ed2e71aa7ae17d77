#pragma once
// The nodes this server knows: itself and the configured peer nodes. It answers the addressing
// task (task 1 with "Addressing_Request") and writes the node address book that login and
// heartbeat answers carry. Built once from the configuration and read-only afterwards, so any
// thread may read it.
#include <string>
#include <string_view>
#include <vector>

#include "appserver/config/TaskPortSettings.h"
#include "appserver/task/TaskDispatcher.h"
#include "link/task/NodeBook.h"

namespace marlox {

struct ServerConfig;

class NodeDirectory {
public:
    NodeDirectory(NodeEntry self, std::vector<NodeEntry> peers);

    /// This node.
    const NodeEntry& Self() const noexcept { return self_; }
    /// The configured peer nodes.
    const std::vector<NodeEntry>& Peers() const noexcept { return peers_; }
    /// Whether `nodeId` names this node (without regard to case).
    bool IsSelf(std::string_view nodeId) const noexcept;
    /// This node or a peer by id (without regard to case); nullptr when unknown.
    const NodeEntry* Find(std::string_view nodeId) const noexcept;

    /// The node address book: this node first, then the peers in configuration order.
    TNodeBookText BookTexts() const;
    /// Puts the book into a login or heartbeat answer as the binary goods "NodeList",
    /// "PortList" and "StatusList". False when the reply cannot take them.
    bool PutNodeAddressBook(TVelParcel& reply) const;

private:
    NodeEntry self_;
    std::vector<NodeEntry> peers_;
};

/// This node's own entry: id, address and ports from the configuration (server type Linux).
NodeEntry MakeSelfNode(const ServerConfig& config, const TaskPortSettings& settings);

/// Registers the addressing task (open: it reveals only what the node address book lists).
/// Request: "NodeId" (encrypted). Answer: "IPAddress" (encrypted), "MessagePort", "TaskPort",
/// "WebPort", "WsPort" (Integer), "ServerType" (Byte); an unknown node is refused with
/// task_errors::kUnknownNode, an offline one with task_errors::kNodeOffline.
void RegisterAddressingTask(TaskDispatcher& dispatcher, const NodeDirectory& nodes);

}  // namespace marlox
