#pragma once
// Text helpers shared by the model, the reader and the writer: number conversions with the
// exact acceptance rules of the model, case-insensitive key comparison and the general
// floating text.

#include <cstdint>
#include <string>
#include <string_view>

namespace marlox::detail {

/// Optional blanks, optional sign, decimal digits, nothing else; false on overflow.
bool TryTextToInt32(std::string_view s, std::int32_t& out) noexcept;
bool TryTextToInt64(std::string_view s, std::int64_t& out) noexcept;
/// Optional blanks, sign, digits with an optional "." part, optional exponent, blanks.
/// At least one digit before the exponent; no "inf"/"nan"; false when out of range.
bool TryTextToFloat(std::string_view s, double& out) noexcept;

/// As the Try forms, throwing EConvertError "'<s>' is not a valid ... value".
std::int32_t TextToInt32(std::string_view s);
std::int64_t TextToInt64(std::string_view s);
double TextToFloat(std::string_view s);

/// Truncation toward zero; NaN gives 0, values outside the 64-bit range saturate.
std::int64_t TruncToInt64(double d) noexcept;
/// Rounding to nearest with halves to the even neighbour; NaN gives 0, outside values saturate.
std::int64_t RoundToInt64(double d) noexcept;
inline std::int32_t Low32(std::int64_t v) noexcept
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

/// The 15-significant-digit general text of a double ("2", "0.1", "1E-5", "1.5E20");
/// "null" for infinities and NaN so that written JSON stays readable.
void AppendGeneralFloat(std::string& out, double d);

/// Appends a code point as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

/// The text lowered: unlike AsciiLowerText, the other letters of UTF-8 text too, each by its simple
/// lower case, as JSON member keys compare.
std::string LowerText(std::string_view s);
/// Equal without regard to case.
bool SameText(std::string_view a, std::string_view b) noexcept;

}  // namespace marlox::detail
