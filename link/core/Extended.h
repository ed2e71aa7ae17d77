#pragma once
// Extended: the 10-byte x87 extended-precision number as it is stored on the wire.
//
//   bytes 0..7  significand, little-endian, with an explicit integer bit (bit 63)
//   bytes 8..9  little-endian: bit 15 sign, bits 14..0 exponent biased by 16383
//
// Exponent 0x7FFF is infinity (significand 0x8000000000000000) or NaN; exponent 0 a zero or a
// denormal. Every double is exactly representable as an Extended.

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlox {

inline constexpr std::size_t kExtendedSize = 10;

using ExtendedBytes = std::array<std::uint8_t, kExtendedSize>;

/// The Extended that holds exactly v (NaNs keep their sign and payload bits).
ExtendedBytes DoubleToExtended(double v) noexcept;

/// The double nearest to the Extended (halves to even); values too large become infinities,
/// values too small become denormals or zero. Encodings that an x87 treats as invalid (integer bit
/// clear with a non-zero exponent) give a quiet NaN.
double ExtendedToDouble(const std::uint8_t* bytes) noexcept;

inline double ExtendedToDouble(const ExtendedBytes& bytes) noexcept
{
    return ExtendedToDouble(bytes.data());
}

}  // namespace marlox
