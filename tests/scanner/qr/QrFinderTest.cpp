// The finder-pattern search on binary images: where a pattern lies against the frame's edges and
// the 64-pixel words the scans work in, both colours from one scan, and the runs the scan refuses.
#include "scanner/decode/qr/QrFinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace marlox::kestrin::qr {
namespace {

// A light binary image with one finder pattern of `module` pixels a module whose top-left corner
// is at (left, top); parts outside the image are cut off.
std::vector<uint8_t> ImageWithFinder(int32_t width, int32_t height, int32_t left, int32_t top,
                                     int32_t module)
{
    std::vector<uint8_t> image(size_t(width) * size_t(height), kLight);
    for (int32_t my = 0; my < 7; ++my)
        for (int32_t mx = 0; mx < 7; ++mx) {
            const bool ring = mx == 0 || my == 0 || mx == 6 || my == 6;
            const bool core = mx >= 2 && mx <= 4 && my >= 2 && my <= 4;
            if (!ring && !core)
                continue;
            for (int32_t y = top + my * module; y < top + (my + 1) * module; ++y)
                for (int32_t x = left + mx * module; x < left + (mx + 1) * module; ++x)
                    if (x >= 0 && y >= 0 && x < width && y < height)
                        image[size_t(y) * size_t(width) + size_t(x)] = kDark;
        }
    return image;
}

TEST(QrFinderSearch, PatternAnywhereAgainstEdgesAndWordBoundaries)
{
    struct Case {
        int32_t width, height, left, top, module;
    };
    const Case cases[] = {
        {130, 70, 0, 0, 3},      // touching the top-left corner
        {130, 70, 109, 49, 3},   // touching the bottom-right corner
        {130, 70, 40, 20, 3},    // the core across pixel 64
        {130, 70, 53, 20, 3},    // the outer ring across pixel 64
        {64, 64, 43, 10, 3},     // a width of one word, the ring on its last pixel
        {65, 90, 44, 69, 3},     // one pixel past a word
        {200, 150, 100, 60, 7},  // large modules across pixel 128
        {61, 61, 20, 3, 2},      // a width that is no multiple of 8
    };
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                  " at " + std::to_string(c.left) + "," + std::to_string(c.top);
        std::vector<uint8_t> image = ImageWithFinder(c.width, c.height, c.left, c.top, c.module);
        std::vector<QrFinderCandidate> candidates;
        ASSERT_EQ(FindFinderCandidates(image.data(), c.width, c.height, c.width, candidates), 1)
            << label;
        // The core's centroid: the middle of the pattern.
        EXPECT_EQ(candidates[0].x256, c.left * 256 + 7 * c.module * 128 - 128) << label;
        EXPECT_EQ(candidates[0].y256, c.top * 256 + 7 * c.module * 128 - 128) << label;
    }
}

TEST(QrFinderSearch, StrideBeyondTheWidthIsSkipped)
{
    // Dark bytes in the padding of each row must not join the runs of the row.
    const int32_t width = 70, height = 70, stride = 80;
    std::vector<uint8_t> tight = ImageWithFinder(width, height, 50, 10, 3);
    std::vector<uint8_t> padded(size_t(stride) * size_t(height), kDark);
    for (int32_t y = 0; y < height; ++y)
        std::copy_n(&tight[size_t(y) * size_t(width)], width, &padded[size_t(y) * size_t(stride)]);
    std::vector<QrFinderCandidate> candidates;
    ASSERT_EQ(FindFinderCandidates(padded.data(), width, height, stride, candidates), 1);
    EXPECT_EQ(candidates[0].x256, 50 * 256 + 21 * 128 - 128);
}

// Finders of both colours among coarse clutter: the search for the light-on-dark ones from the one
// scan of the image finds what a search of the reversed image finds, candidate for candidate.
TEST(QrFinderSearch, BothColoursFromOneScan)
{
    const int32_t width = 300, height = 200;
    std::mt19937 random(11);
    for (int32_t trial = 0; trial < 4; ++trial) {
        std::vector<uint8_t> image(size_t(width) * size_t(height), kLight);
        std::uniform_int_distribution<int32_t> x(0, width - 1), y(0, height - 1), size(1, 6);
        for (int32_t i = 0; i < 400; ++i) {  // blocks of clutter, some of them finder-like
            const int32_t left = x(random), top = y(random), w = size(random), h = size(random);
            for (int32_t yy = top; yy < std::min(height, top + h); ++yy)
                for (int32_t xx = left; xx < std::min(width, left + w); ++xx)
                    image[size_t(yy) * size_t(width) + size_t(xx)] = kDark;
        }
        auto finder = [&](int32_t left, int32_t top, int32_t module, bool lightOnDark) {
            const std::vector<uint8_t> one = ImageWithFinder(width, height, left, top, module);
            for (int32_t yy = top - module; yy < top + 8 * module; ++yy)
                for (int32_t xx = left - module; xx < left + 8 * module; ++xx) {
                    const size_t at = size_t(yy) * size_t(width) + size_t(xx);
                    const bool dark = one[at] == kDark;
                    image[at] = dark != lightOnDark ? kDark : kLight;
                }
        };
        finder(10 + 5 * trial, 10, 3, false);
        finder(150, 20 + 7 * trial, 4, true);
        finder(40, 110, 3 + trial % 2, true);
        finder(200, 120, 5, false);

        std::vector<uint8_t> reversed(image);
        for (uint8_t& pixel : reversed)
            pixel = uint8_t(255 - pixel);
        QrFinderSearch search(image.data(), width, height, width);
        for (bool lightOnDark : {false, true}) {
            const std::vector<uint8_t>& binary = lightOnDark ? reversed : image;
            std::vector<QrFinderCandidate> alone, shared;
            const int32_t count = FindFinderCandidates(binary.data(), width, height, width, alone);
            ASSERT_EQ(search.Find(binary.data(), lightOnDark, shared), count) << trial;
            EXPECT_GE(count, 2) << trial;
            for (size_t i = 0; i < shared.size(); ++i) {
                EXPECT_EQ(shared[i].x256, alone[i].x256) << trial << " " << i;
                EXPECT_EQ(shared[i].y256, alone[i].y256) << trial << " " << i;
                EXPECT_EQ(shared[i].weight, alone[i].weight) << trial << " " << i;
            }
        }
    }
}

// Runs whose core is no wider than the outer dark runs or out of proportion to the outer pairs of
// dark and light runs, or patterns of at most 7 pixels, are refused at the scan; finders whose
// dark runs blur or the threshold thickened keep those proportions and are found.
TEST(QrFinderSearch, ThickenedFindersAndOnePixelModules)
{
    const int32_t width = 120, height = 100;
    // Squares of `ring` (dark), `gap` (light) and a dark core of `core` pixels a side at (20, 20),
    // and a true finder at (70, 40).
    auto image = [&](int32_t ring, int32_t gap, int32_t core, int32_t module) {
        std::vector<uint8_t> out = ImageWithFinder(width, height, 70, 40, module);
        const int32_t side = 2 * ring + 2 * gap + core;
        for (int32_t y = 0; y < side; ++y)
            for (int32_t x = 0; x < side; ++x) {
                const int32_t depth = std::min({x, y, side - 1 - x, side - 1 - y});
                if (depth < ring || depth >= ring + gap)
                    out[size_t(20 + y) * size_t(width) + size_t(20 + x)] = kDark;
            }
        return out;
    };
    struct Case {
        int32_t ring, gap, core, module, found;
    };
    const Case cases[] = {
        {2, 2, 6, 3, 2},  // 1:1:3:1:1 at two pixels a module: both
        {3, 1, 7, 3, 2},  // dark runs thickened by half a module: both
        {4, 1, 6, 3, 2},  // a core only a little wider than the ring: both
        {2, 2, 6, 1, 1},  // the true finder at one pixel a module is not one
        {1, 1, 8, 3, 1},  // a core more than three times its ring and gap is no finder's
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> binary = image(c.ring, c.gap, c.core, c.module);
        std::vector<QrFinderCandidate> candidates;
        const int32_t count = FindFinderCandidates(binary.data(), width, height, width, candidates);
        EXPECT_EQ(std::max(count, 0), c.found)
            << c.ring << ":" << c.gap << ":" << c.core << " at " << c.module;
    }
}

}  // namespace
}  // namespace marlox::kestrin::qr
