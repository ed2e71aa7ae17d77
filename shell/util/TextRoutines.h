#pragma once
// Small routines the windows share: the mobile-number check, line-break removal, the MD5 digest,
// whole days between two times and the person-number generator.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "link/core/DateTime.h"

namespace marlox {

/// True when `text` without blanks at its ends has 11 characters, its first two characters are
/// one of "13" "14" "15" "16" "17" "18" "19" and characters 3 to 11 are nine decimal digits.
/// Prefix and digits are taken from the text as given, so leading blanks fail and trailing
/// blanks pass.
bool IsValidMobile(std::string_view text);

/// The text without any CR and LF characters.
std::string StripCrLf(std::string_view text);

/// The MD5 digest of the text's bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view text);

/// The whole days of a - b, truncated toward zero (clamped to the int range).
int DayDiff(TDateTime a, TDateTime b);

/// Draws a number from 0 to 99999.
using TEmpNoRandom = std::function<std::uint32_t()>;

/// The default source of MakeEmpNo: a generator seeded once per thread from the system.
std::uint32_t DrawEmpNoRandom();

/// A new person number: with r drawn from `random` (taken modulo 100000) written as five
/// digits, the first two digits of r, then the id's value with leading zeros to at least five
/// digits (a longer id stays whole), then the last three digits of r. Throws EConvertError when
/// `id` is not a decimal integer.
std::string MakeEmpNo(std::string_view id, const TEmpNoRandom& random = DrawEmpNoRandom);

}  // namespace marlox
