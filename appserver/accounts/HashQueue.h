#pragma once
// The turns of the slow password hashes. At most a fixed number of hashes run at once, whatever
// the number of task workers, so a flood of guesses costs bounded memory. A check that finds
// every turn taken either waits on its own thread or, where its caller can put the request
// aside, leaves a callback that is called with the turn once it comes, and holds no thread
// meanwhile. A queued check can be taken out again (Cancel): a request whose client has gone
// never takes a turn.
//
// Waiting checks get the turns in this order:
//   1. the server's own hashes (new passwords) and checks of an account from an address where
//      that same account's password was proven within the last day (kProvenFor): the running
//      clients of each account. A proof belongs to the pair (address, account): an address
//      proven by one account gives no other account's checks from there a place in front, so an
//      account cannot lend the addresses it proved to guesses at others; an office address
//      shared by several operators keeps a proof for each of them;
//   2. every other check ("unproven").
// Within each tier the checks are served by account: first the account that was served the
// fewest turns while checks of the tier waited, of those, turn about, the one that first began
// waiting last and the one that first began waiting longest ago (an account whose checks were all
// taken out and come again keeps its place); within an account one address after the other, the
// oldest waiting check of the address whose turn it is. So guesses at other accounts cannot push
// an account's own login far behind them: its first check goes before every guessed account's
// second; of the first checks of accounts as new as it, it waits for every other turn at most
// behind those that were waiting already (the newest goes next), and behind a stream of guesses
// at ever-new names for those that came before it (the oldest goes every other turn); nothing
// tells a first guess at an account from that account's own first login. Guesses from many
// addresses cannot crowd out one address, and one account's many checks from the addresses it
// proved cannot hold back another account's proven login.
//
// Proofs are kept with the time they were last made. At most kMaxProvenPerAccount addresses per
// account and kMaxProven pairs in all: past the first bound that account's oldest pair goes,
// past the second the oldest pair of all. Restore brings back what an earlier run kept.
//
// Thread-safe. Turns may outlive the queue.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace marlox {

class HashQueue {
public:
    /// While a turn lives one hash may run; dropping it hands the turn to the next waiting check.
    class Turn;
    /// Called once, from any thread, with the turn a queued check was given.
    using Resume = std::function<void(std::shared_ptr<Turn>)>;
    /// Names a queued check for Cancel; 0 names nothing.
    using Ticket = std::uint64_t;
    using Clock = std::chrono::system_clock;

    /// How long a proven address keeps its place in front.
    static constexpr std::chrono::hours kProvenFor{24};
    /// Most proofs (address, account) remembered; past it the one made longest ago is forgotten.
    static constexpr std::size_t kMaxProven = 65536;
    /// Most addresses one account keeps proven; past it its oldest is forgotten.
    static constexpr std::size_t kMaxProvenPerAccount = 256;
    /// Most accounts whose turns are remembered while checks wait; past it those not waiting
    /// now are forgotten, so a flood of ever new names holds memory only for what waits.
    static constexpr std::size_t kMaxRemembered = 65536;
    /// A proof's time is written again only when it is older than this.
    static constexpr std::chrono::minutes kProvenRefresh{10};

    /// `turns` hashes may run at once (at least 1).
    explicit HashQueue(unsigned turns);
    ~HashQueue();
    HashQueue(const HashQueue&) = delete;
    HashQueue& operator=(const HashQueue&) = delete;

    /// A turn for a check from `source` (empty: the server's own) for the account `account` when
    /// one is free and nothing waits before it; otherwise queues `resume`, sets `*ticket` (when
    /// given) and returns nothing. It goes first when `account` proved `source`.
    std::shared_ptr<Turn> TakeOrQueue(std::string_view source, std::string_view account,
                                      Resume resume, Ticket* ticket = nullptr);
    /// Waits on this thread for a turn.
    std::shared_ptr<Turn> Take(std::string_view source, std::string_view account = {});

    /// Takes a queued check out: its callback is never called. Does nothing when it was
    /// called already (or is being called).
    void Cancel(Ticket ticket);
    /// Cancel(ticket) as a function that may outlive the queue (it then does nothing).
    std::function<void()> Canceller(Ticket ticket) const;

    /// An address proven by an account.
    struct Proof {
        std::string source;
        std::string account;
        bool operator==(const Proof&) const = default;
    };
    /// What changed in the proofs (for whoever keeps them).
    struct ProvenChange {
        bool store = false;          ///< the pair is new or its time was refreshed
        std::vector<Proof> dropped;  ///< pairs forgotten to stay within the bounds
    };
    /// A password of `account` was proven from `source`: that account's checks from there go
    /// first from now on.
    ProvenChange NoteProven(std::string_view source, std::string_view account);
    /// Brings back `source` proven at `when` by `account` (an earlier run's); what falls out of
    /// the bounds is returned.
    ProvenChange Restore(std::string_view source, std::string_view account, Clock::time_point when);
    /// Whether checks of `account` from `source` go first (the server's own, empty source, always
    /// do).
    bool Proven(std::string_view source, std::string_view account) const;
    /// Whether some account proved `source` (the server's own, empty source, always counts).
    bool ProvenByAny(std::string_view source) const;
    /// Proofs (address, account) remembered now.
    std::size_t ProvenCount() const;

    /// `value` as a turn of this queue, moved out of it; nothing (and `value` untouched) when it
    /// holds something else.
    std::shared_ptr<Turn> Claim(std::shared_ptr<void>& value);

    /// Checks waiting for a turn now.
    std::size_t Waiting() const;
    /// Accounts whose served turns and first wait are remembered now.
    std::size_t Remembered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace marlox
