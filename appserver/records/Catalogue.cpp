/*
 * Resolves a name a request carries against the current schema's catalogue and builds a TableInfo
 * with its columns in ordinal order. FindTable refuses server-owned names, then queries
 * information_schema twice: once for the table, once for its columns. TableInfo's helpers then
 * answer column questions from that snapshot without further queries.
 */
#include "appserver/records/Catalogue.h"

#include <algorithm>
#include <array>

#include "link/core/VelStrUtils.h"

namespace marlox {

namespace {

// Tables the server keeps for itself in every application database.
constexpr std::array<std::string_view, 2> kServerTables = {"server_account", "marlox_schema"};
constexpr std::string_view kServerTablePrefix = "marlox_";

}  // namespace

bool IsServerTable(std::string_view name) noexcept
{
    // The prefix test comes first, so any name starting with it is refused even when the fixed
    // list lacks it.
    if (StartsWithText(name, kServerTablePrefix))
        return true;
    return std::any_of(kServerTables.begin(), kServerTables.end(),
                       [&](std::string_view t) { return SameText(t, name); });
}

const ColumnInfo* TableInfo::Find(std::string_view wanted) const noexcept
{
    for (const ColumnInfo& c : columns)
        if (SameText(c.name, wanted))
            return &c;
    return nullptr;
}

std::vector<const ColumnInfo*> TableInfo::PrimaryKey() const
{
    std::vector<const ColumnInfo*> key;
    // The pointers point into columns, so they stay valid only while that vector is neither
    // resized nor destroyed.
    for (const ColumnInfo& c : columns)
        if (c.primaryKey)
            key.push_back(&c);
    return key;
}

const ColumnInfo* TableInfo::AutoIncrement() const noexcept
{
    for (const ColumnInfo& c : columns)
        if (c.autoIncrement)
            return &c;
    return nullptr;
}

std::optional<TableInfo> FindTable(DbConnection& conn, std::string_view name)
{
    // These names are refused before any query is sent, since no catalogue entry could match them.
    if (name.empty() || name.size() > kMaxIdentifierLength ||
        name.find('\0') != std::string_view::npos)
        return std::nullopt;
    if (IsServerTable(name))
        return std::nullopt;

    const std::string wanted(name);
    DbResult tables = conn.Execute("SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                                   "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?",
                                   {DbValue(wanted)});
    // The comparison above follows the catalogue's collation; insist on a case-blind exact match.
    auto hit = std::find_if(tables.rows.begin(), tables.rows.end(),
                            [&](const DbRow& r) { return r[0] && SameText(*r[0], name); });
    if (hit == tables.rows.end())
        return std::nullopt;

    TableInfo table;
    // The catalogue's spelling replaces the request's, so the column query and later SQL use the
    // stored name.
    table.name = *(*hit)[0];
    DbResult cols =
        conn.Execute("SELECT COLUMN_NAME, LOWER(DATA_TYPE), IS_NULLABLE, EXTRA, COLUMN_KEY FROM "
                     "information_schema.COLUMNS "
                     "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION",
                     {DbValue(table.name)});
    for (const DbRow& r : cols.rows) {
        ColumnInfo c;
        c.name = r[0].value_or("");
        c.dataType = r[1].value_or("");
        c.nullable = r[2].value_or("") == "YES";
        // EXTRA may hold several keywords, so it is searched rather than compared.
        c.autoIncrement = r[3].value_or("").find("auto_increment") != std::string::npos;
        c.primaryKey = r[4].value_or("") == "PRI";
        table.columns.push_back(std::move(c));
    }
    // A table for which no column rows come back counts as not found.
    if (table.columns.empty())
        return std::nullopt;
    return table;
}

}  // namespace marlox
