#pragma once
// The server's own accounts (table server_account): the user ids that may log in, with salted
// password hashes (libsodium crypto_pwhash_str, Argon2id). Verification runs the slow hash only
// for credentials not seen since the last change, and reads the account row only when the same
// credentials were not checked against it within the credential window; see CredentialCache.
// Every change made here forgets the remembered credentials at once; a change made by another
// node is seen once the window has passed.
#include <chrono>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "appserver/accounts/CredentialCache.h"
#include "appserver/config/ServerConfig.h"
#include "appserver/db/ConnectionPool.h"

namespace marlox {

/// An account as the account tasks carry it (never its password).
struct Account {
    std::string userId;  ///< matched without regard to case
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

    /// Checks credentials. An unknown account costs as much as a wrong password, so the answer
    /// time does not tell which ids exist. Throws DbError when the database fails.
    VerifyResult Verify(std::string_view userId, std::string_view password);

    /// As Verify without the slow hash: credentials that have not passed it since the account's
    /// last change give WrongPassword. For clients whose checks are in back-off. Throws DbError.
    VerifyResult VerifyRemembered(std::string_view userId, std::string_view password);

    /// Adds an account; false when the id exists (in any case). Throws AccountError, DbError.
    bool Add(const Account& account, std::string_view password);

    /// Changes name, type, attribute and description of `account.userId`, and the password when
    /// one is given; false when the account does not exist.
    bool Update(const Account& account, std::optional<std::string_view> newPassword);

    /// Sets a new password; false when the account does not exist.
    bool ChangePassword(std::string_view userId, std::string_view newPassword);

    /// Removes the account; false when it does not exist.
    bool Remove(std::string_view userId);

    std::optional<Account> Find(std::string_view userId);

    /// Whether `userId` names an account of the administrator type. Throws DbError.
    bool IsAdministrator(std::string_view userId);
    std::vector<Account> List();

    /// Credentials remembered now (tests and diagnostics).
    std::size_t CachedCredentials() const { return cache_.Size(); }

private:
    std::string Hash(std::string_view password);
    bool VerifyHash(const std::string& hash, std::string_view password);
    std::optional<std::string> StoredHash(std::string_view userId);
    static void CheckId(std::string_view userId);

    ConnectionPool& pool_;
    PasswordHashLimits limits_;
    CredentialCache cache_;
    std::string dummyHash_;  // verified against for unknown ids
    // The slow hashes run at most limits_.concurrency at a time, whatever the number of workers,
    // so a flood of guesses costs bounded memory and leaves the cached checks fast.
    std::counting_semaphore<64> hashSlots_;
};

}  // namespace marlox
