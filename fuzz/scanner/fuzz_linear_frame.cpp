// A grey frame through the 1-D decoder's decode-image entry.
// Input: byte 0 -> width 16..271, byte 1 -> height 16..271, byte 2 -> flags (bit 0: the rest is
// one row repeated on every row, as bars are; bits 1-3: Code 39 check, full ASCII, Interleaved
// 2 of 5 check), the rest the pixels (missing pixels are light).
#include "scanner/decode/DecoderApi.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace marlox::kestrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int32_t width = 16 + data[0], height = 16 + data[1];
    const uint8_t flags = data[2];
    const uint8_t* rest = data + 3;
    const size_t restSize = size - 3;
    std::vector<uint8_t> pixels(size_t(width) * size_t(height), 255);
    if ((flags & 1) != 0) {
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(pixels.data() + size_t(y) * width, rest, std::min(size_t(width), restSize));
    } else {
        std::memcpy(pixels.data(), rest, std::min(pixels.size(), restSize));
    }

    LinearDecodeOptions options{kLinearOptionsTag, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0};
    options.code39CheckCharacter = (flags >> 1) & 1;
    options.code39FullAscii = (flags >> 2) & 1;
    options.interleaved2of5CheckDigit = (flags >> 3) & 1;
    const DecoderDescriptor* linear = Barcode1D_Decoder();
    void* handle = linear->create(0);
    GrayImage image{kGrayImageTag, kPixelFormatGray8, 0, width, width, height, pixels.data()};
    DecodeResult* results = nullptr;
    if (linear->decodeImage(handle, &options, &image, &results, nullptr) >= 0 &&
        results != nullptr) {
        volatile size_t length = std::strlen(reinterpret_cast<const char*>(results[0].text));
        (void)length;
        linear->freeResults(results, 1);
    }
    linear->destroy(handle);
    return 0;
}
