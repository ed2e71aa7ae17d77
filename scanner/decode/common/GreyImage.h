// Grey-image routines shared by the decoders: histograms, binarisers, window copies, flood fill
// and pixel walks along lines. Results: 0 success, kNoMemory, kBadArgument for a null address or a
// size not above 0; the routines that return a count say so.
#pragma once

#include "scanner/decode/common/Containers.h"
#include "scanner/decode/common/Geometry.h"

#include <array>
#include <cstdint>

namespace marlox::kestrin::common {

// A grey region: rows of `stride` bytes (a stride below the width counts as the width).
struct GreyRegion {
    uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;

    int32_t RowBytes() const { return stride < width ? width : stride; }
    uint8_t* Row(int32_t y) const { return pixels + static_cast<ptrdiff_t>(y) * RowBytes(); }
    bool Contains(int32_t x, int32_t y) const
    {
        return x >= 0 && y >= 0 && x < width && y < height;
    }
};

// Bounding box of filled pixels, edges included.
struct Box {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

using Histogram = std::array<uint32_t, 256>;

// Counts every pixel of the region by its level.
void RegionHistogram(const GreyRegion& region, Histogram& counts);
// lo = lowest level present (0 when none), hi = highest level present at or above lo (255 when
// none); returns (lo + hi) / 2.
int32_t HistogramLevels(const Histogram& counts, int32_t& hi, int32_t& lo);
// Pixels below `threshold` become `dark`, the others `light`.
void ThresholdRegion(const GreyRegion& region, int32_t threshold, uint8_t dark, uint8_t light);
// Binarises the region in place block by block: blocks of low contrast take one value, the others
// are thresholded at their own mid level.
int32_t BinarizeByBlocks(const GreyRegion& region, int32_t blockWidth, int32_t blockHeight,
                         uint8_t dark, uint8_t light);
// Writes each block's threshold into `map` (the region's layout): the block's mid level, or for a
// block of low contrast (below the average, or below `minimumContrast` grey levels) a level 24
// beyond its pixels, so that the whole block falls on one side.
int32_t BuildThresholdMap(const GreyRegion& region, int32_t blockWidth, int32_t blockHeight,
                          uint8_t* map, int32_t minimumContrast = 0);
// out = dark where the pixel is below its map value, else light (all three in the region's layout).
int32_t BinarizeByMap(const GreyRegion& region, const uint8_t* map, uint8_t* out, uint8_t dark,
                      uint8_t light);
// BuildThresholdMap and BinarizeByMap in one pass, without the map: out (the region's layout) =
// dark where the pixel is below its block's threshold, else light. Without `belowAverageFlat`
// only blocks below `minimumContrast` are flat; `dimBlocks` (when given) receives the number of
// blocks of at least `minimumContrast` but below the average contrast.
int32_t BinarizeByBlockThresholds(const GreyRegion& region, int32_t blockWidth, int32_t blockHeight,
                                  uint8_t* out, uint8_t dark, uint8_t light,
                                  int32_t minimumContrast = 0, bool belowAverageFlat = true,
                                  int32_t* dimBlocks = nullptr);
// Fills the destination (rows of `width` bytes) with `fill`, then copies the window centred on
// (cx, cy) from the source where it overlaps.
void CopyWindow(uint8_t* destination, int32_t width, int32_t height, int32_t cx, int32_t cy,
                const GreyRegion& source, uint8_t fill);
// Sets the 4-connected area around `seed` that `boundary` pixels enclose to `fill`, appends each
// filled pixel to `points` (when given; with `maxPoints` of 0 or more, no more than that many) and
// sets `box` around them. Returns the number of pixels filled, or kNoMemory. With `stopAtEdge` a
// fill that reaches the image's outer rows or columns stops there, partly done, and returns
// kDegenerate.
int32_t FloodFill(const GreyRegion& image, Point seed, uint8_t fill, uint8_t boundary,
                  GrowArray<Point>* points, Box& box, bool stopAtEdge = false,
                  int32_t maxPoints = -1);
// The pixels of the Bresenham walk from (x0, y0) toward (x1, y1): `count` points when it is above
// 0 (going on past the end), else up to the end inclusive; never more than `capacity`. Returns the
// number written.
int32_t BresenhamPoints(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Point* out, int32_t count,
                        int32_t capacity);
// The region's pixels along the same walk, `fill` for points outside the region.
int32_t SampleLine(const GreyRegion& region, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                   uint8_t* out, int32_t count, int32_t capacity, uint8_t fill);
// The nearest pixel of value `wanted` around (cx, cy) by city-block rings from `startRing` up to
// `rings` exclusive; within a ring row by row from the top, left to right. On success sets `found`
// and `startRing` to the ring it lies on; false when there is none within reach.
bool NearestPixel(const GreyRegion& region, int32_t cx, int32_t cy, uint8_t wanted,
                  int32_t& startRing, int32_t rings, Point& found);
// SampleLine that also writes each point.
int32_t SampleLineWithPoints(const GreyRegion& region, int32_t x0, int32_t y0, int32_t x1,
                             int32_t y1, uint8_t* out, Point* points, int32_t count,
                             int32_t capacity, uint8_t fill);

}  // namespace marlox::kestrin::common
