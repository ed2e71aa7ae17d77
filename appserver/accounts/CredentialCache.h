#pragma once
// Remembers credentials that passed the slow password hash, so that later requests with the same
// credentials skip it, and for a short window also skip reading the account row. Entries are kept
// by the account row's own id as the database returned it, so every spelling of an id that the
// account table takes for the same account (case, accents, trailing blanks, full-width forms)
// shares one entry. Nothing reversible is kept: one HMAC-SHA-256 under a random key made for this
// process over the row's id and the password, and one over the account's stored hash (so a hash
// changed by any node no longer matches once the row is read again). Digests are compared in
// constant time. Failed checks are never remembered. A request skips the row only when its id is
// one of the last few spellings that passed for the account. The last few client addresses that
// proved the credentials are kept too, so that an account in back-off still serves them.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlox {

class CredentialCache {
public:
    static constexpr std::size_t kDigestSize = 32;
    /// Most accounts remembered at once; one more replaces the entry verified longest ago.
    static constexpr std::size_t kMaxEntries = 4096;
    /// Most spellings of one account's id remembered; one more replaces the oldest.
    static constexpr std::size_t kMaxSpellings = 8;
    /// Most client addresses remembered per account; one more replaces the oldest.
    static constexpr std::size_t kMaxSources = 8;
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

    /// The account row's id when exactly these credentials, with the id spelt as `sentId`, were
    /// checked against the row less than the window ago; the caller may then skip the row.
    /// Nothing otherwise.
    std::optional<std::string> MatchesRecent(std::string_view sentId,
                                             std::string_view password) const;

    /// True when exactly these credentials were remembered for the account `accountId` (the row's
    /// id) with this stored hash (read from the row just now); the entry then counts as checked
    /// now, `sentId` as one of the account's spellings and `source` (unless empty) as an address
    /// that proved them.
    bool Matches(std::string_view sentId, std::string_view accountId, std::string_view password,
                 std::string_view storedHash, std::string_view source = {});

    /// Matches for an id with one spelling only (a plug-in's id, say).
    bool Matches(std::string_view id, std::string_view password, std::string_view storedHash)
    {
        return Matches(id, id, password, storedHash);
    }

    /// A number that changes with every Clear and Forget; read it before reading the account row.
    std::uint64_t Generation() const;

    /// Records that `password` verified against `storedHash` for the account `accountId`, asked
    /// for as `sentId` by a client at `source` (may be empty), replacing the account's earlier
    /// entry. `accountKey` names the account for Forget (the row's id when empty). Does nothing
    /// when the cache was cleared, or the account forgotten, since `generation` was read (the row
    /// may be older than the change).
    void Remember(std::string_view sentId, std::string_view accountId, std::string_view password,
                  std::string_view storedHash, std::uint64_t generation,
                  std::string_view source = {}, std::string_view accountKey = {});

    /// Records `source` (unless empty) as an address that proved the account's credentials.
    void AddSource(std::string_view accountId, std::string_view source);

    /// Whether a client at `source` proved the account's remembered credentials; false for an
    /// empty source.
    bool ProvenFrom(std::string_view accountId, std::string_view source) const;

    /// Remember for an id with one spelling only.
    void Remember(std::string_view id, std::string_view password, std::string_view storedHash,
                  std::uint64_t generation)
    {
        Remember(id, id, password, storedHash, generation);
    }

    /// Forgets every entry.
    void Clear();

    /// Forgets the entries remembered with `accountKey` (a change to that account); the others
    /// stay, with the addresses that proved them.
    void Forget(std::string_view accountKey);

    /// Accounts remembered now.
    std::size_t Size() const;

private:
    struct Entry {
        Digest credentials;  // over the row's id and the password
        Digest storedHash;   // over the account's stored hash
        std::chrono::steady_clock::time_point checkedAt;
        std::vector<std::string> spellings;  // ids as requests sent them, oldest first
        std::vector<std::string> sources;    // client addresses that proved them, oldest first
        std::string key;                     // the account's key for Forget
    };
    /// Most forgotten keys whose generation is kept; past it every older read counts as stale.
    static constexpr std::size_t kMaxForgotten = 1024;
    Digest Compute(std::string_view accountId, std::string_view password) const;
    Digest Compute(std::string_view storedHash) const;
    // The helpers below run with mutex_ held.
    void AddSpelling(Entry& entry, std::string_view sentId, std::string_view accountId);
    static void AddSource(Entry& entry, std::string_view source);
    void Erase(std::map<std::string, Entry, std::less<>>::iterator it);
    void EvictOldest();

    std::array<unsigned char, 32> key_{};  // random, never leaves the process
    std::chrono::milliseconds window_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;         // by the account row's id
    std::map<std::string, std::string, std::less<>> spelling_;  // id as sent -> row's id
    std::uint64_t generation_ = 0;                              // guarded by mutex_
    // Guarded by mutex_: the generation at which each key was last forgotten; reads older than
    // `floor_` are stale for every key.
    std::map<std::string, std::uint64_t, std::less<>> forgotten_;
    std::uint64_t floor_ = 0;
};

}  // namespace marlox
