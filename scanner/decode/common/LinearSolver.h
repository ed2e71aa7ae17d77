// Linear systems and the four-point projective mapping built on them.
#pragma once

#include "scanner/decode/common/Geometry.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlox::kestrin::common {

// Solves the n x n system `matrix` (row by row, destroyed) * x = `rhs` by Gaussian elimination
// with complete pivoting; the solution replaces `rhs`. kDegenerate for a singular system,
// kBadArgument for a null address or n below 1.
int32_t SolveLinearSystem(double* matrix, double* rhs, int32_t n);

// The projective mapping x' = (h0 x + h1 y + h2) / w, y' = (h3 x + h4 y + h5) / w with
// w = h6 x + h7 y + 1.
struct PerspectiveTransform {
    std::array<double, 8> h{};

    PointF Map(double x, double y) const
    {
        double w = h[6] * x + h[7] * y + 1;
        return {(h[0] * x + h[1] * y + h[2]) / w, (h[3] * x + h[4] * y + h[5]) / w};
    }
    // Map rounded half-up to a whole pixel, as the grid samplers read the image.
    Point MapRounded(double x, double y) const
    {
        PointF p = Map(x, y);
        return {RoundHalfUp(p.x), RoundHalfUp(p.y)};
    }
};

// The mapping that takes each of the four source points to its target point; kDegenerate when
// three points are collinear.
int32_t FitPerspective(const PointF target[4], const PointF source[4], PerspectiveTransform& out);

// The mapping that takes the `count` source points nearest to their targets (least squares on the
// mapping's linear form, the points first moved and scaled about their means); kBadArgument for
// fewer than four points, kDegenerate when they do not fix a mapping.
int32_t FitPerspectiveLeastSquares(const PointF* target, const PointF* source, size_t count,
                                   PerspectiveTransform& out);

// The image of (x, y) under the mapping that takes `source[i]` to `target[i]`, each coordinate
// rounded half-up; the solver's code when the mapping cannot be fitted.
int32_t PerspectiveMapPoint(const Point target[4], const Point source[4], double x, double y,
                            Point& out);

}  // namespace marlox::kestrin::common
