#pragma once
// The database's own catalogue as the record tasks see it: a table name or column name that a
// request carries is used only after it was found here, and then in the catalogue's spelling,
// back-quoted. Nothing a request sends becomes an identifier in SQL text any other way.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appserver/db/MariaDb.h"

namespace marlox {

/// One column of a table, as information_schema describes it.
struct ColumnInfo {
    std::string name;      ///< the catalogue's spelling
    std::string dataType;  ///< lower-case type name: "int", "varchar", "longblob" ...
    bool nullable = false;
    bool autoIncrement = false;
    bool primaryKey = false;
};

/// A table (or view) of the request's database with its columns in order.
struct TableInfo {
    std::string name;  ///< the catalogue's spelling
    std::vector<ColumnInfo> columns;

    /// The column named `name` without regard to case; nullptr when the table has none.
    const ColumnInfo* Find(std::string_view name) const noexcept;
    /// The primary-key columns in table order (empty when the table has no primary key).
    std::vector<const ColumnInfo*> PrimaryKey() const;
    /// The AUTO_INCREMENT column, or nullptr.
    const ColumnInfo* AutoIncrement() const noexcept;
};

/// Longest table or column name MariaDB allows.
inline constexpr std::size_t kMaxIdentifierLength = 64;

/// The table `name` of the connection's current schema, or nothing when there is no such table
/// or view. Names match without regard to case; a name longer than kMaxIdentifierLength or
/// holding a NUL is never found. Tables that belong to the server itself (its accounts, schema
/// records and id reservations) are never found either: requests cannot address them through
/// the record tasks. Throws DbError when the catalogue cannot be read.
std::optional<TableInfo> FindTable(DbConnection& conn, std::string_view name);

/// Whether `name` is one of the server's own tables (see FindTable).
bool IsServerTable(std::string_view name) noexcept;

}  // namespace marlox
