/*
 * Reads and writes the function information (version, level, mask) held as seven 4-bit symbols,
 * three data and four check. HanXinInfoModule places each module of a half in the grid.
 * HanXinReadGridFunctionInfo gathers two halves through it and hands the bits to
 * HanXinDecodeFunctionInfo, which corrects the symbols with the GF(16) code before unpacking them.
 * HanXinEncodeFunctionInfo runs the same packing in reverse.
 */
#include "scanner/decode/hanxin/HanXinFunctionInfo.h"

#include "scanner/decode/hanxin/HanXinErrorCorrection.h"

#include <cstddef>

namespace marlox::kestrin::hanxin {
namespace {

constexpr int32_t kSymbols = 7;  // f0-f27 as 4-bit symbols
constexpr int32_t kCheckSymbols = 4;

}  // namespace

ModulePosition HanXinInfoModule(HanXinInfoHalf half, int32_t bit, int32_t size)
{
    const int32_t n = size;
    const bool first = bit < 9;  // the nine modules of the first leg, then eight of the second
    const int32_t i = first ? bit : bit - 9;
    switch (half) {
    case HanXinInfoHalf::A1:
        // Each half is an L of nine then eight modules at offset 8 from one corner; for size 23,
        // B1 bit 10 is second-leg i = 1, at {8, 23 - 8 + 1} = {8, 16}.
        return first ? ModulePosition{8, i} : ModulePosition{7 - i, 8};
    case HanXinInfoHalf::B1:
        return first ? ModulePosition{i, n - 9} : ModulePosition{8, n - 8 + i};
    case HanXinInfoHalf::A2:
        return first ? ModulePosition{n - 9, n - 1 - i} : ModulePosition{n - 8 + i, n - 9};
    case HanXinInfoHalf::B2:
        return first ? ModulePosition{n - 1 - i, 8} : ModulePosition{n - 9, 7 - i};
    }
    return {};
}

int32_t HanXinDecodeFunctionInfo(const uint8_t* bits, HanXinFunctionInfo& info)
{
    uint8_t symbols[kSymbols];
    for (int32_t s = 0; s < kSymbols; ++s) {
        uint8_t value = 0;
        for (int32_t b = 0; b < 4; ++b)
            value = uint8_t(value << 1 | (bits[4 * s + b] & 1));
        symbols[s] = value;
    }
    // With four check symbols, up to two of the seven symbols can be corrected.
    if (!CorrectFunctionInfoSymbols(symbols, kSymbols, kCheckSymbols))
        return -1;
    // The first two symbols form a byte holding version + 20: version 5 gives 25, symbols 1 and 9.
    // The version is not range-checked here.
    info.version = (symbols[0] << 4 | symbols[1]) - 20;
    info.level = symbols[2] >> 2;
    info.mask = symbols[2] & 3;
    return 0;
}

std::array<uint8_t, kFunctionInfoBits> HanXinEncodeFunctionInfo(const HanXinFunctionInfo& info)
{
    uint8_t symbols[kSymbols] = {};
    // The offset version is cut to 8 bits, and level and mask to 2 bits each, matching what
    // decoding unpacks.
    const int32_t versionByte = (info.version + 20) & 0xFF;
    symbols[0] = uint8_t(versionByte >> 4);
    symbols[1] = uint8_t(versionByte & 15);
    symbols[2] = uint8_t((info.level & 3) << 2 | (info.mask & 3));
    FunctionInfoCheckSymbols(symbols, 3, kCheckSymbols, symbols + 3);
    std::array<uint8_t, kFunctionInfoBits> bits{};
    for (int32_t s = 0; s < kSymbols; ++s) {
        for (int32_t b = 0; b < 4; ++b)
            bits[size_t(4 * s + b)] = (symbols[s] >> (3 - b)) & 1;
    }
    return bits;
}

int32_t HanXinReadGridFunctionInfo(const uint8_t* modules, int32_t size, HanXinFunctionInfo& info)
{
    auto read = [&](HanXinInfoHalf half, uint8_t* out) {
        for (int32_t bit = 0; bit < kFunctionInfoHalfBits; ++bit) {
            ModulePosition p = HanXinInfoModule(half, bit, size);
            // Any module value other than 1 reads as 0.
            out[bit] = modules[size_t(p.row) * size_t(size) + size_t(p.column)] == 1 ? 1 : 0;
        }
    };
    int32_t result = -1;
    // Each A half is paired with each B half; the result is 0 once any pair decodes.
    for (HanXinInfoHalf first : {HanXinInfoHalf::A1, HanXinInfoHalf::A2}) {
        for (HanXinInfoHalf second : {HanXinInfoHalf::B1, HanXinInfoHalf::B2}) {
            uint8_t bits[kFunctionInfoBits];
            read(first, bits);
            read(second, bits + kFunctionInfoHalfBits);
            HanXinFunctionInfo decoded;
            if (HanXinDecodeFunctionInfo(bits, decoded) == 0) {
                info = decoded;
                result = 0;
                break;
            }
        }
    }
    return result;
}

}  // namespace marlox::kestrin::hanxin
