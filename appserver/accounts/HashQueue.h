#pragma once
// The turns of the slow password hashes. At most a fixed number of hashes run at once, whatever
// the number of task workers, so a flood of guesses costs bounded memory. A check that finds
// every turn taken either waits on its own thread or, where its caller can put the request
// aside, leaves a callback that is called with the turn once it comes, and holds no thread
// meanwhile.
//
// Waiting checks get the turns in this order:
//   1. the server's own hashes (new passwords) and checks from an address where a password was
//      proven within the last day (kProvenFor): the addresses of the running clients;
//   2. every other check ("unproven"), one address after the other in turn: the oldest waiting
//      check of the address whose turn it is, then that address goes to the back of the round.
// So guesses from many addresses cannot push the logins of a working office behind them, and one
// address cannot crowd the others out.
//
// Thread-safe. Turns may outlive the queue.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace marlox {

class HashQueue {
public:
    /// While a turn lives one hash may run; dropping it hands the turn to the next waiting check.
    class Turn;
    /// Called once, from any thread, with the turn a queued check was given.
    using Resume = std::function<void(std::shared_ptr<Turn>)>;

    /// How long a proven address keeps its place in front.
    static constexpr std::chrono::hours kProvenFor{24};
    /// Most proven addresses remembered; past it they are forgotten and proven again.
    static constexpr std::size_t kMaxProven = 65536;

    /// `turns` hashes may run at once (at least 1).
    explicit HashQueue(unsigned turns);
    ~HashQueue();
    HashQueue(const HashQueue&) = delete;
    HashQueue& operator=(const HashQueue&) = delete;

    /// A turn for a check from `source` (empty: the server's own) when one is free and nothing
    /// waits before it; otherwise queues `resume` and returns nothing.
    std::shared_ptr<Turn> TakeOrQueue(std::string_view source, Resume resume);
    /// Waits on this thread for a turn.
    std::shared_ptr<Turn> Take(std::string_view source);

    /// A password was proven from `source`: its checks go first from now on.
    void NoteProven(std::string_view source);
    /// Whether checks from `source` go first (the server's own, empty source, always do).
    bool Proven(std::string_view source) const;

    /// `value` as a turn of this queue, moved out of it; nothing (and `value` untouched) when it
    /// holds something else.
    std::shared_ptr<Turn> Claim(std::shared_ptr<void>& value);

    /// Checks waiting for a turn now.
    std::size_t Waiting() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace marlox
