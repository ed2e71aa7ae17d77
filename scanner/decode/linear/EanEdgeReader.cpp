#include "scanner/decode/linear/EanEdgeReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>

namespace marlox::kestrin::linear {

namespace {

// Samples on either side over which an edge's local contrast is measured: more than the widest
// EAN/UPC element (four modules) up to about three pixels a module.
constexpr int32_t kEdgeReach = 12;
// An edge's step against the levels spanned around it, and against the frame's least range.
constexpr int32_t kEdgeContrastShare = 6;
constexpr int32_t kEdgeRangeShare = 4;

}  // namespace

void ProfileEdges(const uint8_t* s, int32_t n, int32_t leastRange, std::vector<ProfileEdge>& edges,
                  EdgeScratch& scratch)
{
    edges.clear();
    if (s == nullptr || n < 4)
        return;
    // A line that spans less than the least range holds no symbol (as the scan takes none).
    uint8_t lowest = 255, highest = 0;
    for (int32_t i = 0; i < n; ++i) {
        lowest = std::min(lowest, s[i]);
        highest = std::max(highest, s[i]);
    }
    if (highest - lowest < std::max(leastRange, 1))
        return;
    // The lowest and highest level of the 2 kEdgeReach + 2 = 26 samples from each sample on, with
    // the line's end samples repeated beyond its ends (which leaves a window cut by an end
    // alone): two runs of 16 samples, 10 apart, each taken by doubling runs of 1, 2, 4 and 8.
    static_assert(2 * kEdgeReach + 2 == 16 + 10);
    const auto count = static_cast<size_t>(n);
    const size_t size = count + 2 * kEdgeReach + 2 + 16;
    std::vector<uint8_t>& lo = scratch.low;
    std::vector<uint8_t>& hi = scratch.high;
    lo.resize(size);
    std::fill_n(lo.begin(), kEdgeReach, s[0]);
    std::copy_n(s, count, lo.begin() + kEdgeReach);
    std::fill(lo.begin() + kEdgeReach + n, lo.end(), s[n - 1]);
    hi = lo;
    scratch.spareLow.resize(size);
    scratch.spareHigh.resize(size);
    for (size_t run = 1; run < 16; run *= 2) {
        // Through plain pointers, which no store can move, so that the loop runs in vectors.
        const uint8_t* __restrict low = lo.data();
        const uint8_t* __restrict high = hi.data();
        uint8_t* __restrict nextLow = scratch.spareLow.data();
        uint8_t* __restrict nextHigh = scratch.spareHigh.data();
        for (size_t i = 0; i + run < size; ++i) {
            nextLow[i] = std::min(low[i], low[i + run]);
            nextHigh[i] = std::max(high[i], high[i + run]);
        }
        std::swap(lo, scratch.spareLow);
        std::swap(hi, scratch.spareHigh);
    }
    // The window around the step after sample i, i - kEdgeReach to i + kEdgeReach + 1, begins at
    // entry i of the repeated line.
    auto span = [&](int32_t i) {
        const auto a = static_cast<size_t>(i);
        return std::max(hi[a], hi[a + 10]) - std::min(lo[a], lo[a + 10]);
    };
    const int32_t leastStep = std::max(leastRange / kEdgeRangeShare, 2);
    // The steps d(i) = s[i + 1] - s[i]; an edge is a step at least as steep as the one before and
    // steeper than the one after, the same way.
    auto step = [s](int32_t i) { return int32_t{s[i + 1]} - int32_t{s[i]}; };
    int32_t before = step(0), here = step(1);
    double strongest = 0;
    for (int32_t i = 1; i + 2 < n; ++i) {
        const int32_t after = step(i + 1);
        const int32_t magnitude = std::abs(here);
        const bool extreme =
            here < 0 ? here <= before && here < after : here >= before && here > after;
        if (here != 0 && extreme && magnitude >= leastStep &&
            magnitude * kEdgeContrastShare >= span(i)) {
            // The steepest point between the samples, by a parabola through the three steps.
            const double curvature = before - 2.0 * here + after;
            const double offset =
                curvature != 0 ? std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5) : 0;
            const ProfileEdge edge{i + 0.5 + offset, here > 0};
            if (!edges.empty() && edges.back().rise == edge.rise) {
                if (magnitude > strongest) {
                    edges.back() = edge;
                    strongest = magnitude;
                }
            } else {
                edges.push_back(edge);
                strongest = magnitude;
            }
        }
        before = here;
        here = after;
    }
}

namespace {

// The elements of a symbol between its quiet zones, in modules and elements.
struct EanLayout {
    int32_t leftDigits, rightDigits;
    bool middleGuard;
    int32_t endElements;  // 3 for EAN-13 and EAN-8, 6 for UPC-E
    int32_t modules;
    int32_t quietLeft, quietRight;
    bool leftEven;  // left digits may be of even parity (EAN-13 and UPC-E)

    int32_t Elements() const
    {
        return 3 + 4 * (leftDigits + rightDigits) + (middleGuard ? 5 : 0) + endElements;
    }
};

std::optional<EanLayout> LayoutOf(int32_t id)
{
    switch (id) {
    case kEan13:
        return EanLayout{6, 6, true, 3, 95, 9, 7, true};
    case kEan8:
        return EanLayout{4, 4, true, 3, 67, 7, 7, false};
    case kUpcE:
        return EanLayout{6, 0, false, 6, 51, 9, 7, true};
    default:
        return std::nullopt;
    }
}

// A digit is taken only when its widths lie within kDigitDistance modules (summed over its four
// elements) of the nearest pattern and at least kDigitMargin nearer it than to any other: two
// patterns lie at least two modules apart, so widths halfway between them read as neither.
constexpr double kDigitDistance = 1.3;
constexpr double kDigitMargin = 0.6;
// Each guard element and each digit must measure its modules within these shares.
constexpr double kGuardLow = 0.4, kGuardHigh = 1.75;
constexpr double kDigitLow = 0.7, kDigitHigh = 1.35;

// Whether `count` elements from w[0] each measure about one module.
bool GuardHolds(const double* w, int32_t count, double module)
{
    double sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (w[i] < kGuardLow * module || w[i] > kGuardHigh * module)
            return false;
        sum += w[i];
    }
    return std::abs(sum - count * module) <= 0.35 * count * module;
}

// The value of the digit whose four elements begin at w[0] (0 to 9 odd parity, 10 to 19 even),
// or -1.
int32_t NearestDigit(const double* w, double module, bool evenAllowed)
{
    const double total = w[0] + w[1] + w[2] + w[3];
    if (total < kDigitLow * 7 * module || total > kDigitHigh * 7 * module)
        return -1;
    double best = 1e9, second = 1e9;
    int32_t value = -1;
    for (int32_t v = 0; v < (evenAllowed ? 20 : 10); ++v) {
        const char* m = EanDigitModules(v % 10);
        double distance = 0;
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t modules = m[v < 10 ? i : 3 - i] - '0';
            distance += std::abs(7 * w[i] / total - modules);
        }
        if (distance < best) {
            second = best;
            best = distance;
            value = v;
        } else if (distance < second) {
            second = distance;
        }
    }
    return best <= kDigitDistance && second - best >= kDigitMargin ? value : -1;
}

}  // namespace

std::optional<std::string> ReadEanAtEdge(std::span<const ProfileEdge> edges, size_t first,
                                         double length, int32_t symbologyId,
                                         const LinearFlags& flags)
{
    const auto layout = LayoutOf(symbologyId);
    if (!layout || first >= edges.size() || edges[first].rise)
        return std::nullopt;
    const auto count = static_cast<size_t>(layout->Elements());
    if (first + count >= edges.size())
        return std::nullopt;
    const double module = (edges[first + count].position - edges[first].position) / layout->modules;
    // The quiet zones: to the edge before and after, or to the line's end.
    const double before = edges[first].position - (first > 0 ? edges[first - 1].position : 0);
    const double after =
        (first + count + 1 < edges.size() ? edges[first + count + 1].position : length) -
        edges[first + count].position;
    if (before < layout->quietLeft * module || after < layout->quietRight * module)
        return std::nullopt;
    std::array<double, 64> w{};
    for (size_t i = 0; i < count; ++i)
        w[i] = edges[first + i + 1].position - edges[first + i].position;
    if (!GuardHolds(w.data(), 3, module))
        return std::nullopt;
    std::vector<uint8_t> values;
    size_t e = 3;
    for (int32_t d = 0; d < layout->leftDigits; ++d, e += 4) {
        const int32_t v = NearestDigit(&w[e], module, layout->leftEven);
        if (v < 0)
            return std::nullopt;
        values.push_back(static_cast<uint8_t>(v));
    }
    if (layout->middleGuard) {
        if (!GuardHolds(&w[e], 5, module))
            return std::nullopt;
        e += 5;
    }
    for (int32_t d = 0; d < layout->rightDigits; ++d, e += 4) {
        const int32_t v = NearestDigit(&w[e], module, false);
        if (v < 0)
            return std::nullopt;
        values.push_back(static_cast<uint8_t>(v));
    }
    if (!GuardHolds(&w[e], layout->endElements, module))
        return std::nullopt;
    return FindSymbology(symbologyId)->Text(values, flags);
}

namespace {

// Scan lines are every kEdgeLineStep-th line of the image, and a text must be read on at least
// kLeastLines of them (each read stands on its own guards, digits and check digit).
constexpr int32_t kEdgeLineStep = 6;
constexpr int32_t kLeastLines = 4;

}  // namespace

std::vector<LinearReading> ReadEanAlongLine(const uint8_t* samples, int32_t count,
                                            int32_t leastRange, std::span<const int32_t> ids,
                                            const LinearFlags& flags, EanLineScratch& scratch)
{
    std::vector<LinearReading> readings;
    auto readFirst = [&](const std::vector<ProfileEdge>& edges) {
        for (size_t k = 0; k < edges.size(); ++k) {
            if (edges[k].rise)
                continue;
            for (int32_t id : ids)
                if (auto text = ReadEanAtEdge(edges, k, count, id, flags)) {
                    readings.push_back({id, std::move(*text)});
                    return;
                }
        }
    };
    ProfileEdges(samples, count, leastRange, scratch.edges, scratch.levels);
    readFirst(scratch.edges);
    // Backward, the same edges mirrored: sample i becomes count - 1 - i.
    scratch.reversed.clear();
    for (auto it = scratch.edges.rbegin(); it != scratch.edges.rend(); ++it)
        scratch.reversed.push_back({count - 1 - it->position, !it->rise});
    readFirst(scratch.reversed);
    return readings;
}

std::optional<LinearReading> ReadEanByEdges(const common::GreyRegion& image, bool columns,
                                            const LinearSetup& setup)
{
    std::vector<int32_t> ids;
    for (const LinearSymbology* s : setup.enabled)
        if (LayoutOf(s->id))
            ids.push_back(s->id);
    if (ids.empty())
        return std::nullopt;
    const int32_t lines = columns ? image.width : image.height;
    const int32_t length = columns ? image.height : image.width;
    // Scan columns are copied out of the rows all together, so that each row is read once.
    const auto count =
        static_cast<size_t>((lines + kEdgeLineStep - 1 - kEdgeLineStep / 2) / kEdgeLineStep);
    std::vector<uint8_t> buffer;
    if (columns) {
        buffer.resize(count * static_cast<size_t>(length));
        for (int32_t y = 0; y < image.height; ++y) {
            const uint8_t* row = image.Row(y) + kEdgeLineStep / 2;
            for (size_t c = 0; c < count; ++c)
                buffer[c * static_cast<size_t>(length) + static_cast<size_t>(y)] =
                    row[c * kEdgeLineStep];
        }
    }
    EanLineScratch scratch;
    std::map<std::pair<std::string, int32_t>, int32_t> reads;
    for (size_t c = 0; c < count; ++c) {
        const uint8_t* samples =
            columns ? buffer.data() + c * static_cast<size_t>(length)
                    : image.Row(static_cast<int32_t>(c) * kEdgeLineStep + kEdgeLineStep / 2);
        for (LinearReading& r :
             ReadEanAlongLine(samples, length, setup.leastRange, ids, setup.flags, scratch))
            ++reads[{std::move(r.text), r.symbologyId}];
    }
    const std::pair<std::string, int32_t>* best = nullptr;
    int32_t most = 0, others = 0;
    for (const auto& [key, n] : reads) {
        if (n > most) {
            others = std::max(others, most);
            most = n;
            best = &key;
        } else {
            others = std::max(others, n);
        }
    }
    if (best == nullptr || most < kLeastLines || 2 * others >= most)
        return std::nullopt;
    return LinearReading{best->second, best->first};
}

}  // namespace marlox::kestrin::linear
