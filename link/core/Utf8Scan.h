#pragma once
// Stepping through UTF-8 text one character at a time (internal to the core helpers).

#include <cstddef>
#include <string_view>

namespace marlox::detail {

/// Length of the well-formed UTF-8 sequence that starts at pos (1 to 4), or 0 when the bytes there
/// do not form one (stray continuation byte, overlong form, surrogate, value past U+10FFFF, cut
/// sequence). pos must lie inside the text.
inline std::size_t Utf8SequenceAt(std::string_view s, std::size_t pos) noexcept
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80)
        return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0)
            lo = 0xA0;  // no overlong forms
        if (b0 == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0)
            lo = 0x90;  // no overlong forms
        if (b0 == 0xF4)
            hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (s.size() - pos < need)
        return 0;
    if (byte(pos + 1) < lo || byte(pos + 1) > hi)
        return 0;
    for (std::size_t i = 2; i < need; ++i)
        if ((byte(pos + i) & 0xC0) != 0x80)
            return 0;
    return need;
}

/// Length of the character at pos, counting an invalid byte as a character of its own.
inline std::size_t Utf8CharAt(std::string_view s, std::size_t pos) noexcept
{
    const std::size_t n = Utf8SequenceAt(s, pos);
    return n == 0 ? 1 : n;
}

}  // namespace marlox::detail
