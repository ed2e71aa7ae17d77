#include "scanner/decode/qr/QrSymbol.h"

#include "scanner/decode/qr/QrErrorCorrection.h"
#include "scanner/decode/qr/QrStatus.h"
#include "scanner/decode/qr/QrTables.h"

#include <new>
#include <vector>

namespace marlox::kestrin::qr {
namespace {

bool MaskHolds(int32_t mask, int32_t i, int32_t j)
{
    switch (mask) {
    case 0:
        return (i + j) % 2 == 0;
    case 1:
        return i % 2 == 0;
    case 2:
        return j % 3 == 0;
    case 3:
        return (i + j) % 3 == 0;
    case 4:
        return (i / 2 + j / 3) % 2 == 0;
    case 5:
        return (i * j) % 2 + (i * j) % 3 == 0;
    case 6:
        return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default:
        return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
    }
}

// 1 on every module that is not data: finders with separators, timing, format and version areas,
// the dark module and the alignment patterns.
std::vector<uint8_t> FunctionMap(int32_t version, int32_t n)
{
    std::vector<uint8_t> map(size_t(n) * size_t(n), 0);
    auto set = [&](int32_t row, int32_t column, int32_t rows, int32_t columns) {
        for (int32_t r = row; r < row + rows; ++r)
            for (int32_t c = column; c < column + columns; ++c)
                map[size_t(r) * size_t(n) + size_t(c)] = 1;
    };
    set(0, 0, 9, 9);      // top-left finder, separator and both format strips
    set(0, n - 8, 9, 8);  // top-right finder, separator and format strip below it
    set(n - 8, 0, 8, 9);  // bottom-left finder, separator, format strip and dark module
    set(6, 8, 1, n - 16);
    set(8, 6, n - 16, 1);
    AlignmentCoordinates a = AlignmentCentres(version);
    for (int32_t i = 0; i < a.count; ++i) {
        for (int32_t j = 0; j < a.count; ++j) {
            int32_t row = a.at[i], column = a.at[j];
            bool onFinder = (row <= 8 && column <= 8) || (row <= 8 && column >= n - 8) ||
                            (row >= n - 8 && column <= 8);
            if (!onFinder)
                set(row - 2, column - 2, 5, 5);
        }
    }
    if (version >= 7) {
        set(n - 11, 0, 3, 6);
        set(0, n - 11, 6, 3);
    }
    return map;
}

// Codeword bits in placement order: two-column strips from the right, alternately upward and
// downward, the right column first in each row, column 6 skipped.
int32_t ReadCodewords(int32_t n, const uint8_t* grid, const std::vector<uint8_t>& map,
                      std::vector<uint8_t>& codewords)
{
    const int32_t totalBits = 8 * int32_t(codewords.size());
    int32_t bit = 0;
    bool upward = true;
    for (int32_t right = n - 1; right >= 1; right -= 2) {
        if (right == 6)
            right = 5;
        for (int32_t step = 0; step < n; ++step) {
            int32_t row = upward ? n - 1 - step : step;
            for (int32_t column : {right, right - 1}) {
                size_t at = size_t(row) * size_t(n) + size_t(column);
                if (map[at])
                    continue;
                if (bit >= totalBits) {
                    if (right == 1)
                        return kQrOk;  // remainder bits
                    return kQrPlacementOverrun;
                }
                if (grid[at])
                    codewords[size_t(bit / 8)] |= uint8_t(0x80 >> (bit % 8));
                ++bit;
            }
        }
        upward = !upward;
    }
    return bit == totalBits ? kQrOk : kQrPlacementOverrun;
}

}  // namespace

bool ReadGridFormat(const uint8_t* grid, int32_t n, int32_t& level, int32_t& mask)
{
    auto at = [&](int32_t row, int32_t column) {
        return uint32_t(grid[size_t(row) * size_t(n) + size_t(column)] & 1);
    };
    // Bit k of the word is read into bit k; the first copy wraps around the top-left finder, the
    // second is split between the other two. The copy nearer to a valid word wins.
    uint32_t first = 0;
    static constexpr int32_t kFirstRows[8] = {0, 1, 2, 3, 4, 5, 7, 8};
    for (int32_t k = 0; k < 8; ++k)
        first |= at(kFirstRows[k], 8) << k;
    static constexpr int32_t kFirstColumns[7] = {7, 5, 4, 3, 2, 1, 0};
    for (int32_t k = 0; k < 7; ++k)
        first |= at(8, kFirstColumns[k]) << (8 + k);
    uint32_t second = 0;
    for (int32_t k = 0; k < 8; ++k)
        second |= at(8, n - 1 - k) << k;
    for (int32_t k = 0; k < 7; ++k)
        second |= at(n - 7 + k, 8) << (8 + k);
    return DecodeFormatCopies(first, second, level, mask);
}

int32_t QrDecodeSymbol(uint8_t* grid, int32_t version, std::string& text, QrSymbolInfo* info)
{
    text.clear();
    version &= 0xFF;
    if (grid == nullptr || version < kMinVersion || version > kMaxVersion)
        return kQrBadArgument;
    const int32_t n = SymbolSize(version);
    int32_t level = 0, mask = 0;
    if (!ReadGridFormat(grid, n, level, mask))
        return kQrNoFormatInGrid;

    try {
        std::vector<uint8_t> map = FunctionMap(version, n);
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t j = 0; j < n; ++j) {
                size_t at = size_t(i) * size_t(n) + size_t(j);
                if (!map[at] && MaskHolds(mask, i, j))
                    grid[at] ^= 1;
            }
        }

        const int32_t dataCount = DataCodewords(version, level);
        const int32_t ecCount = ErrorCorrectionCodewords(version, level);
        std::vector<uint8_t> codewords(size_t(dataCount + ecCount), 0);
        if (int32_t code = ReadCodewords(n, grid, map, codewords); code != kQrOk)
            return code;

        // De-interleave: data codeword j of every block in turn, then the extra codeword of the
        // longer blocks, then the error-correction codewords likewise.
        QrBlockInfo layout = BlockLayout(version, level);
        const int32_t blocks = layout.group1Blocks + layout.group2Blocks;
        const int32_t longest = layout.group2Blocks > 0 ? layout.group2Data : layout.group1Data;
        std::vector<std::vector<uint8_t>> block(static_cast<size_t>(blocks));
        for (int32_t b = 0; b < blocks; ++b)
            block[size_t(b)].reserve(size_t(longest + layout.ecPerBlock));
        size_t next = 0;
        for (int32_t j = 0; j < longest; ++j) {
            for (int32_t b = 0; b < blocks; ++b) {
                int32_t length = b < layout.group1Blocks ? layout.group1Data : layout.group2Data;
                if (j < length)
                    block[size_t(b)].push_back(codewords[next++]);
            }
        }
        for (int32_t j = 0; j < layout.ecPerBlock; ++j)
            for (int32_t b = 0; b < blocks; ++b)
                block[size_t(b)].push_back(codewords[next++]);

        const int32_t maxErrors = CorrectableErrors(version, level);
        std::vector<uint8_t> bits;
        bits.reserve(size_t(8 * dataCount));
        for (int32_t b = 0; b < blocks; ++b) {
            std::vector<uint8_t>& data = block[size_t(b)];
            int32_t length = b < layout.group1Blocks ? layout.group1Data : layout.group2Data;
            if (!CorrectBlock(data.data(), length, layout.ecPerBlock, maxErrors))
                return kQrBlockUncorrectable;
            for (int32_t i = 0; i < length; ++i)
                for (int32_t k = 7; k >= 0; --k)
                    bits.push_back(uint8_t((data[size_t(i)] >> k) & 1));
        }

        StructuredAppendInfo append;
        int32_t code = QrBitStreamParser(version, bits.data(), dataCount, text, &append);
        if (code != kQrOk)
            return code;
        if (info != nullptr)
            *info = {level, mask, append};
        return kQrOk;
    } catch (const std::bad_alloc&) {
        text.clear();
        return kQrNoMemory;
    }
}

}  // namespace marlox::kestrin::qr
