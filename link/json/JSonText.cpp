/*
 * Converts text to numbers under strict acceptance rules, writes doubles as 15-digit general text,
 * and lowers or compares UTF-8 text code point by code point. The integer readers build an
 * unsigned magnitude with an overflow check before each digit. The float reader checks the text's
 * shape before handing it to from_chars. The throwing forms wrap the Try forms and raise
 * EConvertError. Case folding handles ASCII directly and other code points through towlower_l in a
 * C.UTF-8 locale made once. Bytes that do not form a code point are kept and compared as
 * themselves.
 */
#include "link/json/JSonText.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cwctype>
#include <limits>
#include <locale.h>

#include "link/core/ConvertError.h"
#include "link/json/JSonErrors.h"

namespace marlox::detail {
namespace {

// Counts every byte from 0x01 to 0x20 as blank. NUL is not blank.
constexpr bool IsBlank(char c) noexcept
{
    return static_cast<unsigned char>(c) <= 0x20 && c != 0;
}

constexpr bool IsDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

std::string_view TrimBlanks(std::string_view s) noexcept
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

template <class Int>
bool TryTextToInt(std::string_view s, Int& out) noexcept
{
    // Only leading spaces are skipped here. Other blanks, and any trailing space, make the text
    // fail.
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return false;
    using U = std::make_unsigned_t<Int>;
    U magnitude = 0;
    for (char c : s) {
        if (!IsDigit(c))
            return false;
        const U digit = static_cast<U>(c - '0');
        // Checks that magnitude * 10 + digit still fits. For a 32-bit value, 429496729 followed by
        // 6 gives (4294967295 - 6) / 10 = 429496728, which is below 429496729, so the text is
        // rejected.
        if (magnitude > (std::numeric_limits<U>::max() - digit) / 10)
            return false;
        magnitude = static_cast<U>(magnitude * 10 + digit);
    }
    // Negatives may reach max + 1, so "-2147483648" is accepted and "2147483648" is rejected.
    const U limit = static_cast<U>(std::numeric_limits<Int>::max()) + (negative ? 1U : 0U);
    if (magnitude > limit)
        return false;
    // U(0) - magnitude wraps modulo 2^N. A magnitude of 2147483648 therefore becomes INT32_MIN
    // when converted.
    out = negative ? static_cast<Int>(U(0) - magnitude) : static_cast<Int>(magnitude);
    return true;
}

[[noreturn]] void ThrowNotInteger(std::string_view s)
{
    throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
}

/// C.UTF-8 character type rules, made once for the whole program.
locale_t Utf8Locale() noexcept
{
    // newlocale returns null on failure, and FoldCase then leaves every non-ASCII code point
    // unchanged. The function-local static is made once, even with several threads.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return locale;
}

/// Reads one code point of UTF-8 text at `i`; an invalid sequence yields its first byte.
char32_t NextCodePoint(std::string_view s, std::size_t& i) noexcept
{
    // Requires i < s.size(). On return, i has moved past the bytes read.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        ++i;
        // Results at or above 0x110000 lie outside Unicode, so they never equal a real code point,
        // and FoldCase leaves them unchanged. A lone 0xFF gives 0x1100FF.
        return 0x110000u + b0;  // not a code point: compared as the raw byte
    }
    // The last continuation byte sits at i + extra, so it must be below size. A 2-byte lead at the
    // final index fails this check.
    if (i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return 0x110000u + b0;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0x110000u + b0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

char32_t FoldCase(char32_t cp) noexcept
{
    if (cp < 0x80)
        return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    if (cp >= 0x110000u)
        return cp;
    const locale_t locale = Utf8Locale();
    if (locale == locale_t(nullptr))
        return cp;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale));
}

}  // namespace

// For example, U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool TryTextToInt32(std::string_view s, std::int32_t& out) noexcept
{
    return TryTextToInt(s, out);
}

bool TryTextToInt64(std::string_view s, std::int64_t& out) noexcept
{
    return TryTextToInt(s, out);
}

bool TryTextToFloat(std::string_view s, double& out) noexcept
{
    // The sign is stripped here because from_chars does not accept '+'. For example, " -1.5e3 "
    // becomes "1.5e3", which reads as 1500 and is then negated.
    s = TrimBlanks(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Check the shape first: from_chars alone would also take "inf", "nan" and hex forms.
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < s.size() && IsDigit(s[i]))
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i]))
            ++i, ++digits;
    }
    // Digits on either side of the point count, so ".5" and "5." pass while "." and "e5" fail.
    if (digits == 0)
        return false;
    bool negativeExponent = false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            negativeExponent = s[i++] == '-';
        std::size_t expDigits = 0;
        while (i < s.size() && IsDigit(s[i]))
            ++i, ++expDigits;
        if (expDigits == 0)
            return false;
    }
    if (i != s.size())
        return false;
    double value = 0;
    const auto [ptr, ec] =
        std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    // from_chars leaves `value` untouched on a range error. "1e400" therefore fails, and "1e-400"
    // is set to 0 explicitly.
    if (ec == std::errc::result_out_of_range) {
        if (!negativeExponent)
            return false;  // overflow
        value = 0;         // underflow reads as zero
    } else if (ec != std::errc() || ptr != s.data() + s.size()) {
        return false;
    }
    out = negative ? -value : value;
    return true;
}

std::int32_t TextToInt32(std::string_view s)
{
    std::int32_t v = 0;
    if (!TryTextToInt32(s, v))
        ThrowNotInteger(s);
    return v;
}

std::int64_t TextToInt64(std::string_view s)
{
    std::int64_t v = 0;
    if (!TryTextToInt64(s, v))
        ThrowNotInteger(s);
    return v;
}

double TextToFloat(std::string_view s)
{
    double v = 0;
    if (!TryTextToFloat(s, v))
        throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
    return v;
}

std::int64_t TruncToInt64(double d) noexcept
{
    if (std::isnan(d))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    if (d >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    // -2^63 itself is exactly INT64_MIN and converts directly. Only values below it, including
    // -infinity, saturate.
    if (d < -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

std::int64_t RoundToInt64(double d) noexcept
{
    if (std::isnan(d))
        return 0;
    // nearbyint rounds halves to even in the default rounding mode.
    return TruncToInt64(std::nearbyint(d));
}

void AppendGeneralFloat(std::string& out, double d)
{
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // Also catches -0.0, which is written as "0" without a sign.
    if (d == 0) {
        out += '0';
        return;
    }
    // d.dddddddddddddde±x: 15 significant digits, correctly rounded.
    char buf[40];
    // Precision 14 in scientific form gives one leading digit plus 14 more. For example, 1.5e20
    // becomes "1.50000000000000e+20".
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, 14);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::size_t pos = 0;
    if (sci[pos] == '-') {
        out += '-';
        ++pos;
    }
    char digits[15];
    int count = 0;
    for (; pos < sci.size() && sci[pos] != 'e'; ++pos)
        if (IsDigit(sci[pos]))
            digits[count++] = sci[pos];
    int exponent = 0;
    // Integer from_chars accepts '-' but not '+', so a '+' after 'e' is skipped.
    std::from_chars(sci.data() + pos + 1 + (sci[pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);
    // Trailing zeros are dropped, keeping at least one digit. For example, "150000000000000"
    // becomes "15".
    while (count > 1 && digits[count - 1] == '0')
        --count;

    // For example, 1.5e20 (exponent 20) gives "1.5E20" and 1e-5 gives "1E-5". 1e14 (exponent 14)
    // is still written in full as "1" followed by 14 zeros.
    if (exponent < -4 || exponent >= 15) {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits + 1, static_cast<std::size_t>(count - 1));
        }
        out += 'E';
        out += std::to_string(exponent);
        return;
    }
    // For 0.1, the exponent is -1, so no zeros follow "0." and the result is "0.1". For 0.00123,
    // two zeros are added, giving "0.00123".
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(digits, static_cast<std::size_t>(count));
        return;
    }
    const int intDigits = exponent + 1;
    // For 123.45, the digits are "12345" and intDigits is 3, giving "123.45". For 2, intDigits is
    // 1, giving "2".
    if (count <= intDigits) {
        out.append(digits, static_cast<std::size_t>(count));
        out.append(static_cast<std::size_t>(intDigits - count), '0');
    } else {
        out.append(digits, static_cast<std::size_t>(intDigits));
        out += '.';
        out.append(digits + intDigits, static_cast<std::size_t>(count - intDigits));
    }
}

std::string LowerText(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t cp = NextCodePoint(s, i);
        // A byte that does not start a valid sequence is copied alone, and the next byte is tried
        // on its own.
        if (cp >= 0x110000u) {
            out += s[start];
            continue;
        }
        const char32_t lower = FoldCase(cp);
        // Unchanged code points keep their original bytes, so the output length in bytes can
        // differ from the input only where a letter changes.
        if (lower == cp)
            out.append(s.substr(start, i - start));
        else
            AppendUtf8(out, lower);
    }
    return out;
}

bool SameText(std::string_view a, std::string_view b) noexcept
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        // Two ASCII bytes are compared without decoding. Otherwise each side decodes one code
        // point, so the two indexes may advance by different byte counts.
        if (ca < 0x80 && cb < 0x80) {
            if (ca != cb && FoldCase(ca) != FoldCase(cb))
                return false;
            ++i;
            ++j;
            continue;
        }
        if (FoldCase(NextCodePoint(a, i)) != FoldCase(NextCodePoint(b, j)))
            return false;
    }
    // Both texts must be used up, so "ab" and "abc" differ.
    return i == a.size() && j == b.size();
}

}  // namespace marlox::detail
