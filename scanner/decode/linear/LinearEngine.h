// The 1-D engine: the scan direction, element widths of grey profiles, start and stop patterns on
// parallel scan lines, their grouping across lines, start/stop pairs and the per-character vote
// along reading paths across each pair.
#pragma once

#include "scanner/decode/common/GreyImage.h"
#include "scanner/decode/linear/LinearSymbology.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace marlox::kestrin::linear {

inline constexpr int32_t kNoEdge = -7;
inline constexpr int32_t kNoScanDirection = -545;

// The least range of a frame's profiles: kNoiseRangeFactor times its noise level
// (EstimateNoiseLevel), within kMinProfileRange and kMaxProfileRange. Sensor noise on a bare
// surface spans less and would otherwise cut every scan line into hundreds of elements; a printed
// bar code spans far more, and the upper bound keeps a very noisy frame from losing it.
inline constexpr int32_t kMinProfileRange = 20;
inline constexpr int32_t kMaxProfileRange = 120;
inline constexpr int32_t kNoiseRangeFactor = 10;

// The least range of the image's profiles.
int32_t LeastProfileRange(const common::GreyRegion& image);

// Element widths of a grey profile of `count` samples: entry 0 the light run before the first
// dark edge, then bars (odd entries) and spaces alternating, the last entry the run after the last
// edge. Returns 0, -5 for a null address or an empty profile, -7 for a profile without edges
// (also one whose levels span less than `leastRange`).
int32_t ProfileElementWidths(const uint8_t* samples, int32_t count, std::vector<int32_t>& widths,
                             int32_t leastRange = 0);

// Buffers that ProfileElementWidths works in, kept by a caller that takes the widths of many
// profiles so that no profile allocates.
struct ProfileScratch {
    std::vector<int32_t> peaks;
    std::vector<int32_t> falls;
    std::vector<int32_t> stretches;
    std::vector<int32_t> lows;
    std::vector<int32_t> dips;
};
int32_t ProfileElementWidths(const uint8_t* samples, int32_t count, std::vector<int32_t>& widths,
                             int32_t leastRange, ProfileScratch& scratch);

// 0 to scan rows, 90 to scan columns, or -545 when no test line crosses 10 elements, counted
// also without the profiles that span less than `leastRange`. `rangedOrientation`, when given,
// receives the direction chosen on the lines that span at least `leastRange` alone (the lines the
// scan takes), when the result is not -545.
int32_t BarcodeOrientation(const common::GreyRegion& image, int32_t leastRange = 0,
                           int32_t* rangedOrientation = nullptr);

// The symbologies switched on for one decode, in table order, with the decode's flags.
struct LinearSetup {
    std::vector<const LinearSymbology*> enabled;
    LinearFlags flags;
    int32_t leastRange = 0;  // of the scan lines' profiles (LeastProfileRange)
};

// A symbol read from the image: its symbology and its text.
struct LinearReading {
    int32_t symbologyId = 0;
    std::string text;
};

// Scans the image in each of the orientations in turn and returns the longest text of the first
// scan that reads. When none reads, the steps after the scan (for symbols out of focus, under a
// highlight, at the image's edge) read it in the same order.
std::optional<LinearReading> ReadLinearSymbols(const common::GreyRegion& image,
                                               std::span<const int32_t> orientations,
                                               const LinearSetup& setup);

}  // namespace marlox::kestrin::linear
