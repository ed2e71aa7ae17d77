// The user connection in close mode: connect (resolving the user node and logging in with task
// 999), the heartbeat timer and task 195, the session property tasks and disconnect.
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "link/connection/UserConnection.h"
#include "link/core/VelStrUtils.h"
#include "link/parcel/VelParcel.h"
#include "link/connection/TaskCommon.h"
#include "link/task/TaskEnvelope.h"
#include "link/connection/UserConnectionTimer.h"
#include "link/task/detail/TextNumbers.h"
#include "link/task/TaskNumbers.h"

namespace marlox {
namespace {

/// Time-out of the heartbeat and session property tasks, in seconds.
constexpr int kSessionTaskTimeout = 60;
/// The heartbeat timer checks this often whether a heartbeat is due.
constexpr std::chrono::milliseconds kHeartbeatCheckInterval{2000};
/// Tag of the heartbeat timer.
constexpr std::uint32_t kHeartbeatTimerTag = 1;
/// A heartbeat is sent this many seconds before the interval is over.
constexpr int kHeartbeatLead = 10;

constexpr std::string_view kNotReadyText = "System not ready to execute.";
constexpr std::string_view kBuildFailedText = "Generate request parcel exception.";
constexpr std::string_view kCommitFailedText = "RemoteExecute fails.";

bool IsSetAddress(std::string_view address)
{
    const std::string_view t = TrimBlanks(address);
    return !t.empty() && t != "0.0.0.0";
}

/// The exception's class and message as the error texts give them: class name + "-" + message.
std::string Described(const std::exception& e)
{
    const char* name = dynamic_cast<const std::bad_alloc*>(&e) ? "EOutOfMemory" : "Exception";
    return std::string(name) + "-" + e.what();
}

/// Whether the server's reply envelope reports success; otherwise its error pair becomes the
/// connection's.
bool ServerAccepted(TUserConnection& connection, TVelParcel& answer)
{
    TReplyEnvelope envelope;
    ReadReplyEnvelope(answer, envelope);
    if (envelope.ProcessResult)
        return true;
    connection.SetLastError(envelope.ErrorCode, envelope.ErrorText);
    return false;
}

/// Loads a component's own answer; false when it does not load or holds no goods.
bool LoadAnswer(TVelParcel& answer, const std::string& response, int dataIndex, int dataLength)
{
    if (dataIndex < 1 || dataLength < 0)
        return false;
    const auto offset = static_cast<std::size_t>(dataIndex - 1);
    if (offset > response.size())
        return false;
    const std::size_t length =
        std::min(static_cast<std::size_t>(dataLength), response.size() - offset);
    return answer.LoadFromMemory(response.data() + offset, length) && answer.GoodsCount() > 0;
}

/// "02" + the three-digit task number + the two-digit step.
std::string TaskErrorCode(std::int32_t taskId, int step)
{
    std::string task = std::to_string(taskId);
    while (task.size() < 3)
        task.insert(task.begin(), '0');
    return "02" + task + (step < 10 ? "0" : "") + std::to_string(step);
}

}  // namespace

// ---- Connect ----------------------------------------------------------------------------

bool TUserConnection::Connect()
{
    if (Connected())
        return true;
    SetConnectionId(0);

    auto fail = [this](std::string_view code, std::string_view text) {
        if (!code.empty() || !text.empty())
            SetLastError(code, text);
        Connecting.store(false);
        Fire(OnConnectFail());
        return false;
    };

    const std::string rootNodeId(TrimBlanks(RootNodeId()));
    const std::string userNodeId(TrimBlanks(UserNodeId()));
    if (rootNodeId.empty() || userNodeId.empty() || TrimBlanks(UserId()).empty() ||
        (!IsSetAddress(RootNodeAddress()) && !IsSetAddress(UserNodeAddress())))
        return fail("01001", "Invalid properties of userconnection component.");

    if (SameText(RootNodeId(), UserNodeId()))
        SetUserNodeAddress(RootNodeAddress());

    // Where the user node is.
    const std::string userAddress = UserNodeAddress();
    bool resolved = true;
    if (IsValidIPv4(userAddress)) {
        SetUserNodeIP(userAddress);
        SetThisNodeDomain(userAddress);
    } else if (IsSetAddress(userAddress)) {
        SetThisNodeDomain(userAddress);
        std::string ip;
        resolved = HostToIP(userAddress, ip);
        SetUserNodeIP(resolved ? ip : userAddress);
    } else {
        std::string ip;
        int msgPort = 0, taskPort = 0, webPort = 0, wsPort = 0;
        std::uint8_t serverType = 1;
        resolved =
            QueryNodeAddress(UserNodeId(), ip, msgPort, taskPort, webPort, wsPort, serverType);
        if (resolved) {
            SetUserNodeIP(ip);
            SetUserNodeMsgPort(msgPort);  // the task port stays as configured
            SetUserNodeServerType(serverType == 1 ? TServerType::stWindows : TServerType::stLinux);
            SetUserNodeAddress(ip);
        }
        SetThisNodeDomain(UserNodeAddress());
    }
    if (!resolved)
        return fail("01002", "Addressing user node failed.");

    Connecting.store(true);
    if (ConnectMode() == TConnectMode::cmKeepAlive) {
        if (!KeepAliveConnect())
            return fail({}, {});
    } else if (!LoginTask()) {
        SetConnected(false);
        SetConnectionId(0);
        return fail({}, {});
    }

    LastActiveTime.store(Now());
    // The timer goes with Disconnect, or with the connection: a connection destroyed while
    // connected stops its heartbeat first and closes its pooled sockets to the user node.
    auto timer = std::make_unique<TThreadTimer>(
        [this](std::atomic<bool>& enabled, std::uint32_t) { HeartbeatProc(enabled); },
        kHeartbeatCheckInterval, kHeartbeatTimerTag, [this] { return Now(); });
    HeartbeatTimer = std::shared_ptr<TThreadTimer>(timer.release(), [this](TThreadTimer* raw) {
        std::unique_ptr<TThreadTimer> owned(raw);
        owned->Terminate();
        if (Connected())
            CloseUserNodeSockets(*this);
    });
    HeartbeatTimer->SetEnabled(true);
    HeartbeatTimer->Start();
    Fire(OnConnectSuccess());
    return true;
}

bool TUserConnection::LoginTask(bool keepAlive)
{
    if (keepAlive && (!Connected() || TrimBlanks(UserNodeId()).empty())) {
        SetLastError("0299901", kNotReadyText);
        return false;
    }
    const std::string key = TransferKey();
    const std::string userId = UserId();
    const std::string password = UserPassword();
    TVelParcel request(key);
    try {
        request.PutEncryptStringGoods("SystemFlag", kTaskRequestFlag, 1);
        request.PutEncryptStringGoods("RequestUserId", userId + "@" + UserNodeId(), 1);
        request.PutIntegerGoods("TaskId", tasks::kLogin, 1);
        request.PutEncryptStringGoods("UserId", userId, 1);
        request.PutEncryptStringGoods("UserPassword", password, 1);
        if (keepAlive)  // names the message connection the login is for
            request.PutInt64Goods("ConnectionId", ConnectionId(), 1);
        else
            request.PutBooleanGoods("FetchNodeList", true, 1);
    } catch (const std::exception& e) {
        SetLastError("0299902", "Generate request parcel exception: " + Described(e));
        return false;
    }

    std::string response;
    int dataIndex = 0, dataLength = 0;
    try {
        if (!CommitTaskToNode(*this, UserNodeId(), request, false, ConnectTimeout(), response,
                              dataIndex, dataLength)) {
            SetLastError("0299903", kCommitFailedText);
            return false;
        }
    } catch (const std::exception& e) {
        SetLastError("0299907", Described(e));
        return false;
    }

    try {
        TVelParcel answer(key);
        if (!LoadAnswer(answer, response, dataIndex, dataLength)) {
            SetLastError("0299905", "Invalid response data.");
            return false;
        }
        if (!ServerAccepted(*this, answer))
            return false;
        if (keepAlive) {
            // "ProcessResult" decides; the ports, the server type and the address book came with
            // the login push, and an answer without them must not wipe them. Only the session's
            // ids are taken when the answer holds them, so that session tasks right after
            // connecting name the session before its confirmation push arrives. The credentials
            // are not kept (the heartbeat goes over the message connection).
            if (answer.GoodsExists("ConnectionId"))
                SetConnectionId(answer.GetInt64Goods("ConnectionId"));
            if (answer.GoodsExists("PublicSessionId"))
                SetPublicSessionId(answer.GetInt64Goods("PublicSessionId"));
            return true;
        }
        StoreSessionAnswer(answer);
        Connecting.store(false);
        SetConnected(true);
        SetOrigin(userId, password);
        return true;
    } catch (const std::exception& e) {
        SetLastError("0299906", Described(e));
        return false;
    }
}

void TUserConnection::StoreSessionAnswer(const TVelParcel& answer)
{
    SetConnectionId(answer.GetInt64Goods("ConnectionId"));
    SetPublicSessionId(answer.GetInt64Goods("PublicSessionId"));
    SetRootPorts(answer.GetIntegerGoods("RootWebPort"), answer.GetIntegerGoods("RootWsPort"));
    // The server type byte counts from 1: 1 Windows, 2 Linux.
    const TServerType rootType = ServerTypeFromByte(answer.GetByteGoods("RootServerType"));
    SetRootNodeServerType(rootType);
    if (SameText(UserNodeId(), RootNodeId()))
        SetUserNodeServerType(rootType);
    SetThisPorts(answer.GetIntegerGoods("ThisWebPort"), answer.GetIntegerGoods("ThisWsPort"));
    std::string ignored;
    MergeNodeAddressBook(answer.GetBinaryGoods("NodeList"), answer.GetBinaryGoods("PortList"),
                         answer.GetBinaryGoods("StatusList"), ignored);
}

// ---- Heartbeat --------------------------------------------------------------------------

void TUserConnection::HeartbeatProc(std::atomic<bool>& TimerEnabled)
{
    TimerEnabled.store(false);
    const auto since = Now() - LastActiveTime.load();
    const double seconds = std::chrono::duration<double>(since).count();
    const bool due = std::llround(seconds) >= UserHeartbeatInterval() - kHeartbeatLead;
    const bool keepAlive = ConnectMode() == TConnectMode::cmKeepAlive;
    bool ok = true;
    if (due) {
        ok = keepAlive ? KeepAliveHeartbeat() : HeartbeatTask();
        if (ok)
            LastActiveTime.store(Now());
    }
    if (keepAlive) {
        // A heartbeat that cannot be queued ends the connection, on the connecting thread.
        if (!ok) {
            PostToConnection(false);
            return;
        }
        if (ResponsesWaiting())
            PostToConnection(true);
    }
    // After a failed heartbeat the timer stays off: requests go on with the user's credentials.
    if (ok)
        TimerEnabled.store(true);
}

bool TUserConnection::HeartbeatTask()
{
    const std::string userNodeId = UserNodeId();
    if (!Connected() || TrimBlanks(userNodeId).empty()) {
        SetLastError(TaskErrorCode(tasks::kHeartbeat, 1), kNotReadyText);
        return false;
    }
    const std::string key = TransferKey();
    TVelParcel request(key);
    try {
        request.PutEncryptStringGoods("SystemFlag", kTaskRequestFlag, 1);
        request.PutEncryptStringGoods("RequestUserId", UserId() + std::string(kRootNodeSuffix), 1);
        request.PutEncryptStringGoods("_Admin_Id", OriginUserId(), 1);
        request.PutEncryptStringGoods("_Admin_Password", OriginUserPassword(), 1);
        request.PutIntegerGoods("TaskId", tasks::kHeartbeat, 1);
        // Names the session to refresh, so that several logins of one account stay apart.
        request.PutInt64Goods("ConnectionId", ConnectionId(), 1);
    } catch (const std::exception&) {
        SetLastError(TaskErrorCode(tasks::kHeartbeat, 2), kBuildFailedText);
        return false;
    }

    std::string response;
    int dataIndex = 0, dataLength = 0;
    if (!CommitTaskToNode(*this, userNodeId, request, false, kSessionTaskTimeout, response,
                          dataIndex, dataLength)) {
        SetLastError("0211503", kCommitFailedText);
        return false;
    }

    try {
        TVelParcel answer(key);
        if (!LoadAnswer(answer, response, dataIndex, dataLength))
            return false;
        if (!ServerAccepted(*this, answer))
            return false;
        StoreSessionAnswer(answer);
    } catch (const std::exception& e) {
        SetLastError("0211504", "Resolve result exception: " + Described(e));
        return false;
    }
    Fire(OnHeartbeat());
    return true;
}

// ---- Session properties -----------------------------------------------------------------

bool TUserConnection::SessionPropertyTask(std::int32_t TaskId,
                                          const std::function<void(TVelParcel&)>& PutValue)
{
    const std::string userNodeId = UserNodeId();
    if (!Connected() || TrimBlanks(userNodeId).empty()) {
        SetLastError(TaskErrorCode(TaskId, 1), kNotReadyText);
        return false;
    }
    const std::string key = TransferKey();
    TVelParcel request(key);
    try {
        PutRequestHeader(request, *this, userNodeId);
        request.PutIntegerGoods("TaskId", TaskId, 1);
        request.PutInt64Goods("ConnectionId", ConnectionId(), 1);
        if (PutValue)
            PutValue(request);
    } catch (const std::exception&) {
        SetLastError(TaskErrorCode(TaskId, 2), kBuildFailedText);
        return false;
    }

    std::string response;
    int dataIndex = 0, dataLength = 0;
    if (!CommitTaskToNode(*this, userNodeId, request, false, kSessionTaskTimeout, response,
                          dataIndex, dataLength)) {
        SetLastError(TaskErrorCode(TaskId, 3), kCommitFailedText);
        return false;
    }
    TVelParcel answer(key);
    if (!LoadAnswer(answer, response, dataIndex, dataLength))
        return false;
    return ServerAccepted(*this, answer);
}

bool TUserConnection::BindIntProp(std::int32_t IntProp)
{
    return SessionPropertyTask(tasks::kBindIntProp, [IntProp](TVelParcel& p) {
        p.PutIntegerGoods("IntProp", IntProp, 1);
    });
}

bool TUserConnection::BindStrProp(std::string_view StrProp)
{
    return SessionPropertyTask(
        tasks::kBindStrProp, [StrProp](TVelParcel& p) { p.PutStringGoods("StrProp", StrProp, 1); });
}

bool TUserConnection::BindRoleId(std::string_view RoleId)
{
    return SessionPropertyTask(tasks::kBindRoleId,
                               [RoleId](TVelParcel& p) { p.PutStringGoods("RoleId", RoleId, 1); });
}

bool TUserConnection::ClearIntProp()
{
    return SessionPropertyTask(tasks::kClearIntProp, {});
}
bool TUserConnection::ClearStrProp()
{
    return SessionPropertyTask(tasks::kClearStrProp, {});
}
bool TUserConnection::ClearRoleId()
{
    return SessionPropertyTask(tasks::kClearRoleId, {});
}

// ---- Disconnect -------------------------------------------------------------------------

bool TUserConnection::Disconnect()
{
    Connecting.store(false);
    if (!Connected())
        return true;
    // Terminate waits for a heartbeat round that is running; called from inside a round (an
    // OnHeartbeat handler) it only asks the timer to end after it.
    if (HeartbeatTimer) {
        HeartbeatTimer->SetEnabled(false);
        HeartbeatTimer->Terminate();
        HeartbeatTimer.reset();
    }
    Connecting.store(false);
    SetConnected(false);
    if (ConnectMode() == TConnectMode::cmKeepAlive) {
        CloseMessageConnection();
        SetConnectionId(0);
        SetPublicSessionId(0);
    }
    {
        std::lock_guard lock(NodeListCs);
        Nodes.clear();
    }
    CloseUserNodeSockets(*this);
    SetOrigin({}, {});
    Fire(OnDisconnect());
    return true;
}

}  // namespace marlox
