#pragma once
// Slows down password guessing: failed credential checks are counted per client address and per
// account key (Verification::throttleKey: the account row's own id, so that every spelling the
// account table takes for one id counts against the same account), and after a few failures in a
// row further checks are refused at once for a time that doubles with every failure (up to a
// limit), without running the slow password hash and without keeping a worker waiting.
// Credentials remembered from an earlier successful check still pass (AccountStore::Check), so a
// flood against an account does not lock out its owner's running clients.
//
// An address where an account's password was proven (AccountStore::ProvenSource, kept across a
// restart) has a back-off of its own for that account's checks from there: the pair (address,
// account) counts them and backs off as an address does, and lets them pass the back-off of the
// address and of the account, so the owner's clients log in again after a restart behind a flood
// at the account or from elsewhere at their address. Each such check still runs the slow hash.
//
// Thread-safe.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace marlox {

class LoginThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// Failures in a row that are let through before the back-off starts.
    static constexpr int kFreeFailures = 2;
    /// Most keys remembered; beyond, the entries whose back-off ended are forgotten.
    static constexpr std::size_t kMaxEntries = 100000;

    /// `first`: the back-off after the first counted failure; `longest`: its limit.
    explicit LoginThrottle(std::chrono::milliseconds first = std::chrono::milliseconds(250),
                           std::chrono::milliseconds longest = std::chrono::seconds(30),
                           Clock clock = {});

    /// Whether checks from `address` or for the account key `account` are in back-off now. An
    /// empty address stands for a check that counts against the account only.
    bool Blocked(std::string_view address, std::string_view account) const;

    /// Counts a failed check (against the account alone when `address` is empty).
    void Failed(std::string_view address, std::string_view account);

    /// For a check about to run the slow hash: counts it as failed, unless the address or the
    /// account is in back-off (false then, and nothing is counted), in one step, so that checks
    /// running together see each other. A proven password then takes it back (Succeeded and
    /// Retract).
    bool CountBefore(std::string_view address, std::string_view account);

    /// A successful check: the account key's failures are forgotten (the address's stay).
    void Succeeded(std::string_view account);

    /// Takes back one failure of `address` that was counted before a check's slow hash which
    /// then proved the password; a back-off that only it caused ends.
    void Retract(std::string_view address);

    /// Whether checks of `account` from `address`, where it proved its password, are in back-off.
    bool ProofBlocked(std::string_view address, std::string_view account) const;

    /// CountBefore for a check of `account` from `address` where it proved its password, which
    /// passes the back-off of both: counts it as failed against the pair, and against the
    /// address unless `countAddress` is false, unless the pair is in back-off (false then, and
    /// nothing is counted). A proven password then takes it back (ProofSucceeded and Retract).
    bool CountProofBefore(std::string_view address, std::string_view account, bool countAddress);

    /// A successful check of `account` from `address` that passed on its proof: the pair's
    /// failures are forgotten (the account's stay, so that a flood at it gets no fresh tries).
    void ProofSucceeded(std::string_view address, std::string_view account);

private:
    struct Entry {
        int failures = 0;
        std::chrono::steady_clock::time_point last{};   // the latest failure
        std::chrono::steady_clock::time_point until{};  // checks refused before this
    };
    std::chrono::steady_clock::time_point Now() const;
    static bool BlockedAt(const std::map<std::string, Entry, std::less<>>& map,
                          std::string_view key, std::chrono::steady_clock::time_point now);
    void Count(std::map<std::string, Entry, std::less<>>& map, std::string key,
               std::chrono::steady_clock::time_point now);

    std::chrono::milliseconds first_;
    std::chrono::milliseconds longest_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> byAddress_;  // guarded by mutex_
    std::map<std::string, Entry, std::less<>> byAccount_;  // guarded by mutex_, account keys
    std::map<std::string, Entry, std::less<>> byProof_;    // guarded by mutex_, ProofKey
};

}  // namespace marlox
