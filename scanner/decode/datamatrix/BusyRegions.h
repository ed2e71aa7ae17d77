// Where in a frame a DataMatrix symbol may lie: the clusters of high-contrast cells.
//
// zxing-cpp's DataMatrix detector starts its search on the centre row and the centre column of
// the image it is given, so a symbol that neither crosses is never seen. The reader therefore
// hands it one crop per cluster instead of the whole frame: each crop is centred on what it
// holds, and a flat frame costs one pass over its pixels and nothing more.
#pragma once

#include <cstdint>
#include <vector>

namespace marlox::kestrin::detail {

// Side of the square cells whose contrast is measured, in pixels.
inline constexpr int kBusyCellSize = 8;
// Least difference between the lightest and the darkest pixel of a busy cell.
inline constexpr int kBusyCellContrast = 40;

// A rectangle of the image, in pixels.
struct Region {
    int left;
    int top;
    int width;
    int height;
};

// Rectangles around each cluster of busy cells, widened by one cell on every side (the quiet
// zone) and clipped to the image, largest first. Busy cells with up to `gap` flat cells between
// them join one cluster. Clusters too small to hold the smallest symbol are left out; an image
// without busy cells gives none.
std::vector<Region> FindBusyRegions(const uint8_t* pixels, int width, int height, int stride,
                                    int gap);

}  // namespace marlox::kestrin::detail
