#include "appserver/accounts/AccountStore.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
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
    : pool_(pool), limits_(limits), cache_(credentialWindow, clock),
      hashes_(std::clamp(limits.concurrency, 1u, 64u)),
      ownHashes_(static_cast<std::ptrdiff_t>(std::clamp(limits.concurrency, 1u, 64u))),
      clock_(std::move(clock)), window_(credentialWindow)
{
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    dummyHash_ = Hash(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
}

namespace {

constexpr std::string_view kProvenTable = "marlox_proven_address";

void ForgetProven(DbConnection& conn, const HashQueue::Proof& proof)
{
    conn.Execute("DELETE FROM " + std::string(kProvenTable) +
                     " WHERE address = ? AND account_id = ?",
                 {DbValue(proof.source), DbValue(proof.account)});
}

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
    std::vector<HashQueue::Proof> dropped;
    for (const DbRow& row : r.rows) {
        const auto age = std::chrono::seconds(std::stoll(row.at(2).value_or("0")));
        HashQueue::ProvenChange change = hashes_.Restore(
            row.at(0).value_or(""), row.at(1).value_or(""), now - std::max(age, {}));
        dropped.insert(dropped.end(), change.dropped.begin(), change.dropped.end());
    }
    for (const HashQueue::Proof& proof : dropped)
        ForgetProven(*conn, proof);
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
                              "ON DUPLICATE KEY UPDATE proven_at = VALUES(proven_at)",
                          {DbValue(std::string(source)), DbValue(std::string(accountId))});
        for (const HashQueue::Proof& proof : change.dropped)
            ForgetProven(*conn, proof);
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

}  // namespace

// Forgets the remembered credentials of the written account when a write ends, also when it
// fails (it may have reached the database all the same), and sets its index entry from the row as
// it is then; other accounts' stay.
class AccountStore::ChangeGuard {
public:
    ChangeGuard(AccountStore& store, DbConnection& conn, std::string_view userId)
        : store_(store), conn_(conn), userId_(userId), key_(AccountKey(conn, userId))
    {}
    ~ChangeGuard()
    {
        store_.cache_.Forget(key_);
        store_.RefreshIndexed(conn_, userId_, key_);
    }
    ChangeGuard(const ChangeGuard&) = delete;
    ChangeGuard& operator=(const ChangeGuard&) = delete;

private:
    AccountStore& store_;
    DbConnection& conn_;
    std::string userId_;
    std::string key_;
};

std::string AccountStore::Hash(std::string_view password)
{
    // A new password: the server's own work, beside the checks' turns (see ownHashes_).
    ownHashes_.acquire();
    char out[crypto_pwhash_STRBYTES];
    const int failed = crypto_pwhash_str(out, password.data(), password.size(), limits_.opsLimit,
                                         limits_.memLimit);
    ownHashes_.release();
    if (failed != 0)
        throw AccountError("hashing a password failed (out of memory?)");
    return out;
}

namespace {

// The bytes of the valid UTF-8 character at text[i] (shortest form, no surrogate, at most
// U+10FFFF); 0 when there is none.
std::size_t Utf8Length(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((byte(k) & 0xC0) != 0x80)
            return 0;
    const unsigned char second = byte(1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
        return 0;
    return length;
}

// The characters of `text`; nothing when it is not valid UTF-8.
std::optional<std::vector<std::string_view>> Utf8Characters(std::string_view text)
{
    std::vector<std::string_view> characters;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8Length(text, i);
        if (length == 0)
            return std::nullopt;
        characters.push_back(text.substr(i, length));
        i += length;
    }
    return characters;
}

constexpr std::string_view kWeightOfParameter =
    "HEX(WEIGHT_STRING(CAST(? AS CHAR CHARACTER SET utf8mb4) COLLATE utf8mb4_unicode_ci))";

// Most characters beyond ASCII whose weights are kept; past it an id with a new one has its
// weights read from the database each time.
constexpr std::size_t kMaxLearnedCharacters = 65536;

}  // namespace

void AccountStore::FreshIndex()
{
    std::unique_lock lock(loadMutex_, std::try_to_lock);
    const auto due = [&] {
        std::shared_lock index(indexMutex_);
        return !indexLoaded_ || indexStale_.load() || clock_() - indexLoadedAt_ >= window_;
    };
    if (!lock.owns_lock()) {
        {
            std::shared_lock index(indexMutex_);
            if (indexLoaded_)
                return;  // another thread reads the table; the checks go on with the index
        }
        lock.lock();  // the first read: every check waits for it
    }
    if (due())
        LoadIndex();
}

void AccountStore::LoadIndex()
{
    auto conn = pool_.Acquire();
    std::uint64_t changes = 0;
    bool haveCharacters = false;
    {
        std::shared_lock lock(indexMutex_);
        changes = indexChanges_;
        haveCharacters = !blankWeights_.empty();
    }
    std::unordered_map<std::string, std::string> ascii;
    if (!haveCharacters) {
        std::string sql = "SELECT ";
        for (int c = 0; c < 0x80; ++c) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02X", c);
            sql += std::string(c == 0 ? "" : ", ") + "HEX(WEIGHT_STRING(_utf8mb4 X'" + hex +
                   "' COLLATE utf8mb4_unicode_ci))";
        }
        DbResult r = conn->Execute(sql);
        for (int c = 0; c < 0x80; ++c)
            ascii[std::string(1, static_cast<char>(c))] = r.rows.at(0).at(c).value_or("");
    }
    const std::chrono::steady_clock::time_point loadedAt = clock_();
    DbResult r = conn->Execute("SELECT user_id, password_hash, HEX(WEIGHT_STRING(CAST(user_id AS "
                               "CHAR CHARACTER SET utf8mb4) COLLATE utf8mb4_unicode_ci)) "
                               "FROM server_account");
    std::unique_lock lock(indexMutex_);
    if (!haveCharacters) {
        blankWeights_ = ascii.at(" ");
        charWeights_.merge(ascii);
    }
    std::unordered_map<std::string, Indexed> index;
    for (const DbRow& row : r.rows)
        if (row.at(0) && row.at(1))
            index[WithoutPadding(row.at(2).value_or(""), blankWeights_)] = {*row.at(0), *row.at(1)};
    index_ = std::move(index);
    indexLoaded_ = true;
    indexLoadedAt_ = loadedAt;
    // A change made here while the table was read may be missing from what was read: read it
    // again at the next check.
    indexStale_ = indexChanges_ != changes;
}

std::optional<std::string> AccountStore::LocalKey(std::string_view userId) const
{
    const auto characters = Utf8Characters(userId);
    if (!characters)
        return std::nullopt;
    std::string weights;
    std::shared_lock lock(indexMutex_);
    for (std::string_view c : *characters) {
        auto it = charWeights_.find(std::string(c));
        if (it == charWeights_.end())
            return std::nullopt;
        weights += it->second;
    }
    return WithoutPadding(std::move(weights), blankWeights_);
}

std::string AccountStore::LearnKey(std::string_view userId)
{
    // The id's weights as the table takes them, and those of its characters not known yet. They
    // are kept only where they add up to the id's: a character whose weight depends on its
    // neighbours is asked for each time.
    std::vector<std::string> unknown;
    if (const auto characters = Utf8Characters(userId)) {
        std::shared_lock lock(indexMutex_);
        for (std::string_view c : *characters)
            if (!charWeights_.contains(std::string(c)) &&
                std::find(unknown.begin(), unknown.end(), c) == unknown.end())
                unknown.emplace_back(c);
    }
    std::string sql = "SELECT " + std::string(kWeightColumns);
    std::vector<DbValue> values{DbValue(std::string(userId))};
    for (const std::string& c : unknown) {
        sql += ", " + std::string(kWeightOfParameter);
        values.emplace_back(c);
    }
    auto conn = pool_.Acquire();
    DbResult r = conn->Execute(sql, values);
    const DbRow& row = r.rows.at(0);
    const std::string key = WithoutPadding(row.at(0).value_or(""), row.at(1).value_or(""));
    std::unique_lock lock(indexMutex_);
    if (!unknown.empty() && charWeights_.size() < kMaxLearnedCharacters) {
        const auto weightOf = [&](std::string_view c) -> std::string {
            const auto at = std::find(unknown.begin(), unknown.end(), c);
            if (at != unknown.end())
                return row.at(2 + static_cast<std::size_t>(at - unknown.begin())).value_or("");
            return charWeights_.at(std::string(c));
        };
        const auto characters = Utf8Characters(userId);
        std::string weights;
        for (std::string_view c : *characters)
            weights += weightOf(c);
        if (WithoutPadding(std::move(weights), blankWeights_) == key)
            for (std::size_t k = 0; k < unknown.size(); ++k)
                charWeights_.emplace(unknown[k], row.at(2 + k).value_or(""));
    }
    return key;
}

void AccountStore::SetIndexed(const std::string& key, std::optional<Indexed> entry)
{
    std::unique_lock lock(indexMutex_);
    if (entry)
        index_[key] = std::move(*entry);
    else
        index_.erase(key);
}

void AccountStore::RefreshIndexed(DbConnection& conn, std::string_view userId,
                                  const std::string& key)
{
    {
        std::unique_lock lock(indexMutex_);
        ++indexChanges_;
    }
    try {
        DbResult r =
            conn.Execute("SELECT user_id, password_hash FROM server_account WHERE user_id = ?",
                         {DbValue(std::string(userId))});
        if (r.rows.empty() || !r.rows[0].at(0) || !r.rows[0].at(1))
            SetIndexed(key, std::nullopt);
        else
            SetIndexed(key, Indexed{*r.rows[0][0], *r.rows[0][1]});
    } catch (...) {
        indexStale_ = true;  // the next check reads the table
    }
}

AccountStore::Row AccountStore::Lookup(std::string_view userId)
{
    Row row;
    if (userId.size() > kMaxUserIdLength) {
        // No account has such an id, and the table would compare only its first characters.
        row.throttleKey = std::string(1, '\0') + "long:" + std::string(userId);
        return row;
    }
    std::string key;
    if (window_.count() == 0) {
        // Every check reads the row it names into the index.
        auto conn = pool_.Acquire();
        const DbValue id{std::string(userId)};
        DbResult r = conn->Execute(LookupSql(), {id, id});
        const DbRow& found = r.rows.at(0);
        key = WithoutPadding(found.at(2).value_or(""), found.at(3).value_or(""));
        if (found.at(0) && found.at(1))
            SetIndexed(key, Indexed{*found.at(0), *found.at(1)});
        else
            SetIndexed(key, std::nullopt);
    } else {
        FreshIndex();
        std::optional<std::string> local = LocalKey(userId);
        key = local ? std::move(*local) : LearnKey(userId);
    }
    {
        std::shared_lock lock(indexMutex_);
        if (auto it = index_.find(key); it != index_.end()) {
            row.accountId = it->second.accountId;
            row.storedHash = it->second.storedHash;
        }
    }
    row.accountKey = std::move(key);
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
    // An address in back-off reads no row, unless some account proved it: only remembered
    // credentials of an account that proved it from there can pass the gate below.
    if (canWait && !hashes_.ProvenByAny(source) && !open({})) {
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
    std::shared_ptr<HashQueue::Turn> turn = claimTurn();
    if (!turn) {
        if (!canWait) {
            turn = hashes_.Take(source, row.throttleKey);
        } else {
            HashQueue::Ticket ticket = 0;
            turn = hashes_.TakeOrQueue(source, row.throttleKey, resumeWith(), &ticket);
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
    // An id without an account runs the same hash against a dummy made like a stored one, in a
    // turn taken and counted as a real check's, so that its refusal takes as long as a wrong
    // password's, spread the same way; the outcome does not matter.
    const std::string& hash = known ? *row.storedHash : dummyHash_;
    const bool matches =
        crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    if (!known) {
        v.accountId.clear();
        v.result = VerifyResult::UnknownAccount;
        return v;
    }
    if (!matches) {
        v.result = VerifyResult::WrongPassword;
        return v;
    }
    // Remembered and taken back before the turn goes on: the next check, which may run at once,
    // finds the password proven and no failure counted for it.
    cache_.Remember(userId, v.accountId, password, *row.storedHash, generation, source,
                    row.accountKey);
    if (v.countedBefore && wait->proven)
        wait->proven(v.throttleKey);
    turn.reset();
    v.result = VerifyResult::Verified;
    return v;
}

bool AccountStore::Add(const Account& account, std::string_view password)
{
    CheckNewId(account.userId);
    const std::string hash = Hash(password);
    auto conn = pool_.Acquire();
    // The id may have had an account that another node removed.
    ChangeGuard change(*this, *conn, account.userId);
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
        ChangeGuard change(*this, *conn, account.userId);  // a change of rights too, at once
        r = conn->Execute(
            "UPDATE server_account SET user_name = ?, user_type = ?, user_attr = ?, user_desc = ?, "
            "password_hash = ? WHERE user_id = ?",
            {DbValue(account.userName), DbValue(std::to_string(account.userType)),
             DbValue(account.userAttr), DbValue(account.userDesc), DbValue(hash),
             DbValue(account.userId)});
    } else {
        auto conn = pool_.Acquire();
        ChangeGuard change(*this, *conn, account.userId);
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
    ChangeGuard change(*this, *conn, userId);
    DbResult r = conn->Execute("UPDATE server_account SET password_hash = ? WHERE user_id = ?",
                               {DbValue(hash), DbValue(std::string(userId))});
    return r.affectedRows > 0;
}

std::optional<std::string> AccountStore::Remove(std::string_view userId)
{
    CheckId(userId);
    auto conn = pool_.Acquire();
    ChangeGuard change(*this, *conn, userId);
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
