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
    const auto deadline = std::chrono::steady_clock::now() + waitLimit_;
    for (;;) {
        std::unique_lock lock(mutex_);
        if (!available_.wait_until(lock, deadline,
                                   [&] { return !idle_.empty() || open_ < maxSessions_; }))
            throw PoolBusyError("no session of database " + settings_.id + " became free within " +
                                std::to_string(waitLimit_.count() / 1000) + " s");
        if (!idle_.empty()) {
            Idle idle = std::move(idle_.back());
            idle_.pop_back();
            lock.unlock();
            // A session the server closed while it was idle is found before it is leased.
            if ((std::chrono::steady_clock::now() - idle.since < kPingAfterIdle &&
                 idle.conn->Quiet()) ||
                idle.conn->Ping()) {
                lock.lock();
                leased_.insert(idle.conn->ThreadId());
                return Lease(this, std::move(idle.conn));
            }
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
            auto conn = DbConnection::Open(settings_);
            lock.lock();
            leased_.insert(conn->ThreadId());
            return Lease(this, std::move(conn));
        } catch (...) {
            if (!lock.owns_lock())
                lock.lock();
            --open_;
            available_.notify_one();
            throw;
        }
    }
}

void ConnectionPool::CancelRunning()
{
    std::set<unsigned long> running;
    {
        std::lock_guard lock(mutex_);
        running = leased_;
    }
    if (running.empty())
        return;
    try {
        auto killer = DbConnection::Open(settings_);
        for (unsigned long id : running) {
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

void ConnectionPool::Return(std::unique_ptr<DbConnection> conn)
{
    // Nothing one holder did may reach the next: an open transaction, autocommit off, temporary
    // tables, locks, user variables, session settings and the current schema all go with the
    // reset (a failed reset closes the session).
    const unsigned long threadId = conn->ThreadId();
    const bool keep = !conn->Broken() && conn->Reset() && !conn->InTransaction();
    if (!keep)
        conn.reset();  // close outside the lock
    std::lock_guard lock(mutex_);
    leased_.erase(threadId);
    if (keep)
        idle_.push_back({std::move(conn), std::chrono::steady_clock::now()});
    else
        --open_;
    available_.notify_one();
}

}  // namespace marlox
