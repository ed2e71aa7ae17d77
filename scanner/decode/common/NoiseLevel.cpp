#include "scanner/decode/common/NoiseLevel.h"

#include <array>
#include <cstdlib>

namespace marlox::kestrin::common {

int32_t EstimateNoiseLevel(const GreyRegion& region)
{
    if (region.pixels == nullptr || region.width < 2 || region.height <= 0)
        return 0;
    // Four histograms taken in turn: on a flat frame nearly every difference falls into one bin,
    // and a single histogram would make each count wait for the one before.
    std::array<std::array<uint32_t, 256>, 4> counts{};
    uint64_t pairs = 0;
    for (int32_t y = 0; y < region.height; y += 4) {
        const uint8_t* row = region.Row(y);
        int32_t x = 1;
        for (; x + 3 < region.width; x += 4)
            for (size_t k = 0; k < 4; ++k) {
                const auto i = static_cast<size_t>(x) + k;
                ++counts[k][size_t(std::abs(int32_t(row[i]) - int32_t(row[i - 1])))];
            }
        for (; x < region.width; ++x)
            ++counts[0][size_t(std::abs(int32_t(row[x]) - int32_t(row[x - 1])))];
        pairs += uint64_t(region.width - 1);
    }
    uint64_t seen = 0;
    for (size_t level = 0; level < 256; ++level) {
        seen += uint64_t{counts[0][level]} + counts[1][level] + counts[2][level] + counts[3][level];
        if (2 * seen >= pairs)
            return static_cast<int32_t>(level);
    }
    return 255;
}

}  // namespace marlox::kestrin::common
