#include "scanner/decode/common/NoiseLevel.h"

#include <array>
#include <cstdlib>

namespace marlox::kestrin::common {

int32_t EstimateNoiseLevel(const GreyRegion& region)
{
    if (region.pixels == nullptr || region.width < 2 || region.height <= 0)
        return 0;
    // Four tallies filled in turn: on a flat frame every difference falls on one level, and a
    // single tally would wait on its own last increment at every pixel.
    std::array<std::array<uint32_t, 256>, 4> tallies{};
    uint64_t pairs = 0;
    for (int32_t y = 0; y < region.height; y += 4) {
        const uint8_t* row = region.Row(y);
        int32_t x = 1;
        for (; x + 4 <= region.width; x += 4) {
            for (size_t k = 0; k < 4; ++k) {
                const int32_t i = x + int32_t(k);
                ++tallies[k][size_t(std::abs(int32_t(row[i]) - int32_t(row[i - 1])))];
            }
        }
        for (; x < region.width; ++x)
            ++tallies[0][size_t(std::abs(int32_t(row[x]) - int32_t(row[x - 1])))];
        pairs += uint64_t(region.width - 1);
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
