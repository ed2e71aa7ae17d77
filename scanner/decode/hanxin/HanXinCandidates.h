// Candidate Han Xin symbols formed from two, three or four finder centres, with the side lines
// along their outer edges, and the reading of the function information beside their corners.
//
// Corners run clockwise in image coordinates: 0 upper left, 1 upper right, 2 lower right, 3 lower
// left. The lower-left finder is reversed (its block sits in the symbol's corner, its rings face
// inward), which tells the symbol's orientation.
#pragma once

#include "scanner/decode/common/Geometry.h"
#include "scanner/decode/hanxin/HanXinFinder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace marlox::kestrin::hanxin {

// A side line: two points on the outer edges of the finder patterns at its ends.
struct HanXinSide {
    common::Point start{-1, -1};
    common::Point end{-1, -1};

    // False while not measured (both points unset or equal).
    bool Measured() const { return start.x >= 0 && !(start == end); }
};

// One hypothesis of a symbol.
struct HanXinCandidate {
    std::array<common::Point, 4> corners{common::Point{-1, -1}, common::Point{-1, -1},
                                         common::Point{-1, -1}, common::Point{-1, -1}};
    // Side i runs from corner i to corner (i + 1) % 4: 0 top, 1 right, 2 bottom, 3 left.
    std::array<HanXinSide, 4> sides{};
    // Module size in pixels from the first and the second side measured; -1 where not measured.
    std::array<double, 2> moduleSizes{-1.0, -1.0};

    bool HasCorner(int32_t i) const { return corners[size_t(i)].x >= 0; }
};

// What the rings-outward test found: the last pixel of the outer ring and the module size.
struct RingsOutward {
    common::Point outerEdge;
    double moduleSize = 0;
};

// Tests whether the finder at `p` has its rings on the far side of `p` as seen from `q` (walking
// from q through p). False for a reversed finder seen from inside its symbol, or no finder.
bool RingsOutwardTest(const BinaryImage& image, common::Point p, common::Point q,
                      RingsOutward* out = nullptr);

// Forms the candidates of every combination of four, three and two centres (in that order) and
// appends them to `candidates`. Centres on light pixels are dropped first. Returns the number of
// candidates in the list.
int32_t HanXinFormCandidates(const BinaryImage& image, std::vector<common::Point> centres,
                             std::vector<HanXinCandidate>& candidates);

// Module size in pixels at the finder centre `p`, measured across the finder's rings in the
// direction `rings` (pointing from the block toward its rings); `across` is the other direction
// of the finder. 0 when no width could be measured.
double FinderModuleSize(const BinaryImage& image, common::Point p, common::PointF rings,
                        common::PointF across);

// The 17 function-information modules beside one corner (1 dark, 0 light, 2 unknown). The
// corner's two directions come from the candidate's side lines. False when the half cannot be read
// (all 17 are then 2).
bool ReadFunctionHalf(const BinaryImage& image, const HanXinCandidate& candidate, int32_t corner,
                      std::array<uint8_t, 17>& half);

}  // namespace marlox::kestrin::hanxin
