#include "scanner/decode/qr/QrTables.h"

#include <array>

namespace marlox::kestrin::qr {
namespace {

// Error-correction codewords per block, by level and version.
constexpr uint8_t kEcPerBlock[4][40] = {
    {7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};

// Number of Reed-Solomon blocks, by level and version.
constexpr uint8_t kBlocks[4][40] = {
    {1, 1, 1, 1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7,  8,
     8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};

// Codewords of a version: its data modules (everything but the function patterns) / 8.
constexpr int32_t TotalCodewords(int32_t v)
{
    int32_t modules = (16 * v + 128) * v + 64;
    if (v >= 2) {
        int32_t n = v / 7 + 2;
        modules -= (25 * n - 10) * n - 55;
        if (v >= 7)
            modules -= 36;
    }
    return modules / 8;
}

}  // namespace

int32_t ErrorCorrectionCodewords(int32_t version, int32_t level)
{
    return kEcPerBlock[level][version - 1] * kBlocks[level][version - 1];
}

int32_t DataCodewords(int32_t version, int32_t level)
{
    return TotalCodewords(version) - ErrorCorrectionCodewords(version, level);
}

QrBlockInfo BlockLayout(int32_t version, int32_t level)
{
    int32_t blocks = kBlocks[level][version - 1];
    int32_t ec = kEcPerBlock[level][version - 1];
    int32_t total = TotalCodewords(version);
    int32_t shortLength = total / blocks;
    int32_t longBlocks = total % blocks;
    QrBlockInfo info{};
    info.group1Blocks = uint8_t(blocks - longBlocks);
    info.group1Data = uint8_t(shortLength - ec);
    info.group2Blocks = uint8_t(longBlocks);
    info.group2Data = uint8_t(longBlocks > 0 ? shortLength - ec + 1 : 0);
    info.ecPerBlock = uint8_t(ec);
    return info;
}

int32_t CorrectableErrors(int32_t version, int32_t level)
{
    int32_t ec = kEcPerBlock[level][version - 1];
    int32_t kept = 0;  // misdecode protection codewords
    if (version == 1 && level == 0)
        kept = 3;
    else if ((version == 1 && level == 1) || (version == 2 && level == 0))
        kept = 2;
    return (ec - kept) / 2;
}

AlignmentCoordinates AlignmentCentres(int32_t version)
{
    AlignmentCoordinates out{};
    if (version < 2)
        return out;
    // Patterns sit evenly from row/column 6 to size - 7, the spacing even and the first gap
    // taking what is left over; version 32 is the one exception to the spacing rule.
    int32_t count = version / 7 + 2;
    int32_t last = SymbolSize(version) - 7;
    int32_t step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
    out.count = count;
    out.at[0] = 6;
    for (int32_t i = count - 1, at = last; i >= 1; --i, at -= step)
        out.at[i] = at;
    return out;
}

}  // namespace marlox::kestrin::qr
