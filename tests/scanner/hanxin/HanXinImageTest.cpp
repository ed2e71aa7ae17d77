// The image half of the Han Xin decoder: finder patterns, candidates, function information read
// from the image, and the module grids sampled from frames compared with zint's grids.
#include "scanner/decode/common/GreyImage.h"
#include "scanner/decode/hanxin/HanXinCandidates.h"
#include "scanner/decode/hanxin/HanXinFinder.h"
#include "scanner/decode/hanxin/HanXinImageReader.h"
#include "scanner/decode/hanxin/HanXinSampler.h"
#include "scanner/decode/hanxin/HanXinTables.h"
#include "tests/scanner/HanXinSymbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace marlox::kestrin::hanxin {
namespace {

using testing::QrDrawing;
using testing::QrModules;
using testing::QrPicture;

// Tests the image half of the Han Xin decoder on frames drawn from zint symbols. FrameOf draws a
// symbol, and Binarize thresholds the frame's own pixels, which the returned BinaryImage then
// views. FourCornerCandidate runs the finder scanner and HanXinFormCandidates over that image. The
// tests feed its candidate to ReadFunctionHalf, HanXinReadFunctionInfo or HanXinMapAndSample and
// compare the results with zint's modules. AlignmentOf supplies the version's alignment from the
// first level's table entry for sampling.
HanXinAlignment AlignmentOf(int32_t version)
{
    const HanXinVersionEntry entry = HanXinLookupVersion(version, 0);
    return {entry.size, entry.r, entry.k, entry.m};
}

QrModules Symbol(int32_t version, int32_t level = 1, const std::string& data = "HANXIN 12345")
{
    return testing::ZintHanXin({data, version, level});
}

// A frame that holds the symbol at `module` pixels per module with a quiet zone of 4.
QrPicture FrameOf(const QrModules& symbol, double module, double angle = 0, double tilt = 0)
{
    // Room for the symbol plus 12 modules, widened by 1.5 so a turned symbol still fits, since its
    // diagonal is about 1.41 times its side; version 1 (23 modules) at 4 pixels gives 35 * 4 * 1.5
    // + 16 = 226.
    const int side = int((symbol.size + 12) * module * 1.5) + 16;
    QrPicture frame = testing::BlankFrame(side, side, 220);
    QrDrawing d;
    d.moduleSize = module;
    d.centreX = side / 2.0;
    d.centreY = side / 2.0;
    d.angle = angle;
    d.tilt = tilt;
    testing::DrawQr(frame, symbol, d);
    return frame;
}

BinaryImage Binarize(QrPicture& frame)
{
    common::GreyRegion region{frame.pixels.data(), frame.width, frame.height, frame.width};
    // One block per 16 pixels each way; the dark and light values are written over the frame's
    // pixels.
    EXPECT_EQ(common::BinarizeByBlocks(region, frame.width / 16, frame.height / 16, kDark, kLight),
              0);
    // The image views the frame's pixels, so the frame must outlive it.
    return {frame.pixels.data(), frame.width, frame.height, frame.width};
}

// The first candidate with all four corners.
std::optional<HanXinCandidate> FourCornerCandidate(const BinaryImage& image)
{
    HanXinFinderScanner scanner(image);
    std::vector<common::Point> centres;
    // Locate gives the number of centres, -1 for none; fewer than four cannot yield a four-corner
    // candidate.
    if (scanner.Locate(centres) < 4)
        return std::nullopt;
    std::vector<HanXinCandidate> candidates;
    HanXinFormCandidates(image, centres, candidates);
    // Finder-like patterns in the data can make other four-corner candidates; the symbol's own
    // finders span the largest area.
    std::optional<HanXinCandidate> best;
    double bestArea = 0;
    for (const HanXinCandidate& c : candidates) {
        if (!(c.HasCorner(0) && c.HasCorner(1) && c.HasCorner(2) && c.HasCorner(3)))
            continue;
        // Shoelace sum: twice the signed area, positive or negative by turning direction; the
        // square (0,0), (10,0), (10,10), (0,10) gives 200.
        double area = 0;
        for (size_t i = 0; i < 4; ++i) {
            const common::Point p = c.corners[i], q = c.corners[(i + 1) % 4];
            area += double(p.x) * q.y - double(q.x) * p.y;
        }
        // Strict comparison, so a tie keeps the earlier candidate and a zero area is never chosen.
        if (std::abs(area) > bestArea) {
            bestArea = std::abs(area);
            best = c;
        }
    }
    return best;
}

int32_t Differences(const std::vector<uint8_t>& grid, const QrModules& symbol)
{
    int32_t wrong = 0;
    // Compares index by index, so the grid must be row-major and the same size as the symbol.
    for (size_t i = 0; i < grid.size(); ++i)
        wrong += grid[i] != symbol.modules[i] ? 1 : 0;
    return wrong;
}

TEST(HanXinFinder, FindsTheFourFinderCentres)
{
    const QrModules symbol = Symbol(3);
    QrPicture frame = FrameOf(symbol, 4);
    const BinaryImage image = Binarize(frame);
    HanXinFinderScanner scanner(image);
    std::vector<common::Point> centres;
    ASSERT_GE(scanner.Locate(centres), 4);
    // Block centres at modules (5, 5), (5, N-6), (N-6, N-6), (N-2, 1), half a module inside.
    const double origin = frame.width / 2.0 - symbol.size * 4 / 2.0;
    const int32_t n = symbol.size;
    // Pairs are (column, row); version 3 has n = 27, so the last centre is column 1, row 25.
    const std::pair<int32_t, int32_t> expected[4] = {
        {5, 5}, {n - 6, 5}, {n - 6, n - 6}, {1, n - 2}};
    for (const auto& [column, row] : expected) {
        const double x = origin + (column + 0.5) * 4, y = origin + (row + 0.5) * 4;
        EXPECT_TRUE(std::any_of(centres.begin(), centres.end(),
                                [&](const common::Point& p) {
                                    return std::abs(p.x - x) <= 1.5 && std::abs(p.y - y) <= 1.5;
                                }))
            << "finder at module column " << column << ", row " << row;
    }
}

TEST(HanXinFinder, EmptyAndFlatFramesGiveNoHits)
{
    QrPicture flat = testing::BlankFrame(640, 480, 200);
    const BinaryImage image = Binarize(flat);
    HanXinFinderScanner scanner(image);
    std::vector<common::Point> centres;
    // A flat frame yields -1 and leaves the centres empty.
    EXPECT_EQ(scanner.Locate(centres), -1);
    EXPECT_TRUE(centres.empty());
}

TEST(HanXinCandidates, FourFindersMakeOneOrientedCandidate)
{
    const QrModules symbol = Symbol(2);
    // The right angles check every orientation; 33 degrees checks one that is not axis-aligned.
    for (double angle : {0.0, 90.0, 180.0, 270.0, 33.0}) {
        QrPicture frame = FrameOf(symbol, 4, angle);
        const BinaryImage image = Binarize(frame);
        std::optional<HanXinCandidate> c = FourCornerCandidate(image);
        ASSERT_TRUE(c) << angle;
        // Corner 3 is the reversed finder; the corners turn clockwise.
        EXPECT_FALSE(RingsOutwardTest(image, c->corners[3], c->corners[0])) << angle;
        EXPECT_TRUE(RingsOutwardTest(image, c->corners[0], c->corners[1])) << angle;
        for (const HanXinSide& s : c->sides)
            EXPECT_TRUE(s.Measured()) << angle;
        EXPECT_NEAR(c->moduleSizes[0], 4, 0.6) << angle;
    }
}

// A finder pattern of `module` pixels a module with its block centre at (cx, cy); the rings lie
// toward the left (or the right when `ringsRight`) and upward.
void DrawFinder(std::vector<uint8_t>& pixels, int32_t width, int32_t cx, int32_t cy, int32_t module,
                bool ringsRight)
{
    // Module (row, column) of a 7 x 7 upper-left finder: block rows and columns 4 to 6.
    auto dark = [](int32_t r, int32_t c) {
        // Row or column 0 is the dark outer ring; 1 is light; 2 is dark only inside, for example
        // (2,5) dark but (2,1) light; 3 is light; 4 to 6 form the block.
        if (r == 0 || c == 0)
            return true;
        if (r == 1 || c == 1)
            return false;
        if (r == 2 || c == 2)
            return r >= 2 && c >= 2;
        if (r == 3 || c == 3)
            return false;
        return true;
    };
    for (int32_t r = 0; r < 7; ++r)
        for (int32_t c = 0; c < 7; ++c) {
            if (!dark(r, c))
                continue;
            // Mirroring the column and shifting by 4 modules keeps the block centred on cx: for c
            // = 5, column 1, left = cx - 12 - 1 + 12 = cx - 1 at 3 pixels a module.
            const int32_t column = ringsRight ? 6 - c : c;
            const int32_t left =
                cx + (column - 5) * module - module / 2 + (ringsRight ? 4 * module : 0);
            const int32_t top = cy + (r - 5) * module - module / 2;
            // Pixels are written without bounds checks, so the caller keeps the whole finder
            // inside the image.
            for (int32_t y = top; y < top + module; ++y)
                for (int32_t x = left; x < left + module; ++x)
                    pixels[size_t(y) * size_t(width) + size_t(x)] = kDark;
        }
}

TEST(HanXinCandidates, TwoCentresMustLieThirtyPixelsApart)
{
    // 29 pixels must form no candidate and 30 must form one; nothing else changes between the two
    // runs.
    for (const auto& [distance, formed] : {std::pair{29, false}, std::pair{30, true}}) {
        const int32_t width = 160, height = 100, module = 3;
        std::vector<uint8_t> pixels(size_t(width) * size_t(height), kLight);
        const common::Point left{50, 50}, right{50 + distance, 50};
        DrawFinder(pixels, width, left.x, left.y, module, false);
        DrawFinder(pixels, width, right.x, right.y, module, true);
        const BinaryImage image{pixels.data(), width, height, width};
        // Both finders pass the ring test, so only the distance decides.
        ASSERT_TRUE(RingsOutwardTest(image, left, right)) << distance;
        ASSERT_TRUE(RingsOutwardTest(image, right, left)) << distance;
        std::vector<HanXinCandidate> candidates;
        HanXinFormCandidates(image, {left, right}, candidates);
        EXPECT_EQ(!candidates.empty(), formed) << distance;
        for (const HanXinCandidate& c : candidates)
            EXPECT_TRUE(c.sides[0].Measured() || c.sides[1].Measured()) << distance;
    }
}

TEST(HanXinCandidates, FunctionInformationHalvesMatchTheSymbol)
{
    const QrModules symbol = Symbol(7, 2);
    QrPicture frame = FrameOf(symbol, 3.5, 20);
    const BinaryImage image = Binarize(frame);
    std::optional<HanXinCandidate> c = FourCornerCandidate(image);
    ASSERT_TRUE(c);
    const int32_t n = symbol.size;
    // Module positions of the 17 bits of each half (row, column).
    auto position = [n](int32_t corner, int32_t i) -> std::pair<int32_t, int32_t> {
        switch (corner) {
        case 0:
            // Bits 0 to 8 run along row 8 and bits 9 to 16 go up column 8: i = 9 is (7, 8) and i =
            // 16 is (0, 8).
            return i < 9 ? std::pair{8, i} : std::pair{16 - i, 8};
        case 1:
            return i < 9 ? std::pair{i, n - 9} : std::pair{8, n - 8 + (i - 9)};
        case 2:
            return i < 9 ? std::pair{n - 9, n - 1 - i} : std::pair{n - 8 + (i - 9), n - 9};
        default:
            return i < 9 ? std::pair{n - 1 - i, 8} : std::pair{n - 9, 7 - (i - 9)};
        }
    };
    for (int32_t corner = 0; corner < 4; ++corner) {
        std::array<uint8_t, 17> half;
        ASSERT_TRUE(ReadFunctionHalf(image, *c, corner, half)) << corner;
        for (int32_t i = 0; i < 17; ++i) {
            auto [row, column] = position(corner, i);
            // The image bit must equal zint's module at that position, dark as 1.
            EXPECT_EQ(half[size_t(i)], symbol.at(row, column) ? 1 : 0)
                << "corner " << corner << " bit " << i;
        }
    }
}

struct GridCase {
    int32_t version;
    double module;
    double angle;
    double tilt;
};

class HanXinSampledGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(HanXinSampledGrid, EqualsZintsGrid)
{
    const GridCase& g = GetParam();
    const QrModules symbol = Symbol(g.version, 2);
    QrPicture frame = FrameOf(symbol, g.module, g.angle, g.tilt);
    const BinaryImage image = Binarize(frame);
    std::optional<HanXinCandidate> c = FourCornerCandidate(image);
    ASSERT_TRUE(c);
    std::vector<common::Point> map;
    std::vector<uint8_t> grid;
    const std::optional<HanXinFunctionInfo> info = HanXinReadFunctionInfo(image, *c);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, g.version);
    // The level read is zero-based, so the requested level 2 reads as 1.
    EXPECT_EQ(info->level, 1);
    ASSERT_TRUE(HanXinMapAndSample(image, *c, AlignmentOf(g.version), HanXinMapStart::UpperRight,
                                   map, grid));
    // Clean frames sample exactly; a turned or tilted frame at 3 pixels a module may lose a few
    // modules on grey edge pixels, well within what error correction repairs.
    EXPECT_LE(Differences(grid, symbol),
              g.angle == 0 && g.tilt == 0 ? 0 : int32_t(grid.size()) / 100);
}

// Clean frames cover versions 1 to 84 at 3 or 4 pixels; the rest add turns up to 45 degrees and
// tilts up to 0.15.
INSTANTIATE_TEST_SUITE_P(Versions, HanXinSampledGrid,
                         ::testing::Values(GridCase{1, 4, 0, 0}, GridCase{2, 4, 0, 0},
                                           GridCase{3, 3, 0, 0}, GridCase{4, 4, 0, 0},
                                           GridCase{5, 3, 0, 0}, GridCase{11, 3, 0, 0},
                                           GridCase{20, 3, 0, 0}, GridCase{40, 3, 0, 0},
                                           GridCase{60, 3, 0, 0}, GridCase{84, 3, 0, 0},
                                           GridCase{2, 4, 10, 0}, GridCase{3, 3, 45, 0},
                                           GridCase{5, 3, 15, 0.1}, GridCase{11, 3, 5, 0},
                                           GridCase{40, 3.5, 20, 0.15}, GridCase{84, 3, 3, 0}));

}  // namespace
}  // namespace marlox::kestrin::hanxin
