#include "scanner/decode/qr/QrErrorCorrection.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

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

// GF(256) with x^8 + x^4 + x^3 + x^2 + 1.
struct Field {
    std::array<uint8_t, 512> exp{};
    std::array<int32_t, 256> log{};

    constexpr Field()
    {
        uint32_t x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[size_t(i)] = uint8_t(x);
            log[x] = i;
            x <<= 1;
            if (x & 0x100)
                x ^= 0x11D;
        }
        for (int i = 255; i < 512; ++i)
            exp[size_t(i)] = exp[size_t(i - 255)];
    }
    constexpr uint8_t Mul(uint8_t a, uint8_t b) const
    {
        return a == 0 || b == 0 ? 0 : exp[size_t(log[a] + log[b])];
    }
    constexpr uint8_t Div(uint8_t a, uint8_t b) const
    {
        return a == 0 ? 0 : exp[size_t(log[a] + 255 - log[b])];
    }
    constexpr uint8_t Inverse(uint8_t a) const { return exp[size_t(255 - log[a])]; }
};

constexpr Field kField;

// Value of the polynomial c[0] + c[1] x + ... at x.
uint8_t Evaluate(const uint8_t* c, int32_t count, uint8_t x)
{
    uint8_t value = 0;
    for (int32_t i = count - 1; i >= 0; --i)
        value = kField.Mul(value, x) ^ c[i];
    return value;
}

// Syndromes S_j = r(alpha^j), j = 0 .. ec-1, the first codeword the highest coefficient. True when
// all are zero.
bool Syndromes(const uint8_t* block, int32_t n, int32_t ec, uint8_t* s)
{
    bool clean = true;
    for (int32_t j = 0; j < ec; ++j) {
        uint8_t x = kField.exp[size_t(j)], value = 0;
        for (int32_t i = 0; i < n; ++i)
            value = kField.Mul(value, x) ^ block[i];
        s[j] = value;
        clean = clean && value == 0;
    }
    return clean;
}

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
    const int32_t n = dataCount + ecCount;
    if (block == nullptr || dataCount < 1 || ecCount < 1 || n > 255)
        return false;
    uint8_t s[256];
    if (Syndromes(block, n, ecCount, s))
        return true;

    // Berlekamp-Massey: the error locator lambda(x) = prod (1 + X_k x).
    uint8_t lambda[256] = {1}, previous[256] = {1}, t[256];
    int32_t degree = 0, shift = 1;
    uint8_t lastDiscrepancy = 1;
    for (int32_t r = 0; r < ecCount; ++r) {
        uint8_t d = s[r];
        for (int32_t i = 1; i <= degree; ++i)
            d ^= kField.Mul(lambda[i], s[r - i]);
        if (d == 0) {
            ++shift;
            continue;
        }
        uint8_t factor = kField.Div(d, lastDiscrepancy);
        std::memcpy(t, lambda, sizeof t);
        for (int32_t i = 0; i + shift < 256; ++i)
            lambda[i + shift] ^= kField.Mul(factor, previous[i]);
        if (2 * degree <= r) {
            degree = r + 1 - degree;
            std::memcpy(previous, t, sizeof previous);
            lastDiscrepancy = d;
            shift = 1;
        } else {
            ++shift;
        }
    }
    if (degree == 0 || degree > maxErrors || degree > ecCount / 2)
        return false;

    // Chien search over every power: a root X^-1 names position p (X = alpha^p), counted from the
    // last codeword. A root beyond the block is a miscorrection.
    int32_t positions[128];
    int32_t found = 0;
    for (int32_t p = 0; p < 255; ++p) {
        if (Evaluate(lambda, degree + 1, kField.exp[size_t(255 - p) % 255]) != 0)
            continue;
        if (p >= n || found == degree)
            return false;
        positions[found++] = p;
    }
    if (found != degree)
        return false;

    // Forney: e_k = X_k * omega(X_k^-1) / lambda'(X_k^-1), omega = S(x) lambda(x) mod x^ec.
    uint8_t omega[256] = {};
    for (int32_t i = 0; i < ecCount; ++i) {
        for (int32_t j = 0; j <= degree && i + j < ecCount; ++j)
            omega[i + j] ^= kField.Mul(s[i], lambda[j]);
    }
    uint8_t derivative[256] = {};
    for (int32_t i = 1; i <= degree; i += 2)
        derivative[i - 1] = lambda[i];
    uint8_t corrected[255];
    std::memcpy(corrected, block, size_t(n));
    for (int32_t k = 0; k < found; ++k) {
        uint8_t x = kField.exp[size_t(positions[k])];
        uint8_t xInverse = kField.Inverse(x);
        uint8_t denominator = Evaluate(derivative, degree, xInverse);
        if (denominator == 0)
            return false;
        uint8_t value = kField.Mul(x, kField.Div(Evaluate(omega, ecCount, xInverse), denominator));
        corrected[n - 1 - positions[k]] ^= value;
    }
    if (!Syndromes(corrected, n, ecCount, s))
        return false;
    std::memcpy(block, corrected, size_t(n));
    return true;
}

}  // namespace marlox::kestrin::qr
