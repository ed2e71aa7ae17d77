/*
 * Converts values between the variant forms a field can hold and the form each field type stores,
 * and reads stored values back as strings, integers, floats, date-times, booleans or bytes.
 * CoerceValue is the general path: it picks a kind from the field type, parses or converts the
 * input, then runs a fit check (integer range, decimal digits, text length and UTF-8, byte size)
 * that throws EDataSetError through Refuse. StoreValue first asks IsStoredForm, which runs the
 * same fit checks on a value already in stored form so it can be kept as is, and calls CoerceValue
 * only otherwise. The ValueAs getters accept any stored alternative, give a zero value for null
 * and mostly for empty text, and refuse what they cannot read.
 */
#include "link/dataset/FieldConvert.h"

#include <bit>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "link/core/Utf8Scan.h"
#include "link/core/VelStrUtils.h"

namespace marlox::detail {
namespace {

// Only spaces and tabs are stripped; a newline or other control byte stays and makes the number
// and date parsers below reject the text.
std::string_view TrimSpaces(std::string_view s) noexcept
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

/// A short, printable excerpt of a value for error texts.
std::string Excerpt(std::string_view s)
{
    // Takes at most the first 40 bytes and turns every control byte into '?', so a value with line
    // breaks still gives a one-line error text.
    std::string out(s.substr(0, 40));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    if (s.size() > 40)
        out += "...";
    return out;
}

[[noreturn]] void Refuse(const TFieldDef& def, const std::string& why)
{
    // Every conversion error passes through here, so each message carries the field name and its
    // type name, e.g. "Field 'Qty' (ftInteger): 300 is out of range".
    throw EDataSetError("Field '" + def.Name + "' (" + std::string(FieldTypeName(def.DataType)) +
                        "): " + why);
}

std::optional<std::int64_t> ParseInt(std::string_view s) noexcept
{
    s = TrimSpaces(s);
    // One leading '+' is dropped because std::from_chars does not accept a sign of '+'; a second
    // one still fails, so "++5" is rejected.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole trimmed text must be consumed, so " +42 " gives 42 while "4 2" or "42abc" gives
    // nothing; a value beyond int64 fails through result_out_of_range.
    if (ec != std::errc() || ptr != s.data() + s.size() || s.empty())
        return std::nullopt;
    return v;
}

std::optional<double> ParseFloat(std::string_view s) noexcept
{
    s = TrimSpaces(s);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    double v = 0;
    // std::from_chars in its general format also takes exponents and the words inf and nan, so
    // "1e3" gives 1000.0.
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || s.empty())
        return std::nullopt;
    return v;
}

std::optional<bool> ParseBool(std::string_view s) noexcept
{
    s = TrimSpaces(s);
    // "1" and "0" are compared exactly; the words go through SameText.
    if (SameText(s, "true") || SameText(s, "t") || SameText(s, "y") || s == "1")
        return true;
    if (SameText(s, "false") || SameText(s, "f") || SameText(s, "n") || s == "0")
        return false;
    return std::nullopt;
}

std::string FixedText(double v)
{
    // 400 bytes hold the longest fixed-notation double: about 309 digits for the largest value, or
    // a point followed by some 324 digits for the smallest subnormal.
    char buf[400];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    // On failure the result is empty text.
    if (ec != std::errc())
        return {};
    return std::string(buf, ptr);
}

std::int64_t CheckedRange(const TFieldDef& def, std::int64_t v)
{
    // The range comes from the field type; types outside the sized integer types get the full
    // int64 range, so only ftShortint, ftByte, ftSmallint, ftWord, ftInteger, ftAutoInc and
    // ftLongWord can refuse here.
    const TIntRange r = IntRangeOfFieldType(def.DataType);
    if (v < r.min || v > r.max)
        Refuse(def, std::to_string(v) + " is out of range");
    return v;
}

/// A double as an int64 when it is integral and in range.
std::optional<std::int64_t> IntegralDouble(double v) noexcept
{
    // The upper bound is exclusive because 2^63 does not fit in int64, and the lower bound -2^63
    // is exact; together with the integral test this keeps the cast below defined. E.g. 3.0 gives
    // 3, 3.5 and NaN give nothing.
    if (!std::isfinite(v) || v != std::trunc(v) || v < -9223372036854775808.0 ||
        v >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(v);
}

TDateTime DatePart(TDateTime v) noexcept
{
    // Truncation goes toward zero, so -1.25 has the date part -1.
    return std::trunc(v);
}
TDateTime TimePart(TDateTime v) noexcept
{
    // fabs makes the time part non-negative on either side of zero: -1.25 gives 0.25.
    return std::fabs(v - std::trunc(v));
}

TDateTime NormaliseDate(const TFieldDef& def, double v)
{
    // NaN and infinities are refused for every date-time type, also for ftDateTime and ftTimeStamp
    // which are otherwise stored unchanged.
    if (!std::isfinite(v))
        Refuse(def, "not a finite date-time");
    if (def.DataType == TFieldType::ftDate)
        return DatePart(v);
    if (def.DataType == TFieldType::ftTime)
        return TimePart(v);
    return v;
}

void CheckDecimalFits(const TFieldDef& def, std::string_view canonical)
{
    // Size serves as the scale (digits after the point) and Precision as the total digit count; a
    // Precision of 0 leaves the decimal unlimited. With Precision 5 and Size 2, "123.45" fits,
    // "1.234" has 3 decimals and is refused, and "1234.5" has 4 whole digits against the 3 allowed
    // and is refused.
    const DecimalDigits d = CountDecimalDigits(canonical);
    if (def.Precision > 0) {
        // Trailing zeros count, so "1.500" has 3 decimals.
        if (d.fraction > def.Size)
            Refuse(def, std::string(canonical) + " has more than " + std::to_string(def.Size) +
                            " decimals");
        if (d.integer > def.Precision - def.Size)
            Refuse(def, std::string(canonical) + " has more than " + std::to_string(def.Precision) +
                            " digits");
    }
}

std::string CheckDecimal(const TFieldDef& def, std::string canonical)
{
    // The check throws on a misfit; the text is returned untouched.
    CheckDecimalFits(def, canonical);
    return canonical;
}

// A decimal text taken apart: an optional '-', digits, and an optional '.' with digits.
struct DecimalParts {
    bool negative = false;
    std::string_view whole;
    std::string_view fraction;
};

std::optional<DecimalParts> SplitDecimal(std::string_view text) noexcept
{
    DecimalParts parts;
    if (!text.empty() && text.front() == '-') {
        parts.negative = true;
        text.remove_prefix(1);
    }
    const std::size_t dot = text.find('.');
    parts.whole = text.substr(0, dot);
    parts.fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    const auto digits = [](std::string_view s) {
        for (char c : s)
            if (c < '0' || c > '9')
                return false;
        return true;
    };
    // Rejected are an empty whole part ("-", ".5"), a point with nothing after it ("5."), and any
    // non-digit such as '+', a space or a second point. Leading zeros like "007" pass here;
    // callers decide what to do with them.
    if (parts.whole.empty() || !digits(parts.whole) || !digits(parts.fraction) ||
        (dot != std::string_view::npos && parts.fraction.empty()))
        return std::nullopt;
    return parts;
}

bool IsZeroDecimal(const DecimalParts& parts) noexcept
{
    // Only a whole part of exactly "0" counts, so callers must strip leading zeros first; "0.000"
    // is zero, "00.0" is not seen as zero here.
    return parts.whole == "0" && parts.fraction.find_first_not_of('0') == std::string_view::npos;
}

void CheckTextFits(const TFieldDef& def, std::string_view text)
{
    // The UTF-8 test runs for every text, including fields with no size limit.
    if (!IsUtf8(text))
        Refuse(def, "text is not UTF-8");
    // A text of no more bytes than the size cannot have more characters; only longer ones are counted.
    if (def.Size > 0 && text.size() > static_cast<std::size_t>(def.Size) &&
        Utf8Length(text) > static_cast<std::size_t>(def.Size))
        Refuse(def, "text '" + Excerpt(text) + "' is longer than " + std::to_string(def.Size) +
                        " characters");
}

std::string CheckText(const TFieldDef& def, std::string text)
{
    CheckTextFits(def, text);
    return text;
}

void CheckBytesFit(const TFieldDef& def, std::size_t size)
{
    const bool sized =
        def.DataType == TFieldType::ftBytes || def.DataType == TFieldType::ftVarBytes;
    // Only ftBytes and ftVarBytes are limited by Size; blob types such as ftBlob and ftGraphic
    // take any length, and a Size of 0 also means no limit.
    if (sized && def.Size > 0 && size > static_cast<std::size_t>(def.Size))
        Refuse(def, std::to_string(size) + " bytes are more than " + std::to_string(def.Size));
}

TBytes CheckBytes(const TFieldDef& def, TBytes bytes)
{
    CheckBytesFit(def, bytes.size());
    return bytes;
}

std::string DateText(const TFieldDef& def, TDateTime v)
{
    // A result of any other length than 19 does not have this layout, so the number itself is
    // shown instead of cutting the text at the wrong places.
    const std::string full = DateTimeToText(v);  // "yyyy-mm-dd hh:nn:ss"
    if (full.size() != 19)
        return FloatToText(v);
    if (def.DataType == TFieldType::ftDate)
        return full.substr(0, 10);
    if (def.DataType == TFieldType::ftTime)
        return full.substr(11);
    return full;
}

[[noreturn]] void Unreadable(const TFieldDef& def, const char* as)
{
    Refuse(def, std::string("value cannot be read as ") + as);
}

}  // namespace

bool IsCanonicalDecimal(std::string_view text) noexcept
{
    const auto parts = SplitDecimal(text);
    // Besides the text form, canonical means no leading zeros in the whole part and no minus on
    // zero, e.g. "012" and "-0.0" are not canonical while "0.50" is.
    if (!parts || (parts->whole.size() > 1 && parts->whole.front() == '0'))
        return false;
    return !(parts->negative && IsZeroDecimal(*parts));
}

bool IsUtf8(std::string_view text) noexcept
{
    // Pure ASCII, the common case, is settled by one pass before the per-sequence walk.
    if (IsAscii(text))
        return true;
    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = begin + text.size();
    const auto* p = begin;
    // A lead byte E1..EC or EE..EF (its form already checked to be 1110xxxx).
    const auto plainLead = [](unsigned char b) { return b != 0xE0 && b != 0xED; };
    while (p < end) {
        if (end - p >= 8) {
            // ASCII goes eight bytes at a time.
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            // No byte has its high bit set, so all eight are ASCII.
            if ((word & 0x8080808080808080u) == 0) {
                p += 8;
                continue;
            }
            // Chinese text goes two three-byte sequences at a time: bytes 0 and 3 of the form
            // 1110xxxx, bytes 1, 2, 4 and 5 of the form 10xxxxxx.
            if constexpr (std::endian::native == std::endian::little) {
                // Read little-endian, the low byte of the word is p[0]; the mask tests the
                // lead-byte form of p[0] and p[3] and the continuation form of p[1], p[2], p[4]
                // and p[5], while p[6] and p[7] are ignored. At least 8 bytes must remain for the
                // load even though only 6 are consumed.
                if ((word & 0x0000C0C0F0C0C0F0u) == 0x00008080E08080E0u && plainLead(p[0]) &&
                    plainLead(p[3])) {
                    p += 6;
                    continue;
                }
            }
        }
        const unsigned char b0 = *p;
        if (b0 < 0x80) {
            ++p;
            continue;
        }
        // Most Chinese characters: three bytes led by E1..EC or EE..EF, which have no overlong
        // or surrogate forms to rule out.
        if (b0 >= 0xE1 && b0 <= 0xEF && b0 != 0xED && end - p >= 3 && (p[1] & 0xC0) == 0x80 &&
            (p[2] & 0xC0) == 0x80) {
            p += 3;
            continue;
        }
        // Every other sequence, including two- and four-byte ones and E0 or ED leads, is checked
        // by Utf8SequenceAt, which gives 0 for an invalid one and ends the walk.
        const std::size_t n = Utf8SequenceAt(text, static_cast<std::size_t>(p - begin));
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

std::size_t Utf8Length(std::string_view text) noexcept
{
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

std::optional<std::string> CanonicalDecimal(std::string_view text)
{
    auto parts = SplitDecimal(text);
    if (!parts)
        return std::nullopt;
    // At least one digit is kept, so "000" becomes "0".
    while (parts->whole.size() > 1 && parts->whole.front() == '0')
        parts->whole.remove_prefix(1);
    std::string out;
    out.reserve(text.size() + 1);
    // A zero loses its minus after the zeros are stripped: "-000.00" gives "0.00".
    if (parts->negative && !IsZeroDecimal(*parts))
        out += '-';
    out += parts->whole;
    // The fraction is kept exactly, trailing zeros included, so the scale of the input is
    // preserved: "-0012.50" gives "-12.50".
    if (!parts->fraction.empty()) {
        out += '.';
        out += parts->fraction;
    }
    return out;
}

DecimalDigits CountDecimalDigits(std::string_view canonical) noexcept
{
    if (!canonical.empty() && canonical.front() == '-')
        canonical.remove_prefix(1);
    const std::size_t dot = canonical.find('.');
    std::string_view whole = canonical.substr(0, dot);
    // Counts every character after the point; e.g. "-12.50" gives 2 integer and 2 fraction digits.
    const int fraction =
        dot == std::string_view::npos ? 0 : static_cast<int>(canonical.size() - dot - 1);
    // A lone "0" before the point has no significant whole digits, so "0.05" counts 0 integer
    // digits and fits a field with Precision equal to Size.
    const int integer = whole == "0" ? 0 : static_cast<int>(whole.size());
    return {integer, fraction};
}

std::optional<TDateTime> ParseDateTimeText(std::string_view text)
{
    text = TrimSpaces(text);
    std::size_t pos = 0;
    // Reads up to maxDigits digits from pos and fails when fewer than minDigits were read; e.g.
    // with (4, 4) on "12345" it stops after "1234", leaving "5" as the next character.
    const auto number = [&](std::size_t minDigits, std::size_t maxDigits) -> std::optional<int> {
        std::size_t start = pos;
        int v = 0;
        while (pos < text.size() && pos - start < maxDigits && text[pos] >= '0' && text[pos] <= '9')
            v = v * 10 + (text[pos++] - '0');
        if (pos - start < minDigits)
            return std::nullopt;
        return v;
    };
    const auto expect = [&](char c) {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    };
    DateTimeParts parts;
    bool hasDate = false;
    // A date part is expected only when the text is long enough for "yyyy-m-d" and contains '-' or
    // '/'; anything else is read as a time only.
    if (text.size() >= 8 &&
        (text.find('-') != std::string_view::npos || text.find('/') != std::string_view::npos)) {
        const auto y = number(4, 4);
        const char sep = pos < text.size() ? text[pos] : '\0';
        // The year must be exactly four digits followed by '-' or '/'; that separator must also
        // come between month and day, so mixed separators fail.
        if (!y || (sep != '-' && sep != '/'))
            return std::nullopt;
        ++pos;
        const auto m = number(1, 2);
        if (!m || !expect(sep))
            return std::nullopt;
        const auto d = number(1, 2);
        if (!d)
            return std::nullopt;
        parts.year = *y;
        parts.month = *m;
        parts.day = *d;
        hasDate = true;
        // A date on its own is encoded with the hour, minute, second and millisecond fields left
        // as the DateTimeParts defaults.
        if (pos == text.size())
            return TryEncodeDateTime(parts);
        // The date and time may be separated by a single space or a 'T'.
        if (!expect(' ') && !expect('T'))
            return std::nullopt;
    }
    const auto h = number(1, 2);
    // The hour takes one or two digits, while minutes and seconds must have exactly two.
    if (!h || !expect(':'))
        return std::nullopt;
    const auto n = number(2, 2);
    if (!n)
        return std::nullopt;
    parts.hour = *h;
    parts.minute = *n;
    if (expect(':')) {
        const auto s = number(2, 2);
        if (!s)
            return std::nullopt;
        parts.second = *s;
        if (expect('.')) {
            const std::size_t start = pos;
            const auto frac = number(1, 9);
            if (!frac)
                return std::nullopt;
            // Up to nine fraction digits are read and scaled to milliseconds: "5" gives 500, "12"
            // gives 120, "12345" gives 123 (further digits are cut, not rounded).
            int ms = *frac;
            for (std::size_t digits = pos - start; digits < 3; ++digits)
                ms *= 10;
            for (std::size_t digits = pos - start; digits > 3; --digits)
                ms /= 10;
            parts.millisecond = ms;
        }
    }
    // Any trailing character, such as a time zone suffix, makes the whole text unreadable.
    if (pos != text.size())
        return std::nullopt;
    if (!hasDate) {
        // A time given on its own is placed on this fixed day, the day the time-only form relies
        // on.
        parts.year = 1899;
        parts.month = 12;
        parts.day = 30;
    }
    return TryEncodeDateTime(parts);
}

std::string FloatToText(double value)
{
    char buf[64];
    // std::to_chars without a format gives the shortest text that reads back as the same double;
    // 64 bytes hold that for any double, and on failure the result is empty.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc())
        return {};
    return std::string(buf, ptr);
}

TFieldValue CoerceValue(const TFieldDef& def, const TFieldValue& value)
{
    // Null passes through before the kind lookup, so a null value is accepted even for a field
    // type without a kind.
    if (IsNullValue(value))
        return value;
    const auto kind = KindOfFieldType(def.DataType);
    if (!kind)
        Refuse(def, "unsupported field type");
    // Empty text clears a field that does not hold text.
    if (const auto* s = std::get_if<std::string>(&value);
        s && s->empty() && *kind != TFieldKind::Text && *kind != TFieldKind::Bytes)
        return std::monostate{};

    switch (*kind) {
    case TFieldKind::Integer:
        if (const auto* i = std::get_if<std::int64_t>(&value))
            return CheckedRange(def, *i);
        if (const auto* b = std::get_if<bool>(&value))
            return std::int64_t{*b ? 1 : 0};
        if (const auto* d = std::get_if<double>(&value)) {
            if (const auto i = IntegralDouble(*d))
                return CheckedRange(def, *i);
            // A double with a fraction, e.g. 2.5, is refused rather than rounded.
            Refuse(def, FloatToText(*d) + " is not an integer");
        }
        if (const auto* s = std::get_if<std::string>(&value)) {
            if (const auto i = ParseInt(*s))
                return CheckedRange(def, *i);
            Refuse(def, "'" + Excerpt(*s) + "' is not a valid integer value");
        }
        break;
    case TFieldKind::Boolean:
        if (const auto* b = std::get_if<bool>(&value))
            return *b;
        if (const auto* i = std::get_if<std::int64_t>(&value))
            return *i != 0;
        if (const auto* d = std::get_if<double>(&value))
            return *d != 0.0;
        if (const auto* s = std::get_if<std::string>(&value)) {
            if (const auto b = ParseBool(*s))
                return *b;
            Refuse(def, "'" + Excerpt(*s) + "' is not a valid boolean value");
        }
        break;
    case TFieldKind::Float: {
        double v = 0;
        if (const auto* d = std::get_if<double>(&value))
            v = *d;
        else if (const auto* i = std::get_if<std::int64_t>(&value))
            v = static_cast<double>(*i);
        else if (const auto* s = std::get_if<std::string>(&value)) {
            const auto parsed = ParseFloat(*s);
            if (!parsed)
                Refuse(def, "'" + Excerpt(*s) + "' is not a valid floating point value");
            v = *parsed;
        } else
            break;
        // Only ftSingle narrows: finite values beyond FLT_MAX are refused, infinities and NaN
        // pass, and the rest are rounded to float precision, e.g. 0.1 is stored as
        // 0.100000001490116... .
        if (def.DataType == TFieldType::ftSingle) {
            if (std::isfinite(v) && std::fabs(v) > FLT_MAX)
                Refuse(def, FloatToText(v) + " is out of range");
            v = static_cast<double>(static_cast<float>(v));
        }
        return v;
    }
    case TFieldKind::Decimal:
        if (const auto* s = std::get_if<std::string>(&value)) {
            // Spaces around the text are allowed, but the number itself must be plain decimal: no
            // '+', exponent or thousands separator.
            auto canonical = CanonicalDecimal(TrimSpaces(*s));
            if (!canonical)
                Refuse(def, "'" + Excerpt(*s) + "' is not a valid decimal value");
            return CheckDecimal(def, std::move(*canonical));
        }
        if (const auto* i = std::get_if<std::int64_t>(&value))
            return CheckDecimal(def, std::to_string(*i));
        if (const auto* d = std::get_if<double>(&value)) {
            if (!std::isfinite(*d))
                Refuse(def, "not a finite number");
            // FixedText writes the shortest round-trip value in fixed notation, so 0.1 gives "0.1"
            // and 1e20 gives twenty-one digits; -0.0 gives "-0", which canonicalises to "0".
            return CheckDecimal(def, *CanonicalDecimal(FixedText(*d)));
        }
        break;
    case TFieldKind::DateTime:
        // Whole numbers are days; the fraction is the time of day.
        if (const auto* d = std::get_if<double>(&value))
            return NormaliseDate(def, *d);
        if (const auto* i = std::get_if<std::int64_t>(&value))
            return NormaliseDate(def, static_cast<double>(*i));
        if (const auto* s = std::get_if<std::string>(&value)) {
            const auto parsed = ParseDateTimeText(*s);
            if (!parsed)
                Refuse(def, "'" + Excerpt(*s) + "' is not a valid date and time");
            // Parsed text is normalised too, so "yyyy-mm-dd hh:nn" stored in an ftDate field keeps
            // only its date.
            return NormaliseDate(def, *parsed);
        }
        break;
    case TFieldKind::Text:
        if (const auto* s = std::get_if<std::string>(&value))
            return CheckText(def, *s);
        if (const auto* i = std::get_if<std::int64_t>(&value))
            return CheckText(def, std::to_string(*i));
        if (const auto* d = std::get_if<double>(&value))
            return CheckText(def, FloatToText(*d));
        // These are the same words ValueAsString gives for a bool.
        if (const auto* b = std::get_if<bool>(&value))
            return CheckText(def, *b ? "True" : "False");
        if (const auto* bytes = std::get_if<TBytes>(&value))
            return CheckText(def, std::string(bytes->begin(), bytes->end()));
        break;
    case TFieldKind::Bytes:
        if (const auto* bytes = std::get_if<TBytes>(&value))
            return CheckBytes(def, *bytes);
        // A string is copied byte for byte into a bytes value.
        if (const auto* s = std::get_if<std::string>(&value))
            return CheckBytes(def, TBytes(s->begin(), s->end()));
        break;
    }
    // Reached for any alternative the kind has no conversion for, e.g. a bool for a float, decimal
    // or date-time field, or a number for a bytes field.
    Refuse(def, "value of the wrong kind");
}

bool IsStoredForm(const TFieldDef& def, const TFieldValue& value)
{
    const auto kind = KindOfFieldType(def.DataType);
    // A type without a kind gives false, so StoreValue goes on to CoerceValue, which refuses it.
    return kind && IsStoredForm(def, *kind, value);
}

bool IsStoredText(const TFieldDef& def, TFieldKind kind, std::string_view text)
{
    switch (kind) {
    case TFieldKind::Text:
        // Text that does not fit throws instead of returning false, since no coercion could make
        // it fit.
        CheckTextFits(def, text);
        return true;
    case TFieldKind::Decimal:
        // A non-canonical decimal such as "007" returns false so that CoerceValue rewrites it; a
        // canonical one that does not fit throws.
        if (!IsCanonicalDecimal(text))
            return false;
        CheckDecimalFits(def, text);
        return true;
    case TFieldKind::Bytes:
        CheckBytesFit(def, text.size());
        return true;
    default:
        return false;
    }
}

bool IsStoredForm(const TFieldDef& def, TFieldKind kind, const TFieldValue& value)
{
    switch (kind) {
    case TFieldKind::Text:
    case TFieldKind::Decimal: {
        const auto* s = std::get_if<std::string>(&value);
        // A decimal stored as a number is not in form and goes through CoerceValue, which turns it
        // into text.
        return s && IsStoredText(def, kind, *s);
    }
    case TFieldKind::Integer:
        if (const auto* i = std::get_if<std::int64_t>(&value)) {
            // The range check throws for an integer out of range rather than returning false.
            CheckedRange(def, *i);
            return true;
        }
        return false;
    case TFieldKind::Boolean:
        return std::holds_alternative<bool>(value);
    case TFieldKind::Bytes:
        if (const auto* bytes = std::get_if<TBytes>(&value)) {
            CheckBytesFit(def, bytes->size());
            return true;
        }
        return false;
    case TFieldKind::Float:
        // A single is rounded to float precision, which CoerceValue does.
        return def.DataType != TFieldType::ftSingle && std::holds_alternative<double>(value);
    case TFieldKind::DateTime:
        // In form when normalising leaves the very same bits (a date without a time part ...).
        if (const auto* d = std::get_if<double>(&value); d && std::isfinite(*d))
            return std::bit_cast<std::uint64_t>(NormaliseDate(def, *d)) ==
                   std::bit_cast<std::uint64_t>(*d);
        return false;
    default:
        return false;
    }
}

void StoreValue(const TFieldDef& def, TFieldValue& value)
{
    if (IsStoredForm(def, value))
        return;
    // CoerceValue builds the new value before the assignment, so when it throws the caller's value
    // is left as it was.
    value = CoerceValue(def, value);
}

std::string ValueAsString(const TFieldDef& def, const TFieldValue& value)
{
    if (IsNullValue(value))
        return {};
    if (const auto* s = std::get_if<std::string>(&value))
        return *s;
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return std::to_string(*i);
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? "True" : "False";
    if (const auto* d = std::get_if<double>(&value))
        return KindOfFieldType(def.DataType) == TFieldKind::DateTime ? DateText(def, *d)
                                                                     : FloatToText(*d);
    const auto& bytes = std::get<TBytes>(value);
    return std::string(bytes.begin(), bytes.end());
}

std::int64_t ValueAsLargeInt(const TFieldDef& def, const TFieldValue& value)
{
    if (IsNullValue(value))
        return 0;
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return *i;
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? 1 : 0;
    if (const auto* d = std::get_if<double>(&value)) {
        const double r =
            KindOfFieldType(def.DataType) == TFieldKind::DateTime ? std::trunc(*d) : std::round(*d);
        if (const auto i = IntegralDouble(r))
            return *i;
        Unreadable(def, "an integer");
    }
    if (const auto* s = std::get_if<std::string>(&value)) {
        if (s->empty())
            return 0;
        // A decimal text keeps only the digits before its point: "-12.75" gives -12, and "-0.5"
        // gives 0 since "-0" reads as zero.
        if (KindOfFieldType(def.DataType) == TFieldKind::Decimal) {
            // Whole part of an exact decimal, cut toward zero.
            if (const auto i = ParseInt(std::string_view(*s).substr(0, s->find('.'))))
                return *i;
            Unreadable(def, "an integer");
        }
        // Text in other fields must be a whole integer; "1.5" is refused rather than rounded.
        if (const auto i = ParseInt(*s))
            return *i;
        Refuse(def, "'" + Excerpt(*s) + "' is not a valid integer value");
    }
    Unreadable(def, "an integer");
}

double ValueAsFloat(const TFieldDef& def, const TFieldValue& value)
{
    if (IsNullValue(value))
        return 0.0;
    if (const auto* d = std::get_if<double>(&value))
        return *d;
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return static_cast<double>(*i);
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? 1.0 : 0.0;
    if (const auto* s = std::get_if<std::string>(&value)) {
        if (s->empty())
            return 0.0;
        // Text is read with the same parser as CoerceValue uses for float fields, so surrounding
        // spaces and a leading '+' are allowed.
        if (const auto d = ParseFloat(*s))
            return *d;
        Refuse(def, "'" + Excerpt(*s) + "' is not a valid floating point value");
    }
    Unreadable(def, "a number");
}

TDateTime ValueAsDateTime(const TFieldDef& def, const TFieldValue& value)
{
    if (IsNullValue(value))
        return 0.0;
    if (const auto* d = std::get_if<double>(&value))
        return *d;
    // An integer is taken as a whole number of days.
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return static_cast<double>(*i);
    if (const auto* s = std::get_if<std::string>(&value)) {
        if (s->empty())
            return 0.0;
        // The same formats as CoerceValue reads for date-time fields; a bool or bytes value ends
        // in Unreadable.
        if (const auto d = ParseDateTimeText(*s))
            return *d;
        Refuse(def, "'" + Excerpt(*s) + "' is not a valid date and time");
    }
    Unreadable(def, "a date and time");
}

bool ValueAsBoolean(const TFieldDef& def, const TFieldValue& value)
{
    if (IsNullValue(value))
        return false;
    if (const auto* b = std::get_if<bool>(&value))
        return *b;
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return *i != 0;
    if (const auto* d = std::get_if<double>(&value))
        return *d != 0.0;
    if (const auto* s = std::get_if<std::string>(&value)) {
        if (s->empty())
            return false;
        // Text uses the words accepted by ParseBool; a bytes value ends in Unreadable.
        if (const auto b = ParseBool(*s))
            return *b;
        Refuse(def, "'" + Excerpt(*s) + "' is not a valid boolean value");
    }
    Unreadable(def, "a boolean");
}

TBytes ValueAsBytes(const TFieldDef& def, const TFieldValue& value)
{
    if (IsNullValue(value))
        return {};
    if (const auto* bytes = std::get_if<TBytes>(&value))
        return *bytes;
    // Text is copied byte for byte; numbers, booleans and date-times are refused rather than
    // turned into bytes.
    if (const auto* s = std::get_if<std::string>(&value))
        return TBytes(s->begin(), s->end());
    Unreadable(def, "bytes");
}

}  // namespace marlox::detail
