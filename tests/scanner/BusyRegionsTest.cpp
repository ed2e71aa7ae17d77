// Where the DataMatrix reader looks: clusters of high-contrast cells.
#include "TestSupport.h"

#include "scanner/decode/datamatrix/BusyRegions.h"
#include "scanner/decode/datamatrix/RegionLook.h"

#include <gtest/gtest.h>

namespace marlox::kestrin {
namespace {

using detail::CellRanges;
using detail::FindBusyRegions;
using detail::LookAt;
using detail::MeasureCells;
using detail::Region;
using testing::Frame;
using testing::GreyPicture;
using testing::RenderDataMatrix;

void Fill(GreyPicture& picture, int left, int top, int width, int height, uint8_t value)
{
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            picture.pixels[size_t(y) * picture.width + x] = value;
}

TEST(BusyRegions, FlatOrFaintPicturesHaveNone)
{
    GreyPicture frame = Frame(640, 480);
    EXPECT_TRUE(FindBusyRegions(frame.pixels.data(), 640, 480, 640, 1).empty());
    // Contrast just below what makes a cell busy.
    for (size_t i = 0; i < frame.pixels.size(); ++i)
        frame.pixels[i] = (i / 3) % 2 ? 200 : 200 - (detail::kBusyCellContrast - 1);
    EXPECT_TRUE(FindBusyRegions(frame.pixels.data(), 640, 480, 640, 1).empty());
}

TEST(BusyRegions, EachClusterGetsItsCellsAndAQuietZoneLargestFirst)
{
    GreyPicture frame = Frame(640, 480);
    Fill(frame, 100, 100, 40, 40, 0);   // busy cells cover 96..143 both ways
    Fill(frame, 400, 300, 100, 60, 0);  // an edge on a cell border also makes the cell before it
                                        // busy: 392..503, 296..359
    Fill(frame, 620, 470, 1, 1, 0);     // one busy cell: too small for any symbol
    auto regions = FindBusyRegions(frame.pixels.data(), 640, 480, 640, 1);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].left, 384);
    EXPECT_EQ(regions[0].top, 288);
    EXPECT_EQ(regions[0].width, 128);
    EXPECT_EQ(regions[0].height, 80);
    EXPECT_EQ(regions[1].left, 88);
    EXPECT_EQ(regions[1].top, 88);
    EXPECT_EQ(regions[1].width, 64);
    EXPECT_EQ(regions[1].height, 64);
}

TEST(BusyRegions, OneFlatCellBetweenMarksJoinsThemOnlyWhenAllowed)
{
    GreyPicture frame = Frame(160, 64);
    Fill(frame, 20, 20, 20, 20, 0);  // busy cells 2 to 4 across
    Fill(frame, 52, 20, 20, 20, 0);  // busy cells 6 to 8: cell 5 between them is flat
    EXPECT_EQ(FindBusyRegions(frame.pixels.data(), 160, 64, 160, 1).size(), 1u);
    EXPECT_EQ(FindBusyRegions(frame.pixels.data(), 160, 64, 160, 0).size(), 2u);
}

TEST(BusyRegions, RegionsAtTheEdgeStayInsideThePicture)
{
    // 100 x 50 pixels with a row stride of 128: the padding must not count.
    GreyPicture picture{128, 50, std::vector<uint8_t>(128 * 50, 255)};
    Fill(picture, 0, 0, 20, 20, 0);
    Fill(picture, 100, 0, 28, 50, 0);
    auto regions = FindBusyRegions(picture.pixels.data(), 100, 50, 128, 1);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].left, 0);
    EXPECT_EQ(regions[0].top, 0);
    EXPECT_EQ(regions[0].width, 32);
    EXPECT_EQ(regions[0].height, 32);
}

TEST(BusyRegions, SearchInsideARegionFindsWhatItsCropAloneGives)
{
    // Marks in two groups two flat cells apart, and a mark outside the region searched.
    GreyPicture frame = Frame(320, 240);
    Fill(frame, 40, 40, 30, 20, 0);
    Fill(frame, 96, 40, 20, 50, 0);
    Fill(frame, 200, 150, 40, 40, 0);
    const CellRanges cells = MeasureCells(frame.pixels.data(), 320, 240, 320);
    const Region within{32, 32, 96, 72};
    auto inside = FindBusyRegions(cells, within, 0);
    auto alone = FindBusyRegions(frame.pixels.data() + 32 * 320 + 32, 96, 72, 320, 0);
    ASSERT_EQ(inside.size(), 2u);
    ASSERT_EQ(alone.size(), inside.size());
    for (size_t i = 0; i < inside.size(); ++i) {
        EXPECT_EQ(inside[i].left, alone[i].left + 32) << i;
        EXPECT_EQ(inside[i].top, alone[i].top + 32) << i;
        EXPECT_EQ(inside[i].width, alone[i].width) << i;
        EXPECT_EQ(inside[i].height, alone[i].height) << i;
    }
}

// How a region looks: thin strokes, a solid patch and a symbol each in a frame of their own.
TEST(RegionLook, TellsThinMarksAndSolidAreasFromModules)
{
    const Region region{16, 16, 96, 96};
    GreyPicture strokes = Frame(128, 128);
    for (int y = 24; y < 104; y += 6)
        for (int x = 24; x < 104; x += 4)
            Fill(strokes, x, y, 1, 4, 0);
    GreyPicture patch = Frame(128, 128);
    Fill(patch, 24, 24, 80, 80, 60);
    GreyPicture symbol = RenderDataMatrix("LOOK-0042", 4);
    GreyPicture framed = Frame(128, 128, &symbol, 24, 24);

    auto look = [&](const GreyPicture& picture) {
        return LookAt(picture.pixels.data(), 128,
                      MeasureCells(picture.pixels.data(), 128, 128, 128), region);
    };
    const detail::RegionLook thin = look(strokes), solid = look(patch), modules = look(framed);
    EXPECT_LT(thin.darkBlockShare, 0.15);
    EXPECT_LT(thin.moduleCells, 3);
    EXPECT_GT(solid.darkBlockShare, 0.88);
    EXPECT_LT(solid.moduleCells, 3);  // a corner at most
    EXPECT_GT(modules.darkBlockShare, 0.15);
    EXPECT_LT(modules.darkBlockShare, 0.88);
    EXPECT_GE(modules.moduleCells, 9);
}

}  // namespace
}  // namespace marlox::kestrin
