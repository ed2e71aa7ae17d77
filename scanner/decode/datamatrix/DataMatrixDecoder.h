// DataMatrix (ECC 200) decoder plug-in on libdmtx.
//
// Reached through DataMatrix2D_Decoder() like every other decoder. libdmtx alone may search a
// frame without a symbol for seconds, so every decode-image call stops searching after a time
// limit (DataMatrixDecodeOptions, or the decoder's defaults when the options record is null).
#pragma once

#include "scanner/decode/DecoderApi.h"

#include <cstdint>

namespace marlox::kestrin {

inline constexpr uint32_t kDataMatrixOptionsTag = 0x4D0A7D11;
// Search time per decode-image call when nobody set another.
inline constexpr int32_t kDataMatrixDefaultTimeLimitMs = 200;
// Smallest side of an image worth searching: the smallest symbol is 8 modules high. libdmtx
// aborts the process on images of one or two pixels, so they never reach it.
inline constexpr int32_t kDataMatrixMinSide = 8;
// Largest image the decoder takes on (libdmtx counts pixels in an int).
inline constexpr int64_t kDataMatrixMaxPixels = int64_t{1} << 26;

// Options of the DataMatrix decoder.
struct DataMatrixDecodeOptions {
    uint32_t tag;         // kDataMatrixOptionsTag
    int32_t timeLimitMs;  // search time per call, 1 ms or more
};

}  // namespace marlox::kestrin
