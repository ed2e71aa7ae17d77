// The geometry, image and solver routines the QR, Han Xin and 1-D decoders share.
#include "scanner/decode/common/Containers.h"
#include "scanner/decode/common/Geometry.h"
#include "scanner/decode/common/GreyImage.h"
#include "scanner/decode/common/LinearSolver.h"
#include "scanner/decode/common/NoiseLevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace marlox::kestrin::common {
namespace {

TEST(SharedGeometry, RoundingRules)
{
    struct Case {
        double v;
        int32_t nearest, halfUp;
    };
    for (Case c : {Case{2.5, 3, 3}, Case{-2.5, -3, -2}, Case{-0.4, 0, 0}, Case{-1.6, -2, -1},
                   Case{0.49, 0, 0}}) {
        EXPECT_EQ(RoundNearest(c.v), c.nearest) << c.v;
        EXPECT_EQ(RoundHalfUp(c.v), c.halfUp) << c.v;
    }
}

TEST(SharedGeometry, PointsAndDirections)
{
    EXPECT_EQ(SquaredDistance(1, 2, 4, 6), 25);
    EXPECT_DOUBLE_EQ(Distance(1, 2, 4, 6), 5.0);
    EXPECT_DOUBLE_EQ(SquaredLineDistance(0, 0, 10, 0, 3, 4), 16.0);
    EXPECT_DOUBLE_EQ(AngleCosine(1, 0, 0, 5), 0.0);
    EXPECT_DOUBLE_EQ(SquaredAngleCosine(1, 1, 1, 0), 0.5);
    EXPECT_EQ(StepAlong(0, 0, 3, 4, 0, 7, 8), (Point{7, 8}));
    EXPECT_EQ(StepAlong(0, 0, 3, 4, 10, 1, 1), (Point{7, 9}));
    EXPECT_EQ(StepAlong(2, 2, 2, 2, 10, 1, 1), (Point{1, 1}));
    EXPECT_EQ(ReverseSegment(1, 2, 3, 4), (Segment{{3, 4}, {1, 2}}));
    EXPECT_EQ(PerpendicularThrough(0, 0, 4, 1, 10, 10), (Segment{{10, 10}, {9, 14}}));
    EXPECT_EQ(ParallelThrough(0, 0, 4, 1, 10, 10), (Segment{{10, 10}, {14, 11}}));
}

TEST(SharedGeometry, SegmentIntersections)
{
    Point p;
    EXPECT_EQ(IntersectSegmentLines({0, 0}, {2, 0}, {1, -1}, {1, 1}, &p), kOk);
    EXPECT_EQ(p, (Point{1, 0}));
    EXPECT_EQ(IntersectSegmentLines({0, 0}, {2, 0}, {0, 1}, {2, 1}, &p), kDegenerate);
    // (0,0)-(3,1) and the vertical x = 1 meet at y = 1/3, which rounds to 0.
    EXPECT_EQ(IntersectSegmentLines({0, 0}, {3, 1}, {1, 5}, {1, 9}, &p), kOk);
    EXPECT_EQ(p, (Point{1, 0}));
    EXPECT_EQ(IntersectSegmentLines({0, 0}, {3, 1}, {1, 5}, {1, 9}, nullptr), kOk);
}

TEST(SharedGeometry, QuadCornersComeIntoOneTurningOrder)
{
    Point square[4] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    EXPECT_EQ(OrderQuadCorners(square), kOk);
    EXPECT_EQ(square[0], (Point{10, 10}));
    EXPECT_EQ(square[2], (Point{0, 0}));
    Point ordered[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_EQ(OrderQuadCorners(ordered), kOk);
    EXPECT_EQ(ordered[0], (Point{0, 0}));
    Point collinear[4] = {{0, 0}, {5, 0}, {10, 0}, {0, 10}};
    EXPECT_EQ(OrderQuadCorners(collinear), kDegenerate);
}

TEST(SharedGeometry, LinesInNormalForm)
{
    LineCoefficients line{2, -4, 8};  // y = 0.5 x + 2
    NormalizeLine(line);
    EXPECT_DOUBLE_EQ(line.a, 0.5);
    EXPECT_DOUBLE_EQ(line.b, -1);
    EXPECT_DOUBLE_EQ(line.c, 2);
    LineCoefficients vertical{2, 0, -6};
    NormalizeLine(vertical);
    EXPECT_DOUBLE_EQ(vertical.a, 1);
    EXPECT_DOUBLE_EQ(vertical.c, -3);

    LineCoefficients diagonal = LineThroughPoints(0, 0, 2, 2);
    EXPECT_EQ(LineXAtY(diagonal, 5), 5);
    EXPECT_EQ(LineYAtX(diagonal, -3), -3);
    EXPECT_EQ(LineXAtY(LineThroughPoints(0, 4, 9, 4), 1), 0);
    EXPECT_EQ(LineYAtX(LineThroughPoints(3, 0, 3, 9), 1), 0);
    EXPECT_EQ(ClipLine(LineThroughPoints(0, 1, 10, 6), 0), (Segment{{0, 1}, {100, 51}}));
    EXPECT_EQ(ClipLine(LineThroughPoints(0, 0, 1, 2), 10), (Segment{{0, 0}, {5, 10}}));
    EXPECT_EQ(ClipLine(LineThroughPoints(7, 0, 7, 1), 10), (Segment{{7, 0}, {7, 10}}));

    Point p;
    EXPECT_EQ(IntersectLines(diagonal, LineThroughPoints(3, 0, 3, 1), &p), kOk);
    EXPECT_EQ(p, (Point{3, 3}));
    EXPECT_EQ(IntersectLines(LineThroughPoints(3, 0, 3, 1), diagonal, &p), kOk);
    EXPECT_EQ(p, (Point{3, 3}));
    EXPECT_EQ(IntersectLines(diagonal, LineThroughPoints(0, 1, 1, 2), &p), kDegenerate);
}

TEST(SharedGeometry, LeastSquaresFits)
{
    std::vector<Point> steep = {{10, 0}, {11, 10}, {10, 20}, {11, 30}, {10, 40}};
    LineCoefficients line;
    EXPECT_EQ(FitLine(steep.data(), 0, false, line), kBadArgument);
    EXPECT_EQ(FitLine(steep.data(), int32_t(steep.size()), true, line), kOk);
    EXPECT_EQ(LineXAtY(line, 100), 10);
    EXPECT_EQ(FitLineBest(steep.data(), int32_t(steep.size()), line), kOk);
    EXPECT_DOUBLE_EQ(line.b, 0);  // the x-on-y fit wins: the vertical x = 10.4
    EXPECT_EQ(LineXAtY(line, 20), 10);

    std::vector<Point> column = {{4, 0}, {4, 9}};
    EXPECT_EQ(FitLine(column.data(), 2, false, line), kOk);
    EXPECT_DOUBLE_EQ(line.a, 1);
    EXPECT_DOUBLE_EQ(line.c, -4);
    std::vector<Point> flat = {{0, 3}, {5, 3}, {9, 3}};
    EXPECT_EQ(FitLineBest(flat.data(), 3, line), kOk);
    EXPECT_EQ(LineYAtX(line, 50), 3);
}

GreyRegion RegionOf(std::vector<uint8_t>& pixels, int32_t width, int32_t height)
{
    return {pixels.data(), width, height, width};
}

TEST(SharedImage, HistogramLevels)
{
    Histogram counts{};
    int32_t hi = 0, lo = 0;
    EXPECT_EQ(HistogramLevels(counts, hi, lo), 127);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
    std::vector<uint8_t> pixels = {10, 200, 200, 31};
    RegionHistogram(RegionOf(pixels, 2, 2), counts);
    EXPECT_EQ(counts[200], 2u);
    EXPECT_EQ(HistogramLevels(counts, hi, lo), 105);
    EXPECT_EQ(lo, 10);
    EXPECT_EQ(hi, 200);
}

TEST(SharedImage, BlockBinarisers)
{
    std::vector<uint8_t> flat(32 * 32, 90);
    EXPECT_EQ(BinarizeByBlocks(RegionOf(flat, 32, 32), 8, 8, 0, 255), kOk);
    EXPECT_EQ(std::count(flat.begin(), flat.end(), 255), 32 * 32);

    // Left half a 40/200 checkerboard, right half plain 180: the plain blocks have no contrast
    // and lie above the average mid, so their threshold is 24 below their level.
    std::vector<uint8_t> picture(16 * 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            picture[size_t(y * 16 + x)] = x >= 8 ? 180 : ((x + y) % 2 ? 200 : 40);
    std::vector<uint8_t> map(picture.size()), binary(picture.size());
    GreyRegion region = RegionOf(picture, 16, 8);
    EXPECT_EQ(BuildThresholdMap(region, 5, 8, map.data()), kOk);  // columns 5, 5, 5, 1
    EXPECT_EQ(map[0], 120);
    EXPECT_EQ(map[15], 156);
    EXPECT_EQ(BinarizeByMap(region, map.data(), binary.data(), 0, 255), kOk);
    EXPECT_EQ(binary[0], 0);
    EXPECT_EQ(binary[1], 255);
    EXPECT_EQ(binary[15], 255);
    EXPECT_EQ(BuildThresholdMap(region, 0, 8, map.data()), kBadArgument);
    EXPECT_EQ(BinarizeByBlocks({nullptr, 4, 4, 4}, 2, 2, 0, 255), kBadArgument);

    // A bright flat block with some noise stays wholly light: its threshold lies 24 below its
    // darkest pixel, not 24 below its brightest.
    std::vector<uint8_t> noisy = {40, 220, 40, 220, 200, 215, 190, 210};
    EXPECT_EQ(BuildThresholdMap(RegionOf(noisy, 8, 1), 4, 1, map.data()), kOk);
    EXPECT_EQ(map[4], 166);
    EXPECT_EQ(BinarizeByMap(RegionOf(noisy, 8, 1), map.data(), binary.data(), 0, 255), kOk);
    EXPECT_EQ(std::count(binary.begin() + 4, binary.begin() + 8, 255), 4);

    std::vector<uint8_t> dim = {10, 10, 10,  10,
                                10, 12, 200, 20};  // blocks 2x1: contrast 0,2,180,...
    EXPECT_EQ(BuildThresholdMap(RegionOf(dim, 8, 1), 2, 1, map.data()), kOk);
    EXPECT_EQ(map[0], 34);  // flat and below the average mid: 24 above its level
}

TEST(SharedImage, OnePassBinariserMatchesTheMapAndFlattensFaintBlocks)
{
    // Any picture: the one-pass binariser gives what the map and BinarizeByMap give.
    std::mt19937 random(3);
    std::vector<uint8_t> picture(37 * 23);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t(i % 37 < 18 ? random() % 256 : 150 + random() % 9);
    GreyRegion region = RegionOf(picture, 37, 23);
    std::vector<uint8_t> map(picture.size()), expected(picture.size()), binary(picture.size());
    ASSERT_EQ(BuildThresholdMap(region, 6, 5, map.data()), kOk);
    ASSERT_EQ(BinarizeByMap(region, map.data(), expected.data(), 0, 255), kOk);
    ASSERT_EQ(BinarizeByBlockThresholds(region, 6, 5, binary.data(), 0, 255), kOk);
    EXPECT_EQ(binary, expected);
    // Rows wider than the picture: the bytes past the width are neither read nor written.
    std::vector<uint8_t> wide(41 * 23, 7), wideBinary(41 * 23, 99);
    for (size_t y = 0; y < 23; ++y)
        std::copy_n(&picture[y * 37], 37, &wide[y * 41]);
    ASSERT_EQ(BinarizeByBlockThresholds({wide.data(), 37, 23, 41}, 6, 5, wideBinary.data(), 0, 255),
              kOk);
    for (size_t y = 0; y < 23; ++y) {
        EXPECT_TRUE(std::equal(&expected[y * 37], &expected[y * 37 + 37], &wideBinary[y * 41]));
        EXPECT_TRUE(std::all_of(&wideBinary[y * 41 + 37], &wideBinary[y * 41 + 41],
                                [](uint8_t v) { return v == 99; }));
    }
    EXPECT_EQ(BinarizeByBlockThresholds(region, 6, 0, binary.data(), 0, 255), kBadArgument);
    EXPECT_EQ(BinarizeByBlockThresholds(region, 6, 5, nullptr, 0, 255), kBadArgument);

    // Blocks of 8 levels of grain: half of them span more than the average and split into
    // flecks, unless a least contrast above the grain makes every block flat.
    std::vector<uint8_t> grain(32 * 32);
    for (size_t i = 0; i < grain.size(); ++i)
        grain[i] = uint8_t(180 + (i / 8 % 2 == 0 ? random() % 9 : random() % 3));
    region = RegionOf(grain, 32, 32);
    binary.resize(grain.size());
    map.resize(grain.size());
    ASSERT_EQ(BinarizeByBlockThresholds(region, 8, 8, binary.data(), 0, 255), kOk);
    EXPECT_GT(std::count(binary.begin(), binary.end(), 0), 0);
    ASSERT_EQ(BinarizeByBlockThresholds(region, 8, 8, binary.data(), 0, 255, 20), kOk);
    EXPECT_EQ(std::count(binary.begin(), binary.end(), 255), 32 * 32);
    // The map takes the same least contrast: a threshold below every pixel of the grain.
    ASSERT_EQ(BuildThresholdMap(region, 8, 8, map.data(), 20), kOk);
    EXPECT_LE(*std::max_element(map.begin(), map.end()), 180 - 24 + 8);
}

TEST(SharedImage, DimBlocksKeepTheirStripesWithoutTheAverageRule)
{
    // Four 8 x 8 blocks of vertical stripes two pixels wide: three bright (30 and 230), one dim
    // (40 and 100, as the far end of a card under fading light). The dim block spans less than
    // the average contrast: the average rule makes it one value; without the rule it keeps its
    // stripes, and it is the one block counted as dim.
    std::vector<uint8_t> picture(16 * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool dim = x >= 8 && y >= 8, dark = x / 2 % 2 == 0;
            picture[size_t(y * 16 + x)] = uint8_t(dim ? (dark ? 40 : 100) : (dark ? 30 : 230));
        }
    const GreyRegion region = RegionOf(picture, 16, 16);
    std::vector<uint8_t> flat(picture.size()), striped(picture.size());
    int32_t dimBlocks = -1;
    ASSERT_EQ(BinarizeByBlockThresholds(region, 8, 8, flat.data(), 0, 255, 20, true, &dimBlocks),
              kOk);
    EXPECT_EQ(dimBlocks, 1);
    ASSERT_EQ(BinarizeByBlockThresholds(region, 8, 8, striped.data(), 0, 255, 20, false), kOk);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const size_t i = size_t(y * 16 + x);
            const uint8_t stripe = x / 2 % 2 == 0 ? 0 : 255;
            EXPECT_EQ(striped[i], stripe) << x << "," << y;
            if (x < 8 || y < 8)
                EXPECT_EQ(flat[i], stripe) << x << "," << y;
            else  // below the average mid: all dark
                EXPECT_EQ(flat[i], 0) << x << "," << y;
        }
    // A least contrast above the dim block's makes it flat either way, and not dim.
    ASSERT_EQ(
        BinarizeByBlockThresholds(region, 8, 8, striped.data(), 0, 255, 80, false, &dimBlocks),
        kOk);
    EXPECT_EQ(dimBlocks, 0);
    EXPECT_EQ(striped[size_t(12 * 16 + 12)], flat[size_t(12 * 16 + 12)]);
}

TEST(SharedImage, NoiseLevelIsTheMedianStepBetweenNeighbours)
{
    struct Case {
        const char* label;
        uint8_t (*pixel)(int x, int y);
        int32_t expected;
    };
    const Case cases[] = {
        {"flat", [](int, int) { return uint8_t(90); }, 0},
        {"steps of 6 on every pixel", [](int x, int) { return uint8_t(x % 2 ? 96 : 90); }, 6},
        // Wide bars: only one pair in 16 crosses an edge, so the edges do not count.
        {"bars", [](int x, int) { return uint8_t(x / 16 % 2 ? 230 : 20); }, 0},
        // Every fourth row only: the rows in between are never read.
        {"rows between", [](int, int y) { return uint8_t(y % 4 ? (y % 2) * 200 : 50); }, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels(64 * 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 64; ++x)
                pixels[size_t(y * 64 + x)] = c.pixel(x, y);
        EXPECT_EQ(EstimateNoiseLevel(RegionOf(pixels, 64, 16)), c.expected) << c.label;
    }
    std::vector<uint8_t> one(8, 1);
    EXPECT_EQ(EstimateNoiseLevel(RegionOf(one, 1, 8)), 0);
    EXPECT_EQ(EstimateNoiseLevel({nullptr, 8, 8, 8}), 0);
}

TEST(SharedImage, NoiseLevelWithinIsTheLimitedMedianStep)
{
    // Noise of every strength, on frames wide and narrow, against the full tally.
    std::mt19937 random(7);
    for (int spread : {0, 1, 2, 3, 5, 8, 13, 21, 40, 90}) {
        for (int width : {2, 3, 37, 640}) {
            const int height = width == 640 ? 64 : 9;  // 640: more steps than one count block
            std::vector<uint8_t> pixels(size_t(width * height));
            std::uniform_int_distribution<int> noise(-spread, spread);
            for (uint8_t& p : pixels)
                p = uint8_t(std::clamp(128 + noise(random), 0, 255));
            const GreyRegion region = RegionOf(pixels, width, height);
            const int32_t level = EstimateNoiseLevel(region);
            for (auto [low, high] : {std::pair{2, 12}, {0, 255}, {5, 6}, {4, 4}})
                EXPECT_EQ(NoiseLevelWithin(region, low, high), std::clamp(level, low, high))
                    << spread << " " << width << " " << low << ".." << high;
        }
    }
    EXPECT_EQ(NoiseLevelWithin({nullptr, 8, 8, 8}, 2, 12), 2);
}

TEST(SharedImage, CopyWindowClipsAtTheSourceEdges)
{
    std::vector<uint8_t> source(5 * 4);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i);
    std::vector<uint8_t> window(3 * 3);
    CopyWindow(window.data(), 3, 3, 0, 0, RegionOf(source, 5, 4), 99);
    EXPECT_EQ(window, (std::vector<uint8_t>{99, 99, 99, 99, 0, 1, 99, 5, 6}));
    CopyWindow(window.data(), 3, 3, 4, 3, RegionOf(source, 5, 4), 99);
    EXPECT_EQ(window, (std::vector<uint8_t>{13, 14, 99, 18, 19, 99, 99, 99, 99}));
    CopyWindow(window.data(), 3, 3, 40, 30, RegionOf(source, 5, 4), 7);
    EXPECT_EQ(window, std::vector<uint8_t>(9, 7));
}

TEST(SharedImage, FloodFillStaysInsideItsBoundary)
{
    // A U-shaped dark area (0) in light (255): the fill must reach both arms from one seed.
    const char* rows[] = {"#.....#", "#.###.#", "#.#.#.#", "#.....#", "#######"};
    std::vector<uint8_t> pixels;
    for (const char* r : rows)
        for (const char* c = r; *c; ++c)
            pixels.push_back(*c == '.' ? 0 : 255);
    GrowArray<Point> points;
    ASSERT_TRUE(points.Init());
    Box box;
    int32_t filled = FloodFill(RegionOf(pixels, 7, 5), {1, 0}, 127, 255, &points, box);
    EXPECT_EQ(filled, 15);
    EXPECT_EQ(points.Count(), 15);
    EXPECT_EQ(pixels[size_t(2 * 7 + 3)], 127);  // inside the U, reached around the arms
    EXPECT_EQ(box.left, 1);
    EXPECT_EQ(box.right, 5);
    EXPECT_EQ(box.top, 0);
    EXPECT_EQ(box.bottom, 3);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), 0);

    // Listing at most 4 points still fills, counts and boxes the whole area.
    std::replace(pixels.begin(), pixels.end(), uint8_t(127), uint8_t(0));
    points.Clear();
    EXPECT_EQ(FloodFill(RegionOf(pixels, 7, 5), {1, 0}, 127, 255, &points, box, false, 4), 15);
    EXPECT_EQ(points.Count(), 4);
    EXPECT_EQ(box.right, 5);
    EXPECT_EQ(box.bottom, 3);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), 0);
}

TEST(SharedImage, FloodFillStopsAtTheEdgeOnlyWhenAsked)
{
    // Two dark areas: a block inside and an arm that reaches the bottom row only after the
    // seed's row has been filled.
    const char* rows[] = {"#######", "#..#..#", "#..#.##", "####.##", "####.##"};
    auto pixelsOf = [&] {
        std::vector<uint8_t> pixels;
        for (const char* r : rows)
            for (const char* c = r; *c; ++c)
                pixels.push_back(*c == '.' ? 0 : 255);
        return pixels;
    };
    Box box;
    std::vector<uint8_t> pixels = pixelsOf();
    EXPECT_EQ(FloodFill(RegionOf(pixels, 7, 5), {1, 1}, 127, 255, nullptr, box, true), 4);
    EXPECT_EQ(box.right, 2);
    EXPECT_EQ(FloodFill(RegionOf(pixels, 7, 5), {4, 1}, 127, 255, nullptr, box, true), kDegenerate);
    pixels = pixelsOf();
    EXPECT_EQ(FloodFill(RegionOf(pixels, 7, 5), {4, 1}, 127, 255, nullptr, box), 5);
    EXPECT_EQ(box.bottom, 4);
}

TEST(SharedImage, BresenhamWalksAndSamples)
{
    Point points[8];
    EXPECT_EQ(BresenhamPoints(0, 0, 3, 0, points, 0, 8), 4);
    EXPECT_EQ(BresenhamPoints(0, 0, 3, 0, points, 6, 8), 6);
    EXPECT_EQ(points[5], (Point{5, 0}));
    EXPECT_EQ(BresenhamPoints(0, 0, 3, 0, points, 6, 2), 2);
    EXPECT_EQ(BresenhamPoints(0, 0, 2, -5, points, 0, 8), 6);
    EXPECT_EQ(points[1], (Point{0, -1}));
    EXPECT_EQ(points[5], (Point{2, -5}));

    std::vector<uint8_t> pixels = {1, 2, 3, 4};
    uint8_t samples[4];
    EXPECT_EQ(SampleLineWithPoints(RegionOf(pixels, 2, 2), -1, -1, 2, 2, samples, points, 0, 4, 9),
              4);
    EXPECT_EQ(samples[0], 9);
    EXPECT_EQ(samples[1], 1);
    EXPECT_EQ(samples[2], 4);
    EXPECT_EQ(samples[3], 9);
    EXPECT_EQ(points[3], (Point{2, 2}));

    // Walks inside the region, across its border and past their ends sample what the points say.
    std::mt19937 random(9);
    std::uniform_int_distribution<int32_t> coordinate(-3, 12), length(0, 20);
    std::vector<uint8_t> picture(size_t(10 * 7));
    for (uint8_t& p : picture)
        p = uint8_t(random());
    const GreyRegion region = RegionOf(picture, 10, 7);
    for (int trial = 0; trial < 2000; ++trial) {
        const int32_t x0 = coordinate(random), y0 = coordinate(random) % 8;
        const int32_t x1 = coordinate(random), y1 = coordinate(random) % 8;
        const int32_t count = trial % 3 == 0 ? length(random) : 0;
        Point walk[40];
        uint8_t got[40], expected[40];
        const int32_t n = BresenhamPoints(x0, y0, x1, y1, walk, count, 40);
        for (int32_t i = 0; i < n; ++i)
            expected[i] =
                region.Contains(walk[i].x, walk[i].y) ? region.Row(walk[i].y)[walk[i].x] : 7;
        ASSERT_EQ(SampleLine(region, x0, y0, x1, y1, got, count, 40, 7), n);
        ASSERT_TRUE(std::equal(got, got + n, expected))
            << x0 << "," << y0 << " " << x1 << "," << y1;
    }
}

TEST(SharedSolver, SolvesAndRefusesSingularSystems)
{
    double a[9] = {0, 2, 1, 1, 1, 1, 2, 0, 3};  // pivoting needed: a[0][0] is 0
    double b[3] = {7, 6, 11};                   // x = (1, 2, 3)
    ASSERT_EQ(SolveLinearSystem(a, b, 3), kOk);
    EXPECT_NEAR(b[0], 1, 1e-9);
    EXPECT_NEAR(b[1], 2, 1e-9);
    EXPECT_NEAR(b[2], 3, 1e-9);
    double singular[4] = {1, 2, 2, 4};
    double rhs[2] = {1, 2};
    EXPECT_EQ(SolveLinearSystem(singular, rhs, 2), kDegenerate);
    EXPECT_EQ(SolveLinearSystem(nullptr, rhs, 2), kBadArgument);
}

TEST(SharedSolver, PerspectiveMapping)
{
    Point source[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    Point target[4] = {{100, 50}, {120, 50}, {120, 70}, {100, 70}};
    Point p;
    ASSERT_EQ(PerspectiveMapPoint(target, source, 5, 2.5, p), kOk);
    EXPECT_EQ(p, (Point{110, 55}));
    Point tilted[4] = {{0, 0}, {100, 10}, {90, 90}, {5, 100}};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(PerspectiveMapPoint(tilted, source, source[i].x, source[i].y, p), kOk);
        EXPECT_EQ(p, tilted[i]);
    }
    Point line[4] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    EXPECT_EQ(PerspectiveMapPoint(target, line, 1, 1, p), kDegenerate);
}

TEST(SharedSolver, PerspectiveFittedToManyPoints)
{
    // A strong keystone at the scale of a symbol in a frame: its points, and the same points
    // moved by up to half a pixel, give back the mapping everywhere on the grid.
    const PointF corners[4] = {{132, 117}, {420, 78}, {429, 374}, {200, 404}};
    const PointF square[4] = {{0, 0}, {68, 0}, {68, 68}, {0, 68}};
    PerspectiveTransform truth;
    ASSERT_EQ(FitPerspective(corners, square, truth), kOk);
    std::vector<PointF> modules, exact, moved;
    for (double row : {3.0, 34.0, 62.0, 65.0})
        for (double column : {3.0, 34.0, 62.0}) {
            modules.push_back({column, row});
            exact.push_back(truth.Map(column, row));
            const double shift = modules.size() % 3 == 0 ? 0.5 : -0.4;
            moved.push_back({exact.back().x + shift, exact.back().y - shift});
        }
    PerspectiveTransform fitted;
    ASSERT_EQ(FitPerspectiveLeastSquares(exact.data(), modules.data(), modules.size(), fitted),
              kOk);
    for (double at : {0.0, 20.0, 68.0}) {
        EXPECT_NEAR(fitted.Map(at, 68 - at).x, truth.Map(at, 68 - at).x, 1e-6);
        EXPECT_NEAR(fitted.Map(at, 68 - at).y, truth.Map(at, 68 - at).y, 1e-6);
    }
    ASSERT_EQ(FitPerspectiveLeastSquares(moved.data(), modules.data(), modules.size(), fitted),
              kOk);
    EXPECT_NEAR(fitted.Map(68, 68).x, 429, 1.0);
    EXPECT_NEAR(fitted.Map(68, 68).y, 374, 1.0);

    EXPECT_EQ(FitPerspectiveLeastSquares(exact.data(), modules.data(), 3, fitted), kBadArgument);
    const PointF line[5] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
    EXPECT_EQ(FitPerspectiveLeastSquares(exact.data(), line, 5, fitted), kDegenerate);
}

TEST(SharedContainers, GrowByDoublingAndPopInReverse)
{
    GrowArray<int> array;
    ASSERT_TRUE(array.Init());
    EXPECT_EQ(array.Capacity(), 50u);
    for (int i = 0; i < 51; ++i)
        ASSERT_TRUE(array.Append(i));
    EXPECT_EQ(array.Capacity(), 100u);
    EXPECT_EQ(array[50], 50);
    array.Clear();
    EXPECT_EQ(array.Count(), 0);

    GrowStack<int> stack;
    ASSERT_TRUE(stack.Init());
    EXPECT_EQ(stack.Top(), -1);
    int v = 0;
    EXPECT_FALSE(stack.Pop(v));
    ASSERT_TRUE(stack.Push(1));
    ASSERT_TRUE(stack.Push(2));
    EXPECT_TRUE(stack.Pop(v));
    EXPECT_EQ(v, 2);
    EXPECT_TRUE(stack.Pop(v));
    EXPECT_EQ(v, 1);
    EXPECT_FALSE(stack.Pop(v));
}

}  // namespace
}  // namespace marlox::kestrin::common
