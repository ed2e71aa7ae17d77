/*
 * Counts the memory requests hold against one server-wide budget, and each request's decompressed
 * goods against its own cap. MemoryBudget keeps a lock-free atomic count checked against the
 * limit. When bytes do not fit, it first asks the reclaimer to free kept bytes. Holders that wait
 * join an age-ordered line in which the oldest may make the youngest give way; the oldest is then
 * recorded as a senior until Retire. RequestMemory mirrors one request's share in held_ and gives
 * it back, and retires its age, on destruction.
 */
#include "appserver/task/RequestMemory.h"

#include <algorithm>
#include <optional>

#include "link/lz/LZ.h"
#include "link/parcel/ParcelLayout.h"
#include "link/parcel/VelParcel.h"

namespace marlox {

bool MemoryBudget::Take(std::size_t bytes) noexcept
{
    std::size_t used = used_.load(std::memory_order_relaxed);
    do {
        // Written so that used + bytes cannot overflow: with limit 100, used 70 and bytes 40, 70 >
        // 60 refuses. A failed exchange reloads `used` and checks again.
        if (bytes > limit_ || used > limit_ - bytes)
            return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    // The peak is raised from the value this thread stored, so it only ever grows between TakePeak
    // calls.
    RaisePeak(used + bytes);
    return true;
}

void MemoryBudget::SetReclaimer(Reclaimer reclaimer)
{
    std::lock_guard lock(reclaimLock_);
    reclaimer_ = std::move(reclaimer);
}

std::size_t MemoryBudget::Reclaim(std::size_t wanted)
{
    std::lock_guard lock(reclaimLock_);
    // The reclaimer runs under reclaimLock_, which is why SetReclaimer waits for a call under way.
    // A request for 0 bytes skips the call.
    return reclaimer_ && wanted > 0 ? reclaimer_(wanted) : 0;
}

bool MemoryBudget::TakeOrReclaim(std::size_t bytes)
{
    if (Take(bytes))
        return true;
    // Bytes beyond the whole limit can never fit, so nothing is reclaimed for them.
    if (bytes > limit_)
        return false;
    const std::size_t used = used_.load(std::memory_order_relaxed);
    // The shortfall: with limit 100, bytes 30 and used 90, 90 > 70 gives 20. When a give has
    // meanwhile made room, this is 0, Reclaim returns 0 and the call fails.
    const std::size_t lacking = used > limit_ - bytes ? used - (limit_ - bytes) : 0;
    // The retried Take can still fail if other threads used up the freed bytes first.
    return Reclaim(lacking) > 0 && Take(bytes);
}

MemoryBudget::Wait MemoryBudget::TakeWaiting(std::size_t bytes, std::uint64_t age,
                                             std::chrono::steady_clock::time_point deadline,
                                             const std::atomic<bool>* gone, std::uint64_t* senior)
{
    if (TakeOrReclaim(bytes))
        return Wait::Taken;
    // Such bytes could never be taken, so they time out at once rather than joining the line.
    if (bytes > limit_)
        return Wait::TimedOut;
    // Room is looked for again at least this often: a give racing the start of a wait is seen.
    constexpr auto kLookAgain = std::chrono::milliseconds(50);
    std::unique_lock lock(waitLock_);
    // waiters_ is ordered by age, so begin() is always the oldest holder waiting.
    const auto me = waiters_.emplace(age, std::nullopt).first;
    // A nonzero count makes Give call WakeWaiting.
    waiting_.fetch_add(1, std::memory_order_seq_cst);
    Wait result = Wait::TimedOut;
    std::optional<std::uint64_t> gaveUpAt;  // given_ when it last had a younger one give way
    for (;;) {
        // This is checked before Take, so a holder told to give way leaves even if room has just
        // appeared.
        if (me->second) {
            if (senior)
                *senior = *me->second;
            result = Wait::GaveWay;
            break;
        }
        if (gone && gone->load(std::memory_order_relaxed)) {
            result = Wait::Gone;
            break;
        }
        if (Take(bytes)) {
            result = Wait::Taken;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        // The oldest waiting frees kept bytes first, then has the youngest other give way, and
        // the next one only once some room has come back since.
        if (me == waiters_.begin() && (!gaveUpAt || *gaveUpAt != given_)) {
            const std::size_t used = used_.load(std::memory_order_relaxed);
            // The lock is released because the reclaimer may give bytes back, and Give then takes
            // waitLock_ in WakeWaiting.
            lock.unlock();
            const std::size_t freed = Reclaim(used > limit_ - bytes ? used - (limit_ - bytes) : 0);
            lock.lock();
            // Freed bytes are tried with Take before anyone is made to give way.
            if (freed > 0)
                continue;
            // The walk runs from the youngest toward this holder, stopping at its own age, and
            // marks the first holder not yet told.
            for (auto other = waiters_.rbegin(); other != waiters_.rend() && other->first != age;
                 ++other)
                if (!other->second) {
                    other->second = age;
                    // seniorCount_ grows only on first insertion, so it matches the size of
                    // seniors_.
                    if (seniors_.insert(age).second)
                        seniorCount_.fetch_add(1, std::memory_order_seq_cst);
                    gaveUpAt = given_;
                    room_.notify_all();
                    break;
                }
        }
        // The wait is bounded by kLookAgain so that a give between the failed Take and this wait
        // is still noticed.
        room_.wait_until(lock, std::min(deadline, now + kLookAgain));
    }
    // The waiter leaves the line whatever the result; its seniors_ entry stays until Retire.
    waiters_.erase(me);
    waiting_.fetch_sub(1, std::memory_order_seq_cst);
    return result;
}

bool MemoryBudget::AwaitRetired(std::uint64_t senior,
                                std::chrono::steady_clock::time_point deadline,
                                const std::atomic<bool>* gone)
{
    constexpr auto kLookAgain = std::chrono::milliseconds(50);
    std::unique_lock lock(waitLock_);
    for (;;) {
        // Also true when the senior was never recorded or has already been retired.
        if (!seniors_.count(senior))
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || (gone && gone->load(std::memory_order_relaxed)))
            return false;
        room_.wait_until(lock, std::min(deadline, now + kLookAgain));
    }
}

void MemoryBudget::Retire(std::uint64_t age)
{
    // This fast path skips the lock when no seniors exist; the count only changes under waitLock_.
    if (seniorCount_.load(std::memory_order_seq_cst) == 0)
        return;
    {
        std::lock_guard lock(waitLock_);
        if (seniors_.erase(age) == 0)
            return;
        seniorCount_.fetch_sub(1, std::memory_order_seq_cst);
    }
    room_.notify_all();
}

void MemoryBudget::WakeWaiting() noexcept
{
    {
        std::lock_guard lock(waitLock_);
        // given_ is raised under the lock so that the oldest waiter's comparison with gaveUpAt
        // sees it.
        ++given_;
    }
    room_.notify_all();
}

void MemoryBudget::Add(std::size_t bytes) noexcept
{
    // fetch_add returns the old value, so the sum is the new use.
    RaisePeak(used_.fetch_add(bytes, std::memory_order_relaxed) + bytes);
}

bool MemoryBudget::Retake(std::size_t& held, std::size_t wanted) noexcept
{
    // Only the difference is taken; on refusal `held` is left unchanged.
    if (wanted > held && !TakeOrReclaim(wanted - held))
        return false;
    if (wanted < held)
        Give(held - wanted);
    held = wanted;
    return true;
}

void MemoryBudget::RaisePeak(std::size_t used) noexcept
{
    std::size_t peak = peak_.load(std::memory_order_relaxed);
    while (peak < used && !peak_.compare_exchange_weak(peak, used, std::memory_order_relaxed)) {
    }
}

std::size_t MemoryBudget::TakePeak() noexcept
{
    // The peak restarts from current use, so the next period's peak is at least what is held now.
    return peak_.exchange(used_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

RequestMemory::~RequestMemory()
{
    // Without a budget nothing was counted, and no age is in any line.
    if (!budget_)
        return;
    // This gives back whatever Release or HandOver left; Retire then lets those that gave way to
    // this age start again.
    budget_->Give(held_.load(std::memory_order_relaxed));
    budget_->Retire(age_);
}

void RequestMemory::Rewind(const Mark& mark) noexcept
{
    const std::size_t held = held_.load(std::memory_order_relaxed);
    if (held > mark.held)
        Give(held - mark.held);
    // The decompressed count is only ever lowered to the mark, never raised.
    decompressed_.store(std::min(mark.decompressed, decompressed_.load()),
                        std::memory_order_relaxed);
}

bool RequestMemory::AwaitTurn(std::chrono::steady_clock::time_point deadline)
{
    // Without a budget there is no line, so the turn comes at once.
    return !budget_ || budget_->AwaitRetired(senior_, deadline, gone_.get());
}

void RequestMemory::Adopt(std::size_t bytes) noexcept
{
    held_.fetch_add(bytes, std::memory_order_relaxed);
}

std::size_t RequestMemory::HandOver(std::size_t bytes) noexcept
{
    std::size_t held = held_.load(std::memory_order_relaxed);
    std::size_t handed = 0;
    do {
        // Capped by what is held, so held_ cannot go below zero: with held 10 and bytes 25, 10 are
        // handed over.
        handed = std::min(held, bytes);
    } while (!held_.compare_exchange_weak(held, held - handed, std::memory_order_relaxed));
    return handed;
}

RequestMemory::Refusal RequestMemory::WhyNot(std::size_t bytes) const noexcept
{
    if (ClientGone())
        return Refusal::ClientGone;
    const std::size_t held = held_.load(std::memory_order_relaxed);
    // With limit 100, held 80 and bytes 30, 80 > 70 gives NeverFits, because even an empty budget
    // cannot hold both.
    if (budget_ && (bytes > budget_->Limit() || held > budget_->Limit() - bytes))
        return Refusal::NeverFits;
    return Refusal::None;
}

RequestMemory::Refusal RequestMemory::Hold(std::size_t bytes) noexcept
{
    if (const Refusal why = WhyNot(bytes); why != Refusal::None)
        return why;
    if (budget_ && !budget_->TakeOrReclaim(bytes))
        return Refusal::OverBudget;
    held_.fetch_add(bytes, std::memory_order_relaxed);
    return Refusal::None;
}

RequestMemory::Refusal RequestMemory::HoldWaiting(std::size_t bytes,
                                                  std::chrono::steady_clock::time_point deadline)
{
    if (const Refusal why = WhyNot(bytes); why != Refusal::None)
        return why;
    if (budget_) {
        switch (budget_->TakeWaiting(bytes, age_, deadline, gone_.get(), &senior_)) {
        case MemoryBudget::Wait::Taken:
            break;
        case MemoryBudget::Wait::GaveWay:
            return Refusal::GaveWay;
        case MemoryBudget::Wait::Gone:
            return Refusal::ClientGone;
        case MemoryBudget::Wait::TimedOut:
            // The deadline may pass just as the client leaves; that is reported as ClientGone.
            return ClientGone() ? Refusal::ClientGone : Refusal::OverBudget;
        }
    }
    held_.fetch_add(bytes, std::memory_order_relaxed);
    return Refusal::None;
}

void RequestMemory::Give(std::size_t bytes) noexcept
{
    held_.fetch_sub(bytes, std::memory_order_relaxed);
    if (budget_)
        budget_->Give(bytes);
}

RequestMemory::Refusal RequestMemory::Decompress(std::size_t bytes) noexcept
{
    std::size_t done = decompressed_.load(std::memory_order_relaxed);
    do {
        // The cap is reserved before the budget is asked and rolled back if the budget refuses, so
        // concurrent calls cannot both pass the cap.
        if (bytes > cap_ || done > cap_ - bytes)
            return Refusal::OverCap;
    } while (!decompressed_.compare_exchange_weak(done, done + bytes, std::memory_order_relaxed));
    if (budget_ && !budget_->TakeOrReclaim(bytes)) {
        decompressed_.fetch_sub(bytes, std::memory_order_relaxed);
        return Refusal::OverBudget;
    }
    held_.fetch_add(bytes, std::memory_order_relaxed);
    return Refusal::None;
}

std::size_t AnswerWorkingBytes(std::size_t bodyLength, bool enciphered) noexcept
{
    const std::size_t page = parcel::PageSize;
    // With a page size of 4096 and a 10000-byte body, this is (2 + 2) * 4096 = 16384, plus 10000
    // more when enciphered.
    const std::size_t parcelBytes = (bodyLength / page + 2) * page;  // head room and rounding
    return parcelBytes + (enciphered ? bodyLength : 0);
}

std::size_t DecompressedSizeOf(const TVelParcel& parcel, std::string_view name) noexcept
{
    const std::uint8_t* body = nullptr;
    int size = 0;
    if (!parcel.GetGoodsAddress(name, body, size) || size <= 0)
        return 0;
    // An unreadable block header also yields 0.
    return LZDecompressedSize({body, static_cast<std::size_t>(size)}).value_or(0);
}

}  // namespace marlox
