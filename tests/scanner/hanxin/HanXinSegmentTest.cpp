// The Han Xin segment detector, the line search built on it and the anchor refinement.
#include "scanner/decode/hanxin/HanXinSegmentDetector.h"

#include <gtest/gtest.h>

#include <vector>

namespace marlox::kestrin::hanxin {
namespace {

// A light picture with dark rectangles (left, top, right, bottom inclusive).
struct Picture {
    int32_t width;
    int32_t height;
    std::vector<uint8_t> pixels;

    // Every pixel starts as kLight, and the width and height are widened to size_t before
    // multiplying so the pixel count cannot overflow int32_t.
    Picture(int32_t w, int32_t h) : width(w), height(h), pixels(size_t(w) * size_t(h), kLight) {}
    // Both corners are inclusive and nothing is clipped, so callers must keep the rectangle inside
    // the picture.
    void Dark(int32_t left, int32_t top, int32_t right, int32_t bottom)
    {
        for (int32_t y = top; y <= bottom; ++y)
            for (int32_t x = left; x <= right; ++x)
                pixels[size_t(y) * size_t(width) + size_t(x)] = kDark;
    }
    // The width goes in twice, as in the direct detector calls below, since the rows are packed
    // with no padding.
    BinaryImage Image() const { return {pixels.data(), width, height, width}; }
};

// Both length limits take the same value and every other field keeps its default, so one number
// sets how short a segment may be.
HanXinSegmentSettings Settings(int32_t minLength)
{
    HanXinSegmentSettings s;
    s.minExtent = minLength;
    s.minLength = minLength;
    return s;
}

// The band covers rows 10 to 14 across the full width, so its two edges lie between rows 9 and 10
// and between rows 14 and 15, and both must land in list 1 with nothing in the other three lists.
TEST(HanXinSegmentDetector, ADarkBandGivesItsTwoHorizontalEdges)
{
    Picture p(60, 30);
    p.Dark(0, 10, 59, 14);
    const HanXinSegmentLists lists =
        HanXinSegmentDetector(p.pixels.data(), p.width, p.height, p.width, Settings(20));
    ASSERT_EQ(lists[1].size(), 2u);
    EXPECT_TRUE(lists[0].empty());
    EXPECT_TRUE(lists[2].empty());
    EXPECT_TRUE(lists[3].empty());
    for (const HanXinLineSegment& s : lists[1]) {
        // Each edge spans the full 60 columns, so at least 50 of them must survive as one segment.
        EXPECT_GE(s.Length(), 50);
        // The light side lies to the right of start -> end.
        const double cross = (s.end.x - s.start.x) * s.gy - (s.end.y - s.start.y) * s.gx;
        EXPECT_GT(cross, 0);
        // A negative gy marks the band's top edge.
        const bool upper = s.gy < 0;
        // Of two equal gradients across an edge the one below is kept.
        EXPECT_EQ(s.start.y, upper ? 10 : 15);
    }
}

TEST(HanXinSegmentDetector, DropsShortAndFlatInput)
{
    struct Case {
        const char* name;
        int32_t barLength;
        int32_t minLength;
        size_t expected;
    };
    // The bar runs from column 5, so a length of 40 covers columns 5 to 44 and clears the minimum
    // of 20, while 12 columns fall short; with no bar at all there is no edge to find.
    const Case cases[] = {
        {"bar longer than the minimum", 40, 20, 2},
        {"bar shorter than the minimum", 12, 20, 0},
        {"flat window", 0, 4, 0},
    };
    for (const Case& c : cases) {
        Picture p(60, 30);
        if (c.barLength > 0)
            p.Dark(5, 10, 5 + c.barLength - 1, 14);
        const HanXinSegmentLists lists = HanXinSegmentDetector(p.pixels.data(), p.width, p.height,
                                                               p.width, Settings(c.minLength));
        EXPECT_EQ(lists[1].size(), c.expected) << c.name;
    }
    // Null pixels must give empty lists rather than a read.
    EXPECT_TRUE(HanXinSegmentDetector(nullptr, 10, 10, 10, Settings(4))[0].empty());
}

// The band covers columns 20 to 180 and rows 40 to 42; the last argument picks which side must be
// light, so the same band yields the edge at 42.5 below it or at 39.5 above it.
TEST(HanXinLineSearch, TakesTheEdgeWhoseLightSideIsAsked)
{
    // A dark line from row 40 to row 42: its lower edge lies between rows 42 and 43.
    Picture p(200, 100);
    p.Dark(20, 40, 180, 42);
    const BinaryImage image = p.Image();
    HanXinLine line;
    ASSERT_TRUE(HanXinLineSearch(image, {40, 42}, {1, 0}, 60, {0, 1}, line));
    EXPECT_NEAR(line.a.y, 42.5, 0.01);
    EXPECT_NEAR(line.b.y, 42.5, 0.01);
    ASSERT_TRUE(HanXinLineSearch(image, {40, 40}, {1, 0}, 60, {0, -1}, line));
    EXPECT_NEAR(line.a.y, 39.5, 0.01);
    // Across the line nothing runs along the search direction.
    EXPECT_FALSE(HanXinLineSearch(image, {100, 20}, {0, 1}, 60, {1, 0}, line));
}

TEST(HanXinRefineAnchor, EdgeCases)
{
    Picture p(120, 120);
    p.Dark(60, 60, 63, 63);  // one module of 4 pixels
    p.Dark(20, 20, 31, 23);  // three modules wide
    p.Dark(33, 22, 36, 25);  // one module beside the wide blob
    const BinaryImage image = p.Image();
    // Builds a horizontal and a vertical line, each 20 pixels long, crossing at (x, y).
    auto lines = [](double x, double y) {
        return std::pair{HanXinLine{{x - 10, y}, {x + 10, y}},
                         HanXinLine{{x, y - 10}, {x, y + 10}}};
    };
    struct Case {
        const char* name;
        double x, y;
        int32_t moduleSize;
        int32_t kind;
        int32_t code;
        common::Point refined;
    };
    // The wide blob spans columns 20 to 31, 12 pixels or three modules of 4, so the refinement
    // passes it and takes the one-module blob at columns 33 to 36; kinds 0 and 4 and a module size
    // of 1 are refused before any search.
    const Case cases[] = {
        {"module near the crossing", 58, 58, 4, 1, kRefineOk, {62, 62}},
        {"wide blob skipped for the next ring", 29, 22, 4, 2, kRefineOk, {35, 24}},
        {"nothing within reach", 100, 100, 4, 3, kRefineNoBlob, {}},
        {"crossing outside the image", 130, 50, 4, 1, kRefineOutside, {}},
        {"job kind 0", 58, 58, 4, 0, kRefineBadArgument, {}},
        {"job kind 4", 58, 58, 4, 4, kRefineBadArgument, {}},
        {"module size 1", 58, 58, 1, 1, kRefineBadArgument, {}},
    };
    for (const Case& c : cases) {
        auto [first, second] = lines(c.x, c.y);
        // Starts at (-1, -1) but is compared only when the call reports kRefineOk.
        common::Point refined{-1, -1};
        EXPECT_EQ(HanXinRefineAnchor(image, first, second, c.moduleSize, c.kind, refined), c.code)
            << c.name;
        if (c.code == kRefineOk) {
            EXPECT_EQ(refined, c.refined) << c.name;
        }
    }
    // Two parallel horizontal lines never cross, so there is no crossing to refine.
    const HanXinLine flat{{0, 10}, {50, 10}}, parallel{{0, 20}, {50, 20}};
    common::Point refined;
    EXPECT_EQ(HanXinRefineAnchor(image, flat, parallel, 4, 1, refined), common::kDegenerate);
}

}  // namespace
}  // namespace marlox::kestrin::hanxin
