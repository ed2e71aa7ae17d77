// Module grid mapping and sampling of a Han Xin candidate.
//
// The four finder centres (those missing are completed from the others) give a projective mapping
// of the whole symbol. Symbols of version 4 and up carry alignment patterns: staircases of dark
// lines with light borders. Each crossing of a line's lower edge with a column's left edge (an
// anchor) is measured in the image with the segment detector, and every cell between neighbouring
// anchor rows and columns gets its own mapping, so a bent or tilted symbol is read cell by cell.
#pragma once

#include "scanner/decode/common/Geometry.h"
#include "scanner/decode/hanxin/HanXinCandidates.h"

#include <cstdint>
#include <vector>

namespace marlox::kestrin::hanxin {

// The symbol's size and alignment parameters: alignment columns at r - 1 + j*k and rows at
// N - r - j*k; size = r + m*k. Versions 1 to 3 have m = k = 0.
struct HanXinAlignment {
    int32_t size = 0;
    int32_t r = 0;
    int32_t k = 0;
    int32_t m = 0;
};

// How the anchors are measured: from the upper-right corner, from the lower-left corner, or not at
// all (one mapping over the whole symbol).
enum class HanXinMapStart {
    UpperRight,
    LowerLeft,
    WholeSymbol
};

// Maps every module centre (size x size points, row by row) and samples the grid (1 dark, 0 light;
// positions outside the image read light). False when the candidate has fewer than two corners,
// its corners are degenerate, or the alignment parameters do not describe a symbol.
bool HanXinMapAndSample(const BinaryImage& image, const HanXinCandidate& candidate,
                        const HanXinAlignment& alignment, HanXinMapStart start,
                        std::vector<common::Point>& map, std::vector<uint8_t>& grid);

}  // namespace marlox::kestrin::hanxin
