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
    randombytes_buf(key_.data(), key_.size());
}

CredentialCache::~CredentialCache()
{
    sodium_memzero(key_.data(), key_.size());
    for (auto& [id, entry] : entries_)
        sodium_memzero(&entry, sizeof entry);
}

CredentialCache::Digest CredentialCache::Compute(std::string_view userId,
                                                 std::string_view password) const
{
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key_.data(), key_.size());
    AddPart(state, "credentials");
    AddPart(state, userId);
    AddPart(state, password);
    Digest digest;
    crypto_auth_hmacsha256_final(&state, digest.data());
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

bool CredentialCache::MatchesRecent(std::string_view userId, std::string_view password) const
{
    if (window_.count() == 0)
        return false;
    const Digest digest = Compute(userId, password);
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(userId);
    return it != entries_.end() && now - it->second.checkedAt < window_ &&
           SameDigest(it->second.credentials, digest);
}

bool CredentialCache::Matches(std::string_view userId, std::string_view password,
                              std::string_view storedHash)
{
    const Digest digest = Compute(userId, password);
    const Digest hash = Compute(storedHash);
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(userId);
    if (it == entries_.end() || !SameDigest(it->second.storedHash, hash) ||
        !SameDigest(it->second.credentials, digest))
        return false;
    it->second.checkedAt = now;
    return true;
}

std::uint64_t CredentialCache::Generation() const
{
    std::lock_guard lock(mutex_);
    return generation_;
}

void CredentialCache::Remember(std::string_view userId, std::string_view password,
                               std::string_view storedHash, std::uint64_t generation)
{
    Entry entry{Compute(userId, password), Compute(storedHash), clock_()};
    std::lock_guard lock(mutex_);
    if (generation != generation_)
        return;
    auto it = entries_.find(userId);
    if (it != entries_.end()) {
        it->second = entry;
        return;
    }
    if (entries_.size() >= kMaxEntries)
        EvictOldest();
    entries_.emplace(std::string(userId), entry);
}

void CredentialCache::EvictOldest()
{
    auto oldest =
        std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.checkedAt < b.second.checkedAt;
        });
    if (oldest == entries_.end())
        return;
    sodium_memzero(&oldest->second, sizeof oldest->second);
    entries_.erase(oldest);
}

void CredentialCache::Clear()
{
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : entries_)
        sodium_memzero(&entry, sizeof entry);
    entries_.clear();
    ++generation_;
}

std::size_t CredentialCache::Size() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace marlox
