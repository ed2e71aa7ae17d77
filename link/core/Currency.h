#pragma once
// Currency and Comp: the two 64-bit integer number types of the wire format.
// Currency holds value x 10,000 in an Int64; Comp is a 64-bit two's-complement integer kept as a
// floating-point type. Both travel as 8 little-endian bytes. Conversion from double is exact: the
// real value is rounded once, halves to the even neighbour.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marlox {

/// Scale of Currency: the stored integer is the value times this.
inline constexpr std::int64_t kCurrencyScale = 10'000;

/// The Currency whose value is nearest to v (halves to even); nothing for NaN, infinities and
/// values outside the Int64 range after scaling.
std::optional<std::int64_t> CurrencyFromDouble(double v) noexcept;

/// The double nearest to the Currency's value (correctly rounded).
double CurrencyToDouble(std::int64_t currency);

/// Exact decimal text of a Currency: "-12.5", "0.0001", "3" (no trailing zeros, '.' as separator).
std::string CurrencyToText(std::int64_t currency);

/// Parses an optional sign, digits and up to four decimals ("12", "-0.5", "3.1416"); nothing for
/// anything else or a value outside the Int64 range.
std::optional<std::int64_t> CurrencyFromText(std::string_view text) noexcept;

/// The Comp nearest to v (halves to even); nothing for NaN, infinities and values outside Int64.
std::optional<std::int64_t> CompFromDouble(double v) noexcept;

/// The double nearest to the Comp (correctly rounded).
double CompToDouble(std::int64_t comp) noexcept;

}  // namespace marlox
