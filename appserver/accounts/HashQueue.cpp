#include "appserver/accounts/HashQueue.h"

#include <algorithm>
#include <deque>
#include <future>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace marlox {

struct HashQueue::State : std::enable_shared_from_this<State> {
    struct Entry {
        Resume resume;
        bool first = false;
        std::string account;
        std::string source;
    };
    // The checks of one account in a tier, by address, addresses in turn.
    struct Account {
        std::unordered_map<std::string, std::deque<Ticket>> bySource;
        std::list<std::string> round;
        std::int64_t since = 0;  // when it began waiting (a count)
    };
    // The checks of one tier (those that go first, or the others), served by account in turns.
    struct Tier {
        std::unordered_map<std::string, Account> waiting;  // by account
        // Accounts with waiting checks, the next first: the one served fewest turns while checks
        // of the tier waited, and of those, turn about, the one that began waiting last or first.
        // So an account the flood does not guess at goes before the guessed ones, whose first
        // checks were served already, and waits for at most every other turn behind guesses at
        // accounts as new as it; a guesser cannot put an account of its own before it again once
        // served; in front, one account's many checks from the addresses it proved cannot hold
        // back another account's login from its own.
        using Rank = std::tuple<std::uint64_t, std::int64_t, std::string>;  // served, -since, key
        std::set<Rank> accounts;
        std::unordered_map<std::string, std::uint64_t> served;  // while checks wait; by account
        // When each account first began waiting while checks waited: an account whose checks
        // were all closed and come again keeps its place, so a flood that drops its guesses and
        // sends them anew never goes before a login that came after its first ones.
        std::unordered_map<std::string, std::int64_t> began;
        std::int64_t activations = 0;
        // Turns alternate between the newest and the oldest of the accounts served fewest: the
        // newest lets a login past guesses that were waiting before it, the oldest lets it past
        // a stream of guesses at ever-new names that come after it.
        bool oldestNext = false;

        void Add(Ticket ticket, const std::string& accountKey, const std::string& source)
        {
            // Only names that wait no more are forgotten, and only once there are many of them.
            if (began.size() >= waiting.size() + kMaxRemembered) {
                const auto gone = [&](const auto& entry) { return !waiting.contains(entry.first); };
                std::erase_if(served, gone);
                std::erase_if(began, gone);
            }
            auto [it, added] = waiting.try_emplace(accountKey);
            if (added) {
                auto [first, fresh] = began.try_emplace(accountKey, 0);
                if (fresh)
                    first->second = ++activations;
                it->second.since = first->second;
                accounts.insert(Rank{served[accountKey], -it->second.since, accountKey});
            }
            auto [queue, newSource] = it->second.bySource.try_emplace(source);
            if (newSource)
                it->second.round.push_back(source);
            queue->second.push_back(ticket);
        }

        void Remove(Ticket ticket, const std::string& accountKey, const std::string& source)
        {
            auto account = waiting.find(accountKey);
            auto from = account->second.bySource.find(source);
            auto& queue = from->second;
            queue.erase(std::find(queue.begin(), queue.end(), ticket));
            if (!queue.empty())
                return;
            account->second.bySource.erase(from);
            account->second.round.remove(source);
            if (!account->second.bySource.empty())
                return;
            accounts.erase(Rank{served[accountKey], -account->second.since, accountKey});
            waiting.erase(account);
            if (waiting.empty()) {
                served.clear();  // nothing waits: the counts have done their work
                began.clear();
                oldestNext = false;
            }
        }

        // The oldest check of the address whose turn it is in the account whose turn it is; both
        // move on (something must wait).
        Ticket Next()
        {
            auto next = accounts.begin();
            if (std::exchange(oldestNext, !oldestNext)) {
                const std::uint64_t fewest = std::get<0>(*next);
                next = std::prev(accounts.lower_bound(
                    Rank{fewest + 1, std::numeric_limits<std::int64_t>::min(), std::string()}));
            }
            const std::string accountKey = std::get<2>(*next);
            Account& account = waiting.at(accountKey);
            const Ticket ticket = account.bySource.at(account.round.front()).front();
            account.round.splice(account.round.end(), account.round, account.round.begin());
            accounts.erase(next);
            accounts.insert(Rank{++served[accountKey], -account.since, accountKey});
            return ticket;
        }
    };
    // A proof is the pair (address, account): it lets only that account's checks from that
    // address go first, so an account cannot lend the addresses it proved to guesses at others,
    // and an address shared by several accounts keeps a proof for each.
    using Pair = std::pair<std::string, std::string>;                      // address, account
    using Aged = std::tuple<Clock::time_point, std::string, std::string>;  // when, address, account

    std::mutex mutex;
    unsigned free = 0;
    bool handingOut = false;  // a thread hands turns to waiting checks
    Ticket next = 0;
    std::unordered_map<Ticket, Entry> entries;  // queued checks
    Tier first;     // the server's own hashes and checks from addresses their account proved
    Tier unproven;  // every other check
    std::unordered_set<const Turn*> live;

    std::map<Pair, Clock::time_point, std::less<>> proven;
    std::set<Aged> byAge;
    // The addresses each account proved, by age.
    std::unordered_map<std::string, std::set<std::pair<Clock::time_point, std::string>>> byAccount;

    bool IsProven(std::string_view source, std::string_view account, Clock::time_point now) const
    {
        if (source.empty())
            return true;
        auto it = proven.find(Pair(source, account));
        return it != proven.end() && now - it->second < kProvenFor;
    }

    void Unlink(Ticket ticket, const Entry& entry)
    {
        (entry.first ? first : unproven).Remove(ticket, entry.account, entry.source);
    }

    // The next waiting check's callback (under the mutex; something must wait).
    Resume PopNext()
    {
        const Ticket ticket = !first.waiting.empty() ? first.Next() : unproven.Next();
        auto it = entries.find(ticket);
        Resume resume = std::move(it->second.resume);
        Unlink(ticket, it->second);
        entries.erase(it);
        return resume;
    }

    void Forget(Pair pair, std::vector<Proof>& dropped)  // a copy: it may name a node it erases
    {
        auto it = proven.find(pair);
        if (it == proven.end())
            return;
        const Clock::time_point when = it->second;
        proven.erase(it);
        byAge.erase(Aged{when, pair.first, pair.second});
        if (auto own = byAccount.find(pair.second); own != byAccount.end()) {
            own->second.erase({when, pair.first});
            if (own->second.empty())
                byAccount.erase(own);
        }
        dropped.push_back(Proof{std::move(pair.first), std::move(pair.second)});
    }

    ProvenChange Note(std::string_view source, std::string_view account, Clock::time_point when,
                      bool refreshOnly)
    {
        ProvenChange change;
        Pair pair(source, account);
        if (auto it = proven.find(pair); it != proven.end()) {
            if (refreshOnly && when - it->second < kProvenRefresh)
                return change;
            if (!refreshOnly && it->second >= when)
                return change;
            std::vector<Proof> replaced;
            Forget(pair, replaced);
        }
        proven.emplace(pair, when);
        byAge.insert(Aged{when, pair.first, pair.second});
        auto& own = byAccount[pair.second];
        own.insert({when, pair.first});
        change.store = true;
        while (own.size() > kMaxProvenPerAccount)
            Forget(Pair(own.begin()->second, pair.second), change.dropped);
        while (proven.size() > kMaxProven) {
            const auto& [oldest, address, owner] = *byAge.begin();
            Forget(Pair(address, owner), change.dropped);
        }
        return change;
    }

    std::shared_ptr<Turn> NewTurn();  // under the mutex
    void Release(const Turn* turn);
    void HandOut();
    void Cancel(Ticket ticket);
};

class HashQueue::Turn {
public:
    explicit Turn(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~Turn() { state_->Release(this); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    std::shared_ptr<State> state_;
};

std::shared_ptr<HashQueue::Turn> HashQueue::State::NewTurn()
{
    auto turn = std::make_shared<Turn>(shared_from_this());
    live.insert(turn.get());
    return turn;
}

void HashQueue::State::Release(const Turn* turn)
{
    {
        std::lock_guard lock(mutex);
        live.erase(turn);
        ++free;
        if (handingOut)
            return;  // the thread handing out turns takes this one too
    }
    HandOut();
}

void HashQueue::State::HandOut()
{
    std::unique_lock lock(mutex);
    if (handingOut)
        return;
    handingOut = true;
    while (free > 0 && !entries.empty()) {
        --free;
        Resume resume = PopNext();
        std::shared_ptr<Turn> turn = NewTurn();
        lock.unlock();
        // A callback that drops its turn (its request is gone) releases it here, on this thread:
        // the loop hands it on instead of going deeper.
        try {
            resume(std::move(turn));
        } catch (...) {
        }
        resume = nullptr;
        lock.lock();
    }
    handingOut = false;
}

HashQueue::HashQueue(unsigned turns) : state_(std::make_shared<State>())
{
    state_->free = std::max(turns, 1u);
}

HashQueue::~HashQueue() = default;

std::shared_ptr<HashQueue::Turn> HashQueue::TakeOrQueue(std::string_view source,
                                                        std::string_view account, Resume resume,
                                                        Ticket* ticket)
{
    {
        std::lock_guard lock(state_->mutex);
        if (state_->free > 0 && state_->entries.empty()) {
            --state_->free;
            return state_->NewTurn();
        }
        const Ticket id = ++state_->next;
        if (ticket)
            *ticket = id;
        State::Entry entry{std::move(resume), state_->IsProven(source, account, Clock::now()),
                           std::string(account), std::string(source)};
        (entry.first ? state_->first : state_->unproven).Add(id, entry.account, entry.source);
        state_->entries.emplace(id, std::move(entry));
    }
    state_->HandOut();  // a turn freed meanwhile
    return nullptr;
}

std::shared_ptr<HashQueue::Turn> HashQueue::Take(std::string_view source, std::string_view account)
{
    auto promise = std::make_shared<std::promise<std::shared_ptr<Turn>>>();
    std::future<std::shared_ptr<Turn>> future = promise->get_future();
    if (auto turn = TakeOrQueue(source, account, [promise](std::shared_ptr<Turn> t) {
            promise->set_value(std::move(t));
        }))
        return turn;
    return future.get();
}

void HashQueue::State::Cancel(Ticket ticket)
{
    Resume dropped;  // the callback's captures end outside the lock
    std::lock_guard lock(mutex);
    if (auto it = entries.find(ticket); it != entries.end()) {
        dropped = std::move(it->second.resume);
        Unlink(ticket, it->second);
        entries.erase(it);
    }
}

void HashQueue::Cancel(Ticket ticket)
{
    state_->Cancel(ticket);
}

std::function<void()> HashQueue::Canceller(Ticket ticket) const
{
    return [weak = std::weak_ptr<State>(state_), ticket] {
        if (auto state = weak.lock())
            state->Cancel(ticket);
    };
}

HashQueue::ProvenChange HashQueue::NoteProven(std::string_view source, std::string_view account)
{
    if (source.empty())
        return {};
    std::lock_guard lock(state_->mutex);
    return state_->Note(source, account, Clock::now(), true);
}

HashQueue::ProvenChange HashQueue::Restore(std::string_view source, std::string_view account,
                                           Clock::time_point when)
{
    if (source.empty() || Clock::now() - when >= kProvenFor)
        return {};
    std::lock_guard lock(state_->mutex);
    return state_->Note(source, account, when, false);
}

bool HashQueue::Proven(std::string_view source, std::string_view account) const
{
    std::lock_guard lock(state_->mutex);
    return state_->IsProven(source, account, Clock::now());
}

bool HashQueue::ProvenByAny(std::string_view source) const
{
    if (source.empty())
        return true;
    std::lock_guard lock(state_->mutex);
    const auto now = Clock::now();
    // The pairs of one address lie together, in the order of their accounts.
    for (auto it = state_->proven.lower_bound(State::Pair(source, std::string()));
         it != state_->proven.end() && it->first.first == source; ++it)
        if (now - it->second < kProvenFor)
            return true;
    return false;
}

std::size_t HashQueue::ProvenCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->proven.size();
}

std::shared_ptr<HashQueue::Turn> HashQueue::Claim(std::shared_ptr<void>& value)
{
    if (!value)
        return nullptr;
    std::lock_guard lock(state_->mutex);
    if (!state_->live.contains(static_cast<const Turn*>(value.get())))
        return nullptr;
    return std::static_pointer_cast<Turn>(std::exchange(value, nullptr));
}

std::size_t HashQueue::Waiting() const
{
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
}

std::size_t HashQueue::Remembered() const
{
    std::lock_guard lock(state_->mutex);
    return state_->first.began.size() + state_->unproven.began.size();
}

}  // namespace marlox
