// Decodes a sampled Han Xin module grid into its text: function-module map, unmasking, data bits
// in raster order, de-interleaving, Reed-Solomon correction over GF(256) and the data segments.
#pragma once

#include "scanner/decode/hanxin/HanXinTables.h"

#include <cstdint>
#include <string>
#include <vector>

namespace marlox::kestrin::hanxin {

// A data block that cannot be corrected.
inline constexpr int32_t kHanXinUncorrectable = -9;

// One byte per module of a symbol of the entry's version, row by row: 1 for a function module
// (finder patterns with separators, function information, alignment and assistant alignment
// patterns), 0 for a data module.
std::vector<uint8_t> HanXinFunctionModules(const HanXinVersionEntry& entry);

// Whether mask pattern `mask` (0 to 3) inverts the data module at `row`, `column`.
bool HanXinMaskCondition(int32_t mask, int32_t row, int32_t column);

// The codewords of a symbol in their encoded order, given in the order the symbol holds them:
// 0, 13, 26, ... then 1, 14, 27, ... and so on.
std::vector<uint8_t> HanXinDeinterleave(const std::vector<uint8_t>& stored);

class HanXinSymbolDecoder {
public:
    // A decoder of `size` x `size` module bytes (1 dark, 0 light) of the entry's version and
    // level, masked with `mask`. The modules are unmasked in place by Decode.
    HanXinSymbolDecoder(const HanXinVersionEntry& entry, int32_t mask, uint8_t* modules,
                        int32_t size);

    // 0 with the text; kHanXinUncorrectable (-9) when a data block cannot be corrected;
    // kHanXinBadData (-10) for bad data or a grid whose size is not the version's.
    int32_t Decode();
    // The text of the last successful Decode (bytes, GB 18030 for Chinese).
    const std::string& Text() const { return text_; }
    // The data codewords after correction, for inspection.
    const std::vector<uint8_t>& DataCodewords() const { return data_; }

private:
    const HanXinVersionEntry& entry_;
    int32_t mask_;
    uint8_t* modules_;
    int32_t size_;
    std::vector<uint8_t> data_;
    std::string text_;
};

}  // namespace marlox::kestrin::hanxin
