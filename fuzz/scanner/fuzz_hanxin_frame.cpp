// A grey frame through the Han Xin decoder's decode-image entry.
// Input: byte 0 -> width 16..271, byte 1 -> height 16..271, the rest the pixels row by row
// (missing pixels are light).
#include "FrameFuzz.h"

using namespace marlox::kestrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int32_t width = 16 + data[0], height = 16 + data[1];
    std::vector<uint8_t> pixels = fuzzing::FramePixels(width, height, data + 2, size - 2);
    HanXinDecodeOptions options{kHanXinOptionsTag};
    fuzzing::DecodeFrame(*HanXin2D_Decoder(), &options, width, height, pixels);
    return 0;
}
