// Integer point geometry and lines held as coefficients, shared by the QR, Han Xin and 1-D
// decoders. Routines that can fail return 0 on success, kDegenerate for parallel lines or
// collinear corners, and kBadArgument for a null address or a count not above 0.
#pragma once

#include <cstdint>

namespace marlox::kestrin::common {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kDegenerate = -2;
inline constexpr int32_t kNoMemory = -4;
inline constexpr int32_t kBadArgument = -5;

// A pixel position: column x, row y (y grows downward).
struct Point {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// A point in fractions of a pixel.
struct PointF {
    double x = 0;
    double y = 0;
};

// Two points, start then end.
struct Segment {
    Point start;
    Point end;
    friend bool operator==(const Segment&, const Segment&) = default;
};

// The line a*x + b*y + c = 0. Normal form: b = -1 (y = a*x + c), or a = 1, b = 0 (x = -c).
struct LineCoefficients {
    double a = 0;
    double b = 0;
    double c = 0;
};

// v + 0.5 truncated for v > 0, else v - 0.5 truncated: halves away from zero.
int32_t RoundNearest(double v);
// v + 0.5 truncated toward zero.
int32_t RoundHalfUp(double v);

int32_t SquaredDistance(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
double Distance(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Squared distance of (px, py) from the line through (x1, y1) and (x2, y2); 0 when the two
// points coincide.
double SquaredLineDistance(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t px, int32_t py);
// Cosine of the angle between u and v; 0 when either is the zero vector.
double AngleCosine(int32_t ux, int32_t uy, int32_t vx, int32_t vy);
// Square of AngleCosine, computed without a root; 0 when either is the zero vector.
double SquaredAngleCosine(int32_t ux, int32_t uy, int32_t vx, int32_t vy);
// (x0, y0) moved distance d along the direction (x1, y1) -> (x2, y2), rounded half-up; the start
// point itself when the direction has no length.
Point StepAlong(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double d, int32_t x0, int32_t y0);
// StepAlong without rounding.
PointF StepAlongF(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double d, double x0, double y0);
Segment ReverseSegment(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// From (x0, y0) along the direction (x1, y1) -> (x2, y2) turned by a quarter.
Segment PerpendicularThrough(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x0,
                             int32_t y0);
// From (x0, y0) along the direction (x1, y1) -> (x2, y2).
Segment ParallelThrough(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x0, int32_t y0);
// Crossing of the lines p1-p2 and p3-p4 in integers, rounded to the nearest pixel (halves away
// from zero). kDegenerate for parallel lines; a null `out` only tests.
int32_t IntersectSegmentLines(Point p1, Point p2, Point p3, Point p4, Point* out);
// Reorders four corners in place into one turning order; kDegenerate when three are collinear or
// the corners cross.
int32_t OrderQuadCorners(Point corners[4]);

// Brings a line into normal form in place.
void NormalizeLine(LineCoefficients& line);
LineCoefficients LineThroughPoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// x of the line at row y, rounded nearest; 0 for a horizontal line.
int32_t LineXAtY(LineCoefficients line, double y);
// y of the line at column x, rounded nearest; 0 for a vertical line.
int32_t LineYAtX(LineCoefficients line, double x);
// The segment of the line over 0..length along its main axis (length below 1 means 100).
Segment ClipLine(LineCoefficients line, int32_t length);
// Crossing of two lines, rounded nearest. kDegenerate for parallel lines; a null `out` only tests.
int32_t IntersectLines(LineCoefficients first, LineCoefficients second, Point* out);
// Least-squares line: y on x when `xOnY` is false, else x on y. kBadArgument for no points.
int32_t FitLine(const Point* points, int32_t count, bool xOnY, LineCoefficients& out);
// The better of the two least-squares fits by the sum of absolute residuals.
int32_t FitLineBest(const Point* points, int32_t count, LineCoefficients& out);

}  // namespace marlox::kestrin::common
