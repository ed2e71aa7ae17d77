#pragma once
// Record and dataset writes against one table of the catalogue: every column is a catalogue
// column written back-quoted, every value is bound. The SQL conditions the client sends with a
// write ("FilterCondition", "Condition") are SQL text by contract and go into the WHERE clause in
// brackets, as one prepared statement (a second statement behind a ';' is refused by MariaDB).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "appserver/data/SqlRunner.h"
#include "appserver/records/Catalogue.h"
#include "link/dataset/DataSetCore.h"

namespace marlox {

/// One column and the value to write into it.
struct ColumnValue {
    const ColumnInfo* column;
    SqlParam value;
};

/// How a dataset record becomes column values.
enum class NullFields {
    Write,  ///< a null field writes NULL
    Skip,   ///< a null field is left out (the column keeps its value, or takes its default)
};

/// What to do with a dataset field that names no column of the table.
enum class UnknownFields {
    Refuse,  ///< DataError(NotFound)
    Ignore,  ///< left out (deltas of datasets read through joins)
};

/// A field value as a bound value of its field's type.
SqlParam ParamOfField(const TFieldDef& def, const TFieldValue& value);

/// The column values of one dataset record. Throws DataError(NotFound) for a field that names no
/// column when `unknown` is Refuse.
std::vector<ColumnValue> ValuesOfRecord(const TableInfo& table, const TFieldDefs& fields,
                                        std::span<const TFieldValue> values, NullFields nulls,
                                        UnknownFields unknown = UnknownFields::Refuse);

/// The column values of a record parcel: one goods per column (ParamFromGoods). Throws
/// DataError(NotFound) for a goods that names no column, DataError(BadRequest) for a goods that
/// cannot be bound.
std::vector<ColumnValue> ValuesOfParcel(const TableInfo& table, const TVelParcel& record);

/// INSERT of one row; returns the AUTO_INCREMENT value it made (0 when none). With no values the
/// row takes every column's default. Throws DbError.
std::uint64_t InsertRow(DbConnection& conn, const TableInfo& table,
                        std::span<const ColumnValue> values);

/// UPDATE of the rows matching `condition` (SQL text; empty: every row) and the bound key
/// values; returns the rows changed. Throws DataError(BadRequest) for an empty value list.
std::uint64_t UpdateRows(DbConnection& conn, const TableInfo& table,
                         std::span<const ColumnValue> values, std::string_view condition,
                         std::span<const ColumnValue> keys = {});

/// DELETE of the rows matching `condition` (SQL text, must not be empty after trimming).
std::uint64_t DeleteWhere(DbConnection& conn, const TableInfo& table, std::string_view condition);

/// " WHERE (condition)" or "" for an empty condition; a leading "WHERE" of the text is dropped.
std::string ConditionClause(std::string_view condition);

/// The catalogue columns of a key list ("a;b" or "a,b"). Throws DataError(NotFound) for a name
/// that is no column, DataError(BadRequest) for an empty list.
std::vector<const ColumnInfo*> KeyColumns(const TableInfo& table, std::string_view keyFieldList);

/// How a change log is matched against the table.
struct DeltaOptions {
    std::vector<const ColumnInfo*> keys;  ///< columns that find a record's row
    bool strict = false;  ///< every original value must match, and exactly one row must
};

/// What applying a change log did.
struct DeltaCounts {
    std::size_t inserted = 0, modified = 0, deleted = 0;
};

/// Applies a change-log packet's records to the table, in order (the caller holds the
/// transaction). Inserted records are inserted (null fields take the column defaults), deleted
/// ones deleted and modified ones get their changed columns, each found by its original key
/// values (and, when strict, by every original value but byte blocks). Throws DataError(BadRequest)
/// for a packet that is no change log or a key field missing from it, DataError(NotFound) when a
/// strict record matches no row or several (a conflict), DbError.
DeltaCounts ApplyDelta(DbConnection& conn, const TableInfo& table,
                       const detail::TPacketContents& delta, const DeltaOptions& options);

/// The one table a "SELECT ... FROM table [WHERE ...]" statement reads; nothing for a statement of
/// another shape (joins, several tables, sub-queries in FROM).
std::optional<std::string> SingleTableOf(std::string_view select);

}  // namespace marlox
