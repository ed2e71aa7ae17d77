// The LZ block decoder written out step by step as the block format describes it (one byte at a
// time, the position table filled exactly as the format's decoder fills it), for tests that hold
// the codec's blocks and fast decoder to the format itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace marlox::test {

/// The output of `block`, or nullopt where the format's decoder would read or write outside the
/// block or its declared output, or the block does not produce its declared size.
inline std::optional<std::vector<std::uint8_t>>
ReferenceLZDecode(std::span<const std::uint8_t> block)
{
    std::size_t i = 0;
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(block[at] | block[at + 1] << 8);
    };
    if (block.size() < 2)
        return std::nullopt;
    std::size_t n = u16(0);
    i = 2;
    if (n & 0x8000) {
        if (block.size() < 4)
            return std::nullopt;
        n = (n & 0x7FFF) | std::size_t{u16(2)} << 15;
        i = 4;
    }
    if (n == 0)
        return std::vector<std::uint8_t>{};
    if (n > block.size() * 91)
        return std::nullopt;
    std::vector<std::uint8_t> out(n);
    const auto hash = [&](std::size_t x) {
        const std::uint32_t v = out[x] | out[x + 1] << 8 | out[x + 2] << 16;
        return ((v >> 12) ^ v) & 0xFFF;
    };
    std::array<std::optional<std::size_t>, 4096> offset{};
    std::ptrdiff_t last = -1;  // the last output position entered into the table
    std::size_t d = 0;
    for (;;) {
        if (block.size() - i < 4)
            return std::nullopt;
        const std::uint32_t control = u16(i) | u16(i + 2) << 16;
        i += 4;
        if (i == block.size())
            break;
        bool exhausted = false;
        for (int k = 0; k < 32 && !exhausted; ++k) {
            if ((control >> k & 1) == 0) {
                if (d >= n)
                    return std::nullopt;
                out[d++] = block[i++];
                if (i == block.size()) {
                    exhausted = true;
                    break;
                }
                if (last < static_cast<std::ptrdiff_t>(d) - 3) {
                    ++last;
                    offset[hash(static_cast<std::size_t>(last))] = static_cast<std::size_t>(last);
                }
                continue;
            }
            if (block.size() - i < 2)
                return std::nullopt;
            const std::uint32_t w = u16(i);
            i += 2;
            std::size_t length = w & 15;
            if (length != 0) {
                length += 2;
            } else {
                if (i == block.size())
                    return std::nullopt;
                length = std::size_t{block[i++]} + 18;
            }
            const auto o = offset[w >> 4];
            if (!o || length > n - d)
                return std::nullopt;
            for (std::size_t j = 0; j < length; ++j)
                out[d + j] = out[*o + j];
            if (i == block.size()) {
                d += length;
                exhausted = true;
                break;
            }
            while (last < static_cast<std::ptrdiff_t>(d)) {
                ++last;
                offset[hash(static_cast<std::size_t>(last))] = static_cast<std::size_t>(last);
            }
            d += length;
            last = static_cast<std::ptrdiff_t>(d) - 1;
        }
        if (exhausted)
            break;
    }
    if (d != n)
        return std::nullopt;
    return out;
}

}  // namespace marlox::test
