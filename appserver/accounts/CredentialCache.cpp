#include "appserver/accounts/CredentialCache.h"

#include <sodium.h>

#include <cstdint>
#include <stdexcept>

namespace marlox {
namespace {

// Each part goes in with its length first, so that no two different triples give the same input.
void AddPart(crypto_auth_hmacsha256_state& state, std::string_view part)
{
    unsigned char length[8];
    std::uint64_t n = part.size();
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<unsigned char>(n >> (8 * i));
    crypto_auth_hmacsha256_update(&state, length, sizeof length);
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(part.data()),
                                  part.size());
}

}  // namespace

CredentialCache::CredentialCache()
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    randombytes_buf(key_.data(), key_.size());
}

CredentialCache::~CredentialCache()
{
    sodium_memzero(key_.data(), key_.size());
    for (auto& [id, digest] : entries_)
        sodium_memzero(digest.data(), digest.size());
}

CredentialCache::Digest CredentialCache::Compute(std::string_view userId, std::string_view password,
                                                 std::string_view storedHash) const
{
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key_.data(), key_.size());
    AddPart(state, userId);
    AddPart(state, password);
    AddPart(state, storedHash);
    Digest digest;
    crypto_auth_hmacsha256_final(&state, digest.data());
    sodium_memzero(&state, sizeof state);
    return digest;
}

void CredentialCache::Remember(std::string_view userId, std::string_view password,
                               std::string_view storedHash)
{
    Digest digest = Compute(userId, password, storedHash);
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(std::string(userId), digest);
}

bool CredentialCache::Matches(std::string_view userId, std::string_view password,
                              std::string_view storedHash) const
{
    Digest digest = Compute(userId, password, storedHash);
    std::lock_guard lock(mutex_);
    auto it = entries_.find(userId);
    return it != entries_.end() &&
           sodium_memcmp(it->second.data(), digest.data(), kDigestSize) == 0;
}

void CredentialCache::Clear()
{
    std::lock_guard lock(mutex_);
    for (auto& [id, digest] : entries_)
        sodium_memzero(digest.data(), digest.size());
    entries_.clear();
}

std::size_t CredentialCache::Size() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace marlox
