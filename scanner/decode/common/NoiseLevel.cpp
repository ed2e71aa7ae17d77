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

int32_t NoiseLevelWithin(const GreyRegion& region, int32_t low, int32_t high)
{
    if (region.pixels == nullptr || region.width < 2 || region.height <= 0)
        return std::clamp(0, low, high);
    // The steps of every fourth row, kept for the counts at the levels the search tries.
    const int32_t width = region.width, height = region.height;
    const auto stepsPerRow = static_cast<size_t>(width - 1);
    std::vector<uint8_t> steps(stepsPerRow * static_cast<size_t>((height + 3) / 4));
    uint8_t* step = steps.data();
    for (int32_t y = 0; y < height; y += 4, step += stepsPerRow) {
        const uint8_t* row = region.Row(y);
        for (size_t x = 0; x < stepsPerRow; ++x)
            step[x] = uint8_t(std::max(row[x], row[x + 1]) - std::min(row[x], row[x + 1]));
    }
    // Steps of at most `level`, counted in byte lanes that are emptied before they can overflow.
    auto within = [&](int32_t level) {
        constexpr size_t kLanes = 32;
        constexpr size_t kBlock = 255 * kLanes;
        const auto limit = static_cast<uint8_t>(std::clamp(level, 0, 255));
        uint64_t count = 0;
        for (size_t begin = 0; begin < steps.size(); begin += kBlock) {
            const size_t end = std::min(steps.size(), begin + kBlock);
            std::array<uint8_t, kLanes> lanes{};
            size_t i = begin;
            // As a minimum, which compares bytes as bytes.
            for (; i + kLanes <= end; i += kLanes)
                for (size_t k = 0; k < kLanes; ++k) {
                    const uint8_t step = steps[i + k];
                    lanes[k] = uint8_t(lanes[k] + (std::min(step, limit) == step ? 1 : 0));
                }
            for (; i < end; ++i)
                count += steps[i] <= limit ? 1 : 0;
            for (uint8_t lane : lanes)
                count += lane;
        }
        return count;
    };
    // The level is the first whose count reaches half the steps.
    const uint64_t pairs = steps.size();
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
