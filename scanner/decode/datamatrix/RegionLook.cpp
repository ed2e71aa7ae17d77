#include "scanner/decode/datamatrix/RegionLook.h"

#include <algorithm>
#include <array>
#include <vector>

namespace marlox::kestrin::detail {
namespace {

// Dark block shares of a cell that looks like modules.
constexpr double kLeastModuleShare = 0.15;
constexpr double kMostModuleShare = 0.9;
// Least changes between dark and light along a cell's rows, and along its columns.
constexpr int kLeastModuleChanges = 4;

// Whole rows in a form the compiler turns into vector code: no two arrays overlap.
void DarkFlags(const uint8_t* __restrict row, int count, uint8_t level, uint8_t* __restrict flags)
{
    for (int x = 0; x < count; ++x)
        flags[x] = row[x] < level;
}

// Adds the counts of one pixel row (`upper`, with `lower` the row below; both one flag longer
// than `count`): dark pixels, 2 x 2 dark blocks, changes to the right and changes downwards.
void CountRowPair(const uint8_t* __restrict upper, const uint8_t* __restrict lower, int count,
                  uint8_t* __restrict dark, uint8_t* __restrict blocks, uint8_t* __restrict across,
                  uint8_t* __restrict down)
{
    for (int x = 0; x < count; ++x) {
        const uint8_t here = upper[x], right = upper[x + 1], below = lower[x];
        dark[x] = static_cast<uint8_t>(dark[x] + here);
        blocks[x] = static_cast<uint8_t>(blocks[x] + (here & right & below & lower[x + 1]));
        across[x] = static_cast<uint8_t>(across[x] + (here ^ right));
        down[x] = static_cast<uint8_t>(down[x] + (here ^ below));
    }
}

// The largest 4-connected group of set flags in a cols x rows grid.
int LargestGroup(std::vector<uint8_t>& flags, int cols, int rows)
{
    int largest = 0;
    std::vector<int> pending;
    for (int start = 0; start < cols * rows; ++start) {
        if (flags[start] != 1)
            continue;
        int size = 0;
        flags[start] = 2;
        pending.assign(1, start);
        while (!pending.empty()) {
            const int at = pending.back();
            pending.pop_back();
            ++size;
            const int x = at % cols, y = at / cols;
            const std::array<std::array<int, 2>, 4> around{
                {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}}};
            for (const auto& [nx, ny] : around)
                if (nx >= 0 && ny >= 0 && nx < cols && ny < rows && flags[ny * cols + nx] == 1) {
                    flags[ny * cols + nx] = 2;
                    pending.push_back(ny * cols + nx);
                }
        }
        largest = std::max(largest, size);
    }
    return largest;
}

}  // namespace

RegionLook LookAt(const uint8_t* pixels, int stride, const CellRanges& cells, const Region& region)
{
    RegionLook look;
    // The cells the region touches set the level; the cells wholly inside it are measured, each
    // with the column to its right and the row below, so that no change between cells is missed.
    const int firstCol = region.left / kBusyCellSize, firstRow = region.top / kBusyCellSize;
    const int endCol =
        std::min(cells.cols, (region.left + region.width + kBusyCellSize - 1) / kBusyCellSize);
    const int endRow =
        std::min(cells.rows, (region.top + region.height + kBusyCellSize - 1) / kBusyCellSize);
    int lo = 255, hi = 0;
    for (int cy = firstRow; cy < endRow; ++cy)
        for (int cx = firstCol; cx < endCol; ++cx) {
            lo = std::min<int>(lo, cells.low[size_t(cy) * cells.cols + cx]);
            hi = std::max<int>(hi, cells.high[size_t(cy) * cells.cols + cx]);
        }
    const int level = (lo + hi) / 2;
    const int cols =
        std::min(region.left + region.width, cells.width - 1) / kBusyCellSize - firstCol;
    const int rows =
        std::min(region.top + region.height, cells.height - 1) / kBusyCellSize - firstRow;
    if (cols <= 0 || rows <= 0)
        return look;

    // Dark flags of a row and of the row below it, over the cells and the column to their right.
    const int span = cols * kBusyCellSize;
    std::vector<uint8_t> upper(size_t(span) + 1), lower(size_t(span) + 1);
    auto flags = [&](int y, std::vector<uint8_t>& out) {
        DarkFlags(pixels + size_t(y) * stride + firstCol * kBusyCellSize, span + 1,
                  static_cast<uint8_t>(level), out.data());
    };
    // Per pixel column over the rows of one row of cells: dark pixels, 2 x 2 dark blocks, and
    // changes to the right and downwards.
    std::vector<uint8_t> darkCount(span), blockCount(span), acrossCount(span), downCount(span);
    std::vector<uint8_t> moduleLike(size_t(cols) * rows, 0);
    int64_t dark = 0, blocks = 0;
    for (int cy = 0; cy < rows; ++cy) {
        const int top = (firstRow + cy) * kBusyCellSize;
        std::fill(darkCount.begin(), darkCount.end(), 0);
        std::fill(blockCount.begin(), blockCount.end(), 0);
        std::fill(acrossCount.begin(), acrossCount.end(), 0);
        std::fill(downCount.begin(), downCount.end(), 0);
        flags(top, upper);
        for (int y = top; y < top + kBusyCellSize; ++y) {
            flags(y + 1, lower);
            CountRowPair(upper.data(), lower.data(), span, darkCount.data(), blockCount.data(),
                         acrossCount.data(), downCount.data());
            std::swap(upper, lower);
        }
        for (int cx = 0; cx < cols; ++cx) {
            int cellDark = 0, cellBlocks = 0, across = 0, down = 0;
            for (int x = cx * kBusyCellSize; x < (cx + 1) * kBusyCellSize; ++x) {
                cellDark += darkCount[x];
                cellBlocks += blockCount[x];
                across += acrossCount[x];
                down += downCount[x];
            }
            dark += cellDark;
            blocks += cellBlocks;
            const double share = cellDark > 0 ? double(cellBlocks) / cellDark : 0.0;
            moduleLike[size_t(cy) * cols + cx] =
                cells.contrast(firstCol + cx, firstRow + cy) >= kBusyCellContrast &&
                share >= kLeastModuleShare && share <= kMostModuleShare &&
                across >= kLeastModuleChanges && down >= kLeastModuleChanges;
        }
    }
    look.darkBlockShare = dark > 0 ? double(blocks) / double(dark) : 0.0;
    look.moduleCells = LargestGroup(moduleLike, cols, rows);
    return look;
}

}  // namespace marlox::kestrin::detail
