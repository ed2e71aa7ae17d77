#pragma once
// Server-side paged queries (tasks 70, 71, 73): the query runs once when it is opened, its rows
// are cut into page packets that stay here, and each fetch hands out the next page, in order.
// A page leaves the store when it is handed out, so a query holds only what is still to come.
//
// The pages kept count in the task port's in-flight budget, the one the requests' answers count
// in, from the request that built them until they are handed out or freed, and hold at most the
// store's bytes, a part of that budget. A query belongs to the account that opened it; another
// account's fetch or close finds nothing. A query is freed by its close, by its last fetch's idle
// time-out (checked on every open, fetch and close, and by SweepExpired), or, when maxCursors are
// open or its room is wanted, by the opening of a new one (the query idle longest of the account
// holding the most goes first), and by a request that lacks room in the budget (in the same
// order). So an abandoned query never stays for good, an account opening query after query frees
// its own first and another's only while that one holds as many, one account keeps at most its
// share of the store beside its newest query, and kept pages never keep a request from its room.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appserver/task/RequestMemory.h"
#include "link/dataset/DataPacket.h"

namespace marlox {

/// Cuts rows into page packets of the client-dataset form while they arrive.
class PagePacker {
public:
    /// Throws DataError(BadRequest) for a page size below 1. The pages together hold at most
    /// `maxBytes`.
    PagePacker(const TFieldDefs& fields, int pageSize,
               std::size_t maxBytes = static_cast<std::size_t>(-1));
    /// Adds a row (values in field order). Throws DataError(TooLarge) past the Integer range or
    /// past `maxBytes`.
    void Add(const std::vector<TFieldValue>& row);
    /// Rows added so far.
    std::int32_t Rows() const noexcept { return rows_; }
    /// Bytes of the pages so far, the one being filled included.
    std::size_t Bytes() const noexcept
    {
        return finishedBytes_ + (current_ ? current_->Size() : 0);
    }
    /// The pages; an empty result gives one page without rows (it still carries the fields).
    std::vector<std::vector<std::uint8_t>> Finish();

private:
    TFieldDefs fields_;
    std::size_t pageSize_;
    std::size_t maxBytes_;
    std::size_t finishedBytes_ = 0;  // bytes of the finished pages
    std::optional<TPacketWriter> current_;
    std::vector<std::vector<std::uint8_t>> pages_;
    std::int32_t rows_ = 0;
};

class CursorStore {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// `idleTimeout`: a query unused that long is freed; `maxCursors` at least 1; the pages not
    /// yet handed out hold at most `maxBytes` together, counted in `budget` (none: nothing is
    /// counted) as long as they are kept, and those of one account at most `maxAccountBytes`
    /// beside its newest query. The store frees its kept pages for the budget's requests (its
    /// reclaimer, ReclaimIdle): one store per budget.
    CursorStore(std::chrono::steady_clock::duration idleTimeout, std::size_t maxCursors,
                Clock clock, std::size_t maxBytes = static_cast<std::size_t>(-1),
                std::shared_ptr<MemoryBudget> budget = nullptr,
                std::size_t maxAccountBytes = static_cast<std::size_t>(-1));
    ~CursorStore();
    CursorStore(const CursorStore&) = delete;
    CursorStore& operator=(const CursorStore&) = delete;

    /// The most bytes one query's pages may hold.
    std::size_t MostBytes() const noexcept;

    struct Opened {
        std::int32_t queryId = 0;     ///< "QueryId"
        std::int64_t sessionId = 0;   ///< "QuerySessionId": a random number the fetches must repeat
        std::int32_t allRecords = 0;  ///< "AllRecords"
    };
    /// Keeps a query's page packets (client-dataset form, at least one) for `owner`. The pages
    /// count in the budget from `builder`, the memory of the request that built them, which hands
    /// over what it counted for them; what it did not count is taken from the budget. When the
    /// pages would pass the store's bytes, or do not fit in the budget, the query idle longest
    /// of the account holding the most bytes (the new one counted) goes first. Throws
    /// DataError(TooLarge) when the pages alone pass the store's bytes, or when that account is
    /// another one holding fewer bytes than the new query's account would: a query never takes
    /// the room of accounts holding less. Nothing waits.
    Opened Open(std::string owner, std::vector<std::vector<std::uint8_t>> pages,
                std::int32_t allRecords, RequestMemory* builder = nullptr);

    struct Page {
        std::int32_t pageNumber = 0;       ///< 1 for the first page
        std::vector<std::uint8_t> packet;  ///< the page's rows as a packet of the asked form
    };
    /// The next page; its bytes go from the store's count to `fetcher`, the memory of the
    /// request that hands it out, when it counts in the same budget. Throws DataError(NotFound)
    /// for an unknown, expired or foreign query, and when every page has been handed out.
    Page Fetch(std::int32_t queryId, std::int64_t sessionId, std::string_view owner,
               TPacketKind kind, RequestMemory* fetcher = nullptr);

    /// Frees the query. Throws DataError(NotFound) as Fetch.
    void Close(std::int32_t queryId, std::int64_t sessionId, std::string_view owner);

    /// Frees every query idle for the time-out or longer; returns how many.
    std::size_t SweepExpired();

    /// Frees kept queries for a request that lacks `wanted` bytes of the budget, until that much
    /// of their count has gone back: those of the account holding the most bytes first, each
    /// account's idle longest first. Returns the bytes their count gave back.
    std::size_t ReclaimIdle(std::size_t wanted);

    /// Queries open now.
    std::size_t Count() const;
    /// Bytes of the pages kept now.
    std::size_t Bytes() const;

private:
    struct Cursor {
        Cursor() = default;
        Cursor(const Cursor&) = delete;
        Cursor& operator=(const Cursor&) = delete;
        /// Gives back to the budget what the pages still count there.
        ~Cursor();

        std::int64_t sessionId;
        std::string owner;
        std::vector<std::vector<std::uint8_t>> pages;   // guarded by mutex; emptied as handed out
        std::int32_t pagesServed = 0;                   // guarded by mutex
        std::atomic<std::size_t> bytes{0};              // of the pages not yet handed out
        std::chrono::steady_clock::time_point lastUse;  // guarded by the store's mutex
        std::mutex mutex;                               // one fetch at a time
        std::shared_ptr<MemoryBudget> budget;           // where `counted` is counted
        std::size_t counted = 0;  // of the budget; guarded by mutex once the query is open
    };
    std::shared_ptr<Cursor> FindLocked(std::int32_t queryId, std::int64_t sessionId,
                                       std::string_view owner);
    std::size_t SweepLocked(std::chrono::steady_clock::time_point now);
    /// Frees queries by the rule of Open until `cursor`, not yet stored, fits, and counts its
    /// bytes in the budget.
    void MakeRoomLocked(Cursor& cursor);
    /// Bytes the queries of `owner` keep.
    std::size_t HeldByLocked(std::string_view owner) const;

    const std::chrono::steady_clock::duration idleTimeout_;
    const std::size_t maxCursors_;
    const Clock clock_;
    const std::size_t maxBytes_;
    const std::shared_ptr<MemoryBudget> budget_;
    const std::size_t maxAccountBytes_;
    mutable std::mutex mutex_;
    std::map<std::int32_t, std::shared_ptr<Cursor>> cursors_;  // guarded by mutex_
    std::int32_t nextId_ = 1;                                  // guarded by mutex_
};

}  // namespace marlox
