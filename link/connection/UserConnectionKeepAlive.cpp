// The user connection in keep-alive mode: the message connection with its login push, the
// rings, sender and receiver, the pushed parcels handed to the brokers, the heartbeat request
// and the teardown when the peer goes.
#include <chrono>
#include <exception>
#include <string>

#include "link/connection/KeepAlive.h"
#include "link/connection/TaskCommon.h"
#include "link/connection/UserConnection.h"
#include "link/connection/UserConnectionTimer.h"
#include "link/core/LinkSettings.h"
#include "link/core/VelMisc.h"
#include "link/core/VelStrUtils.h"
#include "link/http/MacAddress.h"
#include "link/parcel/VelParcel.h"
#include "link/task/MessageFrame.h"

namespace marlox {

using namespace std::chrono_literals;

const std::size_t TUserConnection::kMaxMessageFrameLength = kMaxMessageFrameBytes;

struct TUserConnection::TKeepAlive {
    TParcelRing requests{kRequestQueueSize};
    TParcelRing responses{kResponseQueueSize};
    // Runs the posted work on the thread that first connected (the hidden window's thread).
    std::shared_ptr<TSocketEventQueue> queue;
    std::unique_ptr<TBClientSocket> socket;
    std::unique_ptr<TSendRequestThread> sender;
    std::unique_ptr<TReceiveResponseThread> receiver;
    std::mutex macLock;  // guards macAddress
    std::string macAddress;
    // Work posted to the connecting thread runs only while this lives.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    void StopWorkers()
    {
        if (receiver)
            receiver->Terminate();
        if (sender)
            sender->Terminate();
        receiver.reset();
        sender.reset();
    }
};

TUserConnection::TUserConnection()
    : transferKey_(CurrentLinkSettings()->transferKey), keepAlive_(std::make_unique<TKeepAlive>())
{}

TUserConnection::~TUserConnection()
{
    {
        std::lock_guard lock(lock_);
        onConnectSuccess_ = nullptr;
        onConnectFail_ = nullptr;
        onDisconnect_ = nullptr;
        onHeartbeat_ = nullptr;
        fMessageBroker = nullptr;
        fRpcBroker = nullptr;
    }
    // The heartbeat first (its rounds queue requests), then the message connection's threads.
    HeartbeatTimer.reset();
    CloseMessageConnection();
    keepAlive_->alive.reset();
}

// ---- Rings --------------------------------------------------------------------------------

bool TUserConnection::PushRequest(std::unique_ptr<TVelParcel> aRequest)
{
    // A full ring frees the parcel.
    return aRequest && keepAlive_->requests.Push(aRequest);
}

std::unique_ptr<TVelParcel> TUserConnection::PopRequest()
{
    return keepAlive_->requests.Pop();
}

bool TUserConnection::PushResponse(std::unique_ptr<TVelParcel>& aResponse)
{
    if (!aResponse || !keepAlive_->responses.Push(aResponse))
        return false;
    PostToConnection(true);
    return true;
}

std::unique_ptr<TVelParcel> TUserConnection::PopResponse()
{
    return keepAlive_->responses.Pop();
}

bool TUserConnection::ResponsesWaiting() const
{
    return !keepAlive_->responses.Empty();
}

void TUserConnection::PostToConnection(bool processResponses)
{
    const std::shared_ptr<TSocketEventQueue> queue = keepAlive_->queue;
    if (!queue)
        return;
    queue->Post([alive = std::weak_ptr<int>(keepAlive_->alive), this, processResponses] {
        if (!alive.lock())
            return;
        if (processResponses)
            ProcessResponses();
        else
            Disconnect();
    });
}

// ---- Connect ------------------------------------------------------------------------------

namespace {

/// Processes user-interface messages until `done` answers true or `milliseconds` have passed.
template <typename Done>
bool WaitWithMessagesFor(int milliseconds, int turn, Done done)
{
    const std::int64_t start = TickCountMs();
    while (!done()) {
        if (TickCountMs() - start > milliseconds)
            return false;
        WaitWithMessages(turn);
    }
    return true;
}

}  // namespace

bool TUserConnection::KeepAliveConnect()
{
    TKeepAlive& ka = *keepAlive_;
    if (!ka.queue)  // the first connect makes the message window on this thread
        ka.queue = std::make_shared<TUiEventQueue>();
    const int timeout = ConnectTimeout() * 1000;
    bool pushed = false;
    for (int attempt = 0; attempt < 3 && !pushed; ++attempt) {
        CloseMessageConnection();
        auto socket = std::make_unique<TBClientSocket>(ka.queue);
        socket->OnConnect = [this](TBClientSocket&, TBCustomWinSocket&) { SocketConnected(); };
        socket->OnDisconnect = [this](TBClientSocket&, TBCustomWinSocket&) {
            SocketDisconnected();
        };
        // Errors close the socket and throw nothing; the disconnect tells the rest.
        socket->OnError = [](TBClientSocket&, TBCustomWinSocket& s, TBErrorEvent, int& code) {
            s.Close();
            code = 0;
        };
        socket->SetClientType(TClientType::ctNonBlocking);
        Connecting.store(true);
        socket->SetHost(UserNodeIP());
        socket->SetPort(UserNodeMsgPort());
        ka.socket = std::move(socket);
        try {
            ka.socket->Open();
        } catch (const std::exception&) {
            // Counts as still connecting.
        }
        WaitWithMessagesFor(timeout, 1, [this] { return !Connecting.load(); });
        if (Connecting.load() || !ka.socket || !ka.socket->Socket().Connected()) {
            CloseMessageConnection();
            Connecting.store(false);
            SetLastError("01003", "Connect to server [" + UserNodeIP() + ":" +
                                      std::to_string(UserNodeMsgPort()) + "] failed.");
            return false;
        }
        // The server pushes the login confirmation with the connection id.
        if (WaitWithMessagesFor(timeout, 5, [this] { return ConnectionId() != 0; })) {
            pushed = true;
            break;
        }
        CloseMessageConnection();
        SetConnected(false);
        SetLastError("01006", "No NAB received.");
        WaitWithMessages(10);
    }
    if (!pushed)
        return false;

    std::string mac;
    try {
        mac = MacAddressOfIP(LocalIPAddress());
    } catch (const std::exception&) {
        mac.clear();
    }
    {
        std::lock_guard lock(ka.macLock);
        ka.macAddress = mac;
    }
    // The session state (ports, server types, node address book) comes with the login push or,
    // from a server that greets with the connection id alone, with the confirmation it pushes once
    // the login has bound the connection: Connect returns once it is there, so that what runs
    // next (a transfer picking the server's path separator) finds it.
    const bool loggedIn = LoginTask(true);
    if (loggedIn && !WaitWithMessagesFor(timeout, 5, [this] { return SessionStated.load(); }))
        SetLastError("01006", "No NAB received.");
    else if (loggedIn)
        return true;
    Connecting.store(false);
    SetConnected(false);
    SetConnectionId(0);
    // A refused login leaves no message connection behind.
    CloseMessageConnection();
    CloseUserNodeSockets(*this);
    return false;
}

void TUserConnection::SocketConnected()
{
    TKeepAlive& ka = *keepAlive_;
    // The first heartbeat goes at the first check after the login push.
    LastActiveTime.store(Now() - 24h);
    Connecting.store(false);
    if (!ka.socket)
        return;
    ka.StopWorkers();
    ka.sender = std::make_unique<TSendRequestThread>(
        [this] { return PopRequest(); }, ka.socket->Socket(), [this] { PostToConnection(false); });
    ka.receiver = std::make_unique<TReceiveResponseThread>(
        *ka.socket, kMaxMessageFrameLength, [this] { return TransferKey(); },
        [this](std::unique_ptr<TVelParcel>& parcel) { PushResponse(parcel); },
        [this] { PostToConnection(false); });
}

void TUserConnection::SocketDisconnected()
{
    TKeepAlive& ka = *keepAlive_;
    const bool wasConnected = Connected();
    if (HeartbeatTimer)
        HeartbeatTimer->SetEnabled(false);
    Connecting.store(false);
    SetConnected(false);
    if (HeartbeatTimer) {
        HeartbeatTimer->Terminate();
        HeartbeatTimer.reset();
    }
    ka.StopWorkers();
    SetConnectionId(0);
    SetPublicSessionId(0);
    SessionStated.store(false);
    ka.requests.Reset();
    ka.responses.Reset();
    {
        std::lock_guard lock(NodeListCs);
        Nodes.clear();
    }
    CloseUserNodeSockets(*this);
    // The socket object stays until the next connect or disconnect: this runs in its event.
    if (wasConnected)
        Fire(OnDisconnect());
}

void TUserConnection::CloseMessageConnection()
{
    TKeepAlive& ka = *keepAlive_;
    SessionStated.store(false);
    if (ka.socket) {
        ka.socket->OnConnect = nullptr;
        ka.socket->OnDisconnect = nullptr;
        ka.socket->Close();
    }
    ka.StopWorkers();
    ka.socket.reset();
    ka.requests.Reset();
    ka.responses.Reset();
}

// ---- Heartbeat and pushed parcels ---------------------------------------------------------

bool TUserConnection::KeepAliveHeartbeat()
{
    try {
        auto request = std::make_unique<TVelParcel>(TransferKey());
        request->PutEncryptStringGoods("SystemFlag", kMessageRequestFlag, 1);
        request->PutIntegerGoods("RequestId", kKeepAliveHeartbeatId, 1);
        if (!PushRequest(std::move(request)))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    Fire(OnHeartbeat());
    return true;
}

void TUserConnection::ProcessResponses()
{
    while (std::unique_ptr<TVelParcel> parcel = PopResponse()) {
        try {
            const std::int32_t responseId = parcel->GetIntegerGoods("ResponseId");
            if (responseId >= kFirstPushedMessageId && responseId <= kLastPushedMessageId) {
                if (parcel->GoodsExists("P2SP_RPC_Request")) {
                    if (const TRpcBroker broker = RpcBroker())
                        broker(parcel->GetStringGoods("_PluginName"), *parcel);
                } else if (const TMessageBroker broker = MessageBroker()) {
                    const std::string from = parcel->GoodsExists("FromPluginId")
                                                 ? parcel->GetEncryptStringGoods("FromPluginId")
                                                 : parcel->GetEncryptStringGoods("FromUserId");
                    broker(*parcel, from);
                }
            } else if (responseId == kKeepAliveHeartbeatId &&
                       parcel->GetBooleanGoods("ProcessResult")) {
                if (parcel->GoodsExists("ConnectionId"))
                    SetConnectionId(parcel->GetInt64Goods("ConnectionId"));
                if (parcel->GoodsExists("PublicSessionId"))
                    SetPublicSessionId(parcel->GetInt64Goods("PublicSessionId"));
                fRootNodeMsgPort.store(parcel->GetIntegerGoods("RootNodeMsgPort"));
                fRootNodeTaskPort.store(parcel->GetIntegerGoods("RootNodeTaskPort"));
                SetRootPorts(parcel->GetIntegerGoods("RootWebPort"),
                             parcel->GetIntegerGoods("RootWsPort"));
                const TServerType rootType =
                    ServerTypeFromByte(parcel->GetByteGoods("RootServerType"));
                SetRootNodeServerType(rootType);
                if (SameText(UserNodeId(), RootNodeId()))
                    SetUserNodeServerType(rootType);
                SetThisPorts(parcel->GetIntegerGoods("ThisWebPort"),
                             parcel->GetIntegerGoods("ThisWsPort"));
                std::string ignored;
                MergeNodeAddressBook(parcel->GetBinaryGoods("NodeList"),
                                     parcel->GetBinaryGoods("PortList"),
                                     parcel->GetBinaryGoods("StatusList"), ignored);
                bool verified = true;
                if (parcel->GoodsExists("ConnectionVerifyId"))
                    verified = UnscrambleFromHex(parcel->GetAnsiStringGoods("ConnectionVerifyId"),
                                                 std::to_string(ConnectionId())) == TransferKey();
                SetConnected(verified);
                Connecting.store(false);
                LastActiveTime.store(Now());
                if (parcel->GoodsExists("RootServerType"))
                    SessionStated.store(true);
            }
        } catch (const std::exception&) {
            // A parcel that cannot be read is dropped; the next ones are still handled.
        }
    }
}

std::string TUserConnection::LocalIPAddress() const
{
    const TKeepAlive& ka = *keepAlive_;
    if (ConnectMode() != TConnectMode::cmKeepAlive || !ka.socket)
        return {};
    try {
        return ka.socket->Socket().LocalAddress();
    } catch (const std::exception&) {
        return {};
    }
}

std::string TUserConnection::LocalMacAddress() const
{
    std::lock_guard lock(keepAlive_->macLock);
    return keepAlive_->macAddress;
}

}  // namespace marlox
