/*
 * Forms Han Xin symbol candidates from finder centres in a binary image and reads function
 * information next to a candidate's corners. HanXinFormCandidates tries every four, three and two
 * dark centres. RingsOutwardTest, cached per ordered pair, tells normal finders, whose rings lie
 * beyond them away from a neighbour, from the one that fails, which becomes corner 3 as the
 * reversed finder. After checks on squared side lengths and corner angles, MeasureSide walks
 * outward from each corner to fix each side line at the finder's outer edge. ReadFunctionHalf uses
 * those side lines and FinderModuleSize to sample 17 modules around one corner.
 */
#include "scanner/decode/hanxin/HanXinCandidates.h"

#include "scanner/decode/common/GreyImage.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

namespace marlox::kestrin::hanxin {

using common::Point;
using common::PointF;

namespace {

// Two finder centres closer than this many pixels make no candidate.
constexpr int32_t kLeastSide = 30;

// The same pixels, width, height and stride seen as a GreyRegion, so the common line sampler can
// run on the binary image.
common::GreyRegion Region(const BinaryImage& image)
{
    return {const_cast<uint8_t*>(image.pixels), image.width, image.height, image.stride};
}

// The pixels of the Bresenham walk from `from` in the direction `v`, `count` points long.
std::vector<Point> Walk(Point from, Point v, int32_t count)
{
    // Holds at least one slot so data() points at storage even when count is 0; trimmed to the
    // points BresenhamPoints reports, or to none if it returns a negative count.
    std::vector<Point> points(size_t(std::max(count, 1)));
    int32_t n = common::BresenhamPoints(from.x, from.y, from.x + v.x, from.y + v.y, points.data(),
                                        count, count);
    points.resize(size_t(std::max(n, 0)));
    return points;
}

// Index of the first light (or outside) pixel of the walk, or -1.
int32_t FirstLight(const BinaryImage& image, const std::vector<Point>& walk)
{
    for (size_t i = 0; i < walk.size(); ++i)
        if (!image.Dark(walk[i].x, walk[i].y))
            return int32_t(i);
    return -1;
}

// FirstLight over the walk from `from` in the direction `v`, `count` points long, with the pixel
// found in `at`. The walk is taken in growing stretches (each starts as the whole walk does), since
// the light pixel mostly comes long before the end of a walk across the image.
int32_t FirstLightOnWalk(const BinaryImage& image, Point from, Point v, int32_t count, Point& at)
{
    // Lengths grow 32, 128, 512 and so on, capped at count: for count 600 the walks are 32, 128,
    // 512 and 600 points long.
    for (int32_t length = std::min(count, 32);; length = std::min(count, length * 4)) {
        const std::vector<Point> walk = Walk(from, v, length);
        if (const int32_t i = FirstLight(image, walk); i >= 0) {
            at = walk[size_t(i)];
            return i;
        }
        // Once the whole walk has been searched without a light pixel, the result is -1.
        if (length >= count)
            return -1;
    }
}

// Sign of the turn a to b to c: positive and negative for opposite turns, 0 for collinear points.
int64_t Cross(Point a, Point b, Point c)
{
    return int64_t(b.x - a.x) * (c.y - b.y) - int64_t(b.y - a.y) * (c.x - b.x);
}

int32_t Squared(Point a, Point b)
{
    return common::SquaredDistance(a.x, a.y, b.x, b.y);
}

// The end of a side line at a normal finder: the last pixel of its outer ring along `outward`.
std::optional<RingsOutward> NormalEnd(const BinaryImage& image, Point p, Point outward)
{
    RingsOutward r;
    if (!RingsOutwardTest(image, p, {p.x - outward.x, p.y - outward.y}, &r))
        return std::nullopt;
    return r;
}

// The end at the reversed finder: the first light pixel beyond its block along `outward`.
std::optional<Point> ReversedEnd(const BinaryImage& image, Point p, Point outward)
{
    Point light;
    // Index 0 would mean p itself is light; only a later index gives an end.
    if (FirstLightOnWalk(image, p, outward, image.width + image.height, light) <= 0)
        return std::nullopt;
    return light;
}

// Measures side `side` of the candidate (corner `side` to corner `side + 1`); false when a walk
// fails. `moduleSize` receives the side's module size.
bool MeasureSide(const BinaryImage& image, HanXinCandidate& c, int32_t side, double& moduleSize)
{
    const int32_t ia = side, ib = (side + 1) % 4;
    const Point a = c.corners[size_t(ia)], b = c.corners[size_t(ib)];
    // Perpendicular to a to b; with corners turning as the Cross tests require, it points away
    // from the quad, for example up when a to b runs right in image coordinates.
    const Point outward{b.y - a.y, -(b.x - a.x)};
    Point ends[2];
    double sizes[2] = {0, 0};
    int32_t normal = 0;
    for (int32_t k = 0; k < 2; ++k) {
        const int32_t corner = k == 0 ? ia : ib;
        const Point p = k == 0 ? a : b;
        // Corner 3 holds the reversed finder, whose rings are not tested, so its end is where its
        // dark block gives way to light.
        if (corner == 3) {
            std::optional<Point> end = ReversedEnd(image, p, outward);
            if (!end)
                return false;
            ends[k] = *end;
        } else {
            // NormalEnd passes q = p - outward, so the rings test runs exactly along `outward`.
            std::optional<RingsOutward> end = NormalEnd(image, p, outward);
            if (!end)
                return false;
            ends[k] = end->outerEdge;
            sizes[k] = end->moduleSize;
            ++normal;
        }
    }
    // Both ends on one pixel leave no direction for the side line.
    if (ends[0] == ends[1])
        return false;
    c.sides[size_t(side)] = {ends[0], ends[1]};
    // Averages only the normal corners, since the reversed corner adds 0 and is not counted; max
    // keeps the divisor at least 1.
    moduleSize = (sizes[0] + sizes[1]) / std::max(normal, 1);
    return true;
}

// Measures the listed sides and appends the candidate when all succeed.
void AppendMeasured(const BinaryImage& image, HanXinCandidate c,
                    std::initializer_list<int32_t> sides, std::vector<HanXinCandidate>& out)
{
    // `c` is a copy, so a failed side leaves `out` untouched; module sizes fill slots in the order
    // the sides are listed, not by side index.
    size_t slot = 0;
    for (int32_t side : sides) {
        double size = 0;
        if (!MeasureSide(image, c, side, size))
            return;
        if (slot < c.moduleSizes.size())
            c.moduleSizes[slot++] = size;
    }
    out.push_back(c);
}

HanXinCandidate WithCorners(Point c0, Point c1, Point c2, Point c3)
{
    HanXinCandidate c;
    c.corners = {c0, c1, c2, c3};
    return c;
}

// Marks a corner the candidate does not have.
constexpr Point kNone{-1, -1};

// Rings-outward results by pair of centres: candidate formation asks for the same pairs many
// times.
class RingsCache {
public:
    explicit RingsCache(const BinaryImage& image) : image_(image) {}
    bool Passes(Point p, Point q)
    {
        // Key of the ordered pair, so (p, q) and (q, p) are separate tests; each coordinate keeps
        // its low 16 bits.
        const uint64_t key = (uint64_t(uint16_t(p.x)) << 48) | (uint64_t(uint16_t(p.y)) << 32) |
                             (uint64_t(uint16_t(q.x)) << 16) | uint64_t(uint16_t(q.y));
        auto found = results_.find(key);
        if (found != results_.end())
            return found->second;
        const bool passes = RingsOutwardTest(image_, p, q);
        results_.emplace(key, passes);
        return passes;
    }

private:
    const BinaryImage& image_;
    std::unordered_map<uint64_t, bool> results_;
};

void TryFour(const BinaryImage& image, RingsCache& rings, const Point (&centres)[4],
             std::vector<HanXinCandidate>& out)
{
    Point q[4] = {centres[0], centres[1], centres[2], centres[3]};
    // After OrderQuadCorners, every corner must turn the same way, which rejects non-convex and
    // collinear sets.
    if (common::OrderQuadCorners(q) != common::kOk)
        return;
    for (int32_t i = 0; i < 4; ++i)
        if (Cross(q[i], q[(i + 1) % 4], q[(i + 2) % 4]) <= 0)
            return;
    int32_t reversed = -1;
    // Side i tests whether q[i]'s rings lie away from q[i+1]. Exactly one corner must fail and it
    // becomes the reversed finder; no failure or two failures give no candidate.
    for (int32_t i = 0; i < 4; ++i) {
        if (!rings.Passes(q[i], q[(i + 1) % 4])) {
            if (reversed >= 0)
                return;
            reversed = i;
        }
    }
    if (reversed < 0)
        return;
    // Rotated so the reversed finder is corner 3 while the turn order is kept.
    HanXinCandidate c = WithCorners(q[(reversed + 1) % 4], q[(reversed + 2) % 4],
                                    q[(reversed + 3) % 4], q[reversed]);
    int64_t s[4];
    for (int32_t i = 0; i < 4; ++i) {
        s[i] = Squared(c.corners[size_t(i)], c.corners[size_t((i + 1) % 4)]);
        // Each side at least 30 pixels long, 900 squared.
        if (s[i] < int64_t(kLeastSide) * kLeastSide)
            return;
    }
    // Ratios of squared lengths, where 4 allows twice the length and 9 three times: sides 0 and 1
    // stay within a factor two, as do sides 2 and 3, while sides 2 and 3, which meet at the
    // reversed corner, may be up to three times sides 0 or 1 but no less than half of them.
    if (9 * s[0] < s[3] || 4 * s[3] < s[0] || 9 * s[1] < s[3] || 4 * s[3] < s[1] ||
        4 * s[2] < s[3] || 4 * s[3] < s[2] || 4 * s[1] < s[0] || 4 * s[0] < s[1] ||
        4 * s[2] < s[0] || 9 * s[0] < s[2] || 4 * s[2] < s[1] || 9 * s[1] < s[2])
        return;
    for (int32_t i = 0; i < 4; ++i) {
        const Point prev = c.corners[size_t((i + 3) % 4)], at = c.corners[size_t(i)],
                    next = c.corners[size_t((i + 1) % 4)];
        double cos2 =
            common::SquaredAngleCosine(at.x - prev.x, at.y - prev.y, next.x - at.x, next.y - at.y);
        // cos² of the turn between the incoming and outgoing sides: 0.5 allows corners from 45° to
        // 135°, and 0.75 lets the reversed corner 3 range from 30° to 150°.
        if (cos2 > (i == 3 ? 0.75 : 0.5))
            return;
    }
    AppendMeasured(image, c, {0, 1, 2, 3}, out);
}

// The length test of a candidate with two measured sides.
bool SideLengthsFit(const HanXinCandidate& c, int32_t first, int32_t second)
{
    auto length = [&](int32_t side) {
        return int64_t(Squared(c.corners[size_t(side)], c.corners[size_t((side + 1) % 4)]));
    };
    const int64_t a = length(first), b = length(second);
    // Sides 0 and 1, or 2 and 3, stay within twice each other's length; in the other pairs the
    // second side touches the reversed corner and may be up to three times the first.
    if ((first == 0 && second == 1) || (first == 2 && second == 3))
        return a <= 4 * b && b <= 4 * a;
    if (first == 1 && second == 2)
        return a <= 4 * b && b <= 9 * a;
    return a <= 4 * b && b <= 9 * a;  // sides 0 and 3
}

void TryThreeCandidate(const BinaryImage& image, const HanXinCandidate& c, int32_t first,
                       int32_t second, std::vector<HanXinCandidate>& out)
{
    if (SideLengthsFit(c, first, second))
        AppendMeasured(image, c, {first, second}, out);
}

void TryThree(const BinaryImage& image, RingsCache& rings, Point p0, Point p1, Point p2,
              std::vector<HanXinCandidate>& out)
{
    const int64_t least = int64_t(kLeastSide) * kLeastSide;
    if (Squared(p0, p1) < least || Squared(p1, p2) < least || Squared(p2, p0) < least)
        return;
    // Turns the three points the same way the four-point test does, so the corner order matches.
    if (Cross(p0, p1, p2) < 0)
        std::swap(p1, p2);
    // f0 is set when p0 has no rings lying away from p1.
    const bool f0 = !rings.Passes(p0, p1);
    const bool f1 = !rings.Passes(p1, p2);
    const bool f2 = !rings.Passes(p2, p0);
    const int32_t failed = int32_t(f0) + int32_t(f1) + int32_t(f2);
    // All three are normal: each rotation takes a turn as corners 0 to 2 with corner 3 absent, and
    // sides 0 and 1 are measured.
    if (failed == 0) {
        TryThreeCandidate(image, WithCorners(p0, p1, p2, kNone), 0, 1, out);
        TryThreeCandidate(image, WithCorners(p2, p0, p1, kNone), 0, 1, out);
        TryThreeCandidate(image, WithCorners(p1, p2, p0, kNone), 0, 1, out);
    } else if (failed == 1) {
        // Rotate so that the reversed finder is p2.
        if (f0) {
            std::swap(p0, p2);  // (p1, p2, p0) order: reversed p0 last
            std::swap(p0, p1);
        } else if (f1) {
            std::swap(p1, p2);  // (p2, p0, p1) order: reversed p1 last
            std::swap(p0, p1);
        }
        // The reversed p2 becomes corner 3 and the absent corner is 0, 2 or 1 in turn; only the
        // two sides between present corners are measured. Two or three failures give nothing.
        TryThreeCandidate(image, WithCorners(kNone, p0, p1, p2), 1, 2, out);
        TryThreeCandidate(image, WithCorners(p0, p1, kNone, p2), 0, 3, out);
        TryThreeCandidate(image, WithCorners(p0, kNone, p1, p2), 2, 3, out);
    }
}

void TryTwo(const BinaryImage& image, RingsCache& rings, Point p0, Point p1,
            std::vector<HanXinCandidate>& out)
{
    // Squared distance against 900, as in the other tests.
    if (Squared(p0, p1) < kLeastSide * kLeastSide)
        return;
    const bool pass0 = rings.Passes(p0, p1);
    const bool pass1 = rings.Passes(p1, p0);
    // Both normal: the pair may be corners 0 and 1 (side 0) or 1 and 2 (side 1), each in both
    // orders.
    if (pass0 && pass1) {
        AppendMeasured(image, WithCorners(p0, p1, kNone, kNone), {0}, out);
        AppendMeasured(image, WithCorners(p1, p0, kNone, kNone), {0}, out);
        AppendMeasured(image, WithCorners(kNone, p0, p1, kNone), {1}, out);
        AppendMeasured(image, WithCorners(kNone, p1, p0, kNone), {1}, out);
    } else if (pass0 != pass1) {
        const Point normal = pass0 ? p0 : p1, reversed = pass0 ? p1 : p0;
        AppendMeasured(image, WithCorners(normal, kNone, kNone, reversed), {3}, out);
        AppendMeasured(image, WithCorners(kNone, kNone, normal, reversed), {2}, out);
    }
}

PointF Unit(double x, double y)
{
    double length = std::hypot(x, y);
    // A zero-length side gives the zero vector.
    return length > 0 ? PointF{x / length, y / length} : PointF{0, 0};
}

PointF SideDirection(const HanXinSide& s)
{
    return Unit(s.end.x - s.start.x, s.end.y - s.start.y);
}

}  // namespace

bool RingsOutwardTest(const BinaryImage& image, Point p, Point q, RingsOutward* out)
{
    // v points from q through p, so the test looks for rings beyond p on the side away from q.
    const Point v{p.x - q.x, p.y - q.y};
    if ((v.x == 0 && v.y == 0) || !image.Dark(p.x, p.y))
        return false;
    const int32_t reach = image.width + image.height;
    Point to, from;
    const int32_t forward = FirstLightOnWalk(image, p, v, reach, to);
    const int32_t backward = FirstLightOnWalk(image, p, {-v.x, -v.y}, reach, from);
    if (forward < 0 || backward < 0)
        return false;
    // Both indices count p, which is index 0 and dark, so the dark run through p is their sum
    // minus 1: forward 5 and backward 4 give 8.
    const int32_t run = forward + backward - 1;
    if (run <= 6)
        return false;
    // Sampling starts at `from`, the light pixel behind the run, and covers four run lengths along
    // v.
    const int32_t count = 4 * run;
    std::vector<uint8_t> samples(static_cast<size_t>(count));
    std::vector<Point> points(static_cast<size_t>(count));
    int32_t n =
        common::SampleLineWithPoints(Region(image), from.x, from.y, from.x + v.x, from.y + v.y,
                                     samples.data(), points.data(), count, count, kLight);
    int32_t i = 0;
    while (i < n && samples[size_t(i)] == kLight)
        ++i;
    const int32_t firstDark = i;
    int32_t d[5] = {0, 0, 0, 0, 0};
    // Five runs outward: dark, light, dark, light, dark. Each must be non-empty, and the samples
    // may run out only during the last one.
    for (int32_t r = 0; r < 5; ++r) {
        const bool dark = r % 2 == 0;
        while (i < n && (samples[size_t(i)] != kLight) == dark) {
            ++d[r];
            ++i;
        }
        if (d[r] == 0 || (i >= n && r < 4))
            return false;
    }
    const int64_t t = int64_t(d[0]) + d[1] + d[2] + d[3] + d[4];
    // The first dark run must be 2/7 to 4/7 of the total and each other run 1/21 to 3/14. Example:
    // runs 9, 3, 3, 3, 3 give t 21 and pass, since 42 ≤ 63 ≤ 84 and 21 ≤ 63, 42 ≤ 63.
    if (2 * t > 7 * int64_t(d[0]) || 7 * int64_t(d[0]) > 4 * t)
        return false;
    for (int32_t r = 1; r < 5; ++r)
        if (t > 21 * int64_t(d[r]) || 14 * int64_t(d[r]) > 3 * t)
            return false;
    if (out != nullptr) {
        // Last pixel of the fifth run: t samples counted from firstDark, minus one.
        out->outerEdge = points[size_t(firstDark + t - 1)];
        // Walk steps are along the main axis; a module is measured along the direction itself.
        const double step =
            std::hypot(double(v.x), double(v.y)) / double(std::max(std::abs(v.x), std::abs(v.y)));
        // Seven modules over the five runs. Example: t 21 along v (3, 4) gives step 5/4 and a
        // module of 3.75 pixels.
        out->moduleSize = double(t) * step / 7;
    }
    return true;
}

int32_t HanXinFormCandidates(const BinaryImage& image, std::vector<Point> centres,
                             std::vector<HanXinCandidate>& candidates)
{
    for (size_t i = 0; i < centres.size();) {
        // Light centres are dropped by swapping in the last one, which reorders this copy of
        // `centres`.
        if (!image.Dark(centres[i].x, centres[i].y)) {
            centres[i] = centres.back();
            centres.pop_back();
        } else {
            ++i;
        }
    }
    const size_t n = centres.size();
    // One cache for all combinations, since the same ordered pairs recur in many four, three and
    // two point sets.
    RingsCache rings(image);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            for (size_t k = j + 1; k < n; ++k)
                for (size_t l = k + 1; l < n; ++l)
                    TryFour(image, rings, {centres[i], centres[j], centres[k], centres[l]},
                            candidates);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            for (size_t k = j + 1; k < n; ++k)
                TryThree(image, rings, centres[i], centres[j], centres[k], candidates);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            TryTwo(image, rings, centres[i], centres[j], candidates);
    // Counts every entry of `candidates`, including any it held on entry, since the vector is not
    // cleared.
    return int32_t(candidates.size());
}

double FinderModuleSize(const BinaryImage& image, Point p, PointF rings, PointF across)
{
    double sum = 0;
    int32_t samples = 0;
    // Scaled by 1000 and rounded so the integer walk keeps the angle closely: (0.6, 0.8) becomes
    // (600, 800).
    const Point ahead{common::RoundNearest(rings.x * 1000), common::RoundNearest(rings.y * 1000)};
    const Point back{-ahead.x, -ahead.y};
    // Sample lines step across the finder at offsets 0 to 4 along `across`, then -1 to -5; each
    // direction stops after three failures in a row.
    for (int32_t sign : {1, -1}) {
        int32_t failures = 0;
        for (int32_t i = 0; i < 5 && failures < 3; ++i) {
            const int32_t step = sign > 0 ? i : -(i + 1);
            const Point s{common::RoundHalfUp(p.x + step * across.x),
                          common::RoundHalfUp(p.y + step * across.y)};
            bool ok = false;
            if (image.Dark(s.x, s.y)) {
                const std::vector<Point> walk = Walk(s, ahead, 200);
                int32_t runs[5] = {0, 0, 0, 0, 0};
                size_t k = 0;
                // Runs outward from s: the rest of the first dark block, then light, dark, light,
                // dark.
                for (int32_t r = 0; r < 5; ++r) {
                    const bool dark = r % 2 == 0;
                    while (k < walk.size() && image.Dark(walk[k].x, walk[k].y) == dark) {
                        ++runs[r];
                        ++k;
                    }
                }
                // k short of the walk's end means the fifth run ended on a light pixel inside the
                // walk. Each of the first four runs must lie within a factor two of the next: 5
                // and 3 pass, 7 and 3 fail.
                bool fits = k < walk.size() && runs[4] > 0;
                for (int32_t r = 0; fits && r < 3; ++r)
                    fits = runs[r] <= 2 * runs[r + 1] && runs[r] >= (runs[r + 1] + 1) / 2;
                if (fits) {
                    const Point outer = walk[k - 1];
                    // The inner edge is the last dark pixel walking back from s, at most 60
                    // points, so inner to outer spans the whole block and its rings.
                    const std::vector<Point> behind = Walk(s, back, 60);
                    size_t b = 0;
                    while (b + 1 < behind.size() && image.Dark(behind[b + 1].x, behind[b + 1].y))
                        ++b;
                    const Point inner = behind[b];
                    // The +1 counts both end pixels; at seven modules per span, a span of 21 gives
                    // 3 pixels per module.
                    sum += common::Distance(outer.x, outer.y, inner.x, inner.y) + 1;
                    ++samples;
                    ok = true;
                }
            }
            failures = ok ? 0 : failures + 1;
        }
    }
    // 0 when no sample line fits, which ReadFunctionHalf treats as a failed measurement.
    return samples > 0 ? sum / samples / 7 : 0;
}

bool ReadFunctionHalf(const BinaryImage& image, const HanXinCandidate& c, int32_t corner,
                      std::array<uint8_t, 17>& half)
{
    // 2 marks a bit not read; every slot keeps it on failure, and samples outside the image get it
    // too.
    half.fill(2);
    if (corner < 0 || corner > 3 || !c.HasCorner(corner))
        return false;
    const Point p = c.corners[size_t(corner)];
    if (!image.Contains(p.x, p.y))
        return false;
    // The symbol's rightward and downward directions at this corner.
    std::optional<PointF> right, down;
    // Side 0 runs from corner 0 to 1 (rightward) and side 2 from 2 to 3, reversed for corners 2
    // and 3; side 1 runs from 1 to 2 (downward) and side 3 from 3 to 0, reversed for corners 0 and
    // 3.
    const HanXinSide& horizontal = c.sides[corner < 2 ? 0 : 2];
    const HanXinSide& vertical = c.sides[corner == 0 || corner == 3 ? 3 : 1];
    if (horizontal.Measured()) {
        PointF d = SideDirection(horizontal);
        right = corner < 2 ? d : PointF{-d.x, -d.y};
    }
    if (vertical.Measured()) {
        PointF d = SideDirection(vertical);
        down = corner == 1 || corner == 2 ? d : PointF{-d.x, -d.y};
    }
    if (!right && !down)
        return false;
    // A missing direction is the other one turned by 90° in image coordinates: right (1, 0) gives
    // down (0, 1).
    if (!down)
        down = PointF{-right->y, right->x};
    if (!right)
        right = PointF{down->y, -down->x};

    // The finder's rings lie toward these directions.
    static constexpr int32_t kRingSigns[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {1, -1}};
    const double rs = kRingSigns[corner][0], ds = kRingSigns[corner][1];
    // Each size walks toward the rings along one direction while stepping the sample lines across
    // the other; if one fails, it takes the other's value.
    double sizeRight = FinderModuleSize(image, p, {rs * right->x, rs * right->y}, *down);
    double sizeDown = FinderModuleSize(image, p, {ds * down->x, ds * down->y}, *right);
    if (sizeRight <= 0 && sizeDown <= 0)
        return false;
    if (sizeRight <= 0)
        sizeRight = sizeDown;
    if (sizeDown <= 0)
        sizeDown = sizeRight;

    // Offsets (right, down) in modules from the finder centre, in bit order.
    int32_t offsets[17][2];
    // Bits 0 to 8 run along one line of modules and bits 9 to 16 along a crossing line. Example,
    // corner 0: bit 0 at (-5, 3), bit 8 at (3, 3), bit 9 at (3, 2), bit 16 at (3, -5).
    for (int32_t i = 0; i < 17; ++i) {
        const int32_t first = i < 9 ? i : 0, last = i < 9 ? 0 : i - 9;
        switch (corner) {
        case 0:
            offsets[i][0] = i < 9 ? -5 + first : 3;
            offsets[i][1] = i < 9 ? 3 : 2 - last;
            break;
        case 1:
            offsets[i][0] = i < 9 ? -3 : -2 + last;
            offsets[i][1] = i < 9 ? -5 + first : 3;
            break;
        case 2:
            offsets[i][0] = i < 9 ? 5 - first : -3;
            offsets[i][1] = i < 9 ? -3 : -2 + last;
            break;
        default:
            offsets[i][0] = i < 9 ? 7 : 6 - last;
            offsets[i][1] = i < 9 ? 1 - first : -7;
            break;
        }
    }
    for (int32_t i = 0; i < 17; ++i) {
        const double dr = offsets[i][0] * sizeRight, dd = offsets[i][1] * sizeDown;
        // Example: p (100, 100), right (1, 0), down (0, 1) and module size 4 put bit 0 of corner 0
        // at (80, 112).
        const int32_t x = common::RoundHalfUp(p.x + dr * right->x + dd * down->x);
        const int32_t y = common::RoundHalfUp(p.y + dr * right->y + dd * down->y);
        // 1 dark, 0 light, 2 outside the image.
        half[size_t(i)] = !image.Contains(x, y) ? 2 : image.Dark(x, y) ? 1 : 0;
    }
    return true;
}

}  // namespace marlox::kestrin::hanxin
