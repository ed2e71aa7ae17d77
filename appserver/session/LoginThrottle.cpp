/*
 * Counts failed credential checks in three maps (by address, by account key, by the
 * address-account pair ProofKey builds), all under one mutex. Count records a failure and sets the
 * entry's back-off end, BlockedAt compares that end with the clock, and the public methods combine
 * the maps. CountBefore and CountProofBefore test and count under a single lock, so checks running
 * together see each other's counts. Succeeded, ProofSucceeded and Retract take counts back after a
 * proven password.
 */
#include "appserver/session/LoginThrottle.h"

#include <algorithm>

namespace marlox {
namespace {

// The pair (address, account): an address never holds a NUL.
std::string ProofKey(std::string_view address, std::string_view account)
{
    // The NUL between the parts keeps ("a","bc") and ("ab","c") apart.
    std::string key(address);
    key += '\0';
    key += account;
    return key;
}

}  // namespace

LoginThrottle::LoginThrottle(std::chrono::milliseconds first, std::chrono::milliseconds longest,
                             Clock clock)
    : first_(first), longest_(longest), clock_(std::move(clock))
{}

std::chrono::steady_clock::time_point LoginThrottle::Now() const
{
    // An injected clock wins; an empty one falls back to steady_clock.
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool LoginThrottle::BlockedAt(const std::map<std::string, Entry, std::less<>>& map,
                              std::string_view key, std::chrono::steady_clock::time_point now)
{
    auto it = map.find(key);
    // A key with no entry, or whose until is past or still default, is open.
    return it != map.end() && now < it->second.until;
}

bool LoginThrottle::Blocked(std::string_view address, std::string_view account) const
{
    const auto now = Now();
    std::lock_guard lock(mutex_);
    return (!address.empty() && BlockedAt(byAddress_, address, now)) ||
           BlockedAt(byAccount_, account, now);
}

void LoginThrottle::Count(std::map<std::string, Entry, std::less<>>& map, std::string key,
                          std::chrono::steady_clock::time_point now)
{
    // Cleanup runs only at the limit: an entry whose last failure is older than longest_ has its
    // back-off over, since until never exceeds last + longest_.
    if (map.size() >= kMaxEntries)
        std::erase_if(map, [&](const auto& item) { return item.second.last + longest_ < now; });
    Entry& e = map[std::move(key)];
    // After more than longest_ without a failure, the count starts again from zero.
    if (e.failures > 0 && e.last + longest_ < now)
        e.failures = 0;  // quiet for a while: start again
    ++e.failures;
    e.last = now;
    // With 250 ms and 30 s: failures 1 and 2 are free, the 3rd backs off 250 ms, the 4th 500 ms,
    // the 5th 1 s; the 10th reaches 32 s, capped at 30 s. The loop stops doubling at the limit, so
    // large counts cannot overflow.
    const int counted = e.failures - kFreeFailures;
    if (counted <= 0)
        return;
    auto wait = first_;
    for (int i = 1; i < counted && wait < longest_; ++i)
        wait *= 2;
    e.until = now + std::min(wait, longest_);
}

bool LoginThrottle::CountBefore(std::string_view address, std::string_view account)
{
    const auto now = Now();
    std::lock_guard lock(mutex_);
    if ((!address.empty() && BlockedAt(byAddress_, address, now)) ||
        BlockedAt(byAccount_, account, now))
        return false;
    if (!address.empty())
        Count(byAddress_, std::string(address), now);
    Count(byAccount_, std::string(account), now);
    return true;
}

void LoginThrottle::Failed(std::string_view address, std::string_view account)
{
    const auto now = Now();
    std::lock_guard lock(mutex_);
    if (!address.empty())
        Count(byAddress_, std::string(address), now);
    Count(byAccount_, std::string(account), now);
}

void LoginThrottle::Retract(std::string_view address)
{
    if (address.empty())
        return;
    std::lock_guard lock(mutex_);
    auto it = byAddress_.find(address);
    if (it == byAddress_.end())
        return;
    Entry& e = it->second;
    // Failures 3 with a back-off become 2, at most kFreeFailures, so the back-off ends.
    if (e.failures > 0)
        --e.failures;
    if (e.failures <= kFreeFailures)
        e.until = {};
}

void LoginThrottle::Succeeded(std::string_view account)
{
    std::lock_guard lock(mutex_);
    // The whole account entry goes; the address entry is left.
    if (auto it = byAccount_.find(account); it != byAccount_.end())
        byAccount_.erase(it);
}

bool LoginThrottle::ProofBlocked(std::string_view address, std::string_view account) const
{
    const auto now = Now();
    std::lock_guard lock(mutex_);
    return BlockedAt(byProof_, ProofKey(address, account), now);
}

bool LoginThrottle::CountProofBefore(std::string_view address, std::string_view account,
                                     bool countAddress)
{
    const auto now = Now();
    std::string key = ProofKey(address, account);
    std::lock_guard lock(mutex_);
    if (BlockedAt(byProof_, key, now))
        return false;
    Count(byProof_, std::move(key), now);
    if (countAddress && !address.empty())
        Count(byAddress_, std::string(address), now);
    return true;
}

void LoginThrottle::ProofSucceeded(std::string_view address, std::string_view account)
{
    std::lock_guard lock(mutex_);
    if (auto it = byProof_.find(ProofKey(address, account)); it != byProof_.end())
        byProof_.erase(it);
}

}  // namespace marlox
