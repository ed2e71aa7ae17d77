#pragma once
// Remembers credentials that passed the slow password hash, so that later requests with the same
// credentials are checked by a keyed digest instead. Nothing reversible is kept: per account one
// HMAC-SHA-256 under a random key made for this process, over the account id, the password and
// the account's stored hash (so a hash changed by any node no longer matches). Digests are
// compared in constant time.
#include <array>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace marlox {

class CredentialCache {
public:
    static constexpr std::size_t kDigestSize = 32;
    using Digest = std::array<unsigned char, kDigestSize>;

    /// Makes the random key. Throws std::runtime_error when libsodium cannot start.
    CredentialCache();
    ~CredentialCache();
    CredentialCache(const CredentialCache&) = delete;
    CredentialCache& operator=(const CredentialCache&) = delete;

    /// Records that `password` verified against `storedHash` for `userId`, replacing the
    /// account's earlier entry.
    void Remember(std::string_view userId, std::string_view password, std::string_view storedHash);

    /// True when exactly these credentials were remembered for this stored hash.
    bool Matches(std::string_view userId, std::string_view password,
                 std::string_view storedHash) const;

    /// Forgets every entry (password change, account removal).
    void Clear();

    std::size_t Size() const;

private:
    Digest Compute(std::string_view userId, std::string_view password,
                   std::string_view storedHash) const;

    std::array<unsigned char, 32> key_{};  // random, never leaves the process
    mutable std::mutex mutex_;
    std::map<std::string, Digest, std::less<>> entries_;  // by account id as stored
};

}  // namespace marlox
