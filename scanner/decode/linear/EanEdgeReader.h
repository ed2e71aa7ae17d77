// EAN-13 (UPC-A), EAN-8 and UPC-E read from the edges of grey profiles placed to a fraction of a
// sample, each digit taken as the pattern nearest its measured widths: for symbols of one to three
// pixels a module, out of focus or under a highlight, whose whole-sample element widths cannot
// tell one module from two.
#pragma once

#include "scanner/decode/common/GreyImage.h"
#include "scanner/decode/linear/LinearEngine.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace marlox::kestrin::linear {

// An edge of a profile: where the level changes fastest, between samples, and which way.
struct ProfileEdge {
    double position = 0;  // in samples; the edge between samples i and i + 1 lies near i + 0.5
    bool rise = false;    // dark to light
};

// Buffers that ProfileEdges works in, kept across the profiles of an image.
struct EdgeScratch {
    std::vector<uint8_t> low, high, spareLow, spareHigh;
};

// The edges of a profile of `count` samples: the steepest points of its falls and rises, each a
// step of at least a sixth of the levels spanned within kEdgeReach samples around it and at least
// a quarter of `leastRange`, alternating (of two neighbouring steps the same way, the steeper).
// None on a profile that spans less than `leastRange`.
void ProfileEdges(const uint8_t* samples, int32_t count, int32_t leastRange,
                  std::vector<ProfileEdge>& edges, EdgeScratch& scratch);

// The text of an EAN-13, EAN-8 or UPC-E symbol (`symbologyId`) whose start guard's first bar
// begins at edges[first], read along edges taken over a line of `length` samples; nothing when a
// guard, a quiet zone, a digit or the check digit does not hold.
std::optional<std::string> ReadEanAtEdge(std::span<const ProfileEdge> edges, size_t first,
                                         double length, int32_t symbologyId,
                                         const LinearFlags& flags);

// Buffers that ReadEanAlongLine works in, kept across the lines of an image.
struct EanLineScratch {
    std::vector<ProfileEdge> edges, reversed;
    EdgeScratch levels;
};

// The texts of the symbols of `ids` (EAN-13, EAN-8, UPC-E) read along a profile of `count`
// samples: the first symbol found reading it forward and the first found reading it backward.
std::vector<LinearReading> ReadEanAlongLine(const uint8_t* samples, int32_t count,
                                            int32_t leastRange, std::span<const int32_t> ids,
                                            const LinearFlags& flags, EanLineScratch& scratch);

// The EAN/UPC text read along most scan lines of the image both ways with the symbologies of
// `setup` that are EAN-13, EAN-8 or UPC-E: a text counts only when at least four lines read it and
// no other text was read on half as many lines.
std::optional<LinearReading> ReadEanByEdges(const common::GreyRegion& image, bool columns,
                                            const LinearSetup& setup);

}  // namespace marlox::kestrin::linear
