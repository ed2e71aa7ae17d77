/*
 * Holds this node and its known peers and serves them to clients in two ways: as the binary
 * address book in session answers and as the answer of the addressing task. MakeSelfNode builds
 * this node's entry from the server configuration and the task-port settings. The directory keeps
 * that entry apart from the peers, so lookups try it first.
 */
#include "appserver/task/NodeDirectory.h"

#include "appserver/config/ServerConfig.h"
#include "link/core/VelStrUtils.h"
#include "link/task/TaskNumbers.h"

namespace marlox {
namespace {

TNodeAddressRecord ToRecord(const NodeEntry& node)
{
    TNodeAddressRecord r;
    r.NodeId = node.id;
    r.NodeName = node.name;
    r.NodeType = node.type;
    r.NodeAddress = node.address;
    // The record's node address and IP address both come from the one configured address.
    r.IpAddress = node.address;
    r.MsgPort = node.messagePort;
    r.TaskPort = node.taskPort;
    r.WebPort = node.webPort;
    r.WsPort = node.wsPort;
    r.IsOnline = node.online;
    r.IsDuplex = node.duplex;
    r.ServerType = node.serverType;
    return r;
}

}  // namespace

NodeDirectory::NodeDirectory(NodeEntry self, std::vector<NodeEntry> peers)
    : self_(std::move(self)), peers_(std::move(peers))
{}

bool NodeDirectory::IsSelf(std::string_view nodeId) const noexcept
{
    return SameText(nodeId, self_.id);
}

const NodeEntry* NodeDirectory::Find(std::string_view nodeId) const noexcept
{
    // Self is tried first, so a peer that shares this node's id is never returned. Among peers,
    // the first match wins.
    if (IsSelf(nodeId))
        return &self_;
    for (const NodeEntry& peer : peers_)
        if (SameText(nodeId, peer.id))
            return &peer;
    return nullptr;
}

TNodeBookText NodeDirectory::BookTexts() const
{
    std::vector<TNodeAddressRecord> records;
    records.reserve(peers_.size() + 1);
    // This node is always the first record of the book, followed by the peers in their stored
    // order.
    records.push_back(ToRecord(self_));
    for (const NodeEntry& peer : peers_)
        records.push_back(ToRecord(peer));
    return FormatNodeBook(records);
}

bool NodeDirectory::PutNodeAddressBook(TVelParcel& reply) const
{
    const TNodeBookText book = BookTexts();
    // The && chain stops at the first list that does not fit and returns false. The login answer
    // then throws.
    return reply.PutBinaryGoods("NodeList", book.NodeList) &&
           reply.PutBinaryGoods("PortList", book.PortList) &&
           reply.PutBinaryGoods("StatusList", book.StatusList);
}

NodeEntry MakeSelfNode(const ServerConfig& config, const TaskPortSettings& settings)
{
    NodeEntry self;
    self.id = config.nodeId;
    // An empty node name falls back to the node id.
    self.name = settings.nodeName.empty() ? config.nodeId : settings.nodeName;
    self.type = settings.nodeType;
    self.address = settings.nodeAddress;
    if (self.address.empty())  // settings made in code rather than read: as the reader defaults it
        self.address = IsValidIPv4(config.listenAddress) && config.listenAddress != "0.0.0.0"
                           ? config.listenAddress
                           : "127.0.0.1";
    self.messagePort = config.messagePort;
    self.taskPort = config.taskPort;
    self.webPort = config.webPort;
    // Only the WebSocket port comes from the task-port settings; the other ports come from the
    // server configuration.
    self.wsPort = settings.wsPort;
    self.serverType = 2;  // this server runs on Linux
    self.online = true;
    self.duplex = false;
    return self;
}

void RegisterAddressingTask(TaskDispatcher& dispatcher, const NodeDirectory& nodes)
{
    dispatcher.Register(
        kAddressingRequestFlag, tasks::kAddressing, TaskAccess::Open,
        [&nodes](TVelParcel& request, TaskRequestContext&, TVelParcel& reply) -> TaskOutcome {
            const std::string nodeId = request.GetEncryptStringGoods("NodeId");
            // The checks run in order: no id, then an unknown node, then an offline node. Only an
            // online node gets its address and ports.
            if (nodeId.empty())
                return TaskRefusal{std::string(task_errors::kInvalidHeader),
                                   "The addressing request names no node."};
            const NodeEntry* node = nodes.Find(nodeId);
            if (!node)
                return TaskRefusal{std::string(task_errors::kUnknownNode),
                                   "Node \"" + nodeId + "\" is not known."};
            if (!node->online)
                return TaskRefusal{std::string(task_errors::kNodeOffline),
                                   "Node \"" + node->id + "\" is offline."};
            // The address goes out as encrypted string goods, and the ports as plain Integer
            // goods.
            reply.PutEncryptStringGoods("IPAddress", node->address);
            reply.PutIntegerGoods("MessagePort", node->messagePort);
            reply.PutIntegerGoods("TaskPort", node->taskPort);
            reply.PutIntegerGoods("WebPort", node->webPort);
            reply.PutIntegerGoods("WsPort", node->wsPort);
            reply.PutByteGoods("ServerType", node->serverType);
            return std::nullopt;
        });
}

}  // namespace marlox
