#include "scanner/decode/common/NoiseLevel.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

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

}  // namespace marlox::kestrin::common
