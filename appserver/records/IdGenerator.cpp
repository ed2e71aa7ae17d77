#include "appserver/records/IdGenerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

#include "appserver/records/Catalogue.h"
#include "appserver/records/RecordWrites.h"
#include "link/core/VelStrUtils.h"

namespace marlox {

namespace {

constexpr std::array<std::string_view, 5> kIntegerTypes = {"tinyint", "smallint", "mediumint",
                                                           "int", "bigint"};

struct ResolvedKey {
    std::string table;   // catalogue spelling
    std::string column;  // catalogue spelling
    bool integerColumn = false;
    std::string tableTag;  // how reservations name them: lower case
    std::string columnTag;
};

ResolvedKey Resolve(DbConnection& conn, std::string_view tableName, std::string_view keyFieldName)
{
    const std::string_view tableText = TrimControls(tableName);
    auto table = FindTable(conn, tableText);
    if (!table)
        throw IdRequestError("Unknown table: " + std::string(tableText));
    const std::string_view keyText = TrimControls(keyFieldName);
    const ColumnInfo* key = table->Find(keyText);
    if (!key)
        throw IdRequestError("Unknown column " + std::string(keyText) + " in table " + table->name);
    ResolvedKey r;
    r.table = table->name;
    r.column = key->name;
    r.integerColumn =
        std::find(kIntegerTypes.begin(), kIntegerTypes.end(), key->dataType) != kIntegerTypes.end();
    r.tableTag = AsciiLowerText(table->name);
    r.columnTag = AsciiLowerText(key->name);
    return r;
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
    DbResult inTable =
        conn.Execute("SELECT MAX(" + expr + ") FROM " + QuoteName(key.table) + where);
    DbResult reserved = ids.Execute(
        "SELECT MAX(id_number) FROM marlox_id_reservation WHERE table_name = ? AND key_field = ?",
        {DbValue(key.tableTag), DbValue(key.columnTag)});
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
        {DbValue(key.tableTag), DbValue(key.columnTag), DbValue(std::to_string(width))});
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

// When the table last took a committed change (MariaDB keeps it to the second, in memory: null
// after a restart or before the first change).
DbValue TableChangedAt(DbConnection& conn, const ResolvedKey& key)
{
    DbResult r = conn.Execute("SELECT UPDATE_TIME FROM information_schema.TABLES WHERE "
                              "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?",
                              {DbValue(key.table)});
    return r.rows.empty() ? DbValue() : r.rows[0].at(0);
}

// An id given back earlier that fits the mask and is still unused, taken off the freed list.
std::optional<std::string> TakeFreed(DbConnection& conn, DbConnection& ids, const ResolvedKey& key,
                                     const IdMask& mask)
{
    DbResult freed = ids.Execute("SELECT id_value FROM marlox_id_freed WHERE table_name = ? AND "
                                 "key_field = ? ORDER BY id_value LIMIT 1000",
                                 {DbValue(key.tableTag), DbValue(key.columnTag)});
    for (const DbRow& row : freed.rows) {
        const std::string value = row.at(0).value_or("");
        if (!mask.Match(value))
            continue;
        if (ids.Execute("DELETE FROM marlox_id_freed WHERE table_name = ? AND key_field = ? AND "
                        "id_value = ?",
                        {DbValue(key.tableTag), DbValue(key.columnTag), DbValue(value)})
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
    const DbValue table(key.tableTag), column(key.columnTag), maskKey(std::string{maskText});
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
                                     const IdRequest& request, int count)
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
    const ResolvedKey key = Resolve(conn, request.tableName, request.keyFieldName);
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
    // Read before the ids exist anywhere: a save of them can only come later.
    const DbValue changedAt = TableChangedAt(conn, key);
    const DbValue table(key.tableTag), column(key.columnTag);
    std::vector<std::string> handedOut;
    handedOut.reserve(static_cast<std::size_t>(count));
    if (mask->IsInteger()) {
        // One range past every value and reservation, reserved in one statement: all of it or,
        // when another client took a number of it meanwhile, none, and the range moves on.
        for (int attempt = 0; attempt < kIdGenerationAttempts; ++attempt) {
            const std::int64_t first = NextInteger(conn, ids, key, where);
            if (first > INT64_MAX - count)
                throw IdRequestError("No integer id left in " + key.table + "." + key.column);
            std::string sql = "INSERT INTO marlox_id_reservation (table_name, key_field, id_value, "
                              "id_number, table_changed_at) VALUES ";
            std::vector<DbValue> params;
            params.reserve(static_cast<std::size_t>(count) * 5);
            for (int i = 0; i < count; ++i) {
                const std::string value = mask->Format(first + i);
                sql += i ? ",(?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?)";
                params.insert(params.end(), {table, column, DbValue(value),
                                             DbValue(std::to_string(first + i)), changedAt});
            }
            try {
                ids.Execute(sql, params);
            } catch (const DbError& e) {
                if (e.Code() != kDuplicateKeyError && !IsContention(e))
                    throw;
                continue;  // another client took a number of the range
            }
            for (int i = 0; i < count; ++i)
                handedOut.push_back(mask->Format(first + i));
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
        if (auto freed = TakeFreed(conn, ids, key, *mask)) {
            value = std::move(*freed);
            candidate = *mask->Match(value);
        } else {
            candidate = ClaimNext(conn, ids, key, *mask, maskKey, where);
            value = mask->Format(candidate);
            if (InTable(conn, key, value))
                continue;  // written by hand meanwhile: the counter has moved past it
        }
        try {
            ids.Execute(
                "INSERT INTO marlox_id_reservation (table_name, key_field, id_value, "
                "id_number, table_changed_at) VALUES (?, ?, ?, ?, ?)",
                {table, column, DbValue(value), DbValue(std::to_string(candidate)), changedAt});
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

std::string GenerateId(DbConnection& conn, DbConnection& ids, const IdRequest& request)
{
    return GenerateIds(conn, ids, request, 1).front();
}

IdReturn FreeUnusedId(DbConnection& conn, DbConnection& ids, std::string_view tableName,
                      std::string_view keyFieldName, std::string_view idToFree)
{
    const ResolvedKey key = Resolve(conn, tableName, keyFieldName);
    const std::string text(TrimControls(idToFree));
    const DbValue table(key.tableTag), column(key.columnTag), value(text);
    DbResult reserved = ids.Execute("SELECT table_changed_at FROM marlox_id_reservation WHERE "
                                    "table_name = ? AND key_field = ? AND id_value = ?",
                                    {table, column, value});
    if (reserved.rows.empty())
        return IdReturn::NotHandedOut;
    // A row saved with the id and deleted again leaves the table's change time behind.
    if (InTable(conn, key, text) || TableChangedAt(conn, key) != reserved.rows[0].at(0))
        return IdReturn::MayBeUsed;
    if (ids.Execute("DELETE FROM marlox_id_reservation WHERE table_name = ? AND key_field = ? AND "
                    "id_value = ?",
                    {table, column, value})
            .affectedRows == 0)
        return IdReturn::NotHandedOut;  // given back by another request meanwhile
    ids.Execute("INSERT IGNORE INTO marlox_id_freed (table_name, key_field, id_value) "
                "VALUES (?, ?, ?)",
                {table, column, value});
    return IdReturn::TakenBack;
}

}  // namespace marlox
