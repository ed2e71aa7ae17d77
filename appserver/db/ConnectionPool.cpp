#include "appserver/db/ConnectionPool.h"

#include <algorithm>

namespace marlox {

ConnectionPool::ConnectionPool(DatabaseSettings settings, std::size_t maxSessions)
    : settings_(std::move(settings)), maxSessions_(std::max<std::size_t>(1, maxSessions))
{}

ConnectionPool::Lease::~Lease()
{
    if (pool_ && conn_)
        pool_->Return(std::move(conn_));
}

std::size_t ConnectionPool::OpenSessions() const
{
    std::lock_guard lock(mutex_);
    return open_;
}

ConnectionPool::Lease ConnectionPool::Acquire()
{
    for (;;) {
        std::unique_lock lock(mutex_);
        available_.wait(lock, [&] { return !idle_.empty() || open_ < maxSessions_; });
        if (!idle_.empty()) {
            Idle idle = std::move(idle_.back());
            idle_.pop_back();
            lock.unlock();
            if (std::chrono::steady_clock::now() - idle.since < kPingAfterIdle || idle.conn->Ping())
                return Lease(this, std::move(idle.conn));
            // The session died while idle: close it and try again.
            idle.conn.reset();
            lock.lock();
            --open_;
            available_.notify_one();
            continue;
        }
        ++open_;  // reserve the slot, then connect without holding the lock
        lock.unlock();
        try {
            return Lease(this, DbConnection::Open(settings_));
        } catch (...) {
            lock.lock();
            --open_;
            available_.notify_one();
            throw;
        }
    }
}

void ConnectionPool::Return(std::unique_ptr<DbConnection> conn)
{
    // Nothing one holder did may reach the next: an open transaction, autocommit off, temporary
    // tables, locks, user variables, session settings and the current schema all go with the
    // reset (a failed reset closes the session).
    const bool keep = !conn->Broken() && conn->Reset() && !conn->InTransaction();
    if (!keep)
        conn.reset();  // close outside the lock
    std::lock_guard lock(mutex_);
    if (keep)
        idle_.push_back({std::move(conn), std::chrono::steady_clock::now()});
    else
        --open_;
    available_.notify_one();
}

}  // namespace marlox
