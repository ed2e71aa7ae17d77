#include "appserver/accounts/AccountStore.h"

#include <sodium.h>

#include <algorithm>
#include <utility>

namespace marlox {
namespace {

Account FromRow(const DbRow& row)
{
    Account a;
    a.userId = row[0].value_or("");
    a.userName = row[1].value_or("");
    a.userType = std::stoi(row[2].value_or("0"));
    a.userAttr = row[3].value_or("");
    a.userDesc = row[4].value_or("");
    return a;
}

constexpr std::string_view kColumns = "user_id, user_name, user_type, user_attr, user_desc";

// The row of an id with the id's collation weights under the collation of server_account.user_id
// (db/server/accounts.sql) and the weights of one blank, which the table pads shorter ids with.
constexpr std::string_view kWeightColumns =
    "HEX(WEIGHT_STRING(CAST(? AS CHAR CHARACTER SET utf8mb4) COLLATE utf8mb4_unicode_ci)), "
    "HEX(WEIGHT_STRING(_utf8mb4' ' COLLATE utf8mb4_unicode_ci)) ";

const std::string& LookupSql()
{
    static const std::string sql = "SELECT a.user_id, a.password_hash, " +
                                   std::string(kWeightColumns) +
                                   "FROM (SELECT 1) AS one LEFT JOIN server_account AS a "
                                   "ON a.user_id = ?";
    return sql;
}

// The blanks an id may not begin or end with and a password may not consist of (UTF-8).
constexpr std::string_view kBlanks[] = {" ", "\t", "\r", "\n", "\v", "\f", "\u00A0", "\u3000"};

std::size_t BlankPrefix(std::string_view text)
{
    for (std::string_view b : kBlanks)
        if (text.starts_with(b))
            return b.size();
    return 0;
}

std::size_t BlankSuffix(std::string_view text)
{
    for (std::string_view b : kBlanks)
        if (text.ends_with(b))
            return b.size();
    return 0;
}

// Collation weights as hex without the trailing weights of blanks: the table compares ids as if
// the shorter were padded with blanks, so trailing blanks never tell two ids apart.
std::string WithoutPadding(std::string weights, std::string_view blank)
{
    while (!blank.empty() && weights.size() % blank.size() == 0 && weights.ends_with(blank))
        weights.resize(weights.size() - blank.size());
    return weights;
}

}  // namespace

bool OnlyBlanks(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t n = BlankPrefix(text);
        if (n == 0)
            return false;
        text.remove_prefix(n);
    }
    return true;
}

bool BlankAtEdge(std::string_view text)
{
    return BlankPrefix(text) != 0 || BlankSuffix(text) != 0;
}

AccountStore::AccountStore(ConnectionPool& pool, PasswordHashLimits limits,
                           std::chrono::milliseconds credentialWindow, CredentialCache::Clock clock)
    : pool_(pool), limits_(limits), cache_(credentialWindow, std::move(clock)),
      hashes_(std::clamp(limits.concurrency, 1u, 64u)),
      ownHashes_(static_cast<std::ptrdiff_t>(std::clamp(limits.concurrency, 1u, 64u)))
{
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    dummyHash_ = Hash(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
}

void AccountStore::NoteHashTime(std::chrono::steady_clock::duration took)
{
    const std::int64_t sample = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    std::int64_t seen = hashNanos_.load();
    // A moving average, so that one hash slowed by a loaded machine moves it only a little.
    while (!hashNanos_.compare_exchange_weak(seen,
                                             seen == 0 ? sample : seen - seen / 8 + sample / 8)) {
    }
}

namespace {

constexpr std::string_view kProvenTable = "marlox_proven_address";

}  // namespace

void AccountStore::RestoreProven()
{
    // Once, at the first check (the table may not exist yet when the store is made); tried again
    // at the next check when it failed.
    std::lock_guard lock(restoreMutex_);
    if (restored_)
        return;
    auto conn = pool_.Acquire();
    conn->Execute("DELETE FROM " + std::string(kProvenTable) +
                  " WHERE proven_at < UTC_TIMESTAMP() - INTERVAL 1 DAY");
    DbResult r = conn->Execute("SELECT address, account_id, "
                               "TIMESTAMPDIFF(SECOND, proven_at, UTC_TIMESTAMP()) FROM " +
                               std::string(kProvenTable) + " ORDER BY proven_at");
    const auto now = HashQueue::Clock::now();
    std::vector<std::string> dropped;
    for (const DbRow& row : r.rows) {
        const auto age = std::chrono::seconds(std::stoll(row.at(2).value_or("0")));
        HashQueue::ProvenChange change = hashes_.Restore(
            row.at(0).value_or(""), row.at(1).value_or(""), now - std::max(age, {}));
        dropped.insert(dropped.end(), change.dropped.begin(), change.dropped.end());
    }
    for (const std::string& address : dropped)
        conn->Execute("DELETE FROM " + std::string(kProvenTable) + " WHERE address = ?",
                      {DbValue(address)});
    restored_ = true;
}

void AccountStore::KeepProven(std::string_view source, std::string_view accountId)
{
    const HashQueue::ProvenChange change = hashes_.NoteProven(source, accountId);
    if (!change.store && change.dropped.empty())
        return;
    // The queue holds the addresses already; the table keeps them for the next start. A failed
    // write costs only that: the login it follows stands.
    try {
        auto conn = pool_.Acquire();
        if (change.store)
            conn->Execute("INSERT INTO " + std::string(kProvenTable) +
                              " (address, account_id, proven_at) VALUES (?, ?, UTC_TIMESTAMP()) "
                              "ON DUPLICATE KEY UPDATE account_id = VALUES(account_id), "
                              "proven_at = VALUES(proven_at)",
                          {DbValue(std::string(source)), DbValue(std::string(accountId))});
        for (const std::string& address : change.dropped)
            conn->Execute("DELETE FROM " + std::string(kProvenTable) + " WHERE address = ?",
                          {DbValue(address)});
    } catch (const DbError&) {
    }
}

void AccountStore::CheckNewId(std::string_view userId)
{
    CheckId(userId);
    if (BlankAtEdge(userId))
        throw AccountError("an account id must not begin or end with a blank");
}

void AccountStore::CheckId(std::string_view userId)
{
    if (userId.empty())
        throw AccountError("an account id is required");
    if (userId.size() > kMaxUserIdLength)
        throw AccountError("an account id has at most " + std::to_string(kMaxUserIdLength) +
                           " bytes");
}

namespace {

// The key that every spelling of the account id `userId` shares: its collation weights.
std::string AccountKey(DbConnection& conn, std::string_view userId)
{
    DbResult r =
        conn.Execute("SELECT " + std::string(kWeightColumns), {DbValue(std::string(userId))});
    const DbRow& row = r.rows.at(0);
    return WithoutPadding(row.at(0).value_or(""), row.at(1).value_or(""));
}

// Forgets the remembered credentials of the written account when a write ends, also when it
// fails (it may have reached the database all the same); other accounts' stay.
class ForgetOnExit {
public:
    ForgetOnExit(CredentialCache& cache, DbConnection& conn, std::string_view userId)
        : cache_(cache), key_(AccountKey(conn, userId))
    {}
    ~ForgetOnExit() { cache_.Forget(key_); }
    ForgetOnExit(const ForgetOnExit&) = delete;
    ForgetOnExit& operator=(const ForgetOnExit&) = delete;

private:
    CredentialCache& cache_;
    std::string key_;
};

}  // namespace

std::string AccountStore::Hash(std::string_view password)
{
    // A new password: the server's own work, beside the checks' turns (see ownHashes_).
    ownHashes_.acquire();
    char out[crypto_pwhash_STRBYTES];
    const auto start = std::chrono::steady_clock::now();
    const int failed = crypto_pwhash_str(out, password.data(), password.size(), limits_.opsLimit,
                                         limits_.memLimit);
    ownHashes_.release();
    if (failed != 0)
        throw AccountError("hashing a password failed (out of memory?)");
    NoteHashTime(std::chrono::steady_clock::now() - start);
    return out;
}

AccountStore::Row AccountStore::Lookup(std::string_view userId)
{
    Row row;
    if (userId.size() > kMaxUserIdLength) {
        // No account has such an id, and the table would compare only its first characters.
        row.throttleKey = std::string(1, '\0') + "long:" + std::string(userId);
        return row;
    }
    auto conn = pool_.Acquire();
    const DbValue id{std::string(userId)};
    DbResult r = conn->Execute(LookupSql(), {id, id});
    const DbRow& found = r.rows.at(0);
    row.accountId = found.at(0);
    row.storedHash = found.at(1);
    row.accountKey = WithoutPadding(found.at(2).value_or(""), found.at(3).value_or(""));
    if (row.accountId && row.storedHash)
        row.throttleKey = *row.accountId;
    else
        row.throttleKey = std::string(1, '\0').append(row.accountKey);
    return row;
}

bool AccountStore::EnsureAdministrator(std::string_view userId, std::string_view initialPassword)
{
    CheckId(userId);
    {
        auto conn = pool_.Acquire();
        DbResult r = conn->Execute("SELECT COUNT(*) FROM server_account");
        if (r.rows.at(0).at(0) != DbValue("0"))
            return false;
    }
    if (initialPassword.empty())
        throw AccountError(
            "there is no server account yet and no initial administrator password is "
            "configured ([Accounts] Initial Administrator Password or its File key)");
    Account admin;
    admin.userId = std::string(userId);
    admin.userName = std::string(userId);
    admin.userType = kAdministratorType;
    return Add(admin, initialPassword);  // false: another node made it first
}

Verification AccountStore::Check(std::string_view userId, std::string_view password,
                                 const HashGate& mayHash, std::string_view source, HashWait* wait)
{
    if (!restored_.load())
        RestoreProven();
    Verification v = CheckRow(userId, password, mayHash, source, wait);
    if (v.result == VerifyResult::Verified)
        KeepProven(source, v.accountId);
    return v;
}

Verification AccountStore::CheckRow(std::string_view userId, std::string_view password,
                                    const HashGate& mayHash, std::string_view source,
                                    HashWait* wait)
{
    Verification v;
    // The turn an earlier run was given is taken only where this check needs it; otherwise it
    // stays in `wait` for the caller (a request may check two passwords one after the other).
    const auto claimTurn = [&]() -> std::shared_ptr<HashQueue::Turn> {
        if (!wait || !wait->turn)
            return nullptr;
        std::shared_ptr<void> given = std::exchange(wait->turn, nullptr);
        return hashes_.Claim(given);
    };
    const bool canWait = wait && wait->resume;
    const auto open = [&](std::string_view key) { return !mayHash || mayHash(key); };
    // Queued checks come back through the caller's resume; `leave` takes them out again.
    const auto queued = [&](HashQueue::Ticket ticket) {
        wait->leave = hashes_.Canceller(ticket);
        v.result = VerifyResult::WrongPassword;
        v.waiting = true;
        return v;
    };
    const auto resumeWith = [&] {
        return [resume = wait->resume](std::shared_ptr<HashQueue::Turn> given) {
            resume(std::move(given));
        };
    };
    if (auto accountId = cache_.MatchesRecent(userId, password)) {
        v.accountId = *accountId;
        v.throttleKey = std::move(*accountId);
        if (open(v.throttleKey)) {
            cache_.AddSource(v.accountId, source);
            v.result = VerifyResult::Verified;
        } else if (cache_.ProvenFrom(v.accountId, source)) {
            v.result = VerifyResult::Verified;
        } else {
            v.result = VerifyResult::WrongPassword;
            v.heldBack = true;
        }
        return v;
    }
    // An address in back-off reads no row.
    if (canWait && !hashes_.Proven(source) && !open({})) {
        v.result = VerifyResult::WrongPassword;
        v.heldBack = true;
        return v;
    }
    const std::uint64_t generation = cache_.Generation();
    const Row row = Lookup(userId);
    v.throttleKey = row.throttleKey;
    const bool gateOpen = open(v.throttleKey);
    const bool known = row.accountId && row.storedHash;
    if (known) {
        v.accountId = *row.accountId;
        // In back-off, remembered credentials pass only from where they were proven before: the
        // owner's running clients go on, a guesser elsewhere learns nothing from them.
        if ((gateOpen || cache_.ProvenFrom(v.accountId, source)) &&
            cache_.Matches(userId, v.accountId, password, *row.storedHash,
                           gateOpen ? source : std::string_view())) {
            v.result = VerifyResult::Verified;
            return v;
        }
    }
    if (!gateOpen) {
        v.result = VerifyResult::WrongPassword;
        v.heldBack = true;
        return v;
    }
    if (!known && canWait) {
        // No account: refused without a hash, once a timer has run as long as a hash takes, so
        // that the id takes no turn from a real check and its answer time tells nothing.
        if (claimTurn()) {
            v.accountId.clear();
            v.result = VerifyResult::UnknownAccount;
            return v;
        }
        if (wait->admit && !wait->admit(v.throttleKey)) {
            v.result = VerifyResult::WrongPassword;
            v.heldBack = true;
            return v;
        }
        HashQueue::Ticket ticket = 0;
        hashes_.Delay(UnknownAccountDelay(), resumeWith(), &ticket);
        return queued(ticket);
    }
    std::shared_ptr<HashQueue::Turn> turn = claimTurn();
    if (turn && HashQueue::IsDelay(*turn))
        turn.reset();  // the account was made meanwhile: it needs a real turn
    if (!turn) {
        if (!canWait) {
            turn = hashes_.Take(source, row.accountKey);
        } else {
            HashQueue::Ticket ticket = 0;
            turn = hashes_.TakeOrQueue(source, row.accountKey, resumeWith(), &ticket);
            if (!turn)
                return queued(ticket);
        }
    }
    // Counted as failed before the hash decides, together with the back-off check, so that
    // checks running together see each other.
    if (wait && wait->admit) {
        if (!wait->admit(v.throttleKey)) {
            v.result = VerifyResult::WrongPassword;
            v.heldBack = true;
            return v;
        }
        v.countedBefore = true;
    }
    v.hashed = true;
    // An unknown id (a caller that cannot wait) costs the same as a real check; the outcome
    // does not matter.
    const std::string& hash = known ? *row.storedHash : dummyHash_;
    const auto start = std::chrono::steady_clock::now();
    const bool matches =
        crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    NoteHashTime(std::chrono::steady_clock::now() - start);
    turn.reset();
    if (!known) {
        v.accountId.clear();
        v.result = VerifyResult::UnknownAccount;
        return v;
    }
    if (!matches) {
        v.result = VerifyResult::WrongPassword;
        return v;
    }
    cache_.Remember(userId, v.accountId, password, *row.storedHash, generation, source,
                    row.accountKey);
    v.result = VerifyResult::Verified;
    return v;
}

bool AccountStore::Add(const Account& account, std::string_view password)
{
    CheckNewId(account.userId);
    const std::string hash = Hash(password);
    auto conn = pool_.Acquire();
    // The id may have had an account that another node removed.
    ForgetOnExit forget(cache_, *conn, account.userId);
    try {
        conn->Execute("INSERT INTO server_account (user_id, user_name, password_hash, user_type, "
                      "user_attr, user_desc) "
                      "VALUES (?, ?, ?, ?, ?, ?)",
                      {DbValue(account.userId), DbValue(account.userName), DbValue(hash),
                       DbValue(std::to_string(account.userType)), DbValue(account.userAttr),
                       DbValue(account.userDesc)});
    } catch (const DbError& e) {
        if (e.Code() == kDuplicateKeyError)
            return false;
        throw;
    }
    return true;
}

bool AccountStore::Update(const Account& account, std::optional<std::string_view> newPassword)
{
    CheckId(account.userId);
    DbResult r;
    if (newPassword) {
        const std::string hash = Hash(*newPassword);
        auto conn = pool_.Acquire();
        ForgetOnExit forget(cache_, *conn, account.userId);  // a change of rights too, at once
        r = conn->Execute(
            "UPDATE server_account SET user_name = ?, user_type = ?, user_attr = ?, user_desc = ?, "
            "password_hash = ? WHERE user_id = ?",
            {DbValue(account.userName), DbValue(std::to_string(account.userType)),
             DbValue(account.userAttr), DbValue(account.userDesc), DbValue(hash),
             DbValue(account.userId)});
    } else {
        auto conn = pool_.Acquire();
        ForgetOnExit forget(cache_, *conn, account.userId);
        r = conn->Execute(
            "UPDATE server_account SET user_name = ?, user_type = ?, user_attr = ?, user_desc = ? "
            "WHERE user_id = ?",
            {DbValue(account.userName), DbValue(std::to_string(account.userType)),
             DbValue(account.userAttr), DbValue(account.userDesc), DbValue(account.userId)});
    }
    return r.affectedRows > 0;  // the session counts found rows, so an unchanged row counts too
}

bool AccountStore::ChangePassword(std::string_view userId, std::string_view newPassword)
{
    CheckId(userId);
    const std::string hash = Hash(newPassword);
    auto conn = pool_.Acquire();
    ForgetOnExit forget(cache_, *conn, userId);
    DbResult r = conn->Execute("UPDATE server_account SET password_hash = ? WHERE user_id = ?",
                               {DbValue(hash), DbValue(std::string(userId))});
    return r.affectedRows > 0;
}

std::optional<std::string> AccountStore::Remove(std::string_view userId)
{
    CheckId(userId);
    auto conn = pool_.Acquire();
    ForgetOnExit forget(cache_, *conn, userId);
    DbResult r = conn->Execute("DELETE FROM server_account WHERE user_id = ? RETURNING user_id",
                               {DbValue(std::string(userId))});
    if (r.rows.empty() || !r.rows[0].at(0))
        return std::nullopt;
    return *r.rows[0][0];
}

std::optional<Account> AccountStore::Find(std::string_view userId)
{
    auto conn = pool_.Acquire();
    DbResult r =
        conn->Execute("SELECT " + std::string(kColumns) + " FROM server_account WHERE user_id = ?",
                      {DbValue(std::string(userId))});
    if (r.rows.empty())
        return std::nullopt;
    return FromRow(r.rows[0]);
}

bool AccountStore::IsAdministrator(std::string_view userId)
{
    if (userId.empty() || userId.size() > kMaxUserIdLength)
        return false;
    const std::optional<Account> account = Find(userId);
    return account && account->userType == kAdministratorType;
}

std::vector<Account> AccountStore::List()
{
    auto conn = pool_.Acquire();
    DbResult r =
        conn->Execute("SELECT " + std::string(kColumns) + " FROM server_account ORDER BY user_id");
    std::vector<Account> accounts;
    for (const DbRow& row : r.rows)
        accounts.push_back(FromRow(row));
    return accounts;
}

}  // namespace marlox
