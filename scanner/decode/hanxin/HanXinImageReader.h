// The image entry of the Han Xin decoder: binarise the frame in place, find finder patterns, form
// candidate symbols, read each candidate's function information, sample its module grid and
// decode it, until one candidate decodes.
#pragma once

#include "scanner/decode/DecoderApi.h"
#include "scanner/decode/hanxin/HanXinCandidates.h"
#include "scanner/decode/hanxin/HanXinFunctionInfo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marlox::kestrin::hanxin {

// The function information of a candidate read from the image beside its corners: the first
// pairing of halves (A1+B1, A2+B1, A1+B2, A2+B2 as the corners are read) with at most 8 unknown
// modules that decodes to a version of 1 to 84. Nothing when the candidate is not readable.
std::optional<HanXinFunctionInfo> HanXinReadFunctionInfo(const BinaryImage& image,
                                                         const HanXinCandidate& candidate);

// One frame's search for a symbol.
class HanXinImageReader {
public:
    // The reader works on (and binarises) the caller's pixels.
    HanXinImageReader(uint8_t* pixels, int32_t width, int32_t height, int32_t stride);

    // Binarises, locates and decodes. 0 with Text(); -2 when no symbol decoded; the binariser's
    // code (-4, -5) when it fails.
    int32_t Read();
    const std::string& Text() const { return text_; }

    // What the last Read found, for tests and diagnostics.
    const std::vector<common::Point>& FinderCentres() const { return centres_; }
    const std::vector<HanXinCandidate>& Candidates() const { return candidates_; }

private:
    bool DecodeCandidate(const BinaryImage& image, const HanXinCandidate& candidate);

    uint8_t* pixels_;
    int32_t width_;
    int32_t height_;
    int32_t stride_;
    std::vector<common::Point> centres_;
    std::vector<HanXinCandidate> candidates_;
    std::string text_;
};

// The decode-image entry of the Han Xin descriptor: (handle, options, image, results, count).
// Handle and options are not read. Returns 0 with one result record (and *count = 1 when count
// is given); -2 when no symbol decoded; -3, -4, -5, -6, -8 as the decoders' records say.
int32_t HanXinDecodeImage(void* handle, void* options, GrayImage* image, DecodeResult** results,
                          int32_t* count);

}  // namespace marlox::kestrin::hanxin
