#pragma once
// Conversions between field values and the field types (internal to the dataset engine).

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "link/core/DateTime.h"
#include "link/dataset/FieldValue.h"

namespace marlox::detail {

/// The value in the form that a field of this definition stores (see TFieldValue). Null stays
/// null. Throws EDataSetError naming the field when the value does not fit: an integer out of
/// the type's range, text that is no number or date, a decimal with too many digits, text or
/// bytes longer than the field's size, text that is not UTF-8.
TFieldValue CoerceValue(const TFieldDef& def, const TFieldValue& value);

/// Converts a value in place into its stored form (as CoerceValue, without copying text that
/// is already in form). Throws as CoerceValue; the value is unchanged then.
void StoreValue(const TFieldDef& def, TFieldValue& value);

/// Checks a value that already has its field's stored form, without copying it: returns true
/// when CoerceValue would hand back the same value, false when the value needs CoerceValue
/// (another kind, or a form CoerceValue rewrites). Throws as CoerceValue when the value is in
/// stored form but does not fit the field.
bool IsStoredForm(const TFieldDef& def, const TFieldValue& value);
/// As above, with the kind of def's type looked up by the caller.
bool IsStoredForm(const TFieldDef& def, TFieldKind kind, const TFieldValue& value);
/// As above for text given as a view (a text, decimal text or bytes value), without making a
/// value of it.
bool IsStoredText(const TFieldDef& def, TFieldKind kind, std::string_view text);

/// Canonical form of decimal text ("-0012.50" gives "-12.50", "-0" gives "0"); nothing when the
/// text is not an optional '-' followed by digits with an optional '.' and more digits.
std::optional<std::string> CanonicalDecimal(std::string_view text);
/// Whether the text is already what CanonicalDecimal makes of it: no leading zeros and no minus
/// on a zero.
bool IsCanonicalDecimal(std::string_view text) noexcept;

/// Digits before and after the point of a canonical decimal.
struct DecimalDigits {
    int integer;
    int fraction;
};
DecimalDigits CountDecimalDigits(std::string_view canonical) noexcept;

/// Reads "yyyy-mm-dd", "yyyy-mm-dd hh:nn[:ss[.zzz]]" (also with 'T') or "hh:nn[:ss[.zzz]]";
/// nothing for anything else or a field out of range.
std::optional<TDateTime> ParseDateTimeText(std::string_view text);

/// Whether every byte of the text is ASCII, as most text (numbers, codes, Latin names) is: a
/// word at a time, without a branch on each byte.
inline bool IsAscii(std::string_view text) noexcept
{
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (n >= 8) {
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            seen |= word;
        }
        std::uint64_t last;  // the last eight bytes, overlapping what came before
        std::memcpy(&last, p + n - 8, 8);
        return ((seen | last) & kHighBits) == 0;
    }
    unsigned seen = 0;
    for (std::size_t i = 0; i < n; ++i)
        seen |= p[i];
    return seen < 0x80;
}

/// Whether the text is well-formed UTF-8.
bool IsUtf8(std::string_view text) noexcept;

/// Number of Unicode characters in well-formed UTF-8 text.
std::size_t Utf8Length(std::string_view text) noexcept;

/// The stored value of a field as the getters give it (null gives "", 0, 0.0, false or empty).
std::string ValueAsString(const TFieldDef& def, const TFieldValue& value);
std::int64_t ValueAsLargeInt(const TFieldDef& def, const TFieldValue& value);
double ValueAsFloat(const TFieldDef& def, const TFieldValue& value);
TDateTime ValueAsDateTime(const TFieldDef& def, const TFieldValue& value);
bool ValueAsBoolean(const TFieldDef& def, const TFieldValue& value);
TBytes ValueAsBytes(const TFieldDef& def, const TFieldValue& value);

/// Shortest text that reads back as the same double ("0.1", "12", "1e+300").
std::string FloatToText(double value);

}  // namespace marlox::detail
