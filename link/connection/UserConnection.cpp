/*
 * Implements TUserConnection's settings, event, server-state, error-pair and clock accessors.
 * Every text, handler and the clock sits behind the one mutex lock_ and is handed out as a copy,
 * while the numeric state is read and written through atomics with no lock. The transfer key and
 * its Blowfish cipher belong together: a new key wipes the old key bytes and drops the cached
 * cipher, and TransferCipher rebuilds it lazily. PutRequestHeader reads the key, the credentials
 * and the session id through these getters to fill a request parcel's header goods.
 */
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
    // Only the comparison uses the trimmed value; a differing value is stored as given. Example:
    // current "Node1", new "NODE1" compares equal ignoring case, so the stored id keeps its old
    // case.
    if (!SameText(TrimControls(value), current))
        current.assign(value);
}

}  // namespace

// ---- Settings ---------------------------------------------------------------------------

std::string TUserConnection::TransferKey() const
{
    std::lock_guard lock(lock_);
    return transferKey_;
}

void TUserConnection::SetTransferKey(std::string_view value)
{
    std::lock_guard lock(lock_);
    // Writing the same key again returns here and so keeps the cached cipher; otherwise the next
    // TransferCipher call would schedule it again.
    if (value == transferKey_)
        return;
    // The old key's bytes are overwritten before the buffer takes the new value, including the
    // tail that a shorter new key would leave behind.
    WipeBytes(transferKey_.data(), transferKey_.size());
    transferKey_.assign(value);
    // Dropping the cipher makes the next TransferCipher call schedule it from the new key. Callers
    // that still hold the old shared_ptr keep that old cipher.
    transferCipher_.reset();
}

std::shared_ptr<const TBlowFish> TUserConnection::TransferCipher() const
{
    // The link settings are fetched before lock_ is taken, so lock_ is not held during that call.
    const auto settings = CurrentLinkSettings();
    std::lock_guard lock(lock_);
    if (transferKey_.empty())
        return nullptr;
    // The cipher is rebuilt when none is cached or when the settings' text alphabet has changed
    // since it was built. The cache members are mutable, so this const getter can fill them.
    if (!transferCipher_ || transferCipherAlphabet_ != settings->textAlphabet) {
        transferCipher_ = NewKeyedCipher(transferKey_, settings->textAlphabet);
        transferCipherAlphabet_ = settings->textAlphabet;
    }
    return transferCipher_;
}

std::string TUserConnection::RootNodeId() const
{
    std::lock_guard lock(lock_);
    return rootNodeId_;
}

void TUserConnection::SetRootNodeId(std::string_view value)
{
    std::lock_guard lock(lock_);
    assignNodeSetting(rootNodeId_, value);
}

std::string TUserConnection::RootNodeAddress() const
{
    std::lock_guard lock(lock_);
    return rootNodeAddress_;
}

void TUserConnection::SetRootNodeAddress(std::string_view value)
{
    // The address is put in canonical form outside the lock, and that form is both compared and
    // stored.
    const std::string address = CanonicalIPv4(value);
    std::lock_guard lock(lock_);
    assignNodeSetting(rootNodeAddress_, address);
}

std::string TUserConnection::UserNodeId() const
{
    std::lock_guard lock(lock_);
    return userNodeId_;
}

void TUserConnection::SetUserNodeId(std::string_view value)
{
    std::lock_guard lock(lock_);
    assignNodeSetting(userNodeId_, value);
}

std::string TUserConnection::UserNodeAddress() const
{
    std::lock_guard lock(lock_);
    return userNodeAddress_;
}

void TUserConnection::SetUserNodeAddress(std::string_view value)
{
    const std::string address = CanonicalIPv4(value);
    std::lock_guard lock(lock_);
    assignNodeSetting(userNodeAddress_, address);
}

std::string TUserConnection::UserId() const
{
    std::lock_guard lock(lock_);
    return userId_;
}

void TUserConnection::SetUserId(std::string_view value)
{
    std::lock_guard lock(lock_);
    // Unlike the node settings, the user id is compared untrimmed, ignoring case only.
    if (!SameText(value, userId_))
        userId_.assign(value);
}

std::string TUserConnection::UserPassword() const
{
    std::lock_guard lock(lock_);
    return userPassword_;
}

void TUserConnection::SetUserPassword(std::string_view value)
{
    std::lock_guard lock(lock_);
    userPassword_.assign(value);
}

void TUserConnection::RenewUserPassword(std::string_view value)
{
    std::lock_guard lock(lock_);
    userPassword_.assign(value);
    // The heartbeat's stored password follows only for the same account. Example: origin "alice"
    // with user id "ALICE" updates it; an empty origin (no close-mode login stored) leaves it
    // alone.
    if (!originUserId_.empty() && SameText(originUserId_, userId_))
        originUserPassword_.assign(value);
}

// ---- Events -----------------------------------------------------------------------------

TOnConnectSuccess TUserConnection::OnConnectSuccess() const
{
    std::lock_guard lock(lock_);
    return onConnectSuccess_;
}

void TUserConnection::SetOnConnectSuccess(TOnConnectSuccess handler)
{
    std::lock_guard lock(lock_);
    onConnectSuccess_ = std::move(handler);
}

TOnConnectFail TUserConnection::OnConnectFail() const
{
    std::lock_guard lock(lock_);
    return onConnectFail_;
}

void TUserConnection::SetOnConnectFail(TOnConnectFail handler)
{
    std::lock_guard lock(lock_);
    onConnectFail_ = std::move(handler);
}

TOnDisconnect TUserConnection::OnDisconnect() const
{
    std::lock_guard lock(lock_);
    return onDisconnect_;
}

void TUserConnection::SetOnDisconnect(TOnDisconnect handler)
{
    std::lock_guard lock(lock_);
    onDisconnect_ = std::move(handler);
}

TOnHeartbeat TUserConnection::OnHeartbeat() const
{
    std::lock_guard lock(lock_);
    return onHeartbeat_;
}

void TUserConnection::SetOnHeartbeat(TOnHeartbeat handler)
{
    std::lock_guard lock(lock_);
    onHeartbeat_ = std::move(handler);
}

void TUserConnection::SetMessageBroker(TMessageBroker broker)
{
    std::lock_guard lock(lock_);
    fMessageBroker = std::move(broker);
}

void TUserConnection::SetRpcBroker(TRpcBroker broker)
{
    std::lock_guard lock(lock_);
    fRpcBroker = std::move(broker);
}

TMessageBroker TUserConnection::MessageBroker() const
{
    std::lock_guard lock(lock_);
    return fMessageBroker;
}

TRpcBroker TUserConnection::RpcBroker() const
{
    std::lock_guard lock(lock_);
    return fRpcBroker;
}

void TUserConnection::Fire(const TNotifyEvent& handler)
{
    // No lock is taken here, so a handler may call the setters without deadlocking on lock_.
    if (handler)
        handler(*this);
}

// ---- State given by the server ----------------------------------------------------------

std::string TUserConnection::UserNodeIP() const
{
    std::lock_guard lock(lock_);
    return fUserNodeIP;
}

void TUserConnection::SetUserNodeIP(std::string_view value)
{
    std::lock_guard lock(lock_);
    fUserNodeIP.assign(value);
}

std::string TUserConnection::ThisNodeDomain() const
{
    std::lock_guard lock(lock_);
    return fThisNodeDomain;
}

void TUserConnection::SetThisNodeDomain(std::string_view value)
{
    std::lock_guard lock(lock_);
    fThisNodeDomain.assign(value);
}

void TUserConnection::SetRootPorts(int webPort, int wsPort) noexcept
{
    // The two ports are separate atomics, so a reader between the stores can see the new web port
    // with the old web-socket port.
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
    std::lock_guard lock(lock_);
    originUserId_.assign(userId);
    originUserPassword_.assign(password);
}

std::string TUserConnection::OriginUserId() const
{
    std::lock_guard lock(lock_);
    return originUserId_;
}

std::string TUserConnection::OriginUserPassword() const
{
    std::lock_guard lock(lock_);
    return originUserPassword_;
}

// ---- Error pair -------------------------------------------------------------------------

void TUserConnection::GetLastError(std::string& aErrCode, std::string& aErrText)
{
    std::lock_guard lock(lock_);
    // Reading and emptying happen under one lock, so concurrent callers never both receive the
    // same error.
    aErrCode = std::exchange(fErrCode, {});
    aErrText = std::exchange(fErrText, {});
}

std::string TUserConnection::LastError()
{
    std::lock_guard lock(lock_);
    // Example: code "0212" and text "failed" give "0212-failed"; an empty pair gives "-".
    std::string text = fErrCode + "-" + fErrText;
    fErrCode.clear();
    fErrText.clear();
    return text;
}

void TUserConnection::SetLastError(std::string_view aErrCode, std::string_view aErrText)
{
    std::lock_guard lock(lock_);
    fErrCode.assign(aErrCode);
    fErrText.assign(aErrText);
}

void TUserConnection::SetLastErrorText(std::string_view aErrText)
{
    std::lock_guard lock(lock_);
    fErrText.assign(aErrText);
}

// ---- Clock ------------------------------------------------------------------------------

void TUserConnection::SetClock(TConnectionClock clock)
{
    std::lock_guard lock(lock_);
    clock_ = std::move(clock);
}

std::chrono::steady_clock::time_point TUserConnection::Now() const
{
    TConnectionClock clock;
    {
        std::lock_guard lock(lock_);
        // The clock is copied under the lock and called after it is released, so a supplied clock
        // runs with lock_ free.
        clock = clock_;
    }
    return clock ? clock() : std::chrono::steady_clock::now();
}

void PutRequestHeader(TVelParcel& Parcel, const TUserConnection& Connection,
                      std::string_view TargetNodeId)
{
    // Each getter locks separately, so the values come from slightly different moments. When the
    // target is not the own node (!ownNode), the session id may be added.
    const bool ownNode = SameText(TargetNodeId, Connection.UserNodeId());
    PutRequestHeaderGoods(Parcel, Connection.TransferKey(), Connection.UserId(),
                          Connection.UserPassword(), Connection.PublicSessionId(), !ownNode);
}

}  // namespace marlox
