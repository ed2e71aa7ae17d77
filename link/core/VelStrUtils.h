#pragma once
// The keyed hex scrambler, host-name resolution, the dotted-IPv4 check, the UTF-8 check, the
// seconds counter and the small text helpers shared by the link and service code.
//
// Scrambled text: an even number of hex digits, two per byte, upper-case when written, read in
// either case. The first pair is a random seed byte; each further pair stands for one plain byte:
//   a := seed;  for the j-th plain byte c with key byte k = key[(j-1) mod len]:
//   a := ((a + c) mod 255) xor k,  written as two digits.
// Because of the modulus 255 a plain byte 0 comes back as 255.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/core/DateTime.h"

namespace marlox {

// ---- Small text helpers ----------------------------------------------------------------------

/// The ASCII letter in lower case; every other byte unchanged.
constexpr char AsciiLower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// The text with its ASCII letters in lower case; every other byte unchanged.
inline std::string AsciiLowerText(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

/// Equal without regard to ASCII letter case (other bytes compare exactly).
constexpr bool SameText(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

/// True when `text` begins with `prefix`, ASCII letters compared without regard to case.
constexpr bool StartsWithText(std::string_view text, std::string_view prefix) noexcept
{
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

/// `text` with every occurrence of `placeholder` (ASCII letters compared without regard to case)
/// replaced by `value`; an empty placeholder replaces nothing.
std::string ReplacePlaceholder(std::string_view text, std::string_view placeholder,
                               std::string_view value);

/// The text without spaces and control characters (bytes up to 0x20) at both ends.
constexpr std::string_view TrimControls(std::string_view text) noexcept
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.remove_suffix(1);
    return text;
}

/// The text without spaces, tabs, CRs and LFs at both ends (other control bytes stay).
constexpr std::string_view TrimBlanks(std::string_view text) noexcept
{
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

/// The first control character of the UTF-8 text, as its code point: C0 (U+0000 to U+001F)
/// except the ASCII characters in `allowed`, DEL (U+007F) and C1 (U+0080 to U+009F). A byte 0x80
/// to 0x9F that is no part of a UTF-8 character counts as the C1 character of that number, as a
/// Latin-1 reader takes it. Nothing when the text holds none.
std::optional<char32_t> FirstControlChar(std::string_view text, std::string_view allowed = {});

/// The value of a hex digit in either case, or -1 for any other character.
constexpr int HexValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

/// The error text of a failure: "[" + class name + "]-" + message.
inline std::string ClassErrorText(std::string_view className, std::string_view message)
{
    std::string text = "[";
    text.append(className).append("]-").append(message);
    return text;
}

// ---- Scrambler, addresses, UTF-8, seconds ----------------------------------------------------

/// Scrambles the bytes of plain under key (the fallback key of LinkSettings when key is empty) with
/// a fresh random seed. The empty text gives the empty string; m bytes give 2 + 2m digits.
std::string ScrambleToHex(std::string_view plain, std::string_view key);

/// As ScrambleToHex with a given seed, for fixed outputs.
std::string ScrambleToHex(std::string_view plain, std::string_view key, std::uint8_t seed);

/// Reverses ScrambleToHex (the fallback key when key is empty); the empty text gives the empty
/// string. Throws EConvertError for a character that is not a hex digit and for a text that holds
/// only the seed pair.
std::string UnscrambleFromHex(std::string_view hex, std::string_view key);

/// Resolves the host name and sets ip to the first IPv4 address of the answer ("%d.%d.%d.%d").
/// False, with ip unchanged, when the name does not resolve, has no IPv4 address or is longer
/// than 255 bytes.
bool HostToIP(std::string_view host, std::string& ip);

/// True exactly for 7 to 15 characters forming four groups of 1 to 3 decimal digits, each at most
/// 255, separated by dots, other than "0.0.0.0".
bool IsValidIPv4(std::string_view ip) noexcept;

/// A valid IPv4 address in its canonical form, each group without leading zeros
/// ("192.168.001.010" gives "192.168.1.10", which the socket calls accept); any other text (a host
/// name) comes back unchanged.
std::string CanonicalIPv4(std::string_view ip);

/// The quick UTF-8 check of server texts: false at a stray continuation byte, a lead byte not
/// followed by its continuation bytes, or any byte 0xF0-0xFF; a two- or three-byte sequence cut by
/// the end of the data answers true at once; otherwise true only when at least one multibyte
/// sequence was seen (pure ASCII is false). A negative length counts as zero.
bool LooksLikeUTF8(const void* data, std::int64_t length) noexcept;
inline bool LooksLikeUTF8(std::string_view text) noexcept
{
    return LooksLikeUTF8(text.data(), static_cast<std::int64_t>(text.size()));
}

/// (now - t) in whole seconds, rounded to the nearest with halves to even, clamped to the int range.
int SecondsSince(TDateTime t);
int SecondsSince(TDateTime t, TDateTime now);

}  // namespace marlox
