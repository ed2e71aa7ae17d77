// The frame path's only way into the decoders: one call per decoder and frame.
//
// Each wrapper takes an 8-bit grey frame (stride = width), runs the decoder through its
// descriptor and returns 1 when the decode succeeded, else 0. On success with a text, *text
// receives a copy of the first result's bytes followed by a zero byte, allocated with malloc
// and owned by the caller (free it with std::free); without a text *text is left alone.
// The Han Xin decoder changes the pixels in place (it binarises them).
#pragma once

#include <cstdint>

namespace marlox::kestrin {

int DecodeBarcodeFrame(uint8_t* pixels, int32_t width, int32_t height, char** text);
int DecodeQrFrame(uint8_t* pixels, int32_t width, int32_t height, char** text);
int DecodeHanXinFrame(uint8_t* pixels, int32_t width, int32_t height, char** text);
int DecodeDataMatrixFrame(uint8_t* pixels, int32_t width, int32_t height, char** text);
// The DataMatrix wrapper with a search time of its own rather than the decoder's default.
int DecodeDataMatrixFrameWithin(int32_t timeLimitMs, uint8_t* pixels, int32_t width, int32_t height,
                                char** text);

}  // namespace marlox::kestrin
