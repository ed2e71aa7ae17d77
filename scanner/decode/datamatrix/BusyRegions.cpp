/*
 * Finds where in a grey frame something with contrast lies. MeasureCells makes one pass over the
 * pixels and records the darkest and lightest level of every 8-pixel cell. FindBusyRegions then
 * groups the cells whose range reaches kBusyCellContrast into clusters and returns their widened
 * bounding rectangles. The cell record can be measured once and searched many times, over the
 * whole frame or over a smaller rectangle, with different gaps. The overload over raw pixels runs
 * both steps in that order.
 */
#include "scanner/decode/datamatrix/BusyRegions.h"

#include <algorithm>
#include <utility>

namespace marlox::kestrin::detail {
namespace {

// The smallest symbol (8 x 18 modules at 2 pixels a module) spans at least two cells each way.
constexpr int kLeastClusterCells = 2;

// Column by column over a whole row, a form the compiler turns into vector code: no two arrays
// overlap.
void WidenColumnRanges(const uint8_t* __restrict row, int width, uint8_t* __restrict low,
                       uint8_t* __restrict high)
{
    // Both ranges only widen, so the caller must first seed low and high with a real row of
    // pixels.
    for (int x = 0; x < width; ++x) {
        low[x] = std::min(low[x], row[x]);
        high[x] = std::max(high[x], row[x]);
    }
}

}  // namespace

CellRanges MeasureCells(const uint8_t* pixels, int width, int height, int stride)
{
    CellRanges cells;
    // The empty record has zero cols and rows, so every later search over it returns nothing.
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < width)
        return cells;
    cells.width = width;
    cells.height = height;
    // Rounded up so a partial cell at the right or bottom edge still counts: a width of 20 gives 3
    // columns, and the last one covers x 16..19.
    cells.cols = (width + kBusyCellSize - 1) / kBusyCellSize;
    cells.rows = (height + kBusyCellSize - 1) / kBusyCellSize;
    cells.low.resize(size_t(cells.cols) * cells.rows);
    cells.high.resize(size_t(cells.cols) * cells.rows);
    // The lowest and highest level of each column over the rows of one row of cells.
    std::vector<uint8_t> low(static_cast<size_t>(width)), high(static_cast<size_t>(width));
    for (int cy = 0; cy < cells.rows; ++cy) {
        const int firstRow = cy * kBusyCellSize;
        // This is inclusive and reaches into the first row of the next cell row, so each cell row
        // reads 9 rows, clipped at the frame's last row.
        const int lastRow = std::min(height - 1, firstRow + kBusyCellSize);
        const uint8_t* first = pixels + size_t(firstRow) * stride;
        // Seeding both ranges with the first row lets WidenColumnRanges only ever widen them.
        std::copy(first, first + width, low.begin());
        std::copy(first, first + width, high.begin());
        for (int y = firstRow + 1; y <= lastRow; ++y)
            WidenColumnRanges(pixels + size_t(y) * stride, width, low.data(), high.data());
        for (int cx = 0; cx < cells.cols; ++cx) {
            // The inclusive end reaches one column into the next cell, so cell 0 reads x 0..8.
            const int lastColumn = std::min(width - 1, (cx + 1) * kBusyCellSize);
            uint8_t lo = 255, hi = 0;
            for (int x = cx * kBusyCellSize; x <= lastColumn; ++x) {
                lo = std::min(lo, low[x]);
                hi = std::max(hi, high[x]);
            }
            cells.low[size_t(cy) * cells.cols + cx] = lo;
            cells.high[size_t(cy) * cells.cols + cx] = hi;
        }
    }
    return cells;
}

std::vector<Region> FindBusyRegions(const CellRanges& cells, const Region& within, int gap)
{
    std::vector<Region> regions;
    // The cells of `within`.
    const int firstCol = std::max(0, within.left / kBusyCellSize);
    const int firstRow = std::max(0, within.top / kBusyCellSize);
    const int endCol =
        std::min(cells.cols, (within.left + within.width + kBusyCellSize - 1) / kBusyCellSize);
    const int endRow =
        std::min(cells.rows, (within.top + within.height + kBusyCellSize - 1) / kBusyCellSize);
    const int cols = endCol - firstCol, rows = endRow - firstRow;
    if (cols <= 0 || rows <= 0)
        return regions;
    // 1 for a busy cell not yet joined to a cluster, 0 otherwise.
    std::vector<uint8_t> open(size_t(cols) * rows);
    for (int cy = 0; cy < rows; ++cy) {
        const size_t from = size_t(firstRow + cy) * cells.cols + firstCol;
        for (int cx = 0; cx < cols; ++cx)
            open[size_t(cy) * cols + cx] =
                cells.high[from + cx] - cells.low[from + cx] >= kBusyCellContrast;
    }

    // Neighbours are looked for in a square of `reach` cells each way. Two busy cells with `gap`
    // flat cells between them, along a row, a column or a diagonal, therefore still join. A
    // negative gap acts as 0, which is plain 8-neighbour joining.
    const int reach = std::max(0, gap) + 1;
    std::vector<std::pair<int, int>> pending;
    // Scanned row by row. A cell is cleared from `open` when it is pushed, so it is pushed at most
    // once and belongs to exactly one cluster.
    for (int start = 0; start < cols * rows; ++start) {
        if (!open[start])
            continue;
        int left = start % cols, right = left, top = start / cols, bottom = top;
        open[start] = 0;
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
                    const size_t next = size_t(ny) * cols + nx;
                    if (open[next]) {
                        open[next] = 0;
                        pending.emplace_back(nx, ny);
                    }
                }
        }
        // Spans counted in cells: a cluster only one cell wide or high is dropped.
        if (right - left + 1 < kLeastClusterCells || bottom - top + 1 < kLeastClusterCells)
            continue;
        // Adds one cell of margin on each side. A cluster over cells 3..5 with firstCol 0 gives x0
        // = 16 and x1 = 56, that is cells 2..6.
        int x0 = std::max(within.left, (firstCol + left - 1) * kBusyCellSize);
        int y0 = std::max(within.top, (firstRow + top - 1) * kBusyCellSize);
        int x1 = std::min(within.left + within.width, (firstCol + right + 2) * kBusyCellSize);
        int y1 = std::min(within.top + within.height, (firstRow + bottom + 2) * kBusyCellSize);
        regions.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    // The sort is stable, so regions of equal area keep the order in which their first cells were
    // met. Areas are multiplied in 64 bits.
    std::stable_sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) {
        return int64_t{a.width} * a.height > int64_t{b.width} * b.height;
    });
    return regions;
}

std::vector<Region> FindBusyRegions(const uint8_t* pixels, int width, int height, int stride,
                                    int gap)
{
    const CellRanges cells = MeasureCells(pixels, width, height, stride);
    // An empty or invalid image gives a record with no cells, and so no regions.
    return FindBusyRegions(cells, {0, 0, cells.width, cells.height}, gap);
}

}  // namespace marlox::kestrin::detail
