#pragma once
// The server's own accounts (table server_account): the user ids that may log in, with salted
// password hashes (libsodium crypto_pwhash_str, Argon2id). Verification runs the slow hash only
// for credentials not seen since the last change; see CredentialCache.
// Every change made here forgets the remembered credentials at once; a change made by another
// node is seen once the window has passed.
//
// The checks find accounts in an index kept in memory: every account's id and stored hash, by the
// id's collation weights. It is read from the table at the first check, again once the credential
// window has passed (with a window of 0, the row a check names is read into it at every check),
// and set anew by every change made here. The weights of an id are put together in memory from
// the weights of its characters (read once from the database per character), so a guess at an
// account, or at an id without one, touches no database.
//
// The table matches ids by its collation, which ignores case, accents, trailing blanks and the
// width of full-width forms: "op1 ", "óp1" and "op１" all name the account "op1". Whatever keeps
// something per account must key it by the row's own id (Verification::accountId, Find, Remove),
// never by the id as a request spelt it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <semaphore>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "appserver/accounts/CredentialCache.h"
#include "appserver/accounts/HashQueue.h"
#include "appserver/config/ServerConfig.h"
#include "appserver/db/ConnectionPool.h"

namespace marlox {

/// An account as the account tasks carry it (never its password).
struct Account {
    std::string userId;  ///< matched by the table's collation (see above)
    std::string userName;
    int userType = 1;  ///< 0 administrator; the client adds operators with 1
    std::string userAttr;
    std::string userDesc;
};

/// User type of the administrator account made on the first start.
inline constexpr int kAdministratorType = 0;
/// Longest account id the table holds.
inline constexpr std::size_t kMaxUserIdLength = 64;

enum class VerifyResult {
    Verified,
    WrongPassword,
    UnknownAccount
};

/// The outcome of a credential check.
struct Verification {
    VerifyResult result = VerifyResult::UnknownAccount;
    /// The account row's id as the database returned it; empty for an unknown account.
    std::string accountId;
    /// Whom a failed check counts against: the row's id, or for an id without an account a key
    /// that every spelling the table takes for that id shares (a NUL, then its collation weights).
    std::string throttleKey;
    /// True when the gate held the slow hash back (the result is then WrongPassword).
    bool heldBack = false;
    /// True when the slow hash decided (false: remembered credentials or a held-back check).
    bool hashed = false;
    /// True when HashWait::admit counted the check as failed before its hash.
    bool countedBefore = false;
    /// True when the check was queued for a turn of the slow hash: nothing is decided yet,
    /// HashWait::resume will be called with the turn, and HashWait::leave takes the check out of
    /// its queue (the result is then WrongPassword).
    bool waiting = false;
};

/// Told the throttle key of a check; false: the check is held back (a back-off).
using HashGate = std::function<bool(std::string_view throttleKey)>;

/// How a check that needs the slow hash waits for its turn (see HashQueue).
struct HashWait {
    /// When set, a check that finds no free turn queues this and answers `waiting`; it is called
    /// once, from any thread, with the turn, and the caller then runs the check again with the
    /// turn in `turn`. Empty: the check waits on its own thread.
    std::function<void(std::shared_ptr<void>)> resume;
    /// The turn an earlier run of the check was given (AccountStore::ClaimHashTurn); taken.
    std::shared_ptr<void> turn;
    /// Called with the throttle key once the check holds its turn, right before the hash: counts
    /// it as failed unless it is held back (false: no hash runs).
    std::function<bool(std::string_view throttleKey)> admit;
    /// Called with the throttle key when the hash of a check that `admit` counted proved the
    /// password, while the check still holds its turn: takes the count back before the turn goes
    /// to the next check, so that right passwords waiting together never see each other as
    /// failures.
    std::function<void(std::string_view throttleKey)> proven;
    /// Set when the check answers `waiting`: takes it out of its queue, so that a request that
    /// is dropped meanwhile never takes a turn. Safe to call from any thread, also late.
    std::function<void()> leave;
};

/// Whether `text` holds nothing but blanks (space, tab, line breaks, no-break and ideographic
/// space); true for an empty text.
bool OnlyBlanks(std::string_view text);

/// Whether `text` begins or ends with one of those blanks.
bool BlankAtEdge(std::string_view text);

/// A request the store refuses (an empty or too long id, no administrator password ...).
class AccountError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AccountStore {
public:
    /// Uses `pool`'s database, which must hold the server_account table. Credentials checked
    /// against the account row less than `credentialWindow` ago pass without reading it again (0:
    /// every check reads the row); `clock` measures the window. Throws std::runtime_error when
    /// libsodium cannot start.
    AccountStore(
        ConnectionPool& pool, PasswordHashLimits limits,
        std::chrono::milliseconds credentialWindow = std::chrono::milliseconds(0),
        CredentialCache::Clock clock = [] { return std::chrono::steady_clock::now(); });

    /// On a table without accounts, creates the administrator `userId` with `initialPassword` and
    /// returns true. Returns false when accounts exist already. Throws AccountError when there is
    /// no account and `initialPassword` is empty; DbError on database failures.
    bool EnsureAdministrator(std::string_view userId, std::string_view initialPassword);

    /// Checks credentials of a client at `source` (its address; may be empty). An unknown
    /// account takes as long as a wrong password, so the answer time does not tell which ids
    /// exist: it waits for a turn and is counted like a real check, and runs the slow hash
    /// against a dummy made at start with the same settings. `mayHash` (when given) decides from
    /// the throttle key whether the check may go on: when it says no, the slow hash is held back
    /// and remembered credentials pass only from a source they passed from before; told an empty
    /// key, it answers for the client alone. `wait` (when given) says how a check that needs the
    /// slow hash waits for its turn (HashQueue: by account and address). A verified check proves
    /// `source` for its account (only that account's checks from there go first); the proofs are
    /// kept in the server's table marlox_proven_address. Throws DbError when the database fails.
    Verification Check(std::string_view userId, std::string_view password,
                       const HashGate& mayHash = {}, std::string_view source = {},
                       HashWait* wait = nullptr);

    /// The turn of the slow hash that `parked` holds, moved out of it (for HashWait::turn);
    /// nothing, and `parked` untouched, when it holds something else.
    std::shared_ptr<void> ClaimHashTurn(std::shared_ptr<void>& parked)
    {
        return hashes_.Claim(parked);
    }
    /// Checks waiting for a turn of the slow hash now.
    std::size_t WaitingForHash() const { return hashes_.Waiting(); }
    /// Whether checks of the account `accountId` from `source` go first (that account's password
    /// was proven from there lately).
    bool ProvenSource(std::string_view source, std::string_view accountId) const
    {
        return hashes_.Proven(source, accountId);
    }

    /// Check without a gate, the result alone.
    VerifyResult Verify(std::string_view userId, std::string_view password)
    {
        return Check(userId, password).result;
    }

    /// Adds an account; false when the id exists (in any spelling the table takes for it).
    /// Throws AccountError (an empty or too long id, or one with a blank at either end),
    /// DbError.
    bool Add(const Account& account, std::string_view password);

    /// Changes name, type, attribute and description of `account.userId`, and the password when
    /// one is given; false when the account does not exist.
    bool Update(const Account& account, std::optional<std::string_view> newPassword);

    /// Sets a new password; false when the account does not exist.
    bool ChangePassword(std::string_view userId, std::string_view newPassword);

    /// Removes the account; its row's id, nothing when it does not exist.
    std::optional<std::string> Remove(std::string_view userId);

    /// The account `userId` names, its id as the row holds it.
    std::optional<Account> Find(std::string_view userId);

    /// Whether `userId` names an account of the administrator type. Throws DbError.
    bool IsAdministrator(std::string_view userId);
    std::vector<Account> List();

    /// Credentials remembered now (tests and diagnostics).
    std::size_t CachedCredentials() const { return cache_.Size(); }

private:
    Verification CheckRow(std::string_view userId, std::string_view password,
                          const HashGate& mayHash, std::string_view source, HashWait* wait);
    std::string Hash(std::string_view password);
    void RestoreProven();
    void KeepProven(std::string_view source, std::string_view accountId);
    struct Row {
        std::optional<std::string> accountId;
        std::optional<std::string> storedHash;
        std::string throttleKey;
        std::string accountKey;  // the id's collation weights: one for every spelling
    };
    Row Lookup(std::string_view userId);
    // The index (see above).
    struct Indexed {
        std::string accountId;
        std::string storedHash;
    };
    void FreshIndex();
    void LoadIndex();
    std::optional<std::string> LocalKey(std::string_view userId) const;
    std::string LearnKey(std::string_view userId);
    void SetIndexed(const std::string& key, std::optional<Indexed> entry);
    void RefreshIndexed(DbConnection& conn, std::string_view userId, const std::string& key);
    class ChangeGuard;
    static void CheckId(std::string_view userId);
    static void CheckNewId(std::string_view userId);

    ConnectionPool& pool_;
    PasswordHashLimits limits_;
    CredentialCache cache_;
    std::string dummyHash_;  // verified against for unknown ids (of a random password)
    // The slow hashes run at most limits_.concurrency at a time, whatever the number of workers,
    // so a flood of guesses costs bounded memory and leaves the cached checks fast.
    HashQueue hashes_;
    // The server's own hashes of new passwords run beside the checks' turns, at most as many at
    // once: a worker that hashes a new password waits only for other workers' running hashes,
    // never for a turn that a request set aside holds while it waits for a worker.
    std::counting_semaphore<64> ownHashes_;
    CredentialCache::Clock clock_;
    std::chrono::milliseconds window_;
    mutable std::shared_mutex indexMutex_;
    std::unordered_map<std::string, Indexed> index_;            // by the id's weights (hex)
    std::unordered_map<std::string, std::string> charWeights_;  // by one UTF-8 character
    std::string blankWeights_;
    std::chrono::steady_clock::time_point indexLoadedAt_;
    bool indexLoaded_ = false;
    std::uint64_t indexChanges_ = 0;       // changes made here (a reload that saw none is whole)
    std::atomic<bool> indexStale_{false};  // a change here could not be read back
    std::mutex loadMutex_;                 // one thread reads the whole table at a time
    std::mutex restoreMutex_;              // the proven addresses of earlier runs, read
    std::atomic<bool> restored_{false};    // once (RestoreProven)
};

}  // namespace marlox
