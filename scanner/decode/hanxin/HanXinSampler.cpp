#include "scanner/decode/hanxin/HanXinSampler.h"

#include "scanner/decode/common/LinearSolver.h"
#include "scanner/decode/hanxin/HanXinSegmentDetector.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>

namespace marlox::kestrin::hanxin {

using common::PerspectiveTransform;
using common::Point;
using common::PointF;

namespace {

// A measured anchor must lie within this many modules of its prediction.
constexpr double kAnchorReach = 0.8;

PointF Unit(PointF v)
{
    const double length = std::hypot(v.x, v.y);
    return length > 0 ? PointF{v.x / length, v.y / length} : PointF{0, 0};
}

PointF Minus(PointF a, PointF b)
{
    return {a.x - b.x, a.y - b.y};
}

// The block centres of the four finders in half modules (x, y).
std::array<PointF, 4> FinderModules(int32_t n)
{
    const double far = 2.0 * n - 11;
    return {PointF{11, 11}, PointF{far, 11}, PointF{far, far}, PointF{3, 2.0 * n - 3}};
}

// The four corner points in the image, with missing corners completed from the others: an affine
// completion from three, a turn and scale from two.
std::optional<std::array<PointF, 4>> CornerPoints(const HanXinCandidate& c,
                                                  const std::array<PointF, 4>& modules)
{
    std::vector<size_t> known;
    for (size_t i = 0; i < 4; ++i)
        if (c.HasCorner(int32_t(i)))
            known.push_back(i);
    std::array<PointF, 4> image;
    for (size_t i : known)
        image[i] = {double(c.corners[i].x), double(c.corners[i].y)};
    if (known.size() == 4)
        return image;
    if (known.size() == 3) {
        const PointF m0 = modules[known[0]], m1 = modules[known[1]], m2 = modules[known[2]];
        const PointF i0 = image[known[0]], i1 = image[known[1]], i2 = image[known[2]];
        const double det = (m1.x - m0.x) * (m2.y - m0.y) - (m2.x - m0.x) * (m1.y - m0.y);
        if (std::abs(det) < 1e-9)
            return std::nullopt;
        for (size_t i = 0; i < 4; ++i) {
            if (c.HasCorner(int32_t(i)))
                continue;
            const double px = modules[i].x - m0.x, py = modules[i].y - m0.y;
            const double s = (px * (m2.y - m0.y) - py * (m2.x - m0.x)) / det;
            const double t = ((m1.x - m0.x) * py - (m1.y - m0.y) * px) / det;
            image[i] = {i0.x + s * (i1.x - i0.x) + t * (i2.x - i0.x),
                        i0.y + s * (i1.y - i0.y) + t * (i2.y - i0.y)};
        }
        return image;
    }
    if (known.size() == 2) {
        using C = std::complex<double>;
        const C w0(modules[known[0]].x, modules[known[0]].y),
            w1(modules[known[1]].x, modules[known[1]].y);
        const C z0(image[known[0]].x, image[known[0]].y), z1(image[known[1]].x, image[known[1]].y);
        if (w1 == w0)
            return std::nullopt;
        const C a = (z1 - z0) / (w1 - w0), b = z0 - a * w0;
        for (size_t i = 0; i < 4; ++i) {
            if (c.HasCorner(int32_t(i)))
                continue;
            const C z = a * C(modules[i].x, modules[i].y) + b;
            image[i] = {z.real(), z.imag()};
        }
        return image;
    }
    return std::nullopt;
}

// The anchor grid of a symbol with alignment patterns: (m + 2) x (m + 2) points, each with its
// module coordinate in half modules.
class AnchorGrid {
public:
    AnchorGrid(const HanXinAlignment& a) : a_(a), side_(a.m + 2)
    {
        image_.resize(size_t(side_) * size_t(side_));
        found_.assign(image_.size(), false);
    }

    int32_t Side() const { return side_; }
    // Half-module coordinate of anchor column b and row a.
    double X(int32_t b) const
    {
        return b == 0 ? 0 : b <= a_.m ? 2.0 * (a_.r - 1 + (b - 1) * a_.k) : 2.0 * a_.size;
    }
    double Y(int32_t row) const { return row <= a_.m ? 2.0 * (row * a_.k + 1) : 2.0 * a_.size; }
    // First module row and column of cell row a, column b.
    int32_t RowStart(int32_t row) const
    {
        return row == 0 ? 0 : row <= a_.m ? row * a_.k + 1 : a_.size;
    }
    int32_t ColumnStart(int32_t b) const
    {
        return b == 0 ? 0 : b <= a_.m ? a_.r - 1 + (b - 1) * a_.k : a_.size;
    }
    PointF& Image(int32_t row, int32_t b)
    {
        return image_[size_t(row) * size_t(side_) + size_t(b)];
    }
    std::vector<bool>::reference Found(int32_t row, int32_t b)
    {
        return found_[size_t(row) * size_t(side_) + size_t(b)];
    }

private:
    HanXinAlignment a_;
    int32_t side_;
    std::vector<PointF> image_;
    std::vector<bool> found_;
};

// The mean offset of measured anchors from the global mapping around (row, b), nearest ring first.
PointF LocalCorrection(AnchorGrid& grid, const PerspectiveTransform& global, int32_t row, int32_t b)
{
    for (int32_t reach = 1; reach <= 2; ++reach) {
        double sx = 0, sy = 0;
        int32_t count = 0;
        for (int32_t i = std::max(0, row - reach); i <= std::min(grid.Side() - 1, row + reach); ++i)
            for (int32_t j = std::max(0, b - reach); j <= std::min(grid.Side() - 1, b + reach);
                 ++j) {
                if ((i == row && j == b) || !grid.Found(i, j))
                    continue;
                const PointF expected = global.Map(grid.X(j), grid.Y(i));
                sx += grid.Image(i, j).x - expected.x;
                sy += grid.Image(i, j).y - expected.y;
                ++count;
            }
        if (count > 0)
            return {sx / count, sy / count};
    }
    return {0, 0};
}

// The line of the edge through `p` along `u`, searched on both sides of `p`.
std::optional<HanXinLine> EdgeThrough(const BinaryImage& image, PointF p, PointF u, double length,
                                      PointF light)
{
    std::optional<HanXinLine> best;
    double bestDistance = 1e18;
    for (double shift : {0.0, -1.0}) {
        const PointF from{p.x + shift * length * u.x, p.y + shift * length * u.y};
        HanXinLine line;
        if (!HanXinLineSearch(image, from, u, length, light, line))
            continue;
        const double dx = line.b.x - line.a.x, dy = line.b.y - line.a.y;
        const double len = std::hypot(dx, dy);
        if (len == 0)
            continue;
        const double d = std::abs(dx * (p.y - line.a.y) - dy * (p.x - line.a.x)) / len;
        if (d < bestDistance) {
            bestDistance = d;
            best = line;
        }
    }
    return best;
}

std::optional<PointF> Crossing(const HanXinLine& l1, const HanXinLine& l2)
{
    const double d1x = l1.b.x - l1.a.x, d1y = l1.b.y - l1.a.y;
    const double d2x = l2.b.x - l2.a.x, d2y = l2.b.y - l2.a.y;
    const double det = d1x * d2y - d1y * d2x;
    if (std::abs(det) < 1e-9)
        return std::nullopt;
    const double t = ((l2.a.x - l1.a.x) * d2y - (l2.a.y - l1.a.y) * d2x) / det;
    return PointF{l1.a.x + t * d1x, l1.a.y + t * d1y};
}

// Measures the inner anchors (rows and columns 1 to m) in order away from the start corner and
// places every other anchor by the offsets of its measured neighbours.
void PlaceAnchors(const BinaryImage& image, const PerspectiveTransform& global,
                  const HanXinAlignment& a, HanXinMapStart start, AnchorGrid& grid)
{
    const int32_t m = a.m, side = grid.Side();
    std::vector<std::pair<int32_t, int32_t>> order;
    for (int32_t row = 1; row <= m; ++row)
        for (int32_t b = 1; b <= m; ++b)
            order.emplace_back(row, b);
    auto key = [&](const std::pair<int32_t, int32_t>& p) {
        return start == HanXinMapStart::UpperRight ? p.first + (m + 1 - p.second)
                                                   : (m + 1 - p.first) + p.second;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](const auto& l, const auto& r) { return key(l) < key(r); });
    for (const auto& [row, b] : order) {
        const double x = grid.X(b), y = grid.Y(row);
        const PointF correction = LocalCorrection(grid, global, row, b);
        const PointF g = global.Map(x, y);
        const PointF predicted{g.x + correction.x, g.y + correction.y};
        grid.Image(row, b) = predicted;
        const PointF rightEnd = global.Map(x + 2 * a.k, y), downEnd = global.Map(x, y + 2 * a.k);
        const PointF right = Unit(Minus(rightEnd, g)), down = Unit(Minus(downEnd, g));
        const double module = std::hypot(rightEnd.x - g.x, rightEnd.y - g.y) / std::max(1, a.k);
        const double along = module * a.k;
        // The lower edge of the alignment row (light below) and the left edge of the column
        // (light to the left).
        std::optional<HanXinLine> horizontal = EdgeThrough(image, predicted, right, along, down);
        std::optional<HanXinLine> vertical =
            EdgeThrough(image, predicted, down, along, {-right.x, -right.y});
        if (!horizontal || !vertical)
            continue;
        std::optional<PointF> crossing = Crossing(*horizontal, *vertical);
        if (!crossing || std::hypot(crossing->x - predicted.x, crossing->y - predicted.y) >
                             kAnchorReach * module)
            continue;
        grid.Image(row, b) = *crossing;
        grid.Found(row, b) = true;
    }
    for (int32_t row = 0; row < side; ++row) {
        for (int32_t b = 0; b < side; ++b) {
            if (row >= 1 && row <= m && b >= 1 && b <= m)
                continue;
            const PointF correction = LocalCorrection(grid, global, row, b);
            const PointF g = global.Map(grid.X(b), grid.Y(row));
            grid.Image(row, b) = {g.x + correction.x, g.y + correction.y};
        }
    }
}

void SampleModule(const BinaryImage& image, const PerspectiveTransform& map, int32_t n, int32_t row,
                  int32_t column, std::vector<Point>& positions, std::vector<uint8_t>& grid)
{
    const Point p = map.MapRounded(2.0 * column + 1, 2.0 * row + 1);
    const size_t i = size_t(row) * size_t(n) + size_t(column);
    positions[i] = p;
    grid[i] = image.Dark(p.x, p.y) ? 1 : 0;
}

}  // namespace

bool HanXinMapAndSample(const BinaryImage& image, const HanXinCandidate& candidate,
                        const HanXinAlignment& a, HanXinMapStart start, std::vector<Point>& map,
                        std::vector<uint8_t>& grid)
{
    const int32_t n = a.size;
    if (n < 23 || n > 189 || image.pixels == nullptr)
        return false;
    if (a.m > 0 && (a.k <= 0 || a.r <= 1 || a.r + a.m * a.k != n))
        return false;
    const std::array<PointF, 4> modules = FinderModules(n);
    const std::optional<std::array<PointF, 4>> corners = CornerPoints(candidate, modules);
    if (!corners)
        return false;
    PerspectiveTransform global;
    if (common::FitPerspective(corners->data(), modules.data(), global) != common::kOk)
        return false;
    map.assign(size_t(n) * size_t(n), Point{});
    grid.assign(size_t(n) * size_t(n), 0);

    if (a.m == 0 || start == HanXinMapStart::WholeSymbol) {
        for (int32_t row = 0; row < n; ++row)
            for (int32_t column = 0; column < n; ++column)
                SampleModule(image, global, n, row, column, map, grid);
        return true;
    }

    AnchorGrid anchors(a);
    PlaceAnchors(image, global, a, start, anchors);
    for (int32_t row = 0; row <= a.m; ++row) {
        for (int32_t b = 0; b <= a.m; ++b) {
            const PointF image4[4] = {anchors.Image(row, b), anchors.Image(row, b + 1),
                                      anchors.Image(row + 1, b + 1), anchors.Image(row + 1, b)};
            const PointF modules4[4] = {{anchors.X(b), anchors.Y(row)},
                                        {anchors.X(b + 1), anchors.Y(row)},
                                        {anchors.X(b + 1), anchors.Y(row + 1)},
                                        {anchors.X(b), anchors.Y(row + 1)}};
            PerspectiveTransform cell;
            if (common::FitPerspective(image4, modules4, cell) != common::kOk)
                cell = global;
            for (int32_t i = anchors.RowStart(row); i < anchors.RowStart(row + 1); ++i)
                for (int32_t j = anchors.ColumnStart(b); j < anchors.ColumnStart(b + 1); ++j)
                    SampleModule(image, cell, n, i, j, map, grid);
        }
    }
    return true;
}

}  // namespace marlox::kestrin::hanxin
