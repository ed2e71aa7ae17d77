/*
 * Gives integer pixel geometry for the decoders: rounding, distances, angle cosines, stepping
 * along directions, and intersections of lines through points. It also handles lines stored as a*x
 * + b*y + c = 0. NormalizeLine brings those lines to y = a*x + c or x = -c before evaluation,
 * clipping or intersection, and the least-squares fits return lines in that form.
 */
#include "scanner/decode/common/Geometry.h"

#include <cmath>
#include <cstdlib>
#include <utility>

namespace marlox::kestrin::common {

int32_t RoundNearest(double v)
{
    // Example: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<int32_t>(v > 0 ? v + 0.5 : v - 0.5);
}

int32_t RoundHalfUp(double v)
{
    // Example: 2.5 gives 3.
    return static_cast<int32_t>(v + 0.5);
}

int32_t SquaredDistance(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    return (x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1);
}

double Distance(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    return std::sqrt(static_cast<double>(SquaredDistance(x1, y1, x2, y2)));
}

double SquaredLineDistance(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t px, int32_t py)
{
    double dx = x2 - x1, dy = y2 - y1;
    double length2 = dx * dx + dy * dy;
    if (length2 == 0)
        return 0;
    // The cross product of the direction with (p - p1) is the distance times the length, so
    // squaring it and dividing by length2 needs no root.
    double cross = dx * (py - y1) - dy * (px - x1);
    return cross * cross / length2;
}

double AngleCosine(int32_t ux, int32_t uy, int32_t vx, int32_t vy)
{
    // Multiplying the two squared norms needs only one square root.
    double norms = (double(ux) * ux + double(uy) * uy) * (double(vx) * vx + double(vy) * vy);
    if (norms == 0)
        return 0;
    return (double(ux) * vx + double(uy) * vy) / std::sqrt(norms);
}

double SquaredAngleCosine(int32_t ux, int32_t uy, int32_t vx, int32_t vy)
{
    double norms = (double(ux) * ux + double(uy) * uy) * (double(vx) * vx + double(vy) * vy);
    if (norms == 0)
        return 0;
    double dot = double(ux) * vx + double(uy) * vy;
    return dot * dot / norms;
}

PointF StepAlongF(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double d, double x0, double y0)
{
    double length = Distance(x1, y1, x2, y2);
    if (length == 0)
        return {x0, y0};
    // Example: from (0,0) with direction (0,0)->(3,4) and d = 10, the result is (6,8).
    return {x0 + d * (x2 - x1) / length, y0 + d * (y2 - y1) / length};
}

Point StepAlong(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double d, int32_t x0, int32_t y0)
{
    // Returns the start point early for a direction with no length, before any rounding.
    if (x1 == x2 && y1 == y2)
        return {x0, y0};
    PointF p = StepAlongF(x1, y1, x2, y2, d, x0, y0);
    return {RoundHalfUp(p.x), RoundHalfUp(p.y)};
}

Segment ReverseSegment(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    return {{x2, y2}, {x1, y1}};
}

Segment PerpendicularThrough(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x0, int32_t y0)
{
    // Turns the direction (dx, dy) into (-dy, dx).
    return {{x0, y0}, {x0 + y1 - y2, y0 + x2 - x1}};
}

Segment ParallelThrough(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x0, int32_t y0)
{
    return {{x0, y0}, {x0 + x2 - x1, y0 + y2 - y1}};
}

namespace {

// n / d rounded to the nearest integer, halves away from zero (d not 0).
int64_t RoundedQuotient(int64_t n, int64_t d)
{
    // Works in doubled units so the half is added exactly. Example: 7/2 gives 14+2 = 16, and 16/4
    // = 4; -7/2 gives -14-2 = -16, and -16/4 = -4.
    int64_t m = 2 * n;
    if ((m >= 0 && d > 0) || (m <= 0 && d < 0))
        m += d;
    else
        m -= d;
    return m / (2 * d);
}

}  // namespace

int32_t IntersectSegmentLines(Point p1, Point p2, Point p3, Point p4, Point* out)
{
    // d is the cross product of the two directions, and it is zero only when they are parallel.
    int64_t d = int64_t(p4.y - p3.y) * (p2.x - p1.x) - int64_t(p4.x - p3.x) * (p2.y - p1.y);
    if (d == 0)
        return kDegenerate;
    if (out == nullptr)
        return kOk;
    // t/d is the parameter along p1->p2, and the result is (d*p1 + t*(p2-p1))/d. Example: with
    // p1(0,0), p2(2,0), p3(1,-1) and p4(1,1), d = 4 and t = 2, which gives (1,0).
    int64_t t = int64_t(p3.x - p1.x) * (p4.y - p3.y) - int64_t(p3.y - p1.y) * (p4.x - p3.x);
    out->x = static_cast<int32_t>(RoundedQuotient(d * p1.x + t * (p2.x - p1.x), d));
    out->y = static_cast<int32_t>(RoundedQuotient(d * p1.y + t * (p2.y - p1.y), d));
    return kOk;
}

int32_t OrderQuadCorners(Point p[4])
{
    // z1, z2 and z3 are cross products that give the turning sign at successive corners.
    int64_t z1 =
        int64_t(p[1].x - p[0].x) * (p[2].y - p[1].y) - int64_t(p[2].x - p[1].x) * (p[1].y - p[0].y);
    int64_t z2 =
        int64_t(p[2].x - p[0].x) * (p[3].y - p[2].y) - int64_t(p[2].y - p[0].y) * (p[3].x - p[2].x);
    int64_t z3 =
        int64_t(p[2].x - p[1].x) * (p[3].y - p[2].y) - int64_t(p[3].x - p[2].x) * (p[2].y - p[1].y);
    if (z1 == 0 || z2 == 0 || z3 == 0)
        return kDegenerate;
    // Packs the three signs into a three-bit code, and each accepted code maps to one swap of two
    // corners.
    int pattern = (z1 > 0 ? 4 : 0) | (z2 > 0 ? 2 : 0) | (z3 > 0 ? 1 : 0);
    switch (pattern) {
    case 0:
        std::swap(p[0], p[2]);
        return kOk;
    case 2:
        std::swap(p[1], p[2]);
        return kOk;
    case 3:
        std::swap(p[0], p[1]);
        return kOk;
    case 4:
        std::swap(p[2], p[3]);
        return kOk;
    case 5:
        std::swap(p[0], p[3]);
        return kOk;
    case 7:
        return kOk;
    default:
        return kDegenerate;  // 1 and 6: the corners cross
    }
}

void NormalizeLine(LineCoefficients& line)
{
    // Already in y = a*x + c form. Example: {2,-4,8} becomes {0.5,-1,2}, and {2,0,6} becomes
    // {1,0,3}, which is x = -3.
    if (line.b == -1)
        return;
    if (line.b != 0) {
        line = {-line.a / line.b, -1, -line.c / line.b};
    } else if (line.a != 1 && line.a != 0) {
        line = {1, 0, line.c / line.a};
    }
}

LineCoefficients LineThroughPoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (x1 == x2)
        return {1, 0, -double(x1)};
    double k = double(y2 - y1) / double(x2 - x1);
    return {k, -1, y1 - k * x1};
}

int32_t LineXAtY(LineCoefficients line, double y)
{
    NormalizeLine(line);
    // After normalising, a = 0 can only mean a horizontal line or all-zero coefficients.
    if (line.a == 0)
        return 0;
    if (line.b == -1)
        return RoundNearest((y - line.c) / line.a);
    return RoundNearest(-line.c / line.a);
}

int32_t LineYAtX(LineCoefficients line, double x)
{
    NormalizeLine(line);
    if (line.b == 0)
        return 0;
    return RoundNearest(line.a * x + line.c);
}

Segment ClipLine(LineCoefficients line, int32_t length)
{
    if (length < 1)
        length = 100;
    NormalizeLine(line);
    // Steep lines (|a| >= 1) are clipped over the rows 0..length and shallow ones over the
    // columns. Example: y = 2x + 1 with length 10 gives (-1,0) to (5,10).
    if (line.b != 0 && std::abs(line.a) >= 1)
        return {{LineXAtY(line, 0), 0}, {LineXAtY(line, length), length}};
    if (line.b != 0)
        return {{0, LineYAtX(line, 0)}, {length, LineYAtX(line, length)}};
    int32_t x = RoundNearest(-line.c);
    return {{x, 0}, {x, length}};
}

int32_t IntersectLines(LineCoefficients first, LineCoefficients second, Point* out)
{
    // The parallel test uses the raw coefficients, before they are normalised.
    if (second.a * first.b == second.b * first.a)
        return kDegenerate;
    if (out == nullptr)
        return kOk;
    NormalizeLine(first);
    NormalizeLine(second);
    double x, y;
    if (first.b == 0) {
        x = -first.c;
        y = second.c + second.a * x;
    } else if (second.b != 0) {
        // Both lines have the form y = a*x + c. Example: y = x and y = -x + 4 cross at x =
        // (0-4)/(-1-1) = 2, y = 2.
        x = (first.c - second.c) / (second.a - first.a);
        y = second.c + second.a * x;
    } else {
        x = -second.c;
        y = first.c + first.a * x;
    }
    *out = {RoundNearest(x), RoundNearest(y)};
    return kOk;
}

namespace {

struct Means {
    double x = 0;
    double y = 0;
};

Means MeansOf(const Point* points, int32_t count)
{
    // The sums run in 64 bits; callers make sure count is above 0 before dividing.
    int64_t sx = 0, sy = 0;
    for (int32_t i = 0; i < count; ++i) {
        sx += points[i].x;
        sy += points[i].y;
    }
    return {double(sx) / count, double(sy) / count};
}

}  // namespace

int32_t FitLine(const Point* points, int32_t count, bool xOnY, LineCoefficients& out)
{
    if (points == nullptr || count < 1)
        return kBadArgument;
    Means m = MeansOf(points, count);
    double sxx = 0, syy = 0, sxy = 0;
    for (int32_t i = 0; i < count; ++i) {
        double dx = points[i].x - m.x, dy = points[i].y - m.y;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    if (!xOnY) {
        if (sxx != 0) {
            double k = sxy / sxx;
            out = {k, -1, m.y - k * m.x};
        } else {
            // All x values are the same, so the fit is the vertical line x = m.x.
            out = {1, 0, -m.x};
        }
        return kOk;
    }
    if (syy != 0) {
        double k = sxy / syy;
        // Gives -x + k*y + c = 0, that is x = k*y + c, which NormalizeLine turns into y = x/k -
        // c/k. When k is 0 it becomes x = c instead.
        out = {-1, k, m.x - k * m.y};
        NormalizeLine(out);
    } else {
        // All y values are the same, so the fit is the horizontal line y = m.y.
        out = {0, 1, -m.y};
    }
    return kOk;
}

int32_t FitLineBest(const Point* points, int32_t count, LineCoefficients& out)
{
    if (points == nullptr || count < 1)
        return kBadArgument;
    Means m = MeansOf(points, count);
    double sxx = 0, syy = 0, sxy = 0;
    for (int32_t i = 0; i < count; ++i) {
        double dx = points[i].x - m.x, dy = points[i].y - m.y;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    LineCoefficients a, b;
    double errorA = 0, errorB = 0;
    if (sxx != 0) {
        double k = sxy / sxx, c = m.y - k * m.x;
        a = {k, -1, c};
        for (int32_t i = 0; i < count; ++i)
            errorA += std::abs(points[i].y - k * points[i].x - c);
    } else {
        a = {1, 0, -m.x};
        for (int32_t i = 0; i < count; ++i)
            errorA += std::abs(points[i].x - m.x);
    }
    if (syy != 0) {
        double k = sxy / syy, c = m.x - k * m.y;
        b = {-1, k, c};
        for (int32_t i = 0; i < count; ++i)
            errorB += std::abs(points[i].x - k * points[i].y - c);
        NormalizeLine(b);
    } else {
        b = {0, 1, -m.y};
        for (int32_t i = 0; i < count; ++i)
            errorB += std::abs(points[i].y - m.y);
    }
    // On equal error the y-on-x fit is kept.
    out = errorA <= errorB ? a : b;
    return kOk;
}

}  // namespace marlox::kestrin::common
