#include "appserver/db/ConnectionPool.h"

#include <algorithm>
#include <set>

#include "appserver/db/AccountRights.h"

namespace marlox {

bool LongRowRoom::Take(std::size_t bytes, std::chrono::steady_clock::time_point deadline,
                       const std::function<bool()>& leave)
{
    // The wait looks again now and then for a waiter that should leave.
    constexpr auto kLookAgain = std::chrono::milliseconds(50);
    if (bytes > limit_)
        return false;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (used_ <= limit_ - bytes) {
            used_ += bytes;
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || (leave && leave()))
            return false;
        freed_.wait_until(lock, std::min(deadline, now + kLookAgain));
    }
}

void LongRowRoom::Give(std::size_t bytes)
{
    if (bytes == 0)
        return;
    {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
    }
    freed_.notify_all();
}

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

ConnectionPool::~ConnectionPool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    watch_.notify_all();
    if (watcher_.joinable())
        watcher_.join();
}

ConnectionPool::Grant::~Grant()
{
    if (!slot_)
        return;
    Fired fired;
    {
        std::lock_guard lock(pool_->mutex_);
        Slot& s = pool_->slots_[*slot_];
        pool_->Release(*slot_, std::move(s.idle));  // never claimed: its session stays as it was
        pool_->Serve(fired);
    }
    pool_->Notify(fired);
}

std::optional<std::size_t> ConnectionPool::PickSlot(const std::vector<bool>& tried) const
{
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::size_t> closed, refused;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const Slot& s = slots_[i];
        if (s.state == SlotState::Idle)
            return i;
        if (s.state != SlotState::Closed || (!tried.empty() && tried[i]))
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

bool ConnectionPool::MayTake(const std::string& holder,
                             std::chrono::steady_clock::time_point now) const
{
    if (holder.empty() || holderShare_ == 0)
        return true;
    auto it = held_.find(holder);
    if (it == held_.end() || it->second < holderShare_)
        return true;
    // Past its share: only a session no other holder wants now or lately.
    for (const Waiter& w : waiters_)
        if (w.holder != holder)
            return false;
    for (const auto& [other, count] : held_)
        if (other != holder && !other.empty())
            return false;
    for (const auto& [other, seen] : lastSeen_)
        if (other != holder && now - seen < kLendQuiet)
            return false;
    return true;
}

std::optional<std::size_t> ConnectionPool::Reserve(const std::string& holder,
                                                   const std::vector<bool>& tried)
{
    const auto now = std::chrono::steady_clock::now();
    if (!MayTake(holder, now))
        return std::nullopt;
    const std::optional<std::size_t> pick = PickSlot(tried);
    if (!pick)
        return std::nullopt;
    Slot& s = slots_[*pick];
    s.state = SlotState::Leased;  // reserved: checked or opened without holding the lock
    s.holder = holder;
    if (!holder.empty()) {
        ++held_[holder];
        lastSeen_[holder] = now;
        turn_[holder] = ++serial_;
    }
    return pick;
}

void ConnectionPool::Serve(Fired& fired)
{
    const auto now = std::chrono::steady_clock::now();
    for (auto it = waiters_.begin(); it != waiters_.end();) {
        if (it->deadline > now) {
            ++it;
            continue;
        }
        auto grant = Grant::Make(this, it->holder);
        auto held = held_.find(it->holder);
        grant->shareSpent_ =
            holderShare_ > 0 && held != held_.end() && held->second >= holderShare_;
        fired.emplace_back(std::move(it->ready), std::move(grant));
        it = waiters_.erase(it);
    }
    // The holder served longest ago goes first; each holder's own requests in arrival order.
    while (!waiters_.empty() && PickSlot({})) {
        auto best = waiters_.end();
        std::uint64_t bestTurn = 0;
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            if (!MayTake(it->holder, now))
                continue;
            auto t = turn_.find(it->holder);
            const std::uint64_t turn = t == turn_.end() ? 0 : t->second;
            if (best == waiters_.end() || turn < bestTurn) {
                best = it;
                bestTurn = turn;
            }
        }
        if (best == waiters_.end())
            break;
        Waiter waiter = std::move(*best);
        waiters_.erase(best);
        auto grant = Grant::Make(this, waiter.holder);
        grant->slot_ = Reserve(waiter.holder, {});
        fired.emplace_back(std::move(waiter.ready), std::move(grant));
    }
}

void ConnectionPool::Notify(Fired& fired)
{
    for (auto& [ready, grant] : fired)
        ready(std::move(grant));
    fired.clear();
}

void ConnectionPool::Watch()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (waiters_.empty()) {
            watch_.wait(lock);
            continue;
        }
        // Ends the waits that run out, and lends sessions once their other holders went quiet.
        auto next = std::chrono::steady_clock::now() + kLendQuiet / 4;
        for (const Waiter& w : waiters_)
            next = std::min(next, w.deadline);
        watch_.wait_until(lock, next);
        Fired fired;
        Serve(fired);
        lock.unlock();
        Notify(fired);
        lock.lock();
    }
}

std::optional<ConnectionPool::Lease> ConnectionPool::AcquireOrQueue(const std::string& holder,
                                                                    GrantReady ready)
{
    std::optional<std::size_t> slot;
    {
        std::lock_guard lock(mutex_);
        // Holders already waiting go first; a free session no waiter may take is taken.
        slot = Reserve(holder, {});
        if (!slot) {
            waiters_.push_back({++serial_, holder, std::chrono::steady_clock::now() + waitLimit_,
                                std::move(ready)});
            if (!watcher_.joinable())
                watcher_ = std::thread([this] { Watch(); });
            watch_.notify_all();
            return std::nullopt;
        }
    }
    auto grant = Grant::Make(this, holder);
    grant->slot_ = slot;
    return LeaseFrom(std::move(grant), holder);
}

ConnectionPool::Lease ConnectionPool::Claim(const std::shared_ptr<Grant>& grant)
{
    return LeaseFrom(grant, grant->holder_);
}

std::shared_ptr<ConnectionPool::Grant> ConnectionPool::TakeGrant(std::shared_ptr<void>& value) const
{
    if (!value || !std::get_deleter<Grant::Deleter>(value))
        return nullptr;
    auto grant = std::static_pointer_cast<Grant>(value);
    if (grant->pool_ != this)
        return nullptr;
    value.reset();
    return grant;
}

std::shared_ptr<ConnectionPool::Grant>
ConnectionPool::ReserveOrWait(const std::string& holder, const std::vector<bool>& tried,
                              std::chrono::steady_clock::time_point deadline)
{
    struct Handover {
        std::mutex mutex;
        std::condition_variable ready;
        std::shared_ptr<Grant> grant;
    };
    auto handover = std::make_shared<Handover>();
    {
        std::lock_guard lock(mutex_);
        if (auto slot = Reserve(holder, tried)) {
            auto grant = Grant::Make(this, holder);
            grant->slot_ = slot;
            return grant;
        }
        waiters_.push_back({++serial_, holder, deadline, [handover](std::shared_ptr<Grant> grant) {
                                std::lock_guard lock(handover->mutex);
                                handover->grant = std::move(grant);
                                handover->ready.notify_all();
                            }});
        if (!watcher_.joinable())
            watcher_ = std::thread([this] { Watch(); });
        watch_.notify_all();
    }
    std::unique_lock lock(handover->mutex);
    handover->ready.wait(lock, [&] { return handover->grant != nullptr; });
    return std::move(handover->grant);
}

ConnectionPool::Lease ConnectionPool::Acquire(const std::string& holder)
{
    return LeaseFrom(nullptr, holder);
}

ConnectionPool::Lease ConnectionPool::LeaseFrom(std::shared_ptr<Grant> grant,
                                                const std::string& holder)
{
    std::vector<bool> tried(slots_.size(), false);
    // One wait limit for the whole call: a slot that fails to open and comes back free does not
    // start the wait anew.
    const auto deadline = std::chrono::steady_clock::now() + waitLimit_;
    for (;;) {
        if (!grant)
            grant = ReserveOrWait(holder, tried, deadline);
        if (!grant->slot_) {
            if (grant->shareSpent_)
                throw PoolBusyError("the account " + holder + " holds its share of " +
                                        std::to_string(holderShare_) + " session(s) of database " +
                                        settings_.id + " for more than " +
                                        std::to_string(waitLimit_.count() / 1000) + " s",
                                    true);
            throw PoolBusyError("no session of database " + settings_.id + " became free within " +
                                std::to_string(waitLimit_.count() / 1000) + " s");
        }
        const std::size_t slot = *grant->slot_;
        grant->slot_.reset();  // claimed: this call answers for the slot now
        grant.reset();
        if (auto lease = Ready(slot, tried))
            return std::move(*lease);
    }
}

std::optional<ConnectionPool::Lease> ConnectionPool::Ready(std::size_t slot,
                                                           std::vector<bool>& tried)
{
    // A slot given back here goes to a waiter, told once the lock is let go.
    struct Notifier {
        ConnectionPool& pool;
        Fired fired;
        ~Notifier() { pool.Notify(fired); }
    } notifier{*this, {}};
    std::unique_lock lock(mutex_);
    Slot& s = slots_[slot];
    std::unique_ptr<DbConnection> conn = std::move(s.idle);
    const auto idleSince = s.since;
    lock.unlock();

    if (conn) {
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
        Serve(notifier.fired);
        return std::nullopt;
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
        if (IsLoginRefusal(e.Code())) {
            s.refused = true;
            s.since = std::chrono::steady_clock::now() + kSlotRetry;
        }
        Serve(notifier.fired);
        if (!IsLoginRefusal(e.Code()))
            throw;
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
        return std::nullopt;
    } catch (...) {
        lock.lock();
        Release(slot, nullptr);
        Serve(notifier.fired);
        throw;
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
    const auto now = std::chrono::steady_clock::now();
    if (!s.holder.empty()) {
        auto it = held_.find(s.holder);
        if (it != held_.end() && --it->second == 0)
            held_.erase(it);
        lastSeen_[s.holder] = now;
        s.holder.clear();
    }
    std::erase_if(lastSeen_, [&](const auto& entry) { return now - entry.second >= kLendQuiet; });
    s.threadId = 0;
    s.refused = false;
    s.state = idle ? SlotState::Idle : SlotState::Closed;
    s.idle = std::move(idle);
    s.since = now;
}

void ConnectionPool::Return(std::size_t slot, std::unique_ptr<DbConnection> conn)
{
    // Nothing one holder did may reach the next: an open transaction, autocommit off, temporary
    // tables, locks, user variables, session settings and the current schema all go with the
    // reset (a failed reset closes the session; the next lease takes the answer of its last
    // statement, and closes the session when the settings cannot be restored). A session whose
    // holder only ran queries that left nothing behind needs no reset.
    // A session that received a large row keeps a buffer that large: it is closed instead, so
    // that idle sessions hold at most kKeptReceiveBufferBytes each.
    const bool keep = !conn->Broken() && conn->ReceiveBufferBytes() <= kKeptReceiveBufferBytes &&
                      (conn->MayHoldState() ? conn->Reset() : conn->Tidy());
    if (!keep)
        conn.reset();  // close outside the lock
    Fired fired;
    {
        std::lock_guard lock(mutex_);
        Release(slot, std::move(conn));
        Serve(fired);
    }
    Notify(fired);
}

}  // namespace marlox
