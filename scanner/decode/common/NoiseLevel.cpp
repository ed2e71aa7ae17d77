#include "scanner/decode/common/NoiseLevel.h"

#include <array>
#include <cstdlib>

namespace marlox::kestrin::common {

int32_t EstimateNoiseLevel(const GreyRegion& region)
{
    if (region.pixels == nullptr || region.width < 2 || region.height <= 0)
        return 0;
    std::array<uint32_t, 256> counts{};
    uint64_t pairs = 0;
    for (int32_t y = 0; y < region.height; y += 4) {
        const uint8_t* row = region.Row(y);
        for (int32_t x = 1; x < region.width; ++x)
            ++counts[size_t(std::abs(int32_t(row[x]) - int32_t(row[x - 1])))];
        pairs += uint64_t(region.width - 1);
    }
    uint64_t seen = 0;
    for (int32_t level = 0; level < 256; ++level) {
        seen += counts[size_t(level)];
        if (2 * seen >= pairs)
            return level;
    }
    return 255;
}

}  // namespace marlox::kestrin::common
