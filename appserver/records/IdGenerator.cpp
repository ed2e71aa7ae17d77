#include "appserver/records/IdGenerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "appserver/records/Catalogue.h"
#include "appserver/records/RecordWrites.h"
#include "link/core/VelStrUtils.h"

namespace marlox {

namespace {

constexpr std::array<std::string_view, 5> kIntegerTypes = {"tinyint", "smallint", "mediumint",
                                                           "int", "bigint"};

using ResolvedKey = KeyCache::Key;

// The key column as the catalogue has it now.
ResolvedKey Lookup(DbConnection& conn, std::string_view tableText, std::string_view keyText)
{
    auto table = FindTable(conn, tableText);
    if (!table)
        throw IdRequestError("Unknown table: " + std::string(tableText));
    const ColumnInfo* key = table->Find(keyText);
    if (!key)
        throw IdRequestError("Unknown column " + std::string(keyText) + " in table " + table->name);
    return {table->name, key->name,
            std::find(kIntegerTypes.begin(), kIntegerTypes.end(), key->dataType) !=
                kIntegerTypes.end()};
}

// A cached key that no longer fits its table (an integer column that became text).
struct StaleKey {};

constexpr unsigned kUnknownColumn = 1054;
constexpr unsigned kNoSuchTable = 1146;

// Runs `body` with the request's key column: from the scope's cache when it knows the column,
// else from the catalogue (and then kept). A cached key whose table or column has gone or
// changed is forgotten and `body` runs once more on the catalogue's answer; any other failure
// forgets it too.
template <typename Body>
auto WithKey(DbConnection& conn, std::string_view tableName, std::string_view keyFieldName,
             const IdScope& scope, Body&& body)
{
    const std::string_view tableText = TrimControls(tableName);
    const std::string_view keyText = TrimControls(keyFieldName);
    if (scope.cache == nullptr)
        return body(Lookup(conn, tableText, keyText));
    const std::string name =
        scope.database + '\n' + AsciiLowerText(tableText) + '\n' + AsciiLowerText(keyText);
    std::optional<KeyCache::Key> cached = scope.cache->Find(name);
    for (;;) {
        const bool fromCache = cached.has_value();
        const KeyCache::Key key = fromCache ? *cached : Lookup(conn, tableText, keyText);
        if (!fromCache)
            scope.cache->Keep(name, key);
        try {
            return body(key);
        } catch (const StaleKey&) {
            scope.cache->Forget(name);
            if (!fromCache)
                throw IdRequestError("The key column " + key.table + "." + key.column +
                                     " changed while ids were generated; try again.");
        } catch (const DbError& e) {
            scope.cache->Forget(name);
            if (!fromCache || (e.Code() != kNoSuchTable && e.Code() != kUnknownColumn))
                throw;
        } catch (...) {
            scope.cache->Forget(name);
            throw;
        }
        cached.reset();
    }
}

std::string TableTag(const ResolvedKey& key)
{
    return AsciiLowerText(key.table);
}
std::string ColumnTag(const ResolvedKey& key)
{
    return AsciiLowerText(key.column);
}

std::int64_t ToInt64(const DbValue& v)
{
    if (!v)
        return 0;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    return ec == std::errc() ? n : 0;
}

// A deadlock or lock wait between clients reserving at once: the statement may simply be tried
// again.
constexpr unsigned kLockWaitTimeout = 1205;
constexpr unsigned kDeadlock = 1213;
bool IsContention(const DbError& e)
{
    return e.Code() == kDeadlock || e.Code() == kLockWaitTimeout;
}

// One more than the largest value of the column and of the reservations.
std::int64_t NextInteger(DbConnection& conn, DbConnection& ids, const ResolvedKey& key,
                         const std::string& where)
{
    const std::string column = QuoteName(key.column);
    const std::string expr = key.integerColumn ? column : "CAST(" + column + " AS SIGNED)";
    // An integer column answers in the binary character set; text means the column changed
    // since the catalogue was read, and its largest value is no number's.
    DbResult inTable = conn.Execute("SELECT MAX(" + expr + "), CHARSET(MAX(" + expr + ")) FROM " +
                                    QuoteName(key.table) + where);
    if (key.integerColumn && inTable.rows.at(0).at(1).value_or("binary") != "binary")
        throw StaleKey{};
    DbResult reserved = ids.Execute(
        "SELECT MAX(id_number) FROM marlox_id_reservation WHERE table_name = ? AND key_field = ?",
        {DbValue(TableTag(key)), DbValue(ColumnTag(key))});
    const std::int64_t largest = std::max(
        {std::int64_t{0}, ToInt64(inTable.rows.at(0).at(0)), ToInt64(reserved.rows.at(0).at(0))});
    if (largest == INT64_MAX)
        throw IdRequestError("No integer id left in " + key.table + "." + key.column);
    return largest + 1;
}

// The largest number that the column's values (rows matching the filter) and the reservations
// show under the mask; 0 when none.
std::int64_t LargestShown(DbConnection& conn, DbConnection& ids, const ResolvedKey& key,
                          const IdMask& mask, const std::string& where, std::size_t width)
{
    const std::string column = QuoteName(key.column);
    const std::string lengthTest = "CHAR_LENGTH(CAST(" + column + " AS CHAR)) = ?";
    const std::string sql = "SELECT CAST(" + column + " AS CHAR) FROM " + QuoteName(key.table) +
                            (where.empty() ? " WHERE " + lengthTest : where + " AND " + lengthTest);
    DbResult inTable = conn.Execute(sql, {DbValue(std::to_string(width))});
    DbResult reserved = ids.Execute(
        "SELECT id_value FROM marlox_id_reservation WHERE table_name = ? AND key_field = ? AND "
        "CHAR_LENGTH(id_value) = ?",
        {DbValue(TableTag(key)), DbValue(ColumnTag(key)), DbValue(std::to_string(width))});
    std::int64_t largest = 0;
    for (const DbResult* r : {&inTable, &reserved})
        for (const DbRow& row : r->rows)
            if (row.at(0))
                if (auto n = mask.Match(*row.at(0)))
                    largest = std::max(largest, *n);
    return largest;
}

// Whether the key column holds `value` in any row (a key is unique whatever the filter).
bool InTable(DbConnection& conn, const ResolvedKey& key, const std::string& value)
{
    return !conn.Execute("SELECT 1 FROM " + QuoteName(key.table) + " WHERE " +
                             QuoteName(key.column) + " = ? LIMIT 1",
                         {DbValue(value)})
                .rows.empty();
}

// Whether the table may have taken a committed change in the second `handedOutAt` or later.
// MariaDB keeps the last change to the second, in memory: none after a restart or before the
// first change, which counts as a change only when the hand-out came before the server's start.
bool ChangedSince(DbConnection& conn, const ResolvedKey& key, const DbValue& handedOutAt,
                  bool handedOutSinceStart)
{
    DbResult r = conn.Execute("SELECT UPDATE_TIME IS NULL, UPDATE_TIME >= ? FROM "
                              "information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                              "TABLE_NAME = ?",
                              {handedOutAt, DbValue(key.table)});
    if (r.rows.empty())
        return true;
    if (r.rows[0].at(0) == DbValue("1"))
        return !handedOutSinceStart;
    return r.rows[0].at(1) != DbValue("0");
}

// An id given back earlier that fits the mask and is still unused, taken off the freed list.
std::optional<std::string> TakeFreed(DbConnection& conn, DbConnection& ids, const ResolvedKey& key,
                                     const IdMask& mask)
{
    DbResult freed = ids.Execute("SELECT id_value FROM marlox_id_freed WHERE table_name = ? AND "
                                 "key_field = ? ORDER BY id_value LIMIT 1000",
                                 {DbValue(TableTag(key)), DbValue(ColumnTag(key))});
    for (const DbRow& row : freed.rows) {
        const std::string value = row.at(0).value_or("");
        if (!mask.Match(value))
            continue;
        if (ids.Execute("DELETE FROM marlox_id_freed WHERE table_name = ? AND key_field = ? AND "
                        "id_value = ?",
                        {DbValue(TableTag(key)), DbValue(ColumnTag(key)), DbValue(value)})
                .affectedRows == 0)
            continue;  // another client took it
        if (!InTable(conn, key, value))
            return value;
    }
    return std::nullopt;
}

// The next number past every one handed out under the mask, claimed for this caller alone: the
// counter only goes up. On its first use the counter starts past the numbers the column and the
// reservations show, since earlier ones may have been handed out before.
std::int64_t ClaimNext(DbConnection& conn, DbConnection& ids, const ResolvedKey& key,
                       const IdMask& mask, std::string_view maskText, const std::string& where)
{
    const DbValue table(TableTag(key)), column(ColumnTag(key)), maskKey(std::string{maskText});
    for (int attempt = 0; attempt < kIdGenerationAttempts; ++attempt) {
        DbResult counter = ids.Execute("SELECT last_number FROM marlox_id_counter WHERE "
                                       "table_name = ? AND key_field = ? AND id_mask = ?",
                                       {table, column, maskKey});
        if (counter.rows.empty()) {
            const std::int64_t start =
                LargestShown(conn, ids, key, mask, where, mask.Format(0).size());
            try {
                ids.Execute("INSERT INTO marlox_id_counter (table_name, key_field, id_mask, "
                            "last_number) VALUES (?, ?, ?, ?)",
                            {table, column, maskKey, DbValue(std::to_string(start))});
            } catch (const DbError& e) {
                if (e.Code() != kDuplicateKeyError && !IsContention(e))
                    throw;  // another client made it first
            }
            continue;
        }
        const std::int64_t last = ToInt64(counter.rows[0][0]);
        if (last >= mask.Largest())
            throw IdRequestError("Every id of mask " + std::string(maskText) + " has been handed " +
                                 "out for " + key.table + "." + key.column);
        // Only one client's update still finds the old value.
        if (ids.Execute("UPDATE marlox_id_counter SET last_number = ? WHERE table_name = ? AND "
                        "key_field = ? AND id_mask = ? AND last_number = ?",
                        {DbValue(std::to_string(last + 1)), table, column, maskKey,
                         DbValue(std::to_string(last))})
                .affectedRows == 1)
            return last + 1;
    }
    throw IdRequestError("Too many clients are generating ids for " + key.table + "." + key.column +
                         " at once; try again.");
}

// `count` ids of the key under the mask, reserved.
std::vector<std::string> HandOut(DbConnection& conn, DbConnection& ids, const ResolvedKey& key,
                                 const IdMask& mask, const std::string& maskKey,
                                 const std::string& where, int count, const std::string& account)
{
    const DbValue table(TableTag(key)), column(ColumnTag(key)), holder(account);
    std::vector<std::string> handedOut;
    handedOut.reserve(static_cast<std::size_t>(count));
    if (mask.IsInteger()) {
        // One range past every value and reservation, reserved in one statement: all of it or,
        // when another client took a number of it meanwhile, none, and the range moves on.
        for (int attempt = 0; attempt < kIdGenerationAttempts; ++attempt) {
            const std::int64_t first = NextInteger(conn, ids, key, where);
            if (first > INT64_MAX - count)
                throw IdRequestError("No integer id left in " + key.table + "." + key.column);
            std::string sql = "INSERT INTO marlox_id_reservation (table_name, key_field, id_value, "
                              "id_number, reserved_for) VALUES ";
            std::vector<DbValue> params;
            params.reserve(static_cast<std::size_t>(count) * 5);
            for (int i = 0; i < count; ++i) {
                const std::string value = mask.Format(first + i);
                sql += i ? ",(?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?)";
                params.insert(params.end(), {table, column, DbValue(value),
                                             DbValue(std::to_string(first + i)), holder});
            }
            try {
                ids.Execute(sql, params);
            } catch (const DbError& e) {
                if (e.Code() != kDuplicateKeyError && !IsContention(e))
                    throw;
                continue;  // another client took a number of the range
            }
            for (int i = 0; i < count; ++i)
                handedOut.push_back(mask.Format(first + i));
            return handedOut;
        }
        throw IdRequestError("Too many clients are generating ids for " + key.table + "." +
                             key.column + " at once; try again.");
    }
    for (int attempt = 0; attempt < kIdGenerationAttempts * count &&
                          handedOut.size() < static_cast<std::size_t>(count);
         ++attempt) {
        std::int64_t candidate = 0;
        std::string value;
        if (auto freed = TakeFreed(conn, ids, key, mask)) {
            value = std::move(*freed);
            candidate = *mask.Match(value);
        } else {
            candidate = ClaimNext(conn, ids, key, mask, maskKey, where);
            value = mask.Format(candidate);
            if (InTable(conn, key, value))
                continue;  // written by hand meanwhile: the counter has moved past it
        }
        try {
            ids.Execute(
                "INSERT INTO marlox_id_reservation (table_name, key_field, id_value, "
                "id_number, reserved_for) VALUES (?, ?, ?, ?, ?)",
                {table, column, DbValue(value), DbValue(std::to_string(candidate)), holder});
            handedOut.push_back(std::move(value));
        } catch (const DbError& e) {
            if (e.Code() != kDuplicateKeyError && !IsContention(e))
                throw;  // another client took it: next candidate
        }
    }
    if (handedOut.size() == static_cast<std::size_t>(count))
        return handedOut;
    throw IdRequestError("Too many clients are generating ids for " + key.table + "." + key.column +
                         " at once; try again.");
}

}  // namespace

std::optional<IdMask> IdMask::Parse(std::string_view text)
{
    if (text.empty() || text.size() > kMaxLength || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    IdMask mask;
    if (text == "I" || text == "i") {
        mask.integer_ = true;
        return mask;
    }
    mask.pattern_ = std::string(text);
    for (char& c : mask.pattern_) {
        if (c == 'x')
            c = 'X';
        if (c == 'X')
            ++mask.digits_;
    }
    if (mask.digits_ == 0 || mask.digits_ > kMaxDigits)
        return std::nullopt;
    return mask;
}

std::int64_t IdMask::Largest() const noexcept
{
    std::int64_t n = 0;
    for (int i = 0; i < digits_; ++i)
        n = n * 10 + 9;
    return n;
}

std::string IdMask::Format(std::int64_t n) const
{
    if (integer_)
        return std::to_string(n);
    std::string digits = std::to_string(n);
    if (digits.size() < static_cast<std::size_t>(digits_))
        digits.insert(0, digits_ - digits.size(), '0');
    std::string out = pattern_;
    std::size_t next = 0;
    for (char& c : out)
        if (c == 'X')
            c = digits[next++];
    return out;
}

std::optional<std::int64_t> IdMask::Match(std::string_view value) const
{
    if (integer_) {
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc() || end != value.data() + value.size())
            return std::nullopt;
        return n;
    }
    if (value.size() != pattern_.size())
        return std::nullopt;
    std::int64_t n = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (pattern_[i] == 'X') {
            if (value[i] < '0' || value[i] > '9')
                return std::nullopt;
            n = n * 10 + (value[i] - '0');
        } else if (value[i] != pattern_[i]) {
            return std::nullopt;
        }
    }
    return n;
}

std::vector<std::string> GenerateIds(DbConnection& conn, DbConnection& ids,
                                     const IdRequest& request, int count, const IdScope& scope)
{
    if (count < 1 || count > kMaxIdCount)
        throw IdRequestError("Ids are handed out 1 to " + std::to_string(kMaxIdCount) +
                             " at a time, not " + std::to_string(count) + ".");
    const std::string_view maskText = TrimControls(request.fieldMask);
    auto mask = IdMask::Parse(maskText);
    if (!mask)
        throw IdRequestError("Invalid id mask: " + std::string(maskText));
    if (!TrimControls(request.constList).empty())
        throw IdRequestError(
            "Constant lists of id masks are not supported; put the constant into the mask.");
    const std::string where = ConditionClause(request.filterCondition);

    // Housekeeping through the age index only, so it never waits on the key's live reservations;
    // losing a race here costs nothing.
    try {
        ids.Execute("DELETE FROM marlox_id_reservation WHERE reserved_at < NOW() - INTERVAL 1 DAY "
                    "LIMIT 1000");
    } catch (const DbError& e) {
        if (!IsContention(e))
            throw;
    }

    std::string maskKey(maskText);
    for (char& c : maskKey)
        c = c == 'x' ? 'X' : c;
    return WithKey(
        conn, request.tableName, request.keyFieldName, scope, [&](const ResolvedKey& key) {
            return HandOut(conn, ids, key, *mask, maskKey, where, count, request.account);
        });
}

std::string GenerateId(DbConnection& conn, DbConnection& ids, const IdRequest& request,
                       const IdScope& scope)
{
    return GenerateIds(conn, ids, request, 1, scope).front();
}

IdReturn FreeUnusedId(DbConnection& conn, DbConnection& ids, std::string_view tableName,
                      std::string_view keyFieldName, std::string_view idToFree,
                      std::string_view account, const IdScope& scope)
{
    const std::string text(TrimControls(idToFree));
    return WithKey(conn, tableName, keyFieldName, scope, [&](const ResolvedKey& key) {
        const DbValue table(TableTag(key)), column(ColumnTag(key)), value(text),
            holder{std::string(account)};
        DbResult reserved = ids.Execute(
            "SELECT reserved_at, reserved_at > NOW() - INTERVAL (SELECT VARIABLE_VALUE FROM "
            "information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'UPTIME') SECOND, "
            "reserved_for IS NOT NULL AND reserved_for = ? FROM marlox_id_reservation WHERE "
            "table_name = ? AND key_field = ? AND id_value = ?",
            {holder, table, column, value});
        if (reserved.rows.empty())
            return IdReturn::NotHandedOut;
        // Only the account it was handed to may give it back: another one could otherwise hand
        // the id out a second time while its holder still saves with it.
        if (reserved.rows[0].at(2) != DbValue("1"))
            return IdReturn::OtherAccount;
        // A row saved with the id and deleted again leaves only the table's change time behind.
        if (InTable(conn, key, text) ||
            ChangedSince(conn, key, reserved.rows[0].at(0), reserved.rows[0].at(1) == DbValue("1")))
            return IdReturn::MayBeUsed;
        if (ids.Execute("DELETE FROM marlox_id_reservation WHERE table_name = ? AND key_field = ? "
                        "AND id_value = ? AND reserved_for = ?",
                        {table, column, value, holder})
                .affectedRows == 0)
            return IdReturn::NotHandedOut;  // given back by another request meanwhile
        ids.Execute("INSERT IGNORE INTO marlox_id_freed (table_name, key_field, id_value) "
                    "VALUES (?, ?, ?)",
                    {table, column, value});
        return IdReturn::TakenBack;
    });
}

std::vector<std::string> FreeUnusedIds(DbConnection& conn, DbConnection& ids,
                                       std::string_view tableName, std::string_view keyFieldName,
                                       std::span<const std::string> idsToFree,
                                       std::string_view account, const IdScope& scope)
{
    if (idsToFree.size() > static_cast<std::size_t>(kMaxIdCount))
        throw IdRequestError("Ids are given back 1 to " + std::to_string(kMaxIdCount) +
                             " at a time, not " + std::to_string(idsToFree.size()) + ".");
    // Ids one statement reads or gives back.
    constexpr std::size_t kIdsPerStatement = 500;
    std::vector<std::string> texts;
    for (const std::string& id : idsToFree)
        if (const std::string_view text = TrimControls(id); !text.empty())
            texts.emplace_back(text);
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    std::vector<std::string> takenBack;
    WithKey(conn, tableName, keyFieldName, scope, [&](const ResolvedKey& key) {
        takenBack.clear();
        const DbValue table(TableTag(key)), column(ColumnTag(key)), holder{std::string(account)};
        // Whether the table changed since a hand-out, by the hand-out's time: one look per time.
        std::map<std::pair<DbValue, bool>, bool> changed;
        for (std::size_t at = 0; at < texts.size(); at += kIdsPerStatement) {
            const std::span<const std::string> chunk(texts.data() + at,
                                                     std::min(kIdsPerStatement, texts.size() - at));
            std::string marks;
            std::vector<DbValue> values;
            for (const std::string& text : chunk) {
                marks += marks.empty() ? "?" : ",?";
                values.emplace_back(text);
            }
            std::vector<DbValue> params{holder, table, column};
            params.insert(params.end(), values.begin(), values.end());
            const DbResult reserved = ids.Execute(
                "SELECT id_value, reserved_at, reserved_at > NOW() - INTERVAL (SELECT "
                "VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = "
                "'UPTIME') SECOND, reserved_for IS NOT NULL AND reserved_for = ? FROM "
                "marlox_id_reservation WHERE table_name = ? AND key_field = ? AND id_value IN (" +
                    marks + ")",
                params);
            // Each id in its table, compared as InTable compares it (the column's collation).
            std::string inTable;
            std::vector<DbValue> pairs;
            for (const DbValue& value : values) {
                inTable += (inTable.empty() ? "SELECT ? FROM DUAL WHERE EXISTS (SELECT 1 FROM "
                                            : " UNION ALL SELECT ? FROM DUAL WHERE EXISTS "
                                              "(SELECT 1 FROM ") +
                           QuoteName(key.table) + " WHERE " + QuoteName(key.column) + " = ?)";
                pairs.insert(pairs.end(), {value, value});
            }
            std::set<std::string> used;
            for (const DbRow& row : conn.Execute(inTable, pairs).rows)
                used.insert(row.at(0).value_or(""));
            std::vector<DbValue> free;
            for (const DbRow& row : reserved.rows) {
                const std::string id = row.at(0).value_or("");
                if (row.at(3) != DbValue("1") || used.count(id))
                    continue;
                const auto when = std::make_pair(row.at(1), row.at(2) == DbValue("1"));
                auto found = changed.find(when);
                if (found == changed.end())
                    found = changed.emplace(when, ChangedSince(conn, key, when.first, when.second))
                                .first;
                if (!found->second)
                    free.emplace_back(id);
            }
            if (free.empty())
                continue;
            marks.clear();
            for (std::size_t i = 0; i < free.size(); ++i)
                marks += i == 0 ? "?" : ",?";
            params.assign({table, column, holder});
            params.insert(params.end(), free.begin(), free.end());
            // Only what this statement deleted is given back: another request may have been first.
            const DbResult deleted = ids.Execute(
                "DELETE FROM marlox_id_reservation WHERE table_name = ? AND key_field = ? AND "
                "reserved_for = ? AND id_value IN (" +
                    marks + ") RETURNING id_value",
                params);
            if (deleted.rows.empty())
                continue;
            std::string rows;
            params.clear();
            for (const DbRow& row : deleted.rows) {
                rows += rows.empty() ? "(?,?,?)" : ",(?,?,?)";
                params.insert(params.end(), {table, column, row.at(0)});
                takenBack.push_back(row.at(0).value_or(""));
            }
            ids.Execute("INSERT IGNORE INTO marlox_id_freed (table_name, key_field, id_value) "
                        "VALUES " +
                            rows,
                        params);
        }
        return 0;
    });
    // In the order given.
    std::vector<std::string> ordered;
    std::set<std::string> back(takenBack.begin(), takenBack.end());
    for (const std::string& id : idsToFree)
        if (std::string text(TrimControls(id)); back.erase(text) != 0)
            ordered.push_back(std::move(text));
    return ordered;
}

std::optional<KeyCache::Key> KeyCache::Find(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    auto it = keys_.find(name);
    if (it == keys_.end())
        return std::nullopt;
    return it->second;
}

void KeyCache::Keep(const std::string& name, Key key)
{
    std::lock_guard lock(mutex_);
    if (keys_.size() >= kMaxEntries)
        keys_.clear();
    keys_.insert_or_assign(name, std::move(key));
}

void KeyCache::Forget(const std::string& name)
{
    std::lock_guard lock(mutex_);
    keys_.erase(name);
}

std::size_t KeyCache::Size() const
{
    std::lock_guard lock(mutex_);
    return keys_.size();
}

}  // namespace marlox
