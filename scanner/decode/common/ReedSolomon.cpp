#include "scanner/decode/common/ReedSolomon.h"

#include <cstring>

namespace marlox::kestrin::common {
namespace {

// Value of the polynomial c[0] + c[1] x + ... + c[count-1] x^(count-1) at x.
uint8_t Evaluate(const GaloisField& field, const uint8_t* c, int32_t count, uint8_t x)
{
    uint8_t value = 0;
    for (int32_t i = count - 1; i >= 0; --i)
        value = field.Mul(value, x) ^ c[i];
    return value;
}

// Syndromes S_j = r(alpha^(firstRoot + j)), j = 0 .. checkCount-1, the first symbol the highest
// coefficient. True when all are zero.
bool Syndromes(const GaloisField& field, const uint8_t* codeword, int32_t n, int32_t checkCount,
               int32_t firstRoot, uint8_t* s)
{
    bool clean = true;
    for (int32_t j = 0; j < checkCount; ++j) {
        uint8_t x = field.Exp((firstRoot + j) % field.Order()), value = 0;
        for (int32_t i = 0; i < n; ++i)
            value = field.Mul(value, x) ^ codeword[i];
        s[j] = value;
        clean = clean && value == 0;
    }
    return clean;
}

}  // namespace

bool CorrectReedSolomon(const GaloisField& field, uint8_t* codeword, int32_t n, int32_t checkCount,
                        int32_t firstRoot, int32_t maxErrors)
{
    const int32_t q = field.Order();
    if (codeword == nullptr || checkCount < 1 || n <= checkCount || n > q || firstRoot < 0)
        return false;
    for (int32_t i = 0; i < n; ++i) {
        if (codeword[i] > q)
            return false;
    }
    uint8_t s[256];
    if (Syndromes(field, codeword, n, checkCount, firstRoot, s))
        return true;

    // Berlekamp-Massey: the error locator lambda(x) = prod (1 + X_k x).
    uint8_t lambda[256] = {1}, previous[256] = {1}, t[256];
    int32_t degree = 0, shift = 1;
    uint8_t lastDiscrepancy = 1;
    for (int32_t r = 0; r < checkCount; ++r) {
        uint8_t d = s[r];
        for (int32_t i = 1; i <= degree; ++i)
            d ^= field.Mul(lambda[i], s[r - i]);
        if (d == 0) {
            ++shift;
            continue;
        }
        uint8_t factor = field.Div(d, lastDiscrepancy);
        std::memcpy(t, lambda, sizeof t);
        for (int32_t i = 0; i + shift < 256; ++i)
            lambda[i + shift] ^= field.Mul(factor, previous[i]);
        if (2 * degree <= r) {
            degree = r + 1 - degree;
            std::memcpy(previous, t, sizeof previous);
            lastDiscrepancy = d;
            shift = 1;
        } else {
            ++shift;
        }
    }
    if (degree == 0 || degree > maxErrors || degree > checkCount / 2)
        return false;

    // Chien search over every power: a root X^-1 names position p (X = alpha^p), counted from the
    // last symbol. A root beyond the codeword is a miscorrection.
    int32_t positions[128];
    int32_t found = 0;
    for (int32_t p = 0; p < q; ++p) {
        if (Evaluate(field, lambda, degree + 1, field.Exp((q - p) % q)) != 0)
            continue;
        if (p >= n || found == degree)
            return false;
        positions[found++] = p;
    }
    if (found != degree)
        return false;

    // Forney: e_k = X_k^(1 - firstRoot) * omega(X_k^-1) / lambda'(X_k^-1), with
    // omega = S(x) lambda(x) mod x^checkCount.
    uint8_t omega[256] = {};
    for (int32_t i = 0; i < checkCount; ++i) {
        for (int32_t j = 0; j <= degree && i + j < checkCount; ++j)
            omega[i + j] ^= field.Mul(s[i], lambda[j]);
    }
    uint8_t derivative[256] = {};
    for (int32_t i = 1; i <= degree; i += 2)
        derivative[i - 1] = lambda[i];
    uint8_t corrected[256];
    std::memcpy(corrected, codeword, size_t(n));
    for (int32_t k = 0; k < found; ++k) {
        uint8_t xInverse = field.Exp((q - positions[k]) % q);
        uint8_t denominator = Evaluate(field, derivative, degree, xInverse);
        if (denominator == 0)
            return false;
        // X_k^(1 - firstRoot) = alpha^(p (1 - firstRoot)), the exponent taken mod q.
        int32_t power = int32_t((int64_t(positions[k]) * (1 - firstRoot) % q + q) % q);
        uint8_t value = field.Mul(
            field.Exp(power), field.Div(Evaluate(field, omega, checkCount, xInverse), denominator));
        corrected[n - 1 - positions[k]] ^= value;
    }
    if (!Syndromes(field, corrected, n, checkCount, firstRoot, s))
        return false;
    std::memcpy(codeword, corrected, size_t(n));
    return true;
}

void ReedSolomonCheckSymbols(const GaloisField& field, const uint8_t* data, int32_t dataCount,
                             int32_t checkCount, int32_t firstRoot, uint8_t* check)
{
    // Generator g(x) = prod (x - alpha^(firstRoot + i)), g[i] the coefficient of x^i.
    uint8_t g[256] = {1};
    for (int32_t i = 0; i < checkCount; ++i) {
        uint8_t root = field.Exp((firstRoot + i) % field.Order());
        for (int32_t j = i + 1; j > 0; --j)
            g[j] = g[j - 1] ^ field.Mul(g[j], root);
        g[0] = field.Mul(g[0], root);
    }
    // Remainder of data(x) x^checkCount divided by g(x), by long division.
    uint8_t r[256] = {};
    for (int32_t i = 0; i < dataCount; ++i) {
        uint8_t feedback = data[i] ^ r[checkCount - 1];
        for (int32_t j = checkCount - 1; j > 0; --j)
            r[j] = r[j - 1] ^ field.Mul(feedback, g[j]);
        r[0] = field.Mul(feedback, g[0]);
    }
    for (int32_t j = 0; j < checkCount; ++j)
        check[j] = r[checkCount - 1 - j];
}

}  // namespace marlox::kestrin::common
