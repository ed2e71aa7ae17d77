#pragma once
// Remembers credentials that passed the slow password hash, so that later requests with the same
// credentials skip it, and for a short window also skip reading the account row. Nothing
// reversible is kept: per account id as a request sent it, one HMAC-SHA-256 under a random key
// made for this process over the id and the password, and one over the account's stored hash (so
// a hash changed by any node no longer matches once the row is read again). Digests are compared
// in constant time. Failed checks are never remembered.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace marlox {

class CredentialCache {
public:
    static constexpr std::size_t kDigestSize = 32;
    /// Most accounts remembered at once; one more replaces the entry verified longest ago.
    static constexpr std::size_t kMaxEntries = 4096;
    using Digest = std::array<unsigned char, kDigestSize>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// Makes the random key. Credentials verified less than `window` ago pass without the account
    /// row (0: the row is always read). Throws std::runtime_error when libsodium cannot start.
    explicit CredentialCache(
        std::chrono::milliseconds window = std::chrono::milliseconds(0),
        Clock clock = [] { return std::chrono::steady_clock::now(); });
    ~CredentialCache();
    CredentialCache(const CredentialCache&) = delete;
    CredentialCache& operator=(const CredentialCache&) = delete;

    /// True when exactly these credentials were checked against the account row less than the
    /// window ago; the caller may then skip the row.
    bool MatchesRecent(std::string_view userId, std::string_view password) const;

    /// True when exactly these credentials were remembered for this stored hash (read from the
    /// account row just now); the entry then counts as checked now.
    bool Matches(std::string_view userId, std::string_view password, std::string_view storedHash);

    /// A number that changes with every Clear; read it before reading the account row.
    std::uint64_t Generation() const;

    /// Records that `password` verified against `storedHash` for `userId`, replacing the id's
    /// earlier entry. Does nothing when the cache was cleared since `generation` was read (the
    /// row may be older than the change that cleared it).
    void Remember(std::string_view userId, std::string_view password, std::string_view storedHash,
                  std::uint64_t generation);

    /// Forgets every entry (any change to an account: ids match by the database's collation,
    /// which this cache does not try to reproduce).
    void Clear();

    std::size_t Size() const;

private:
    struct Entry {
        Digest credentials;  // over the id and the password
        Digest storedHash;   // over the account's stored hash
        std::chrono::steady_clock::time_point checkedAt;
    };
    Digest Compute(std::string_view userId, std::string_view password) const;
    Digest Compute(std::string_view storedHash) const;
    void EvictOldest();  // with mutex_ held

    std::array<unsigned char, 32> key_{};  // random, never leaves the process
    std::chrono::milliseconds window_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;  // by account id as a request sent it
    std::uint64_t generation_ = 0;                       // guarded by mutex_
};

}  // namespace marlox
