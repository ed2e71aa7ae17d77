// Luma extraction of YUYV frames and recognising the scanner camera by its name.
#include "scanner/core/CameraCapture.h"

#include <gtest/gtest.h>

#include <numeric>

namespace marlox::kestrin {
namespace {

// The pattern i * 7 + (i >> 9) makes neighbouring bytes differ, so taking odd bytes or pairs would
// fail. Grey pixel i must be byte 2i, the luma of the YUYV pair.
TEST(ExtractLuma, TakesTheEvenBytesOfAFullFrame)
{
    detail::LibraryState state;
    CCameraCapture capture(state);
    std::vector<uint8_t> frame(640 * 480 * 2);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    ASSERT_TRUE(capture.ExtractLuma(frame.data(), 640, 480, frame.size()));
    const auto& grey = capture.Grey();
    for (size_t i = 0; i < 640 * 480; ++i)
        ASSERT_EQ(grey[i], frame[2 * i]) << i;
}

// 641 wide and 481 high are refused, as are zero, negative and 1280x720 sizes, although the buffer
// holds them. 1x1 with its 2 bytes is accepted, so 640x480 is the largest size taken.
TEST(ExtractLuma, RefusesSizesOutsideTheFrameLimits)
{
    detail::LibraryState state;
    CCameraCapture capture(state);
    std::vector<uint8_t> frame(1280 * 720 * 2, 0x55);
    struct Size {
        int w, h;
    };
    for (Size s : {Size{0, 480}, Size{640, 0}, Size{641, 480}, Size{640, 481}, Size{1280, 720},
                   Size{-1, 10}})
        EXPECT_FALSE(capture.ExtractLuma(frame.data(), s.w, s.h, frame.size()))
            << s.w << "x" << s.h;
    EXPECT_TRUE(capture.ExtractLuma(frame.data(), 1, 1, 2));
}

// The grey buffer persists between calls. A frame short of its size fills only what its bytes
// cover and zeroes the rest, and an overlong one is cut at width times height.
TEST(ExtractLuma, ShortAndOverlongFramesStayInsideTheImage)
{
    detail::LibraryState state;
    CCameraCapture capture(state);
    std::vector<uint8_t> full(320 * 240 * 2, 0xAA);
    ASSERT_TRUE(capture.ExtractLuma(full.data(), 320, 240, full.size()));

    // A frame cut short leaves no pixels of the previous frame behind.
    std::vector<uint8_t> half(320 * 120 * 2, 0x11);
    ASSERT_TRUE(capture.ExtractLuma(half.data(), 320, 240, half.size()));
    const auto& grey = capture.Grey();
    EXPECT_EQ(grey[320 * 120 - 1], 0x11);
    EXPECT_EQ(grey[320 * 120], 0);
    EXPECT_EQ(grey[320 * 240 - 1], 0);

    // A length far beyond the grey buffer copies only the image's pixels.
    std::vector<uint8_t> huge(kGreyBufferSize * 2 + 4096, 0x22);
    ASSERT_TRUE(capture.ExtractLuma(huge.data(), 640, 480, huge.size()));
    EXPECT_EQ(grey[640 * 480 - 1], 0x22);
    EXPECT_EQ(grey[640 * 480], 0x00);
}

// The name must contain vid_0ac8&pid_ca01 exactly, lower case, starting after its first character;
// pid_ca02 and the empty name do not match.
TEST(ScannerCamera, IsKnownByTheUsbIdsInItsName)
{
    struct Case {
        const char* name;
        bool scanner;
    };
    for (Case c :
         {Case{"v4l2:/dev/video2#usb#vid_0ac8&pid_ca01", true}, Case{"xvid_0ac8&pid_ca01", true},
          Case{"vid_0ac8&pid_ca01", false},                       // only after the first character
          Case{"v4l2:/dev/video0#usb#VID_0AC8&PID_CA01", false},  // exact case
          Case{"v4l2:/dev/video0#usb#vid_0ac8&pid_ca02", false}, Case{"", false}})
        EXPECT_EQ(IsScannerCamera(c.name), c.scanner) << c.name;
}

}  // namespace
}  // namespace marlox::kestrin
