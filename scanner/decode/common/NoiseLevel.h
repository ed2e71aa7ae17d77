// How much a frame's sensor noise moves its pixels: the yardstick by which the decoders tell a
// printed edge from grain on a bare surface.
#pragma once

#include "scanner/decode/common/GreyImage.h"

#include <cstdint>

namespace marlox::kestrin::common {

// The median of the absolute differences between neighbouring pixels along every fourth row, in
// grey levels: about the standard deviation of the frame's noise, since edges touch only a small
// share of the pairs. Returns 0 for an empty region or one narrower than two pixels.
int32_t EstimateNoiseLevel(const GreyRegion& region);

// EstimateNoiseLevel limited to `low` .. `high`, found by counting the differences at a few
// levels instead of tallying them all, which a caller that needs only those levels pays for.
int32_t NoiseLevelWithin(const GreyRegion& region, int32_t low, int32_t high);

}  // namespace marlox::kestrin::common
