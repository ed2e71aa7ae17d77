#pragma once
// The keyed hex scrambler, host-name resolution, the dotted-IPv4 check, the UTF-8 check and the
// seconds counter.
//
// Scrambled text: an even number of hex digits, two per byte, upper-case when written, read in
// either case. The first pair is a random seed byte; each further pair stands for one plain byte:
//   a := seed;  for the j-th plain byte c with key byte k = key[(j-1) mod len]:
//   a := ((a + c) mod 255) xor k,  written as two digits.
// Because of the modulus 255 a plain byte 0 comes back as 255.

#include <cstdint>
#include <string>
#include <string_view>

#include "link/core/DateTime.h"

namespace marlox {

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

} // namespace marlox
