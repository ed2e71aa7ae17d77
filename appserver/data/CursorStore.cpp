/*
 * Keeps paged query results in memory: PagePacker cuts rows into page packets while the query
 * runs, Open stores them under a counting query id and a random session id, Fetch hands them out
 * one by one, and Close, the idle sweep, room-making or ReclaimIdle drops them. mutex_ guards the
 * map and each cursor's lastUse, while each Cursor's own mutex guards its pages, serve count and
 * `counted`, so fetches do not hold the store lock while moving a page. `bytes` tracks pages still
 * kept; `counted` is what the MemoryBudget holds for them, handed over by the building request,
 * adopted by fetching requests, or given back by ~Cursor.
 */
#include "appserver/data/CursorStore.h"

#include <sodium.h>

#include <algorithm>
#include <limits>

#include "appserver/data/DataErrors.h"
#include "link/core/VelStrUtils.h"

namespace marlox {
namespace {

// Loops until the value is nonzero, so a session id of 0 is never issued.
std::int64_t RandomSessionId()
{
    std::int64_t id = 0;
    while (id == 0)
        randombytes_buf(&id, sizeof id);
    return id;
}

// Unknown, expired, foreign and wrong-session queries all get this one message.
[[noreturn]] void NotFound()
{
    throw DataError(DataStep::NotFound, "The paged query does not exist or has expired.");
}

}  // namespace

CursorStore::CursorStore(std::chrono::steady_clock::duration idleTimeout, std::size_t maxCursors,
                         Clock clock, std::size_t maxBytes, std::shared_ptr<MemoryBudget> budget,
                         std::size_t maxAccountBytes)
    : idleTimeout_(idleTimeout), maxCursors_(std::max<std::size_t>(1, maxCursors)),
      clock_(std::move(clock)), maxBytes_(maxBytes), budget_(std::move(budget)),
      maxAccountBytes_(maxAccountBytes)
{
    // randombytes_buf needs libsodium initialised; sodium_init returns 1 when already done, so
    // only a negative result is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot be initialised");
    if (budget_)
        budget_->SetReclaimer([this](std::size_t wanted) { return ReclaimIdle(wanted); });
}

CursorStore::~CursorStore()
{
    if (budget_)
        budget_->SetReclaimer({});
}

std::size_t CursorStore::MostBytes() const noexcept
{
    // A single query may not exceed the smaller of the store's cap and the whole budget: a 64 MiB
    // store cap with a 32 MiB budget gives 32 MiB.
    return budget_ ? std::min(maxBytes_, budget_->Limit()) : maxBytes_;
}

// Caller holds mutex_; sums `bytes` of the owner's cursors, owners matched with SameText.
std::size_t CursorStore::HeldByLocked(std::string_view owner) const
{
    std::size_t n = 0;
    for (const auto& [id, c] : cursors_)
        if (SameText(c->owner, owner))
            n += c->bytes;
    return n;
}

// Each pass frees one cursor: the one whose owner holds the most kept bytes, with ties going to
// the longer idle one. It stops once `wanted` is reached or the map is empty.
std::size_t CursorStore::ReclaimIdle(std::size_t wanted)
{
    std::size_t freed = 0;
    std::vector<std::shared_ptr<Cursor>> gone;  // freed once the lock is let go
    {
        std::lock_guard lock(mutex_);
        while (freed < wanted && !cursors_.empty()) {
            auto chosen = cursors_.end();
            std::size_t chosenHeld = 0;
            for (auto it = cursors_.begin(); it != cursors_.end(); ++it) {
                const std::size_t n = HeldByLocked(it->second->owner);
                if (chosen == cursors_.end() || n > chosenHeld ||
                    (n == chosenHeld && it->second->lastUse < chosen->second->lastUse)) {
                    chosen = it;
                    chosenHeld = n;
                }
            }
            {
                // The cursor's mutex is taken because Fetch changes `counted` under it without the
                // store lock.
                std::lock_guard held(chosen->second->mutex);
                freed += chosen->second->counted;
            }
            // The returned total is `counted`, not `bytes`, since that is what each ~Cursor gives
            // back to the budget once `gone` and any fetch still holding the cursor let it go.
            gone.push_back(std::move(chosen->second));
            cursors_.erase(chosen);
        }
    }
    return freed;
}

PagePacker::PagePacker(const TFieldDefs& fields, int pageSize, std::size_t maxBytes)
    : fields_(fields), maxBytes_(maxBytes)
{
    if (pageSize < 1)
        throw DataError(DataStep::BadRequest, "PageSize must be at least 1.");
    pageSize_ = static_cast<std::size_t>(pageSize);
}

void PagePacker::Add(const std::vector<TFieldValue>& row)
{
    // rows_ is an int32, and the row count is reported as an Integer, so adding stops before it
    // would overflow.
    if (rows_ == std::numeric_limits<std::int32_t>::max())
        throw DataError(DataStep::TooLarge,
                        "The query returns more rows than a paged query can count.");
    if (!current_)
        current_.emplace(TPacketKind::ClientDataSet, fields_);
    current_->AddRow(row);
    ++rows_;
    // Checked after the row is added, so the row that crosses the limit throws: with 900 bytes of
    // finished pages, 150 in the current page and maxBytes 1000, Add throws.
    if (finishedBytes_ + current_->Size() > maxBytes_)
        throw DataError(DataStep::TooLarge, "The result is larger than the server's limit of " +
                                                std::to_string(maxBytes_) +
                                                " bytes; narrow the query.");
    // Pages close at exactly pageSize rows; 250 rows at page size 100 give pages of 100 and 100
    // here and a 50-row page from Finish.
    if (current_->RowCount() == pageSize_) {
        pages_.push_back(current_->Finish());
        finishedBytes_ += pages_.back().size();
        current_.reset();
    }
}

std::vector<std::vector<std::uint8_t>> PagePacker::Finish()
{
    if (current_)
        pages_.push_back(current_->Finish());
    // An empty result still yields one page so the client receives the field definitions.
    if (pages_.empty())
        pages_.push_back(TPacketWriter(TPacketKind::ClientDataSet, fields_).Finish());
    current_.reset();
    return std::move(pages_);
}

CursorStore::Cursor::~Cursor()
{
    if (budget)
        budget->Give(counted);
}

CursorStore::Opened CursorStore::Open(std::string owner,
                                      std::vector<std::vector<std::uint8_t>> pages,
                                      std::int32_t allRecords, RequestMemory* builder)
{
    auto cursor = std::make_shared<Cursor>();
    cursor->sessionId = RandomSessionId();
    cursor->owner = std::move(owner);
    cursor->pages = std::move(pages);
    cursor->budget = budget_;

    // Capacity rather than size is counted, since that is what the vectors occupy.
    for (const auto& page : cursor->pages)
        cursor->bytes += page.capacity();
    const std::size_t most = MostBytes();
    if (cursor->bytes > most)
        throw DataError(DataStep::TooLarge,
                        "The paged query's pages need more than the " + std::to_string(most) +
                            " bytes the server keeps for paged queries; narrow the query.");

    // What the building request counted for the pages is theirs from now on.
    if (budget_ && builder && builder->Budget() == budget_.get())
        cursor->counted = builder->HandOver(cursor->bytes);

    // If MakeRoomLocked throws, the new cursor dies here, and ~Cursor gives back what the builder
    // handed over.
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    // Expired queries are swept first so their room counts before anything live is evicted.
    SweepLocked(now);
    MakeRoomLocked(*cursor);
    cursor->lastUse = now;
    // Ids count up and wrap past the Integer range; an id still in use is skipped.
    std::int32_t id = nextId_;
    // With nextId_ at the int32 maximum and that id free, it is used and nextId_ wraps to 1.
    while (cursors_.count(id))
        id = id == std::numeric_limits<std::int32_t>::max() ? 1 : id + 1;
    nextId_ = id == std::numeric_limits<std::int32_t>::max() ? 1 : id + 1;
    cursors_.emplace(id, cursor);
    return Opened{id, cursor->sessionId, allRecords};
}

void CursorStore::MakeRoomLocked(Cursor& cursor)
{
    const auto keptBytes = [&] {
        std::size_t n = 0;
        for (const auto& [id, c] : cursors_)
            n += c->bytes;
        return n;
    };
    // Takes from the budget what the pages need beyond what their request handed over.
    const auto inBudget = [&] {
        if (!budget_ || cursor.counted >= cursor.bytes)
            return true;
        if (!budget_->Take(cursor.bytes - cursor.counted))
            return false;
        cursor.counted = cursor.bytes;
        return true;
    };
    // One account keeps at most its share beside its newest query: its own idle longest go.
    while (HeldByLocked(cursor.owner) + cursor.bytes > maxAccountBytes_) {
        auto own = cursors_.end();
        for (auto it = cursors_.begin(); it != cursors_.end(); ++it)
            if (SameText(it->second->owner, cursor.owner) &&
                (own == cursors_.end() || it->second->lastUse < own->second->lastUse))
                own = it;
        // An account with nothing left to free is let through even when the new query alone passes
        // its share.
        if (own == cursors_.end())
            break;
        cursors_.erase(own);
    }
    for (;;) {
        // The count check means one more is needed: at maxCursors open, something must go; bytes
        // are checked only once the count fits.
        const bool overCount = cursors_.size() >= maxCursors_;
        const bool overBytes = !overCount && keptBytes() + cursor.bytes > maxBytes_;
        if (!overCount && !overBytes) {
            if (inBudget())
                return;
            // Where freeing every kept page would not make room, the requests hold it.
            const std::size_t kept = keptBytes();
            // Requests' share is the budget in use minus kept pages. With limit 100, used 90 and
            // kept 20, requests hold 70: a query still needing 40 throws, while one needing 25
            // goes on evicting.
            const std::size_t requests = budget_->Used() - std::min(budget_->Used(), kept);
            if (requests + (cursor.bytes - cursor.counted) > budget_->Limit())
                throw DataError(DataStep::TooLarge, "The server's memory for requests is in use "
                                                    "by other requests; try again.");
        }
        // What an account holds, the new query counted: queries while there are too many, else
        // bytes. The query idle longest of the account holding the most goes, so one account
        // opening query after query frees its own, never the others'.
        const auto held = [&](std::string_view of) {
            // Holdings are measured in queries while over the count and in bytes otherwise, with
            // the new query counted for its own account.
            std::size_t n = 0;
            if (SameText(of, cursor.owner))
                n += overCount ? 1 : cursor.bytes.load();
            for (const auto& [id, c] : cursors_)
                if (SameText(c->owner, of))
                    n += overCount ? 1 : c->bytes.load();
            return n;
        };
        auto chosen = cursors_.end();
        std::size_t chosenHeld = 0;
        for (auto it = cursors_.begin(); it != cursors_.end(); ++it) {
            const std::size_t n = held(it->second->owner);
            if (chosen == cursors_.end() || n > chosenHeld ||
                (n == chosenHeld && it->second->lastUse < chosen->second->lastUse)) {
                chosen = it;
                chosenHeld = n;
            }
        }
        // The new query's account holds more than any other: it takes nobody's room. Where the
        // kept pages are within their bytes, the requests hold the budget, and give it back as
        // their answers go out.
        if (chosen == cursors_.end() ||
            (!overCount && !SameText(chosen->second->owner, cursor.owner) &&
             held(cursor.owner) > chosenHeld))
            throw DataError(DataStep::TooLarge,
                            overBytes || overCount
                                ? "The server's memory for paged queries is in use by other "
                                  "queries; try again."
                                : "The server's memory for requests is in use by other requests; "
                                  "try again.");
        // Each pass removes one cursor and re-checks, so the loop ends once the map empties or
        // something throws.
        cursors_.erase(chosen);
    }
}

// Sweeps first so an expired query is never found, and refreshes lastUse only on a full match of
// id, session and owner.
std::shared_ptr<CursorStore::Cursor>
CursorStore::FindLocked(std::int32_t queryId, std::int64_t sessionId, std::string_view owner)
{
    const auto now = clock_();
    SweepLocked(now);
    auto it = cursors_.find(queryId);
    if (it == cursors_.end() || it->second->sessionId != sessionId ||
        !SameText(it->second->owner, owner))
        NotFound();
    it->second->lastUse = now;
    return it->second;
}

CursorStore::Page CursorStore::Fetch(std::int32_t queryId, std::int64_t sessionId,
                                     std::string_view owner, TPacketKind kind,
                                     RequestMemory* fetcher)
{
    std::shared_ptr<Cursor> cursor;
    {
        std::lock_guard lock(mutex_);
        cursor = FindLocked(queryId, sessionId, owner);
    }
    std::lock_guard lock(cursor->mutex);
    // pagesServed is both the index of the next page and, after the increment below, the 1-based
    // number of the page handed out.
    const auto index = static_cast<std::size_t>(cursor->pagesServed);
    if (index >= cursor->pages.size())
        throw DataError(DataStep::NotFound, "The paged query has no more pages.");
    Page page;
    const std::size_t bytes = cursor->pages[index].capacity();
    // `bytes` is atomic because Bytes and HeldByLocked read it under the store lock, not the
    // cursor's.
    cursor->bytes -= bytes;
    page.packet = std::move(cursor->pages[index]);  // handed out once: the store keeps no copy
    // The page's count goes with it to the request that answers with it.
    const std::size_t handed = std::min(bytes, cursor->counted);
    cursor->counted -= handed;
    // The fetching request adopts the count only when it uses the same budget; otherwise the count
    // goes straight back.
    if (fetcher && fetcher->Budget() == cursor->budget.get())
        fetcher->Adopt(handed);
    else if (cursor->budget)
        cursor->budget->Give(handed);
    page.pageNumber = ++cursor->pagesServed;
    // The two packet forms differ only in their magic.
    if (kind == TPacketKind::FDMemTable && page.packet.size() >= kFDMemPacketMagic.size())
        std::copy(kFDMemPacketMagic.begin(), kFDMemPacketMagic.end(), page.packet.begin());
    return page;
}

void CursorStore::Close(std::int32_t queryId, std::int64_t sessionId, std::string_view owner)
{
    std::lock_guard lock(mutex_);
    // Called for its check alone: it throws NotFound for a wrong id, session or owner before
    // anything is erased.
    FindLocked(queryId, sessionId, owner);
    cursors_.erase(queryId);
}

std::size_t CursorStore::SweepExpired()
{
    std::lock_guard lock(mutex_);
    return SweepLocked(clock_());
}

// A query idle exactly the time-out counts as expired; std::erase_if returns how many went.
std::size_t CursorStore::SweepLocked(std::chrono::steady_clock::time_point now)
{
    return std::erase_if(
        cursors_, [&](const auto& entry) { return now - entry.second->lastUse >= idleTimeout_; });
}

std::size_t CursorStore::Count() const
{
    std::lock_guard lock(mutex_);
    return cursors_.size();
}

std::size_t CursorStore::Bytes() const
{
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [id, c] : cursors_)
        n += c->bytes;
    return n;
}

}  // namespace marlox
