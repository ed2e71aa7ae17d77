#pragma once
// Holds a batch at the server and cuts the client off from it meanwhile, for the tests of what a
// writer tells after a lost connection. The test's triggers wait for the user lock HoldLock(),
// which a LockHold takes when made; once a statement of the test's schema waits for it, the hold
// cuts the relay between client and server and mends it, then, when `release` names a statement
// text (a LIKE pattern), lets the lock go as soon as such a statement runs.
//
//     test::LockHold hold(*fixture_, relay, "%write_fence%");
//     const TBatchWrite write = WriteBatch(...);
//     hold.Finish();
//     QVERIFY(hold.Cut());
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "tests/support/LoopbackRelay.h"
#include "tests/support/Patience.h"
#include "tests/support/ProcessList.h"
#include "tests/support/client/ClientFixture.h"

namespace marlox::test {

/// The user lock a test's triggers wait for. User locks are the database server's, shared by
/// every test program on it, so each program names its own.
inline std::string HoldLock()
{
    return "marlox_fence_hold_" + std::to_string(::getpid());
}

class LockHold {
public:
    /// With `mend` false the relay stays cut (the test mends it) and nothing is let go early.
    LockHold(ClientFixture& fixture, LoopbackRelay& relay, std::string release, bool mend = true)
        : fixture_(fixture), relay_(relay), lock_(DbConnection::Open(fixture.Database()))
    {
        lock_->Query(std::string("DO GET_LOCK('") + HoldLock() + "', 0)");
        thread_ = std::thread([this, mend, release = std::move(release)] {
            const auto admin = fixture_.AdminSql();
            const std::string schema = fixture_.Database().schema;
            const auto waiting = [&] {
                return std::stoi(admin
                                     ->Query("SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                             "WHERE STATE='User lock' AND LOWER(DB)=LOWER('" +
                                             schema + "')")
                                     .rows.at(0)
                                     .at(0)
                                     .value_or("0")) != 0;
            };
            if (!WaitFor([&] { return finished_ || waiting(); }) || finished_)
                return;
            cut_ = true;
            relay_.Cut();
            if (!mend)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            relay_.Mend();
            if (!release.empty() &&
                WaitFor([&] { return finished_ || RunningOn(*admin, schema, release) != 0; }) &&
                !finished_)
                Release();
        });
    }
    ~LockHold()
    {
        Finish();
        Release();
    }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

    /// Ends the watching thread.
    void Finish()
    {
        finished_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    /// Lets the lock go (once).
    void Release()
    {
        if (!released_.exchange(true))
            lock_->Query(std::string("DO RELEASE_LOCK('") + HoldLock() + "')");
    }
    /// Whether the relay was cut.
    bool Cut() const { return cut_; }

private:
    ClientFixture& fixture_;
    LoopbackRelay& relay_;
    std::unique_ptr<DbConnection> lock_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> released_{false};
    std::atomic<bool> cut_{false};
    std::thread thread_;
};

}  // namespace marlox::test
