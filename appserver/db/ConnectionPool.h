#pragma once
// A bounded pool of MariaDB sessions for one database id. Threads lease a session, use it alone
// and hand it back when the lease ends; a session whose link broke is closed instead of reused.
//
// Each session has a slot of its own, and the slot decides the MariaDB account it runs under
// (DatabaseSettings::SessionUser): the application's pools give every slot an account of its
// own, so that MariaDB keeps one request's statements out of another's process list and KILL.
// A slot whose account cannot log in (its password was changed, the account is gone) is passed
// over for a while in favour of the others.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

/// Largest receive buffer a session may keep while it waits idle in a pool (DbConnection::
/// ReceiveBufferBytes); a session that grew past it is closed when it comes back.
inline constexpr std::size_t kKeptReceiveBufferBytes = std::size_t{4} << 20;

/// Bytes of receive buffer over the whole server that sessions reading rows longer than
/// kKeptReceiveBufferBytes may take before any of it is counted; each such session takes its
/// pool's LongestRow, and only once a read has met a row past kKeptReceiveBufferBytes.
/// Thread-safe.
class LongRowRoom {
public:
    explicit LongRowRoom(std::size_t bytes) noexcept : limit_(bytes) {}
    LongRowRoom(const LongRowRoom&) = delete;
    LongRowRoom& operator=(const LongRowRoom&) = delete;

    /// Takes `bytes` of the room, waiting until they are free; false, with nothing taken, when
    /// `deadline` passed or `leave` returned true first.
    bool Take(std::size_t bytes, std::chrono::steady_clock::time_point deadline,
              const std::function<bool()>& leave);
    void Give(std::size_t bytes);
    std::size_t Limit() const noexcept { return limit_; }

private:
    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t used_ = 0;  // guarded by mutex_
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
    /// How long after its last session a holder still counts as working (see SetHolderShare).
    static constexpr std::chrono::milliseconds kLendQuiet{1000};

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
    ~ConnectionPool();

    /// An idle session, a new one while fewer than the maximum exist, or else waits for one, at
    /// most the wait limit. Throws PoolBusyError when none became free in time, DbError when a
    /// new session cannot be opened. A thread must not hold two leases of one pool at a time (it
    /// could wait for itself).
    Lease Acquire() { return Acquire({}); }

    /// As Acquire, for requests of the login account `holder` (see SetHolderShare). An empty
    /// holder counts against no share.
    Lease Acquire(const std::string& holder);

    /// A session handed to a waiting request: a reserved slot, or nothing when the wait limit
    /// passed first. A grant that is never claimed gives its slot back when it ends.
    class Grant {
    public:
        ~Grant();
        Grant(const Grant&) = delete;
        Grant& operator=(const Grant&) = delete;

    private:
        friend class ConnectionPool;
        Grant(ConnectionPool* pool, std::string holder) : pool_(pool), holder_(std::move(holder)) {}
        struct Deleter {  // marks a grant's control block, so that TakeGrant can tell it apart
            void operator()(Grant* grant) const { delete grant; }
        };
        static std::shared_ptr<Grant> Make(ConnectionPool* pool, std::string holder)
        {
            return std::shared_ptr<Grant>(new Grant(pool, std::move(holder)), Deleter{});
        }
        ConnectionPool* pool_;
        std::string holder_;
        std::optional<std::size_t> slot_;  // none: the wait ran out
        bool shareSpent_ = false;          // the wait ran out with the holder's share in use
    };
    using GrantReady = std::function<void(std::shared_ptr<Grant>)>;

    /// For a request that must not block its thread while it waits: a session now when `holder`
    /// may have one, else nothing, and `ready` is called later, once, from another thread, with
    /// the grant to Claim (also when the wait limit passed). The pool must outlive the grant.
    std::optional<Lease> AcquireOrQueue(const std::string& holder, GrantReady ready);

    /// The session of a grant (checked or opened now). Throws as Acquire, PoolBusyError when the
    /// wait ran out.
    Lease Claim(const std::shared_ptr<Grant>& grant);

    /// The grant of this pool that `value` holds, taken out of it; null, leaving `value` as it
    /// was, when it holds anything else (a request's set-aside slot also carries hash turns).
    std::shared_ptr<Grant> TakeGrant(std::shared_ptr<void>& value) const;

    /// How long Acquire waits for a session when all are leased (default 10 s).
    void SetWaitLimit(std::chrono::milliseconds limit) noexcept { waitLimit_ = limit; }

    /// Sessions one holder may lease at once while other holders want sessions (0, the default:
    /// no limit). Set it before the pool is used. Sessions go to waiting holders in turn, the one
    /// served longest ago first; a holder at its share takes a free session only when no other
    /// holder waits for one, holds one, or gave one back within kLendQuiet, so one account's
    /// long statements never take every session, and a lone account may use them all.
    void SetHolderShare(std::size_t share) noexcept { holderShare_ = share; }

    /// Stops the statements running on leased sessions now (KILL QUERY from a session of the
    /// same account); the sessions stay open and their holders get the statement's error. For a
    /// stop that must not wait for ever. Failures are ignored.
    void CancelRunning();

    /// The longest row its sessions read for the client; 0, the default: not limited. Set it
    /// before the pool is used.
    void SetLongestRow(std::size_t bytes) noexcept { longestRow_ = bytes; }
    std::size_t LongestRow() const noexcept { return longestRow_; }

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
    struct Waiter {
        std::uint64_t order = 0;  // arrival
        std::string holder;
        std::chrono::steady_clock::time_point deadline;
        GrantReady ready;
    };
    using Fired = std::vector<std::pair<GrantReady, std::shared_ptr<Grant>>>;

    // Under mutex_: a free slot, or nothing; `tried` slots are passed over (may be empty).
    std::optional<std::size_t> PickSlot(const std::vector<bool>& tried) const;
    // Under mutex_: whether `holder` may lease a free session now.
    bool MayTake(const std::string& holder, std::chrono::steady_clock::time_point now) const;
    // Under mutex_: reserves a free slot for `holder` when it may take one.
    std::optional<std::size_t> Reserve(const std::string& holder, const std::vector<bool>& tried);
    // Under mutex_: hands free sessions to waiters in turn and ends the waits that ran out; the
    // callbacks run after the lock is let go (Notify).
    void Serve(Fired& fired);
    void Notify(Fired& fired);
    // Waits (blocking) for a slot for `holder`; null slot in the grant when the wait ran out.
    std::shared_ptr<Grant> ReserveOrWait(const std::string& holder, const std::vector<bool>& tried,
                                         std::chrono::steady_clock::time_point deadline);
    // Checks or opens the reserved slot's session; nothing when the slot's session proved dead or
    // its account refused the login (the slot is free again and `tried` marks it).
    std::optional<Lease> Ready(std::size_t slot, std::vector<bool>& tried);
    Lease LeaseFrom(std::shared_ptr<Grant> grant, const std::string& holder);
    void Return(std::size_t slot, std::unique_ptr<DbConnection> conn);
    void Release(std::size_t slot, std::unique_ptr<DbConnection> idle);  // under mutex_
    void Watch();  // the thread that ends waits that ran out

    const DatabaseSettings settings_;
    Logger* log_;
    mutable std::mutex mutex_;
    std::vector<Slot> slots_;                  // guarded by mutex_
    std::map<std::string, std::size_t> held_;  // guarded by mutex_: leases per holder
    // Guarded by mutex_: when each holder last had or gave back a session, and its turn (the
    // serial of its last lease).
    std::map<std::string, std::chrono::steady_clock::time_point> lastSeen_;
    std::map<std::string, std::uint64_t> turn_;
    std::uint64_t serial_ = 0;
    std::vector<Waiter> waiters_;  // guarded by mutex_, in arrival order
    bool stopping_ = false;        // guarded by mutex_
    std::condition_variable watch_;
    std::thread watcher_;  // started with the first waiter
    TAnswerSpin answerSpin_{kAnswerSpinCap, kAnswerSpinners};
    std::chrono::milliseconds waitLimit_{10'000};
    std::size_t holderShare_ = 0;
    std::size_t longestRow_ = 0;
};

}  // namespace marlox
