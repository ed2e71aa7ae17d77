// From a finder triple to a sampled module grid and the symbol's text: version estimate, the
// standard and small-symbol paths, alignment patterns and the module sampling of every version.
#pragma once

#include "scanner/decode/common/Geometry.h"
#include "scanner/decode/qr/QrBitStream.h"
#include "scanner/decode/qr/QrFinder.h"
#include "scanner/decode/qr/QrProbes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace marlox::kestrin::qr {

// The grey frame and its binary image (0 dark, 255 light), both in the same layout.
struct QrImages {
    const uint8_t* grey = nullptr;
    const uint8_t* binary = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    bool inverted = false;  // light modules on dark: grey levels are read reversed

    BinaryView Binary() const { return {binary, width, height, stride}; }
};

// One decoded symbol.
struct QrDecoded {
    int32_t version = 0;
    int32_t level = 0;
    int32_t mask = 0;
    std::string text;
    StructuredAppendInfo structuredAppend;
};

// The smaller of the versions that the two finder spacings suggest (0 for a missing side, 41 for
// a side without module size).
int32_t EstimateVersion(const QrFinderTriple& triple);

// Reads the symbol of the triple from the frame. True with the symbol.
bool StandardPath(const QrImages& images, const QrFinderTriple& triple, QrDecoded& out);

// For small symbols with three finders: enlarges the symbol's region twice, binarises it again
// and reads it there. 0 with the symbol, -9 when nothing decoded, -4 out of memory.
int32_t SmallSymbolPath(const QrImages& images, const QrFinderTriple& triple, QrDecoded& out);

// Refines a predicted alignment pattern centre in place from the binary image, for module sizes
// mx across and my down. 0 on success, -2 when no pattern lies within reach.
int32_t PatternSearch(const BinaryView& image, common::PointF& centre, double mx, double my);

}  // namespace marlox::kestrin::qr
