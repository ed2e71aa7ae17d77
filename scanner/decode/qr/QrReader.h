// One decode call's road through a grey frame: binarise, find the finders, form triples and read
// them one by one until a symbol decodes.
#pragma once

#include "scanner/decode/qr/QrSampler.h"

#include <cstdint>

namespace marlox::kestrin::qr {

// Limits that keep a cluttered frame's work bounded: the triples grow with the cube of the
// candidates.
inline constexpr size_t kMaxFinderCandidates = 40;
// Triples read in full (past the format probe) per binary image; the likeliest come first.
inline constexpr int32_t kMaxSampledTriples = 12;
// Of them, triples whose two format copies do not agree.
inline constexpr int32_t kMaxUnconfirmedTriples = 6;
// Blocks of the frame whose levels span fewer grey levels than kQrNoiseContrastFactor times the
// frame's noise level (EstimateNoiseLevel), and never fewer than kQrMinBlockContrast, are flat
// however they compare with the frame's average: sensor noise on a bare surface would otherwise
// binarise into flecks that pass for hundreds of finder patterns. A printed symbol spans far
// more; kQrMaxBlockContrast keeps very noisy frames from losing it.
inline constexpr int32_t kQrMinBlockContrast = 20;
inline constexpr int32_t kQrNoiseContrastFactor = 10;
inline constexpr int32_t kQrMaxBlockContrast = 120;

// Reads the first symbol of the grey frame. Returns the number of symbols decoded (0 or 1), or
// -5 for a missing or too small image, -4 out of memory, -1537 no finder candidates, -1538 no
// triples. `candidates` receives the number of finder candidates (or the search's code).
int32_t QrReadFrame(const uint8_t* grey, int32_t width, int32_t height, int32_t stride,
                    QrDecoded& out, int32_t& candidates);

}  // namespace marlox::kestrin::qr
