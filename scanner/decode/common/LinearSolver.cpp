/*
 * Solves dense linear systems by Gaussian elimination with complete pivoting, and builds
 * eight-parameter projective mappings on that solver. The exact four-point fit writes two
 * equations per point pair into an 8x8 system. The least-squares fit sums normal equations from
 * points moved and scaled about their means, solves them, and folds that normalisation back into
 * the result. PerspectiveMapPoint fits a mapping on each call and rounds the mapped point.
 */
#include "scanner/decode/common/LinearSolver.h"

#include <cmath>
#include <new>
#include <utility>
#include <vector>

namespace marlox::kestrin::common {

int32_t SolveLinearSystem(double* a, double* b, int32_t n)
{
    if (a == nullptr || b == nullptr || n < 1)
        return kBadArgument;
    // swapped[j] records the column exchanged with column j at step j, so the unknowns can be
    // restored to order after back substitution.
    std::vector<int32_t> swapped;
    try {
        swapped.resize(size_t(n));
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    auto at = [&](int32_t r, int32_t c) -> double& { return a[size_t(r) * size_t(n) + size_t(c)]; };
    // Eliminates through column n - 2 only; the last diagonal entry is tested after the loop, and
    // for n of 1 the loop is skipped entirely.
    for (int32_t j = 0; j + 1 < n; ++j) {
        int32_t pivotRow = j, pivotColumn = j;
        double largest = -1;
        for (int32_t k = j; k < n; ++k) {
            for (int32_t l = j; l < n; ++l) {
                if (std::abs(at(k, l)) > largest) {
                    largest = std::abs(at(k, l));
                    pivotRow = k;
                    pivotColumn = l;
                }
            }
        }
        // The largest remaining entry counts as zero when adding it to 1.0 changes nothing, an
        // absolute bound of about 1e-16. A system scaled to tiny coefficients therefore also
        // returns kDegenerate.
        if (largest + 1.0 == 1.0)
            return kDegenerate;
        // The column exchange runs over every row, since it renames two unknowns throughout the
        // system.
        for (int32_t r = 0; r < n; ++r)
            std::swap(at(r, j), at(r, pivotColumn));
        swapped[size_t(j)] = pivotColumn;
        // Entries left of column j are leftover multipliers that are never read again, so only
        // columns from j on are swapped.
        for (int32_t c = j; c < n; ++c)
            std::swap(at(j, c), at(pivotRow, c));
        std::swap(b[j], b[pivotRow]);
        double p = at(j, j);
        if (p == 0)
            return kDegenerate;
        // The pivot row is scaled as if its diagonal were 1; at(j, j) itself stays unchanged,
        // because back substitution never reads the diagonal.
        for (int32_t c = j + 1; c < n; ++c)
            at(j, c) /= p;
        b[j] /= p;
        // at(k, j) serves as the factor and is not cleared, since later steps only read columns
        // beyond j.
        for (int32_t k = j + 1; k < n; ++k) {
            double factor = at(k, j);
            for (int32_t l = j + 1; l < n; ++l)
                at(k, l) -= factor * at(j, l);
            b[k] -= factor * b[j];
        }
    }
    // The final pivot gets the same size test as the others.
    double last = at(n - 1, n - 1);
    if (std::abs(last) + 1.0 == 1.0 || last == 0)
        return kDegenerate;
    b[n - 1] /= last;
    for (int32_t r = n - 2; r >= 0; --r) {
        for (int32_t l = r + 1; l < n; ++l)
            b[r] -= at(r, l) * b[l];
    }
    // Column exchanges are undone in the reverse order of the steps that made them.
    for (int32_t j = n - 2; j >= 0; --j)
        std::swap(b[j], b[swapped[size_t(j)]]);
    return kOk;
}

int32_t FitPerspective(const PointF target[4], const PointF source[4], PerspectiveTransform& out)
{
    double a[64] = {};
    double b[8];
    // From tx * (h6 x + h7 y + 1) = h0 x + h1 y + h2 comes the row h0 x + h1 y + h2 - h6 x tx - h7
    // y tx = tx, and likewise for y with h3 to h5. Rows 0 to 3 hold the x equations and rows 4 to
    // 7 the y ones; the zeroed matrix supplies the absent terms.
    for (int i = 0; i < 4; ++i) {
        double x = source[i].x, y = source[i].y, tx = target[i].x, ty = target[i].y;
        double* rx = a + 8 * i;
        double* ry = a + 8 * (i + 4);
        rx[0] = x, rx[1] = y, rx[2] = 1, rx[6] = -x * tx, rx[7] = -y * tx;
        ry[3] = x, ry[4] = y, ry[5] = 1, ry[6] = -x * ty, ry[7] = -y * ty;
        b[i] = tx;
        b[i + 4] = ty;
    }
    if (int32_t code = SolveLinearSystem(a, b, 8); code != kOk)
        return code;
    // The solution holds h0 to h7 in order, with h8 fixed at 1.
    for (int i = 0; i < 8; ++i)
        out.h[size_t(i)] = b[i];
    return kOk;
}

int32_t FitPerspectiveLeastSquares(const PointF* target, const PointF* source, size_t count,
                                   PerspectiveTransform& out)
{
    if (target == nullptr || source == nullptr || count < 4)
        return kBadArgument;
    // Each set moved to its mean and scaled to a mean distance of about one, so that the normal
    // equations stay well conditioned whatever the coordinates' size.
    struct Frame {
        double mx = 0, my = 0, scale = 1;
    };
    auto frameOf = [count](const PointF* p) {
        Frame f;
        for (size_t i = 0; i < count; ++i) {
            f.mx += p[i].x;
            f.my += p[i].y;
        }
        f.mx /= double(count);
        f.my /= double(count);
        double spread = 0;
        for (size_t i = 0; i < count; ++i)
            spread += std::hypot(p[i].x - f.mx, p[i].y - f.my);
        // count divided by the summed distances makes the mean distance 1; coincident points give
        // a spread of 0 and keep a scale of 1.
        f.scale = spread > 0 ? double(count) / spread : 1;
        return f;
    };
    const Frame s = frameOf(source), t = frameOf(target);
    double a[64] = {};
    double b[8] = {};
    // Each point adds its two rows r: a gains r times r transposed and b gains r times the right
    // side, building the normal equations A^T A h = A^T b.
    for (size_t i = 0; i < count; ++i) {
        const double x = (source[i].x - s.mx) * s.scale, y = (source[i].y - s.my) * s.scale;
        const double tx = (target[i].x - t.mx) * t.scale, ty = (target[i].y - t.my) * t.scale;
        const double rows[2][8] = {{x, y, 1, 0, 0, 0, -x * tx, -y * tx},
                                   {0, 0, 0, x, y, 1, -x * ty, -y * ty}};
        const double rhs[2] = {tx, ty};
        for (int r = 0; r < 2; ++r)
            for (int j = 0; j < 8; ++j) {
                b[j] += rows[r][j] * rhs[r];
                for (int k = 0; k < 8; ++k)
                    a[8 * j + k] += rows[r][j] * rows[r][k];
            }
    }
    if (int32_t code = SolveLinearSystem(a, b, 8); code != kOk)
        return code;
    // Back to the points' own coordinates: the target frame undone after the fitted mapping, the
    // source frame applied before it.
    const double n[3][3] = {{b[0], b[1], b[2]}, {b[3], b[4], b[5]}, {b[6], b[7], 1}};
    const double before[3][3] = {
        {s.scale, 0, -s.scale * s.mx}, {0, s.scale, -s.scale * s.my}, {0, 0, 1}};
    // after inverts the target frame: a normalised value v returns as v / scale + mean.
    const double after[3][3] = {{1 / t.scale, 0, t.mx}, {0, 1 / t.scale, t.my}, {0, 0, 1}};
    double m[3][3] = {}, h[3][3] = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                m[r][c] += n[r][k] * before[k][c];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                h[r][c] += after[r][k] * m[k][c];
    // The product's last entry need not be 1. Dividing by it restores the PerspectiveTransform
    // form, so a value near 0 gives kDegenerate.
    if (std::abs(h[2][2]) < 1e-12)
        return kDegenerate;
    // i / 3 and i % 3 read the first eight entries row by row.
    for (int i = 0; i < 8; ++i)
        out.h[size_t(i)] = h[i / 3][i % 3] / h[2][2];
    return kOk;
}

int32_t PerspectiveMapPoint(const Point target[4], const Point source[4], double x, double y,
                            Point& out)
{
    PointF t[4], s[4];
    for (int i = 0; i < 4; ++i) {
        t[i] = {double(target[i].x), double(target[i].y)};
        s[i] = {double(source[i].x), double(source[i].y)};
    }
    PerspectiveTransform transform;
    // The mapping is fitted anew on each call, from the integer corners converted to doubles.
    if (int32_t code = FitPerspective(t, s, transform); code != kOk)
        return code;
    PointF p = transform.Map(x, y);
    out = {RoundHalfUp(p.x), RoundHalfUp(p.y)};
    return kOk;
}

}  // namespace marlox::kestrin::common
