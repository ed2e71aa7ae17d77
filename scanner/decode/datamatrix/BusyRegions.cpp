#include "scanner/decode/datamatrix/BusyRegions.h"

#include <algorithm>
#include <utility>

namespace marlox::kestrin::detail {
namespace {

// The smallest symbol (8 x 18 modules at 2 pixels a module) spans at least two cells each way.
constexpr int kLeastClusterCells = 2;

// One flag per cell: true when the cell's pixels, with the first column of the cell to its right
// and the first row of the cell below, span at least kBusyCellContrast grey levels. The extra
// column and row see an edge that falls exactly on a cell border: a symbol drawn on the cell grid
// (modules and margin multiples of the cell size) would otherwise leave every cell flat.
std::vector<uint8_t> BusyCells(const uint8_t* pixels, int width, int height, int stride, int cols,
                               int rows)
{
    std::vector<uint8_t> busy(size_t(cols) * rows);
    std::vector<uint8_t> low(cols), high(cols);
    // Cells that have a right neighbour inside the image take its first column too.
    const int overlapping = (width - 1) / kBusyCellSize;
    for (int cy = 0; cy < rows; ++cy) {
        std::fill(low.begin(), low.end(), 255);
        std::fill(high.begin(), high.end(), 0);
        const int lastRow = std::min(height - 1, (cy + 1) * kBusyCellSize);
        for (int y = cy * kBusyCellSize; y <= lastRow; ++y) {
            const uint8_t* row = pixels + size_t(y) * stride;
            // Cells with their neighbour's first column, in a form the compiler turns into
            // vector code.
            for (int cx = 0; cx < overlapping; ++cx) {
                const uint8_t* cell = row + cx * kBusyCellSize;
                uint8_t lo = low[cx], hi = high[cx];
                for (int i = 0; i <= kBusyCellSize; ++i) {
                    lo = std::min(lo, cell[i]);
                    hi = std::max(hi, cell[i]);
                }
                low[cx] = lo;
                high[cx] = hi;
            }
            for (int cx = overlapping; cx < cols; ++cx)
                for (int x = cx * kBusyCellSize; x < std::min(width, (cx + 1) * kBusyCellSize);
                     ++x) {
                    low[cx] = std::min(low[cx], row[x]);
                    high[cx] = std::max(high[cx], row[x]);
                }
        }
        for (int cx = 0; cx < cols; ++cx)
            busy[size_t(cy) * cols + cx] = high[cx] - low[cx] >= kBusyCellContrast;
    }
    return busy;
}

}  // namespace

std::vector<Region> FindBusyRegions(const uint8_t* pixels, int width, int height, int stride,
                                    int gap)
{
    std::vector<Region> regions;
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < width)
        return regions;
    const int cols = (width + kBusyCellSize - 1) / kBusyCellSize;
    const int rows = (height + kBusyCellSize - 1) / kBusyCellSize;
    std::vector<uint8_t> busy = BusyCells(pixels, width, height, stride, cols, rows);

    const int reach = std::max(0, gap) + 1;
    std::vector<uint8_t> seen(busy.size(), 0);
    std::vector<std::pair<int, int>> pending;
    for (int start = 0; start < cols * rows; ++start) {
        if (!busy[start] || seen[start])
            continue;
        int left = start % cols, right = left, top = start / cols, bottom = top;
        seen[start] = 1;
        pending.assign(1, {start % cols, start / cols});
        while (!pending.empty()) {
            auto [cx, cy] = pending.back();
            pending.pop_back();
            left = std::min(left, cx);
            right = std::max(right, cx);
            top = std::min(top, cy);
            bottom = std::max(bottom, cy);
            for (int ny = std::max(0, cy - reach); ny <= std::min(rows - 1, cy + reach); ++ny)
                for (int nx = std::max(0, cx - reach); nx <= std::min(cols - 1, cx + reach); ++nx) {
                    size_t next = size_t(ny) * cols + nx;
                    if (busy[next] && !seen[next]) {
                        seen[next] = 1;
                        pending.emplace_back(nx, ny);
                    }
                }
        }
        if (right - left + 1 < kLeastClusterCells || bottom - top + 1 < kLeastClusterCells)
            continue;
        int x0 = std::max(0, (left - 1) * kBusyCellSize);
        int y0 = std::max(0, (top - 1) * kBusyCellSize);
        int x1 = std::min(width, (right + 2) * kBusyCellSize);
        int y1 = std::min(height, (bottom + 2) * kBusyCellSize);
        regions.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    std::stable_sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) {
        return int64_t{a.width} * a.height > int64_t{b.width} * b.height;
    });
    return regions;
}

}  // namespace marlox::kestrin::detail
