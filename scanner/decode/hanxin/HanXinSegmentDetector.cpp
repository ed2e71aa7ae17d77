/*
 * Finds straight edges in a small grey or binary window and builds two image searches on them.
 * HanXinSegmentDetector computes Sobel gradients and marks local gradient maxima in four direction
 * maps. It traces each map's connected pixels into fitted, oriented segments, joins collinear
 * pieces, drops short ones, and removes a diagonal-map duplicate of an axis-map edge or the
 * reverse. HanXinLineSearch copies a box around an expected edge, runs the detector on it and
 * picks the segment nearest a point. HanXinRefineAnchor intersects two such lines and moves the
 * crossing to the centre of a nearby dark blob.
 */
#include "scanner/decode/hanxin/HanXinSegmentDetector.h"

#include "scanner/decode/common/GreyImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace marlox::kestrin::hanxin {

using common::Point;
using common::PointF;

namespace {

// Distance of `p` from the line through `a` and `b` (from `a` when they coincide).
double LineDistance(PointF a, PointF b, PointF p)
{
    const double dx = b.x - a.x, dy = b.y - a.y, length = std::hypot(dx, dy);
    if (length == 0)
        return std::hypot(p.x - a.x, p.y - a.y);
    // The cross product of the direction with p - a is twice the triangle's area; dividing by the
    // base length gives the height. Example: a = (0,0), b = (4,0), p = (1,3) gives |4*3 - 0| / 4 =
    // 3.
    return std::abs(dx * (p.y - a.y) - dy * (p.x - a.x)) / length;
}

PointF F(Point p)
{
    return {double(p.x), double(p.y)};
}

// Sobel results laid out row by row with `width` as the row length, independent of the source
// stride. At has no bounds check, so callers keep x and y inside the window.
struct Gradients {
    int32_t width = 0, height = 0;
    std::unique_ptr<int32_t[]> gx, gy;
    std::unique_ptr<int64_t[]> g2;
    int64_t At(int32_t x, int32_t y) const { return g2[size_t(y) * size_t(width) + size_t(x)]; }
};

// Computes 3 x 3 Sobel gradients, with gx positive where the right column is brighter and gy
// positive where the lower row is brighter. The gradient therefore points from dark to light.
// Border pixels get zero.
Gradients Sobel(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride)
{
    Gradients g;
    g.width = width;
    g.height = height;
    const size_t n = size_t(width) * size_t(height);
    // Every inner pixel is written below; only the border is cleared beforehand.
    g.gx = std::make_unique_for_overwrite<int32_t[]>(n);
    g.gy = std::make_unique_for_overwrite<int32_t[]>(n);
    g.g2 = std::make_unique_for_overwrite<int64_t[]>(n);
    auto clear = [&](size_t from, size_t count) {
        std::fill_n(g.gx.get() + from, count, 0);
        std::fill_n(g.gy.get() + from, count, 0);
        std::fill_n(g.g2.get() + from, count, 0);
    };
    // The first and last rows and, below, the first and last column of each inner row are the only
    // cells the main loop skips.
    clear(0, size_t(width));
    clear(size_t(height - 1) * size_t(width), size_t(width));
    for (int32_t y = 1; y + 1 < height; ++y) {
        clear(size_t(y) * size_t(width), 1);
        clear(size_t(y) * size_t(width) + size_t(width - 1), 1);
    }
    auto px = [&](int32_t x, int32_t y) {
        return int32_t(pixels[size_t(y) * size_t(stride) + size_t(x)]);
    };
    for (int32_t y = 1; y + 1 < height; ++y) {
        for (int32_t x = 1; x + 1 < width; ++x) {
            int32_t gx = px(x + 1, y - 1) + 2 * px(x + 1, y) + px(x + 1, y + 1) - px(x - 1, y - 1) -
                         2 * px(x - 1, y) - px(x - 1, y + 1);
            int32_t gy = px(x - 1, y + 1) + 2 * px(x, y + 1) + px(x + 1, y + 1) - px(x - 1, y - 1) -
                         2 * px(x, y - 1) - px(x + 1, y - 1);
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            g.gx[i] = gx;
            g.gy[i] = gy;
            // The squared magnitude avoids a square root; every later comparison, the threshold
            // included, works on squared values.
            g.g2[i] = int64_t(gx) * gx + int64_t(gy) * gy;
        }
    }
    return g;
}

// Traces the connected regions of one edge map into segments, regions in the order of their
// first pixel row by row. The map marks `marked` pixels (as 1), none on the window's border, so
// every neighbour of a marked pixel lies inside the window.
std::vector<HanXinLineSegment> Trace(std::vector<uint8_t>& map, size_t marked, const Gradients& g,
                                     const HanXinSegmentSettings& settings)
{
    std::vector<HanXinLineSegment> out;
    const int32_t w = g.width, h = g.height;
    uint8_t* const cells = map.data();
    std::vector<Point> region, stack;
    // `marked` counts pixels not yet taken, so the scan stops as soon as every marked pixel has
    // joined a region.
    for (int32_t y = 0; y < h && marked > 0; ++y) {
        const uint8_t* row = cells + size_t(y) * size_t(w);
        for (int32_t x = 0; x < w && marked > 0; ++x) {
            // Most of a map is empty: the next marked pixel of the row in one library call.
            const void* next = std::memchr(row + x, 1, size_t(w - x));
            if (next == nullptr)
                break;
            x = int32_t(static_cast<const uint8_t*>(next) - row);
            region.clear();
            stack.assign(1, Point{x, y});
            // Each pixel is cleared before it is pushed, so no pixel enters the stack twice and
            // the map ends up all zero for the traced part.
            cells[size_t(y) * size_t(w) + size_t(x)] = 0;
            while (!stack.empty()) {
                const Point p = stack.back();
                stack.pop_back();
                region.push_back(p);
                for (int32_t dy = -1; dy <= 1; ++dy) {
                    uint8_t* line = cells + size_t(p.y + dy) * size_t(w);
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        if (line[p.x + dx] != 0) {
                            line[p.x + dx] = 0;
                            stack.push_back({p.x + dx, p.y + dy});
                        }
                    }
                }
            }
            // The min keeps the unsigned count from wrapping if a region holds more pixels than
            // were counted.
            marked -= std::min(marked, region.size());
            Point lo = region[0], hi = region[0];
            double sgx = 0, sgy = 0;
            for (const Point& p : region) {
                lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
                hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
                sgx += g.gx[size_t(p.y) * size_t(w) + size_t(p.x)];
                sgy += g.gy[size_t(p.y) * size_t(w) + size_t(p.x)];
            }
            const int32_t bw = hi.x - lo.x + 1, bh = hi.y - lo.y + 1;
            // A region is kept when either its width or its height reaches minExtent, so a long
            // thin edge survives.
            if (bw < settings.minExtent && bh < settings.minExtent)
                continue;
            // The fit and the endpoints follow the region's longer side: x spans for wide regions,
            // y spans for tall ones.
            const bool wide = bw > bh;
            common::LineCoefficients line;
            if (common::FitLine(region.data(), int32_t(region.size()), !wide, line) != common::kOk)
                continue;
            common::NormalizeLine(line);
            PointF a, b;
            if (wide) {
                // The endpoints are the fitted line evaluated at the bounding box's extreme x,
                // using y = a*x + c; when b is zero the box's own y is used.
                a = {double(lo.x), line.b != 0 ? line.a * lo.x + line.c : double(lo.y)};
                b = {double(hi.x), line.b != 0 ? line.a * hi.x + line.c : double(hi.y)};
            } else {
                auto xAt = [&](double y) {
                    if (line.b == 0)
                        return -line.c;
                    // Solves y = a*x + c for x, or takes x = -c for a line with b == 0; the box's
                    // left edge stands in when a is zero.
                    return line.a != 0 ? (y - line.c) / line.a : double(lo.x);
                };
                a = {xAt(lo.y), double(lo.y)};
                b = {xAt(hi.y), double(hi.y)};
            }
            double worst = 0;
            for (const Point& p : region)
                worst = std::max(worst, LineDistance(a, b, F(p)));
            // Straightness test: the farthest pixel may lie at most size/20 pixels off the line,
            // capped at 3. For example, 40 pixels allow 2 and 100 pixels allow 3.
            if (worst > std::min(double(region.size()) / 20, 3.0))
                continue;
            // Ends ordered so that the light side lies to the right of start -> end.
            if ((b.x - a.x) * sgy - (b.y - a.y) * sgx < 0)
                std::swap(a, b);
            out.push_back({{common::RoundNearest(a.x), common::RoundNearest(a.y)},
                           {common::RoundNearest(b.x), common::RoundNearest(b.y)},
                           sgx,
                           sgy});
        }
    }
    return out;
}

// Joins pairs where one segment's end lies within `distance` of another's start and both inner
// ends are within 2 pixels of the line through the outer ends. Only end-to-start joins are tried,
// so pieces must share their orientation. Scanning restarts after every join because the erase
// shifts indices; the joined segment keeps the summed gradients of both.
void Merge(std::vector<HanXinLineSegment>& list, int32_t distance)
{
    bool joined = true;
    while (joined) {
        joined = false;
        for (size_t i = 0; i < list.size() && !joined; ++i) {
            for (size_t j = 0; j < list.size() && !joined; ++j) {
                if (i == j)
                    continue;
                HanXinLineSegment& a = list[i];
                const HanXinLineSegment& b = list[j];
                if (common::Distance(a.end.x, a.end.y, b.start.x, b.start.y) >= distance)
                    continue;
                if (LineDistance(F(a.start), F(b.end), F(a.end)) >= 2 ||
                    LineDistance(F(a.start), F(b.end), F(b.start)) >= 2)
                    continue;
                a.end = b.end;
                a.gx += b.gx;
                a.gy += b.gy;
                list.erase(list.begin() + ptrdiff_t(j));
                joined = true;
            }
        }
    }
}

// Inclusive bounding-box test, so boxes that only touch count as overlapping; it is a cheap
// prefilter before the distance checks.
bool BoxesOverlap(const HanXinLineSegment& a, const HanXinLineSegment& b)
{
    return std::min(a.start.x, a.end.x) <= std::max(b.start.x, b.end.x) &&
           std::min(b.start.x, b.end.x) <= std::max(a.start.x, a.end.x) &&
           std::min(a.start.y, a.end.y) <= std::max(b.start.y, b.end.y) &&
           std::min(b.start.y, b.end.y) <= std::max(a.start.y, a.end.y);
}

}  // namespace

HanXinSegmentLists HanXinSegmentDetector(const uint8_t* pixels, int32_t width, int32_t height,
                                         int32_t stride, const HanXinSegmentSettings& settings)
{
    HanXinSegmentLists lists;
    if (pixels == nullptr || width < 3 || height < 3)
        return lists;
    // A stride below the width would make rows overlap, so it is raised to at least the width.
    stride = std::max(stride, width);
    const Gradients g = Sobel(pixels, width, height, stride);

    // The threshold is the mean squared gradient of the central half of the window, counting only
    // values above 70. The fallback for factor 8 is 64 * 8 * 8 = 4096, a gradient magnitude of 64.
    int64_t sum = 0, count = 0;
    for (int32_t y = height / 4; y < 3 * height / 4; ++y)
        for (int32_t x = width / 4; x < 3 * width / 4; ++x)
            if (g.At(x, y) > 70) {
                sum += g.At(x, y);
                ++count;
            }
    const int64_t threshold =
        count > 0 ? sum / count : 64 * int64_t(settings.fallbackFactor) * settings.fallbackFactor;

    std::array<std::vector<uint8_t>, 4> maps;
    std::array<size_t, 4> marked{};
    for (auto& m : maps)
        m.assign(size_t(width) * size_t(height), 0);
    for (int32_t y = 1; y + 1 < height; ++y) {
        for (int32_t x = 1; x + 1 < width; ++x) {
            const int64_t v = g.At(x, y);
            // At the threshold too: in a binary window every straight edge has the same gradient,
            // which is then the mean itself.
            if (v < threshold)
                continue;
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            const int64_t gx = g.gx[i], gy = g.gy[i];
            // Non-maximum suppression along the dominant gradient direction: a horizontal gradient
            // compares left and right neighbours and so marks vertical edges. Using >= on one side
            // and > on the other keeps exactly one of two equal neighbours.
            if (gx * gx >= gy * gy && v >= g.At(x - 1, y) && v > g.At(x + 1, y)) {
                maps[0][i] = 1;
                ++marked[0];
            }
            if (gy * gy >= gx * gx && v >= g.At(x, y - 1) && v > g.At(x, y + 1)) {
                maps[1][i] = 1;
                ++marked[1];
            }
            // Maps 2 and 3 compare along the two diagonals, chosen by whether gx and gy share a
            // sign; a pixel with a zero component can enter both.
            if (gx * gy >= 0 && v >= g.At(x - 1, y - 1) && v > g.At(x + 1, y + 1)) {
                maps[2][i] = 1;
                ++marked[2];
            }
            if (gx * gy <= 0 && v >= g.At(x + 1, y - 1) && v > g.At(x - 1, y + 1)) {
                maps[3][i] = 1;
                ++marked[3];
            }
        }
    }
    for (size_t k = 0; k < 4; ++k) {
        lists[k] = Trace(maps[k], marked[k], g, settings);
        if (settings.mergeDistance > 0)
            Merge(lists[k], settings.mergeDistance);
        std::erase_if(lists[k],
                      [&](const HanXinLineSegment& s) { return s.Length() < settings.minLength; });
    }
    // A diagonal-map segment and an axis-map segment of the same edge: keep the longer one.
    std::array<std::vector<bool>, 4> dropped;
    // Flags instead of erasing keep the indices stable while every axis and diagonal pair is
    // compared.
    for (size_t k = 0; k < 4; ++k)
        dropped[k].assign(lists[k].size(), false);
    for (size_t axis = 0; axis < 2; ++axis) {
        for (size_t diagonal = 2; diagonal < 4; ++diagonal) {
            for (size_t i = 0; i < lists[axis].size(); ++i) {
                for (size_t j = 0; j < lists[diagonal].size(); ++j) {
                    if (dropped[axis][i] || dropped[diagonal][j])
                        continue;
                    const HanXinLineSegment &a = lists[axis][i], &d = lists[diagonal][j];
                    if (!BoxesOverlap(a, d))
                        continue;
                    const bool axisLonger = a.Length() >= d.Length();
                    const HanXinLineSegment& longer = axisLonger ? a : d;
                    const HanXinLineSegment& shorter = axisLonger ? d : a;
                    // The shorter segment is a duplicate only when both of its ends lie within 2
                    // pixels of the longer one's line.
                    if (LineDistance(F(longer.start), F(longer.end), F(shorter.start)) < 2 &&
                        LineDistance(F(longer.start), F(longer.end), F(shorter.end)) < 2) {
                        if (axisLonger)
                            dropped[diagonal][j] = true;
                        else
                            dropped[axis][i] = true;
                    }
                }
            }
        }
    }
    // Compaction keeps the surviving segments in their traced order.
    for (size_t k = 0; k < 4; ++k) {
        std::vector<HanXinLineSegment> kept;
        for (size_t i = 0; i < lists[k].size(); ++i)
            if (!dropped[k][i])
                kept.push_back(lists[k][i]);
        lists[k] = std::move(kept);
    }
    return lists;
}

bool HanXinLineSearch(const BinaryImage& image, PointF p, PointF u, double length, PointF light,
                      HanXinLine& found)
{
    if (image.pixels == nullptr || length < 2)
        return false;
    // The search box is the strip from 5% before p to 5% past its end, widened on both sides by
    // the margin. For length 30 the margin is 6; it never exceeds 10.
    const int32_t margin = std::min(int32_t(0.2 * length), 10);
    const PointF n{-u.y, u.x};
    double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
    for (double t : {-0.05 * length, 1.05 * length}) {
        for (double side : {-double(margin), double(margin)}) {
            const double x = p.x + t * u.x + side * n.x, y = p.y + t * u.y + side * n.y;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    }
    const int32_t left = std::max(0, int32_t(std::floor(x0))),
                  top = std::max(0, int32_t(std::floor(y0)));
    const int32_t right = std::min(image.width - 1, int32_t(std::ceil(x1))),
                  bottom = std::min(image.height - 1, int32_t(std::ceil(y1)));
    // Clamping to the image can shrink the box, and the detector needs at least 3 x 3 pixels.
    if (right - left < 2 || bottom - top < 2)
        return false;
    const int32_t w = right - left + 1, h = bottom - top + 1;
    // The window is copied into its own contiguous buffer so the detector runs with stride w.
    std::vector<uint8_t> window(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        std::copy_n(image.pixels + size_t(top + y) * size_t(image.stride) + size_t(left), w,
                    window.begin() + ptrdiff_t(size_t(y) * size_t(w)));
    HanXinSegmentSettings settings;
    settings.fallbackFactor = 8;
    // Only pieces at least half the expected length, in extent and after merging, can be chosen.
    settings.minExtent = int32_t(0.5 * length);
    settings.minLength = int32_t(0.5 * length);
    settings.mergeDistance = 5;
    settings.joinDistance = 0;
    const HanXinSegmentLists lists = HanXinSegmentDetector(window.data(), w, h, w, settings);
    double best = 1e18;
    bool any = false;
    // Of two equal gradients across an edge the suppression keeps the one to the right of or
    // below the edge, so a map's segments lie half a pixel off the edge itself.
    static constexpr double kShift[4][2] = {{-0.5, 0}, {0, -0.5}, {-0.5, -0.5}, {0.5, -0.5}};
    for (size_t k = 0; k < lists.size(); ++k) {
        for (const HanXinLineSegment& s : lists[k]) {
            const double dx = s.end.x - s.start.x, dy = s.end.y - s.start.y;
            const double dot = dx * u.x + dy * u.y, squared = dx * dx + dy * dy;
            // Requires cos^2 of the angle to u to be at least 0.883, so the segment lies within
            // about 20 degrees of u in either orientation.
            if (squared == 0 || dot * dot < 0.883 * squared)
                continue;
            // The summed gradient points to the light side, so this rejects the opposite edge of a
            // dark line.
            if (s.gx * light.x + s.gy * light.y <= 0)
                continue;
            // Converts window coordinates back to image pixels and applies the per-map half-pixel
            // correction.
            const PointF a{s.start.x + left + kShift[k][0], s.start.y + top + kShift[k][1]};
            const PointF b{s.end.x + left + kShift[k][0], s.end.y + top + kShift[k][1]};
            // Among the fitting segments the one whose line passes nearest to p wins; `found`
            // changes only on an improvement.
            const double d = LineDistance(a, b, p);
            if (d < best) {
                best = d;
                found = {a, b};
                any = true;
            }
        }
    }
    return any;
}

int32_t HanXinRefineAnchor(const BinaryImage& image, const HanXinLine& first,
                           const HanXinLine& second, int32_t s, int32_t kind, Point& refined)
{
    if (kind < 1 || kind > 3 || s <= 1 || image.pixels == nullptr)
        return kRefineBadArgument;
    auto rounded = [](PointF p) {
        return Point{common::RoundNearest(p.x), common::RoundNearest(p.y)};
    };
    Point predicted;
    // The lines are rounded to whole pixels before they are intersected; any error code from the
    // intersection is returned unchanged.
    if (int32_t code = common::IntersectSegmentLines(
            rounded(first.a), rounded(first.b), rounded(second.a), rounded(second.b), &predicted);
        code != common::kOk)
        return code;
    if (!image.Contains(predicted.x, predicted.y))
        return kRefineOutside;
    // The window is 6 module sizes on a side, such as 30 x 30 pixels for s = 5, with the crossing
    // at its centre.
    const int32_t side = 6 * s;
    std::vector<uint8_t> window(size_t(side) * size_t(side));
    const common::GreyRegion source{const_cast<uint8_t*>(image.pixels), image.width, image.height,
                                    image.stride};
    common::CopyWindow(window.data(), side, side, predicted.x, predicted.y, source, kLight);
    const common::GreyRegion w{window.data(), side, side, side};
    common::GrowArray<Point> points;
    if (!points.Init())
        return common::kNoMemory;
    int32_t ring = 0;
    Point seed;
    // Dark seeds come from NearestPixel starting at the window centre, with 2*s passed as the
    // search limit. The loop goes on until a seed's blob has a fitting size.
    while (common::NearestPixel(w, side / 2, side / 2, kDark, ring, 2 * s, seed)) {
        common::Box box;
        points.Clear();
        const int32_t n = common::FloodFill(w, seed, kLight, kLight, &points, box);
        // A negative count from FloodFill is an error code and is passed on.
        if (n < 0)
            return n;
        const int32_t bw = box.right - box.left + 1, bh = box.bottom - box.top + 1;
        // Both sides must lie strictly between s/2 and 2s. For s = 4 that allows 3 to 7 pixels.
        if (n == 0 || bw <= s / 2 || bw >= 2 * s || bh <= s / 2 || bh >= 2 * s)
            continue;
        int64_t sx = 0, sy = 0;
        for (const Point& p : points) {
            sx += p.x;
            sy += p.y;
        }
        // (n + 2*sum) / (2n) is the mean rounded half up. For n = 4 and sx = 10 it gives 24 / 8 =
        // 3, from 2.5. Adding predicted - side/2 moves it from window to image coordinates.
        refined = {int32_t((n + 2 * sx) / (2 * int64_t(n))) + predicted.x - side / 2,
                   int32_t((n + 2 * sy) / (2 * int64_t(n))) + predicted.y - side / 2};
        return kRefineOk;
    }
    return kRefineNoBlob;
}

}  // namespace marlox::kestrin::hanxin
