// Han Xin finder-pattern search on a binarised frame (0 dark, 255 light).
//
// A finder pattern is 7 x 7 modules: from its 3 x 3 dark block outward it reads dark 3, light 1,
// dark 1, light 1, dark 1. Rows and columns are scanned for that ratio, each hit is checked along
// a diagonal, and the hits of one pattern are grown into one blob whose mean is the centre.
#pragma once

#include "scanner/decode/common/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace marlox::kestrin::hanxin {

inline constexpr uint8_t kDark = 0;
inline constexpr uint8_t kLight = 255;

// A binarised image: rows of `stride` bytes, 0 dark and 255 light.
struct BinaryImage {
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;

    bool Contains(int32_t x, int32_t y) const
    {
        return x >= 0 && y >= 0 && x < width && y < height;
    }
    // True for a dark pixel inside the image.
    bool Dark(int32_t x, int32_t y) const
    {
        return Contains(x, y) && pixels[size_t(y) * size_t(stride) + size_t(x)] != kLight;
    }
};

// Scans one binarised image for finder patterns.
class HanXinFinderScanner {
public:
    explicit HanXinFinderScanner(const BinaryImage& image);
    virtual ~HanXinFinderScanner() = default;

    // Appends the centres of the finder patterns found to `centres`. Returns the number appended,
    // or -1 when fewer than two scan hits were marked in the whole image (nothing else is done
    // then, so a frame without finder patterns costs two scans).
    int32_t Locate(std::vector<common::Point>& centres);

    // Scan hits marked by the last Locate.
    int32_t HitCount() const { return hits_; }
    // Per centre appended by the last Locate, the scan hits its blob gathered: a finder pattern
    // seen by many rows and columns scores high.
    const std::vector<int32_t>& Weights() const { return weights_; }

private:
    void ScanLines(bool columns);
    void TestRuns(bool columns, int32_t line, const int32_t runs[6]);
    bool DiagonalCheck(int32_t x, int32_t y, int32_t dx, int32_t dy, bool columns) const;
    void Mark(int32_t x, int32_t y, int32_t width);
    bool GrowCluster(int32_t x, int32_t y, common::Point& centre, int32_t& hitMarks);

    BinaryImage image_;
    std::vector<uint8_t> marks_;  // copy of the image; 200 at a hit, 128 once grown
    // (pixel index, twice the long run) of every hit.
    std::vector<std::pair<size_t, int32_t>> widths_;
    std::vector<int32_t> weights_;
    int32_t hits_ = 0;
};

// True when the five run widths (dark, light, dark, light, dark) fit 1-1-1-1-3 (`longLast`) or
// 3-1-1-1-1.
bool FinderRatio(const int32_t widths[5], bool longLast);

}  // namespace marlox::kestrin::hanxin
