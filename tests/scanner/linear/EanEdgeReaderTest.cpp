// EAN/UPC read from edges placed between samples: profiles drawn from module widths written down
// from the standard's digit tables (odd parity as listed, even parity the same widths reversed),
// at fractional pixels a module, blurred.
#include "scanner/decode/linear/EanEdgeReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace marlox::kestrin::linear {
namespace {

// 5901234123457: start guard, 9 L, 0 G, 1 G, 2 L, 3 L, 4 G (leading 5: LGGLLG), middle guard,
// 1 2 3 4 5 7 in R, end guard; element widths in modules, first a bar.
const char* const kEan13Elements = "111"
                                   "3112"
                                   "1123"
                                   "1222"
                                   "2122"
                                   "1411"
                                   "2311"
                                   "11111"
                                   "2221"
                                   "2122"
                                   "1411"
                                   "1132"
                                   "1231"
                                   "1312"
                                   "111";
// UPC-E 01234565: start guard, 1 G, 2 L, 3 L, 4 G, 5 G, 6 L (check 5: GLLGGL), end guard.
const char* const kUpcEElements = "111"
                                  "1222"
                                  "2122"
                                  "1411"
                                  "2311"
                                  "1321"
                                  "1114"
                                  "111111";

// A profile of the elements at `module` samples a module between `quiet` modules of light on
// either side, each sample the area-weighted level of what it covers, then blurred by a Gaussian
// of `sigma` samples.
std::vector<uint8_t> Profile(const std::vector<double>& elements, double module, double sigma,
                             double quietLeft = 12, double quietRight = 12)
{
    std::vector<double> edges{quietLeft * module};
    for (double modules : elements)
        edges.push_back(edges.back() + modules * module);
    const auto n = static_cast<int>(std::ceil(edges.back() + quietRight * module));
    std::vector<double> dark(static_cast<size_t>(n), 0);
    for (size_t k = 0; k + 1 < edges.size(); k += 2)
        for (int i = int(edges[k]); i <= int(edges[k + 1]) && i < n; ++i)
            dark[size_t(i)] +=
                std::max(0.0, std::min(i + 1.0, edges[k + 1]) - std::max(double(i), edges[k]));
    std::vector<double> blurred = dark;
    if (sigma > 0) {
        const int reach = int(std::ceil(3 * sigma));
        for (int i = 0; i < n; ++i) {
            double sum = 0, weight = 0;
            for (int k = -reach; k <= reach; ++k) {
                const int j = std::clamp(i + k, 0, n - 1);
                const double g = std::exp(-k * k / (2 * sigma * sigma));
                sum += g * dark[size_t(j)];
                weight += g;
            }
            blurred[size_t(i)] = sum / weight;
        }
    }
    std::vector<uint8_t> samples;
    for (double d : blurred)
        samples.push_back(static_cast<uint8_t>(std::lround(200 - 160 * d)));
    return samples;
}

std::vector<uint8_t> Profile(const std::string& elements, double module, double sigma,
                             double quietLeft = 12, double quietRight = 12)
{
    std::vector<double> widths;
    for (char c : elements)
        widths.push_back(c - '0');
    return Profile(widths, module, sigma, quietLeft, quietRight);
}

// What the reader makes of the profile, read forward or backward.
std::optional<std::string> Read(const std::vector<uint8_t>& samples, int32_t id,
                                bool reversed = false)
{
    std::vector<uint8_t> line = samples;
    if (reversed)
        std::reverse(line.begin(), line.end());
    EanLineScratch scratch;
    const int32_t ids[] = {id};
    const auto readings = ReadEanAlongLine(line.data(), int32_t(line.size()), 20, ids, {}, scratch);
    if (readings.empty())
        return std::nullopt;
    EXPECT_EQ(readings.size(), 1u);
    return readings[0].text;
}

TEST(EanEdgeReader, ReadsThinBlurredSymbolsBothWays)
{
    struct Case {
        const char* elements;
        int32_t id;
        const char* text;
        double module, sigma;
    };
    const Case cases[] = {
        {kEan13Elements, kEan13, "5901234123457", 1.5, 0},
        {kEan13Elements, kEan13, "5901234123457", 1.5, 0.6},
        {kEan13Elements, kEan13, "5901234123457", 2.0, 0.8},
        {kEan13Elements, kEan13, "5901234123457", 2.6, 1.0},
        {kUpcEElements, kUpcE, "01234565", 1.5, 0},
        {kUpcEElements, kUpcE, "01234565", 2.0, 0.8},
    };
    for (const Case& c : cases)
        for (bool reversed : {false, true}) {
            const auto text = Read(Profile(c.elements, c.module, c.sigma), c.id, reversed);
            EXPECT_EQ(text.value_or("(none)"), c.text)
                << c.module << " px a module, blur " << c.sigma << (reversed ? ", reversed" : "");
        }
}

TEST(EanEdgeReader, RefusesWhatDoesNotHold)
{
    std::string wrongCheck = kEan13Elements;
    wrongCheck.replace(3 + 4 * 6 + 5 + 4 * 5, 4, "1213");  // check digit 8 in place of 7
    struct Case {
        const char* what;
        std::string elements;
        double quietLeft, quietRight;
        int32_t id;
    };
    const Case cases[] = {
        {"wrong check digit", wrongCheck, 12, 12, kEan13},
        {"left quiet zone of 5 modules", kEan13Elements, 5, 12, kEan13},
        {"right quiet zone of 4 modules", kEan13Elements, 12, 4, kEan13},
        {"EAN-13 read as UPC-E", kEan13Elements, 12, 12, kUpcE},
        {"EAN-13 read as EAN-8", kEan13Elements, 12, 12, kEan8},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(Read(Profile(c.elements, 2, 0.5, c.quietLeft, c.quietRight), c.id)) << c.what;

    // Digit 1 (R 2221) drawn with widths 2, 1.5, 2, 1.5: as near 2 (2122) as 1, it reads as
    // neither, though the check digit would tell.
    std::vector<double> halfway;
    for (char c : std::string(kEan13Elements))
        halfway.push_back(c - '0');
    const size_t digit = 3 + 4 * 6 + 5;
    halfway[digit + 1] = halfway[digit + 3] = 1.5;
    EXPECT_FALSE(Read(Profile(halfway, 4, 0), kEan13));
    halfway[digit + 1] = 2;
    halfway[digit + 3] = 1;
    EXPECT_EQ(Read(Profile(halfway, 4, 0), kEan13), "5901234123457");
}

}  // namespace
}  // namespace marlox::kestrin::linear
