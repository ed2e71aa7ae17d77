// The turns of the slow password hashes: checks of an account from an address it proved first,
// then the other checks by
// account, the account served fewest turns first, and within an account one address after the
// other; a queued check
// holds no thread, gets its turn through its callback, and can be taken out again. The bounds of
// the proven addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appserver/accounts/HashQueue.h"

namespace marlox {
namespace {

struct Recorder {
    HashQueue& queue;
    std::vector<std::string> order;
    std::vector<std::shared_ptr<HashQueue::Turn>> held;
    // Queues a check that records its turn; "keep" ones keep theirs until `held` is cleared.
    HashQueue::Ticket Queue(std::string source, std::string account, std::string label,
                            bool keep = false)
    {
        HashQueue::Ticket ticket = 0;
        auto turn = queue.TakeOrQueue(
            source, account,
            [this, label, keep](std::shared_ptr<HashQueue::Turn> t) {
                order.push_back(label);
                if (keep)
                    held.push_back(std::move(t));
            },
            &ticket);
        EXPECT_FALSE(turn) << label;
        return ticket;
    }
};

TEST(HashQueue, ProvenAddressesGoFirstThenAccountsAndAddressesTakeTurns)
{
    HashQueue queue(1);
    queue.NoteProven("10.0.0.1", "admin");
    Recorder r{queue, {}, {}};
    auto first = queue.TakeOrQueue("10.9.9.9", "x", {});
    ASSERT_TRUE(first);
    // Many guesses at "victim" from two addresses, one at "other", then the owner of "late"
    // from a fresh address and the office's proven address.
    r.Queue("10.9.0.1", "victim", "v a1", true);
    r.Queue("10.9.0.1", "victim", "v a2");
    r.Queue("10.9.0.1", "victim", "v a3");
    r.Queue("10.9.0.2", "victim", "v b1");
    r.Queue("10.9.0.2", "victim", "v b2");
    r.Queue("10.9.0.3", "other", "o c1");
    r.Queue("10.7.7.7", "late", "late");
    r.Queue("10.0.0.1", "admin", "proven");
    EXPECT_EQ(queue.Waiting(), 8u);

    // The proven address first, then the accounts served fewest turns, of those the one that
    // began waiting last and the one that began waiting first in turn: the newcomer before the
    // guessed accounts.
    first.reset();
    EXPECT_EQ(r.order, (std::vector<std::string>{"proven", "late", "v a1"}));
    r.held.clear();  // within the account, its addresses in turn
    EXPECT_EQ(r.order, (std::vector<std::string>{"proven", "late", "v a1", "o c1", "v b1", "v a2",
                                                 "v b2", "v a3"}));
    EXPECT_EQ(queue.Waiting(), 0u);
    EXPECT_TRUE(queue.TakeOrQueue("10.9.0.1", "victim", {}));  // free again
}

TEST(HashQueue, AProofPutsOnlyItsOwnAccountFirst)
{
    HashQueue queue(1);
    // An office address two operators share; 10.0.0.2 proven by "op" alone.
    queue.NoteProven("10.0.0.1", "op1");
    queue.NoteProven("10.0.0.1", "op2");
    queue.NoteProven("10.0.0.2", "op");
    EXPECT_EQ(queue.ProvenCount(), 3u);
    EXPECT_TRUE(queue.Proven("10.0.0.1", "op1"));
    EXPECT_TRUE(queue.Proven("10.0.0.1", "op2"));
    EXPECT_FALSE(queue.Proven("10.0.0.2", "victim"));
    EXPECT_TRUE(queue.ProvenByAny("10.0.0.2"));
    EXPECT_FALSE(queue.ProvenByAny("10.0.0.3"));

    Recorder r{queue, {}, {}};
    auto first = queue.TakeOrQueue("10.9.9.9", "x", {});
    ASSERT_TRUE(first);
    // Guesses at "victim" from the address "op" proved wait their turn with the others; "op"'s
    // own checks from there and both operators of the office go first, in turns by account as
    // the others are: op's many checks hold back neither operator.
    r.Queue("10.0.0.2", "victim", "guess 1");
    r.Queue("10.0.0.2", "victim", "guess 2");
    r.Queue("10.7.7.7", "late", "late");
    r.Queue("10.0.0.2", "op", "op 1");
    r.Queue("10.0.0.2", "op", "op 2");
    r.Queue("10.0.0.2", "op", "op 3");
    r.Queue("10.0.0.1", "op2", "op2");
    r.Queue("10.0.0.1", "op1", "op1");
    first.reset();
    EXPECT_EQ(r.order, (std::vector<std::string>{"op1", "op 1", "op2", "op 2", "op 3", "late",
                                                 "guess 1", "guess 2"}));

    // One operator of the office proving from ever new addresses drops its own oldest pair; the
    // other operator's proof of the same address stays.
    for (std::size_t i = 0; i < HashQueue::kMaxProvenPerAccount; ++i)
        queue.NoteProven("10.1." + std::to_string(i), "op1");
    EXPECT_FALSE(queue.Proven("10.0.0.1", "op1"));
    EXPECT_TRUE(queue.Proven("10.0.0.1", "op2"));
}

TEST(HashQueue, ACancelledCheckNeverTakesATurn)
{
    HashQueue queue(1);
    Recorder r{queue, {}, {}};
    auto first = queue.TakeOrQueue("10.9.9.9", "x", {});
    const auto a = r.Queue("10.9.0.1", "victim", "a");
    r.Queue("10.9.0.1", "victim", "b");
    const auto c = r.Queue("10.9.0.2", "other", "c");
    r.Queue("10.9.0.3", "third", "d");
    queue.Cancel(a);
    queue.Canceller(c)();  // the address and the account leave the round with it
    EXPECT_EQ(queue.Waiting(), 2u);
    first.reset();
    EXPECT_EQ(r.order, (std::vector<std::string>{"d", "b"}));  // the newest account first
    queue.Cancel(a);                                           // late: nothing happens
    EXPECT_EQ(queue.Waiting(), 0u);

    // Guesses at accounts that began waiting before a login, closed and sent again, keep their
    // places behind it: the login of an account nobody guesses at is served next.
    r.order.clear();
    first = queue.TakeOrQueue("10.9.9.9", "x", {});
    ASSERT_TRUE(first);
    std::vector<HashQueue::Ticket> guesses;
    for (const char* account : {"g1", "g2", "g3"})
        guesses.push_back(r.Queue("10.9.0.1", account, account));
    r.Queue("10.7.7.7", "late", "late");
    for (const HashQueue::Ticket guess : guesses)
        queue.Cancel(guess);
    for (const char* account : {"g1", "g2", "g3"})
        r.Queue("10.9.0.1", account, account);
    first.reset();
    EXPECT_EQ(r.order, (std::vector<std::string>{"late", "g1", "g3", "g2"}));

    // Ever new names that come and go while a check waits are forgotten past the bound; the
    // waiting check keeps its turn.
    r.order.clear();
    first = queue.TakeOrQueue("10.9.9.9", "x", {});
    r.Queue("10.7.7.7", "late", "late");
    for (std::size_t i = 0; i < HashQueue::kMaxRemembered + 100; ++i)
        queue.Cancel(r.Queue("10.9.0.1", "name-" + std::to_string(i), "name"));
    EXPECT_LE(queue.Remembered(), HashQueue::kMaxRemembered + 1);  // and the one waiting
    first.reset();
    EXPECT_EQ(r.order, std::vector<std::string>{"late"});
    EXPECT_EQ(queue.Remembered(), 0u);

    // A canceller outlives its queue harmlessly.
    std::function<void()> late;
    {
        HashQueue gone(1);
        auto t = gone.TakeOrQueue("a", "b", {});
        HashQueue::Ticket ticket = 0;
        EXPECT_FALSE(gone.TakeOrQueue(
            "a", "b", [](auto) {}, &ticket));
        late = gone.Canceller(ticket);
    }
    late();
}

// Guesses at ever-new names, more of them each turn than the turns serve, keep a login waiting
// only for those that were waiting before it.
TEST(HashQueue, AStreamOfNewNamesDoesNotHoldALoginBack)
{
    HashQueue queue(1);
    Recorder r{queue, {}, {}};
    auto first = queue.TakeOrQueue("10.9.9.9", "x", {});
    int names = 0;
    const auto guesses = [&](int count) {
        for (int i = 0; i < count; ++i, ++names)
            r.Queue("10.8.0." + std::to_string(names % 250), "new-" + std::to_string(names),
                    "guess", true);
    };
    constexpr int kBefore = 4;
    guesses(kBefore);
    r.Queue("10.7.7.7", "late", "late", true);
    guesses(3);
    first.reset();
    const auto served = [&] { return std::find(r.order.begin(), r.order.end(), "late"); };
    // Handing the turn on gives it to the next check, which keeps it in `held` again.
    const auto handOn = [&] { std::exchange(r.held, {}).clear(); };
    for (int turn = 0; turn < 50 && served() == r.order.end(); ++turn) {
        guesses(3);
        handOn();
    }
    ASSERT_NE(served(), r.order.end()) << "the login waited while names kept coming";
    EXPECT_LT(served() - r.order.begin(), 2 * (kBefore + 1));  // every other turn
    while (!r.held.empty())
        handOn();
}

TEST(HashQueue, ProvenAddressesDropTheOldestNeverAll)
{
    using Clock = HashQueue::Clock;
    const auto now = Clock::now();
    HashQueue queue(1);
    // An office proven an hour ago; an old proof from yesterday is not brought back.
    queue.Restore("10.0.0.1", "admin", now - std::chrono::hours(1));
    EXPECT_TRUE(queue.Restore("10.0.0.9", "admin", now - std::chrono::hours(25)).dropped.empty());
    EXPECT_FALSE(queue.Proven("10.0.0.9", "admin"));

    // One account proving from ever new addresses loses its own oldest, not the office.
    std::vector<HashQueue::Proof> dropped;
    for (std::size_t i = 0; i <= HashQueue::kMaxProvenPerAccount; ++i) {
        auto change = queue.NoteProven(
            "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), "guesser");
        EXPECT_TRUE(change.store);
        dropped.insert(dropped.end(), change.dropped.begin(), change.dropped.end());
    }
    EXPECT_EQ(dropped, (std::vector<HashQueue::Proof>{{"10.1.0.0", "guesser"}}));
    EXPECT_TRUE(queue.Proven("10.0.0.1", "admin"));
    EXPECT_TRUE(queue.NoteProven("10.0.0.1", "admin").store);   // an hour old: written anew
    EXPECT_FALSE(queue.NoteProven("10.0.0.1", "admin").store);  // a moment ago: not again

    // Past the bound in all, the oldest goes: the office, proven longest ago.
    HashQueue full(1);
    full.Restore("10.0.0.1", "admin", now - std::chrono::hours(2));
    for (std::size_t i = 0; i < HashQueue::kMaxProven; ++i)
        full.Restore("10.2." + std::to_string(i), "a" + std::to_string(i % 300),
                     now - std::chrono::minutes(1));
    EXPECT_EQ(full.ProvenCount(), HashQueue::kMaxProven);
    EXPECT_FALSE(full.Proven("10.0.0.1", "admin"));
    EXPECT_TRUE(full.Proven("10.2.0", "a0"));
}

TEST(HashQueue, ATurnIsClaimedOnlyFromWhatHoldsIt)
{
    HashQueue queue(2);
    std::shared_ptr<void> parked = queue.TakeOrQueue("10.0.0.5", "a", {});
    std::shared_ptr<void> other = std::make_shared<int>(7);
    EXPECT_FALSE(queue.Claim(other));
    EXPECT_TRUE(other);  // left as it was
    EXPECT_TRUE(queue.Claim(parked));
    EXPECT_FALSE(parked);

    // A check waiting on its own thread gets the turn that another one gives back.
    auto a = queue.TakeOrQueue("10.0.0.5", "a", {});
    auto b = queue.TakeOrQueue("10.0.0.5", "a", {});
    ASSERT_TRUE(a && b);
    std::thread waiter([&] { EXPECT_TRUE(queue.Take("10.0.0.6", "a")); });
    while (queue.Waiting() == 0)
        std::this_thread::yield();
    a.reset();
    waiter.join();
}

}  // namespace
}  // namespace marlox
