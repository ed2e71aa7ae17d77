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
    // The lowest and highest level of each column over the rows of one row of cells.
    std::vector<uint8_t> low(static_cast<size_t>(width)), high(static_cast<size_t>(width));
    for (int cy = 0; cy < rows; ++cy) {
        const int firstRow = cy * kBusyCellSize;
        const int lastRow = std::min(height - 1, firstRow + kBusyCellSize);
        const uint8_t* first = pixels + size_t(firstRow) * stride;
        std::copy(first, first + width, low.begin());
        std::copy(first, first + width, high.begin());
        // Column by column over whole rows, a form the compiler turns into vector code.
        for (int y = firstRow + 1; y <= lastRow; ++y) {
            const uint8_t* row = pixels + size_t(y) * stride;
            for (int x = 0; x < width; ++x) {
                low[x] = std::min(low[x], row[x]);
                high[x] = std::max(high[x], row[x]);
            }
        }
        for (int cx = 0; cx < cols; ++cx) {
            const int lastColumn = std::min(width - 1, (cx + 1) * kBusyCellSize);
            uint8_t lo = 255, hi = 0;
            for (int x = cx * kBusyCellSize; x <= lastColumn; ++x) {
                lo = std::min(lo, low[x]);
                hi = std::max(hi, high[x]);
            }
            busy[size_t(cy) * cols + cx] = hi - lo >= kBusyCellContrast;
        }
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
