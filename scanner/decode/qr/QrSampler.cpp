#include "scanner/decode/qr/QrSampler.h"

#include "scanner/decode/common/GreyImage.h"
#include "scanner/decode/common/LinearSolver.h"
#include "scanner/decode/qr/QrStatus.h"
#include "scanner/decode/qr/QrSymbol.h"
#include "scanner/decode/qr/QrTables.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

namespace marlox::kestrin::qr {

using common::PerspectiveTransform;
using common::PointF;

int32_t EstimateVersion(const QrFinderTriple& t)
{
    auto estimate = [](const QrFinderCandidate& a, const QrFinderCandidate& b, double m) {
        if (m <= 0)
            return 41;
        double d = common::Distance(a.x, a.y, b.x, b.y);
        return int32_t((d / m - 10) / 4 + 0.5);
    };
    int32_t first =
        t.f0.Present() ? estimate(t.f0, t.f1, (t.f0.moduleSecond + t.f1.moduleSecond) / 2) : 0;
    int32_t second =
        t.f2.Present() ? estimate(t.f1, t.f2, (t.f1.moduleFirst + t.f2.moduleFirst) / 2) : 0;
    return std::min(first, second);
}

namespace {

constexpr uint8_t kDarkPixel = 0;
constexpr uint8_t kLightPixel = 255;

}  // namespace

int32_t PatternSearch(const BinaryView& image, PointF& centre, double mx, double my)
{
    if (mx <= 0 || my <= 0 || image.pixels == nullptr)
        return kQrBadArgument;
    int32_t ww = std::min(std::max(common::RoundHalfUp(20 * mx), 40), image.width / 5);
    int32_t wh = std::min(std::max(common::RoundHalfUp(20 * my), 40), image.height / 5);
    if (ww < 8 || wh < 8)
        return -2;
    if (!(centre.x >= 0 && centre.y >= 0 && centre.x < image.width && centre.y < image.height))
        return -2;
    int32_t px = common::RoundHalfUp(centre.x), py = common::RoundHalfUp(centre.y);
    std::vector<uint8_t> window(size_t(ww) * size_t(wh)), copy;
    common::GreyRegion source{const_cast<uint8_t*>(image.pixels), image.width, image.height,
                              image.stride};
    common::CopyWindow(window.data(), ww, wh, px, py, source, kLightPixel);
    copy = window;
    common::GreyRegion w{window.data(), ww, wh, ww};
    const int32_t cx = ww / 2, cy = wh / 2;
    common::GrowArray<common::Point> points;
    if (!points.Init())
        return kQrNoMemory;
    // Light regions of the window as first found: label per pixel (0 = not yet filled).
    struct LightRegion {
        int32_t count = 0;
        common::Box box;
        int64_t sumX = 0, sumY = 0;
        int32_t seen = 0;
    };
    std::vector<LightRegion> regions;
    std::vector<int32_t> labels(window.size(), 0);
    std::vector<uint8_t> scratchPixels = copy;
    common::GreyRegion scratch{scratchPixels.data(), ww, wh, ww};
    int32_t stamp = 0;

    // A region of more pixels than the largest box it may have is refused by its box; its pixels
    // beyond that many are not listed (a flat background fills most of the window).
    const int32_t mostCore = (int32_t(3 * mx) + 1) * (int32_t(3 * my) + 1);
    const int32_t mostRing = (int32_t(6 * mx) + 1) * (int32_t(6 * my) + 1);
    int32_t darkRing = 0;
    common::Point seed;
    while (common::NearestPixel(w, cx, cy, kDarkPixel, darkRing, common::RoundHalfUp(2 * (mx + my)),
                                seed)) {
        common::Box box;
        points.Clear();
        int32_t n =
            common::FloodFill(w, seed, kLightPixel, kLightPixel, &points, box, false, mostCore);
        if (n <= 0 || box.right - box.left > 3 * mx || box.bottom - box.top > 3 * my)
            continue;
        int64_t sx = 0, sy = 0;
        for (const common::Point& p : points) {
            sx += p.x;
            sy += p.y;
        }
        int32_t coreX = int32_t((2 * sx + n) / (2 * n)), coreY = int32_t((2 * sy + n) / (2 * n));

        // The light ring around the core: enclosed by the outer dark ring, so its region stays
        // small. Light regions are the same for every core, so each is filled and measured once.
        const int32_t reach = common::RoundHalfUp(mx + my);
        const int32_t least = common::RoundHalfUp((mx + my) * (mx + my));
        ++stamp;
        for (int32_t d = 0; d < reach; ++d) {
            for (int32_t dy = -d; dy <= d; ++dy) {
                const int32_t rest = d - std::abs(dy);
                for (int32_t dx : {-rest, rest}) {
                    const int32_t x = coreX + dx, y = coreY + dy;
                    const size_t at = size_t(y) * size_t(ww) + size_t(x);
                    // A light pixel filled but not labelled belongs to a region too large to
                    // list, which its box refuses.
                    if (x >= 0 && y >= 0 && x < ww && y < wh && copy[at] == kLightPixel &&
                        (labels[at] != 0 || scratchPixels[at] == kLightPixel)) {
                        if (labels[at] == 0) {
                            points.Clear();
                            LightRegion region;
                            region.count =
                                common::FloodFill(scratch, {x, y}, kDarkPixel, kDarkPixel, &points,
                                                  region.box, false, mostRing);
                            if (region.count <= 0)
                                return kQrNoMemory;
                            for (const common::Point& q : points) {
                                labels[size_t(q.y) * size_t(ww) + size_t(q.x)] =
                                    int32_t(regions.size() + 1);
                                region.sumX += q.x;
                                region.sumY += q.y;
                            }
                            regions.push_back(region);
                        }
                        LightRegion& region = regions[size_t(labels[at] - 1)];
                        if (region.seen != stamp) {
                            region.seen = stamp;
                            const int32_t bw = region.box.right - region.box.left;
                            const int32_t bh = region.box.bottom - region.box.top;
                            if (region.count > least && bw >= mx && bw <= 6 * mx && bh >= my &&
                                bh <= 6 * my) {
                                centre.x = px - ww / 2 + double(region.sumX) / region.count;
                                centre.y = py - wh / 2 + double(region.sumY) / region.count;
                                return kQrOk;
                            }
                        }
                    }
                    if (rest == 0)
                        break;
                }
            }
        }
    }
    return -2;
}

namespace {

// Bilinear grey level at (x, y); `fill` where a neighbour lies outside.
int32_t GreyAt(const QrImages& im, double x, double y, int32_t fill)
{
    if (!(x >= 0 && y >= 0 && x < im.width && y < im.height))
        return im.inverted ? 255 - fill : fill;
    // Both are non-negative here, so truncation is the floor.
    int32_t i = int32_t(x), j = int32_t(y);
    if (i + 1 >= im.width || j + 1 >= im.height)
        return im.inverted ? 255 - fill : fill;
    const uint8_t* row = im.grey + size_t(j) * size_t(im.stride);
    const uint8_t* next = row + im.stride;
    double fx = x - i, fy = y - j;
    double top = (1 - fx) * row[i] + fx * row[i + 1];
    double bottom = (1 - fx) * next[i] + fx * next[i + 1];
    int32_t level = int32_t(top * (1 - fy) + bottom * fy);
    return im.inverted ? 255 - level : level;
}

// Modules by the 3 x 3 rule: dark at or below the mid level of the nine samples around, with
// the rule's corrections for a module that stands out against its four neighbours.
void BinarizeSamples(const std::vector<int32_t>& s, int32_t n, std::vector<uint8_t>& grid)
{
    const int32_t side = n + 2;
    grid.assign(size_t(n) * size_t(n), 0);
    for (int32_t r = 0; r < n; ++r) {
        for (int32_t c = 0; c < n; ++c) {
            auto at = [&](int32_t dr, int32_t dc) {
                return s[size_t(r + 1 + dr) * size_t(side) + size_t(c + 1 + dc)];
            };
            int32_t lo = 255, hi = 0;
            for (int32_t dr = -1; dr <= 1; ++dr)
                for (int32_t dc = -1; dc <= 1; ++dc) {
                    lo = std::min(lo, at(dr, dc));
                    hi = std::max(hi, at(dr, dc));
                }
            int32_t v = at(0, 0);
            int32_t bit = v <= (lo + hi) / 2 ? 1 : 0;
            int32_t du = v - at(-1, 0), dd = v - at(1, 0), dl = v - at(0, -1), dr = v - at(0, 1);
            if ((du > 8 && dd > 8 && dl < -8 && dr < -8) ||
                (dl > 8 && dr > 8 && du < -8 && dd < -8)) {
                bit = du + dd + dl + dr <= 0 ? 1 : 0;
            } else {
                if ((du < -8 && dd < -8) || (dl < -8 && dr < -8))
                    bit = 1;
                if ((du > 8 && dd > 8) || (dl > 8 && dr > 8))
                    bit = 0;
            }
            grid[size_t(r) * size_t(n) + size_t(c)] = uint8_t(bit);
        }
    }
}

bool DecodeOne(std::vector<uint8_t> grid, int32_t version, QrDecoded& out)
{
    std::string text;
    QrSymbolInfo info;
    if (QrDecodeSymbol(grid.data(), version, text, &info) != kQrOk)
        return false;
    out.version = version;
    out.level = info.level;
    out.mask = info.mask;
    out.text = std::move(text);
    out.structuredAppend = info.structuredAppend;
    return true;
}

// Tries the grid as sampled and then transposed: a mirrored symbol comes out transposed.
bool TryGrid(std::vector<uint8_t> grid, int32_t version, QrDecoded& out)
{
    const size_t n = size_t(SymbolSize(version));
    std::vector<uint8_t> transposed(grid.size());
    for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < n; ++c)
            transposed[c * n + r] = grid[r * n + c];
    return DecodeOne(std::move(grid), version, out) ||
           DecodeOne(std::move(transposed), version, out);
}

// Offsets within a module of the points read for it: the centre and four points a quarter of a
// module away, so that one noisy pixel does not decide a module.
constexpr double kSpots[5][2] = {
    {0, 0}, {-0.25, -0.25}, {0.25, -0.25}, {-0.25, 0.25}, {0.25, 0.25}};

// The five points of a module through a mapping: the mapping's homogeneous coordinates of the
// module centre plus the spots' fixed offsets, one division a point.
class SpotMapper {
public:
    explicit SpotMapper(const PerspectiveTransform& map) : h_(map.h)
    {
        for (size_t k = 0; k < 5; ++k) {
            const double sx = kSpots[k][0], sy = kSpots[k][1];
            dx_[k] = h_[0] * sx + h_[1] * sy;
            dy_[k] = h_[3] * sx + h_[4] * sy;
            dw_[k] = h_[6] * sx + h_[7] * sy;
        }
    }
    void Points(double c, double r, PointF out[5]) const
    {
        const double x = h_[0] * c + h_[1] * r + h_[2], y = h_[3] * c + h_[4] * r + h_[5];
        const double w = h_[6] * c + h_[7] * r + 1;
        for (size_t k = 0; k < 5; ++k) {
            const double scale = 1 / (w + dw_[k]);
            out[k] = {(x + dx_[k]) * scale, (y + dy_[k]) * scale};
        }
    }

private:
    std::array<double, 8> h_;
    double dx_[5], dy_[5], dw_[5];
};

// 1 when most of the module's points are dark in the binary image (outside counts dark).
uint8_t BinaryModule(const BinaryView& binary, const SpotMapper& map, double c, double r)
{
    PointF points[5];
    map.Points(c, r, points);
    int32_t dark = 0;
    for (const PointF& p : points)
        dark += binary.Sample(p.x, p.y) != 0 ? 1 : 0;
    return dark >= 3 ? 1 : 0;
}

// Timing modules of a true grid follow the alternating pattern almost everywhere, those of a
// grid laid over clutter or turned a quarter wrong about half the time; grids below these shares
// are not worth decoding.
constexpr double kMinGreyTimingAgreement = 0.65;
constexpr double kMinPiecewiseTimingAgreement = 0.55;
constexpr double kMinGridTimingAgreement = 0.7;

// The share of neighbouring timing modules (row 6 and column 6 between the finders) that `map`
// finds ordered as the alternating pattern orders them, dark below light; the better line counts.
double GreyTimingAgreement(const QrImages& im, const PerspectiveTransform& map, int32_t n)
{
    auto level = [&](double c, double r) {
        int32_t sum = 0;
        for (const auto& spot : kSpots) {
            PointF p = map.Map(c + spot[0], r + spot[1]);
            sum += GreyAt(im, p.x, p.y, 255);
        }
        return sum;
    };
    double best = 0;
    for (bool alongRow : {true, false}) {
        int32_t agree = 0, pairs = 0;
        int32_t previous = alongRow ? level(8, 6) : level(6, 8);
        for (int32_t i = 9; i <= n - 9; ++i) {
            int32_t current = alongRow ? level(i, 6) : level(6, i);
            // Module i - 1 is dark when it is even.
            agree += (i % 2 == 1 ? previous < current : previous > current) ? 1 : 0;
            ++pairs;
            previous = current;
        }
        best = std::max(best, pairs > 0 ? double(agree) / pairs : 1.0);
    }
    return best;
}

// The share of timing modules of a sampled grid that are right, the better of the two lines.
double GridTimingAgreement(const std::vector<uint8_t>& grid, int32_t n)
{
    int32_t row = 0, column = 0, count = 0;
    for (int32_t i = 8; i <= n - 9; ++i, ++count) {
        const uint8_t dark = i % 2 == 0 ? 1 : 0;
        row += grid[size_t(6) * size_t(n) + size_t(i)] == dark ? 1 : 0;
        column += grid[size_t(i) * size_t(n) + 6] == dark ? 1 : 0;
    }
    return count > 0 ? double(std::max(row, column)) / count : 1.0;
}

// Samples the grey image at every module (and a one-module border) through `map`, whose source
// coordinates are module indices (centre of module (r, c) at (c, r)), and decides the modules by
// the 3 x 3 rule; failing that, reads the binary image.
bool DecodeGreyMapped(const QrImages& im, const PerspectiveTransform& map, int32_t version,
                      QrDecoded& out)
{
    const int32_t n = SymbolSize(version), side = n + 2;
    const SpotMapper spots(map);
    std::vector<int32_t> samples(size_t(side) * size_t(side));
    for (int32_t r = 0; r < side; ++r) {
        for (int32_t c = 0; c < side; ++c) {
            PointF points[5];
            spots.Points(c - 1, r - 1, points);
            int32_t sum = 0;
            for (const PointF& p : points)
                sum += GreyAt(im, p.x, p.y, 255);
            samples[size_t(r) * size_t(side) + size_t(c)] = sum / 5;
        }
    }
    std::vector<uint8_t> grid;
    BinarizeSamples(samples, n, grid);
    // A grid whose timing modules are mostly wrong has lost far more of its data modules than the
    // error correction can mend: it is not decoded (either way round).
    if (GridTimingAgreement(grid, n) >= kMinGridTimingAgreement && TryGrid(grid, version, out))
        return true;
    const BinaryView binary = im.Binary();
    for (int32_t i = 0; i < n; ++i) {
        grid[size_t(6) * size_t(n) + size_t(i)] = BinaryModule(binary, spots, i, 6);
        grid[size_t(i) * size_t(n) + 6] = BinaryModule(binary, spots, 6, i);
    }
    if (GridTimingAgreement(grid, n) < kMinGridTimingAgreement)
        return false;
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
            grid[size_t(r) * size_t(n) + size_t(c)] = BinaryModule(binary, spots, c, r);
    return TryGrid(std::move(grid), version, out);
}

std::optional<PerspectiveTransform> Fit(const PointF image[4], const PointF modules[4])
{
    PerspectiveTransform t;
    if (common::FitPerspective(image, modules, t) != common::kOk)
        return std::nullopt;
    return t;
}

// The geometry of one triple for one version: finder centres (with a missing one put where the
// version says) and the module pitch along both sides.
struct Frame {
    int32_t n = 0;
    PointF f0, f1, f2;
    double module0 = 1, module1 = 1, module2 = 1;  // mean module size at each finder
    double pitchRow = 0, pitchColumn = 0;
    bool hasF0 = false, hasF2 = false;  // else that finder's centre is estimated
};

bool MakeFrame(const QrFinderTriple& t, int32_t version, Frame& f)
{
    f.n = SymbolSize(version);
    const QrAxes axes = AxesOf(t);
    auto centre = [](const QrFinderCandidate& c) { return PointF{c.x256 / 256.0, c.y256 / 256.0}; };
    f.f1 = centre(t.f1);
    double span = f.n - 7;
    if (t.f2.Present()) {
        f.f2 = centre(t.f2);
    } else {
        double m = t.f1.moduleFirst > 0 ? t.f1.moduleFirst : t.f1.MeanModule();
        f.f2 = {f.f1.x + axes.rowX * span * m, f.f1.y + axes.rowY * span * m};
    }
    if (t.f0.Present()) {
        f.f0 = centre(t.f0);
    } else {
        double m = t.f1.moduleSecond > 0 ? t.f1.moduleSecond : t.f1.MeanModule();
        f.f0 = {f.f1.x + axes.downX * span * m, f.f1.y + axes.downY * span * m};
    }
    f.hasF0 = t.f0.Present();
    f.hasF2 = t.f2.Present();
    f.module1 = t.f1.MeanModule();
    f.module0 = t.f0.Present() && t.f0.MeanModule() > 0 ? t.f0.MeanModule() : f.module1;
    f.module2 = t.f2.Present() && t.f2.MeanModule() > 0 ? t.f2.MeanModule() : f.module1;
    if (f.module1 <= 0)
        return false;
    f.pitchRow = std::hypot(f.f2.x - f.f1.x, f.f2.y - f.f1.y) / span;
    f.pitchColumn = std::hypot(f.f0.x - f.f1.x, f.f0.y - f.f1.y) / span;
    return f.pitchRow > 0.5 && f.pitchColumn > 0.5;
}

// The share by which the finders' module sizes differ (see SampleAndDecode) between which a
// version-1 corner is looked for about its estimate.
constexpr double kMinKeystoneTilt = 0.08;
constexpr double kMaxKeystoneTilt = 0.5;

// Of the 25 modules of an alignment pattern, how many must show as they should for a place to
// count as the pattern (see SampleAndDecode); the modules are read through the estimate's own
// scale, which a keystone stretches.
constexpr int32_t kMinAlignmentMatch = 18;

// Steps of half a module up to two and a half modules in each direction, nearest first, without
// the step that stays put.
const std::vector<PointF>& CornerSteps()
{
    static const std::vector<PointF> steps = [] {
        std::vector<PointF> out;
        for (int32_t dy = -5; dy <= 5; ++dy)
            for (int32_t dx = -5; dx <= 5; ++dx)
                if (dx != 0 || dy != 0)
                    out.push_back({dx * 0.5, dy * 0.5});
        std::stable_sort(out.begin(), out.end(), [](const PointF& a, const PointF& b) {
            return a.x * a.x + a.y * a.y < b.x * b.x + b.y * b.y;
        });
        return out;
    }();
    return steps;
}

struct Cell {
    PointF module;  // x column, y row
    PointF image;
};

// The image point of module position `m` under the affine mapping through three cells.
std::optional<PointF> AffineThrough(const Cell& a, const Cell& b, const Cell& c, PointF m)
{
    double ux = b.module.x - a.module.x, uy = b.module.y - a.module.y;
    double vx = c.module.x - a.module.x, vy = c.module.y - a.module.y;
    double det = ux * vy - uy * vx;
    if (std::abs(det) < 1e-9)
        return std::nullopt;
    double px = m.x - a.module.x, py = m.y - a.module.y;
    double s = (px * vy - py * vx) / det, t = (ux * py - uy * px) / det;
    return PointF{a.image.x + s * (b.image.x - a.image.x) + t * (c.image.x - a.image.x),
                  a.image.y + s * (b.image.y - a.image.y) + t * (c.image.y - a.image.y)};
}

// How far, in modules, an alignment pattern may lie from where the mapping fitted to the others
// puts it.
constexpr double kMaxAlignmentShift = 3;

// The alignment grid of a version 7 and up: every cell's module point and image point, and
// whether the image point was measured (a finder present or a pattern found).
struct AlignmentGrid {
    int32_t k = 0;
    std::vector<Cell> cells;
    std::vector<bool> found;

    Cell& At(int32_t i, int32_t j) { return cells[size_t(i) * size_t(k) + size_t(j)]; }
    bool IsFinder(int32_t i, int32_t j) const
    {
        return (i == 0 || i == k - 1) && (j == 0 || j == k - 1) && !(i == k - 1 && j == k - 1);
    }
};

// Samples each piece between neighbouring alignment cells through its own mapping from the binary
// image and decodes the grid.
bool DecodePieces(const QrImages& im, const AlignmentGrid& g, const AlignmentCoordinates& a,
                  const PerspectiveTransform& global, int32_t n, int32_t version, QrDecoded& out)
{
    const int32_t k = g.k;
    const BinaryView binary = im.Binary();
    std::vector<SpotMapper> pieces;
    pieces.reserve(size_t(k - 1) * size_t(k - 1));
    for (int32_t i = 0; i + 1 < k; ++i) {
        for (int32_t j = 0; j + 1 < k; ++j) {
            const Cell* q[4] = {&g.cells[size_t(i) * k + j], &g.cells[size_t(i) * k + j + 1],
                                &g.cells[size_t(i + 1) * k + j + 1],
                                &g.cells[size_t(i + 1) * k + j]};
            PointF image[4], modules[4];
            for (int32_t c = 0; c < 4; ++c) {
                image[c] = q[c]->image;
                modules[c] = q[c]->module;
            }
            pieces.emplace_back(Fit(image, modules).value_or(global));
        }
    }
    // Each module through the mapping of its piece; a module on a piece border is read through
    // the later piece, as each piece includes both of its bounding coordinates.
    std::vector<uint8_t> grid(size_t(n) * size_t(n));
    auto sample = [&](bool timingOnly) {
        for (int32_t i = 0; i + 1 < k; ++i) {
            for (int32_t j = 0; j + 1 < k; ++j) {
                const SpotMapper& map = pieces[size_t(i) * size_t(k - 1) + size_t(j)];
                int32_t r0 = i == 0 ? 0 : a.at[i], r1 = i + 2 == k ? n - 1 : a.at[i + 1];
                int32_t c0 = j == 0 ? 0 : a.at[j], c1 = j + 2 == k ? n - 1 : a.at[j + 1];
                for (int32_t r = r0; r <= r1; ++r)
                    for (int32_t c = c0; c <= c1; ++c)
                        if (!timingOnly || r == 6 || c == 6)
                            grid[size_t(r) * size_t(n) + size_t(c)] =
                                BinaryModule(binary, map, c, r);
            }
        }
    };
    // The timing modules first: a grid whose timing is wrong is not read further.
    sample(true);
    if (GridTimingAgreement(grid, n) < kMinGridTimingAgreement)
        return false;
    sample(false);
    return TryGrid(std::move(grid), version, out);
}

// Under a strong tilt the neighbours extended as a parallelogram miss the far alignment patterns,
// or land on another blob and the error carries along the rows. Here every pattern is looked for
// where the mapping fitted to all points measured so far (the finder centres and the patterns
// found) puts it, once a pattern off the first row and column is known (those lie almost on
// lines through the finders, which leave the far corner open), and before that where the
// whole-symbol mapping puts it; a find more than kMaxAlignmentShift modules from its prediction is
// another blob. Cells not found are placed through the last mapping. False when the grid is the
// one `g` already holds.
bool PlaceThroughFittedMapping(const BinaryView& binary, const Frame& f,
                               const PerspectiveTransform& global, AlignmentGrid& g)
{
    AlignmentGrid placed = g;
    const int32_t k = g.k;
    std::vector<PointF> images, modules;
    for (int32_t i = 0; i < k; ++i)
        for (int32_t j = 0; j < k; ++j) {
            const size_t c = size_t(i) * size_t(k) + size_t(j);
            placed.found[c] = g.IsFinder(i, j) && g.found[c];
            if (placed.found[c]) {
                images.push_back(g.cells[c].image);
                modules.push_back(g.cells[c].module);
            }
        }
    PerspectiveTransform fitted = global;
    const double limit = kMaxAlignmentShift * (f.pitchRow + f.pitchColumn) / 2;
    bool inside = false;
    for (int32_t i = 0; i < k; ++i) {
        for (int32_t j = 0; j < k; ++j) {
            if (g.IsFinder(i, j))
                continue;
            Cell& cell = placed.At(i, j);
            const PointF predicted = fitted.Map(cell.module.x, cell.module.y);
            cell.image = predicted;
            PointF found = predicted;
            if (PatternSearch(binary, found, f.pitchRow, f.pitchColumn) != kQrOk ||
                std::hypot(found.x - predicted.x, found.y - predicted.y) > limit)
                continue;
            cell.image = found;
            placed.found[size_t(i) * size_t(k) + size_t(j)] = true;
            images.push_back(found);
            modules.push_back(cell.module);
            inside = inside || (i > 0 && j > 0);
            if (inside)
                common::FitPerspectiveLeastSquares(images.data(), modules.data(), images.size(),
                                                   fitted);
        }
    }
    bool changed = false;
    for (size_t c = 0; c < placed.cells.size(); ++c) {
        Cell& cell = placed.cells[c];
        if (!placed.found[c] && !g.IsFinder(int32_t(c / size_t(k)), int32_t(c % size_t(k))))
            cell.image = fitted.Map(cell.module.x, cell.module.y);
        changed =
            changed || cell.image.x != g.cells[c].image.x || cell.image.y != g.cells[c].image.y;
    }
    g = std::move(placed);
    return changed;
}

// Versions 7 and up: every alignment pattern found near where the mapping puts it, then each
// piece between neighbouring patterns sampled through its own mapping from the binary image;
// failing that, the patterns placed again through mappings fitted to those measured.
bool DecodePiecewise(const QrImages& im, const Frame& f, const PerspectiveTransform& global,
                     int32_t version, QrDecoded& out)
{
    const int32_t n = f.n;
    AlignmentCoordinates a = AlignmentCentres(version);
    AlignmentGrid g;
    g.k = a.count;
    const int32_t k = g.k;
    g.cells.resize(size_t(k) * size_t(k));
    g.found.assign(g.cells.size(), false);
    const BinaryView binary = im.Binary();
    for (int32_t i = 0; i < k; ++i) {
        for (int32_t j = 0; j < k; ++j) {
            Cell& cell = g.At(i, j);
            bool found = false;
            cell.module = {double(a.at[j]), double(a.at[i])};
            if (i == 0 && j == 0) {
                cell = {{3, 3}, f.f1};
                found = true;
            } else if (i == 0 && j == k - 1) {
                cell = {{double(n - 4), 3}, f.f2};
                found = f.hasF2;
            } else if (i == k - 1 && j == 0) {
                cell = {{3, double(n - 4)}, f.f0};
                found = f.hasF0;
            } else if (i > 0 && j > 0) {
                // Inside the grid the three neighbours above and to the left, already placed,
                // predict the cell better than a mapping over the whole symbol under a tilt.
                const Cell& up = g.At(i - 1, j);
                const Cell& leftCell = g.At(i, j - 1);
                const Cell& diagonal = g.At(i - 1, j - 1);
                cell.image = AffineThrough(up, leftCell, diagonal, cell.module)
                                 .value_or(global.Map(cell.module.x, cell.module.y));
                found = PatternSearch(binary, cell.image, f.pitchRow, f.pitchColumn) == kQrOk;
            } else {
                cell.image = global.Map(cell.module.x, cell.module.y);
                found = PatternSearch(binary, cell.image, f.pitchRow, f.pitchColumn) == kQrOk;
            }
            g.found[size_t(i) * size_t(k) + size_t(j)] = found;
        }
    }
    if (DecodePieces(im, g, a, global, n, version, out))
        return true;
    return PlaceThroughFittedMapping(binary, f, global, g) &&
           DecodePieces(im, g, a, global, n, version, out);
}

bool SampleAndDecode(const QrImages& im, const QrFinderTriple& t, int32_t version, QrDecoded& out)
{
    if (version < kMinVersion || version > kMaxVersion || !t.f1.Present())
        return false;
    if (version == 1 && (!t.f0.Present() || !t.f2.Present()))
        return false;
    if (version > 1 && !t.f0.Present() && !t.f2.Present())
        return false;
    Frame f;
    if (!MakeFrame(t, version, f))
        return false;
    const int32_t n = f.n;
    const double last = n - 4;
    // Where a fourth finder would sit: first as if the symbol were seen straight on, then
    // corrected for a tilt. The finders' module sizes stand for their nearness to the camera
    // (w ~ 1 / module size), and the parallelogram rule holds for the points scaled by w.
    PointF corners[2] = {{f.f2.x + f.f0.x - f.f1.x, f.f2.y + f.f0.y - f.f1.y}, {}};
    const double w0 = 1 / f.module0, w1 = 1 / f.module1, w2 = 1 / f.module2;
    const double w = w2 + w0 - w1;
    int32_t cornerCount = 1;
    if (w > 0 &&
        std::abs(f.module0 - f.module1) + std::abs(f.module2 - f.module1) > 0.05 * f.module1) {
        corners[1] = {(w2 * f.f2.x + w0 * f.f0.x - w1 * f.f1.x) / w,
                      (w2 * f.f2.y + w0 * f.f0.y - w1 * f.f1.y) / w};
        cornerCount = 2;
    }
    const PointF modules[4] = {{3, 3}, {last, 3}, {last, last}, {3, last}};
    std::vector<PerspectiveTransform> maps;
    std::vector<PerspectiveTransform> estimates;
    bool tilted = false;  // the first estimate is the tilt-corrected one
    for (int32_t i = cornerCount - 1; i >= 0; --i) {
        const PointF images[4] = {f.f1, f.f2, corners[i], f.f0};
        if (std::optional<PerspectiveTransform> estimate = Fit(images, modules)) {
            tilted = tilted || (i == 1 && estimates.empty());
            estimates.push_back(*estimate);
        }
    }
    if (estimates.empty())
        return false;
    if (version >= 2) {
        // The bottom-right alignment pattern, looked for where each estimate puts it.
        const double at = n - 7;
        for (const PerspectiveTransform& estimate : estimates) {
            PointF alignment = estimate.Map(at, at);
            if (PatternSearch(im.Binary(), alignment, f.pitchRow, f.pitchColumn) != kQrOk)
                continue;
            const PointF images[4] = {f.f1, f.f2, alignment, f.f0};
            const PointF withAlignment[4] = {{3, 3}, {last, 3}, {at, at}, {3, last}};
            if (std::optional<PerspectiveTransform> fitted = Fit(images, withAlignment)) {
                maps.push_back(*fitted);
                break;
            }
        }
    }
    maps.insert(maps.end(), estimates.begin(), estimates.end());

    for (const PerspectiveTransform& map : maps) {
        // A mapping whose timing modules hardly alternate is not read: the piecewise read would
        // search for its alignment patterns in vain. (It corrects the mapping, so it is tried
        // from a lower share than the read through the mapping alone.)
        const double timing = GreyTimingAgreement(im, map, n);
        if (version >= 7 && timing >= kMinPiecewiseTimingAgreement &&
            DecodePiecewise(im, f, map, version, out))
            return true;
        if (timing >= kMinGreyTimingAgreement && DecodeGreyMapped(im, map, version, out))
            return true;
    }
    // Versions 2 to 6: under a strong keystone the pattern search may take a blob of data modules
    // near the estimate for the alignment pattern. The place about the tilt-corrected estimate (up
    // to two and a half modules off) where the binary image best shows the pattern's 5 x 5 modules
    // is tried once more, when it shows most of them.
    const double tilt =
        (std::abs(f.module0 - f.module1) + std::abs(f.module2 - f.module1)) / f.module1;
    const bool keystone = tilted && tilt >= kMinKeystoneTilt && tilt <= kMaxKeystoneTilt;
    if (version >= 2 && version <= 6 && keystone) {
        const double at = n - 7;
        const PerspectiveTransform& estimate = estimates.front();
        const PointF c = estimate.Map(at, at);
        const PointF dc = estimate.Map(at + 1, at), dr = estimate.Map(at, at + 1);
        const double jx[2] = {dc.x - c.x, dr.x - c.x}, jy[2] = {dc.y - c.y, dr.y - c.y};
        const BinaryView binary = im.Binary();
        int32_t best = kMinAlignmentMatch - 1;
        PointF bestCentre{};
        for (const PointF& step : CornerSteps()) {
            const PointF centre = estimate.Map(at + step.x, at + step.y);
            int32_t match = 0;
            for (int32_t dy = -2; dy <= 2; ++dy) {
                for (int32_t dx = -2; dx <= 2; ++dx) {
                    const int32_t dark = std::max(std::abs(dx), std::abs(dy)) != 1 ? 1 : 0;
                    match += binary.Sample(centre.x + jx[0] * dx + jx[1] * dy,
                                           centre.y + jy[0] * dx + jy[1] * dy) == dark
                                 ? 1
                                 : 0;
                }
            }
            if (match > best) {
                best = match;
                bestCentre = centre;
            }
        }
        const PointF images[4] = {f.f1, f.f2, bestCentre, f.f0};
        const PointF withAlignment[4] = {{3, 3}, {last, 3}, {at, at}, {3, last}};
        if (best >= kMinAlignmentMatch)
            if (std::optional<PerspectiveTransform> fitted = Fit(images, withAlignment))
                if (GreyTimingAgreement(im, *fitted, n) >= kMinGreyTimingAgreement &&
                    DecodeGreyMapped(im, *fitted, version, out))
                    return true;
    }
    // Version 1 has no alignment pattern to pin the fourth corner; under a strong keystone the
    // estimate misses it by a module or more. Move it about the tilt-corrected estimate, nearest
    // places first, and let the error correction tell the right grid. (Under a slight tilt the
    // estimate lies close enough; module sizes that differ by more than half are no keystone.)
    if (version == 1 && keystone)
        for (const PointF& step : CornerSteps()) {
            const PointF corner = estimates.front().Map(last + step.x, last + step.y);
            const PointF images[4] = {f.f1, f.f2, corner, f.f0};
            if (std::optional<PerspectiveTransform> moved = Fit(images, modules))
                if (DecodeGreyMapped(im, *moved, version, out))
                    return true;
        }
    return false;
}

}  // namespace

bool StandardPath(const QrImages& im, const QrFinderTriple& t, QrDecoded& out)
{
    int32_t level = 0, mask = 0;
    if (QrFormatProbe(im.Binary(), t, level, mask) != kQrOk)
        return false;
    int32_t alternative = -1;
    int32_t primary = QrVersionProbe(im.Binary(), t, alternative);
    for (int32_t version : {primary, alternative}) {
        if (version > 0 && SampleAndDecode(im, t, version, out))
            return true;
    }
    return false;
}

int32_t SmallSymbolPath(const QrImages& im, const QrFinderTriple& triple, QrDecoded& out)
{
    const QrFinderCandidate* finders[3] = {&triple.f0, &triple.f1, &triple.f2};
    double m = 0;
    for (const QrFinderCandidate* f : finders)
        m = std::max(m, f->MeanModule());
    if (m <= 0)
        return kQrNoDecodableGrid;

    // The region that holds the symbol: the finders, the two far corners and a margin.
    auto along = [](const QrFinderCandidate& from, const QrFinderCandidate& a,
                    const QrFinderCandidate& b,
                    double d) { return common::StepAlongF(a.x, a.y, b.x, b.y, d, from.x, from.y); };
    const QrFinderCandidate &f0 = triple.f0, &f1 = triple.f1, &f2 = triple.f2;
    double d01 = common::Distance(f0.x, f0.y, f1.x, f1.y);
    double d12 = common::Distance(f1.x, f1.y, f2.x, f2.y);
    PointF points[5] = {{double(f0.x), double(f0.y)},
                        {double(f1.x), double(f1.y)},
                        {double(f2.x), double(f2.y)},
                        along(f2, f1, f0, d01 + 5 * m),
                        along(f0, f1, f2, d12 + 5 * m)};
    double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (const PointF& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    const int32_t margin = int32_t(8 * m + 1);
    int32_t left = std::max(0, int32_t(minX) - margin), top = std::max(0, int32_t(minY) - margin);
    int32_t right = std::min(im.width - 1, int32_t(maxX) + margin);
    int32_t bottom = std::min(im.height - 1, int32_t(maxY) + margin);
    const int32_t w = 2 * (right - left), h = 2 * (bottom - top);
    if (w <= 1 || h <= 1 || w < 16 || h < 16)
        return kQrNoDecodableGrid;

    try {
        // Twice as large: each pixel, the means with its right and lower neighbours, and
        // (2P + R + B) / 4 for the fourth.
        std::vector<uint8_t> grey(size_t(w) * size_t(h)), binary(grey.size());
        for (int32_t y = 0; y < h / 2; ++y) {
            const uint8_t* row = im.grey + size_t(top + y) * size_t(im.stride) + size_t(left);
            const uint8_t* below = row + im.stride;
            uint8_t* out0 = grey.data() + size_t(2 * y) * size_t(w);
            uint8_t* out1 = out0 + w;
            for (int32_t x = 0; x < w / 2; ++x) {
                int32_t p = row[x], r = row[x + 1], b = below[x];
                out0[2 * x] = uint8_t(p);
                out0[2 * x + 1] = uint8_t((p + r) / 2);
                out1[2 * x] = uint8_t((p + b) / 2);
                out1[2 * x + 1] = uint8_t((2 * p + r + b) / 4);
            }
        }
        common::GreyRegion region{grey.data(), w, h, w};
        if (common::BinarizeByBlockThresholds(region, w / 16, h / 16, binary.data(),
                                              im.inverted ? 255 : 0,
                                              im.inverted ? 0 : 255) != common::kOk)
            return kQrNoDecodableGrid;

        // The finders in region coordinates, measured again on the enlarged image.
        QrFinderTriple t = triple;
        for (QrFinderCandidate* f : {&t.f0, &t.f1, &t.f2}) {
            int32_t cx = (f->x - left) * 2, cy = (f->y - top) * 2;
            int32_t ww = 2 * (f->blobRight - f->blobLeft) + int32_t(12 * f->moduleFirst);
            int32_t wh = 2 * (f->blobBottom - f->blobTop) + int32_t(12 * f->moduleSecond);
            common::Box box;
            int32_t filled = 0;
            QrFinderCandidate measured = *f;
            if (MeasureBlob(binary.data(), w, h, w, cx, cy, ww, wh, measured, box, filled) < 0 ||
                filled < 9)
                return kQrNoDecodableGrid;
            *f = std::move(measured);
        }
        t.first = {t.f1.x, t.f1.y, t.f2.x, t.f2.y};
        t.second = {t.f0.x, t.f0.y, t.f1.x, t.f1.y};
        for (QrFinderCandidate* f : {&t.f0, &t.f1, &t.f2}) {
            f->moduleFirst = ModuleSize(*f, t.first);
            f->moduleSecond = ModuleSize(*f, t.second);
        }
        const QrImages enlarged{grey.data(), binary.data(), w, h, w, im.inverted};
        return StandardPath(enlarged, t, out) ? kQrOk : kQrNoDecodableGrid;
    } catch (const std::bad_alloc&) {
        return kQrNoMemory;
    }
}

}  // namespace marlox::kestrin::qr
