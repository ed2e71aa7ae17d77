#include "appserver/db/ConnectionPool.h"

#include <algorithm>
#include <set>

#include "appserver/db/AccountRights.h"

namespace marlox {
ConnectionPool::ConnectionPool(DatabaseSettings settings, std::size_t maxSessions, Logger* log)
    : settings_(std::move(settings)), log_(log)
{
    std::size_t n = std::max<std::size_t>(1, maxSessions);
    if (settings_.sessionAccounts > 0)
        n = std::min(n, settings_.sessionAccounts);
    slots_.resize(n);
}

ConnectionPool::Lease::~Lease()
{
    if (pool_ && conn_)
        pool_->Return(slot_, std::move(conn_));
}

std::size_t ConnectionPool::OpenSessions() const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        slots_.begin(), slots_.end(), [](const Slot& s) { return s.state != SlotState::Closed; }));
}

std::optional<std::size_t> ConnectionPool::PickSlot(const std::vector<bool>& tried) const
{
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::size_t> closed, refused;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const Slot& s = slots_[i];
        if (s.state == SlotState::Idle)
            return i;
        if (s.state != SlotState::Closed || tried[i])
            continue;
        if (!s.refused || now >= s.since) {
            if (!closed)
                closed = i;
        } else if (!refused) {
            refused = i;
        }
    }
    // An account that could not log in lately is tried again only when no other is left.
    return closed ? closed : refused;
}

ConnectionPool::Lease ConnectionPool::Acquire(const std::string& holder)
{
    const auto deadline = std::chrono::steady_clock::now() + waitLimit_;
    std::vector<bool> tried(slots_.size(), false);
    std::unique_lock lock(mutex_);
    for (;;) {
        std::optional<std::size_t> pick;
        bool shareSpent = false;
        const bool found = available_.wait_until(lock, deadline, [&] {
            if (!holder.empty() && holderShare_ > 0) {
                auto it = held_.find(holder);
                shareSpent = it != held_.end() && it->second >= holderShare_;
                if (shareSpent)
                    return false;
            }
            pick = PickSlot(tried);
            return pick.has_value();
        });
        if (!found) {
            if (shareSpent)
                throw PoolBusyError("the account " + holder + " holds its share of " +
                                        std::to_string(holderShare_) + " session(s) of database " +
                                        settings_.id + " for more than " +
                                        std::to_string(waitLimit_.count() / 1000) + " s",
                                    true);
            throw PoolBusyError("no session of database " + settings_.id + " became free within " +
                                std::to_string(waitLimit_.count() / 1000) + " s");
        }
        const std::size_t slot = *pick;
        Slot& s = slots_[slot];
        const bool wasIdle = s.state == SlotState::Idle;
        std::unique_ptr<DbConnection> conn = std::move(s.idle);
        const auto idleSince = s.since;
        s.state = SlotState::Leased;  // reserved: checked or opened without holding the lock
        s.holder = holder;
        if (!holder.empty())
            ++held_[holder];
        lock.unlock();

        if (wasIdle) {
            // The reset's last answer is taken first; a session the server closed while it was
            // idle is found before it is leased.
            if (conn->Settle() &&
                ((std::chrono::steady_clock::now() - idleSince < kPingAfterIdle && conn->Quiet()) ||
                 conn->Ping())) {
                lock.lock();
                s.threadId = conn->ThreadId();
                conn->SetAnswerSpin(&answerSpin_);
                return Lease(this, std::move(conn), slot);
            }
            conn.reset();  // it died while idle: close it and pick again
            lock.lock();
            Release(slot, nullptr);
            continue;
        }
        try {
            conn = DbConnection::Open(settings_.ForSession(slot));
            conn->SetAnswerSpin(&answerSpin_);
            lock.lock();
            s.threadId = conn->ThreadId();
            return Lease(this, std::move(conn), slot);
        } catch (const DbError& e) {
            lock.lock();
            Release(slot, nullptr);
            if (!IsLoginRefusal(e.Code()))
                throw;
            s.refused = true;
            s.since = std::chrono::steady_clock::now() + kSlotRetry;
            tried[slot] = true;
            if (log_)
                log_->Warning("database " + settings_.id + ": the account " +
                              settings_.SessionUser(slot) +
                              " of a pooled session cannot log in, so its session is left out "
                              "for now: " +
                              e.what());
            // Nothing else to wait for: every slot's account has refused this request.
            const bool waitable = std::any_of(slots_.begin(), slots_.end(), [&](const Slot& o) {
                return o.state != SlotState::Closed;
            });
            if (!waitable && std::all_of(tried.begin(), tried.end(), [](bool t) { return t; }))
                throw;
        } catch (...) {
            lock.lock();
            Release(slot, nullptr);
            throw;
        }
    }
}

void ConnectionPool::CancelRunning()
{
    std::map<std::string, std::pair<std::size_t, std::set<unsigned long>>> byAccount;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].state == SlotState::Leased && slots_[i].threadId != 0) {
                auto& entry = byAccount[settings_.SessionUser(i)];
                entry.first = i;
                entry.second.insert(slots_[i].threadId);
            }
    }
    // Only the same account may end a session's statement: a killer per account.
    for (const auto& [account, entry] : byAccount) {
        try {
            auto killer = DbConnection::Open(settings_.ForSession(entry.first));
            for (unsigned long id : entry.second) {
                try {
                    killer->Query("KILL QUERY " + std::to_string(id));
                } catch (const DbError&) {
                    // the statement ended meanwhile
                }
            }
        } catch (const DbError&) {
            // the database is gone: nothing runs there
        }
    }
}

void ConnectionPool::Release(std::size_t slot, std::unique_ptr<DbConnection> idle)
{
    Slot& s = slots_[slot];
    if (!s.holder.empty()) {
        auto it = held_.find(s.holder);
        if (it != held_.end() && --it->second == 0)
            held_.erase(it);
        s.holder.clear();
    }
    s.threadId = 0;
    s.refused = false;
    s.state = idle ? SlotState::Idle : SlotState::Closed;
    s.idle = std::move(idle);
    s.since = std::chrono::steady_clock::now();
    // Waiters wait for different things (any slot, or one within their holder's share).
    available_.notify_all();
}

void ConnectionPool::Return(std::size_t slot, std::unique_ptr<DbConnection> conn)
{
    // Nothing one holder did may reach the next: an open transaction, autocommit off, temporary
    // tables, locks, user variables, session settings and the current schema all go with the
    // reset (a failed reset closes the session; the next lease takes the answer of its last
    // statement, and closes the session when the settings cannot be restored). A session whose
    // holder only ran queries that left nothing behind needs no reset.
    const bool keep = !conn->Broken() && (conn->MayHoldState() ? conn->Reset() : conn->Tidy());
    if (!keep)
        conn.reset();  // close outside the lock
    std::lock_guard lock(mutex_);
    Release(slot, std::move(conn));
}

}  // namespace marlox
