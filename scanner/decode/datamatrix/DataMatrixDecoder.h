// DataMatrix (ECC 200) decoder plug-in on zxing-cpp's DataMatrix reader.
//
// Reached through DataMatrix2D_Decoder() like every other decoder. A decode-image call reads every
// symbol of the image, square, rectangular and rectangular-extension ones alike, and starts no
// further search once its time limit has passed (DataMatrixDecodeOptions, or the decoder's
// defaults when the options record is null). With a count address it hands out one record per
// symbol, top to bottom and left to right; without one, only the first. The texts are described
// at DataMatrixSymbol (DataMatrixReader.h).
#pragma once

#include "scanner/decode/DecoderApi.h"

#include <cstdint>

namespace marlox::kestrin {

inline constexpr uint32_t kDataMatrixOptionsTag = 0x4D0A7D11;
// Search time per decode-image call when nobody set another.
inline constexpr int32_t kDataMatrixDefaultTimeLimitMs = 200;
// Smallest side of an image worth searching: the smallest symbol is 8 modules high.
inline constexpr int32_t kDataMatrixMinSide = 8;
// Largest image the decoder takes on (the reader counts pixels in an int).
inline constexpr int64_t kDataMatrixMaxPixels = int64_t{1} << 26;

// Options of the DataMatrix decoder.
struct DataMatrixDecodeOptions {
    uint32_t tag;         // kDataMatrixOptionsTag
    int32_t timeLimitMs;  // search time per call, 1 ms or more
};

}  // namespace marlox::kestrin
