// Node addressing of the user connection: where a node is, the addressing request to the root
// node, the node address book merge and the cluster-balancing query.
#include <exception>
#include <random>

#include "link/connection/UserConnection.h"
#include "link/core/VelStrUtils.h"
#include "link/http/PostJson.h"
#include "link/json/VelJSon.h"
#include "link/parcel/VelParcel.h"
#include "link/task/NodeBook.h"
#include "link/connection/TaskCommon.h"
#include "link/task/TaskEnvelope.h"
#include "link/task/detail/TextNumbers.h"
#include "link/task/TaskNumbers.h"

namespace marlox {
namespace {

/// Time-out of the addressing request, in seconds.
constexpr int kAddressingTimeout = 45;

bool IsSetAddress(std::string_view address)
{
    return !address.empty() && address != "0.0.0.0";
}

}  // namespace

// Resolves a node id in one of three ways: the user node from the settings, the root node from its
// configured address, or any other node from the node book, falling back to asking the root node
// and storing the answer in the book. A false return leaves the address and ports unresolved.
bool TUserConnection::LocateNode(std::string_view TargetNodeId, std::string& NodeAddress,
                                 int& MsgPort, int& TaskPort, int& WebPort, int& WsPort,
                                 std::uint8_t& ServerType)
{
    NodeAddress = "0.0.0.0";
    MsgPort = 0;
    TaskPort = 0;

    // The user node: known from the settings once it has an address or the login resolved it.
    if (SameText(TargetNodeId, UserNodeId())) {
        // Fails only when the user node has no set address and the connection is not up; either
        // one is enough to use the settings.
        if (!IsSetAddress(UserNodeAddress()) && !Connected())
            return false;
        NodeAddress = UserNodeIP();
        MsgPort = UserNodeMsgPort();
        TaskPort = UserNodeTaskPort();
        WebPort = ThisWebPort();
        WsPort = ThisWsPort();
        ServerType = ServerTypeByte(UserNodeServerType());
        return true;
    }

    // The root node: its configured address. Its ports come only with a keep-alive login; until
    // then (and always for a host name) it is reached on the user node's ports.
    if (SameText(TargetNodeId, RootNodeId())) {
        const std::string root = RootNodeAddress();
        std::string ip;
        const bool literal = IsValidIPv4(root);
        if (literal)
            ip = root;
        else if (!HostToIP(root, ip))
            return false;
        // Loaded once, so the port that is tested is the same one written to TaskPort.
        const int rootTaskPort = fRootNodeTaskPort.load();
        const bool rootPorts = literal && rootTaskPort != 0;
        NodeAddress = ip;
        MsgPort = rootPorts ? fRootNodeMsgPort.load() : UserNodeMsgPort();
        TaskPort = rootPorts ? rootTaskPort : UserNodeTaskPort();
        WebPort = RootWebPort();
        WsPort = RootWsPort();
        ServerType = ServerTypeByte(RootNodeServerType());
        return true;
    }

    // Any other node: the book, else the root node is asked (under the book lock).
    std::lock_guard lock(NodeListCs);
    TNodeAddressRecord* entry = FindNode(Nodes, TargetNodeId);
    if (entry != nullptr) {
        std::string ip;
        // A literal IPv4 entry is used as is and a host name is resolved. An unset or unresolvable
        // address leaves ip empty, and the code goes on to the root query.
        if (IsValidIPv4(entry->NodeAddress))
            ip = entry->NodeAddress;
        else if (IsSetAddress(entry->NodeAddress) && !HostToIP(entry->NodeAddress, ip))
            ip.clear();
        if (!ip.empty()) {
            NodeAddress = ip;
            MsgPort = entry->MsgPort;
            TaskPort = entry->TaskPort;
            WebPort = entry->WebPort;
            WsPort = entry->WsPort;
            ServerType = entry->ServerType;
            return true;
        }
    }
    try {
        std::string ip;
        int msg = 0, task = 0, web = 0, ws = 0;
        // Defaults to 1, the same type TargetNodeServerType gives a node the book does not know.
        std::uint8_t type = 1;
        if (!QueryNodeAddress(TargetNodeId, ip, msg, task, web, ws, type))
            return false;
        const auto now = std::chrono::system_clock::now();
        // A new record is added only when the book has room. When the book is full, the answer is
        // still returned but not stored.
        if (entry == nullptr && Nodes.size() < kMaxNodeBookEntries) {
            TNodeAddressRecord fresh;
            fresh.NodeId.assign(TargetNodeId);
            fresh.NodeAddress = ip;
            Nodes.push_back(std::move(fresh));
            // Taken after push_back, so the pointer is valid even if the vector reallocated.
            entry = &Nodes.back();
        }
        if (entry != nullptr) {
            // An existing entry keeps its NodeAddress; only IpAddress, the ports, the type and the
            // activity time are refreshed.
            entry->IpAddress = ip;
            entry->MsgPort = msg;
            entry->TaskPort = task;
            entry->WebPort = web;
            entry->WsPort = ws;
            entry->ServerType = type;
            entry->LastActiveDateTime = now;
        }
        NodeAddress = ip;
        MsgPort = msg;
        TaskPort = task;
        WebPort = web;
        WsPort = ws;
        ServerType = type;
        return true;
    } catch (const std::exception&) {
        // A thrown exception, for example from growing the book, becomes a plain false; the lock
        // guard still releases the book.
        return false;
    }
}

// Sends an addressing parcel to the root node's addressing port and reads the node's address and
// ports from the answer parcel. Each failure sets the last error text and returns false.
bool TUserConnection::QueryNodeAddress(std::string_view NodeId, std::string& IPAddress,
                                       int& MsgPort, int& TaskPort, int& WebPort, int& WsPort,
                                       std::uint8_t& ServerType)
{
    const std::string root = RootNodeAddress();
    std::string rootIP;
    if (IsValidIPv4(root))
        rootIP = root;
    else if (!HostToIP(root, rootIP)) {
        SetLastErrorText("GetIPFromName fails.");
        return false;
    }

    // The same transfer key is used for the request and the answer parcel, so the answer is read
    // with the key it was sent with.
    const std::string key = TransferKey();
    TVelParcel request(key);
    std::string response, commitError;
    int dataIndex = 0, dataLength = 0;
    try {
        request.PutEncryptStringGoods("SystemFlag", kAddressingRequestFlag);
        request.PutIntegerGoods("TaskId", tasks::kAddressing);
        request.PutEncryptStringGoods("NodeId", NodeId);
        if (!CommitTaskToAddress(*this, rootIP, RootNodeAddressingPort(), request,
                                 kAddressingTimeout, response, dataIndex, dataLength,
                                 commitError)) {
            SetLastErrorText("RemoteExecute2 fails: " + commitError);
            return false;
        }
    } catch (const std::exception&) {
        SetLastErrorText("Exception detected on requesting.");
        return false;
    }

    try {
        TVelParcel answer(key);
        // dataIndex is 1-based. For example, dataIndex 1 with a 200-byte response loads all 200
        // bytes, while dataIndex 0 or an index past the end is refused before any bytes are read.
        const bool loaded = dataIndex >= 1 &&
                            static_cast<std::size_t>(dataIndex - 1) <= response.size() &&
                            answer.LoadFromMemory(response.data() + dataIndex - 1,
                                                  response.size() - (dataIndex - 1));
        if (!loaded || answer.GoodsCount() == 0) {
            SetLastErrorText("No return data found.");
            return false;
        }
        // A false ProcessResult means the root node answered but the target is offline.
        if (!answer.GetBooleanGoods("ProcessResult")) {
            SetLastErrorText("Target node is offline.");
            return false;
        }
        // For the root node, the configured address is returned (possibly a host name) instead of
        // the IP in the answer.
        IPAddress =
            SameText(NodeId, RootNodeId()) ? root : answer.GetEncryptStringGoods("IPAddress");
        MsgPort = answer.GetIntegerGoods("MessagePort");
        TaskPort = answer.GetIntegerGoods("TaskPort");
        WebPort = answer.GetIntegerGoods("WebPort");
        WsPort = answer.GetIntegerGoods("WsPort");
        ServerType = answer.GetByteGoods("ServerType");
        return true;
    } catch (const std::exception&) {
        SetLastErrorText("Exception detected on resolve result.");
        return false;
    }
}

std::uint8_t TUserConnection::TargetNodeServerType(std::string_view aTargetNodeId) const
{
    if (SameText(aTargetNodeId, RootNodeId()))
        return ServerTypeByte(RootNodeServerType());
    if (SameText(aTargetNodeId, UserNodeId()))
        return ServerTypeByte(UserNodeServerType());
    std::lock_guard lock(NodeListCs);
    const TNodeAddressRecord* entry = FindNode(Nodes, aTargetNodeId);
    // A node the book does not know is given server type 1.
    return entry != nullptr ? entry->ServerType : 1;
}

bool TUserConnection::MergeNodeAddressBook(std::string_view NodeList, std::string_view PortList,
                                           std::string_view StatusList, std::string& Reason)
{
    std::lock_guard lock(NodeListCs);
    // The current time stamps the merged entries; Reason is filled by MergeNodeBook.
    return MergeNodeBook(Nodes, NodeList, PortList, StatusList, std::chrono::system_clock::now(),
                         Reason);
}

std::vector<TNodeAddressRecord> TUserConnection::NodeAddressBook() const
{
    std::lock_guard lock(NodeListCs);
    // Returns a copy taken under the lock, so the caller can read it without holding NodeListCs.
    return Nodes;
}

bool TUserConnection::CLBQuery(std::string_view Host, int WebPort, TNodeRecord& BestNode,
                               std::string_view ExtName)
{
    std::string url = "http://";
    url += Host;
    if (WebPort != 80)
        url.append(1, ':').append(std::to_string(WebPort));
    url += "/common/clbgateway";
    url += ExtName;

    // Code "10000" is preset so that any early exit reports it; it is cleared only on success.
    SetLastError("10000", "");
    JsonOwned<TVelJSonArray> nodes;
    std::string error;
    try {
        TVelJSon request;
        request.Put("TaskId", tasks::kClbQuery);
        if (!PostJsonRequest(url, request, nodes, error)) {
            SetLastError("10000", error);
            return false;
        }
        // Weight x 10 tickets per node; one ticket is drawn.
        std::vector<std::int64_t> tickets;
        std::int64_t total = 0;
        const int count = nodes ? nodes->length() : 0;
        for (int i = 0; i < count; ++i) {
            const TVelJSon* node = nodes->optJSon(i);
            const std::int64_t weight = node != nullptr ? node->OptInt("Weight") : 0;
            // Tickets are cumulative. Weights 3, 0 and 2 give 30, 30 and 50, with a total of 50. A
            // node with no positive weight adds no range, so it is never drawn.
            total += weight > 0 ? weight * 10 : 0;
            tickets.push_back(total);
        }
        // Reached when there are no nodes, or every weight is zero or below.
        if (total == 0) {
            SetLastError("10001", "No balance node found.");
            return false;
        }
        std::mt19937_64 rng(std::random_device{}());
        const std::int64_t draw = std::uniform_int_distribution<std::int64_t>(0, total - 1)(rng);
        int chosen = 0;
        // Stops at the first ticket above the draw. A draw of 35 skips 30 and 30 and picks node 2.
        // The loop always ends, because the last ticket equals the total and the draw is at most
        // total - 1.
        while (tickets[static_cast<std::size_t>(chosen)] <= draw)
            ++chosen;
        // The chosen node always has a positive weight, so it is never null, since a null node
        // counts as weight 0.
        const TVelJSon& node = nodes->getJSon(chosen);
        BestNode.NodeId = node.OptString("NodeId");
        BestNode.NodeAddress = node.OptString("NodeAddress");
        BestNode.MsgPort = node.OptInt("MsgPort");
        BestNode.TaskPort = node.OptInt("TaskPort");
        BestNode.WebPort = node.OptInt("WebPort");
        BestNode.WsPort = node.OptInt("WsPort");
        BestNode.Weight = node.OptInt("Weight");
        BestNode.OSType = static_cast<std::uint8_t>(node.OptInt("OSType"));
        BestNode.Connections = node.OptInt("Connections");
        BestNode.WebSessions = node.OptInt("WebSessions");
        BestNode.WsSessions = node.OptInt("WsSessions");
        SetLastError("", "");
        return true;
    } catch (const std::exception& e) {
        SetLastError("10000", e.what());
        return false;
    }
}

}  // namespace marlox
