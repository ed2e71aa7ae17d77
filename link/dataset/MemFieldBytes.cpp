/*
 * Converts between TFieldValue and the fixed-size bytes a field takes in a memory record. Encode
 * chooses a writer by field type. Texts are cut at a UTF-8 character boundary and zero-padded,
 * integers are range-checked against their storage width, and floats and date/time values are
 * stored as binary64. Decode reverses this with the little-endian Load helper and widens every
 * integer to std::int64_t. Encode refuses any type outside these cases, and Decode returns null
 * for it.
 */
#include "link/dataset/MemFieldBytes.h"

#include <cmath>
#include <limits>

#include "link/core/Utf8Scan.h"

namespace marlox::memfield {
namespace {

template <class Int>
bool EncodeInt(const TFieldValue& value, std::span<std::uint8_t> field)
{
    // A double is taken only when it is whole and below 9.2e18 in magnitude, which keeps the cast
    // in range. For example, 3.0 becomes 3 and 3.5 is refused.
    std::int64_t v = 0;
    if (const auto* i = std::get_if<std::int64_t>(&value))
        v = *i;
    else if (const auto* b = std::get_if<bool>(&value))
        v = *b ? 1 : 0;
    else if (const auto* d = std::get_if<double>(&value);
             d != nullptr && std::trunc(*d) == *d && std::abs(*d) < 9.2e18)
        v = static_cast<std::int64_t>(*d);
    else
        return false;
    // A value outside Int, such as 40000 for an int16 field, is refused before anything is
    // written, so the field keeps its old bytes.
    if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max())
        return false;
    Store<Int>(field, static_cast<Int>(v));
    return true;
}

bool EncodeFloat(const TFieldValue& value, std::span<std::uint8_t> field)
{
    // Only doubles and int64 are accepted, so a date field given a text or a bool is refused at
    // this level.
    double v = 0;
    if (const auto* d = std::get_if<double>(&value))
        v = *d;
    else if (const auto* i = std::get_if<std::int64_t>(&value))
        v = static_cast<double>(*i);
    else
        return false;
    Store<double>(field, v);
    return true;
}

}  // namespace

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) noexcept
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = 0;
    while (end < text.size()) {
        // Adds whole characters while they fit. For example, "aé" (3 bytes) with maxBytes 2 gives
        // "a", because the 2-byte "é" would end at 3.
        const std::size_t n = detail::Utf8CharAt(text, end);
        if (end + n > maxBytes)
            break;
        end += n;
    }
    return text.substr(0, end);
}

std::string_view TextOf(std::span<const std::uint8_t> bytes) noexcept
{
    std::size_t n = 0;
    // Stops at the first zero byte or at the end of the span, so a field with no zero byte is read
    // in full.
    while (n < bytes.size() && bytes[n] != 0)
        ++n;
    return {reinterpret_cast<const char*>(bytes.data()), n};
}

bool Encode(TFieldType type, const TFieldValue& value, std::span<std::uint8_t> field)
{
    switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar: {
        const auto* text = std::get_if<std::string>(&value);
        if (text == nullptr || field.empty())
            return false;
        // One byte is held back so the text always ends in a zero. The field.empty() check above
        // keeps size() - 1 from wrapping.
        const auto kept = CutUtf8(*text, field.size() - 1);
        // Zeroing the whole field first clears the tail of any longer text stored there before.
        std::fill(field.begin(), field.end(), 0);
        std::copy(kept.begin(), kept.end(), field.begin());
        return true;
    }
    case TFieldType::ftSmallint:
        return EncodeInt<std::int16_t>(value, field);
    case TFieldType::ftBoolean:
        // Booleans take 16 bits like smallint, so true is stored as 1, and Decode treats any
        // nonzero value as true.
        return EncodeInt<std::int16_t>(value, field);
    case TFieldType::ftInteger:
        return EncodeInt<std::int32_t>(value, field);
    case TFieldType::ftLargeint:
        return EncodeInt<std::int64_t>(value, field);
    case TFieldType::ftFloat:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
        return EncodeFloat(value, field);
    default:
        return false;
    }
}

TFieldValue Decode(TFieldType type, std::span<const std::uint8_t> field)
{
    switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
        return std::string(TextOf(field));
    case TFieldType::ftSmallint:
        return static_cast<std::int64_t>(Load<std::int16_t>(field));
    case TFieldType::ftBoolean:
        return Load<std::int16_t>(field) != 0;
    case TFieldType::ftInteger:
        return static_cast<std::int64_t>(Load<std::int32_t>(field));
    case TFieldType::ftLargeint:
        return Load<std::int64_t>(field);
    case TFieldType::ftFloat:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
        return Load<double>(field);
    default:
        return {};
    }
}

}  // namespace marlox::memfield
