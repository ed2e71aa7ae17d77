// Every DataMatrix (ECC 200) symbol of a grey image, read with zxing-cpp's DataMatrix reader.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace marlox::kestrin::detail {

// One symbol read from an image.
struct DataMatrixSymbol {
    // The text the host receives: the symbol's bytes with GS1 separators as 0x1D; a symbol that
    // carries ECI designators comes in the ECI protocol form ("]d4", each designator as a
    // backslash and six digits, every data backslash doubled).
    std::vector<uint8_t> text;
    // Centre of the symbol in image pixels.
    int centreX;
    int centreY;
};

// Reads the symbols in the busy regions of the image (BusyRegions.h), largest region first, and
// starts no further crop once `deadline` has passed (the first region is always read). Regions of
// thin marks only are passed over (RegionLook.h). Symbols whose error correction fails are left
// out; each symbol comes once, top to bottom and left to right by its centre.
// Throws std::bad_alloc when memory is short.
std::vector<DataMatrixSymbol> ReadDataMatrixSymbols(const uint8_t* pixels, int width, int height,
                                                    int stride,
                                                    std::chrono::steady_clock::time_point deadline);

}  // namespace marlox::kestrin::detail
