/*
 * Tests conversions between doubles and fixed formats: day-count date-times with a fractional day,
 * currency stored as a scaled 64-bit integer, 64-bit comp values, and the 10-byte extended float.
 * Encoders and decoders are checked in pairs, so each table row proves a round trip. Refusals come
 * back as a result that tests false rather than as an exception, and every rounding rule is pinned
 * with exact halves. When long double has a 64-bit significand, the extended format is also
 * checked against the hardware.
 */
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "link/core/Currency.h"
#include "link/core/DateTime.h"
#include "link/core/Extended.h"

namespace marlox {
namespace {

// ---- TDateTime ------------------------------------------------------------------------------

TEST(DateTime, CalendarValues)
{
    struct Case {
        DateTimeParts parts;
        double value;
    };
    // Day 0 is 1899-12-30. Below it, the whole part counts back while the fraction still gives the
    // time of day: -1.25 is 1899-12-29 06:00 and -2.75 is 1899-12-28 18:00.
    const Case cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},    {{1970, 1, 1, 0, 0, 0, 0}, 25569.0},
        {{2000, 1, 1, 12, 0, 0, 0}, 36526.5}, {{1899, 12, 29, 6, 0, 0, 0}, -1.25},
        {{1899, 12, 28, 18, 0, 0, 0}, -2.75}, {{2024, 2, 29, 18, 0, 0, 0}, 45351.75},
        {{1, 1, 1, 0, 0, 0, 0}, -693593.0},   {{9999, 12, 31, 0, 0, 0, 0}, 2958465.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Doubles are compared exactly, since every value here is exact in binary.
        EXPECT_EQ(TryEncodeDateTime(c.parts), c.value);
        EXPECT_EQ(TryDecodeDateTime(c.value), c.parts);
    }
}

TEST(DateTime, MillisecondsSurviveTheDouble)
{
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        // Days stop at 28 so every random month is valid, and milliseconds must survive the double
        // exactly.
        DateTimeParts p{static_cast<int>(rng() % 9999) + 1, static_cast<int>(rng() % 12) + 1,
                        static_cast<int>(rng() % 28) + 1,   static_cast<int>(rng() % 24),
                        static_cast<int>(rng() % 60),       static_cast<int>(rng() % 60),
                        static_cast<int>(rng() % 1000)};
        const auto value = TryEncodeDateTime(p);
        // Encoding, decoding and the Unix millisecond path must each round trip with no loss.
        ASSERT_TRUE(value);
        ASSERT_EQ(TryDecodeDateTime(*value), p) << *value;
        const auto ms = UnixMsFromDateTime(*value);
        ASSERT_TRUE(ms);
        ASSERT_EQ(DateTimeFromUnixMs(*ms), *value);
    }
}

TEST(DateTime, RefusedFieldsAndValues)
{
    // Refused fields: Feb 29 in 2023, months 0 and 13, April 31, year 0, hour 24, minute 60, 1000
    // ms and a negative day.
    for (const DateTimeParts& p :
         {DateTimeParts{2023, 2, 29}, DateTimeParts{2024, 13, 1}, DateTimeParts{2024, 0, 1},
          DateTimeParts{2024, 4, 31}, DateTimeParts{0, 1, 1}, DateTimeParts{2024, 1, 1, 24},
          DateTimeParts{2024, 1, 1, 0, 60}, DateTimeParts{2024, 1, 1, 0, 0, 0, 1000},
          DateTimeParts{2024, 1, -1}})
        EXPECT_FALSE(TryEncodeDateTime(p)) << p.year << "-" << p.month << "-" << p.day;
    // Refused values: NaN, infinities, 2958466.0 (the day after 9999-12-31) and -693594.5 (before
    // 0001-01-01).
    for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL, 2958466.0, -693594.5, 1e300})
        EXPECT_FALSE(TryDecodeDateTime(v)) << v;
    // NaN formats as empty text rather than raising.
    EXPECT_EQ(DateTimeToText(std::nan("")), "");
}

TEST(DateTime, RoundingToTheNextDayAndUnixTime)
{
    const DateTimeParts midnight{2000, 1, 2};
    // A fraction that rounds to a whole day at millisecond precision carries into the next date:
    // 0.9999999999 day rounds up to 86,400,000 ms.
    EXPECT_EQ(TryDecodeDateTime(36526.0 + 0.9999999999), midnight);
    // For a negative value the fraction also counts forward from the truncated day, so
    // -0.9999999999 rounds to 1899-12-31, not 1899-12-29.
    EXPECT_EQ(TryDecodeDateTime(-0.9999999999), (DateTimeParts{1899, 12, 31}));
    // Unix ms 0 is day 25569, which is 1970-01-01.
    EXPECT_EQ(DateTimeFromUnixMs(0), 25569.0);
    EXPECT_EQ(DateTimeFromUnixMs(-86'400'000LL * 25569), 0.0);
    // -1.25 sits 25570 whole days before the epoch plus six hours, and the reverse call gives the
    // same count.
    EXPECT_EQ(DateTimeFromUnixMs(-86'400'000LL * 25570 + 21'600'000), -1.25);
    EXPECT_EQ(UnixMsFromDateTime(-1.25), -86'400'000LL * 25570 + 21'600'000);
    // Time is shown as hh:mm:ss; 3661 s after noon is 13:01:01.
    EXPECT_EQ(DateTimeToText(36526.5 + 1.0 / 86400 * 3661), "2000-01-01 13:01:01");
}

// ---- Currency and Comp ----------------------------------------------------------------------

TEST(Currency, FromDoubleRoundsTheExactValueHalvesToEven)
{
    struct Case {
        double value;
        std::int64_t raw;
    };
    // Raw currency is the value times 10000, rounded from the exact binary value with halves to
    // even. So 0.03125 gives 312.5 and then 312, and 0.00005, stored just above half, gives 1.
    const Case cases[] = {
        {1.2345, 12345},                 // 12344.99999999999993... rounds up
        {0.03125, 312},                  // exactly 312.5: to even
        {0.09375, 938},                  // exactly 937.5: to even
        {-0.03125, -312}, {0.00005, 1},  // the double lies just above 0.5/10000
        {0.00015, 1},                    // and this one just below 1.5/10000
        {-12.5, -125000}, {0.0, 0},     {1e-300, 0}, {922337203685477.5, 9223372036854775000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CurrencyFromDouble(c.value), c.raw) << c.value;
    // Values whose scaled result would leave the int64 range are refused, as are NaN and infinity.
    for (double bad : {std::nan(""), HUGE_VAL, 922337203685477.6, -922337203685478.0, 1e300})
        EXPECT_FALSE(CurrencyFromDouble(bad)) << bad;
}

TEST(Currency, TextIsExact)
{
    struct Case {
        std::int64_t raw;
        const char* text;
    };
    // Text uses as few decimals as the value needs: 125000 prints "12.5" and -30000 prints "-3".
    const Case cases[] = {{0, "0"},
                          {12345, "1.2345"},
                          {-5, "-0.0005"},
                          {125000, "12.5"},
                          {-30000, "-3"},
                          {INT64_MAX, "922337203685477.5807"},
                          {INT64_MIN, "-922337203685477.5808"}};
    for (const auto& c : cases) {
        EXPECT_EQ(CurrencyToText(c.raw), c.text);
        EXPECT_EQ(CurrencyFromText(c.text), c.raw) << c.text;
    }
    // A leading '+' is accepted, and trailing zeros within four decimals are allowed.
    EXPECT_EQ(CurrencyFromText("+7.10"), 71000);
    // Refused: a missing digit on either side of the point, a fifth decimal, exponents, spaces,
    // commas and anything outside the int64 range.
    for (const char* bad :
         {"", "-", ".5", "1.", "1.23456", "1e3", " 1", "1 ", "922337203685477.5808",
          "-922337203685477.5809", "99999999999999999999", "1,5"})
        EXPECT_FALSE(CurrencyFromText(bad)) << bad;
}

TEST(Currency, ToDoubleIsCorrectlyRounded)
{
    // The result must equal the double nearest the exact decimal value.
    EXPECT_EQ(CurrencyToDouble(12345), 1.2345);
    EXPECT_EQ(CurrencyToDouble(-5), -0.0005);
    EXPECT_EQ(CurrencyToDouble(INT64_MAX), 922337203685477.5807);
    EXPECT_EQ(CurrencyToDouble(INT64_MIN), -922337203685477.5808);
}

TEST(Comp, FromDoubleHalvesToEvenAndRange)
{
    // Comp rounds to the nearest integer with halves to even: 2.5 gives 2 and 3.5 gives 4.
    EXPECT_EQ(CompFromDouble(2.5), 2);
    EXPECT_EQ(CompFromDouble(3.5), 4);
    EXPECT_EQ(CompFromDouble(-2.5), -2);
    EXPECT_EQ(CompFromDouble(-0.4), 0);
    // -2^63 fits exactly, while 2^63 is one past INT64_MAX and is refused.
    EXPECT_EQ(CompFromDouble(-9223372036854775808.0), INT64_MIN);
    EXPECT_FALSE(CompFromDouble(9223372036854775808.0));
    EXPECT_FALSE(CompFromDouble(std::nan("")));
    // Going back to double rounds to nearest, so INT64_MAX becomes 2^63 and 2^53+1 ties down to
    // the even 2^53.
    EXPECT_EQ(CompToDouble(INT64_MAX), 9223372036854775808.0);
    EXPECT_EQ(CompToDouble((std::int64_t{1} << 53) + 1), 9007199254740992.0);
}

// ---- Extended -------------------------------------------------------------------------------

ExtendedBytes Ext(std::initializer_list<int> b)
{
    // Bytes are placed in memory order from index 0, and any byte not listed stays zero.
    ExtendedBytes out{};
    std::size_t i = 0;
    for (int v : b)
        out[i++] = static_cast<std::uint8_t>(v);
    return out;
}

TEST(Extended, BytesOfDoubles)
{
    struct Case {
        double value;
        ExtendedBytes bytes;
    };
    // Bytes 0 to 7 hold the significand with an explicit integer bit at the top of byte 7, and
    // bytes 8 and 9 hold the sign and exponent. A double denormal is a normal number in this wider
    // format, so its integer bit is set.
    const Case cases[] = {
        {1.0, Ext({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F})},
        {-2.0, Ext({0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0})},
        {0.5, Ext({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x3F})},
        {3.141592653589793, Ext({0x00, 0xC0, 0x68, 0x21, 0xA2, 0xDA, 0x0F, 0xC9, 0x00, 0x40})},
        {0.0, Ext({0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {-0.0, Ext({0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80})},
        {HUGE_VAL, Ext({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F})},
        {std::numeric_limits<double>::denorm_min(), Ext({0, 0, 0, 0, 0, 0, 0, 0x80, 0xCD, 0x3B})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(DoubleToExtended(c.value), c.bytes);
        // Bit patterns are compared so that -0.0 is told apart from 0.0.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(ExtendedToDouble(c.bytes)),
                  std::bit_cast<std::uint64_t>(c.value));
    }
}

TEST(Extended, NarrowingRoundsHalvesToEven)
{
    struct Case {
        std::uint64_t significand;
        unsigned exponent;
        double value;
    };
    // Narrowing keeps 53 bits with halves to even. An exact half above 1 stays at 1.0, a half
    // above an odd neighbour rounds up, and values past the largest double become HUGE_VAL.
    const Case cases[] = {
        {0x8000000000000400, 0x3FFF, 1.0},            // exactly half an ulp above 1
        {0x8000000000000401, 0x3FFF, 1.0 + 0x1p-52},  // just above half
        {0x8000000000000C00, 0x3FFF, 1.0 + 0x1p-51},  // half, odd neighbour below
        {0xFFFFFFFFFFFFF800, 0x43FE, std::numeric_limits<double>::max()},
        {0xFFFFFFFFFFFFFC00, 0x43FE, HUGE_VAL},   // rounds past the largest double
        {0x8000000000000000, 0x43FF, HUGE_VAL},   // 2^1024
        {0x8000000000000000, 0x3BCC, 0.0},        // half the smallest denormal: to even
        {0xC000000000000000, 0x3BCC, 0x1p-1074},  // three quarters of it
        {0x8000000000000000, 0x0001, 0.0},        // far below
    };
    for (const auto& c : cases) {
        // The significand goes into bytes 0 to 7 low byte first, and the exponent into bytes 8 and
        // 9.
        ExtendedBytes b{};
        for (int i = 0; i < 8; ++i)
            b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c.significand >> (8 * i));
        b[8] = static_cast<std::uint8_t>(c.exponent);
        b[9] = static_cast<std::uint8_t>(c.exponent >> 8);
        EXPECT_EQ(ExtendedToDouble(b), c.value) << std::hex << c.significand << " " << c.exponent;
    }
    // An unnormal (integer bit clear, exponent not zero) is not a number.
    EXPECT_TRUE(std::isnan(ExtendedToDouble(Ext({0, 0, 0, 0, 0, 0, 0, 0x40, 0xFF, 0x3F}))));
}

// On x86 the compiler's long double is this very format: the hardware is the reference.
TEST(Extended, AgreesWithTheX87)
{
    // When long double is not the 80-bit form there is no hardware to compare against, so the test
    // is skipped.
    if constexpr (std::numeric_limits<long double>::digits != 64) {
        GTEST_SKIP() << "long double is not the x87 format here";
    } else {
        std::mt19937_64 rng(99);
        for (int i = 0; i < 200000; ++i) {
            ExtendedBytes b{};
            const std::uint64_t m = rng();
            std::memcpy(b.data(), &m, 8);
            // Mostly exponents near the double range, some anywhere.
            unsigned e = (i % 4 == 0) ? static_cast<unsigned>(rng() & 0x7FFF)
                                      : static_cast<unsigned>(0x3C00 + rng() % 0x800);
            // Odd cases leave the integer bit as drawn, which brings in unnormals and denormals.
            if (i % 2 == 0)
                b[7] |= 0x80;  // mostly normal encodings
            // The sign bit is random.
            e |= (rng() & 1) ? 0x8000u : 0u;
            b[8] = static_cast<std::uint8_t>(e);
            b[9] = static_cast<std::uint8_t>(e >> 8);
            long double hardware = 0;
            std::memcpy(&hardware, b.data(), 10);
            const double expected = static_cast<double>(hardware);
            const double ours = ExtendedToDouble(b);
            // For NaN only the class is compared, not the bits.
            if (std::isnan(expected)) {
                ASSERT_TRUE(std::isnan(ours));
                continue;
            }
            ASSERT_EQ(std::bit_cast<std::uint64_t>(ours), std::bit_cast<std::uint64_t>(expected))
                << std::hex << m << " " << e;

            // Widening is checked on random double bit patterns; NaNs are skipped.
            const double d = std::bit_cast<double>(rng());
            const long double wide = d;
            ExtendedBytes w{};
            std::memcpy(w.data(), &wide, 10);
            if (!std::isnan(d)) {
                ASSERT_EQ(DoubleToExtended(d), w) << d;
            }
        }
    }
}

}  // namespace
}  // namespace marlox
