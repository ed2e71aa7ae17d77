#include "appserver/session/SessionTable.h"

#include <sodium.h>

#include "link/core/DateTime.h"

namespace marlox {
namespace {

bool SameUser(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

}  // namespace

SessionTable::SessionTable(std::chrono::steady_clock::duration expiry, SessionClock clock)
    : expiry_(expiry), clock_(std::move(clock))
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
}

std::chrono::steady_clock::time_point SessionTable::Now() const
{
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool SessionTable::Lapsed(const Session& s, std::chrono::steady_clock::time_point now) const
{
    return now - s.lastActive >= expiry_;
}

void SessionTable::DropLapsed(std::chrono::steady_clock::time_point now)
{
    for (auto it = byConnection_.begin(); it != byConnection_.end();) {
        if (Lapsed(it->second, now)) {
            bySessionId_.erase(it->second.publicSessionId);
            it = byConnection_.erase(it);
        } else {
            ++it;
        }
    }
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
        if (forSession ? bySessionId_.count(id) != 0 : byConnection_.count(id) != 0)
            continue;
        return id;
    }
}

Session SessionTable::Open(std::string_view userId, std::string_view peerAddress)
{
    const auto now = Now();
    std::lock_guard lock(mutex_);
    DropLapsed(now);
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
    s.lastActive = now;
    return s;
}

std::optional<Session> SessionTable::UseConnection(std::int64_t connectionId,
                                                   std::string_view userId)
{
    const auto now = Now();
    std::lock_guard lock(mutex_);
    DropLapsed(now);
    auto it = byConnection_.find(connectionId);
    if (it == byConnection_.end() || !SameUser(it->second.userId, userId))
        return std::nullopt;
    it->second.lastActive = now;
    return it->second;
}

std::optional<Session> SessionTable::UseLatest(std::string_view userId,
                                               std::string_view peerAddress)
{
    const auto now = Now();
    std::lock_guard lock(mutex_);
    DropLapsed(now);
    Session* best = nullptr;
    for (auto& [id, s] : byConnection_) {
        if (!SameUser(s.userId, userId) || s.peerAddress != peerAddress)
            continue;
        if (!best || s.lastActive > best->lastActive)
            best = &s;
    }
    if (!best)
        return std::nullopt;
    best->lastActive = now;
    return *best;
}

bool SessionTable::UpdateProperties(std::int64_t connectionId, std::string_view userId,
                                    const std::function<void(SessionProperties&)>& change)
{
    const auto now = Now();
    std::lock_guard lock(mutex_);
    DropLapsed(now);
    auto it = byConnection_.find(connectionId);
    if (it == byConnection_.end() || !SameUser(it->second.userId, userId))
        return false;
    change(it->second.properties);
    it->second.lastActive = now;
    return true;
}

std::optional<Session> SessionTable::Find(std::int64_t connectionId) const
{
    const auto now = Now();
    std::lock_guard lock(mutex_);
    auto it = byConnection_.find(connectionId);
    if (it == byConnection_.end() || Lapsed(it->second, now))
        return std::nullopt;
    return it->second;
}

bool SessionTable::Close(std::int64_t connectionId)
{
    std::lock_guard lock(mutex_);
    auto it = byConnection_.find(connectionId);
    if (it == byConnection_.end())
        return false;
    bySessionId_.erase(it->second.publicSessionId);
    byConnection_.erase(it);
    return true;
}

std::size_t SessionTable::CloseAccount(std::string_view userId)
{
    std::lock_guard lock(mutex_);
    std::size_t closed = 0;
    for (auto it = byConnection_.begin(); it != byConnection_.end();) {
        if (SameUser(it->second.userId, userId)) {
            bySessionId_.erase(it->second.publicSessionId);
            it = byConnection_.erase(it);
            ++closed;
        } else {
            ++it;
        }
    }
    return closed;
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
    std::size_t live = 0;
    for (const auto& [id, s] : byConnection_)
        if (!Lapsed(s, now))
            ++live;
    return live;
}

}  // namespace marlox
