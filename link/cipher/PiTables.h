#pragma once
// Initial Blowfish tables: the hexadecimal digits of pi's fraction.

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlox::detail {

/// 18 P-array words plus four S-boxes of 256 words.
inline constexpr std::size_t kPiWords = 18 + 4 * 256;

extern const std::array<std::uint32_t, kPiWords> kPiFraction;

}  // namespace marlox::detail
