/*
 * Grey-level operations on byte regions addressed through GreyRegion rows: level histograms,
 * global and block-wise binarisation, window copies, a span-based flood fill, and Bresenham line
 * walks and samplers. The block binarisers share MeasureBlocks. It cuts the region into a grid and
 * records each block's darkest and brightest levels, plus the averages of mid level and contrast
 * over all blocks. Each binariser then either thresholds a block at its own mid level or forces
 * the whole block to one value. Maps and outputs use the region's RowBytes layout. BresenhamPoints
 * and SampleLineWithPoints share one error-term walk, and SampleLine's direct path repeats it with
 * a pixel offset.
 */
#include "scanner/decode/common/GreyImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace marlox::kestrin::common {

void RegionHistogram(const GreyRegion& region, Histogram& counts)
{
    // Cleared first, as the loop only adds to the counts; a region of zero width or height leaves
    // all 256 counts at zero.
    counts.fill(0);
    for (int32_t y = 0; y < region.height; ++y) {
        const uint8_t* row = region.Row(y);
        for (int32_t x = 0; x < region.width; ++x)
            ++counts[row[x]];
    }
}

// Example: counts nonzero only at levels 40 and 200 give lo 40, hi 200 and a return of 120; an
// all-zero histogram gives lo 0, hi 255 and 127.
int32_t HistogramLevels(const Histogram& counts, int32_t& hi, int32_t& lo)
{
    lo = 0;
    while (lo < 256 && counts[lo] == 0)
        ++lo;
    if (lo == 256) {
        lo = 0;
        hi = 255;
    } else {
        hi = 255;
        // The downward scan stops at lo, so hi is never below lo; with one occupied level, hi
        // equals lo and that level is returned.
        while (hi > lo && counts[hi] == 0)
            --hi;
    }
    return (lo + hi) / 2;
}

// Works in place through the region's rows; a threshold of 0 makes every pixel light, and 256
// makes every one dark.
void ThresholdRegion(const GreyRegion& region, int32_t threshold, uint8_t dark, uint8_t light)
{
    for (int32_t y = 0; y < region.height; ++y) {
        uint8_t* row = region.Row(y);
        for (int32_t x = 0; x < region.width; ++x)
            row[x] = row[x] < threshold ? dark : light;
    }
}

namespace {

// One grid cell: `block` is a view onto the measured region's own pixels and row stride, so
// writing through it changes the region.
struct BlockLevels {
    GreyRegion block;
    int32_t hi = 0;
    int32_t lo = 0;
    // mid is (lo + hi) / 2 truncated and contrast is hi - lo, both taken from the block's extreme
    // levels only.
    int32_t mid = 0;
    int32_t contrast = 0;
};

// Blocks of the region with their levels, row by row; the last column and row may be narrower.
// Fills `averageMid` and `averageContrast`.
int32_t MeasureBlocks(const GreyRegion& region, int32_t blockWidth, int32_t blockHeight,
                      std::vector<BlockLevels>& blocks, uint32_t& averageMid,
                      uint32_t& averageContrast)
{
    if (region.pixels == nullptr || region.width <= 0 || region.height <= 0 || blockWidth <= 0 ||
        blockHeight <= 0)
        return kBadArgument;
    // A block larger than the region is cut to the region's size, so the grid has at least one
    // column and one row.
    blockWidth = std::min(blockWidth, region.width);
    blockHeight = std::min(blockHeight, region.height);
    // Rounded up: a width of 100 with blocks of 32 gives 4 columns, the last one 4 pixels wide.
    int32_t columns = (region.width + blockWidth - 1) / blockWidth;
    int32_t rows = (region.height + blockHeight - 1) / blockHeight;
    try {
        blocks.resize(size_t(columns) * size_t(rows));
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    // The lowest and highest level present in each block: per column over the block row's lines
    // first (whole rows at a time), then per block over its columns.
    std::vector<uint8_t> columnLo, columnHi;
    try {
        columnLo.resize(size_t(region.width));
        columnHi.resize(size_t(region.width));
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    // The sums are 64-bit, so they cannot overflow however many blocks there are.
    uint64_t sumMid = 0, sumContrast = 0;
    size_t i = 0;
    for (int32_t by = 0; by < rows; ++by) {
        const int32_t top = by * blockHeight, height = std::min(blockHeight, region.height - top);
        // Both bounds start from the block row's first line, so the fold below begins at its
        // second line.
        std::memcpy(columnLo.data(), region.Row(top), size_t(region.width));
        std::memcpy(columnHi.data(), region.Row(top), size_t(region.width));
        // The bounds live in locals: a byte store may alias any object, the region included.
        const int32_t regionWidth = region.width;
        for (int32_t y = 1; y < height; ++y) {
            const uint8_t* row = region.Row(top + y);
            uint8_t* lo = columnLo.data();
            uint8_t* hi = columnHi.data();
            for (int32_t x = 0; x < regionWidth; ++x) {
                lo[x] = std::min(lo[x], row[x]);
                hi[x] = std::max(hi[x], row[x]);
            }
        }
        for (int32_t bx = 0; bx < columns; ++bx, ++i) {
            BlockLevels& b = blocks[i];
            const int32_t left = bx * blockWidth, width = std::min(blockWidth, region.width - left);
            // Each view keeps the region's RowBytes as its stride, so later writes through it
            // reach the region's memory row by row.
            b.block = {region.Row(top) + left, width, height, region.RowBytes()};
            // Starts at the extremes so that the first column's values replace them.
            uint8_t lo = 255, hi = 0;
            for (int32_t x = left; x < left + width; ++x) {
                lo = std::min(lo, columnLo[size_t(x)]);
                hi = std::max(hi, columnHi[size_t(x)]);
            }
            b.hi = hi;
            b.lo = lo;
            b.mid = (lo + hi) / 2;
            b.contrast = hi - lo;
            sumMid += uint32_t(b.mid);
            sumContrast += uint32_t(b.contrast);
        }
    }
    // blocks is never empty here, because width, height and block sizes all passed the check
    // above; both averages truncate.
    averageMid = static_cast<uint32_t>(sumMid / blocks.size());
    averageContrast = static_cast<uint32_t>(sumContrast / blocks.size());
    return kOk;
}

// The threshold of one block: its mid level, or for a block of low contrast a level 24 beyond its
// pixels, so that the whole block falls on one side.
int32_t BlockThreshold(const BlockLevels& b, uint32_t averageMid, uint32_t averageContrast,
                       int32_t minimumContrast)
{
    // Both tests must pass for the block's own mid level to be used; a minimumContrast of 0 leaves
    // only the average's test.
    if (uint32_t(b.contrast) >= averageContrast && b.contrast >= minimumContrast)
        return b.mid;
    // A flat block lies wholly on one side: 24 below its darkest pixel when bright, 24 above its
    // brightest when dark. (Taking the bright block's brightest pixel instead would split a noisy
    // flat block into dark and light flecks.)
    if (uint32_t(b.hi) >= averageMid)
        return b.lo < 25 ? 0 : b.lo - 24;
    // Example: a dark block with hi 50 gets 74 and turns wholly dark; any hi above 230 is capped
    // at 255.
    return b.hi > 230 ? 255 : b.hi + 24;
}

// Measures the blocks and calls visit(levels, average mid level, average contrast) for each block.
template <class Visit>
int32_t VisitMeasuredBlocks(const GreyRegion& region, int32_t blockWidth, int32_t blockHeight,
                            Visit visit)
{
    std::vector<BlockLevels> blocks;
    uint32_t averageMid = 0, averageContrast = 0;
    // Every block is measured before the first visit, so a visitor that rewrites pixels cannot
    // change another block's levels or the averages.
    if (int32_t code =
            MeasureBlocks(region, blockWidth, blockHeight, blocks, averageMid, averageContrast);
        code != kOk)
        return code;
    for (const BlockLevels& b : blocks)
        visit(b, averageMid, averageContrast);
    return kOk;
}

}  // namespace

int32_t BinarizeByBlocks(const GreyRegion& region, int32_t blockWidth, int32_t blockHeight,
                         uint8_t dark, uint8_t light)
{
    return VisitMeasuredBlocks(
        region, blockWidth, blockHeight,
        [&](const BlockLevels& b, uint32_t averageMid, uint32_t averageContrast) {
            // No minimum contrast applies here. A flat block becomes dark when even its brightest
            // level is below the average mid level, and light otherwise.
            if (uint32_t(b.contrast) < averageContrast) {
                uint8_t value = uint32_t(b.hi) < averageMid ? dark : light;
                for (int32_t y = 0; y < b.block.height; ++y)
                    std::memset(b.block.Row(y), value, size_t(b.block.width));
            } else {
                ThresholdRegion(b.block, b.mid, dark, light);
            }
        });
}

int32_t BuildThresholdMap(const GreyRegion& region, int32_t blockWidth, int32_t blockHeight,
                          uint8_t* map, int32_t minimumContrast)
{
    // map must hold the region's height times RowBytes bytes; only the first width bytes of each
    // row are written.
    if (map == nullptr)
        return kBadArgument;
    return VisitMeasuredBlocks(
        region, blockWidth, blockHeight,
        [&](const BlockLevels& b, uint32_t averageMid, uint32_t averageContrast) {
            const int32_t t = BlockThreshold(b, averageMid, averageContrast, minimumContrast);
            // The block's offset in the region is also its offset in the map, since both use
            // RowBytes.
            const ptrdiff_t offset = b.block.pixels - region.pixels;
            for (int32_t y = 0; y < b.block.height; ++y)
                std::memset(map + offset + ptrdiff_t(y) * region.RowBytes(), t,
                            size_t(b.block.width));
        });
}

int32_t BinarizeByMap(const GreyRegion& region, const uint8_t* map, uint8_t* out, uint8_t dark,
                      uint8_t light)
{
    // Region, map and out are all indexed with the region's RowBytes; no block size is involved.
    if (region.pixels == nullptr || map == nullptr || out == nullptr || region.width <= 0 ||
        region.height <= 0)
        return kBadArgument;
    for (int32_t y = 0; y < region.height; ++y) {
        ptrdiff_t offset = ptrdiff_t(y) * region.RowBytes();
        const uint8_t* row = region.pixels + offset;
        const uint8_t* levels = map + offset;
        uint8_t* target = out + offset;
        for (int32_t x = 0; x < region.width; ++x)
            target[x] = row[x] < levels[x] ? dark : light;
    }
    return kOk;
}

int32_t BinarizeByBlockThresholds(const GreyRegion& region, int32_t blockWidth, int32_t blockHeight,
                                  uint8_t* out, uint8_t dark, uint8_t light,
                                  int32_t minimumContrast, bool belowAverageFlat,
                                  int32_t* dimBlocks)
{
    if (out == nullptr)
        return kBadArgument;
    std::vector<BlockLevels> blocks;
    uint32_t averageMid = 0, averageContrast = 0;
    if (int32_t code =
            MeasureBlocks(region, blockWidth, blockHeight, blocks, averageMid, averageContrast);
        code != kOk)
        return code;
    // Counted before the rule below can zero averageContrast, so the count always uses the
    // measured average.
    if (dimBlocks != nullptr)
        *dimBlocks = int32_t(std::count_if(blocks.begin(), blocks.end(), [&](const BlockLevels& b) {
            return uint32_t(b.contrast) < averageContrast && b.contrast >= minimumContrast;
        }));
    // Without the average's rule, only blocks below the least contrast are flat.
    if (!belowAverageFlat)
        averageContrast = 0;
    // One block row at a time: the thresholds of its blocks spread over a row of the region's
    // width, then every line of the block row compared with it whole.
    std::vector<uint8_t> thresholds;
    try {
        thresholds.resize(size_t(region.width));
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    // Blocks are stored block row by block row, so each pass takes the run that starts at a block
    // row's first block.
    for (size_t first = 0; first < blocks.size();) {
        const uint8_t* top = blocks[first].block.pixels;
        size_t last = first;
        // A block of the same block row lies less than width bytes past that row's first pixel.
        // The next block row starts blockHeight * RowBytes bytes on, which is at least width.
        // Example: width 100 with blocks of 32 gives offsets 0, 32, 64 and 96, then 32 * RowBytes.
        for (; last < blocks.size() && blocks[last].block.pixels - top < region.width; ++last) {
            const BlockLevels& b = blocks[last];
            const int32_t t = BlockThreshold(b, averageMid, averageContrast, minimumContrast);
            // A block's offset from the row's start equals its first column, so the thresholds
            // line up with the pixels they apply to.
            std::memset(thresholds.data() + (b.block.pixels - top), t, size_t(b.block.width));
        }
        const ptrdiff_t offset = top - region.pixels, rowBytes = region.RowBytes();
        // All blocks of a block row share the first block's height, the shorter last row included.
        const int32_t width = region.width, height = blocks[first].block.height;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = top + ptrdiff_t(y) * rowBytes;
            uint8_t* target = out + offset + ptrdiff_t(y) * rowBytes;
            const uint8_t* levels = thresholds.data();
            for (int32_t x = 0; x < width; ++x)
                target[x] = row[x] < levels[x] ? dark : light;
        }
        first = last;
    }
    return kOk;
}

// destination must hold width * height bytes with no padding. It is filled whole first, so any
// part outside the source keeps `fill`.
void CopyWindow(uint8_t* destination, int32_t width, int32_t height, int32_t cx, int32_t cy,
                const GreyRegion& source, uint8_t fill)
{
    std::memset(destination, fill, size_t(width) * size_t(height));
    // Example: width 8 and cx 2 give left -2; in a source 100 wide, 6 columns are copied from
    // source column 0 to destination column 2.
    int32_t left = cx - width / 2, top = cy - height / 2;
    int32_t columns =
        source.width < width + left ? source.width - std::max(left, 0) : width + std::min(left, 0);
    int32_t rows =
        source.height < height + top ? source.height - std::max(top, 0) : height + std::min(top, 0);
    // A window wholly outside the source leaves only the fill.
    if (columns <= 0 || rows <= 0)
        return;
    int32_t sx = std::max(left, 0), sy = std::max(top, 0);
    int32_t dx = std::max(-left, 0), dy = std::max(-top, 0);
    for (int32_t r = 0; r < rows; ++r)
        std::memcpy(destination + size_t(dy + r) * size_t(width) + size_t(dx),
                    source.Row(sy + r) + sx, size_t(columns));
}

int32_t FloodFill(const GreyRegion& image, Point seed, uint8_t fill, uint8_t boundary,
                  GrowArray<Point>* points, Box& box, bool stopAtEdge, int32_t maxPoints)
{
    // Starts inverted (left at width, right at 0) so that the first span's min and max replace it;
    // when nothing is filled it stays inverted.
    box = {image.width, image.height, 0, 0};
    // A null image or a seed outside the image fills nothing and returns 0, not an error code.
    if (image.pixels == nullptr || !image.Contains(seed.x, seed.y))
        return 0;
    GrowStack<Point> stack;
    if (!stack.Init() || !stack.Push(seed))
        return kNoMemory;
    int32_t count = 0;
    // A pixel the fill may enter: neither a boundary nor already filled.
    auto open = [&](const uint8_t* row, int32_t x) { return row[x] != boundary && row[x] != fill; };
    Point p;
    while (stack.Pop(p)) {
        uint8_t* row = image.Row(p.y);
        // A point can be pushed more than once, or filled by another point's span before it is
        // popped; such points are skipped here.
        if (!open(row, p.x))
            continue;
        // The span of open pixels through p, filled at once; the points go out from p rightward,
        // then leftward.
        int32_t right = p.x;
        while (right + 1 < image.width && open(row, right + 1))
            ++right;
        int32_t left = p.x;
        while (left - 1 >= 0 && open(row, left - 1))
            --left;
        // Filling the span before scanning the neighbour rows closes those pixels, so spans found
        // later never take them again.
        std::memset(row + left, fill, size_t(right - left + 1));
        box.left = std::min(box.left, left);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, right);
        box.bottom = std::max(box.bottom, p.y);
        count += right - left + 1;
        if (points != nullptr) {
            // From p rightward, then leftward; none past `maxPoints`.
            auto add = [&](int32_t x) {
                // Past the cap a point is skipped but counts as success, so only a failed Append
                // gives kNoMemory.
                return (maxPoints >= 0 && points->Count() >= maxPoints) || points->Append({x, p.y});
            };
            for (int32_t x = p.x; x <= right; ++x)
                if (!add(x))
                    return kNoMemory;
            for (int32_t x = p.x - 1; x >= left; --x)
                if (!add(x))
                    return kNoMemory;
        }
        // The span that reaches the edge is already filled and counted into box and points, so the
        // image is left partly filled.
        if (stopAtEdge &&
            (left == 0 || right == image.width - 1 || p.y == 0 || p.y == image.height - 1))
            return kDegenerate;
        for (int32_t ny : {p.y + 1, p.y - 1}) {
            // Rows outside the image are skipped, so spans on the top and bottom rows spread only
            // inward.
            if (ny < 0 || ny >= image.height)
                continue;
            const uint8_t* next = image.Row(ny);
            for (int32_t x = left; x <= right; ++x) {
                // One point is pushed per run of open pixels within [left, right]: the run's
                // rightmost pixel, where the next one is closed or the span ends. The span later
                // grown from it extends both ways.
                if (open(next, x) && (x == right || !open(next, x + 1))) {
                    if (!stack.Push({x, ny}))
                        return kNoMemory;
                }
            }
        }
    }
    return count;
}

namespace {

// Walks the Bresenham line and calls visit(point) for each point; returns the number visited.
template <class Visit>
int32_t Walk(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t count, int32_t capacity,
             Visit visit)
{
    int32_t adx = std::abs(x1 - x0), ady = std::abs(y1 - y0);
    int32_t sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    // Equal spans count as x-major, so exact diagonals take x as the major axis.
    bool yMajor = adx < ady;
    int32_t major = yMajor ? ady : adx, minor = yMajor ? adx : ady;
    // A count above 0 walks that many points, going past (x1, y1) when it exceeds major + 1. A
    // capacity below 0 makes total negative, skips the loop and returns 0.
    int32_t total = count > 0 ? count : major + 1;
    total = std::min(total, capacity);
    // Example: (0, 0) to (4, 2) has major 4, minor 2 and e starting at 0; the points are (0, 0),
    // (1, 1), (2, 1), (3, 2), (4, 2), with e alternating between -4 and 0.
    int32_t e = 2 * minor - major;
    int32_t x = x0, y = y0;
    for (int32_t i = 0; i < total; ++i) {
        visit(i, Point{x, y});
        // The minor coordinate moves whenever the error is not negative, and the error then drops
        // by 2 * major.
        bool minorStep = e >= 0;
        if (yMajor) {
            y += sy;
            if (minorStep)
                x += sx;
        } else {
            x += sx;
            if (minorStep)
                y += sy;
        }
        e += 2 * minor - (minorStep ? 2 * major : 0);
    }
    return std::max(total, 0);
}

}  // namespace

int32_t BresenhamPoints(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Point* out, int32_t count,
                        int32_t capacity)
{
    if (out == nullptr)
        return 0;
    // out must have room for the returned count, which is at most capacity.
    return Walk(x0, y0, x1, y1, count, capacity, [&](int32_t i, Point p) { out[i] = p; });
}

int32_t SampleLine(const GreyRegion& region, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                   uint8_t* out, int32_t count, int32_t capacity, uint8_t fill)
{
    if (out == nullptr || region.pixels == nullptr)
        return 0;
    // A walk that ends at (x1, y1) stays in the box of its ends: when both lie in the region no
    // point needs testing, and the pixel pointer follows the walk's steps.
    const int32_t major = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    // A count above major + 1 walks past the end and may leave the region, so it takes the checked
    // walk, as does an end outside the region.
    if ((count <= 0 || count <= major + 1) && region.Contains(x0, y0) && region.Contains(x1, y1)) {
        const ptrdiff_t rowStep = y1 >= y0 ? region.RowBytes() : -ptrdiff_t{region.RowBytes()};
        const ptrdiff_t columnStep = x1 >= x0 ? 1 : -1;
        // Axis choice, error term and total match Walk, so both paths read the same pixels in the
        // same order.
        const bool yMajor = std::abs(x1 - x0) < std::abs(y1 - y0);
        const ptrdiff_t majorStep = yMajor ? rowStep : columnStep;
        const ptrdiff_t minorStep = yMajor ? columnStep : rowStep;
        const int32_t minor = yMajor ? std::abs(x1 - x0) : std::abs(y1 - y0);
        const int32_t total = std::min(count > 0 ? count : major + 1, capacity);
        // Offsets are relative to (x0, y0) and become negative when the walk goes up or left.
        const uint8_t* origin = region.Row(y0) + x0;
        ptrdiff_t at = 0;
        int32_t e = 2 * minor - major;
        for (int32_t i = 0; i < total; ++i) {
            out[i] = origin[at];
            const bool step = e >= 0;
            at += majorStep + (step ? minorStep : 0);
            e += 2 * minor - (step ? 2 * major : 0);
        }
        return std::max(total, 0);
    }
    return SampleLineWithPoints(region, x0, y0, x1, y1, out, nullptr, count, capacity, fill);
}

int32_t SampleLineWithPoints(const GreyRegion& region, int32_t x0, int32_t y0, int32_t x1,
                             int32_t y1, uint8_t* out, Point* points, int32_t count,
                             int32_t capacity, uint8_t fill)
{
    if (out == nullptr || region.pixels == nullptr)
        return 0;
    return Walk(x0, y0, x1, y1, count, capacity, [&](int32_t i, Point p) {
        // Every point is tested, so points beyond the region's edges read `fill`.
        out[i] = region.Contains(p.x, p.y) ? region.Row(p.y)[p.x] : fill;
        if (points != nullptr)
            points[i] = p;
    });
}

bool NearestPixel(const GreyRegion& region, int32_t cx, int32_t cy, uint8_t wanted,
                  int32_t& startRing, int32_t rings, Point& found)
{
    // If startRing is already at or beyond `rings`, nothing is searched and false is returned with
    // startRing unchanged.
    for (int32_t d = startRing; d < rings; ++d) {
        for (int32_t dy = -d; dy <= d; ++dy) {
            // Ring d holds the points with |dx| + |dy| = d, so each dy has the two candidates
            // -rest and rest. Example: ring 2 visits (0,-2), (-1,-1), (1,-1), (-2,0), (2,0),
            // (-1,1), (1,1), (0,2) relative to the centre.
            int32_t rest = d - std::abs(dy);
            for (int32_t dx : {-rest, rest}) {
                int32_t x = cx + dx, y = cy + dy;
                if (region.Contains(x, y) && region.Row(y)[x] == wanted) {
                    // Only a success updates startRing.
                    startRing = d;
                    found = {x, y};
                    return true;
                }
                // With rest 0 the two candidates coincide, so that pixel is tested once; ring 0
                // tests only the centre.
                if (rest == 0)
                    break;
            }
        }
    }
    return false;
}

}  // namespace marlox::kestrin::common
