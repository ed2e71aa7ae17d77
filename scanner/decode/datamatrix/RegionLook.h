// What a busy region looks like before zxing-cpp spends its time on it.
//
// Its pixels are taken as dark below the level halfway across the range of its cells, and each
// full cell of the region is measured: how many of its dark pixels have dark pixels to the right,
// below and below right (a 2 x 2 dark block), and how often the pixels change between dark and
// light along its rows and its columns.
#pragma once

#include "scanner/decode/datamatrix/BusyRegions.h"

#include <cstdint>

namespace marlox::kestrin::detail {

struct RegionLook {
    // The share of the dark pixels that lie in a 2 x 2 dark block: near 0 for thin marks such as
    // strokes of text, near 1 for solid dark areas, in between for a symbol's modules of two
    // pixels or more. 0 without dark pixels.
    double darkBlockShare = 0;
    // The largest group of side-by-side busy cells that each look like a field of modules: a
    // dark block share between those of thin marks and solid areas, and dark and light alternating
    // at least four times along the cell's rows and along its columns. Clutter gives scattered
    // cells; a symbol of modules up to six pixels gives most of its cells.
    int moduleCells = 0;
};

// Measures the cells that lie wholly inside `region` (pixels of the image `cells` was measured on).
RegionLook LookAt(const uint8_t* pixels, int stride, const CellRanges& cells, const Region& region);

}  // namespace marlox::kestrin::detail
