/*
 * Runs SQL against a MariaDB or MySQL session through the C client library and turns what comes
 * back into field definitions and row values. Run chooses the path: text without named parameters
 * goes to RunText over the text protocol, text with named parameters is rewritten to placeholders
 * and goes to RunPrepared over the binary protocol. Both run inside Guarded, which decides whether
 * the session is reset, kept or closed after a failure. Results reach the caller through Sinks:
 * onFields once per result set, then onRow per row, or, for text rows with packTo set, straight
 * into a packet writer. The public entry points differ only in the sinks they build, and
 * RefuseClientStatement screens statement text before it is run.
 */
#include "appserver/data/SqlRunner.h"

#include <errmsg.h>
#include <mysql.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "appserver/data/DataErrors.h"
#include "appserver/data/SqlText.h"
#include "link/core/CodePage.h"
#include "link/core/DateTime.h"
#include "link/dataset/FieldConvert.h"

namespace marlox {
namespace {

// Compared with MYSQL_FIELD::charsetnr in DefOf to tell byte columns (BLOB, BINARY, VARBINARY)
// from text columns of the same wire type.
constexpr unsigned kBinaryCharset = 63;
constexpr unsigned kResultCharMaxBytes = 4;  // utf8mb4, the character set of every session
// Bytes first given to each string or blob column of a prepared result; a longer value is fetched
// again at its full length in ReadStmtResult.
constexpr unsigned long kFirstBuffer = 256;

// Deleters for unique_ptr, so a statement or result is released on every way out, throws included.
struct StmtCloser {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResultFreer {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

// Reads the session's last error, marks the connection broken when IsClientError says the code
// comes from the client side (a lost or failed link), and throws it as DbError.
[[noreturn]] void FailConn(DbConnection& conn)
{
    MYSQL* h = conn.Native();
    const unsigned code = mysql_errno(h);
    if (IsClientError(code))
        conn.MarkBroken();
    throw DbError(code, mysql_error(h));
}

// Statement errors are thrown the same way, but the statement's own error code and text are used
// once the session-level case above is ruled out.
[[noreturn]] void FailStmt(DbConnection& conn, MYSQL_STMT* stmt)
{
    // An error packet that arrives among the rows (a statement stopped by its time limit) is
    // left on the session, not on the statement.
    if (mysql_stmt_errno(stmt) == 0 && mysql_errno(conn.Native()) != 0)
        FailConn(conn);
    const unsigned code = mysql_stmt_errno(stmt);
    if (IsClientError(code))
        conn.MarkBroken();
    throw DbError(code, mysql_stmt_error(stmt));
}

// ---- Columns ----------------------------------------------------------------------------

/// How one result column is read.
struct Column {
    // The definition handed to the sinks; its Name is made unique within the result set in
    // ColumnsOf.
    TFieldDef def;
    TFieldKind kind = TFieldKind::Text;  ///< the kind of def.DataType, looked up once
    // The wire type, which picks the reading path in ConvertText, ResultBinds and ReadStmtResult
    // independently of def.DataType.
    enum_field_types type = MYSQL_TYPE_NULL;
    bool isUnsigned = false;
};

// These four groups decide how ResultBinds binds a column and how ReadStmtResult reads it; YEAR
// counts as an integer, DECIMAL and BIT fall to the string buffer.
bool IsIntegerType(enum_field_types t)
{
    return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_INT24 ||
           t == MYSQL_TYPE_LONG || t == MYSQL_TYPE_LONGLONG || t == MYSQL_TYPE_YEAR;
}
bool IsFloatType(enum_field_types t)
{
    return t == MYSQL_TYPE_FLOAT || t == MYSQL_TYPE_DOUBLE;
}
bool IsTimeType(enum_field_types t)
{
    return t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_NEWDATE || t == MYSQL_TYPE_TIME ||
           t == MYSQL_TYPE_DATETIME || t == MYSQL_TYPE_TIMESTAMP;
}
bool IsBlobType(enum_field_types t)
{
    return t == MYSQL_TYPE_TINY_BLOB || t == MYSQL_TYPE_BLOB || t == MYSQL_TYPE_MEDIUM_BLOB ||
           t == MYSQL_TYPE_LONG_BLOB || t == MYSQL_TYPE_JSON || t == MYSQL_TYPE_GEOMETRY;
}

// Sizes above INT_MAX become 0 instead of wrapping negative; a reported length of 4294967295 gives
// 0, while 1020 stays 1020.
int ClampSize(unsigned long v)
{
    return v > static_cast<unsigned long>(std::numeric_limits<int>::max()) ? 0
                                                                           : static_cast<int>(v);
}

// Maps a column's wire type, UNSIGNED flag and character set to a field type, and for strings and
// decimals a size. Unsigned LONGLONG still maps to ftLargeint, so values above INT64_MAX are
// refused later in FromInteger.
TFieldDef DefOf(const MYSQL_FIELD& f, const ColumnOptions& options)
{
    TFieldDef d;
    const bool uns = (f.flags & UNSIGNED_FLAG) != 0;
    const bool binary = f.charsetnr == kBinaryCharset;
    switch (f.type) {
    case MYSQL_TYPE_TINY:
        d.DataType = uns ? TFieldType::ftByte : TFieldType::ftShortint;
        break;
    case MYSQL_TYPE_SHORT:
        d.DataType = uns ? TFieldType::ftWord : TFieldType::ftSmallint;
        break;
    case MYSQL_TYPE_INT24:
        d.DataType = TFieldType::ftInteger;
        break;
    case MYSQL_TYPE_LONG:
        d.DataType = uns ? TFieldType::ftLongWord : TFieldType::ftInteger;
        break;
    case MYSQL_TYPE_LONGLONG:
        d.DataType = TFieldType::ftLargeint;
        break;
    case MYSQL_TYPE_YEAR:
        d.DataType = TFieldType::ftSmallint;
        break;
    case MYSQL_TYPE_BIT:
        // BIT(1) reads as a boolean; any wider BIT as a 64-bit integer.
        d.DataType = f.length == 1 ? TFieldType::ftBoolean : TFieldType::ftLargeint;
        break;
    case MYSQL_TYPE_FLOAT:
        d.DataType = TFieldType::ftSingle;
        break;
    case MYSQL_TYPE_DOUBLE:
        d.DataType = TFieldType::ftFloat;
        break;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: {
        // Without either BCD option decimals are read as doubles; with both, FMTBcd wins.
        if (!options.enableFMTBCD && !options.enableBCD) {
            d.DataType = TFieldType::ftFloat;
            break;
        }
        d.DataType = options.enableFMTBCD ? TFieldType::ftFMTBcd : TFieldType::ftBCD;
        // The display length counts the point and, for signed columns, the sign.
        long precision = static_cast<long>(f.length) - (f.decimals > 0 ? 1 : 0) - (uns ? 0 : 1);
        d.Precision = static_cast<int>(std::max<long>(precision, f.decimals > 0 ? f.decimals : 1));
        d.Size = static_cast<int>(f.decimals);
        break;
    }
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        d.DataType = TFieldType::ftDate;
        break;
    case MYSQL_TYPE_TIME:
        d.DataType = TFieldType::ftTime;
        break;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
        d.DataType = TFieldType::ftDateTime;
        break;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
        d.DataType = binary ? TFieldType::ftBlob : TFieldType::ftMemo;
        break;
    case MYSQL_TYPE_JSON:
        d.DataType = TFieldType::ftMemo;
        break;
    case MYSQL_TYPE_GEOMETRY:
        d.DataType = TFieldType::ftBlob;
        break;
    case MYSQL_TYPE_STRING:
        // ENUM and SET columns arrive as MYSQL_TYPE_STRING with their flags and stay text even
        // when the character set looks binary.
        if (binary && !(f.flags & (ENUM_FLAG | SET_FLAG))) {
            d.DataType = TFieldType::ftBytes;
            d.Size = ClampSize(f.length);
        } else {
            d.DataType = TFieldType::ftString;
            // The length is in bytes; rounding up by kResultCharMaxBytes gives characters: a
            // CHAR(10) column reports 40 bytes, and (40 + 3) / 4 = 10.
            d.Size = ClampSize((f.length + kResultCharMaxBytes - 1) / kResultCharMaxBytes);
        }
        break;
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
        if (binary) {
            d.DataType = TFieldType::ftVarBytes;
            d.Size = ClampSize(f.length);
        } else {
            d.DataType = TFieldType::ftString;
            d.Size = ClampSize((f.length + kResultCharMaxBytes - 1) / kResultCharMaxBytes);
        }
        break;
    default:
        d.DataType = TFieldType::ftString;
        break;  // NULL-typed and anything unforeseen
    }
    return d;
}

// A field name of at most kMaxFieldNameBytes bytes, cut at a character boundary.
std::string FieldName(std::string_view name, std::size_t index)
{
    // Unnamed columns get a one-based name: the third column becomes "Column3".
    if (name.empty())
        return "Column" + std::to_string(index + 1);
    if (name.size() <= kMaxFieldNameBytes)
        return std::string(name);
    std::size_t n = kMaxFieldNameBytes;
    // Steps back while name[n] is a UTF-8 continuation byte (10xxxxxx), so the cut falls just
    // before a lead byte and no character is split; name[n] exists because the name is longer than
    // the limit.
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
        --n;
    return std::string(name.substr(0, n));
}

// Builds one Column per field and fills defs in the same order, so column i of every row matches
// defs entry i. A repeated name gets a suffix: two columns named "id" become "id" and "id_1", and
// the suffixed name is cut to the length limit as well.
std::vector<Column> ColumnsOf(const MYSQL_FIELD* fields, unsigned n, const ColumnOptions& options,
                              TFieldDefs& defs)
{
    std::vector<Column> cols(n);
    defs.Clear();
    for (unsigned i = 0; i < n; ++i) {
        const MYSQL_FIELD& f = fields[i];
        cols[i].type = f.type;
        cols[i].isUnsigned = (f.flags & UNSIGNED_FLAG) != 0;
        cols[i].def = DefOf(f, options);
        // The kind is looked up once here so that reading each row needs only c.kind.
        cols[i].kind = *KindOfFieldType(cols[i].def.DataType);
        std::string base = FieldName(std::string_view(f.name, f.name_length), i);
        std::string name = base;
        for (int k = 1; defs.IndexOf(name) >= 0; ++k)
            name = FieldName(base + "_" + std::to_string(k), i);
        cols[i].def.Name = name;
        defs.Add(cols[i].def);
    }
    return cols;
}

// ---- Values -----------------------------------------------------------------------------

[[noreturn]] void BadValue(const Column& c, std::string_view what)
{
    // Thrown with DataStep::Internal, which Guarded treats as a failure that leaves the session
    // closed, unlike BadRequest.
    throw DataError(DataStep::Internal, "Column '" + c.def.Name + "': " + std::string(what));
}

// A TIME becomes a signed fraction of days, days part included: -1:30:00 is 5400 seconds, and 5400
// / 86400 gives -0.0625. A date with all zero parts, or one TryEncodeDateTime refuses, reads as
// null; DATE columns drop any time parts.
TFieldValue FromTimeParts(const Column& c, const MYSQL_TIME& t)
{
    if (c.type == MYSQL_TYPE_TIME || t.time_type == MYSQL_TIMESTAMP_TIME) {
        const double seconds =
            t.day * 86400.0 + t.hour * 3600.0 + t.minute * 60.0 + t.second + t.second_part / 1e6;
        return (t.neg ? -seconds : seconds) / 86400.0;
    }
    if (t.year == 0 && t.month == 0 && t.day == 0)
        return std::monostate{};  // the zero date
    DateTimeParts parts;
    parts.year = static_cast<int>(t.year);
    parts.month = static_cast<int>(t.month);
    parts.day = static_cast<int>(t.day);
    if (c.type != MYSQL_TYPE_DATE && c.type != MYSQL_TYPE_NEWDATE) {
        parts.hour = static_cast<int>(t.hour);
        parts.minute = static_cast<int>(t.minute);
        parts.second = static_cast<int>(t.second);
        parts.millisecond = static_cast<int>(t.second_part / 1000);
    }
    auto value = TryEncodeDateTime(parts);
    if (!value)
        return std::monostate{};  // dates with zero parts have no TDateTime
    return *value;
}

// Reads up to maxDigits leading digits into out and consumes them; false, with nothing consumed,
// when the text does not start with a digit.
bool ReadDigits(std::string_view& s, unsigned long& out, std::size_t maxDigits = 10)
{
    std::size_t n = 0;
    out = 0;
    while (n < s.size() && n < maxDigits && s[n] >= '0' && s[n] <= '9')
        out = out * 10 + (s[n++] - '0');
    s.remove_prefix(n);
    return n > 0;
}

bool Expect(std::string_view& s, char c)
{
    if (s.empty() || s.front() != c)
        return false;
    s.remove_prefix(1);
    return true;
}

// "YYYY-MM-DD[ hh:mm:ss[.ffffff]]" or "[-]h:mm:ss[.ffffff]" as MariaDB's text protocol sends them.
std::optional<MYSQL_TIME> ParseTimeText(std::string_view s, bool timeOnly)
{
    MYSQL_TIME t{};
    unsigned long v = 0;
    if (timeOnly) {
        t.time_type = MYSQL_TIMESTAMP_TIME;
        if (Expect(s, '-'))
            t.neg = 1;
        if (!ReadDigits(s, v))
            return std::nullopt;
        t.hour = static_cast<unsigned>(v);
    } else {
        if (!ReadDigits(s, v, 4))
            return std::nullopt;
        t.year = static_cast<unsigned>(v);
        if (!Expect(s, '-') || !ReadDigits(s, v, 2))
            return std::nullopt;
        t.month = static_cast<unsigned>(v);
        if (!Expect(s, '-') || !ReadDigits(s, v, 2))
            return std::nullopt;
        t.day = static_cast<unsigned>(v);
        t.time_type = MYSQL_TIMESTAMP_DATE;
        if (s.empty())
            return t;
        if (!Expect(s, ' ') && !Expect(s, 'T'))
            return std::nullopt;
        t.time_type = MYSQL_TIMESTAMP_DATETIME;
        if (!ReadDigits(s, v, 2))
            return std::nullopt;
        t.hour = static_cast<unsigned>(v);
    }
    if (!Expect(s, ':') || !ReadDigits(s, v, 2))
        return std::nullopt;
    t.minute = static_cast<unsigned>(v);
    if (!Expect(s, ':') || !ReadDigits(s, v, 2))
        return std::nullopt;
    t.second = static_cast<unsigned>(v);
    if (Expect(s, '.')) {
        // Counts the characters left before reading, so a short fraction is scaled up to
        // microseconds; more than six fraction digits leave text behind, and the check below fails
        // the parse.
        const std::size_t digits = std::min<std::size_t>(s.size(), 6);
        if (!ReadDigits(s, v, 6))
            return std::nullopt;
        for (std::size_t k = digits; k < 6; ++k)
            v *= 10;
        t.second_part = v;
    }
    if (!s.empty())
        return std::nullopt;
    return t;
}

TFieldValue FromInteger(const Column& c, std::int64_t v, std::uint64_t u, bool isUnsigned)
{
    // 9223372036854775807 passes; 18446744073709551615, the unsigned 64-bit maximum, is refused
    // since the values hold signed 64-bit integers only.
    if (isUnsigned && u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        BadValue(c, std::to_string(u) + " is beyond the 64-bit integer range");
    return isUnsigned ? static_cast<std::int64_t>(u) : v;
}

// Reads a column's text as MariaDB's text protocol sends it and hands the value to `to`: a text
// or canonical decimal text as to.Text(view), every other value as to.Value(value).
template <class To>
void ConvertText(const Column& c, std::string_view s, To& to)
{
    const TFieldKind kind = c.kind;
    if (c.type == MYSQL_TYPE_BIT) {
        std::uint64_t bits = 0;
        // The text protocol sends BIT as raw big-endian bytes: the two bytes 0x01 0x02 give 258.
        for (unsigned char b : s)
            bits = (bits << 8) | b;
        if (kind == TFieldKind::Boolean)
            return to.Value(bits != 0);
        return to.Value(static_cast<std::int64_t>(bits));
    }
    switch (kind) {
    case TFieldKind::Integer: {
        if (c.isUnsigned) {
            std::uint64_t u = 0;
            auto r = std::from_chars(s.data(), s.data() + s.size(), u);
            // from_chars must use the whole text; a sign, space or trailing character makes the
            // value refused.
            if (r.ec != std::errc() || r.ptr != s.data() + s.size())
                BadValue(c, "not an integer");
            return to.Value(FromInteger(c, 0, u, true));
        }
        std::int64_t v = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        if (r.ec != std::errc() || r.ptr != s.data() + s.size())
            BadValue(c, "not an integer");
        return to.Value(v);
    }
    case TFieldKind::Float: {
        double d = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), d);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size())
            return to.Value(d);
        // Rare forms (out of range, "inf" ...) go through strtod, which needs a terminated copy.
        std::string text(s);
        char* end = nullptr;
        d = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size())
            BadValue(c, "not a number");
        return to.Value(d);
    }
    case TFieldKind::Decimal: {
        // Decimal text already in canonical form (as MariaDB sends it) goes as it is.
        if (detail::IsCanonicalDecimal(s))
            return to.Text(s);
        auto canonical = detail::CanonicalDecimal(s);
        if (!canonical)
            BadValue(c, "not a decimal");
        return to.Value(std::move(*canonical));
    }
    case TFieldKind::DateTime: {
        // Only TIME columns are parsed as a bare time; DATE, DATETIME and TIMESTAMP text is parsed
        // as a date with optional time.
        auto t = ParseTimeText(s, c.type == MYSQL_TYPE_TIME);
        if (!t)
            BadValue(c, "not a date or time: " + std::string(s));
        return to.Value(FromTimeParts(c, *t));
    }
    case TFieldKind::Boolean:
        // Anything but "0" and the empty text reads as true.
        return to.Value(s != "0" && !s.empty());
    case TFieldKind::Bytes:
        return to.Bytes(s);
    case TFieldKind::Text:
        return to.Text(s);
    }
    // Reached only for a kind none of the cases above names; the value is passed on as text.
    to.Text(s);
}

/// Takes a converted value into a TFieldValue. A text value reuses the string the value already
/// holds, so a row buffer that is filled row after row allocates only for its longest texts.
struct IntoFieldValue {
    TFieldValue& value;
    void Value(TFieldValue&& v) { value = std::move(v); }
    void Text(std::string_view text)
    {
        if (auto* held = std::get_if<std::string>(&value))
            held->assign(text);
        else
            value = std::string(text);
    }
    void Bytes(std::string_view bytes)
    {
        if (auto* held = std::get_if<TBytes>(&value))
            held->assign(bytes.begin(), bytes.end());
        else
            value = TBytes(bytes.begin(), bytes.end());
    }
};

/// Takes a converted value into the record a packet writer has begun.
struct IntoPacket {
    TPacketWriter& writer;
    // Bytes and text both go through PutText; the writer receives the view into the client
    // library's row buffer.
    void Value(TFieldValue&& v) { writer.PutValue(v); }
    void Text(std::string_view text) { writer.PutText(text); }
    /// Bytes go from the session's row into the packet without a copy between.
    void Bytes(std::string_view bytes) { writer.PutText(bytes); }
};

// Converts into a fresh value; used for the long columns fetched again in ReadStmtResult, where no
// reused value is worth keeping.
TFieldValue FromText(const Column& c, const char* p, unsigned long len)
{
    TFieldValue value;
    IntoFieldValue to{value};
    ConvertText(c, std::string_view(p, len), to);
    return value;
}

// Sets `value` from a column's text.
void AssignFromText(TFieldValue& value, const Column& c, const char* p, unsigned long len)
{
    IntoFieldValue to{value};
    ConvertText(c, std::string_view(p, len), to);
}

// ---- Parameters -------------------------------------------------------------------------

/// Buffers behind the MYSQL_BIND array of one statement's parameters.
struct ParamBinds {
    std::vector<MYSQL_BIND> binds;
    std::vector<SqlParam> values;  // kept alive while bound
    std::vector<MYSQL_TIME> times;
    std::vector<unsigned long> lengths;
    std::vector<my_bool> nulls;

    explicit ParamBinds(std::vector<SqlParam> v) : values(std::move(v))
    {
        const std::size_t n = values.size();
        binds.assign(n, MYSQL_BIND{});
        times.assign(n, MYSQL_TIME{});
        lengths.assign(n, 0);
        nulls.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i)
            Bind(i);
    }

    void Bind(std::size_t i)
    {
        SqlParam& v = values[i];
        MYSQL_BIND& b = binds[i];
        switch (v.kind) {
        case SqlParam::Kind::Null:
            b.buffer_type = MYSQL_TYPE_NULL;
            nulls[i] = 1;
            b.is_null = &nulls[i];
            break;
        case SqlParam::Kind::Int:
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            // Points into the SqlParam held in values, not at a copy.
            b.buffer = &v.i;
            break;
        case SqlParam::Kind::UInt:
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &v.u;
            b.is_unsigned = 1;
            break;
        case SqlParam::Kind::Float:
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &v.f;
            break;
        case SqlParam::Kind::Text:
        case SqlParam::Kind::Bytes:
        case SqlParam::Kind::Decimal:
            b.buffer_type = v.kind == SqlParam::Kind::Bytes     ? MYSQL_TYPE_BLOB
                            : v.kind == SqlParam::Kind::Decimal ? MYSQL_TYPE_NEWDECIMAL
                                                                : MYSQL_TYPE_STRING;
            // Text, bytes and decimal text are sent from the string's own buffer with its exact
            // length; no terminator is needed.
            b.buffer = v.s.data();
            lengths[i] = static_cast<unsigned long>(v.s.size());
            b.buffer_length = lengths[i];
            b.length = &lengths[i];
            break;
        case SqlParam::Kind::DateTime:
        case SqlParam::Kind::Date:
        case SqlParam::Kind::Time: {
            MYSQL_TIME& t = times[i];
            b.buffer = &t;
            if (v.kind == SqlParam::Kind::Time) {
                b.buffer_type = MYSQL_TYPE_TIME;
                t.time_type = MYSQL_TIMESTAMP_TIME;
                // Only the part of the day counts: the sign and any whole days are dropped. A
                // fraction giving 45296789 ms binds as 12 h 34 min 56 s and 789000 microseconds.
                double frac = std::fabs(v.f - std::trunc(v.f));
                long long ms = std::llround(frac * kMSecsPerDay);
                t.hour = static_cast<unsigned>(ms / 3'600'000);
                t.minute = static_cast<unsigned>(ms / 60'000 % 60);
                t.second = static_cast<unsigned>(ms / 1000 % 60);
                t.second_part = static_cast<unsigned long>(ms % 1000) * 1000;
                break;
            }
            // Dates and datetimes outside what TryDecodeDateTime decodes are refused as a bad
            // request before anything is sent; a DATE binds no time parts.
            auto parts = TryDecodeDateTime(v.f);
            if (!parts)
                throw DataError(DataStep::BadRequest, "A date parameter is out of range.");
            b.buffer_type = v.kind == SqlParam::Kind::Date ? MYSQL_TYPE_DATE : MYSQL_TYPE_DATETIME;
            t.time_type =
                v.kind == SqlParam::Kind::Date ? MYSQL_TIMESTAMP_DATE : MYSQL_TIMESTAMP_DATETIME;
            t.year = static_cast<unsigned>(parts->year);
            t.month = static_cast<unsigned>(parts->month);
            t.day = static_cast<unsigned>(parts->day);
            if (v.kind == SqlParam::Kind::DateTime) {
                t.hour = static_cast<unsigned>(parts->hour);
                t.minute = static_cast<unsigned>(parts->minute);
                t.second = static_cast<unsigned>(parts->second);
                t.second_part = static_cast<unsigned long>(parts->millisecond) * 1000;
            }
            break;
        }
        }
    }
};

// Reads the value as scaled by 10000 and writes it with four decimals: -12345 gives "-1.2345", 50
// gives "0.0050".
std::string CurrencyText(std::int64_t scaled)
{
    const bool neg = scaled < 0;
    // The magnitude of INT64_MIN does not fit an int64: go through uint64.
    std::uint64_t mag =
        neg ? ~static_cast<std::uint64_t>(scaled) + 1 : static_cast<std::uint64_t>(scaled);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%llu.%04llu", neg ? "-" : "",
                  static_cast<unsigned long long>(mag / 10000),
                  static_cast<unsigned long long>(mag % 10000));
    return buf;
}

// One SqlParam per placeholder name, in the order of names, so the values line up with the
// statement's markers; a missing parcel or a name the parcel lacks is a bad request.
std::vector<SqlParam> ParamsFor(const std::vector<std::string>& names, const TVelParcel* params)
{
    std::vector<SqlParam> out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        if (!params || !params->GoodsExists(name))
            throw DataError(DataStep::BadRequest, "No value for parameter :" + name + ".");
        out.push_back(ParamFromGoods(*params, name));
    }
    return out;
}

// ---- Running ----------------------------------------------------------------------------

struct Sinks {
    const std::function<void(const TFieldDefs&)>& onFields;
    const std::function<void(std::vector<TFieldValue>&&)>& onRow;
    /// Set for rows that go into packets: the text reader puts each row into the writer that
    /// *packTo names after onFields (none: the rows are read past) and then calls *onPacked,
    /// without onRow.
    TPacketWriter* const* packTo = nullptr;
    const std::function<void()>* onPacked = nullptr;
};

/// Reads the rest of a text result into the packet writer (or past it, without one).
void PackTextRows(DbConnection& conn, MYSQL_RES* res, const std::vector<Column>& cols,
                  TPacketWriter* writer, const std::function<void()>& onPacked)
{
    const auto n = static_cast<unsigned>(cols.size());
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        conn.NoteReceived();
        if (!writer)
            continue;
        const unsigned long* lengths = mysql_fetch_lengths(res);
        writer->BeginRow();
        IntoPacket to{*writer};
        for (unsigned i = 0; i < n; ++i) {
            if (row[i])
                ConvertText(cols[i], std::string_view(row[i], lengths[i]), to);
            else
                writer->PutNull();
        }
        writer->EndRow();
        onPacked();
    }
}

// Rows are streamed with mysql_use_result: mysql_fetch_row returns null both at the end and on a
// failure, so the session's error code is checked after each loop to tell them apart.
void ReadTextResult(DbConnection& conn, MYSQL_RES* res, const ColumnOptions& options,
                    const Sinks& sinks)
{
    const unsigned n = mysql_num_fields(res);
    TFieldDefs defs;
    const std::vector<Column> cols = ColumnsOf(mysql_fetch_fields(res), n, options, defs);
    sinks.onFields(defs);
    if (sinks.packTo) {
        PackTextRows(conn, res, cols, *sinks.packTo, *sinks.onPacked);
        if (mysql_errno(conn.Native()) != 0)
            FailConn(conn);
        return;
    }
    // One row buffer for the whole result: a sink that keeps the row moves it away, and the
    // buffer is made anew; one that only reads it leaves it to be overwritten.
    std::vector<TFieldValue> values;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        conn.NoteReceived();
        const unsigned long* lengths = mysql_fetch_lengths(res);
        // After a move the vector is valid but its size is unspecified, so resizing restores n
        // slots before they are filled.
        values.resize(n);
        for (unsigned i = 0; i < n; ++i) {
            if (row[i])
                AssignFromText(values[i], cols[i], row[i], lengths[i]);
            else
                values[i] = std::monostate{};
        }
        sinks.onRow(std::move(values));
    }
    if (mysql_errno(conn.Native()) != 0)
        FailConn(conn);
}

// Runs the text protocol and walks every result the text produces. Each result set goes to the
// sinks; each statement without one overwrites affected and insertId, so the last one wins.
void RunText(DbConnection& conn, std::string_view sql, const ColumnOptions& options,
             const Sinks& sinks, std::uint64_t& affected, std::uint64_t& insertId)
{
    MYSQL* h = conn.Native();
    // A query that leaves nothing in the session spares it the pool's reset, once it has run
    // without a trace; any other statement has the session reset.
    if (!LeavesSessionUnchanged(sql, DialectOf(conn)))
        conn.MarkStateful();
    const std::string text = conn.Limited(sql);
    if (conn.RealQuery(text) != 0)
        FailConn(conn);
    for (;;) {
        std::unique_ptr<MYSQL_RES, ResultFreer> res(mysql_use_result(h));
        if (res) {
            ReadTextResult(conn, res.get(), options, sinks);
        } else if (mysql_field_count(h) != 0) {
            FailConn(conn);
        } else {
            affected = mysql_affected_rows(h);
            insertId = mysql_insert_id(h);
        }
        // The result has to be freed before mysql_next_result moves on; the unique_ptr would only
        // free it at the end of the iteration.
        res.reset();
        // mysql_next_result returns 0 when another result follows, -1 when none does and a
        // positive value on error.
        const int next = mysql_next_result(h);
        if (next < 0) {
            // Warnings stay for the session's next statement to read (SHOW WARNINGS).
            if (mysql_warning_count(h) != 0 || conn.InTransaction())
                conn.MarkStateful();
            return;
        }
        if (next > 0)
            FailConn(conn);
    }
}

/// Output buffers of one prepared statement's result columns.
struct ResultBinds {
    std::vector<MYSQL_BIND> binds;
    std::vector<std::vector<char>> buffers;
    std::vector<std::int64_t> ints;
    std::vector<double> doubles;
    std::vector<MYSQL_TIME> times;
    std::vector<unsigned long> lengths;
    std::vector<my_bool> nulls, errors;

    explicit ResultBinds(const std::vector<Column>& cols)
    {
        const std::size_t n = cols.size();
        binds.assign(n, MYSQL_BIND{});
        buffers.resize(n);
        ints.assign(n, 0);
        doubles.assign(n, 0);
        times.assign(n, MYSQL_TIME{});
        lengths.assign(n, 0);
        nulls.assign(n, 0);
        errors.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            MYSQL_BIND& b = binds[i];
            b.is_null = &nulls[i];
            b.error = &errors[i];
            b.length = &lengths[i];
            const enum_field_types t = cols[i].type;
            if (IsIntegerType(t)) {
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &ints[i];
                b.is_unsigned = cols[i].isUnsigned;
            } else if (IsFloatType(t)) {
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &doubles[i];
            } else if (IsTimeType(t)) {
                b.buffer_type = t == MYSQL_TYPE_TIME ? MYSQL_TYPE_TIME : MYSQL_TYPE_DATETIME;
                b.buffer = &times[i];
            } else {
                buffers[i].resize(kFirstBuffer);
                b.buffer_type = IsBlobType(t) ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
                b.buffer = buffers[i].data();
                b.buffer_length = kFirstBuffer;
            }
        }
    }
};

// Binds the output buffers, announces the fields, then fetches row by row. A truncated row does
// not fail here: its column's length reports the full size, and that column alone is fetched
// again.
void ReadStmtResult(DbConnection& conn, MYSQL_STMT* stmt, MYSQL_RES* meta,
                    const ColumnOptions& options, const Sinks& sinks)
{
    const unsigned n = mysql_num_fields(meta);
    TFieldDefs defs;
    const std::vector<Column> cols = ColumnsOf(mysql_fetch_fields(meta), n, options, defs);
    ResultBinds out(cols);
    if (n > 0 && mysql_stmt_bind_result(stmt, out.binds.data()) != 0)
        FailStmt(conn, stmt);
    sinks.onFields(defs);
    // One row buffer for the whole result, as in ReadTextResult.
    std::vector<TFieldValue> values;
    for (;;) {
        // mysql_stmt_fetch returns 0 for a row, 1 on error and MYSQL_NO_DATA at the end; any other
        // return, such as truncation, is read as a row.
        const int rc = mysql_stmt_fetch(stmt);
        conn.NoteReceived();
        if (rc == MYSQL_NO_DATA)
            break;
        if (rc == 1)
            FailStmt(conn, stmt);
        values.resize(n);
        for (unsigned i = 0; i < n; ++i) {
            if (out.nulls[i]) {
                values[i] = std::monostate{};
                continue;
            }
            const Column& c = cols[i];
            if (IsIntegerType(c.type)) {
                // The same 64 bits are passed both ways; FromInteger uses the unsigned reading
                // only for UNSIGNED columns.
                values[i] = FromInteger(c, out.ints[i], static_cast<std::uint64_t>(out.ints[i]),
                                        c.isUnsigned);
                continue;
            }
            if (IsFloatType(c.type)) {
                values[i] = out.doubles[i];
                continue;
            }
            if (IsTimeType(c.type)) {
                // A DATE bound as DATETIME is cut back to its date in FromTimeParts by the
                // column's own type.
                values[i] = FromTimeParts(c, out.times[i]);
                continue;
            }
            // A 200-byte value fits the 256-byte buffer and is read in place; a 1000-byte one
            // takes the path below with a 1000-byte buffer from offset 0.
            if (out.lengths[i] <= kFirstBuffer) {
                AssignFromText(values[i], c, out.buffers[i].data(), out.lengths[i]);
                continue;
            }
            // Longer than the first buffer: fetch this column again into one of its full size.
            std::vector<char> whole(out.lengths[i]);
            MYSQL_BIND b{};
            unsigned long length = 0;
            b.buffer_type = out.binds[i].buffer_type;
            b.buffer = whole.data();
            b.buffer_length = out.lengths[i];
            b.length = &length;
            if (mysql_stmt_fetch_column(stmt, &b, i, 0) != 0)
                FailStmt(conn, stmt);
            // The min keeps the read inside the buffer should the second fetch report a different
            // length.
            values[i] = FromText(c, whole.data(), std::min<unsigned long>(length, out.lengths[i]));
        }
        sinks.onRow(std::move(values));
    }
}

// Prepares, binds and runs a statement with ? markers over the binary protocol. A marker count
// that differs from the values is a bad request, raised before anything is executed. The loop
// reads each result set or the affected rows of each statement without one, until
// mysql_stmt_next_result reports no more (-1) or an error (positive).
void RunPrepared(DbConnection& conn, std::string_view sql, std::vector<SqlParam> values,
                 const ColumnOptions& options, const Sinks& sinks, std::uint64_t& affected,
                 std::uint64_t& insertId)
{
    conn.MarkStateful();  // a statement with parameters always has the session reset
    std::unique_ptr<MYSQL_STMT, StmtCloser> stmt(mysql_stmt_init(conn.Native()));
    if (!stmt)
        FailConn(conn);
    const std::string text = conn.Limited(sql);
    if (mysql_stmt_prepare(stmt.get(), text.data(), static_cast<unsigned long>(text.size())) != 0)
        FailStmt(conn, stmt.get());
    if (mysql_stmt_param_count(stmt.get()) != values.size())
        throw DataError(DataStep::BadRequest,
                        "The statement takes " +
                            std::to_string(mysql_stmt_param_count(stmt.get())) + " parameters, " +
                            std::to_string(values.size()) + " given.");
    // The values move into ParamBinds, which lives to the end of the function and so past execute.
    ParamBinds in(std::move(values));
    if (!in.binds.empty() && mysql_stmt_bind_param(stmt.get(), in.binds.data()) != 0)
        FailStmt(conn, stmt.get());
    if (mysql_stmt_execute(stmt.get()) != 0)
        FailStmt(conn, stmt.get());
    for (;;) {
        std::unique_ptr<MYSQL_RES, ResultFreer> meta(mysql_stmt_result_metadata(stmt.get()));
        if (meta) {
            // With SERVER_PS_OUT_PARAMS set, this result set carries a procedure's OUT parameters;
            // it is discarded instead of reaching the sinks.
            const bool outParams = (conn.Native()->server_status & SERVER_PS_OUT_PARAMS) != 0;
            if (!outParams)
                ReadStmtResult(conn, stmt.get(), meta.get(), options, sinks);
            else
                mysql_stmt_free_result(stmt.get());
        } else {
            affected = mysql_stmt_affected_rows(stmt.get());
            insertId = mysql_stmt_insert_id(stmt.get());
        }
        const int next = mysql_stmt_next_result(stmt.get());
        if (next != 0) {
            if (next > 0)
                FailStmt(conn, stmt.get());
            return;
        }
    }
}

// Runs `body` and keeps the session only when it is still in step with the server: a failure
// while results were being read (a value that does not convert, a sink that throws) leaves
// unread rows behind, so the session is marked broken and the pool closes it.
template <class Body>
void Guarded(DbConnection& conn, Body&& body)
{
    // Outcome by error: DbError resets the session; a DataError resets it and also closes it
    // unless it is a bad request; any other exception closes it.
    try {
        body();
    } catch (const DbError&) {
        // The server refused: the session is in step (FailConn marks a lost link), and its
        // error stays for the next statement to read (SHOW ERRORS).
        conn.MarkStateful();
        throw;
    } catch (const DataError& e) {
        conn.MarkStateful();
        if (e.Step() != DataStep::BadRequest)
            conn.MarkBroken();
        throw;
    } catch (...) {
        conn.MarkBroken();
        throw;
    }
}

// Named parameters decide the protocol: none means the original text runs as it is; otherwise the
// rewritten text with markers is screened and prepared. Screening and ParamsFor run outside
// Guarded, so their errors leave the session's marks untouched.
void Run(DbConnection& conn, std::string_view sql, const TVelParcel* params,
         const ColumnOptions& options, const Sinks& sinks, std::uint64_t& affected,
         std::uint64_t& insertId)
{
    PlaceholderSql placeholders = ReplaceNamedParameters(sql, DialectOf(conn));
    if (placeholders.names.empty()) {
        RefuseClientStatement(conn, sql);
        Guarded(conn, [&] { RunText(conn, sql, options, sinks, affected, insertId); });
        return;
    }
    RefuseClientStatement(conn, placeholders.text);
    std::vector<SqlParam> values = ParamsFor(placeholders.names, params);
    Guarded(conn, [&] {
        RunPrepared(conn, placeholders.text, std::move(values), options, sinks, affected, insertId);
    });
}

// Thrown as DataStep::NotAllowed with the statement's keyword, to give the refused statement a
// reason.
[[noreturn]] void RefuseBecause(std::string_view why, const std::string& keyword)
{
    throw DataError(DataStep::NotAllowed,
                    "Statement not allowed: " + std::string(why) + " (" + keyword + ").");
}

constexpr std::string_view kReachesOthers =
    "it reaches other database sessions or builds statements at run time";

}  // namespace

SqlDialect DialectOf(DbConnection& conn)
{
    // The server's version number and false, read afresh from the session on each call.
    return SqlDialect{mysql_get_server_version(conn.Native()), false};
}

// Order of checks: statements that reach other sessions (process list, KILL, dynamic SQL, SHOW)
// and file placement are refused even where StatementAllowed would pass them. For anything else
// not allowed, the message explains why: SET STATEMENT, unreadable text, several statements, a
// statement allowed only outside a transaction, or a kind that does not run here at all.
void RefuseClientStatement(DbConnection& conn, std::string_view sql)
{
    const bool inTransaction = conn.InTransaction();
    const SqlStatementInfo s = ClassifyStatement(sql, DialectOf(conn));
    if (NamesProcessList(sql) || s.kind == SqlKind::Kill || s.kind == SqlKind::DynamicSql ||
        s.kind == SqlKind::Show)
        RefuseBecause(kReachesOthers, s.keyword);
    if (s.placesFiles)
        RefuseBecause("DATA DIRECTORY and INDEX DIRECTORY would place table files outside the "
                      "database's own folder",
                      s.keyword);
    if (StatementAllowed(s, inTransaction))
        return;
    if (s.setStatement)
        RefuseBecause("SET STATEMENT would change the limits the server sets", s.keyword);
    switch (s.kind) {
    case SqlKind::Unreadable:
        RefuseBecause("the text does not read as a statement (an unclosed quote or comment, or a "
                      "NUL byte)",
                      s.keyword);
    case SqlKind::Several:
        RefuseBecause("the text holds more than one statement", s.keyword);
    default:
        break;
    }
    // Allowed with no transaction open means the transaction itself is the reason it was refused.
    if (StatementAllowed(s, false))
        RefuseBecause("it would commit the open transaction", s.keyword);
    RefuseBecause("only queries, data changes, procedure calls and table definitions run here",
                  s.keyword);
}

void RefuseReachingOtherSessions(std::string_view sql)
{
    // Only the process-list check of RefuseClientStatement, for text that is screened in some
    // other way.
    if (NamesProcessList(sql))
        RefuseBecause(kReachesOthers, "PROCESSLIST");
}

// Turns one parcel value into a bound parameter. Unsigned types up to LongWord fit an int64 and go
// as Int; only UInt64 goes as UInt. Booleans become 0 or 1, Currency becomes decimal text, and
// dates and times keep their double until ParamBinds splits them.
SqlParam ParamFromGoods(const TVelParcel& parcel, std::string_view name)
{
    SqlParam p;
    const int type = parcel.GetGoodsType(name);
    switch (type) {
    case gtNull:
        // Returns the default-constructed SqlParam as it stands.
        return p;
    case gtShortInt:
        p.kind = SqlParam::Kind::Int;
        p.i = parcel.GetShortIntGoods(name);
        return p;
    case gtSmallInt:
        p.kind = SqlParam::Kind::Int;
        p.i = parcel.GetSmallIntGoods(name);
        return p;
    case gtInteger:
    case gtNativeInt:
        p.kind = SqlParam::Kind::Int;
        p.i = parcel.GetIntegerGoods(name);
        return p;
    case gtInt64:
    case gtComp:
        p.kind = SqlParam::Kind::Int;
        p.i = parcel.GetInt64Goods(name);
        return p;
    case gtByte:
        p.kind = SqlParam::Kind::Int;
        p.i = parcel.GetByteGoods(name);
        return p;
    case gtWord:
        p.kind = SqlParam::Kind::Int;
        p.i = parcel.GetWordGoods(name);
        return p;
    case gtLongWord:
        p.kind = SqlParam::Kind::Int;
        p.i = parcel.GetLongWordGoods(name);
        return p;
    case gtUInt64:
        p.kind = SqlParam::Kind::UInt;
        p.u = parcel.GetUInt64Goods(name);
        return p;
    case gtBoolean:
    case gtByteBool:
    case gtWordBool:
    case gtLongBool:
        p.kind = SqlParam::Kind::Int;
        p.i = parcel.GetBooleanGoods(name) ? 1 : 0;
        return p;
    case gtSingle:
        p.kind = SqlParam::Kind::Float;
        p.f = parcel.GetSingleGoods(name);
        return p;
    case gtReal:
        p.kind = SqlParam::Kind::Float;
        p.f = parcel.GetRealGoods(name);
        return p;
    case gtDouble:
        p.kind = SqlParam::Kind::Float;
        p.f = parcel.GetDoubleGoods(name);
        return p;
    case gtExtended:
        p.kind = SqlParam::Kind::Float;
        p.f = parcel.GetExtendedGoods(name);
        return p;
    case gtCurrency:
        p.kind = SqlParam::Kind::Decimal;
        p.s = CurrencyText(parcel.GetCurrencyGoods(name));
        return p;
    case gtDateTime:
        p.kind = SqlParam::Kind::DateTime;
        p.f = parcel.GetDateTimeGoods(name);
        return p;
    case gtDate:
        p.kind = SqlParam::Kind::Date;
        p.f = parcel.GetDateGoods(name);
        return p;
    case gtTime:
        p.kind = SqlParam::Kind::Time;
        p.f = parcel.GetTimeGoods(name);
        return p;
    case gtAnsiString: {
        std::string why;
        // Ansi text is converted from the parcel's code page; text that does not convert is a bad
        // request carrying the reason.
        auto text = TryFromCodePage(parcel.GetAnsiStringGoods(name), parcel.CodePage(), &why);
        if (!text)
            throw DataError(DataStep::BadRequest, "Parameter " + std::string(name) + ": " + why);
        p.kind = SqlParam::Kind::Text;
        p.s = std::move(*text);
        return p;
    }
    case gtString:
        p.kind = SqlParam::Kind::Text;
        p.s = parcel.GetStringGoods(name);
        return p;
    case gtBinary:
        p.kind = SqlParam::Kind::Bytes;
        p.s = parcel.GetBinaryGoods(name);
        return p;
    case -1:
        throw DataError(DataStep::BadRequest, "No value for parameter " + std::string(name) + ".");
    default:
        throw DataError(DataStep::BadRequest, "Parameter " + std::string(name) + " has type " +
                                                  std::to_string(type) + ", which has no value.");
    }
}

// Keeps every result set in memory: onFields opens a table and onRow appends to the last one
// opened, which always exists because fields come before rows.
SqlOutcome RunSql(DbConnection& conn, std::string_view sql, const TVelParcel* params,
                  const ColumnOptions& options)
{
    SqlOutcome outcome;
    std::function<void(const TFieldDefs&)> onFields = [&](const TFieldDefs& defs) {
        outcome.results.push_back(ResultTable{defs, {}});
    };
    std::function<void(std::vector<TFieldValue> &&)> onRow = [&](std::vector<TFieldValue>&& row) {
        outcome.results.back().rows.push_back(std::move(row));
    };
    Run(conn, sql, params, options, Sinks{onFields, onRow}, outcome.affectedRows, outcome.insertId);
    return outcome;
}

// Hands results to the caller as they arrive; the insert id is dropped and the affected count is
// stored only when a place for it is given.
void RunSqlStreaming(DbConnection& conn, std::string_view sql, const TVelParcel* params,
                     const ColumnOptions& options,
                     const std::function<void(const TFieldDefs&)>& onFields,
                     const std::function<void(std::vector<TFieldValue>&&)>& onRow,
                     std::uint64_t* affectedRows)
{
    std::uint64_t affected = 0, insertId = 0;
    Run(conn, sql, params, options, Sinks{onFields, onRow}, affected, insertId);
    if (affectedRows)
        *affectedRows = affected;
}

// onFields returns the writer for each result set, or null to skip that set's rows. Text rows go
// through packTo straight from the session's buffers; binary-protocol rows arrive as values and go
// through add.
void RunSqlIntoPackets(DbConnection& conn, std::string_view sql, const TVelParcel* params,
                       const ColumnOptions& options,
                       const std::function<TPacketWriter*(const TFieldDefs&)>& onFields,
                       const std::function<void()>& onRow)
{
    TPacketWriter* writer = nullptr;  // of the result set being read
    const std::function<void(const TFieldDefs&)> begin = [&](const TFieldDefs& defs) {
        writer = onFields(defs);
    };
    // Rows of the binary protocol (a statement with parameters) come as values.
    const std::function<void(std::vector<TFieldValue> &&)> add =
        [&](std::vector<TFieldValue>&& row) {
            if (!writer)
                return;
            writer->AddRow(row);
            onRow();
        };
    std::uint64_t affected = 0, insertId = 0;
    Run(conn, sql, params, options, Sinks{begin, add, &writer, &onRow}, affected, insertId);
}

// Runs for the side effects only: text rows are read past without being converted, rows of a
// prepared statement are converted and dropped, and the affected count of the last statement
// without a result set is returned.
std::uint64_t RunSqlPast(DbConnection& conn, std::string_view sql, const TVelParcel* params,
                         const ColumnOptions& options)
{
    TPacketWriter* none = nullptr;  // rows read as text are read past without being converted
    const std::function<void(const TFieldDefs&)> begin = [](const TFieldDefs&) {};
    const std::function<void(std::vector<TFieldValue> &&)> drop = [](std::vector<TFieldValue>&&) {};
    const std::function<void()> packed = [] {};
    std::uint64_t affected = 0, insertId = 0;
    Run(conn, sql, params, options, Sinks{begin, drop, &none, &packed}, affected, insertId);
    return affected;
}

// Runs ready-made markers and values with no named-parameter rewrite and no RefuseClientStatement
// screening; the values are copied into RunPrepared since it takes them by value.
SqlOutcome RunBound(DbConnection& conn, std::string_view sql, const std::vector<SqlParam>& values,
                    const ColumnOptions& options)
{
    SqlOutcome outcome;
    std::function<void(const TFieldDefs&)> onFields = [&](const TFieldDefs& defs) {
        outcome.results.push_back(ResultTable{defs, {}});
    };
    std::function<void(std::vector<TFieldValue> &&)> onRow = [&](std::vector<TFieldValue>&& row) {
        outcome.results.back().rows.push_back(std::move(row));
    };
    Guarded(conn, [&] {
        RunPrepared(conn, sql, values, options, Sinks{onFields, onRow}, outcome.affectedRows,
                    outcome.insertId);
    });
    return outcome;
}

// Null gives an empty string, booleans "1" or "0", integers and texts as they are; the remaining
// case is a double, written by the field's type.
std::string FieldValueText(const TFieldDef& def, const TFieldValue& value)
{
    if (IsNullValue(value))
        return {};
    if (auto* b = std::get_if<bool>(&value))
        return *b ? "1" : "0";
    if (auto* i = std::get_if<std::int64_t>(&value))
        return std::to_string(*i);
    if (auto* s = std::get_if<std::string>(&value))
        return *s;
    if (auto* bytes = std::get_if<TBytes>(&value))
        return std::string(bytes->begin(), bytes->end());
    const double d = std::get<double>(value);
    if (KindOfFieldType(def.DataType) != TFieldKind::DateTime)
        return detail::FloatToText(d);
    if (def.DataType == TFieldType::ftTime) {
        const bool neg = d < 0;
        // Hours are not wrapped at 24 and the fraction of a second is dropped after rounding to
        // milliseconds: 1.5 days gives "36:00:00".
        long long ms = std::llround(std::fabs(d) * kMSecsPerDay);
        char buf[48];
        std::snprintf(buf, sizeof buf, "%s%02lld:%02lld:%02lld", neg ? "-" : "", ms / 3'600'000,
                      ms / 60'000 % 60, ms / 1000 % 60);
        return buf;
    }
    std::string text = DateTimeToText(d);
    // Only the first ten characters of the date-time text are kept for a date field.
    if (def.DataType == TFieldType::ftDate && text.size() >= 10)
        text.resize(10);
    return text;
}

}  // namespace marlox
