#pragma once
// The memory requests hold, counted against one budget of the whole server: the bytes of a
// request as they arrive and while it is answered, and the goods decompressed from it. A request
// may also hold at most its own cap of decompressed goods, so that a small compressed goods that
// claims a large size is refused before anything is allocated for it.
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
#include <set>
#include <string_view>

namespace marlox {

class TVelParcel;

/// Bytes held by requests over the whole server, and their limit. Thread-safe.
class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t limit) noexcept : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    /// Counts `bytes` more; false, with nothing counted, when that would pass the limit.
    bool Take(std::size_t bytes) noexcept;

    enum class Wait {
        Taken,     ///< the bytes are counted
        TimedOut,  ///< no room came in time
        GaveWay,   ///< an older holder needs the room: this one gives everything back
        Gone,      ///< the holder's client went
    };
    /// As Take, but bytes that do not fit wait for room until `deadline`, in line by `age`
    /// (NextAge; lower is older): the oldest waiting holder takes room first, and while it cannot,
    /// the youngest other waiting holder gives way (GaveWay for it at once, `senior` set to the
    /// oldest's age), one at a time as room comes back, so that holders never wait for each
    /// other's room all at once. One that gave way gives back what it built and may wait for
    /// its senior to end (AwaitRetired) before it starts again from nothing. A holder whose `gone`
    /// turns true (its client went) leaves the line at once. Nothing is counted unless Taken.
    Wait TakeWaiting(std::size_t bytes, std::uint64_t age,
                     std::chrono::steady_clock::time_point deadline,
                     const std::atomic<bool>* gone = nullptr, std::uint64_t* senior = nullptr);
    /// Waits until the holder `senior` that others gave way to has ended (Retire), at most until
    /// `deadline` and while `gone` stays false; true once it has.
    bool AwaitRetired(std::uint64_t senior, std::chrono::steady_clock::time_point deadline,
                      const std::atomic<bool>* gone = nullptr);
    /// The holder `age` has ended: those that gave way to it may start again.
    void Retire(std::uint64_t age);
    /// The place of a new holder in the line of TakeWaiting.
    std::uint64_t NextAge() noexcept { return ages_.fetch_add(1, std::memory_order_relaxed); }
    /// Counts `bytes` more whatever the limit (bytes that exist already and change hands).
    void Add(std::size_t bytes) noexcept;
    /// Counts `bytes` fewer.
    void Give(std::size_t bytes) noexcept
    {
        used_.fetch_sub(bytes, std::memory_order_seq_cst);
        if (waiting_.load(std::memory_order_seq_cst) != 0)
            WakeWaiting();
    }
    /// Brings what one holder counts, `held`, to `wanted`: gives back what it holds beyond it, or
    /// takes the difference (freeing kept bytes first when it does not fit). False, with `held`
    /// left as it was, when that would pass the limit.
    bool Retake(std::size_t& held, std::size_t wanted) noexcept;

    /// What frees kept bytes that may give way to requests (the idle pages of paged queries),
    /// asked for at least `wanted` bytes; returns how many it freed. Called without any lock of
    /// the budget held, so it may give bytes back.
    using Reclaimer = std::function<std::size_t(std::size_t wanted)>;
    /// Sets the reclaimer (one per budget; empty: none). Waits for a call under way to end.
    void SetReclaimer(Reclaimer reclaimer);
    /// Has the reclaimer free at least `wanted` bytes where it can; returns how many it freed.
    std::size_t Reclaim(std::size_t wanted);
    /// As Take, freeing kept bytes first when they do not fit.
    bool TakeOrReclaim(std::size_t bytes);

    std::size_t Used() const noexcept { return used_.load(std::memory_order_relaxed); }
    std::size_t Limit() const noexcept { return limit_; }
    /// The most counted at once since the last call; counting starts again from the use now.
    std::size_t TakePeak() noexcept;

private:
    void RaisePeak(std::size_t used) noexcept;
    void WakeWaiting() noexcept;

    std::atomic<std::size_t> used_{0};
    std::atomic<std::size_t> peak_{0};
    const std::size_t limit_;
    std::atomic<std::uint64_t> ages_{0};
    std::atomic<std::size_t> waiting_{0};  // holders in TakeWaiting
    std::mutex waitLock_;                  // guards waiters_ and given_
    std::condition_variable room_;
    // age -> the senior it was told to give way to
    std::map<std::uint64_t, std::optional<std::uint64_t>> waiters_;
    std::set<std::uint64_t> seniors_;  // holders others gave way to, until they end
    std::atomic<std::size_t> seniorCount_{0};
    std::uint64_t given_ = 0;  // gives while holders waited
    std::mutex reclaimLock_;   // guards reclaimer_, held while it runs
    Reclaimer reclaimer_;
};

/// What one request holds of a budget; given back when it ends. Thread-safe.
class RequestMemory {
public:
    /// A request that may decompress at most `decompressCap` bytes of goods; `budget` may be null
    /// (only the cap applies) and must outlive this object. `gone`, when given, turns true once
    /// the request's client has closed its connection.
    RequestMemory(MemoryBudget* budget, std::size_t decompressCap,
                  std::shared_ptr<const std::atomic<bool>> gone = nullptr) noexcept
        : budget_(budget), cap_(decompressCap), age_(budget ? budget->NextAge() : 0),
          gone_(std::move(gone))
    {}
    ~RequestMemory();
    RequestMemory(const RequestMemory&) = delete;
    RequestMemory& operator=(const RequestMemory&) = delete;

    /// Takes over `bytes` of the request's own that the budget counts already elsewhere.
    void Adopt(std::size_t bytes) noexcept;

    enum class Refusal {
        None,
        OverCap,     ///< the request's decompressed goods would pass its cap
        OverBudget,  ///< the server's requests hold the whole budget
        NeverFits,   ///< the request's own bytes alone would pass the whole budget
        ClientGone,  ///< the request's client has closed its connection
        GaveWay,     ///< an older request that waits needs the room: this one starts again
    };
    /// Counts `bytes` that the request's task is about to build (a block it reads and its copy in
    /// the reply); with nothing counted, NeverFits when they and what the request holds already
    /// pass the whole budget, ClientGone when nobody waits for the answer any more, OverBudget
    /// when they do not fit beside the other requests.
    Refusal Hold(std::size_t bytes) noexcept;
    /// As Hold, waiting for room until `deadline` in the line of MemoryBudget::TakeWaiting when
    /// the bytes do not fit beside the other requests; GaveWay when an older request needs the
    /// room this one holds (it then gives back what it built, waits with AwaitTurn and starts
    /// again, or is refused).
    Refusal HoldWaiting(std::size_t bytes, std::chrono::steady_clock::time_point deadline);
    /// After GaveWay: waits until the request it gave way to has ended, at most until `deadline`;
    /// false when it has not by then or the client has gone.
    bool AwaitTurn(std::chrono::steady_clock::time_point deadline);

    /// What the request counts at one point, to go back to when it starts again.
    struct Mark {
        std::size_t held = 0;
        std::size_t decompressed = 0;
    };
    Mark Now() const noexcept
    {
        return {held_.load(std::memory_order_relaxed),
                decompressed_.load(std::memory_order_relaxed)};
    }
    /// Gives back everything counted since `mark` (what an attempt built, which is gone).
    void Rewind(const Mark& mark) noexcept;
    /// The request's client has closed its connection: its answer need not be built.
    bool ClientGone() const noexcept { return gone_ && gone_->load(std::memory_order_relaxed); }
    /// Gives back `bytes` counted by Hold that the request no longer holds (a buffer it freed).
    void Give(std::size_t bytes) noexcept;
    /// Counts `bytes` of goods about to be decompressed; nothing is counted when refused.
    Refusal Decompress(std::size_t bytes) noexcept;
    /// Hands everything counted here to the caller, who gives it back to the budget from then on
    /// (the answer built for the request takes it over); nothing is given back on destruction.
    std::size_t Release() noexcept { return held_.exchange(0, std::memory_order_relaxed); }
    /// Hands up to `bytes` of what is counted here to the caller, who gives them back to the
    /// budget from then on (what the request built and leaves to be kept); returns how many.
    std::size_t HandOver(std::size_t bytes) noexcept;

    std::size_t Cap() const noexcept { return cap_; }
    /// The whole budget's limit; 0 without a budget.
    std::size_t Limit() const noexcept { return budget_ ? budget_->Limit() : 0; }
    std::size_t Held() const noexcept { return held_.load(std::memory_order_relaxed); }
    /// The budget counted in; null without one.
    MemoryBudget* Budget() const noexcept { return budget_; }

private:
    /// ClientGone or NeverFits for `bytes` more, before the budget is asked; None otherwise.
    Refusal WhyNot(std::size_t bytes) const noexcept;

    MemoryBudget* budget_;
    const std::size_t cap_;
    const std::uint64_t age_;                   // its place in the line of those that wait for room
    std::uint64_t senior_ = 0;                  // the request it last gave way to
    std::atomic<std::size_t> held_{0};          // everything counted in the budget
    std::atomic<std::size_t> decompressed_{0};  // the part that counts against the cap
    const std::shared_ptr<const std::atomic<bool>> gone_;  // true once the client went
};

/// What answering a request body of `bodyLength` bytes holds beside the body itself: its
/// deciphered copy when it came enciphered, and the parcel loaded from it (whole pages).
std::size_t AnswerWorkingBytes(std::size_t bodyLength, bool enciphered) noexcept;

/// The size the LZ goods `name` of `parcel` decompresses to, from its block header; 0 when the
/// goods is missing or too short to hold a header (decompressing it then fails anyway).
std::size_t DecompressedSizeOf(const TVelParcel& parcel, std::string_view name) noexcept;

}  // namespace marlox
