// A grey frame through the Han Xin decoder's decode-image entry.
// Input: a grey frame as fuzzing::ReadGreyFrame reads it.
#include "FrameFuzz.h"

using namespace marlox::kestrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (auto frame = fuzzing::ReadGreyFrame(data, size)) {
        HanXinDecodeOptions options{kHanXinOptionsTag};
        fuzzing::DecodeFrame(*HanXin2D_Decoder(), &options, frame->width, frame->height,
                             frame->pixels);
    }
    return 0;
}
