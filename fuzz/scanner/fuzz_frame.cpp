// A camera frame through the frame path's luma extraction, the DataMatrix wrapper and the
// decoder's every-symbol call.
// Input: byte 0 -> width 1..160, byte 1 -> height 1..120, the rest the YUYV frame bytes
// (any length, as a camera may deliver them).
#include "scanner/core/CameraCapture.h"
#include "scanner/decode/FrameWrappers.h"
#include "scanner/decode/datamatrix/DataMatrixDecoder.h"

#include <cstdlib>
#include <cstring>

using namespace marlox::kestrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static detail::LibraryState state;
    static CCameraCapture capture(state);
    static bool configured = [] {
        // A short limit keeps the fuzzer fast on frames that are busy all over.
        DataMatrixDecodeOptions options{kDataMatrixOptionsTag, 20};
        return DataMatrix2D_Decoder()->setDefaultOptions(&options) == 0;
    }();
    if (!configured || size < 2)
        return 0;
    int32_t width = 1 + data[0] % 160;
    int32_t height = 1 + data[1] % 120;
    if (!capture.ExtractLuma(data + 2, width, height, size - 2))
        return 0;
    std::vector<uint8_t> grey(capture.Grey().begin(),
                              capture.Grey().begin() + size_t(width) * height);
    char* text = nullptr;
    if (DecodeDataMatrixFrame(grey.data(), width, height, &text) == 1 && text != nullptr) {
        volatile size_t length = std::strlen(text);
        (void)length;
    }
    std::free(text);

    const DecoderDescriptor* decoder = DataMatrix2D_Decoder();
    GrayImage image{kGrayImageTag, kPixelFormatGray8, 0, width, width, height, grey.data()};
    DecodeResult* results = nullptr;
    int32_t count = 0;
    if (decoder->decodeImage(decoder->create(0), nullptr, &image, &results, &count) >= 0)
        decoder->freeResults(results, count);
    return 0;
}
