// Helpers shared by the scanner benchmarks.
#pragma once

#include "scanner/decode/FrameWrappers.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace marlox::kestrin::bench {

// CPU time of this thread in milliseconds: other work on a shared machine does not count
// against a frame.
inline double ThreadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs the 1-D, QR, Han Xin and DataMatrix decoders in the frame path's order on a copy of the
// frame (Han Xin writes into its pixels) and returns every text they read.
inline std::vector<std::string> DecodeWithAllDecoders(const uint8_t* pixels, int width, int height)
{
    std::vector<uint8_t> frame(pixels, pixels + size_t(width) * size_t(height));
    std::vector<std::string> texts;
    for (auto decoder :
         {DecodeBarcodeFrame, DecodeQrFrame, DecodeHanXinFrame, DecodeDataMatrixFrame}) {
        char* text = nullptr;
        if (decoder(frame.data(), width, height, &text) == 1 && text != nullptr)
            texts.emplace_back(text);
        std::free(text);
    }
    return texts;
}

}  // namespace marlox::kestrin::bench
