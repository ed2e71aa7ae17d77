#include "link/connection/UserConnection.h"

#include "link/cipher/KeyedCipher.h"
#include "link/core/LinkSettings.h"
#include "link/core/VelStrUtils.h"
#include "link/task/TaskEnvelope.h"

#include <utility>

namespace marlox {
namespace {

// Node ids and addresses: the trimmed new value against the current one, ignoring case.
void assignNodeSetting(std::string& current, std::string_view value)
{
    if (!SameText(TrimControls(value), current))
        current.assign(value);
}

}  // namespace

TUserConnection::TUserConnection() : fTransferKey(CurrentLinkSettings()->transferKey) {}

TUserConnection::~TUserConnection()
{
    std::lock_guard lock(fLock);
    fOnConnectSuccess = nullptr;
    fOnConnectFail = nullptr;
    fOnDisconnect = nullptr;
    fOnHeartbeat = nullptr;
    fMessageBroker = nullptr;
    fRpcBroker = nullptr;
}

// ---- Settings ---------------------------------------------------------------------------

std::string TUserConnection::TransferKey() const
{
    std::lock_guard lock(fLock);
    return fTransferKey;
}

void TUserConnection::SetTransferKey(std::string_view value)
{
    std::lock_guard lock(fLock);
    if (value == fTransferKey)
        return;
    WipeBytes(fTransferKey.data(), fTransferKey.size());
    fTransferKey.assign(value);
    fTransferCipher.reset();
}

std::shared_ptr<const TBlowFish> TUserConnection::TransferCipher() const
{
    const auto settings = CurrentLinkSettings();
    std::lock_guard lock(fLock);
    if (fTransferKey.empty())
        return nullptr;
    if (!fTransferCipher || fTransferCipherAlphabet != settings->textAlphabet) {
        fTransferCipher = NewKeyedCipher(fTransferKey, settings->textAlphabet);
        fTransferCipherAlphabet = settings->textAlphabet;
    }
    return fTransferCipher;
}

std::string TUserConnection::RootNodeId() const
{
    std::lock_guard lock(fLock);
    return fRootNodeId;
}

void TUserConnection::SetRootNodeId(std::string_view value)
{
    std::lock_guard lock(fLock);
    assignNodeSetting(fRootNodeId, value);
}

std::string TUserConnection::RootNodeAddress() const
{
    std::lock_guard lock(fLock);
    return fRootNodeAddress;
}

void TUserConnection::SetRootNodeAddress(std::string_view value)
{
    const std::string address = CanonicalIPv4(value);
    std::lock_guard lock(fLock);
    assignNodeSetting(fRootNodeAddress, address);
}

std::string TUserConnection::UserNodeId() const
{
    std::lock_guard lock(fLock);
    return fUserNodeId;
}

void TUserConnection::SetUserNodeId(std::string_view value)
{
    std::lock_guard lock(fLock);
    assignNodeSetting(fUserNodeId, value);
}

std::string TUserConnection::UserNodeAddress() const
{
    std::lock_guard lock(fLock);
    return fUserNodeAddress;
}

void TUserConnection::SetUserNodeAddress(std::string_view value)
{
    const std::string address = CanonicalIPv4(value);
    std::lock_guard lock(fLock);
    assignNodeSetting(fUserNodeAddress, address);
}

std::string TUserConnection::UserId() const
{
    std::lock_guard lock(fLock);
    return fUserId;
}

void TUserConnection::SetUserId(std::string_view value)
{
    std::lock_guard lock(fLock);
    if (!SameText(value, fUserId))
        fUserId.assign(value);
}

std::string TUserConnection::UserPassword() const
{
    std::lock_guard lock(fLock);
    return fUserPassword;
}

void TUserConnection::SetUserPassword(std::string_view value)
{
    std::lock_guard lock(fLock);
    fUserPassword.assign(value);
}

// ---- Events -----------------------------------------------------------------------------

TOnConnectSuccess TUserConnection::OnConnectSuccess() const
{
    std::lock_guard lock(fLock);
    return fOnConnectSuccess;
}

void TUserConnection::SetOnConnectSuccess(TOnConnectSuccess handler)
{
    std::lock_guard lock(fLock);
    fOnConnectSuccess = std::move(handler);
}

TOnConnectFail TUserConnection::OnConnectFail() const
{
    std::lock_guard lock(fLock);
    return fOnConnectFail;
}

void TUserConnection::SetOnConnectFail(TOnConnectFail handler)
{
    std::lock_guard lock(fLock);
    fOnConnectFail = std::move(handler);
}

TOnDisconnect TUserConnection::OnDisconnect() const
{
    std::lock_guard lock(fLock);
    return fOnDisconnect;
}

void TUserConnection::SetOnDisconnect(TOnDisconnect handler)
{
    std::lock_guard lock(fLock);
    fOnDisconnect = std::move(handler);
}

TOnHeartbeat TUserConnection::OnHeartbeat() const
{
    std::lock_guard lock(fLock);
    return fOnHeartbeat;
}

void TUserConnection::SetOnHeartbeat(TOnHeartbeat handler)
{
    std::lock_guard lock(fLock);
    fOnHeartbeat = std::move(handler);
}

void TUserConnection::SetMessageBroker(TMessageBroker broker)
{
    std::lock_guard lock(fLock);
    fMessageBroker = std::move(broker);
}

void TUserConnection::SetRpcBroker(TRpcBroker broker)
{
    std::lock_guard lock(fLock);
    fRpcBroker = std::move(broker);
}

TMessageBroker TUserConnection::MessageBroker() const
{
    std::lock_guard lock(fLock);
    return fMessageBroker;
}

TRpcBroker TUserConnection::RpcBroker() const
{
    std::lock_guard lock(fLock);
    return fRpcBroker;
}

void TUserConnection::Fire(const TNotifyEvent& handler)
{
    if (handler)
        handler(*this);
}

// ---- State given by the server ----------------------------------------------------------

std::string TUserConnection::UserNodeIP() const
{
    std::lock_guard lock(fLock);
    return fUserNodeIP;
}

void TUserConnection::SetUserNodeIP(std::string_view value)
{
    std::lock_guard lock(fLock);
    fUserNodeIP.assign(value);
}

std::string TUserConnection::ThisNodeDomain() const
{
    std::lock_guard lock(fLock);
    return fThisNodeDomain;
}

void TUserConnection::SetThisNodeDomain(std::string_view value)
{
    std::lock_guard lock(fLock);
    fThisNodeDomain.assign(value);
}

void TUserConnection::SetRootPorts(int webPort, int wsPort) noexcept
{
    fRootWebPort.store(webPort);
    fRootWsPort.store(wsPort);
}

void TUserConnection::SetThisPorts(int webPort, int wsPort) noexcept
{
    fThisWebPort.store(webPort);
    fThisWsPort.store(wsPort);
}

void TUserConnection::SetOrigin(std::string_view userId, std::string_view password)
{
    std::lock_guard lock(fLock);
    fOriginUserId.assign(userId);
    fOriginUserPassword.assign(password);
}

std::string TUserConnection::OriginUserId() const
{
    std::lock_guard lock(fLock);
    return fOriginUserId;
}

std::string TUserConnection::OriginUserPassword() const
{
    std::lock_guard lock(fLock);
    return fOriginUserPassword;
}

// ---- Error pair -------------------------------------------------------------------------

void TUserConnection::GetLastError(std::string& aErrCode, std::string& aErrText)
{
    std::lock_guard lock(fLock);
    aErrCode = std::exchange(fErrCode, {});
    aErrText = std::exchange(fErrText, {});
}

std::string TUserConnection::LastError()
{
    std::lock_guard lock(fLock);
    std::string text = fErrCode + "-" + fErrText;
    fErrCode.clear();
    fErrText.clear();
    return text;
}

void TUserConnection::SetLastError(std::string_view aErrCode, std::string_view aErrText)
{
    std::lock_guard lock(fLock);
    fErrCode.assign(aErrCode);
    fErrText.assign(aErrText);
}

void TUserConnection::SetLastErrorText(std::string_view aErrText)
{
    std::lock_guard lock(fLock);
    fErrText.assign(aErrText);
}

// ---- Clock ------------------------------------------------------------------------------

void TUserConnection::SetClock(TConnectionClock clock)
{
    std::lock_guard lock(fLock);
    fClock = std::move(clock);
}

std::chrono::steady_clock::time_point TUserConnection::Now() const
{
    TConnectionClock clock;
    {
        std::lock_guard lock(fLock);
        clock = fClock;
    }
    return clock ? clock() : std::chrono::steady_clock::now();
}

void PutRequestHeader(TVelParcel& Parcel, const TUserConnection& Connection,
                      std::string_view TargetNodeId)
{
    const bool ownNode = SameText(TargetNodeId, Connection.UserNodeId());
    PutRequestHeaderGoods(Parcel, Connection.TransferKey(), Connection.UserId(),
                          Connection.UserPassword(), Connection.PublicSessionId(), !ownNode);
}

}  // namespace marlox
