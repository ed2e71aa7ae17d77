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
// The module size at each of three known corners (from the rings-outward walk), or nothing when
// one cannot be measured. The reversed lower-left finder is walked from outside toward the
// symbol's inside, where its rings lie.
std::optional<std::array<double, 4>> CornerModuleSizes(const BinaryImage& image,
                                                       const HanXinCandidate& c,
                                                       const std::vector<size_t>& known)
{
    std::array<double, 4> sizes{};
    for (size_t i : known) {
        const Point p = c.corners[i];
        const Point other = c.corners[known[0] == i ? known[1] : known[0]];
        const Point q = i == 3 ? Point{2 * p.x - other.x, 2 * p.y - other.y} : other;
        RingsOutward rings;
        if (!RingsOutwardTest(image, p, q, &rings) || rings.moduleSize <= 0)
            return std::nullopt;
        sizes[i] = rings.moduleSize;
    }
    return sizes;
}

// The image point of module point `target` under the projective mapping through three known
// corners whose depths are taken from their module sizes (a nearer finder looks larger): with
// homogeneous module points M and image points P scaled by 1 / module size, H = P M^-1.
std::optional<PointF> DepthCompletion(const std::array<PointF, 4>& modules,
                                      const std::array<PointF, 4>& image,
                                      const std::array<double, 4>& sizes,
                                      const std::vector<size_t>& known, PointF target)
{
    double m[9], p[9];
    for (size_t c = 0; c < 3; ++c) {
        const size_t i = known[c];
        const double l = 1 / sizes[i];
        m[c] = modules[i].x, m[3 + c] = modules[i].y, m[6 + c] = 1;
        p[c] = l * image[i].x, p[3 + c] = l * image[i].y, p[6 + c] = l;
    }
    // Each row h of H solves M^T h = the same row of P.
    double h[9];
    for (size_t row = 0; row < 3; ++row) {
        double a[9] = {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]};
        double rhs[3] = {p[3 * row], p[3 * row + 1], p[3 * row + 2]};
        if (common::SolveLinearSystem(a, rhs, 3) != common::kOk)
            return std::nullopt;
        h[3 * row] = rhs[0], h[3 * row + 1] = rhs[1], h[3 * row + 2] = rhs[2];
    }
    const double w = h[6] * target.x + h[7] * target.y + h[8];
    if (std::abs(w) < 1e-12)
        return std::nullopt;
    return PointF{(h[0] * target.x + h[1] * target.y + h[2]) / w,
                  (h[3] * target.x + h[4] * target.y + h[5]) / w};
}

std::optional<std::array<PointF, 4>> CornerPoints(const BinaryImage& bin, const HanXinCandidate& c,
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
        if (const std::optional<std::array<double, 4>> sizes = CornerModuleSizes(bin, c, known)) {
            size_t missing = 0;
            while (c.HasCorner(int32_t(missing)))
                ++missing;
            if (std::optional<PointF> p =
                    DepthCompletion(modules, image, *sizes, known, modules[missing])) {
                image[missing] = *p;
                return image;
            }
        }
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
    explicit AnchorGrid(const HanXinAlignment& a) : a_(a), side_(a.m + 2)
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

// The offset of the anchor at (row, b) from the global mapping, from the measured anchors around
// it: a least-squares plane through their offsets (which follows a growing perspective error
// outward) when at least three of them span one, else their mean; none measured: no offset.
PointF LocalCorrection(AnchorGrid& grid, const PerspectiveTransform& global, int32_t row, int32_t b)
{
    for (int32_t reach = 1; reach <= 2; ++reach) {
        // Normal equations of offset = c0 + c1 * dx + c2 * dy in anchor steps around the target.
        double m[9] = {}, rx[3] = {}, ry[3] = {};
        double sx = 0, sy = 0;
        int32_t count = 0;
        for (int32_t i = std::max(0, row - reach); i <= std::min(grid.Side() - 1, row + reach); ++i)
            for (int32_t j = std::max(0, b - reach); j <= std::min(grid.Side() - 1, b + reach);
                 ++j) {
                if ((i == row && j == b) || !grid.Found(i, j))
                    continue;
                const PointF expected = global.Map(grid.X(j), grid.Y(i));
                const double ox = grid.Image(i, j).x - expected.x;
                const double oy = grid.Image(i, j).y - expected.y;
                const double f[3] = {1, double(j - b), double(i - row)};
                for (int32_t r = 0; r < 3; ++r) {
                    for (int32_t c = 0; c < 3; ++c)
                        m[3 * r + c] += f[r] * f[c];
                    rx[r] += f[r] * ox;
                    ry[r] += f[r] * oy;
                }
                sx += ox;
                sy += oy;
                ++count;
            }
        if (count == 0)
            continue;
        if (count >= 3) {
            double mx[9], my[9];
            std::copy(m, m + 9, mx);
            std::copy(m, m + 9, my);
            if (common::SolveLinearSystem(mx, rx, 3) == common::kOk &&
                common::SolveLinearSystem(my, ry, 3) == common::kOk)
                return {rx[0], ry[0]};
        }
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

// The projective mapping from module to image coordinates that fits the point pairs best in the
// least-squares sense (coordinates normalised first for a well-conditioned system). Nothing for
// fewer than five pairs or a degenerate set.
std::optional<PerspectiveTransform> FitHomography(const std::vector<PointF>& modules,
                                                  const std::vector<PointF>& images)
{
    const size_t n = modules.size();
    if (n < 5 || images.size() != n)
        return std::nullopt;
    auto normaliser = [](const std::vector<PointF>& points, double& cx, double& cy, double& scale) {
        cx = cy = 0;
        for (const PointF& p : points)
            cx += p.x, cy += p.y;
        cx /= double(points.size());
        cy /= double(points.size());
        scale = 0;
        for (const PointF& p : points)
            scale += std::hypot(p.x - cx, p.y - cy);
        scale = scale > 0 ? double(points.size()) / scale : 1;
    };
    double mcx, mcy, ms, icx, icy, is;
    normaliser(modules, mcx, mcy, ms);
    normaliser(images, icx, icy, is);
    double ata[64] = {}, atb[8] = {};
    for (size_t i = 0; i < n; ++i) {
        const double u = (modules[i].x - mcx) * ms, v = (modules[i].y - mcy) * ms;
        const double x = (images[i].x - icx) * is, y = (images[i].y - icy) * is;
        const double rows[2][8] = {{u, v, 1, 0, 0, 0, -u * x, -v * x},
                                   {0, 0, 0, u, v, 1, -u * y, -v * y}};
        const double rhs[2] = {x, y};
        for (int32_t e = 0; e < 2; ++e)
            for (int32_t r = 0; r < 8; ++r) {
                for (int32_t c = 0; c < 8; ++c)
                    ata[8 * r + c] += rows[e][r] * rows[e][c];
                atb[r] += rows[e][r] * rhs[e];
            }
    }
    if (common::SolveLinearSystem(ata, atb, 8) != common::kOk)
        return std::nullopt;
    // H = D^-1 * H' * N with N and D the normalisations of module and image coordinates.
    const double h[9] = {atb[0], atb[1], atb[2], atb[3], atb[4], atb[5], atb[6], atb[7], 1};
    const double nm[9] = {ms, 0, -ms * mcx, 0, ms, -ms * mcy, 0, 0, 1};
    const double dinv[9] = {1 / is, 0, icx, 0, 1 / is, icy, 0, 0, 1};
    auto multiply = [](const double* l, const double* r, double* out) {
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = 0; j < 3; ++j)
                out[3 * i + j] =
                    l[3 * i] * r[j] + l[3 * i + 1] * r[3 + j] + l[3 * i + 2] * r[6 + j];
    };
    double hn[9], full[9];
    multiply(h, nm, hn);
    multiply(dinv, hn, full);
    if (std::abs(full[8]) < 1e-12)
        return std::nullopt;
    PerspectiveTransform t;
    for (size_t i = 0; i < 8; ++i)
        t.h[i] = full[i] / full[8];
    return t;
}

// Measures the inner anchors (rows and columns 1 to m) in order away from the start corner and
// places every other anchor by the offsets of its measured neighbours.
void PlaceAnchors(const BinaryImage& image, PerspectiveTransform global,
                  const std::vector<PointF>& finderModules, const std::vector<PointF>& finderImages,
                  const HanXinAlignment& a, HanXinMapStart start, AnchorGrid& grid)
{
    // After each anti-diagonal of anchors the mapping is fitted again to the finders and every
    // anchor measured so far, so a perspective that the corners alone miss is followed inward.
    auto refit = [&] {
        std::vector<PointF> modules = finderModules, images = finderImages;
        for (int32_t row = 1; row <= a.m; ++row)
            for (int32_t b = 1; b <= a.m; ++b)
                if (grid.Found(row, b)) {
                    modules.push_back({grid.X(b), grid.Y(row)});
                    images.push_back(grid.Image(row, b));
                }
        if (modules.size() >= finderModules.size() + 2)
            if (std::optional<PerspectiveTransform> fitted = FitHomography(modules, images))
                global = *fitted;
    };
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
    int32_t lastKey = order.empty() ? 0 : key(order.front());
    for (const auto& [row, b] : order) {
        if (key({row, b}) != lastKey) {
            refit();
            lastKey = key({row, b});
        }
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
    refit();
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
    const std::optional<std::array<PointF, 4>> corners = CornerPoints(image, candidate, modules);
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
    std::vector<PointF> finderModules, finderImages;
    for (size_t i = 0; i < 4; ++i)
        if (candidate.HasCorner(int32_t(i))) {
            finderModules.push_back(modules[i]);
            finderImages.push_back((*corners)[i]);
        }
    PlaceAnchors(image, global, finderModules, finderImages, a, start, anchors);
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
