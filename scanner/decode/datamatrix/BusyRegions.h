// Where in a frame a DataMatrix symbol may lie: the clusters of high-contrast cells.
//
// zxing-cpp's DataMatrix detector starts its search on the centre row and the centre column of
// the image it is given, so a symbol that neither crosses is never seen. The reader therefore
// hands it one crop per cluster instead of the whole frame: each crop is centred on what it
// holds, and a flat frame costs one pass over its pixels and nothing more.
#pragma once

#include <cstddef>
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

// The darkest and the lightest level of every cell of an image, row by row. A cell's pixels
// include the first column of the cell to its right and the first row of the cell below: an edge
// that falls exactly on a cell border shows in the cell before it, so a symbol drawn on the cell
// grid (modules and margin multiples of the cell size) does not leave every cell flat.
struct CellRanges {
    int width = 0;  // of the image, in pixels
    int height = 0;
    int cols = 0;
    int rows = 0;
    std::vector<uint8_t> low;
    std::vector<uint8_t> high;

    int contrast(int cx, int cy) const
    {
        const size_t at = size_t(cy) * cols + cx;
        return high[at] - low[at];
    }
};

// Measures every cell in one pass over the pixels; an empty record for a null or empty image.
CellRanges MeasureCells(const uint8_t* pixels, int width, int height, int stride);

// Rectangles around each cluster of busy cells inside `within` (whose left and top lie on the
// cell grid), widened by one cell on every side (the quiet zone) and clipped to `within`, largest
// first. Busy cells with up to `gap` flat cells between them join one cluster. Clusters too small
// to hold the smallest symbol are left out.
std::vector<Region> FindBusyRegions(const CellRanges& cells, const Region& within, int gap);

// The same over the whole image.
std::vector<Region> FindBusyRegions(const uint8_t* pixels, int width, int height, int stride,
                                    int gap);

}  // namespace marlox::kestrin::detail
