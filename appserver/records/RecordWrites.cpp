/*
 * Turns dataset records, request parcels and change logs into column/value lists tied to catalogue
 * columns, and runs parameterized INSERT, UPDATE and DELETE statements built from them. Column
 * names go through QuoteName, and each value is pushed onto a bound-parameter vector in the order
 * its '?' is written. Builders that share one vector must therefore run in statement order. Client
 * condition text passes through ConditionClause, which wraps it in brackets, and key matches use
 * '<=>'. ApplyDelta walks a change log record by record, pairs the original and new values of
 * modified rows, and when strict counts and locks the matching rows first.
 */
#include "appserver/records/RecordWrites.h"

#include <algorithm>
#include <cctype>

#include "appserver/data/DataErrors.h"
#include "link/core/VelStrUtils.h"

namespace marlox {

namespace {

// Builds "`a` = ?, `b` = ?" for the SET list, pushing each value onto `bound` as its placeholder
// is written; an empty span yields "" and binds nothing.
std::string JoinAssignments(std::span<const ColumnValue> values, std::vector<SqlParam>& bound)
{
    std::string out;
    for (const ColumnValue& v : values) {
        if (!out.empty())
            out += ", ";
        out += QuoteName(v.column->name) + " = ?";
        bound.push_back(v.value);
    }
    return out;
}

// "`a` <=> ? AND `b` <=> ?": NULL matches NULL, as a dataset's key values do.
std::string MatchClause(std::span<const ColumnValue> keys, std::vector<SqlParam>& bound)
{
    std::string out;
    for (const ColumnValue& k : keys) {
        if (!out.empty())
            out += " AND ";
        out += QuoteName(k.column->name) + " <=> ?";
        bound.push_back(k.value);
    }
    return out;
}

// Combines the client condition and the key match into one WHERE. Example: condition "a > 1" with
// key id gives " WHERE (a > 1) AND `id` <=> ?"; no condition gives " WHERE `id` <=> ?"; no keys
// give only the condition clause, which is "" for an empty condition. Only key values are bound
// here, so this must run after anything that binds earlier placeholders.
std::string WhereOf(std::string_view condition, std::span<const ColumnValue> keys,
                    std::vector<SqlParam>& bound)
{
    std::string where = ConditionClause(condition);
    if (keys.empty())
        return where;
    const std::string match = MatchClause(keys, bound);
    return where.empty() ? " WHERE " + match : where + " AND " + match;
}

bool IsBytes(const TFieldDef& def)
{
    return KindOfFieldType(def.DataType) == TFieldKind::Bytes;
}

// Marked noreturn so callers can use the found column right after the check without another
// branch.
[[noreturn]] void UnknownColumn(const TableInfo& table, std::string_view name)
{
    throw DataError(DataStep::NotFound,
                    "Unknown column " + std::string(name) + " in table " + table.name + ".");
}

}  // namespace

// Picks the bound kind from the value's variant alternative, and for text and floating values also
// from the field's declared type. A null value returns a default-constructed SqlParam, and a bool
// becomes integer 1 or 0. Text of a Decimal-kind field binds as Decimal, and other text binds as
// Text.
SqlParam ParamOfField(const TFieldDef& def, const TFieldValue& value)
{
    SqlParam p;
    if (IsNullValue(value))
        return p;
    if (auto* b = std::get_if<bool>(&value))
        return SqlParam::Integer(*b ? 1 : 0);
    if (auto* i = std::get_if<std::int64_t>(&value))
        return SqlParam::Integer(*i);
    if (auto* bytes = std::get_if<TBytes>(&value)) {
        p.kind = SqlParam::Kind::Bytes;
        p.s.assign(bytes->begin(), bytes->end());
        return p;
    }
    if (auto* s = std::get_if<std::string>(&value)) {
        p.kind = KindOfFieldType(def.DataType) == TFieldKind::Decimal ? SqlParam::Kind::Decimal
                                                                      : SqlParam::Kind::Text;
        p.s = *s;
        return p;
    }
    // A value that reaches this point is read as a double, and std::get throws
    // std::bad_variant_access for any other alternative. Date, time and date-time/timestamp fields
    // bind it as Date, Time or DateTime, and any other field type binds it as Float.
    p.f = std::get<double>(value);
    switch (def.DataType) {
    case TFieldType::ftDate:
        p.kind = SqlParam::Kind::Date;
        break;
    case TFieldType::ftTime:
        p.kind = SqlParam::Kind::Time;
        break;
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp:
        p.kind = SqlParam::Kind::DateTime;
        break;
    default:
        p.kind = SqlParam::Kind::Float;
        break;
    }
    return p;
}

// Walks the field definitions by index, pairing field i with values[i]. The unknown-column test
// comes before the null test, so with Refuse even a null field that names no column throws.
std::vector<ColumnValue> ValuesOfRecord(const TableInfo& table, const TFieldDefs& fields,
                                        std::span<const TFieldValue> values, NullFields nulls,
                                        UnknownFields unknown)
{
    std::vector<ColumnValue> out;
    for (int i = 0; i < fields.Count(); ++i) {
        const TFieldDef& def = fields[i];
        const ColumnInfo* column = table.Find(def.Name);
        if (!column) {
            if (unknown == UnknownFields::Ignore)
                continue;
            UnknownColumn(table, def.Name);
        }
        // A values span shorter than the field list gives the trailing fields a
        // default-constructed value.
        const TFieldValue& v =
            static_cast<std::size_t>(i) < values.size() ? values[i] : TFieldValue{};
        if (IsNullValue(v) && nulls == NullFields::Skip)
            continue;
        out.push_back({column, ParamOfField(def, v)});
    }
    return out;
}

// Each goods must name a catalogue column, and no column may appear twice. Repeats are found by
// comparing resolved column pointers, so two names that Find maps to the same column also count as
// a repeat.
std::vector<ColumnValue> ValuesOfParcel(const TableInfo& table, const TVelParcel& record)
{
    std::vector<ColumnValue> out;
    for (int i = 0; i < record.GoodsCount(); ++i) {
        const std::string name = record.GetGoodsName(i);
        const ColumnInfo* column = table.Find(name);
        if (!column)
            UnknownColumn(table, name);
        if (std::any_of(out.begin(), out.end(),
                        [&](const ColumnValue& v) { return v.column == column; }))
            throw DataError(DataStep::BadRequest, "Column " + column->name + " is given twice.");
        out.push_back({column, ParamFromGoods(record, name)});
    }
    return out;
}

// Example: "  where id = 3 " trims to "where id = 3". Its first five characters match "where" by
// SameText and a whitespace follows, so the rest trims to "id = 3" and the result is " WHERE (id =
// 3)". The brackets keep an OR inside the condition from binding to key matches appended with AND.
std::string ConditionClause(std::string_view condition)
{
    std::string_view c = TrimControls(condition);
    if (c.size() > 6 && SameText(c.substr(0, 5), "where") &&
        std::isspace(static_cast<unsigned char>(c[5])))
        c = TrimControls(c.substr(6));
    if (c.empty())
        return {};
    // Runs after the empty test, so only a non-empty condition is passed to
    // RefuseReachingOtherSessions before it enters the statement text.
    RefuseReachingOtherSessions(c);
    return " WHERE (" + std::string(c) + ")";
}

// Names and placeholders grow side by side, so two values give "(`a`, `b`) VALUES (?, ?)" with
// both values bound in that order.
std::uint64_t InsertRow(DbConnection& conn, const TableInfo& table,
                        std::span<const ColumnValue> values)
{
    std::string names, marks;
    std::vector<SqlParam> bound;
    for (const ColumnValue& v : values) {
        if (!names.empty()) {
            names += ", ";
            marks += ", ";
        }
        names += QuoteName(v.column->name);
        marks += "?";
        bound.push_back(v.value);
    }
    const std::string sql =
        "INSERT INTO " + QuoteName(table.name) + " (" + names + ") VALUES (" + marks + ")";
    return RunBound(conn, sql, bound).insertId;
}

std::uint64_t UpdateRows(DbConnection& conn, const TableInfo& table,
                         std::span<const ColumnValue> values, std::string_view condition,
                         std::span<const ColumnValue> keys)
{
    if (values.empty())
        throw DataError(DataStep::BadRequest, "The record holds no column to write.");
    std::vector<SqlParam> bound;
    // JoinAssignments binds the SET values before WhereOf binds the key values, matching
    // placeholder order; swapping these calls would bind values to the wrong columns.
    std::string sql = "UPDATE " + QuoteName(table.name) + " SET " + JoinAssignments(values, bound);
    sql += WhereOf(condition, keys, bound);
    return RunBound(conn, sql, bound).affectedRows;
}

std::uint64_t DeleteWhere(DbConnection& conn, const TableInfo& table, std::string_view condition)
{
    const std::string where = ConditionClause(condition);
    // A blank condition is refused, so this never issues a DELETE without a WHERE.
    if (where.empty())
        throw DataError(DataStep::BadRequest, "A delete needs a condition.");
    return RunBound(conn, "DELETE FROM " + QuoteName(table.name) + where, {}).affectedRows;
}

// Splits at every ';' or ',', trims each piece, skips empty ones and keeps the first occurrence of
// each column. Example: "id; name,,id" gives the columns id and name, in that order.
std::vector<const ColumnInfo*> KeyColumns(const TableInfo& table, std::string_view keyFieldList)
{
    std::vector<const ColumnInfo*> keys;
    std::string_view rest = keyFieldList;
    while (!rest.empty()) {
        const std::size_t cut = rest.find_first_of(";,");
        const std::string_view name = TrimControls(rest.substr(0, cut));
        // With no separator left, the last piece is the whole rest of the text, and rest becomes
        // empty to end the loop.
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        if (name.empty())
            continue;
        const ColumnInfo* column = table.Find(name);
        if (!column)
            UnknownColumn(table, name);
        if (std::find(keys.begin(), keys.end(), column) == keys.end())
            keys.push_back(column);
    }
    if (keys.empty())
        throw DataError(DataStep::BadRequest, "The key field list is empty.");
    return keys;
}

DeltaCounts ApplyDelta(DbConnection& conn, const TableInfo& table,
                       const detail::TPacketContents& delta, const DeltaOptions& options)
{
    if (!delta.delta)
        throw DataError(DataStep::BadRequest, "The delta data is no change log.");
    if (options.keys.empty())
        throw DataError(DataStep::BadRequest, "No key columns to find the changed rows by.");
    const TFieldDefs& fields = delta.fields;
    // keyFields[k] is the delta's field index of options.keys[k]; matchOf relies on these two
    // vectors staying parallel.
    std::vector<int> keyFields;
    for (const ColumnInfo* k : options.keys) {
        const int index = fields.IndexOf(k->name);
        if (index < 0)
            throw DataError(DataStep::BadRequest,
                            "The delta data has no key field " + k->name + ".");
        keyFields.push_back(index);
    }

    // The WHERE of a modified or deleted record: its original key values, and when strict every
    // original value of the table's columns (byte blocks aside).
    auto matchOf = [&](const std::vector<TFieldValue>& original) {
        std::vector<ColumnValue> match;
        for (std::size_t k = 0; k < keyFields.size(); ++k)
            match.push_back(
                {options.keys[k], ParamOfField(fields[keyFields[k]], original[keyFields[k]])});
        if (!options.strict)
            return match;
        // Strict matching adds every other field that names a table column, skipping byte fields
        // and fields already used as keys, so each column appears once in the match.
        for (int i = 0; i < fields.Count(); ++i) {
            const ColumnInfo* column = table.Find(fields[i].Name);
            if (!column || IsBytes(fields[i]))
                continue;
            if (std::find(keyFields.begin(), keyFields.end(), i) != keyFields.end())
                continue;
            match.push_back({column, ParamOfField(fields[i], original[i])});
        }
        return match;
    };
    // Strict matching: exactly one row, locked until the transaction ends.
    auto requireOne = [&](const std::vector<ColumnValue>& match) {
        if (!options.strict)
            return;
        // COUNT(*) with FOR UPDATE both checks the match and locks the rows it finds, so the
        // DELETE or UPDATE that follows acts on rows held until the caller's transaction ends.
        std::vector<SqlParam> bound;
        const std::string sql = "SELECT COUNT(*) FROM " + QuoteName(table.name) + " WHERE " +
                                MatchClause(match, bound) + " FOR UPDATE";
        SqlOutcome found = RunBound(conn, sql, bound);
        const TFieldValue& n = found.results.at(0).rows.at(0).at(0);
        const auto* count = std::get_if<std::int64_t>(&n);
        // A count that is not a 64-bit integer is reported as 0 matching rows.
        if (!count || *count != 1)
            throw DataError(
                DataStep::NotFound,
                "The record changed by another user: " + std::to_string(count ? *count : 0) +
                    " rows of " + table.name + " match it instead of one.");
    };

    DeltaCounts counts;
    const auto& records = delta.records;
    for (std::size_t r = 0; r < records.size(); ++r) {
        const detail::TRecord& rec = records[r];
        switch (rec.status) {
        case TUpdateStatus::usInserted: {
            auto values =
                ValuesOfRecord(table, fields, rec.values, NullFields::Skip, UnknownFields::Ignore);
            InsertRow(conn, table, values);
            ++counts.inserted;
            break;
        }
        case TUpdateStatus::usDeleted: {
            auto match = matchOf(rec.values);
            requireOne(match);
            std::vector<SqlParam> bound;
            // Without strict, the match holds only the key values, so every row with those keys is
            // deleted.
            RunBound(conn,
                     "DELETE FROM " + QuoteName(table.name) + " WHERE " + MatchClause(match, bound),
                     bound);
            ++counts.deleted;
            break;
        }
        case TUpdateStatus::usUnmodified: {
            // The original values of a modified record; its new values follow.
            if (r + 1 >= records.size() || records[r + 1].status != TUpdateStatus::usModified)
                throw DataError(DataStep::BadRequest,
                                "The delta data holds original values without new ones.");
            // Consumes the usModified record, so the loop's own increment moves past the whole
            // pair.
            const detail::TRecord& now = records[++r];
            std::vector<ColumnValue> changed;
            for (int i = 0; i < fields.Count(); ++i) {
                const ColumnInfo* column = table.Find(fields[i].Name);
                // Only fields whose new value differs from the original are written. A pair with
                // no change still runs the strict check and counts as modified, but issues no
                // UPDATE.
                if (!column || now.values[i] == rec.values[i])
                    continue;
                changed.push_back({column, ParamOfField(fields[i], now.values[i])});
            }
            auto match = matchOf(rec.values);
            requireOne(match);
            if (!changed.empty())
                UpdateRows(conn, table, changed, {}, match);
            ++counts.modified;
            break;
        }
        // Reached only for an usModified record that does not directly follow an usUnmodified one.
        case TUpdateStatus::usModified:
            throw DataError(DataStep::BadRequest,
                            "The delta data holds new values without the original ones.");
        }
    }
    return counts;
}

// Example: "SELECT * FROM `Orders` WHERE id=1" gives the words select, *, from, `Orders`, where,
// id, =, 1 and returns "orders". "select a from t x" and "select * from db.t" return nothing,
// because "x" and "." follow the table word.
std::optional<std::string> SingleTableOf(std::string_view select)
{
    // Words of the statement, lower-cased, outside quoted text; a quoted word keeps its quotes.
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (!word.empty())
            words.push_back(std::move(word));
        word.clear();
    };
    for (std::size_t i = 0; i < select.size(); ++i) {
        const char c = select[i];
        if (c == '\'' || c == '"' || c == '`') {
            flush();
            std::size_t end = select.find(c, i + 1);
            // An unterminated quote leaves the statement unreadable, so nothing is returned.
            if (end == std::string_view::npos)
                return std::nullopt;
            // The quoted text, quotes included, becomes one word and is not lower-cased here.
            words.emplace_back(select.substr(i, end - i + 1));
            i = end;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
                   c == '*' || static_cast<unsigned char>(c) >= 0x80) {
            word += AsciiLower(c);
        } else {
            flush();
            // Whitespace only separates words; any other character becomes a word of its own, such
            // as ",", "(" or ".".
            if (!std::isspace(static_cast<unsigned char>(c)))
                words.emplace_back(1, c);
        }
    }
    flush();
    if (words.empty() || words[0] != "select")
        return std::nullopt;
    auto from = std::find(words.begin(), words.end(), "from");
    if (from == words.end() || from + 1 == words.end())
        return std::nullopt;
    std::string table = *(from + 1);
    if (table.size() >= 2 && table.front() == '`') {
        // A back-quoted name loses its quotes and is lower-cased like an unquoted word.
        table = AsciiLowerText(table.substr(1, table.size() - 2));
    }
    // A "(" starts a sub-query, and a single- or double-quoted word is a string rather than a
    // table name.
    if (table.empty() || table == "(" || table.front() == '\'' || table.front() == '"')
        return std::nullopt;
    // Nothing but WHERE, ORDER, GROUP, LIMIT, HAVING, FOR or the end may follow the table name
    // (an alias or a join would make the target ambiguous).
    static const std::vector<std::string> kAfter = {"where",  "order", "group", "limit",
                                                    "having", "for",   ";"};
    if (from + 2 != words.end() &&
        std::find(kAfter.begin(), kAfter.end(), *(from + 2)) == kAfter.end())
        return std::nullopt;
    // Lower-cased: the catalogue look-up ignores case.
    return table;
}

}  // namespace marlox
