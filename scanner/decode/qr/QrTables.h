// The QR code's constant tables (model 2, versions 1 to 40). Levels are indexed 0 = L, 1 = M,
// 2 = Q, 3 = H throughout.
#pragma once

#include <cstdint>

namespace marlox::kestrin::qr {

inline constexpr int32_t kMinVersion = 1;
inline constexpr int32_t kMaxVersion = 40;
// Modules per side of the largest symbol, and of the grid work area with a one-module border.
inline constexpr int32_t kMaxSize = 177;
inline constexpr int32_t kWorkAreaSide = 179;
inline constexpr int32_t kWorkAreaBytes = kWorkAreaSide * kWorkAreaSide;

// Modules per side of a version.
constexpr int32_t SymbolSize(int32_t version)
{
    return 4 * version + 17;
}

// Reed-Solomon block layout of one version and level.
struct QrBlockInfo {
    uint8_t group1Blocks;
    uint8_t group1Data;  // data codewords per block of group 1
    uint8_t group2Blocks;
    uint8_t group2Data;  // group1Data + 1, or 0 without a group 2
    uint8_t ecPerBlock;  // error-correction codewords of every block
};

// Alignment pattern centre coordinates of a version (none for version 1).
struct AlignmentCoordinates {
    int32_t count;
    int32_t at[7];
};

QrBlockInfo BlockLayout(int32_t version, int32_t level);
int32_t DataCodewords(int32_t version, int32_t level);
int32_t ErrorCorrectionCodewords(int32_t version, int32_t level);
// Errors one block may have corrected: half its error-correction codewords, less the codewords
// kept back to protect against misdecodes in the smallest symbols (1-L, 1-M, 2-L).
int32_t CorrectableErrors(int32_t version, int32_t level);
AlignmentCoordinates AlignmentCentres(int32_t version);

}  // namespace marlox::kestrin::qr
