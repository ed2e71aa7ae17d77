#include "appserver/accounts/HashQueue.h"

#include <algorithm>
#include <deque>
#include <future>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace marlox {

using Clock = std::chrono::steady_clock;

struct HashQueue::State : std::enable_shared_from_this<State> {
    std::mutex mutex;
    unsigned free = 0;
    bool handingOut = false;   // a thread hands turns to waiting checks
    std::deque<Resume> first;  // the server's own hashes and proven addresses
    std::unordered_map<std::string, std::deque<Resume>> unproven;  // by address
    std::deque<std::string> round;  // addresses with unproven checks waiting, in turn
    std::size_t waiting = 0;
    std::unordered_set<const Turn*> live;
    std::unordered_map<std::string, Clock::time_point> proven;

    bool IsProven(std::string_view source, Clock::time_point now) const
    {
        if (source.empty())
            return true;
        auto it = proven.find(std::string(source));
        return it != proven.end() && now - it->second < kProvenFor;
    }

    // The next waiting check's callback (under the mutex; something must wait).
    Resume PopNext()
    {
        --waiting;
        if (!first.empty()) {
            Resume r = std::move(first.front());
            first.pop_front();
            return r;
        }
        std::string source = std::move(round.front());
        round.pop_front();
        auto it = unproven.find(source);
        Resume r = std::move(it->second.front());
        it->second.pop_front();
        if (it->second.empty())
            unproven.erase(it);
        else
            round.push_back(std::move(source));
        return r;
    }

    std::shared_ptr<Turn> NewTurn();  // under the mutex, a free turn taken
    void Release(const Turn* turn);
    void HandOut();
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
    while (free > 0 && waiting > 0) {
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

std::shared_ptr<HashQueue::Turn> HashQueue::TakeOrQueue(std::string_view source, Resume resume)
{
    {
        std::lock_guard lock(state_->mutex);
        if (state_->free > 0 && state_->waiting == 0) {
            --state_->free;
            return state_->NewTurn();
        }
        ++state_->waiting;
        if (state_->IsProven(source, Clock::now())) {
            state_->first.push_back(std::move(resume));
        } else {
            auto [it, added] = state_->unproven.try_emplace(std::string(source));
            it->second.push_back(std::move(resume));
            if (added)
                state_->round.push_back(std::string(source));
        }
    }
    state_->HandOut();  // a turn freed meanwhile
    return nullptr;
}

std::shared_ptr<HashQueue::Turn> HashQueue::Take(std::string_view source)
{
    auto promise = std::make_shared<std::promise<std::shared_ptr<Turn>>>();
    std::future<std::shared_ptr<Turn>> future = promise->get_future();
    if (auto turn = TakeOrQueue(
            source, [promise](std::shared_ptr<Turn> t) { promise->set_value(std::move(t)); }))
        return turn;
    return future.get();
}

void HashQueue::NoteProven(std::string_view source)
{
    if (source.empty())
        return;
    const auto now = Clock::now();
    std::lock_guard lock(state_->mutex);
    auto& proven = state_->proven;
    if (proven.size() >= kMaxProven && !proven.contains(std::string(source)))
        std::erase_if(proven, [&](const auto& item) { return now - item.second >= kProvenFor; });
    if (proven.size() >= kMaxProven)
        proven.clear();
    proven.insert_or_assign(std::string(source), now);
}

bool HashQueue::Proven(std::string_view source) const
{
    std::lock_guard lock(state_->mutex);
    return state_->IsProven(source, Clock::now());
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
    return state_->waiting;
}

}  // namespace marlox
