// A grey frame through the 1-D decoder's decode-image entry.
// Input: byte 0 -> width 16..271, byte 1 -> height 16..271, byte 2 -> flags (bit 0: the rest is
// one row repeated on every row, as bars are; bits 1-3: Code 39 check, full ASCII, Interleaved
// 2 of 5 check), the rest the pixels (missing pixels are light).
#include "FrameFuzz.h"

using namespace marlox::kestrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int32_t width = 16 + data[0], height = 16 + data[1];
    const uint8_t flags = data[2];
    const uint8_t* rest = data + 3;
    const size_t restSize = size - 3;
    std::vector<uint8_t> pixels = fuzzing::FramePixels(width, height, rest, restSize);
    if ((flags & 1) != 0) {
        for (int32_t y = 1; y < height; ++y)
            std::memcpy(pixels.data() + size_t(y) * width, pixels.data(), size_t(width));
    }

    LinearDecodeOptions options{kLinearOptionsTag, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0};
    options.code39CheckCharacter = (flags >> 1) & 1;
    options.code39FullAscii = (flags >> 2) & 1;
    options.interleaved2of5CheckDigit = (flags >> 3) & 1;
    fuzzing::DecodeFrame(*Barcode1D_Decoder(), &options, width, height, pixels);
    return 0;
}
