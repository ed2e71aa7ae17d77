// From a sampled module grid to the symbol's text: format information, unmasking, codeword
// placement, de-interleaving, Reed-Solomon correction and the bit stream.
#pragma once

#include "scanner/decode/qr/QrBitStream.h"

#include <cstdint>
#include <string>

namespace marlox::kestrin::qr {

// What a decoded symbol reports besides its text.
struct QrSymbolInfo {
    int32_t level = 0;  // 0 L, 1 M, 2 Q, 3 H
    int32_t mask = 0;
    StructuredAppendInfo structuredAppend;
};

// Decodes the n x n grid (one byte per module, row by row, 1 dark; n = 4 * version + 17) of a
// symbol of `version` (low byte, 1..40). The mask is removed in the grid itself. Returns 0 with the
// text, or: -5 bad argument, -4 out of memory, -1665 no format word, -1669 a block beyond
// correction, or the bit stream's status; `text` is empty on failure.
int32_t QrDecodeSymbol(uint8_t* grid, int32_t version, std::string& text, QrSymbolInfo* info);

// Reads the format information from the grid: true with level and mask.
bool ReadGridFormat(const uint8_t* grid, int32_t size, int32_t& level, int32_t& mask);

}  // namespace marlox::kestrin::qr
