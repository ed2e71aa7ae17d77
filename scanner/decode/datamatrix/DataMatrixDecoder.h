// DataMatrix (ECC 200) decoder plug-in on zxing-cpp's DataMatrix reader.
//
// Reached through DataMatrix2D_Decoder() like every other decoder. A decode-image call reads every
// symbol of the image, square, rectangular and rectangular-extension ones alike, and starts no
// further search once its time limit has passed (DataMatrixDecodeOptions of DecoderApi.h, or the
// decoder's defaults when the options record is null). With a count address it hands out one
// record per symbol, top to bottom and left to right; without one, only the first. The texts are
// described at DataMatrixSymbol (DataMatrixReader.h).
#pragma once

#include "scanner/decode/DecoderApi.h"

#include <cstdint>

namespace marlox::kestrin {

// Search time per decode-image call when nobody set another.
inline constexpr int32_t kDataMatrixDefaultTimeLimitMs = 200;
// Smallest side of an image worth searching: the smallest symbol is 8 modules high.
inline constexpr int32_t kDataMatrixMinSide = 8;
// Largest image the decoder takes on (the reader counts pixels in an int).
inline constexpr int64_t kDataMatrixMaxPixels = int64_t{1} << 26;

}  // namespace marlox::kestrin
