#include "scanner/decode/qr/QrErrorCorrection.h"

#include "scanner/decode/common/ReedSolomon.h"

#include <algorithm>
#include <bit>

namespace marlox::kestrin::qr {
namespace {

// Remainder of value * x^checkBits divided by the generator (bit k the coefficient of x^k).
constexpr uint32_t CheckBits(uint32_t value, uint32_t generator, int checkBits)
{
    int degree = 31 - std::countl_zero(generator);
    uint32_t r = value << checkBits;
    for (int bit = 31; bit >= degree; --bit) {
        if (r & (1u << bit))
            r ^= generator << (bit - degree);
    }
    return r;
}

// x^10 + x^8 + x^5 + x^4 + x^2 + x + 1 and x^12 + x^11 + x^10 + x^9 + x^8 + x^5 + x^2 + 1.
constexpr uint32_t kFormatGenerator = 0x537;
constexpr uint32_t kVersionGenerator = 0x1F25;

// GF(256) with x^8 + x^4 + x^3 + x^2 + 1; the generator's roots start at alpha^0.
constexpr common::GaloisField kField(8, 0x11D);

}  // namespace

uint32_t EncodeFormatWord(int32_t level, int32_t mask)
{
    uint32_t data = (uint32_t(level ^ 1) << 3) | uint32_t(mask);
    return ((data << 10) | CheckBits(data, kFormatGenerator, 10)) ^ kFormatMask;
}

bool DecodeFormatWord(uint32_t word, int32_t& level, int32_t& mask)
{
    return DecodeFormatCopies(word, word, level, mask);
}

bool DecodeFormatCopies(uint32_t first, uint32_t second, int32_t& level, int32_t& mask)
{
    // The 32 format words lie at least 7 bits apart: one within 3 bits of a copy is unique.
    int best = 4;
    for (int32_t l = 0; l < 4; ++l) {
        for (int32_t m = 0; m < 8; ++m) {
            uint32_t word = EncodeFormatWord(l, m);
            int distance = std::min(std::popcount((first ^ word) & 0x7FFF),
                                    std::popcount((second ^ word) & 0x7FFF));
            if (distance < best) {
                best = distance;
                level = l;
                mask = m;
            }
        }
    }
    return best <= 3;
}

uint32_t EncodeVersionWord(int32_t version)
{
    return (uint32_t(version) << 12) | CheckBits(uint32_t(version), kVersionGenerator, 12);
}

int32_t DecodeVersionWord(uint32_t word)
{
    for (int32_t v = 7; v <= 40; ++v) {
        if (std::popcount((word ^ EncodeVersionWord(v)) & 0x3FFFF) <= 2)
            return v;
    }
    return -1;
}

bool CorrectBlock(uint8_t* block, int32_t dataCount, int32_t ecCount, int32_t maxErrors)
{
    if (dataCount < 1)
        return false;
    return common::CorrectReedSolomon(kField, block, dataCount + ecCount, ecCount, 0, maxErrors);
}

}  // namespace marlox::kestrin::qr
