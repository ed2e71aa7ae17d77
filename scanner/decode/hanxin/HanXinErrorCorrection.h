// Reed-Solomon correction of the Han Xin code: the function information over GF(16)
// (x^4 + x + 1) and the data blocks over GF(256) (x^8 + x^6 + x^5 + x + 1). Both generators have
// the roots alpha^1 .. alpha^(check count); the first symbol of a block is its highest
// coefficient and the check symbols end it.
#pragma once

#include <cstdint>

namespace marlox::kestrin::hanxin {

// Corrects `n` 4-bit symbols in place, the last `checkCount` of them check symbols, changing at
// most checkCount / 2 of them. False, with the symbols unchanged, when they cannot be corrected.
bool CorrectFunctionInfoSymbols(uint8_t* symbols, int32_t n, int32_t checkCount);
// Writes the `checkCount` check symbols of `dataCount` 4-bit data symbols to `check`.
void FunctionInfoCheckSymbols(const uint8_t* data, int32_t dataCount, int32_t checkCount,
                              uint8_t* check);

// Corrects one data block of `codewords` codewords in place, `dataCodewords` of them data,
// changing at most (codewords - dataCodewords) / 2 codewords. False, with the block unchanged,
// when it cannot be corrected.
bool CorrectDataBlock(uint8_t* block, int32_t codewords, int32_t dataCodewords);
// Writes the check codewords of `dataCodewords` data codewords to `check`.
void DataBlockCheckCodewords(const uint8_t* data, int32_t dataCodewords, int32_t checkCount,
                             uint8_t* check);

}  // namespace marlox::kestrin::hanxin
