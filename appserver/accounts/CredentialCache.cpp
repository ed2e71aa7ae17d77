/*
 * Caches keyed digests of credentials that already passed the slow password hash. Remember stores
 * a digest pair after a real verification. Matches rechecks that pair against a stored hash
 * freshly read from the row. MatchesRecent maps the id as sent to the row's id and, inside the
 * window, skips the row entirely. Clear and Forget advance a generation counter, so a Remember
 * whose row was read before the change is dropped. One mutex guards every map, and digests are
 * computed outside it.
 */
#include "appserver/accounts/CredentialCache.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "link/core/LittleEndian.h"

namespace marlox {
namespace {

// Each part goes in with its length first, so that no two different lists give the same input.
void AddPart(crypto_auth_hmacsha256_state& state, std::string_view part)
{
    // The 8-byte little-endian length before each part keeps lists apart: ("ab","c") feeds lengths
    // 2 then 1, while ("a","bc") feeds 1 then 2.
    unsigned char length[8];
    WriteLE<std::uint64_t>(length, part.size());
    crypto_auth_hmacsha256_update(&state, length, sizeof length);
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(part.data()),
                                  part.size());
}

bool SameDigest(const CredentialCache::Digest& a, const CredentialCache::Digest& b)
{
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

CredentialCache::CredentialCache(std::chrono::milliseconds window, Clock clock)
    : window_(std::max(window, std::chrono::milliseconds(0))), clock_(std::move(clock))
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    // The key is new for each instance, so digests never match across processes or instances.
    randombytes_buf(key_.data(), key_.size());
}

CredentialCache::~CredentialCache()
{
    sodium_memzero(key_.data(), key_.size());
    for (auto& [id, entry] : entries_) {
        sodium_memzero(entry.credentials.data(), entry.credentials.size());
        sodium_memzero(entry.storedHash.data(), entry.storedHash.size());
    }
}

CredentialCache::Digest CredentialCache::Compute(std::string_view accountId,
                                                 std::string_view password) const
{
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key_.data(), key_.size());
    // The differing labels ("credentials" here, "stored hash" below) keep the two kinds of digest
    // from ever being fed the same input.
    AddPart(state, "credentials");
    AddPart(state, accountId);
    AddPart(state, password);
    Digest digest;
    crypto_auth_hmacsha256_final(&state, digest.data());
    // The state is derived from the key, so it is wiped before returning.
    sodium_memzero(&state, sizeof state);
    return digest;
}

CredentialCache::Digest CredentialCache::Compute(std::string_view storedHash) const
{
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key_.data(), key_.size());
    AddPart(state, "stored hash");
    AddPart(state, storedHash);
    Digest digest;
    crypto_auth_hmacsha256_final(&state, digest.data());
    sodium_memzero(&state, sizeof state);
    return digest;
}

std::optional<std::string> CredentialCache::MatchesRecent(std::string_view sentId,
                                                          std::string_view password) const
{
    if (window_.count() == 0)
        return std::nullopt;
    // The time is read before any lock, so waiting on the mutex can only shorten the window.
    const auto now = clock_();
    std::string accountId;
    {
        std::lock_guard lock(mutex_);
        auto spelling = spelling_.find(sentId);
        if (spelling == spelling_.end())
            return std::nullopt;
        accountId = spelling->second;
    }
    const Digest digest = Compute(accountId, password);
    std::lock_guard lock(mutex_);
    auto it = entries_.find(accountId);
    // The window is exclusive: with 500 ms, an entry checked at t=1000 fails at t=1500.
    if (it == entries_.end() || now - it->second.checkedAt >= window_ ||
        !SameDigest(it->second.credentials, digest))
        return std::nullopt;
    return accountId;
}

bool CredentialCache::Matches(std::string_view sentId, std::string_view accountId,
                              std::string_view password, std::string_view storedHash,
                              std::string_view source)
{
    const Digest digest = Compute(accountId, password);
    const Digest hash = Compute(storedHash);
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(accountId);
    if (it == entries_.end() || !SameDigest(it->second.storedHash, hash) ||
        !SameDigest(it->second.credentials, digest))
        return false;
    // A successful check restarts the window that MatchesRecent uses.
    it->second.checkedAt = now;
    AddSpelling(it->second, sentId, accountId);
    AddSource(it->second, source);
    return true;
}

std::uint64_t CredentialCache::Generation() const
{
    std::lock_guard lock(mutex_);
    return generation_;
}

void CredentialCache::Remember(std::string_view sentId, std::string_view accountId,
                               std::string_view password, std::string_view storedHash,
                               std::uint64_t generation, std::string_view source,
                               std::string_view accountKey)
{
    const Digest credentials = Compute(accountId, password);
    const Digest hash = Compute(storedHash);
    const auto now = clock_();
    if (accountKey.empty())
        accountKey = accountId;
    std::lock_guard lock(mutex_);
    // Example: Generation() returned 3, then Clear set generation_ and floor_ to 4, so this
    // Remember with 3 is dropped.
    if (generation < floor_)
        return;
    // Forget at generation 5 stores 5 for the key; a row read at 4 is dropped, while one read at
    // 5, after the Forget, is kept.
    if (auto f = forgotten_.find(accountKey); f != forgotten_.end() && f->second > generation)
        return;
    auto it = entries_.find(accountId);
    if (it == entries_.end()) {
        // Evicting before inserting keeps the count at most kMaxEntries.
        if (entries_.size() >= kMaxEntries)
            EvictOldest();
        it = entries_.emplace(std::string(accountId), Entry{}).first;
    }
    // If either digest changed, addresses that proved the old credentials no longer count for the
    // new ones.
    if (!SameDigest(it->second.storedHash, hash) ||
        !SameDigest(it->second.credentials, credentials))
        it->second.sources.clear();  // they proved other credentials
    it->second.credentials = credentials;
    it->second.storedHash = hash;
    it->second.key = std::string(accountKey);
    it->second.checkedAt = now;
    AddSpelling(it->second, sentId, accountId);
    AddSource(it->second, source);
}

void CredentialCache::AddSource(Entry& entry, std::string_view source)
{
    // A repeated source keeps its original position, so the oldest one is evicted first even if it
    // was just seen again.
    if (source.empty() ||
        std::find(entry.sources.begin(), entry.sources.end(), source) != entry.sources.end())
        return;
    if (entry.sources.size() >= kMaxSources)
        entry.sources.erase(entry.sources.begin());
    entry.sources.emplace_back(source);
}

void CredentialCache::AddSource(std::string_view accountId, std::string_view source)
{
    if (source.empty())
        return;
    std::lock_guard lock(mutex_);
    // An unknown account is ignored; no entry is created.
    if (auto it = entries_.find(accountId); it != entries_.end())
        AddSource(it->second, source);
}

bool CredentialCache::ProvenFrom(std::string_view accountId, std::string_view source) const
{
    if (source.empty())
        return false;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(accountId);
    return it != entries_.end() && std::find(it->second.sources.begin(), it->second.sources.end(),
                                             source) != it->second.sources.end();
}

void CredentialCache::AddSpelling(Entry& entry, std::string_view sentId, std::string_view accountId)
{
    auto known = spelling_.find(sentId);
    if (known != spelling_.end()) {
        // A spelling already mapped to this account is left where it is in the order.
        if (known->second == accountId)
            return;
        // Once another account's spelling (that account was removed and the id reused).
        auto other = entries_.find(known->second);
        if (other != entries_.end())
            std::erase(other->second.spellings, known->first);
        spelling_.erase(known);
    }
    // spelling_ and each entry's spellings list must mirror each other, so the oldest spelling
    // leaves both together.
    if (entry.spellings.size() >= kMaxSpellings) {
        spelling_.erase(entry.spellings.front());
        entry.spellings.erase(entry.spellings.begin());
    }
    entry.spellings.emplace_back(sentId);
    spelling_.emplace(std::string(sentId), std::string(accountId));
}

void CredentialCache::Erase(std::map<std::string, Entry, std::less<>>::iterator it)
{
    // Erase removes the entry's spellings from spelling_ so MatchesRecent cannot resolve to an
    // account that is gone.
    for (const std::string& sent : it->second.spellings)
        spelling_.erase(sent);
    sodium_memzero(it->second.credentials.data(), it->second.credentials.size());
    sodium_memzero(it->second.storedHash.data(), it->second.storedHash.size());
    entries_.erase(it);
}

void CredentialCache::EvictOldest()
{
    // Finding the oldest entry is a linear scan, costing up to kMaxEntries comparisons per
    // eviction.
    auto oldest =
        std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.checkedAt < b.second.checkedAt;
        });
    if (oldest != entries_.end())
        Erase(oldest);
}

void CredentialCache::Clear()
{
    std::lock_guard lock(mutex_);
    while (!entries_.empty())
        Erase(entries_.begin());
    spelling_.clear();
    forgotten_.clear();
    // Every generation read before this call is now below floor_, so a pending Remember from that
    // time is refused.
    floor_ = ++generation_;
}

void CredentialCache::Forget(std::string_view accountKey)
{
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        // The next iterator is saved before Erase invalidates this one; several entries may share
        // one key.
        auto next = std::next(it);
        if (it->second.key == accountKey)
            Erase(it);
        it = next;
    }
    // The generation advances even when no entry matched, so an in-flight Remember for this key is
    // still refused.
    ++generation_;
    // When forgotten_ is full, it is emptied and floor_ is raised to the current generation. That
    // rejects every earlier read for all keys, a coarser rule that still covers the key being
    // forgotten.
    if (forgotten_.size() >= kMaxForgotten) {
        forgotten_.clear();
        floor_ = generation_;
    }
    forgotten_.insert_or_assign(std::string(accountKey), generation_);
}

std::size_t CredentialCache::Size() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace marlox
