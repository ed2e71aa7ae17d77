// Probes that read a finder triple's format and version information from the binary image before
// any module grid exists.
#pragma once

#include "scanner/decode/qr/QrFinder.h"

#include <cstdint>

namespace marlox::kestrin::qr {

// A binary image: 0 dark, 255 light.
struct BinaryView {
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;

    // 1 when the pixel nearest to (x, y) is dark, 0 when light, 2 outside the image.
    int32_t Sample(double x, double y) const
    {
        // Written so that a point that is not a number lies outside.
        if (!(x >= 0 && y >= 0 && x <= width - 1 && y <= height - 1))
            return 2;
        return pixels[size_t(int32_t(y + 0.5)) * size_t(stride) + size_t(int32_t(x + 0.5))] == 0
                   ? 1
                   : 0;
    }
};

// Unit directions of a triple: along a row (toward F2) and down a column (away from row 0).
struct QrAxes {
    double rowX = 1, rowY = 0;
    double downX = 0, downY = 1;
};
QrAxes AxesOf(const QrFinderTriple& triple);

// The image point of the module `rows` and `columns` module steps away from the finder's centre,
// each step scaled by the finder's module size along that direction.
common::PointF StepFromFinder(const QrFinderCandidate& finder, const QrAxes& axes, double rows,
                              double columns);

// Checks that a format word can be read beside the finders. Returns 0 with level and mask, -1539
// without the corner finder, -1542 when no try decoded. `confirmed` (when given) tells whether
// the other copy decoded to the same word.
int32_t QrFormatProbe(const BinaryView& image, const QrFinderTriple& triple, int32_t& level,
                      int32_t& mask, bool* confirmed = nullptr);

// The symbol version: from the finder spacing up to version 6, else from the version blocks.
// Returns the primary version or -1539 / -1541; `alternative` gets a second candidate or -1.
int32_t QrVersionProbe(const BinaryView& image, const QrFinderTriple& triple, int32_t& alternative);

}  // namespace marlox::kestrin::qr
