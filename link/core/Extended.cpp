/*
 * Converts between double and the 10-byte Extended using only integer bit operations on sign,
 * exponent and significand, with no long double arithmetic. DoubleToExtended is exact for every
 * input. ExtendedToDouble first turns invalid encodings into the default NaN, then normalizes the
 * significand and rounds it once with RoundShift: to 53 bits for a normal result, or onto the
 * denormal grid below. Store and the byte loop keep the little-endian wire order whatever the
 * host's byte order.
 */
#include "link/core/Extended.h"

#include <bit>

namespace marlox {
namespace {

constexpr int kExtendedBias = 16383;
constexpr int kDoubleBias = 1023;
constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kDoubleFractionMask = (std::uint64_t{1} << 52) - 1;
constexpr std::uint64_t kDoubleQuietBit = std::uint64_t{1} << 51;
constexpr std::uint64_t kDoubleSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kDefaultNaN = 0xFFF8'0000'0000'0000;  // the x87 "indefinite"

// Writes with shifts one byte at a time, so bytes 0..7 and 8..9 come out little-endian on any
// host.
void Store(ExtendedBytes& out, std::uint64_t significand, unsigned signAndExponent) noexcept
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(significand >> (8 * i));
    out[8] = static_cast<std::uint8_t>(signAndExponent);
    out[9] = static_cast<std::uint8_t>(signAndExponent >> 8);
}

/// Rounds m x 2^shiftRight down to an integer, halves to even (shiftRight 1..64).
std::uint64_t RoundShift(std::uint64_t m, int shiftRight) noexcept
{
    // A 128-bit intermediate makes shiftRight 64 well defined; shifting a 64-bit value by 64 is
    // not.
    const auto wide = static_cast<unsigned __int128>(m);
    const auto quotient = static_cast<std::uint64_t>(wide >> shiftRight);
    const auto remainder = wide - (static_cast<unsigned __int128>(quotient) << shiftRight);
    const auto half = static_cast<unsigned __int128>(1) << (shiftRight - 1);
    // A remainder above half rounds up, and exactly half rounds up only for an odd quotient.
    // Example: m 3 with shift 1 gives quotient 1 and remainder 1, which equals half; 1 is odd, so
    // the result is 2.
    if (remainder > half || (remainder == half && (quotient & 1)))
        return quotient + 1;
    return quotient;
}

}  // namespace

ExtendedBytes DoubleToExtended(double v) noexcept
{
    const auto bits = std::bit_cast<std::uint64_t>(v);
    const unsigned sign = (bits >> 63) ? 0x8000u : 0u;
    const auto exponent = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & kDoubleFractionMask;
    ExtendedBytes out{};
    if (exponent == 0x7FF) {  // infinity or NaN, payload kept
        Store(out, kIntegerBit | (fraction << 11), sign | 0x7FFFu);
    } else if (exponent == 0) {
        if (fraction == 0) {
            Store(out, 0, sign);
        } else {  // a double denormal is a normal Extended
            // Shifting up to the explicit integer bit costs lz in the exponent. Example: the
            // smallest denormal has fraction 1, so lz is 63 and the exponent is 16383 + 63 - 1074
            // - 63 = 15309, and 2^63 x 2^(15309-16446) = 2^-1074.
            const int lz = std::countl_zero(fraction);
            Store(out, fraction << lz,
                  sign | static_cast<unsigned>(kExtendedBias + 63 - 1074 - lz));
        }
    } else {
        // The exponent is rebiased, and the 52 fraction bits move up by 11 to sit just below the
        // explicit integer bit.
        Store(out, kIntegerBit | (fraction << 11),
              sign | static_cast<unsigned>(exponent - kDoubleBias + kExtendedBias));
    }
    return out;
}

double ExtendedToDouble(const std::uint8_t* bytes) noexcept
{
    std::uint64_t m = 0;
    // Reading from byte 7 down leaves byte 0 as the least significant byte of m.
    for (int i = 7; i >= 0; --i)
        m = (m << 8) | bytes[i];
    const unsigned signAndExponent =
        static_cast<unsigned>(bytes[8]) | (static_cast<unsigned>(bytes[9]) << 8);
    const std::uint64_t sign = (signAndExponent & 0x8000u) ? kDoubleSignBit : 0;
    const int exponent = static_cast<int>(signAndExponent & 0x7FFFu);

    if (exponent == 0x7FFF) {
        if (!(m & kIntegerBit))  // pseudo-infinity or pseudo-NaN
            return std::bit_cast<double>(kDefaultNaN);
        // When only the integer bit is set, the encoding is an infinity of the stored sign.
        if ((m << 1) == 0)
            return std::bit_cast<double>(sign | (std::uint64_t{0x7FF} << 52));
        // The top 52 bits below the integer bit become the double payload. Setting the quiet bit
        // keeps the fraction non-zero, so the result cannot turn into an infinity, and makes a
        // signalling NaN quiet.
        const std::uint64_t payload = ((m >> 11) & kDoubleFractionMask) | kDoubleQuietBit;
        return std::bit_cast<double>(sign | (std::uint64_t{0x7FF} << 52) | payload);
    }
    if (exponent != 0 && !(m & kIntegerBit))  // unnormal
        return std::bit_cast<double>(kDefaultNaN);
    // The unnormal check above already rejects a zero significand with a non-zero exponent, so m 0
    // here always means exponent 0, a signed zero.
    if (m == 0)
        return std::bit_cast<double>(sign);

    // value = m x 2^e2; denormals (and pseudo-denormals) use the exponent of the smallest normal.
    int e2 = (exponent == 0 ? 1 : exponent) - kExtendedBias - 63;
    // Normalizing puts the leading one at bit 63, so a denormal input is treated like a normal one
    // from here on.
    const int lz = std::countl_zero(m);
    m <<= lz;
    e2 -= lz;
    int unbiased = e2 + 63;  // value = 1.f x 2^unbiased

    // The value is at least the smallest normal double, 2^-1022. Example: 1.0 has m 2^63 and
    // unbiased 0, giving q 2^52 and exponent field 1023.
    if (unbiased >= -kDoubleBias + 1) {
        std::uint64_t q = RoundShift(m, 11);  // 53 significant bits
        // Rounding up can carry out to 2^53, for example when all 64 bits are set; one more shift
        // and exponent step renormalize it.
        if (q >> 53) {
            q >>= 1;
            ++unbiased;
        }
        // Values above the largest double exponent become an infinity of the same sign.
        if (unbiased > kDoubleBias)
            return std::bit_cast<double>(sign | (std::uint64_t{0x7FF} << 52));
        return std::bit_cast<double>(sign |
                                     (static_cast<std::uint64_t>(unbiased + kDoubleBias) << 52) |
                                     (q & kDoubleFractionMask));
    }
    // Double denormal: fraction = m x 2^(e2 + 1074).
    const int shift = -(e2 + 1074);
    // At a shift above 64 the value is below 2^-1075, half the smallest denormal, so it rounds to
    // a signed zero.
    if (shift > 64)
        return std::bit_cast<double>(sign);
    const std::uint64_t q = RoundShift(m, shift);  // may reach 2^52, the smallest normal
    return std::bit_cast<double>(sign | q);
}

}  // namespace marlox
