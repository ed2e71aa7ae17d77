#pragma once
// Runs the client's SQL on a session and reads what it returns as dataset fields and values.
//
// Statements run as the client sends them, once they read as one statement of a kind the server
// runs (see RefuseClientStatement). ":name" parameters are bound as values of a prepared
// statement (never spliced into the text), each from the goods of that name in the request's
// parameter parcel; a statement without parameters runs as text, so that every statement form
// MariaDB knows (CALL with several results, SHOW ...) works.
//
// Result columns become dataset fields by their MariaDB type:
//   TINYINT ftShortint (UNSIGNED ftByte), SMALLINT ftSmallint (ftWord), MEDIUMINT ftInteger,
//   INT ftInteger (ftLongWord), BIGINT ftLargeint, YEAR ftSmallint, BIT(1) ftBoolean,
//   BIT(n) ftLargeint, FLOAT ftSingle, DOUBLE ftFloat,
//   DECIMAL ftFMTBcd with EnableFMTBCD, else ftBCD with EnableBCD, else ftFloat,
//   DATE ftDate, TIME ftTime, DATETIME and TIMESTAMP ftDateTime (the zero date reads as null),
//   CHAR/VARCHAR/ENUM/SET ftString (size in characters), BINARY/VARBINARY ftBytes/ftVarBytes,
//   TEXT/JSON ftMemo, BLOB/GEOMETRY ftBlob, a NULL-typed column ftString.
// Repeated column names get "_1", "_2" ... appended; an empty name becomes "Column<n>".
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "appserver/data/SqlText.h"
#include "appserver/db/MariaDb.h"
#include "link/dataset/DataPacket.h"
#include "link/dataset/FieldValue.h"
#include "link/parcel/VelParcel.h"

namespace marlox {

/// How DECIMAL columns become fields (the request's "EnableBCD" and "EnableFMTBCD").
struct ColumnOptions {
    bool enableBCD = false;
    bool enableFMTBCD = false;
};

/// One result set as dataset fields and rows.
struct ResultTable {
    TFieldDefs fields;
    std::vector<std::vector<TFieldValue>> rows;
};

/// What a statement did.
struct SqlOutcome {
    std::vector<ResultTable> results;  ///< result sets in order (none for a plain write)
    std::uint64_t affectedRows = 0;    ///< rows changed (found, for UPDATE) by the statement
    std::uint64_t insertId = 0;        ///< AUTO_INCREMENT value of its insert, else 0
};

/// Runs one statement. `params` holds the named parameters (may be null: then the statement
/// must name none). Throws DataError (BadRequest: a parameter without a value or of a type that
/// cannot be bound) and DbError (the database refused it; the session's link broke: the session
/// is marked broken).
SqlOutcome RunSql(DbConnection& conn, std::string_view sql, const TVelParcel* params,
                  const ColumnOptions& options = {});

/// As RunSql, without collecting: `onFields` is called once per result set, `onRow` for each of
/// its rows (values in field order). Used where rows go straight into a packet.
void RunSqlStreaming(DbConnection& conn, std::string_view sql, const TVelParcel* params,
                     const ColumnOptions& options,
                     const std::function<void(const TFieldDefs&)>& onFields,
                     const std::function<void(std::vector<TFieldValue>&&)>& onRow,
                     std::uint64_t* affectedRows = nullptr);

/// As RunSqlStreaming, for rows that go into dataset packets: `onFields` is called once per
/// result set and returns the writer its rows are added to (null: they are read past), `onRow`
/// after each row added. Rows read as text go into the writer value by value, without being
/// held as values in between. Throws as RunSql, and EDataSetError for a value the writer refuses.
void RunSqlIntoPackets(DbConnection& conn, std::string_view sql, const TVelParcel* params,
                       const ColumnOptions& options,
                       const std::function<TPacketWriter*(const TFieldDefs&)>& onFields,
                       const std::function<void()>& onRow);

/// As RunSql for a statement whose rows nobody reads: they are read past one at a time and never
/// kept, so a large result holds no more than its longest row. Returns the rows the statement
/// changed. Throws as RunSql.
std::uint64_t RunSqlPast(DbConnection& conn, std::string_view sql, const TVelParcel* params,
                         const ColumnOptions& options = {});

/// How the session reads statement text: its server's version, and no backslash escapes (the
/// sessions run with NO_BACKSLASH_ESCAPES).
SqlDialect DialectOf(DbConnection& conn);

/// Throws DataError(NotAllowed) for a client statement the server does not run: one that
/// StatementAllowed refuses (inside a transaction when the session has one open) or that names
/// the process list. RunSql and RunSqlStreaming check every statement with it.
void RefuseClientStatement(DbConnection& conn, std::string_view sql);

/// Throws DataError(NotAllowed) for client text that names the process list; for the conditions
/// that callers put into statements of their own.
void RefuseReachingOtherSessions(std::string_view sql);

/// A value bound to a '?' placeholder.
struct SqlParam {
    enum class Kind {
        Null,
        Int,
        UInt,
        Float,
        Text,
        Bytes,
        DateTime,
        Date,
        Time,
        Decimal
    };
    Kind kind = Kind::Null;
    std::int64_t i = 0;   ///< Int
    std::uint64_t u = 0;  ///< UInt
    double f = 0;         ///< Float; DateTime, Date and Time as a TDateTime
    std::string s;        ///< Text (UTF-8), Bytes, Decimal (decimal text)

    static SqlParam Null() { return {}; }
    static SqlParam Integer(std::int64_t v)
    {
        SqlParam p;
        p.kind = Kind::Int;
        p.i = v;
        return p;
    }
    static SqlParam Text(std::string v)
    {
        SqlParam p;
        p.kind = Kind::Text;
        p.s = std::move(v);
        return p;
    }
};

/// The goods of that name as a bound value: integer and boolean goods as integers, Single, Real,
/// Double and Extended as floats, Currency as decimal text, DateTime, Date and Time as such,
/// AnsiString converted from the parcel's code page to UTF-8, string as it is, binary as bytes,
/// a null goods as NULL. Throws DataError(BadRequest) for a missing goods, an unknown type or
/// AnsiString text that does not convert.
SqlParam ParamFromGoods(const TVelParcel& parcel, std::string_view name);

/// Runs a statement with '?' placeholders bound, in order, to `values`. For the server's own
/// statements. Throws as RunSql.
SqlOutcome RunBound(DbConnection& conn, std::string_view sql, const std::vector<SqlParam>& values,
                    const ColumnOptions& options = {});

/// A field value as text: integers in decimal, floats in their shortest exact form, decimals as
/// they are, date-times "yyyy-mm-dd hh:nn:ss" (a date field without the time, a time field
/// without the date), booleans "1"/"0", bytes as they are; null as "".
std::string FieldValueText(const TFieldDef& def, const TFieldValue& value);

}  // namespace marlox
