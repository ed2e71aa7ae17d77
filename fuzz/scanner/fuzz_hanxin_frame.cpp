// A grey frame through the Han Xin decoder's decode-image entry.
// Input: byte 0 -> width 16..271, byte 1 -> height 16..271, the rest the pixels row by row
// (missing pixels are light).
#include "scanner/decode/DecoderApi.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace marlox::kestrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    int32_t width = 16 + data[0], height = 16 + data[1];
    std::vector<uint8_t> pixels(size_t(width) * size_t(height), 255);
    std::memcpy(pixels.data(), data + 2, std::min(pixels.size(), size - 2));

    const DecoderDescriptor* hanxin = HanXin2D_Decoder();
    void* handle = hanxin->create(0);
    HanXinDecodeOptions options{kHanXinOptionsTag};
    GrayImage image{kGrayImageTag, kPixelFormatGray8, 0, width, width, height, pixels.data()};
    DecodeResult* results = nullptr;
    int32_t count = 0;
    if (hanxin->decodeImage(handle, &options, &image, &results, &count) >= 0 &&
        results != nullptr) {
        volatile size_t length = std::strlen(reinterpret_cast<const char*>(results[0].text));
        (void)length;
        hanxin->freeResults(results, count);
    }
    hanxin->destroy(handle);
    return 0;
}
