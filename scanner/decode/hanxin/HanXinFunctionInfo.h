// The Han Xin function information: 34 bits that name the version, the error-correction level
// and the mask pattern, held twice in the symbol, each copy split into two halves of 17 modules
// beside the finder patterns.
//
// Bits f0-f7 hold version + 20, f8-f9 the level, f10-f11 the mask pattern, f12-f27 four
// Reed-Solomon check symbols over GF(16) (x^4 + x + 1, roots alpha^1 .. alpha^4); f28-f33 are not
// read.
#pragma once

#include <array>
#include <cstdint>

namespace marlox::kestrin::hanxin {

inline constexpr int32_t kFunctionInfoBits = 34;
inline constexpr int32_t kFunctionInfoHalfBits = 17;

// What the function information names.
struct HanXinFunctionInfo {
    int32_t version = 0;  // 1 to 84 when valid
    int32_t level = 0;    // 0 to 3 for L1 to L4
    int32_t mask = 0;     // mask pattern 0 to 3
};

// The four halves: copy 1 is A1 (beside the upper-left finder) and B1 (upper right), copy 2 is
// A2 (lower right) and B2 (lower left). A halves carry f0-f16, B halves f17-f33.
enum class HanXinInfoHalf {
    A1,
    B1,
    A2,
    B2
};

// Module position (row, column) of bit `bit` (0 to 16) of a half in a symbol of `size` modules.
struct ModulePosition {
    int32_t row = 0;
    int32_t column = 0;
};
ModulePosition HanXinInfoModule(HanXinInfoHalf half, int32_t bit, int32_t size);

// Decodes the 34 bits (one byte each, 0 or 1), correcting up to two wrong 4-bit symbols of
// f0-f27. Returns 0 with `info` filled, or -1 when the bits cannot be corrected. The version is
// not range-checked.
int32_t HanXinDecodeFunctionInfo(const uint8_t* bits, HanXinFunctionInfo& info);

// The 34 bits of a version, level and mask, f28-f33 zero. For test symbols.
std::array<uint8_t, kFunctionInfoBits> HanXinEncodeFunctionInfo(const HanXinFunctionInfo& info);

// Reads the function information of a module grid (`size` x `size` bytes, 1 dark): the first
// halves A1 then A2 are each paired with B1, else B2; the last pairing that decodes gives the
// values, so copy 2 wins over copy 1. Returns 0 with `info` filled, or -1 when no pairing
// decodes. The version is not range-checked.
int32_t HanXinReadGridFunctionInfo(const uint8_t* modules, int32_t size, HanXinFunctionInfo& info);

}  // namespace marlox::kestrin::hanxin
