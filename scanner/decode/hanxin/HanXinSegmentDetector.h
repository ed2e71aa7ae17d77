// Straight edge segments in a small grey or binary window, and the two searches that the Han Xin
// sampler builds on them: the line search near a predicted alignment edge and the refinement of
// an anchor on an assistant alignment pattern (a single dark module between light ones).
#pragma once

#include "scanner/decode/common/Geometry.h"
#include "scanner/decode/hanxin/HanXinFinder.h"

#include <array>
#include <cstdint>
#include <vector>

namespace marlox::kestrin::hanxin {

// One edge segment with the summed Sobel gradient of its pixels (pointing from dark to light).
struct HanXinLineSegment {
    common::Point start;
    common::Point end;
    double gx = 0;
    double gy = 0;

    double Length() const { return common::Distance(start.x, start.y, end.x, end.y); }
};

// Settings of one detector run.
struct HanXinSegmentSettings {
    int32_t fallbackFactor = 8;  // threshold 64 * factor^2 when the window's centre has no edge
    int32_t minExtent = 4;       // regions smaller than this in both width and height are dropped
    int32_t mergeDistance = 5;   // pieces whose ends lie closer than this are joined
    int32_t joinDistance = 0;    // gap bridging; 0 joins nothing
    int32_t minLength = 4;       // shorter segments are dropped
};

// Segments of the four edge maps: near-vertical, near-horizontal and the two diagonals.
using HanXinSegmentLists = std::array<std::vector<HanXinLineSegment>, 4>;

// Finds the straight edges of the window (rows of `stride` bytes). Empty lists for a window below
// 3 x 3 pixels or without pixels.
HanXinSegmentLists HanXinSegmentDetector(const uint8_t* pixels, int32_t width, int32_t height,
                                         int32_t stride, const HanXinSegmentSettings& settings);

// A line through two points in image pixels.
struct HanXinLine {
    common::PointF a;
    common::PointF b;
};

// Looks for an edge near the line from `p` along the unit direction `u` over `length` pixels, whose
// gradient points along `light` (toward the light side). Of the fitting segments the one whose
// line passes nearest to `p` is taken. False when none fits or the search box is empty.
bool HanXinLineSearch(const BinaryImage& image, common::PointF p, common::PointF u, double length,
                      common::PointF light, HanXinLine& found);

// Refinement results.
inline constexpr int32_t kRefineOk = 0;
inline constexpr int32_t kRefineBadArgument = -5;
inline constexpr int32_t kRefineOutside = -7;
inline constexpr int32_t kRefineNoBlob = -9;

// Refines the anchor predicted at the crossing of `first` and `second` to the centre of the
// nearest dark blob between s/2 and 2s pixels wide and high (s = `moduleSize`). Returns
// kRefineOk with `refined`; kRefineBadArgument for a job kind outside 1 to 3 or a module size of
// 1 or less; kDegenerate for parallel lines; kRefineOutside when the crossing lies outside the
// image; kRefineNoBlob when no blob fits.
int32_t HanXinRefineAnchor(const BinaryImage& image, const HanXinLine& first,
                           const HanXinLine& second, int32_t moduleSize, int32_t kind,
                           common::Point& refined);

}  // namespace marlox::kestrin::hanxin
