// A module grid through the Han Xin grid entry: function information, unmasking, Reed-Solomon and
// the data segments.
// Input: byte 0 -> version 1..84; byte 1 -> bits 0-1 level, 2-3 mask, bit 7 how the rest is used:
// clear, the rest are the modules, one bit each, beside correct function information; set, the
// rest are data codewords, laid into a well-formed symbol with their check codewords, so that the
// segment parser sees them.
#include "scanner/decode/DecoderApi.h"
#include "scanner/decode/hanxin/HanXinErrorCorrection.h"
#include "scanner/decode/hanxin/HanXinFunctionInfo.h"
#include "scanner/decode/hanxin/HanXinSymbolDecoder.h"
#include "scanner/decode/hanxin/HanXinTables.h"

#include <cstddef>
#include <vector>

using namespace marlox::kestrin;
using namespace marlox::kestrin::hanxin;

namespace {

void WriteFunctionInfo(std::vector<uint8_t>& grid, int32_t size, const HanXinFunctionInfo& info)
{
    const auto bits = HanXinEncodeFunctionInfo(info);
    const HanXinInfoHalf halves[4] = {HanXinInfoHalf::A1, HanXinInfoHalf::B1, HanXinInfoHalf::A2,
                                      HanXinInfoHalf::B2};
    for (int h = 0; h < 4; ++h) {
        for (int32_t bit = 0; bit < kFunctionInfoHalfBits; ++bit) {
            ModulePosition p = HanXinInfoModule(halves[h], bit, size);
            grid[size_t(p.row) * size_t(size) + size_t(p.column)] =
                bits[size_t((h % 2) * kFunctionInfoHalfBits + bit)];
        }
    }
}

// Lays data codewords (zero-padded) with their check codewords into the data modules.
void LayCodewords(std::vector<uint8_t>& grid, const HanXinVersionEntry& entry, int32_t mask,
                  const uint8_t* data, size_t size)
{
    std::vector<uint8_t> codewords;
    size_t taken = 0;
    for (const HanXinBlockSpec& block : entry.blocks) {
        const size_t start = codewords.size();
        for (int32_t i = 0; i < block.dataCodewords; ++i)
            codewords.push_back(taken < size ? data[taken++] : 0);
        codewords.resize(start + size_t(block.codewords));
        DataBlockCheckCodewords(codewords.data() + start, block.dataCodewords,
                                block.codewords - block.dataCodewords,
                                codewords.data() + start + size_t(block.dataCodewords));
    }
    std::vector<uint8_t> stored;
    for (size_t first = 0; first < 13; ++first) {
        for (size_t i = first; i < codewords.size(); i += 13)
            stored.push_back(codewords[i]);
    }
    const std::vector<uint8_t> function = HanXinFunctionModules(entry);
    size_t bit = 0;
    for (int32_t row = 0; row < entry.size; ++row) {
        for (int32_t column = 0; column < entry.size; ++column) {
            const size_t at = size_t(row) * size_t(entry.size) + size_t(column);
            if (function[at] != 0)
                continue;
            uint8_t value = bit < stored.size() * 8 ? (stored[bit / 8] >> (7 - bit % 8)) & 1 : 0;
            ++bit;
            grid[at] = value ^ (HanXinMaskCondition(mask, row, column) ? 1 : 0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int32_t version = 1 + data[0] % kMaxVersion;
    const HanXinFunctionInfo info{version, data[1] & 3, (data[1] >> 2) & 3};
    const HanXinVersionEntry entry = HanXinLookupVersion(info.version, info.level);
    const int32_t n = entry.size;
    std::vector<uint8_t> grid(size_t(n) * size_t(n), 0);
    if (data[1] & 0x80) {
        LayCodewords(grid, entry, info.mask, data + 2, size - 2);
    } else {
        for (size_t i = 0; i < grid.size() && 2 + i / 8 < size; ++i)
            grid[i] = (data[2 + i / 8] >> (7 - i % 8)) & 1;
    }
    WriteFunctionInfo(grid, n, info);

    ModuleGrid record{kModuleGridTag, 2, 0, n, n, grid.data()};
    DecodeResult* results = nullptr;
    if (HanXin2D_Decoder()->decodeGrid(nullptr, &record, &results) == 0)
        HanXin2D_Decoder()->freeResults(results, 1);
    return 0;
}
