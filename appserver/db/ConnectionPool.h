#pragma once
// A bounded pool of MariaDB sessions for one database id. Threads lease a session, use it alone
// and hand it back when the lease ends; a session whose link broke is closed instead of reused.
//
// Each session has a slot of its own, and the slot decides the MariaDB account it runs under
// (DatabaseSettings::SessionUser): the application's pools give every slot an account of its
// own, so that MariaDB keeps one request's statements out of another's process list and KILL.
// A slot whose account cannot log in (its password was changed, the account is gone) is passed
// over for a while in favour of the others.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appserver/db/MariaDb.h"
#include "appserver/log/Logger.h"

namespace marlox {

/// No session of the pool became free within its wait limit.
class PoolBusyError : public DbError {
public:
    /// `shareSpent`: the holder's own share of the pool stayed in use, not the whole pool.
    explicit PoolBusyError(const std::string& message, bool shareSpent = false)
        : DbError(0, message), shareSpent_(shareSpent)
    {}
    bool ShareSpent() const noexcept { return shareSpent_; }

private:
    bool shareSpent_;
};

class ConnectionPool {
public:
    /// Sessions idle longer than this are pinged before they are leased again; the others only
    /// when their socket shows that the server closed them.
    static constexpr std::chrono::seconds kPingAfterIdle{30};
    /// A slot whose account could not log in is tried again after this long (sooner only when no
    /// other slot is left).
    static constexpr std::chrono::seconds kSlotRetry{30};
    /// The longest a session's holder watches for MariaDB's answer before it sleeps, and how
    /// many holders of the pool may do so at once (see AnswerSpin.h).
    static constexpr std::chrono::microseconds kAnswerSpinCap{250};
    static constexpr unsigned kAnswerSpinners = 2;

    class Lease {
    public:
        Lease(Lease&& other) noexcept
            : pool_(other.pool_), conn_(std::move(other.conn_)), slot_(other.slot_)
        {
            other.pool_ = nullptr;
        }
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        ~Lease();

        DbConnection& operator*() const noexcept { return *conn_; }
        DbConnection* operator->() const noexcept { return conn_.get(); }

    private:
        friend class ConnectionPool;
        Lease(ConnectionPool* pool, std::unique_ptr<DbConnection> conn, std::size_t slot)
            : pool_(pool), conn_(std::move(conn)), slot_(slot)
        {}
        ConnectionPool* pool_;
        std::unique_ptr<DbConnection> conn_;
        std::size_t slot_;
    };

    /// A pool of at most `maxSessions` (at least 1) sessions, and no more than the settings'
    /// session accounts when they name any; none is opened yet. `log` (may be null) hears of
    /// accounts that cannot log in.
    ConnectionPool(DatabaseSettings settings, std::size_t maxSessions, Logger* log = nullptr);
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    /// Every lease must have ended before the pool is destroyed.
    ~ConnectionPool() = default;

    /// An idle session, a new one while fewer than the maximum exist, or else waits for one, at
    /// most the wait limit. Throws PoolBusyError when none became free in time, DbError when a
    /// new session cannot be opened. A thread must not hold two leases of one pool at a time (it
    /// could wait for itself).
    Lease Acquire() { return Acquire({}); }

    /// As Acquire, for requests of the login account `holder`: it holds at most its share of the
    /// sessions at once (SetHolderShare), so one account's long statements cannot take every
    /// session; past it the request waits for one of the holder's own sessions. An empty holder
    /// counts against no share.
    Lease Acquire(const std::string& holder);

    /// How long Acquire waits for a session when all are leased (default 10 s).
    void SetWaitLimit(std::chrono::milliseconds limit) noexcept { waitLimit_ = limit; }

    /// Sessions one holder may lease at once (0, the default: the whole pool). Set it before the
    /// pool is used.
    void SetHolderShare(std::size_t share) noexcept { holderShare_ = share; }

    /// Stops the statements running on leased sessions now (KILL QUERY from a session of the
    /// same account); the sessions stay open and their holders get the statement's error. For a
    /// stop that must not wait for ever. Failures are ignored.
    void CancelRunning();

    const DatabaseSettings& Settings() const noexcept { return settings_; }
    std::size_t MaxSessions() const noexcept { return slots_.size(); }
    /// Sessions open now, leased or idle.
    std::size_t OpenSessions() const;

private:
    enum class SlotState {
        Closed,
        Idle,
        Leased
    };
    struct Slot {
        SlotState state = SlotState::Closed;
        std::unique_ptr<DbConnection> idle;           // the session while Idle
        std::chrono::steady_clock::time_point since;  // Idle: since when; Closed: retry after
        std::string holder;                           // Leased: whose request
        unsigned long threadId = 0;                   // Leased: MariaDB's id of the session
        bool refused = false;                         // Closed: its account could not log in
    };
    // Under mutex_: a free slot for `holder`, or nothing; `tried` slots are passed over.
    std::optional<std::size_t> PickSlot(const std::vector<bool>& tried) const;
    void Return(std::size_t slot, std::unique_ptr<DbConnection> conn);
    void Release(std::size_t slot, std::unique_ptr<DbConnection> idle);  // under mutex_

    const DatabaseSettings settings_;
    Logger* log_;
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::vector<Slot> slots_;                  // guarded by mutex_
    std::map<std::string, std::size_t> held_;  // guarded by mutex_: leases per holder
    TAnswerSpin answerSpin_{kAnswerSpinCap, kAnswerSpinners};
    std::chrono::milliseconds waitLimit_{10'000};
    std::size_t holderShare_ = 0;
};

}  // namespace marlox
