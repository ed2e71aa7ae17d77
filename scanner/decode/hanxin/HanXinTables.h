// The Han Xin code's version table: block structure and alignment parameters of versions 1 to 84
// at the four error-correction levels L1 to L4 (indexed 0 to 3).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace marlox::kestrin::hanxin {

inline constexpr int32_t kMinVersion = 1;
inline constexpr int32_t kMaxVersion = 84;
inline constexpr int32_t kLevels = 4;
// Modules per side of the smallest and largest symbol.
inline constexpr int32_t kMinSize = 23;
inline constexpr int32_t kMaxSize = 189;

// Modules per side of a version: 21 + 2 * version.
constexpr int32_t SymbolSize(int32_t version)
{
    return 21 + 2 * version;
}

// One Reed-Solomon block.
struct HanXinBlockSpec {
    int32_t codewords = 0;      // block length
    int32_t dataCodewords = 0;  // data codewords at its start
    int32_t t = 0;              // correction capacity, (codewords - dataCodewords) / 2
};

// Everything the decoder needs of one version at one level.
struct HanXinVersionEntry {
    int32_t version = 0;        // 1 to 84
    int32_t level = 0;          // 0 to 3 for L1 to L4
    int32_t codewords = 0;      // total over the blocks
    int32_t dataCodewords = 0;  // data codewords over the blocks
    int32_t blockCount = 0;
    int32_t size = 0;  // modules per side
    // Alignment: columns at r - 1 + j k, rows at size - r - j k; versions 1 to 3 have none and
    // hold r = size, k = m = 0.
    int32_t r = 0;
    int32_t k = 0;
    int32_t m = 0;                        // (size - r) / k
    std::vector<HanXinBlockSpec> blocks;  // in the order they stand in the symbol
};

// One row of the block table: `count` equal blocks of one version and level.
struct HanXinBlockRow {
    uint8_t version;
    uint8_t level;
    uint8_t count;
    uint8_t codewords;
    uint8_t dataCodewords;
};

// The block table, in version and level order.
std::span<const HanXinBlockRow> HanXinBlockRows();

// The 336 entries, version-major and level-minor, built on first use.
std::span<const HanXinVersionEntry> HanXinVersionTable();

// A copy of the entry of a version (1 to 84) and level (0 to 3). Throws std::invalid_argument
// ("bad argument.") for anything else.
HanXinVersionEntry HanXinLookupVersion(int32_t version, int32_t level);

}  // namespace marlox::kestrin::hanxin
