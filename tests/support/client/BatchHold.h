#pragma once
// Holds a batch at a user lock that a test's trigger waits for, and cuts the client off meanwhile:
// the tests of what a batch write cut off midway comes to. The client reaches the server through
// a relay; once a statement waits for the lock, the relay is cut and mended, and, when `release`
// names a statement text (e.g. the read-back's "%write_fence%"), the lock is let go as soon as
// such a statement runs.
//
//     owner.Query(std::string("CREATE TRIGGER t BEFORE UPDATE ON participants FOR EACH ROW "
//                 "SET @held = GET_LOCK('") + test::kBatchHoldLock + "', 600) + RELEASE_LOCK('" +
//                 test::kBatchHoldLock + "')");
//     test::BatchHold hold(fixture, relay, "%write_fence%");
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "appserver/db/MariaDb.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/Patience.h"
#include "tests/support/ProcessList.h"
#include "tests/support/client/ClientFixture.h"

namespace marlox::test {

/// The user lock the triggers of these tests wait for.
inline constexpr const char* kBatchHoldLock = "marlox_fence_hold";

/// Holds the user lock the test's triggers wait for; once a statement waits for it, cuts the
/// relay between client and server and mends it, then, when `release` names a statement text,
/// releases the lock as soon as such a statement runs.
class BatchHold {
public:
    BatchHold(ClientFixture& fixture, LoopbackRelay& relay, std::string release)
        : fixture_(fixture), relay_(relay), lock_(DbConnection::Open(fixture.Database()))
    {
        lock_->Query(std::string("DO GET_LOCK('") + kBatchHoldLock + "', 0)");
        thread_ = std::thread([this, release = std::move(release)] {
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
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            relay_.Mend();
            if (!release.empty() &&
                WaitFor([&] { return finished_ || RunningOn(*admin, schema, release) != 0; }) &&
                !finished_)
                Release();
        });
    }
    ~BatchHold()
    {
        Finish();
        Release();
    }
    /// Ends the watching thread.
    void Finish()
    {
        finished_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    void Release()
    {
        if (!released_.exchange(true))
            lock_->Query(std::string("DO RELEASE_LOCK('") + kBatchHoldLock + "')");
    }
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
