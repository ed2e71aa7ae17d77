// The finder-pattern search on binary images: where a pattern lies against the frame's edges and
// the 64-pixel words the scans work in.
#include "scanner/decode/qr/QrFinder.h"

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace marlox::kestrin::qr
