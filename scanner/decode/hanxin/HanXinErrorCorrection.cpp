/*
 * Binds the shared Reed-Solomon routines to the two Han Xin fields: the 4-bit field for function
 * information and the 8-bit field for data blocks. Correctors and check-symbol writers pass the
 * same field and first root, so the check symbols written here are the ones the correctors expect.
 */
#include "scanner/decode/hanxin/HanXinErrorCorrection.h"

#include "scanner/decode/common/ReedSolomon.h"

namespace marlox::kestrin::hanxin {
namespace {

constexpr common::GaloisField kGf16(4, 0x13);
constexpr common::GaloisField kGf256(8, 0x163);
constexpr int32_t kFirstRoot = 1;

}  // namespace

bool CorrectFunctionInfoSymbols(uint8_t* symbols, int32_t n, int32_t checkCount)
{
    return common::CorrectReedSolomon(kGf16, symbols, n, checkCount, kFirstRoot, checkCount / 2);
}

void FunctionInfoCheckSymbols(const uint8_t* data, int32_t dataCount, int32_t checkCount,
                              uint8_t* check)
{
    common::ReedSolomonCheckSymbols(kGf16, data, dataCount, checkCount, kFirstRoot, check);
}

bool CorrectDataBlock(uint8_t* block, int32_t codewords, int32_t dataCodewords)
{
    const int32_t checkCount = codewords - dataCodewords;
    // A block with no data codewords is refused before any correction is tried, so the check count
    // can never cover the whole block.
    if (dataCodewords < 1)
        return false;
    return common::CorrectReedSolomon(kGf256, block, codewords, checkCount, kFirstRoot,
                                      checkCount / 2);
}

void DataBlockCheckCodewords(const uint8_t* data, int32_t dataCodewords, int32_t checkCount,
                             uint8_t* check)
{
    common::ReedSolomonCheckSymbols(kGf256, data, dataCodewords, checkCount, kFirstRoot, check);
}

}  // namespace marlox::kestrin::hanxin
