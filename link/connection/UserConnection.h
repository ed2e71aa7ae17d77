// The client's connection to the application server: its settings, the state the server
// gives at login and with every heartbeat, the node address book and the error pair.
//
// Settings are written by the owner (the user-interface thread) before connecting. The
// server-given state (ids, ports, server types, error pair) is written by the login on the
// calling thread and by the heartbeat on the timer thread while other threads read it, so
// every value is read and written whole: numbers are atomics, texts sit behind one lock and
// are handed out as copies. No lock is held while an event handler runs.
#pragma once

#include "link/connection/ConnectionTypes.h"
#include "link/task/NodeAddress.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace marlox {

/// The monotonic clock of the connection's time checks (heartbeat); tests may supply their own.
using TConnectionClock = std::function<std::chrono::steady_clock::time_point()>;

class TBlowFish;
class TThreadTimer;
class TVelParcel;

class TUserConnection {
public:
    /// Port of addressing requests on the root node, by default.
    static constexpr int kDefaultAddressingPort = 5881;
    /// Port of the keep-alive message connection, by default.
    static constexpr int kDefaultMsgPort = 5882;
    /// Port of task commits to the user node, by default.
    static constexpr int kDefaultTaskPort = 5881;
    /// Seconds between heartbeats (plus 10), by default.
    static constexpr int kDefaultHeartbeatInterval = 280;
    /// Seconds the login may take, by default.
    static constexpr int kDefaultConnectTimeout = 5;
    /// The component's version text.
    static constexpr std::string_view kSDKVersion = "7.2.1.0";

    /// A connection in close mode with the default ports and the transfer key of the link
    /// settings (link/core/LinkSettings.h); not connected, with an empty address book.
    TUserConnection();
    /// Clears the event handlers first, so that nothing fires while the object goes away.
    ~TUserConnection();
    TUserConnection(const TUserConnection&) = delete;
    TUserConnection& operator=(const TUserConnection&) = delete;

    // ---- Settings -----------------------------------------------------------------------
    // Writes of a value equal to the current one change nothing. The node ids and node
    // addresses compare the trimmed new value with the current one without regard to ASCII
    // case and, when they differ, store the new value as given; the user id stores a value
    // only when it differs without regard to case.

    /// Key of all encrypted goods and of enciphered packets.
    std::string TransferKey() const;
    void SetTransferKey(std::string_view value);
    /// The Blowfish cipher keyed with TransferKey under the current text alphabet, scheduled once
    /// per key and kept with the connection; nullptr while the key is empty.
    std::shared_ptr<const TBlowFish> TransferCipher() const;

    /// Id of the root node.
    std::string RootNodeId() const;
    void SetRootNodeId(std::string_view value);

    /// The root node's IPv4 address or host name.
    std::string RootNodeAddress() const;
    void SetRootNodeAddress(std::string_view value);

    /// Port of addressing requests on the root node.
    int RootNodeAddressingPort() const noexcept { return rootNodeAddressingPort_.load(); }
    void SetRootNodeAddressingPort(int value) noexcept { rootNodeAddressingPort_.store(value); }

    /// Id of the user node.
    std::string UserNodeId() const;
    void SetUserNodeId(std::string_view value);

    /// The user node's IPv4 address or host name; empty or "0.0.0.0" means that the root
    /// node is asked where the user node is.
    std::string UserNodeAddress() const;
    void SetUserNodeAddress(std::string_view value);

    /// Port of the keep-alive message connection.
    int UserNodeMsgPort() const noexcept { return userNodeMsgPort_.load(); }
    void SetUserNodeMsgPort(int value) noexcept { userNodeMsgPort_.store(value); }

    /// Port of task commits to the user node.
    int UserNodeTaskPort() const noexcept { return userNodeTaskPort_.load(); }
    void SetUserNodeTaskPort(int value) noexcept { userNodeTaskPort_.store(value); }

    /// Seconds; a heartbeat is sent once 10 seconds less than this have passed since
    /// connecting or since the last heartbeat.
    int UserHeartbeatInterval() const noexcept { return userHeartbeatInterval_.load(); }
    void SetUserHeartbeatInterval(int value) noexcept { userHeartbeatInterval_.store(value); }

    /// Login user id.
    std::string UserId() const;
    void SetUserId(std::string_view value);

    /// Login password (kept in memory only, never written to a log).
    std::string UserPassword() const;
    void SetUserPassword(std::string_view value);
    /// After the server changed this account's password: later requests and the heartbeat carry
    /// `value` (the heartbeat's stored login password is replaced when it is this account's).
    void RenewUserPassword(std::string_view value);

    /// Seconds; time-out of the login task (and of the keep-alive connect).
    int ConnectTimeout() const noexcept { return connectTimeout_.load(); }
    void SetConnectTimeout(int value) noexcept { connectTimeout_.store(value); }

    /// Tasks for other nodes go through the user node.
    bool RemotingProxy() const noexcept { return remotingProxy_.load(); }
    void SetRemotingProxy(bool value) noexcept { remotingProxy_.store(value); }

    /// Request and answer bodies are Blowfish-enciphered.
    bool PacketEncrypt() const noexcept { return packetEncrypt_.load(); }
    void SetPacketEncrypt(bool value) noexcept { packetEncrypt_.store(value); }

    /// The component's version text; always "7.2.1.0".
    static std::string SDKVersion() { return std::string(kSDKVersion); }

    /// Close or keep-alive mode.
    TConnectMode ConnectMode() const noexcept { return connectMode_.load(); }
    void SetConnectMode(TConnectMode value) noexcept { connectMode_.store(value); }

    // ---- Events (may be set at any time; a handler runs with no lock held) ----------------

    TOnConnectSuccess OnConnectSuccess() const;
    void SetOnConnectSuccess(TOnConnectSuccess handler);
    TOnConnectFail OnConnectFail() const;
    void SetOnConnectFail(TOnConnectFail handler);
    TOnDisconnect OnDisconnect() const;
    void SetOnDisconnect(TOnDisconnect handler);
    TOnHeartbeat OnHeartbeat() const;
    void SetOnHeartbeat(TOnHeartbeat handler);

    /// Receiver of pushed messages in keep-alive mode (the write-only `_MessageBroker`).
    void SetMessageBroker(TMessageBroker broker);
    /// Receiver of pushed plug-in calls in keep-alive mode (the write-only `_RpcBroker`).
    void SetRpcBroker(TRpcBroker broker);

    // ---- State given by the server ------------------------------------------------------

    /// Logged in.
    bool Connected() const noexcept { return fConnected.load(); }
    /// Id the server gave this login; 0 when not connected.
    std::int64_t ConnectionId() const noexcept { return fConnectionId.load(); }
    /// Session id the server gives at login and with every heartbeat.
    std::int64_t PublicSessionId() const noexcept { return fPublicSessionId.load(); }
    void SetPublicSessionId(std::int64_t value) noexcept { fPublicSessionId.store(value); }
    /// The resolved IPv4 address of the user node.
    std::string UserNodeIP() const;
    /// The user node's configured address, name or IP.
    std::string ThisNodeDomain() const;
    /// Web port of the root node.
    int RootWebPort() const noexcept { return fRootWebPort.load(); }
    /// Web-socket port of the root node.
    int RootWsPort() const noexcept { return fRootWsPort.load(); }
    /// Web port of the user node.
    int ThisWebPort() const noexcept { return fThisWebPort.load(); }
    /// Web-socket port of the user node.
    int ThisWsPort() const noexcept { return fThisWsPort.load(); }
    TServerType RootNodeServerType() const noexcept { return rootNodeServerType_.load(); }
    TServerType UserNodeServerType() const noexcept { return userNodeServerType_.load(); }

    // ---- Error pair ---------------------------------------------------------------------
    // Set by the failing operation; a later success never clears it.

    /// Hands out the error pair and clears it.
    void GetLastError(std::string& aErrCode, std::string& aErrText);
    /// Returns code + "-" + text and clears the pair.
    std::string LastError();
    /// Sets both halves of the error pair.
    void SetLastError(std::string_view aErrCode, std::string_view aErrText);
    /// Sets only the error text; the code stays (the addressing request reports this way).
    void SetLastErrorText(std::string_view aErrText);

    // ---- Node addressing (defined in link/task/NodeAddressing.cpp) ------------------------

    /// IPv4 address, ports and server type byte of a node: the user node and the root node from
    /// the settings, other nodes from the address book, unknown ones by asking the root node
    /// (the answer is kept). False when the node cannot be located; sets no error.
    bool LocateNode(std::string_view TargetNodeId, std::string& NodeAddress, int& MsgPort,
                    int& TaskPort, int& WebPort, int& WsPort, std::uint8_t& ServerType);
    /// The addressing request (task 1) to the root node. False with only the error text set.
    bool QueryNodeAddress(std::string_view NodeId, std::string& IPAddress, int& MsgPort,
                          int& TaskPort, int& WebPort, int& WsPort, std::uint8_t& ServerType);
    /// 1 or 2: the root node's or user node's type for their ids (root first), else the book
    /// entry's, else 1.
    std::uint8_t TargetNodeServerType(std::string_view aTargetNodeId) const;
    /// Cluster-balancing query of a web gateway; picks a node by weight. Sets the error pair.
    bool CLBQuery(std::string_view Host, int WebPort, TNodeRecord& BestNode,
                  std::string_view ExtName);
    /// Merges the node address book text of a login or heartbeat answer under NodeListCs.
    /// False with the reason (callers discard it); what could be read stays merged.
    bool MergeNodeAddressBook(std::string_view NodeList, std::string_view PortList,
                              std::string_view StatusList, std::string& Reason);
    /// A copy of the node address book, taken under NodeListCs.
    std::vector<TNodeAddressRecord> NodeAddressBook() const;

    // ---- Login, heartbeat and session (defined in link/task/UserConnectionSession.cpp) ----

    /// Resolves the user node, logs in (task 999) and starts the heartbeat. True when connected,
    /// also when it already was; fires OnConnectSuccess or OnConnectFail. Never throws.
    bool Connect();
    /// Stops and joins the heartbeat, empties the node address book, closes the user node's
    /// pooled sockets and fires OnDisconnect (only when it was connected). Always true.
    bool Disconnect();
    /// Session property tasks (115, 116, 150 and the clear forms 122, 123, 153) on the user
    /// node for this connection id. False with the error pair set on failure.
    bool BindIntProp(std::int32_t IntProp);
    bool BindStrProp(std::string_view StrProp);
    bool BindRoleId(std::string_view RoleId);
    bool ClearIntProp();
    bool ClearStrProp();
    bool ClearRoleId();
    /// Keep-alive mode only, on the thread that connects: the local address of the message
    /// connection; empty when it cannot be read and in close mode.
    std::string LocalIPAddress() const;
    /// Keep-alive mode only: the hardware address of the message connection's adapter.
    std::string LocalMacAddress() const;

    // ---- Keep-alive mode (defined in link/connection/UserConnectionKeepAlive.cpp) --------
    // A permanent message connection to the user node's message port: a sender thread writes
    // the request ring's parcels to it, a receiver thread cuts what arrives into parcels for the
    // response ring, and the thread that connected (the user-interface thread, through
    // link/core/UiServices.h) hands them to the brokers. Worker threads never call the brokers
    // or Disconnect: they post to that thread.

    /// Slots of the request ring and of the response ring.
    static constexpr std::size_t kRequestQueueSize = 64;
    static constexpr std::size_t kResponseQueueSize = 512;
    /// Largest length a frame of the message connection may announce.
    static const std::size_t kMaxMessageFrameLength;

    /// Stores a request for the sender; a full ring frees it and answers false.
    bool PushRequest(std::unique_ptr<TVelParcel> aRequest);
    /// The oldest queued request, or none.
    std::unique_ptr<TVelParcel> PopRequest();
    /// Stores a received parcel and asks the connecting thread to hand it on; false, leaving it
    /// with the caller, when the ring is full.
    bool PushResponse(std::unique_ptr<TVelParcel>& aResponse);
    /// The oldest received parcel, or none.
    std::unique_ptr<TVelParcel> PopResponse();
    /// True while the response ring holds a parcel.
    bool ResponsesWaiting() const;

    // ---- Clock --------------------------------------------------------------------------

    /// Replaces the clock of the time checks (the steady clock by default). Set it before
    /// connecting.
    void SetClock(TConnectionClock clock);
    /// The current time of the connection's clock.
    std::chrono::steady_clock::time_point Now() const;

protected:
    // Writers of the server-given state, for the connect, login, heartbeat and keep-alive
    // code. Each value is stored whole; callers on different threads need no lock of their own.
    void SetConnected(bool value) noexcept { fConnected.store(value); }
    void SetConnectionId(std::int64_t value) noexcept { fConnectionId.store(value); }
    void SetUserNodeIP(std::string_view value);
    void SetThisNodeDomain(std::string_view value);
    void SetRootPorts(int webPort, int wsPort) noexcept;
    void SetThisPorts(int webPort, int wsPort) noexcept;
    void SetRootNodeServerType(TServerType value) noexcept { rootNodeServerType_.store(value); }
    void SetUserNodeServerType(TServerType value) noexcept { userNodeServerType_.store(value); }
    /// Stores the user id and password of a successful close-mode login for the heartbeat;
    /// empty texts forget them.
    void SetOrigin(std::string_view userId, std::string_view password);
    std::string OriginUserId() const;
    std::string OriginUserPassword() const;

    /// The login task; fills the server-given state. False with the error pair. Keep-alive:
    /// only once the login push has come, without the node list, naming the pushed connection.
    bool LoginTask(bool keepAlive = false);
    /// The close-mode heartbeat task (195). False with the error pair.
    bool HeartbeatTask();
    /// Stores the session state of a login or heartbeat answer: ids, ports, server types and
    /// the node address book. Lets what reading the goods throws pass.
    void StoreSessionAnswer(const TVelParcel& answer);
    /// One round of the heartbeat timer (every 2 s on the timer's thread).
    void HeartbeatProc(std::atomic<bool>& TimerEnabled);
    /// One session property task; its error codes are "02" + task number + step.
    bool SessionPropertyTask(std::int32_t TaskId, const std::function<void(TVelParcel&)>& PutValue);

    /// Copies of the keep-alive receivers, for the code that hands pushed parcels on.
    TMessageBroker MessageBroker() const;
    TRpcBroker RpcBroker() const;

    /// Keep-alive connect: the message connection, the login push and the keep-alive login.
    /// False with the error pair set and the message connection closed.
    bool KeepAliveConnect();
    /// Keep-alive heartbeat: queues the heartbeat request. False when it cannot.
    bool KeepAliveHeartbeat();
    /// Hands every received parcel to the brokers or takes the session state it carries; on the
    /// connecting thread.
    void ProcessResponses();
    /// Closes the message connection (its handlers removed first), stops the sender and the
    /// receiver and empties both rings; on the connecting thread.
    void CloseMessageConnection();
    /// Asks the connecting thread to process the response ring (true) or to disconnect (false).
    void PostToConnection(bool processResponses);

    /// Runs a handler (a copy taken from its getter) with this connection as the sender;
    /// nothing happens when it is empty.
    void Fire(const TNotifyEvent& handler);

    /// Root node ports from the keep-alive login push (0 until then).
    std::atomic<int> fRootNodeMsgPort{0};
    std::atomic<int> fRootNodeTaskPort{0};
    /// Keep-alive: a pushed session answer with the node's ports and server type has been handled
    /// on this message connection (a server may greet with the connection id alone and push them
    /// once the login has bound the connection).
    std::atomic<bool> SessionStated{false};
    /// Connect time or time of the last successful heartbeat, on the connection's clock.
    std::atomic<std::chrono::steady_clock::time_point> LastActiveTime{};
    /// A connect is under way.
    std::atomic<bool> Connecting{false};

    /// The node address book, guarded by NodeListCs; empty before the first login and after
    /// a disconnect. Its size is the node count.
    std::vector<TNodeAddressRecord> Nodes;
    mutable std::mutex NodeListCs;

private:
    // Guards every text below, the events and the clock.
    mutable std::mutex lock_;

    std::string transferKey_;
    // The keyed cipher of transferKey_ and the alphabet it was made under; built on first use.
    mutable std::shared_ptr<const TBlowFish> transferCipher_;
    mutable std::string transferCipherAlphabet_;
    std::string rootNodeId_;
    std::string rootNodeAddress_;
    std::string userNodeId_;
    std::string userNodeAddress_;
    std::string userId_;
    std::string userPassword_;
    std::string fUserNodeIP;
    std::string fThisNodeDomain;
    std::string fErrCode;
    std::string fErrText;
    // User id and password of the last successful close-mode login, used by the heartbeat.
    std::string originUserId_;
    std::string originUserPassword_;

    TOnConnectSuccess onConnectSuccess_;
    TOnConnectFail onConnectFail_;
    TOnDisconnect onDisconnect_;
    TOnHeartbeat onHeartbeat_;
    TMessageBroker fMessageBroker;
    TRpcBroker fRpcBroker;
    TConnectionClock clock_;

    std::atomic<int> rootNodeAddressingPort_{kDefaultAddressingPort};
    std::atomic<int> userNodeMsgPort_{kDefaultMsgPort};
    std::atomic<int> userNodeTaskPort_{kDefaultTaskPort};
    std::atomic<int> userHeartbeatInterval_{kDefaultHeartbeatInterval};
    std::atomic<int> connectTimeout_{kDefaultConnectTimeout};
    std::atomic<bool> remotingProxy_{false};
    std::atomic<bool> packetEncrypt_{false};
    std::atomic<TConnectMode> connectMode_{TConnectMode::cmClose};

    std::atomic<bool> fConnected{false};
    std::atomic<std::int64_t> fConnectionId{0};
    std::atomic<std::int64_t> fPublicSessionId{0};
    std::atomic<int> fRootWebPort{0};
    std::atomic<int> fRootWsPort{0};
    std::atomic<int> fThisWebPort{0};
    std::atomic<int> fThisWsPort{0};
    std::atomic<TServerType> rootNodeServerType_{TServerType::stWindows};
    std::atomic<TServerType> userNodeServerType_{TServerType::stWindows};

    struct TKeepAlive;
    void SocketConnected();
    void SocketDisconnected();

    // The keep-alive mode's rings, message connection and threads.
    std::unique_ptr<TKeepAlive> keepAlive_;

protected:
    /// The heartbeat timer while connected. Declared last so that it is destroyed
    /// (its thread stopped and joined) before anything its rounds use.
    std::shared_ptr<TThreadTimer> HeartbeatTimer;
};

/// Client: sets the parcel's EncryptKey to the connection's TransferKey, then puts the common
/// header goods. The target counts as the user's own node when it equals UserNodeId without
/// regard to case; only another node with a session id other than 0 gets "PublicSessionId".
/// Throws std::logic_error when the connection has no usable transfer key (1 to 56 bytes).
void PutRequestHeader(TVelParcel& Parcel, const TUserConnection& Connection,
                      std::string_view TargetNodeId);

}  // namespace marlox
