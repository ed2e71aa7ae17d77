#include "scanner/decode/common/NoiseLevel.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marlox::kestrin::common {

int32_t EstimateNoiseLevel(const GreyRegion& region)
{
    if (region.pixels == nullptr || region.width < 2 || region.height <= 0)
        return 0;
    // Four tallies filled in turn: on a flat frame every difference falls on one level, and a
    // single tally would wait on its own last increment at every pixel.
    std::array<std::array<uint32_t, 256>, 4> tallies{};
    uint64_t pairs = 0;
    // The steps of a row first, all at once, then tallied; the bounds live in locals, as the
    // tallies' stores may alias the region.
    const int32_t width = region.width, height = region.height;
    std::vector<uint8_t> steps(static_cast<size_t>(width));
    for (int32_t y = 0; y < height; y += 4) {
        const uint8_t* row = region.Row(y);
        uint8_t* step = steps.data();
        for (int32_t x = 1; x < width; ++x)
            step[x] = uint8_t(std::max(row[x], row[x - 1]) - std::min(row[x], row[x - 1]));
        int32_t x = 1;
        for (; x + 4 <= width; x += 4) {
            for (size_t k = 0; k < 4; ++k)
                ++tallies[k][step[x + int32_t(k)]];
        }
        for (; x < width; ++x)
            ++tallies[0][step[x]];
        pairs += uint64_t(width - 1);
    }
    std::array<uint32_t, 256> counts{};
    for (const auto& tally : tallies)
        for (size_t level = 0; level < 256; ++level)
            counts[level] += tally[level];
    uint64_t seen = 0;
    for (int32_t level = 0; level < 256; ++level) {
        seen += counts[size_t(level)];
        if (2 * seen >= pairs)
            return level;
    }
    return 255;
}

int32_t NoiseLevelWithin(const GreyRegion& region, int32_t low, int32_t high)
{
    if (region.pixels == nullptr || region.width < 2 || region.height <= 0)
        return std::clamp(0, low, high);
    const int32_t width = region.width, height = region.height;
    // Steps of every fourth row of at most `level`; each count takes the steps again, which
    // costs less than keeping them.
    auto within = [&](int32_t level) {
        const auto limit = static_cast<uint8_t>(std::clamp(level, 0, 255));
        uint64_t count = 0;
        for (int32_t y = 0; y < height; y += 4) {
            const uint8_t* row = region.Row(y);
            int32_t x = 0;
#if defined(__SSE2__)
            // Sixteen steps at a time, counted in byte lanes emptied before they can overflow.
            const __m128i l = _mm_set1_epi8(static_cast<char>(limit));
            const __m128i zero = _mm_setzero_si128();
            while (x + 16 < width) {
                __m128i lanes = zero;
                for (int32_t k = 0; k < 255 && x + 16 < width; ++k, x += 16) {
                    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
                    const __m128i b =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 1));
                    const __m128i step = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
                    lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_min_epu8(step, l), step));
                }
                const __m128i sums = _mm_sad_epu8(lanes, zero);
                count += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
                         static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
            }
#endif
            for (; x + 1 < width; ++x)
                count += std::max(row[x], row[x + 1]) - std::min(row[x], row[x + 1]) <= limit;
        }
        return count;
    };
    // The level is the first whose count reaches half the steps.
    const uint64_t pairs = uint64_t(width - 1) * uint64_t((height + 3) / 4);
    auto reached = [&](int32_t level) { return 2 * within(level) >= pairs; };
    if (low >= high || reached(low))
        return low;
    if (!reached(high - 1))
        return high;
    int32_t below = low, at = high - 1;  // not reached at `below`, reached at `at`
    while (at - below > 1) {
        const int32_t middle = (below + at) / 2;
        (reached(middle) ? at : below) = middle;
    }
    return at;
}

}  // namespace marlox::kestrin::common
