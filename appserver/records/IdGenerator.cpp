#include "appserver/records/IdGenerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <vector>

#include "appserver/records/Catalogue.h"
#include "appserver/records/RecordText.h"
#include "appserver/records/RecordWrites.h"

namespace marlox {

namespace {

constexpr std::array<std::string_view, 5> kIntegerTypes = {"tinyint", "smallint", "mediumint",
                                                           "int", "bigint"};

std::string Lowered(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct ResolvedKey {
    std::string table;   // catalogue spelling
    std::string column;  // catalogue spelling
    bool integerColumn = false;
    std::string tableTag;  // how reservations name them: lower case
    std::string columnTag;
};

ResolvedKey Resolve(DbConnection& conn, std::string_view tableName, std::string_view keyFieldName)
{
    const std::string_view tableText = TrimBlanks(tableName);
    auto table = FindTable(conn, tableText);
    if (!table)
        throw IdRequestError("Unknown table: " + std::string(tableText));
    const std::string_view keyText = TrimBlanks(keyFieldName);
    const ColumnInfo* key = table->Find(keyText);
    if (!key)
        throw IdRequestError("Unknown column " + std::string(keyText) + " in table " + table->name);
    ResolvedKey r;
    r.table = table->name;
    r.column = key->name;
    r.integerColumn =
        std::find(kIntegerTypes.begin(), kIntegerTypes.end(), key->dataType) != kIntegerTypes.end();
    r.tableTag = Lowered(table->name);
    r.columnTag = Lowered(key->name);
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

// The smallest number from 1 whose text under the mask is neither in the column nor reserved.
std::int64_t SmallestFree(DbConnection& conn, DbConnection& ids, const ResolvedKey& key,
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

    // With n values taken, the answer lies in 1 .. n + 1.
    std::vector<bool> taken(inTable.rows.size() + reserved.rows.size() + 2, false);
    auto mark = [&](const DbValue& v) {
        if (!v)
            return;
        auto n = mask.Match(*v);
        if (n && *n >= 0 && static_cast<std::uint64_t>(*n) < taken.size())
            taken[static_cast<std::size_t>(*n)] = true;
    };
    for (const DbRow& r : inTable.rows)
        mark(r.at(0));
    for (const DbRow& r : reserved.rows)
        mark(r.at(0));
    std::size_t n = 1;
    while (taken[n])
        ++n;
    return static_cast<std::int64_t>(n);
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

std::string GenerateId(DbConnection& conn, DbConnection& ids, const IdRequest& request)
{
    const std::string_view maskText = TrimBlanks(request.fieldMask);
    auto mask = IdMask::Parse(maskText);
    if (!mask)
        throw IdRequestError("Invalid id mask: " + std::string(maskText));
    if (!TrimBlanks(request.constList).empty())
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

    for (int attempt = 0; attempt < kIdGenerationAttempts; ++attempt) {
        const std::int64_t candidate =
            mask->IsInteger() ? NextInteger(conn, ids, key, where)
                              : SmallestFree(conn, ids, key, *mask, where, mask->Format(0).size());
        if (!mask->IsInteger() && candidate > mask->Largest())
            throw IdRequestError("Every id of mask " + std::string(maskText) + " is taken in " +
                                 key.table + "." + key.column);
        std::string value = mask->Format(candidate);
        try {
            ids.Execute("INSERT INTO marlox_id_reservation (table_name, key_field, id_value, "
                        "id_number) VALUES (?, ?, ?, ?)",
                        {DbValue(key.tableTag), DbValue(key.columnTag), DbValue(value),
                         DbValue(std::to_string(candidate))});
            return value;
        } catch (const DbError& e) {
            if (e.Code() != kDuplicateKeyError && !IsContention(e))
                throw;  // another client took it: next candidate
        }
    }
    throw IdRequestError("Too many clients are generating ids for " + key.table + "." + key.column +
                         " at once; try again.");
}

void FreeUnusedId(DbConnection& conn, DbConnection& ids, std::string_view tableName,
                  std::string_view keyFieldName, std::string_view idToFree)
{
    const ResolvedKey key = Resolve(conn, tableName, keyFieldName);
    ids.Execute(
        "DELETE FROM marlox_id_reservation WHERE table_name = ? AND key_field = ? AND id_value = ?",
        {DbValue(key.tableTag), DbValue(key.columnTag),
         DbValue(std::string(TrimBlanks(idToFree)))});
}

}  // namespace marlox
