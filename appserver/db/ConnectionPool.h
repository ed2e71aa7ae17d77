#pragma once
// A bounded pool of MariaDB sessions for one database id. Threads lease a session, use it alone
// and hand it back when the lease ends; a session whose link broke is closed instead of reused.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "appserver/db/MariaDb.h"

namespace marlox {

/// No session of the pool became free within its wait limit.
class PoolBusyError : public DbError {
public:
    explicit PoolBusyError(const std::string& message) : DbError(0, message) {}
};

class ConnectionPool {
public:
    /// Sessions idle longer than this are pinged before they are leased again; the others only
    /// when their socket shows that the server closed them.
    static constexpr std::chrono::seconds kPingAfterIdle{30};

    class Lease {
    public:
        Lease(Lease&& other) noexcept : pool_(other.pool_), conn_(std::move(other.conn_))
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
        Lease(ConnectionPool* pool, std::unique_ptr<DbConnection> conn)
            : pool_(pool), conn_(std::move(conn))
        {}
        ConnectionPool* pool_;
        std::unique_ptr<DbConnection> conn_;
    };

    /// A pool of at most `maxSessions` (at least 1) sessions; none is opened yet.
    ConnectionPool(DatabaseSettings settings, std::size_t maxSessions);
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    /// Every lease must have ended before the pool is destroyed.
    ~ConnectionPool() = default;

    /// An idle session, a new one while fewer than the maximum exist, or else waits for one, at
    /// most the wait limit. Throws PoolBusyError when none became free in time, DbError when a
    /// new session cannot be opened. A thread must not hold two leases of one pool at a time (it
    /// could wait for itself).
    Lease Acquire();

    /// How long Acquire waits for a session when all are leased (default 10 s).
    void SetWaitLimit(std::chrono::milliseconds limit) noexcept { waitLimit_ = limit; }

    /// Stops the statements running on leased sessions now (KILL QUERY from a session of its
    /// own); the sessions stay open and their holders get the statement's error. For a stop
    /// that must not wait for ever. Failures are ignored.
    void CancelRunning();

    const DatabaseSettings& Settings() const noexcept { return settings_; }
    std::size_t MaxSessions() const noexcept { return maxSessions_; }
    /// Sessions open now, leased or idle.
    std::size_t OpenSessions() const;

private:
    struct Idle {
        std::unique_ptr<DbConnection> conn;
        std::chrono::steady_clock::time_point since;
    };
    void Return(std::unique_ptr<DbConnection> conn);

    const DatabaseSettings settings_;
    const std::size_t maxSessions_;
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::vector<Idle> idle_;          // guarded by mutex_
    std::size_t open_ = 0;            // guarded by mutex_: leased + idle + being opened
    std::set<unsigned long> leased_;  // guarded by mutex_: thread ids of leased sessions
    std::chrono::milliseconds waitLimit_{10'000};
};

}  // namespace marlox
