/*
 * Converts between doubles, decimal text and the two 64-bit integer number types, Currency (scaled
 * by kCurrencyScale) and Comp (scale 1). Both double conversions go through RoundScaled, which
 * splits the double into an exact integer mantissa and a power of two. It multiplies and shifts in
 * 128-bit arithmetic so that the value is rounded only once. Text parsing and printing use 128-bit
 * and unsigned magnitudes so that INT64_MIN is handled without overflow.
 */
#include "link/core/Currency.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace marlox {
namespace {

using Int128 = __int128;
using UInt128 = unsigned __int128;

// A negative result may reach this plus one, because INT64_MIN has the larger magnitude.
constexpr UInt128 kInt64MaxMagnitude =
    static_cast<UInt128>(std::numeric_limits<std::int64_t>::max());

// Counts significant bits, for example 5 gives 3 and 0 gives 0.
int BitLength(UInt128 v) noexcept
{
    int n = 0;
    while (v) {
        v >>= 1;
        ++n;
    }
    return n;
}

/// The integer nearest to v x scale (exact real product, halves to even), when it fits an Int64.
std::optional<std::int64_t> RoundScaled(double v, std::int64_t scale) noexcept
{
    if (!std::isfinite(v))
        return std::nullopt;
    if (v == 0.0)
        return 0;
    // v = mantissa x 2^exponent exactly, with |mantissa| < 2^53.
    int exponent = 0;
    const double fraction = std::frexp(v, &exponent);
    // Tracing v = 1.5: frexp gives 0.75 and exponent 1, the mantissa becomes 3·2^51 and the
    // exponent -52. With scale 10000 the shift by 52 leaves exactly 15000.
    const auto mantissa = static_cast<std::int64_t>(std::ldexp(fraction, 53));
    exponent -= 53;
    const bool negative = mantissa < 0;
    UInt128 magnitude = static_cast<UInt128>(negative ? -mantissa : mantissa) *
                        static_cast<UInt128>(scale);  // < 2^67, exact

    if (exponent >= 0) {
        // Anything wider than 64 bits cannot fit in an Int64. Checking before the shift also keeps
        // the shift inside 128 bits.
        if (BitLength(magnitude) + exponent > 64)
            return std::nullopt;
        magnitude <<= exponent;
    } else {
        const int shift = -exponent;
        if (shift >= 100)  // |value| < 2^-33: rounds to zero
            return 0;
        const UInt128 quotient = magnitude >> shift;
        const UInt128 remainder = magnitude - (quotient << shift);
        // shift is at least 1 here, so half is a whole number.
        const UInt128 half = static_cast<UInt128>(1) << (shift - 1);
        magnitude = quotient;
        // Above half rounds up; exactly half rounds up only from an odd quotient, which gives
        // halves to even.
        if (remainder > half || (remainder == half && (quotient & 1)))
            ++magnitude;
    }
    if (magnitude > kInt64MaxMagnitude + (negative ? 1 : 0))
        return std::nullopt;
    const Int128 result =
        negative ? -static_cast<Int128>(magnitude) : static_cast<Int128>(magnitude);
    return static_cast<std::int64_t>(result);
}

}  // namespace

std::optional<std::int64_t> CurrencyFromDouble(double v) noexcept
{
    return RoundScaled(v, kCurrencyScale);
}

double CurrencyToDouble(std::int64_t currency)
{
    // Above 2^53 the integer-to-double step would round before the division rounds again. Going
    // through exact text and strtod rounds only once.
    constexpr std::int64_t kExact = std::int64_t{1} << 53;
    if (currency >= -kExact && currency <= kExact)  // both operands exact: one correct rounding
        return static_cast<double>(currency) / static_cast<double>(kCurrencyScale);
    return std::strtod(CurrencyToText(currency).c_str(), nullptr);  // correctly rounded
}

std::string CurrencyToText(std::int64_t currency)
{
    const bool negative = currency < 0;
    // Subtracting in unsigned arithmetic gives the magnitude of INT64_MIN without signed overflow.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(currency) : static_cast<std::uint64_t>(currency);
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / kCurrencyScale);
    std::uint64_t fraction = magnitude % kCurrencyScale;
    if (fraction != 0) {
        // Adding the scale keeps the leading zeros. For a fraction of 500, the text "10500"
        // becomes "0500", then "05", giving ".05".
        std::string digits = std::to_string(fraction + kCurrencyScale).substr(1);  // 4 digits
        while (digits.back() == '0')
            digits.pop_back();
        text += '.';
        text += digits;
    }
    return text;
}

std::optional<std::int64_t> CurrencyFromText(std::string_view text) noexcept
{
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+'))
        negative = text[pos++] == '-';
    UInt128 magnitude = 0;
    std::size_t intDigits = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++intDigits) {
        magnitude = magnitude * 10 + static_cast<unsigned>(text[pos] - '0');
        // Checking after each digit keeps the magnitude small. The limit allows one more than
        // INT64_MAX, for a negative value.
        if (magnitude > kInt64MaxMagnitude + 1)
            return std::nullopt;
    }
    if (intDigits == 0)
        return std::nullopt;
    std::size_t decimals = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++decimals) {
            // A fifth decimal digit is rejected, not rounded.
            if (decimals == 4)
                return std::nullopt;
            magnitude = magnitude * 10 + static_cast<unsigned>(text[pos] - '0');
        }
        // "12." without digits after the point is rejected.
        if (decimals == 0)
            return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;
    // The magnitude is padded to four decimals, so "3.14" has two decimals and 314 becomes 31400.
    for (; decimals < 4; ++decimals)
        magnitude *= 10;
    if (magnitude > kInt64MaxMagnitude + (negative ? 1 : 0))
        return std::nullopt;
    const Int128 result =
        negative ? -static_cast<Int128>(magnitude) : static_cast<Int128>(magnitude);
    return static_cast<std::int64_t>(result);
}

std::optional<std::int64_t> CompFromDouble(double v) noexcept
{
    return RoundScaled(v, 1);
}

double CompToDouble(std::int64_t comp) noexcept
{
    return static_cast<double>(
        comp);  // integer to double conversion rounds to nearest, halves to even
}

}  // namespace marlox
