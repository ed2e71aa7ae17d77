/*
 * Keeps login sessions in four indexes under one mutex: byConnection_ owns each Session,
 * bySessionId_ maps a public id to its connection id, byAccount_ groups connection ids per user,
 * and byActivity_ orders (lastActive, connection id) pairs so lapsed sessions leave from its
 * front. Erase and Touch are the only steps that change several indexes, keeping them in step. An
 * epoch counter, with closedAt_ and closedOrder_, lets Open refuse a login whose credentials were
 * checked before CloseAccount ran for that account.
 */
#include "appserver/session/SessionTable.h"

#include <sodium.h>

#include <algorithm>

#include "link/core/DateTime.h"

namespace marlox {

SessionTable::SessionTable(std::chrono::steady_clock::duration expiry, SessionClock clock,
                           std::size_t maxPerAccount)
    : expiry_(expiry), clock_(std::move(clock)),
      maxPerAccount_(std::max<std::size_t>(1, maxPerAccount))
{
    // randombytes_buf in FreshId needs libsodium started.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
}

SessionTable::TimePoint SessionTable::Now() const
{
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool SessionTable::Lapsed(const Session& s, TimePoint now) const
{
    // Uses >=: a session idle exactly expiry_ counts as lapsed.
    return now - s.lastActive >= expiry_;
}

void SessionTable::Erase(std::int64_t connectionId)
{
    // An unknown id does nothing. byConnection_ is erased last because s refers into it.
    auto it = byConnection_.find(connectionId);
    if (it == byConnection_.end())
        return;
    const Session& s = it->second;
    bySessionId_.erase(s.publicSessionId);
    byActivity_.erase({s.lastActive, connectionId});
    auto account = byAccount_.find(s.userId);
    if (account != byAccount_.end()) {
        account->second.erase(connectionId);
        if (account->second.empty())
            byAccount_.erase(account);
    }
    byConnection_.erase(it);
}

void SessionTable::DropLapsed(TimePoint now)
{
    // Least recently active first: stop at the first live one.
    while (!byActivity_.empty() && now - byActivity_.begin()->first >= expiry_)
        Erase(byActivity_.begin()->second);
}

void SessionTable::Touch(Session& s, TimePoint now)
{
    // The activity key holds lastActive, so the old pair must leave before it changes.
    byActivity_.erase({s.lastActive, s.connectionId});
    s.lastActive = now;
    byActivity_.insert({now, s.connectionId});
}

std::int64_t SessionTable::FreshId(bool forSession) const
{
    for (;;) {
        std::uint64_t raw = 0;
        randombytes_buf(&raw, sizeof raw);
        const auto id =
            static_cast<std::int64_t>(raw & 0x7FFF'FFFF'FFFF'FFFFULL);  // positive 63 bits
        if (id == 0)
            continue;
        // Unique only within its own index: session ids against bySessionId_, connection ids
        // against byConnection_.
        if (forSession ? bySessionId_.count(id) != 0 : byConnection_.count(id) != 0)
            continue;
        return id;
    }
}

std::uint64_t SessionTable::Epoch() const
{
    std::lock_guard lock(mutex_);
    return epoch_;
}

Session SessionTable::Open(std::string_view userId, std::string_view peerAddress,
                           std::optional<std::uint64_t> checkedAt)
{
    const auto now = Now();
    std::lock_guard lock(mutex_);
    // A check at epoch 5 is refused if its account was closed at epoch 7, and accepted if closed
    // at 4. A check older than forgottenEpoch_ is refused outright, since closures before that may
    // no longer be recorded.
    if (checkedAt && *checkedAt < epoch_) {
        const auto closed = closedAt_.find(userId);
        if (*checkedAt < forgottenEpoch_ ||
            (closed != closedAt_.end() && closed->second > *checkedAt))
            throw SessionRevokedError("the account changed while its credentials were checked");
    }
    // Lapsed sessions are dropped first so they do not count toward either cap.
    DropLapsed(now);
    if (auto it = byAccount_.find(userId);
        it != byAccount_.end() && it->second.size() >= maxPerAccount_) {
        // At the per-account cap the account's least recently active session is evicted to make
        // room.
        const std::int64_t oldest = *std::min_element(
            it->second.begin(), it->second.end(), [&](std::int64_t a, std::int64_t b) {
                return byConnection_.at(a).lastActive < byConnection_.at(b).lastActive;
            });
        Erase(oldest);
    }
    // Checked after eviction, so a full account can still swap a session when the server is at its
    // limit.
    if (byConnection_.size() >= kMaxSessions)
        throw SessionLimitError("the server holds too many sessions");
    Session s;
    s.connectionId = FreshId(false);
    s.publicSessionId = FreshId(true);
    s.userId = std::string(userId);
    s.peerAddress = std::string(peerAddress);
    s.lastActive = now;
    s.loginTime = NowAsDateTime();
    bySessionId_.emplace(s.publicSessionId, s.connectionId);
    byAccount_[s.userId].insert(s.connectionId);
    byActivity_.insert({now, s.connectionId});
    byConnection_.emplace(s.connectionId, s);
    return s;
}

std::optional<Session> SessionTable::UseSessionId(std::int64_t publicSessionId)
{
    const auto now = Now();
    std::lock_guard lock(mutex_);
    DropLapsed(now);
    auto ref = bySessionId_.find(publicSessionId);
    if (ref == bySessionId_.end())
        return std::nullopt;
    Session& s = byConnection_.at(ref->second);
    Touch(s, now);
    return s;
}

std::optional<Session> SessionTable::UseConnection(std::int64_t connectionId,
                                                   std::string_view userId)
{
    const auto now = Now();
    std::lock_guard lock(mutex_);
    DropLapsed(now);
    auto it = byConnection_.find(connectionId);
    // The connection id alone does not suffice; it must belong to userId.
    if (it == byConnection_.end() || it->second.userId != userId)
        return std::nullopt;
    Touch(it->second, now);
    return it->second;
}

std::optional<Session> SessionTable::UseLatest(std::string_view userId,
                                               std::string_view peerAddress)
{
    const auto now = Now();
    std::lock_guard lock(mutex_);
    DropLapsed(now);
    auto account = byAccount_.find(userId);
    if (account == byAccount_.end())
        return std::nullopt;
    Session* best = nullptr;
    // Only sessions from the exact same peer address string qualify; the most recently active
    // wins.
    for (std::int64_t id : account->second) {
        Session& s = byConnection_.at(id);
        if (s.peerAddress != peerAddress)
            continue;
        if (!best || s.lastActive > best->lastActive)
            best = &s;
    }
    if (!best)
        return std::nullopt;
    Touch(*best, now);
    return *best;
}

bool SessionTable::UpdateProperties(std::int64_t connectionId, std::string_view userId,
                                    const std::function<void(SessionProperties&)>& change)
{
    const auto now = Now();
    std::lock_guard lock(mutex_);
    DropLapsed(now);
    auto it = byConnection_.find(connectionId);
    if (it == byConnection_.end() || it->second.userId != userId)
        return false;
    // change runs under the mutex, so it must not call back into the table.
    change(it->second.properties);
    Touch(it->second, now);
    return true;
}

std::optional<Session> SessionTable::Find(std::int64_t connectionId) const
{
    const auto now = Now();
    std::lock_guard lock(mutex_);
    auto it = byConnection_.find(connectionId);
    // Neither drops nor touches anything: a lapsed entry is only hidden.
    if (it == byConnection_.end() || Lapsed(it->second, now))
        return std::nullopt;
    return it->second;
}

bool SessionTable::Close(std::int64_t connectionId)
{
    std::lock_guard lock(mutex_);
    if (!byConnection_.count(connectionId))
        return false;
    Erase(connectionId);
    return true;
}

std::size_t SessionTable::CloseAccount(std::string_view userId, std::int64_t keep)
{
    std::lock_guard lock(mutex_);
    // Logins whose credentials were checked before now must not open a session after it.
    ++epoch_;
    if (auto closed = closedAt_.find(userId); closed != closedAt_.end()) {
        closedOrder_.erase(closed->second);
        closed->second = epoch_;
    } else {
        closedAt_.emplace(std::string(userId), epoch_);
    }
    closedOrder_.emplace(epoch_, std::string(userId));
    // Only kMaxClosedAccounts closures are kept; the oldest is dropped and forgottenEpoch_
    // remembers its epoch for Open.
    if (closedOrder_.size() > kMaxClosedAccounts) {
        forgottenEpoch_ = closedOrder_.begin()->first;
        closedAt_.erase(closedOrder_.begin()->second);
        closedOrder_.erase(closedOrder_.begin());
    }
    auto account = byAccount_.find(userId);
    if (account == byAccount_.end())
        return 0;
    const std::set<std::int64_t> ids = account->second;  // Erase changes the index
    std::size_t ended = 0;
    for (std::int64_t id : ids) {
        // keep is compared with the public session id, not the connection id.
        if (keep != 0 && byConnection_.at(id).publicSessionId == keep)
            continue;
        Erase(id);
        ++ended;
    }
    return ended;
}

std::vector<Session> SessionTable::Live() const
{
    const auto now = Now();
    std::lock_guard lock(mutex_);
    std::vector<Session> live;
    for (const auto& [id, s] : byConnection_)
        if (!Lapsed(s, now))
            live.push_back(s);
    return live;
}

std::size_t SessionTable::Count() const
{
    const auto now = Now();
    std::lock_guard lock(mutex_);
    std::size_t lapsed = 0;
    // Lapsed sessions form the front of byActivity_, so counting stops at the first live one.
    for (auto it = byActivity_.begin(); it != byActivity_.end() && now - it->first >= expiry_; ++it)
        ++lapsed;
    return byConnection_.size() - lapsed;
}

}  // namespace marlox
