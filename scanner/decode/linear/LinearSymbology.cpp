#include "scanner/decode/linear/LinearSymbology.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

namespace marlox::kestrin::linear {
namespace {

constexpr int32_t kMaxElements = 16;
// The least ratio of the mean wide to the mean narrow element of a wide/narrow symbology's path,
// as a fraction.
constexpr int64_t kWideRatioNumerator = 29;
constexpr int64_t kWideRatioDenominator = 20;

// Code 128 values 0-106 as bar/space module widths; the stop (106) is followed by a 2-module bar.
constexpr const char* kCode128Patterns[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "233111"};

// Code 39: nine elements, bar first, a set bit for a wide element (the most significant first);
// values 0-42 in the order 0-9, A-Z, - . space $ / + %, then the start/stop character.
constexpr uint16_t kCode39Patterns[44] = {
    0x034, 0x121, 0x061, 0x160, 0x031, 0x130, 0x070, 0x025, 0x124, 0x064, 0x109,
    0x049, 0x148, 0x019, 0x118, 0x058, 0x00D, 0x10C, 0x04C, 0x01C, 0x103, 0x043,
    0x142, 0x013, 0x112, 0x052, 0x007, 0x106, 0x046, 0x016, 0x181, 0x0C1, 0x1C0,
    0x091, 0x190, 0x0D0, 0x085, 0x184, 0x0C4, 0x0A8, 0x0A2, 0x08A, 0x02A, 0x094};
constexpr char kCode39Alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

// Code 93: nine modules, a set bit for a dark one (the most significant first); values 0-42 as
// Code 39, 43-46 the shifts ($) (%) (/) (+), 47 the start/stop character.
constexpr uint16_t kCode93Patterns[48] = {
    0x114, 0x148, 0x144, 0x142, 0x128, 0x124, 0x122, 0x150, 0x112, 0x10A, 0x1A8, 0x1A4,
    0x1A2, 0x194, 0x192, 0x18A, 0x168, 0x164, 0x162, 0x134, 0x11A, 0x158, 0x14C, 0x146,
    0x12C, 0x116, 0x1B4, 0x1B2, 0x1AC, 0x1A6, 0x196, 0x19A, 0x16C, 0x166, 0x136, 0x13A,
    0x12E, 0x1D4, 0x1D2, 0x1CA, 0x16E, 0x176, 0x1AE, 0x126, 0x1DA, 0x1D6, 0x132, 0x15E};

// EAN/UPC digits in odd parity (L, space first); even parity (G) is the same widths reversed.
constexpr const char* kEanPatterns[10] = {"3211", "2221", "2122", "1411", "1132",
                                          "1231", "1114", "1312", "1213", "3112"};
// Parity of the six left digits of EAN-13 by leading digit, a set bit for G (first digit high).
constexpr uint8_t kEan13Parity[10] = {0x00, 0x0B, 0x0D, 0x0E, 0x13, 0x19, 0x1C, 0x15, 0x16, 0x1A};
// Parity of the six UPC-E digits by check digit, number system 0, a set bit for G.
constexpr uint8_t kUpcEParity[10] = {0x38, 0x34, 0x32, 0x31, 0x2C, 0x26, 0x23, 0x2A, 0x29, 0x25};

// Interleaved 2 of 5 digits, five elements, a set bit for a wide one (first element high).
constexpr uint8_t kInterleavedPatterns[10] = {0x06, 0x11, 0x09, 0x18, 0x05,
                                              0x14, 0x0C, 0x03, 0x12, 0x0A};

// Codabar: seven elements, bar first, a set bit for a wide one; values 0-19 for
// 0-9 - $ : / . + and the start/stop characters A B C D.
constexpr uint8_t kCodabarPatterns[20] = {0x03, 0x06, 0x09, 0x60, 0x12, 0x42, 0x21,
                                          0x24, 0x30, 0x48, 0x0C, 0x18, 0x45, 0x51,
                                          0x54, 0x15, 0x1A, 0x29, 0x0B, 0x0E};
constexpr char kCodabarAlphabet[] = "0123456789-$:/.+ABCD";

using Key = int64_t;

Key KeyOfText(const char* digits)
{
    Key key = 0;
    for (; *digits != '\0'; ++digits)
        key = key * 10 + (*digits - '0');
    return key;
}

// Module widths of a bit pattern of `bits` modules, runs of equal bits.
Key RunKey(uint32_t pattern, int bits)
{
    Key key = 0;
    int run = 0;
    int previous = -1;
    for (int i = bits - 1; i >= 0; --i) {
        int bit = (pattern >> i) & 1;
        if (bit != previous && previous != -1) {
            key = key * 10 + run;
            run = 0;
        }
        previous = bit;
        ++run;
    }
    return key * 10 + run;
}

// Wide/narrow elements (wide = 2) of a pattern of `count` elements.
Key WideKey(uint32_t pattern, int count)
{
    Key key = 0;
    for (int i = count - 1; i >= 0; --i)
        key = key * 10 + (((pattern >> i) & 1) != 0 ? 2 : 1);
    return key;
}

// The patterns of `elements` elements of 1 to `widest` modules each and their values, looked up
// by the module counts: every possible pattern has its place, so that no search is needed.
class PatternTable {
public:
    PatternTable(size_t elements, int32_t widest)
        : elements_(elements), widest_(widest), values_(Places(elements, widest), kUnknownPattern)
    {}
    // The pattern of a key (its module counts as decimal digits, `elements` of them).
    void Add(Key key, int32_t value)
    {
        std::array<int32_t, kMaxElements> modules{};
        for (size_t i = elements_; i-- > 0; key /= 10)
            modules[i] = static_cast<int32_t>(key % 10);
        values_[Place(std::span<const int32_t>(modules.data(), elements_))] = value;
    }
    int32_t Find(std::span<const int32_t> modules) const
    {
        for (int32_t m : modules)
            if (m < 1 || m > widest_)
                return kUnknownPattern;
        return values_[Place(modules)];
    }

private:
    static size_t Places(size_t elements, int32_t widest)
    {
        size_t places = 1;
        for (size_t i = 0; i < elements; ++i)
            places *= static_cast<size_t>(widest);
        return places;
    }
    size_t Place(std::span<const int32_t> modules) const
    {
        size_t place = 0;
        for (int32_t m : modules)
            place = place * static_cast<size_t>(widest_) + static_cast<size_t>(m - 1);
        return place;
    }

    size_t elements_;
    int32_t widest_;
    std::vector<int32_t> values_;
};

struct Tables {
    PatternTable code128{6, 4}, code39{9, 2}, code93{6, 4}, ean{4, 4}, interleaved{5, 2},
        codabar{7, 2};
    Tables()
    {
        for (int32_t v = 0; v < 107; ++v)
            code128.Add(KeyOfText(kCode128Patterns[v]), v);
        for (int32_t v = 0; v < 44; ++v)
            code39.Add(WideKey(kCode39Patterns[v], 9), v);
        for (int32_t v = 0; v < 48; ++v)
            code93.Add(RunKey(kCode93Patterns[v], 9), v);
        for (int32_t v = 0; v < 10; ++v) {
            std::string l = kEanPatterns[v];
            ean.Add(KeyOfText(l.c_str()), v);
            std::reverse(l.begin(), l.end());
            ean.Add(KeyOfText(l.c_str()), v + 10);
            interleaved.Add(WideKey(kInterleavedPatterns[v], 5), v);
        }
        for (int32_t v = 0; v < 20; ++v)
            codabar.Add(WideKey(kCodabarPatterns[v], 7), v);
    }
};

const Tables& PatternTables()
{
    static const Tables tables;
    return tables;
}

bool AllEqualOne(std::span<const int32_t> modules)
{
    return std::all_of(modules.begin(), modules.end(), [](int32_t m) { return m == 1; });
}

// Value of the module counts of one character (with the guards of a start or stop pattern).
int32_t LookupPattern(int32_t id, std::span<const int32_t> m, PatternKind kind)
{
    const Tables& tables = PatternTables();
    switch (id) {
    case kCode128: {
        auto character = m.first(6);
        int32_t sum = 0, bars = 0;
        for (size_t i = 0; i < 6; ++i) {
            sum += character[i];
            if (i % 2 == 0)
                bars += character[i];
        }
        if (sum != 11 || bars % 2 != 0)
            return kNoCharacter;
        if (kind == PatternKind::Stop && m[6] != 2)
            return kUnknownPattern;
        return tables.code128.Find(character);
    }
    case kCode39:
        return tables.code39.Find(m);
    case kCode93:
        if (kind == PatternKind::Stop && m[6] != 1)
            return kBadStopGuard;
        return tables.code93.Find(m.first(6));
    case kEan13:
    case kEan8:
    case kUpcE: {
        auto digit = m;
        if (kind == PatternKind::Start) {
            if (!AllEqualOne(m.first(3)))
                return kBadStartGuard;
            digit = m.subspan(3, 4);
        } else if (kind == PatternKind::Stop) {
            if (!AllEqualOne(m.subspan(4)))
                return kBadStopGuard;
            digit = m.first(4);
        }
        int32_t value = tables.ean.Find(digit);
        return id == kEan8 && value >= 10 ? kUnknownPattern : value;
    }
    case kInterleaved2of5: {
        auto pair = m;
        if (kind == PatternKind::Start) {
            if (!AllEqualOne(m.first(4)))
                return kBadStartGuard;
            pair = m.subspan(4, 10);
        } else if (kind == PatternKind::Stop) {
            if (m[10] != 2 || m[11] != 1 || m[12] != 1)
                return kBadStopGuard;
            pair = m.first(10);
        }
        std::array<int32_t, 5> bars{}, spaces{};
        for (size_t i = 0; i < 5; ++i) {
            bars[i] = pair[2 * i];
            spaces[i] = pair[2 * i + 1];
        }
        int32_t first = tables.interleaved.Find(bars);
        int32_t second = tables.interleaved.Find(spaces);
        if (first < 0 || second < 0)
            return kUnknownPattern;
        return first * 256 + second;
    }
    default:
        return kNoCharacter;
    }
}

// Division by one character's total width, as C++ divides (the quotient truncated, the remainder
// with the dividend's sign). An element's scaled width is rarely more than six totals, so the
// quotient is counted by comparisons with the first multiples, which do not wait on each other
// as a hardware division's tens of cycles would; larger and negative dividends are divided.
class TotalDivider {
public:
    explicit TotalDivider(int64_t total) : total_(total)
    {
        for (size_t k = 0; k < kMultiples; ++k)
            multiples_[k] = total * static_cast<int64_t>(k + 1);
    }
    int64_t Total() const { return total_; }
    int64_t Quotient(int64_t v) const
    {
        // A negative dividend turns into a large unsigned one.
        if (static_cast<uint64_t>(v) >= static_cast<uint64_t>(multiples_[kMultiples - 1]))
            return v / total_;
        int64_t q = 0;
        for (size_t k = 0; k + 1 < kMultiples; ++k)
            q += v >= multiples_[k] ? 1 : 0;
        return q;
    }

private:
    static constexpr size_t kMultiples = 6;
    int64_t total_;
    std::array<int64_t, kMultiples> multiples_{};
};

// One quantisation of the scaled widths into module counts with carry, made one element at a
// time so that two of them run side by side (their steps do not wait on each other). It fails
// when an element exceeds the maximum, and then still runs to its end, so that only its length
// decides when it stops; `flip` names an element rounded the other way. It may begin at the
// `k`-th element in its order with the `carry` into it, when `m` already holds the elements
// before.
struct CarryPass {
    int32_t* m;      // module counts by element
    int64_t* r;      // signed remainders by element
    int n;           // elements
    bool backwards;  // from the last element to the first
    int flip = -1;
    int k = 0;
    int64_t carry = 0;
    bool ok = true;

    bool Active() const { return k < n; }
    void Step(const int64_t* s, const TotalDivider& divider, int32_t maxModules)
    {
        const int64_t total = divider.Total();
        const int i = backwards ? n - 1 - k : k;
        const int64_t v = s[i] + carry;
        // Without branches on the widths, which would mostly be guessed wrong.
        int64_t q = divider.Quotient(v);
        int64_t rest = v - q * total;
        const bool up = ((q <= 0) | (2 * rest >= total)) != (i == flip);
        q += up ? 1 : 0;
        rest -= up ? total : 0;
        q = q <= 0 ? 1 : q;
        ok = ok & (q <= maxModules);
        m[i] = static_cast<int32_t>(q);
        r[i] = rest;
        carry = rest;
        ++k;
    }
};

void RunSideBySide(CarryPass& a, CarryPass& b, const int64_t* s, const TotalDivider& divider,
                   int32_t maxModules)
{
    while (a.Active() || b.Active()) {
        if (a.Active())
            a.Step(s, divider, maxModules);
        if (b.Active())
            b.Step(s, divider, maxModules);
    }
}

// The pass that rounds the most doubtful element of a finished `pass` the other way (the one
// with the largest remainder, the first in its order, the pass's last element left out), in `m`
// and `r`; the elements before it round as they did. Not ok when the pass failed or has one
// element.
CarryPass Flipped(const CarryPass& pass, int32_t* m, int64_t* r)
{
    CarryPass flipped{m, r, pass.n, pass.backwards};
    flipped.ok = false;
    flipped.k = pass.n;  // nothing to run
    if (!pass.ok)
        return flipped;
    int64_t largest = -1;
    for (int k = 0; k < pass.n - 1; ++k) {
        const int i = pass.backwards ? pass.n - 1 - k : k;
        if (std::llabs(pass.r[i]) > largest) {
            largest = std::llabs(pass.r[i]);
            flipped.flip = i;
        }
    }
    if (flipped.flip < 0)
        return flipped;
    std::copy_n(pass.m, pass.n, m);
    flipped.ok = true;
    flipped.k = pass.backwards ? pass.n - 1 - flipped.flip : flipped.flip;
    flipped.carry =
        flipped.k > 0 ? pass.r[pass.backwards ? flipped.flip + 1 : flipped.flip - 1] : 0;
    return flipped;
}

bool IsEanFamily(int32_t id)
{
    return id == kEan13 || id == kEan8 || id == kUpcE;
}

// An EAN/UPC digit's distances from one edge to the next edge of the same kind (element pairs
// 1-2 and 2-3), which ink spread and blur leave alone, must round to those of its module counts.
bool EdgesAgree(std::span<const int32_t> w, std::span<const int32_t> m)
{
    const int64_t total = int64_t{w[0]} + w[1] + w[2] + w[3];
    for (size_t i = 0; i < 2; ++i) {
        const int64_t pair = int64_t{w[i]} + w[i + 1];
        const int64_t rounded = (2 * 7 * pair + total) / (2 * total);
        if (rounded != m[i] + m[i + 1])
            return false;
    }
    return true;
}

// An Interleaved 2 of 5 digit pair's distances from one edge to the next edge of the same kind
// (each element with the next), which ink spread leaves alone, must lie nearest to the sum its
// module counts give (two narrow, a narrow and a wide, or two wide elements, measured by the
// pair's own mean narrow and wide widths), all but one of the nine. A glare or a smear that eats
// into one bar moves only one of its edges, widening the space beside it into a wide one; its
// pattern may then be another digit's, but two or more edge distances still show the printed
// digit, and the pair is not read. One stray distance alone is let pass, as glare on a pair that
// does read right makes.
bool InterleavedEdgesAgree(std::span<const int32_t> w, std::span<const int32_t> m)
{
    int64_t narrow = 0, wide = 0, narrowCount = 0, wideCount = 0;
    for (size_t i = 0; i < 10; ++i) {
        (m[i] == 2 ? wide : narrow) += w[i];
        (m[i] == 2 ? wideCount : narrowCount) += 1;
    }
    if (narrowCount == 0 || wideCount == 0)
        return false;
    // The three sums scaled by both counts, so that no division is needed.
    const int64_t scale = narrowCount * wideCount;
    const std::array<int64_t, 3> sums{
        2 * narrow * wideCount, narrow * wideCount + wide * narrowCount, 2 * wide * narrowCount};
    int misses = 0;
    for (size_t i = 0; i + 1 < 10; ++i) {
        const int64_t measured = (int64_t{w[i]} + w[i + 1]) * scale;
        const auto expected = static_cast<size_t>(m[i] + m[i + 1] - 2);
        for (size_t other = 0; other < sums.size(); ++other)
            if (other != expected &&
                std::llabs(measured - sums[other]) < std::llabs(measured - sums[expected])) {
                ++misses;
                break;
            }
    }
    return misses <= 1;
}

}  // namespace

bool CheckWidthOrder(std::span<const int32_t> modules, std::span<const int32_t> widths)
{
    // Every pair is tested, so that the loop follows only the number of elements.
    bool ordered = true;
    for (size_t i = 1; i < modules.size(); ++i)
        ordered &= int64_t{modules[i] - modules[i - 1]} * (widths[i] - widths[i - 1]) >= 0;
    return ordered;
}

int32_t DecodeModuleCharacter(const LinearSymbology& symbology, std::span<const int32_t> widths,
                              int32_t& width, PatternKind kind, bool reversed)
{
    return DecodeModuleCharacter(symbology, widths, width, kind, reversed, nullptr);
}

int32_t DecodeModuleCharacter(const LinearSymbology& symbology, std::span<const int32_t> widths,
                              int32_t& width, PatternKind kind, bool reversed, LeftDigit* left)
{
    const LinearSymbologyParams& p = symbology.params;
    int32_t count = p.elements;
    int32_t modules = p.modules;
    if (kind == PatternKind::Start) {
        count += p.startExtraElements;
        modules += p.startExtraModules;
    } else if (kind == PatternKind::Stop) {
        count += p.stopExtraElements;
        modules += p.stopExtraModules;
    }
    if (count > kMaxElements || static_cast<size_t>(count) > widths.size())
        return kNoCharacter;

    // Only the first `count` entries of the arrays below are ever set or read.
    std::array<int32_t, kMaxElements> w;
    std::array<int64_t, kMaxElements> s;
    int64_t total = 0;
    int32_t widest = 0, narrowest = INT32_MAX;
    for (int32_t i = 0; i < count; ++i) {
        w[i] = reversed ? widths[count - 1 - i] : widths[i];
        s[i] = int64_t{w[i]} * modules;
        total += w[i];
        widest = std::max(widest, w[i]);
        narrowest = std::min(narrowest, w[i]);
    }
    // widest / narrowest > 4 × the maximum, without the division.
    if (narrowest <= 0 || int64_t{widest} >= int64_t{4 * p.maxModules + 1} * narrowest)
        return kNoCharacter;

    auto ws = std::span<const int32_t>(w.data(), count);
    // The best candidate, and the best of the odd-parity digits for `left`.
    struct Best {
        int32_t value = kNoCharacter;
        int64_t error = INT64_MAX;
        std::array<int32_t, kMaxElements> modules;

        void Offer(int32_t v, int64_t e, const std::array<int32_t, kMaxElements>& m, int32_t n)
        {
            if (e < error) {
                error = e;
                value = v;
                std::copy_n(m.begin(), n, modules.begin());
            }
        }
    };
    Best best, bestLeft;
    // The quantisations often agree; one already considered cannot change the best. Each is
    // told by its module counts, four bits each (none exceeds the widest element's four).
    // The places not yet taken hold a value no module counts give.
    std::array<uint64_t, 5> considered;
    considered.fill(UINT64_MAX);
    size_t consideredCount = 0;
    auto consider = [&](const std::array<int32_t, kMaxElements>& m) {
        const auto ms = std::span<const int32_t>(m.data(), count);
        uint64_t counts = 0;
        for (int32_t i = 0; i < count; ++i)
            counts = counts << 4 | static_cast<uint64_t>(m[i]);
        bool seen = false;
        for (uint64_t earlier : considered)
            seen |= earlier == counts;
        if (seen)
            return;
        considered[consideredCount++] = counts;
        if (!CheckWidthOrder(ms, ws))
            return;
        int32_t value = LookupPattern(symbology.id, ms, kind);
        if (value < 0)
            return;
        int64_t error = 0;
        for (int32_t i = 0; i < count; ++i)
            error += std::llabs(s[i] - m[i] * total);
        best.Offer(value, error, m, count);
        if (value < 10)
            bestLeft.Offer(value, error, m, count);
    };

    // Each element alone.
    const TotalDivider divider(total);
    std::array<int32_t, kMaxElements> alone;
    for (int32_t i = 0; i < count; ++i) {
        int64_t q = divider.Quotient(s[i]);
        q += ((q == 0) | (2 * (s[i] - q * total) >= total)) ? 1 : 0;
        alone[i] = static_cast<int32_t>(std::min<int64_t>(q, p.maxModules));
    }
    consider(alone);

    // With carry, each way, then with the most doubtful element rounded the other way; the
    // quantisations are made two at a time and considered in this order.
    std::array<int32_t, kMaxElements> mf, mb, mff, mbf;
    std::array<int64_t, kMaxElements> rf, rb, rff, rbf;
    CarryPass forward{mf.data(), rf.data(), count, false};
    CarryPass backward{mb.data(), rb.data(), count, true};
    RunSideBySide(forward, backward, s.data(), divider, p.maxModules);
    CarryPass forwardFlipped = Flipped(forward, mff.data(), rff.data());
    CarryPass backwardFlipped = Flipped(backward, mbf.data(), rbf.data());
    RunSideBySide(forwardFlipped, backwardFlipped, s.data(), divider, p.maxModules);
    if (forward.ok) {
        consider(mf);
        if (forwardFlipped.ok)
            consider(mff);
    }
    if (backward.ok) {
        consider(mb);
        if (backwardFlipped.ok)
            consider(mbf);
    }
    // The chosen candidate's value once its edge distances agree, or kNoCharacter.
    auto checked = [&](const Best& chosen) {
        if (chosen.value < 0)
            return kNoCharacter;
        const auto m = std::span<const int32_t>(chosen.modules);
        if (IsEanFamily(symbology.id)) {
            const int32_t first = kind == PatternKind::Start ? 3 : 0;
            if (!EdgesAgree(ws.subspan(first, 4), m.subspan(first, 4)))
                return kNoCharacter;
        }
        if (symbology.id == kInterleaved2of5) {
            const int32_t first = kind == PatternKind::Start ? 4 : 0;
            if (!InterleavedEdgesAgree(ws.subspan(first, 10), m.subspan(first, 10)))
                return kNoCharacter;
        }
        return chosen.value;
    };
    const auto character =
        static_cast<int32_t>(kind == PatternKind::Data ? total : total * p.modules / modules);
    if (left != nullptr) {
        left->value = checked(bestLeft);
        left->width = character;
    }
    const int32_t value = checked(best);
    if (value >= 0)
        width = character;
    return value;
}

int32_t DecodeCodabarCharacter(std::span<const int32_t> widths, int32_t& width, PatternKind kind,
                               bool reversed)
{
    if (widths.size() < 7)
        return kNoCharacter;
    std::array<int32_t, 7> w{};
    for (size_t i = 0; i < 7; ++i)
        w[i] = reversed ? widths[6 - i] : widths[i];
    std::array<int32_t, 4> b{w[0], w[2], w[4], w[6]};
    std::array<int32_t, 3> s{w[1], w[3], w[5]};
    std::sort(b.rbegin(), b.rend());
    std::sort(s.rbegin(), s.rend());
    int32_t g1 = b[0] - b[1], g2 = b[1] - b[2], g3 = b[2] - b[3];

    int32_t barWide = 0, spaceWide = 0;
    if ((g1 > g2 && g1 > g3) || g3 < g1) {
        if (b[2] * 2 < b[1] || b[3] * 2 < b[1])
            return kNoCharacter;
        barWide = 1;
        if (s[0] - s[1] > s[1] - s[2]) {
            if (s[2] * 2 < s[1])
                return kNoCharacter;
            spaceWide = 1;
        } else if (s[1] - s[2] > s[0] - s[1]) {
            if (s[1] * 2 < s[0])
                return kNoCharacter;
            spaceWide = 2;
        } else {
            return kNoCharacter;
        }
    } else if (g3 == g1) {
        return kNoCharacter;
    } else {
        if (b[1] * 2 < b[0] || b[2] * 2 < b[0])
            return kNoCharacter;
        barWide = 3;
        if (s[1] * 2 < s[0])
            return kNoCharacter;
    }
    if (kind != PatternKind::Data) {
        if (b[3] * 4 < s[2] || s[2] * 4 < b[3])
            return kNoCharacter;
        if (barWide == 1 && b[1] == 1)
            return kNoCharacter;
    }

    // The widest bars and spaces get 2 modules, the first of equal widths first.
    std::array<int32_t, 7> m{1, 1, 1, 1, 1, 1, 1};
    auto markWidest = [&](size_t first, int32_t wide) {
        // Insertion keeps equal widths in their order and, unlike a library sort of the kind,
        // takes no buffer.
        std::array<size_t, 4> order{};
        size_t count = 0;
        for (size_t i = first; i < 7; i += 2) {
            size_t at = count++;
            for (; at > 0 && w[i] > w[order[at - 1]]; --at)
                order[at] = order[at - 1];
            order[at] = i;
        }
        for (int32_t k = 0; k < wide; ++k)
            m[order[k]] = 2;
    };
    markWidest(0, barWide);
    markWidest(1, spaceWide);
    int32_t value = PatternTables().codabar.Find(m);
    if (value < 0)
        return value;
    if (kind != PatternKind::Data && value < 16)
        return kBadStartGuard;
    width = w[0] + w[1] + w[2] + w[3] + w[4] + w[5] + w[6];
    return value;
}

namespace {

// Full-ASCII character of a Code 39 / Code 93 shift (0 $, 1 %, 2 /, 3 +) and a letter 0-25;
// -1 when the pair has no meaning.
int FullAscii(int shift, int letter)
{
    switch (shift) {
    case 0:
        return letter + 1;
    case 1:
        if (letter <= 4)
            return 27 + letter;
        if (letter <= 9)
            return ';' + (letter - 5);
        if (letter <= 14)
            return '[' + (letter - 10);
        if (letter <= 19)
            return '{' + (letter - 15);
        if (letter == 20)
            return 0;
        if (letter == 21)
            return '@';
        if (letter == 22)
            return '`';
        return 127;
    case 2:
        if (letter <= 14)
            return '!' + letter;
        if (letter == 25)
            return ':';
        return -1;
    case 3:
        return 'a' + letter;
    default:
        return -1;
    }
}

std::optional<std::string> Code128Text(std::span<const uint8_t> v)
{
    const size_t n = v.size();
    if (n < 3)
        return std::nullopt;
    int64_t sum = v[0];
    for (size_t i = 1; i + 1 < n; ++i)
        sum += int64_t(i) * v[i];
    if (sum % 103 != v[n - 1])
        return std::nullopt;

    std::string text = "]C0";
    text.reserve(2 * n + 60);
    int set = v[0] - 103;  // 0 A, 1 B, 2 C
    bool latched = false;
    int fnc4 = 0;      // FNC4 seen just before the next character
    int shifted = -1;  // the set to return to after a shifted character
    for (size_t i = 1; i + 1 < n; ++i) {
        int c = v[i];
        if (c == 102) {
            if (i == 1)
                text[2] = '1';
            else if (i == 2 && text[2] == '0')
                text[2] = '2';
            else
                text.push_back('\x1d');
            continue;
        }
        if (set == 2) {
            if (c < 100) {
                text.push_back(static_cast<char>('0' + c / 10));
                text.push_back(static_cast<char>('0' + c % 10));
            } else if (c == 100) {
                set = 1;
            } else if (c == 101) {
                set = 0;
            }
            continue;
        }
        bool isFnc4 = (set == 0 && c == 101) || (set == 1 && c == 100);
        if (isFnc4) {
            if (++fnc4 == 2) {
                latched = !latched;
                fnc4 = 0;
            }
            continue;
        }
        if (c == 98 && shifted < 0) {
            if (i + 2 >= n || v[i + 1] >= 96)
                return std::nullopt;
            shifted = set;
            set = 1 - set;
            continue;
        }
        if (c == 99 || (c == 100 && set == 0) || (c == 101 && set == 1)) {
            set = c == 99 ? 2 : c == 100 ? 1 : 0;
            fnc4 = 0;
            continue;
        }
        if (c >= 96) {  // FNC2, FNC3 and anything left over
            continue;
        }
        int byte = set == 0 ? (c < 64 ? c + 32 : c - 64) : c + 32;
        bool high = latched != (fnc4 == 1);
        text.push_back(static_cast<char>(high ? byte + 128 : byte));
        fnc4 = 0;
        if (shifted >= 0) {
            set = shifted;
            shifted = -1;
        }
    }
    return text;
}

std::optional<std::string> Code39Text(std::span<const uint8_t> v, const LinearFlags& flags)
{
    size_t n = v.size();
    if (flags.code39Check) {
        if (n < 2)
            return std::nullopt;
        int sum = 0;
        for (size_t i = 0; i + 1 < n; ++i)
            sum += v[i];
        if (sum % 43 != v[n - 1])
            return std::nullopt;
        --n;
    }
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        if (v[i] > 42)
            return std::nullopt;
        if (flags.code39FullAscii && v[i] >= 39) {
            if (i + 1 >= n || v[i + 1] < 10 || v[i + 1] > 35)
                return std::nullopt;
            // Code 39 orders the shifts $ / + %.
            constexpr int kShift[4] = {0, 2, 3, 1};
            int c = FullAscii(kShift[v[i] - 39], v[i + 1] - 10);
            if (c < 0)
                return std::nullopt;
            text.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        text.push_back(kCode39Alphabet[v[i]]);
    }
    return text;
}

bool Code93CheckMatches(std::span<const uint8_t> v, size_t count, int maxWeight)
{
    int sum = 0;
    int weight = 1;
    for (size_t i = count; i-- > 0;) {
        sum += weight * v[i];
        weight = weight == maxWeight ? 1 : weight + 1;
    }
    return sum % 47 == v[count];
}

std::optional<std::string> Code93Text(std::span<const uint8_t> v)
{
    const size_t n = v.size();
    if (n < 3 || !Code93CheckMatches(v, n - 2, 20) || !Code93CheckMatches(v, n - 1, 15))
        return std::nullopt;
    std::string text;
    for (size_t i = 0; i + 2 < n; ++i) {
        if (v[i] <= 42) {
            text.push_back(kCode39Alphabet[v[i]]);
            continue;
        }
        if (v[i] > 46 || i + 3 >= n || v[i + 1] < 10 || v[i + 1] > 35)
            return std::nullopt;
        // The shift values run ($) (%) (/) (+).
        int c = FullAscii(v[i] - 43, v[i + 1] - 10);
        if (c < 0)
            return std::nullopt;
        text.push_back(static_cast<char>(c));
        ++i;
    }
    return text;
}

std::optional<std::string> Ean13Text(std::span<const uint8_t> v)
{
    if (v.size() != 12)
        return std::nullopt;
    int parity = 0;
    for (size_t i = 0; i < 6; ++i)
        parity = parity << 1 | (v[i] >= 10 ? 1 : 0);
    const uint8_t* found = std::find(std::begin(kEan13Parity), std::end(kEan13Parity), parity);
    if (found == std::end(kEan13Parity))
        return std::nullopt;
    std::string text(1, static_cast<char>('0' + (found - kEan13Parity)));
    for (size_t i = 0; i < 12; ++i) {
        if (i >= 6 && v[i] >= 10)
            return std::nullopt;
        text.push_back(static_cast<char>('0' + v[i] % 10));
    }
    int sum = 0;
    for (size_t i = 0; i < 13; ++i)
        sum += (text[i] - '0') * (i % 2 == 0 ? 1 : 3);
    if (sum % 10 != 0)
        return std::nullopt;
    return text;
}

std::optional<std::string> Ean8Text(std::span<const uint8_t> v)
{
    if (v.size() != 8)
        return std::nullopt;
    std::string text;
    int sum = 0;
    for (size_t i = 0; i < 8; ++i) {
        if (v[i] >= 10)
            return std::nullopt;
        text.push_back(static_cast<char>('0' + v[i]));
        sum += v[i] * (i % 2 == 0 ? 3 : 1);
    }
    if (sum % 10 != 0)
        return std::nullopt;
    return text;
}

std::optional<std::string> UpcEText(std::span<const uint8_t> v)
{
    if (v.size() != 6 || v[0] < 10)
        return std::nullopt;
    int parity = 0;
    int d[6];
    for (size_t i = 0; i < 6; ++i) {
        parity = parity << 1 | (v[i] >= 10 ? 1 : 0);
        d[i] = v[i] % 10;
    }
    const uint8_t* found = std::find(std::begin(kUpcEParity), std::end(kUpcEParity), parity);
    if (found == std::end(kUpcEParity))
        return std::nullopt;
    const int check = static_cast<int>(found - kUpcEParity);
    if ((d[5] == 3 && d[2] <= 2) || (d[5] == 4 && d[3] == 0) || (d[5] >= 5 && d[4] == 0))
        return std::nullopt;

    // The UPC-A number the symbol stands for, by the zero-suppression rules.
    int a[11] = {0, d[0], d[1], 0, 0, 0, 0, 0, 0, 0, 0};
    if (d[5] <= 2) {
        a[3] = d[5];
        a[8] = d[2], a[9] = d[3], a[10] = d[4];
    } else if (d[5] == 3) {
        a[3] = d[2];
        a[9] = d[3], a[10] = d[4];
    } else if (d[5] == 4) {
        a[3] = d[2], a[4] = d[3];
        a[10] = d[4];
    } else {
        a[3] = d[2], a[4] = d[3], a[5] = d[4];
        a[10] = d[5];
    }
    int sum = 0;
    for (int i = 0; i < 11; ++i)
        sum += a[i] * (i % 2 == 0 ? 3 : 1);
    if ((sum + check) % 10 != 0)
        return std::nullopt;
    std::string text = "0";
    for (int digit : d)
        text.push_back(static_cast<char>('0' + digit));
    text.push_back(static_cast<char>('0' + check));
    return text;
}

std::optional<std::string> InterleavedText(std::span<const uint8_t> v, const LinearFlags& flags)
{
    std::string text;
    int sum = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] > 9)
            return std::nullopt;
        text.push_back(static_cast<char>('0' + v[i]));
        sum += v[i] * (i % 2 == 0 ? 3 : 1);
    }
    if (flags.interleavedCheck) {
        if (sum % 10 != 0)
            return std::nullopt;
        text.pop_back();
    }
    return text;
}

std::optional<std::string> CodabarText(std::span<const uint8_t> v)
{
    std::string text;
    for (uint8_t c : v) {
        if (c >= 16)
            return std::nullopt;
        text.push_back(kCodabarAlphabet[c]);
    }
    return text;
}

// Decodes one character at `at` (a data character), unreadable when it fails, breaks `accepted`
// or its width is out of line with `previous` by more than `factor` (`previous` 0: no check).
struct DataReader {
    const LinearSymbology& symbology;
    std::span<const int32_t> widths;
    CharacterMemo* memo = nullptr;

    int32_t Read(size_t at, PatternKind kind, int32_t& width) const
    {
        if (at >= widths.size())
            return kNoCharacter;
        const auto rest = widths.subspan(at);
        // The shared decoder reads a data character from its own elements alone.
        const auto elements = static_cast<size_t>(symbology.params.elements);
        if (memo == nullptr || kind != PatternKind::Data || symbology.id == kCodabar ||
            rest.size() < elements)
            return symbology.DecodeCharacter(rest, width, kind, false);
        return memo->Find(
            symbology.PatternDecoderKey(kind), rest.first(elements), width,
            [&](int32_t& out) { return symbology.DecodeCharacter(rest, out, kind, false); });
    }
    static bool WidthInLine(int32_t width, int32_t previous, double factor)
    {
        return previous <= 0 || (width <= previous * factor && previous <= width * factor);
    }
};

// Adds the widths of `count` elements from `at` to the wide or the narrow sums by the pattern's
// bits (the first element in the highest bit).
void AddWideNarrow(std::span<const int32_t> widths, size_t at, uint32_t pattern, int count,
                   std::array<int64_t, 4>& sums)
{
    for (int k = 0; k < count && at + size_t(k) < widths.size(); ++k) {
        const bool wide = ((pattern >> (count - 1 - k)) & 1) != 0;
        sums[wide ? 0 : 2] += widths[at + size_t(k)];
        sums[wide ? 1 : 3] += 1;
    }
}

// Whether the wide elements of a path's readable Code 39 or Interleaved 2 of 5 characters are, on
// average, at least kWideRatioNumerator / kWideRatioDenominator times as wide as its narrow ones. Both standards print wide
// elements at two to three times the narrow width, and the average over a whole path is not moved
// by ink spread (bars gain what spaces lose) or by pixel steps; a fine stripe texture has elements
// of nearly one width, which the carry quantisation would otherwise read as characters.
bool WideElementsStandOut(int32_t id, std::span<const int32_t> widths,
                          std::span<const uint8_t> values)
{
    std::array<int64_t, 4> sums{};  // wide sum and count, narrow sum and count
    if (id == kCode39) {
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i] < 43)
                AddWideNarrow(widths, 10 * (i + 1), kCode39Patterns[values[i]], 9, sums);
    } else if (id == kInterleaved2of5) {
        for (size_t i = 0; i + 1 < values.size(); i += 2) {
            if (values[i] > 9 || values[i + 1] > 9)
                continue;
            const size_t at = 4 + 10 * (i / 2);
            uint32_t bars = kInterleavedPatterns[values[i]];
            uint32_t spaces = kInterleavedPatterns[values[i + 1]];
            uint32_t pattern = 0;
            for (int k = 4; k >= 0; --k)
                pattern = pattern << 2 | ((bars >> k) & 1) << 1 | ((spaces >> k) & 1);
            AddWideNarrow(widths, at, pattern, 10, sums);
        }
    } else {
        return true;
    }
    if (sums[1] == 0 || sums[3] == 0)
        return true;
    return sums[0] * sums[3] * kWideRatioDenominator >= kWideRatioNumerator * sums[2] * sums[1];
}

}  // namespace

bool LinearSymbology::StartAccepted(int32_t value) const
{
    switch (id) {
    case kCode128:
        return value >= 103 && value <= 105;
    case kCode39:
        return value == 43;
    case kCode93:
        return value == 47;
    case kCodabar:
        return value >= 16 && value <= 19;
    default:
        return value >= 0;
    }
}

bool LinearSymbology::StopAccepted(int32_t value) const
{
    return id == kCode128 ? value == 106 : StartAccepted(value);
}

std::optional<int32_t> LinearSymbology::CharacterCount(int32_t e) const
{
    switch (id) {
    case kCode128:
        if (e >= 25 && (e - 1) % 6 == 0)
            return (e - 1) / 6 - 1;
        break;
    case kCode39:
        if (e >= 29 && (e + 1) % 10 == 0)
            return (e + 1) / 10 - 2;
        break;
    case kCode93:
        if (e >= 31 && (e - 1) % 6 == 0)
            return (e - 1) / 6 - 2;
        break;
    case kEan13:
        if (e == 59)
            return 12;
        break;
    case kEan8:
        if (e == 43)
            return 8;
        break;
    case kUpcE:
        if (e == 33)
            return 6;
        break;
    case kInterleaved2of5:
        if (e >= 17 && (e - 7) % 10 == 0)
            return (e - 7) / 10 * 2;
        break;
    case kCodabar:
        if (e >= 23 && (e + 1) % 8 == 0)
            return (e + 1) / 8 - 2;
        break;
    default:
        break;
    }
    return std::nullopt;
}

std::optional<size_t> LinearSymbology::FixedTextLength() const
{
    switch (id) {
    case kEan13:
        return 13;
    case kEan8:
    case kUpcE:
        return 8;
    default:
        return std::nullopt;
    }
}

int32_t LinearSymbology::PatternDecoderKey(PatternKind kind) const
{
    // UPC-E's start, the guard and a digit of either parity, has EAN-13's parameters and table.
    const int32_t reader = id == kUpcE && kind == PatternKind::Start ? kEan13 : id;
    return 3 * reader + static_cast<int32_t>(kind);
}

int32_t LinearSymbology::DecodeCharacter(std::span<const int32_t> widths, int32_t& width,
                                         PatternKind kind, bool reversed) const
{
    if (id == kCodabar)
        return DecodeCodabarCharacter(widths, width, kind, reversed);
    return DecodeModuleCharacter(*this, widths, width, kind, reversed);
}

namespace {

// The module counts of an accepted start or stop pattern, with a stop's closing bar.
struct FramingPattern {
    size_t count;
    std::array<int8_t, 9> modules;
};

// The start (or stop) patterns that MayBeStartStop tests, every one of a list of one length; none
// for the symbologies whose patterns it does not test.
std::span<const FramingPattern> FramingPatterns(int32_t id, PatternKind kind)
{
    static constexpr std::array<FramingPattern, 3> kCode128Starts{
        {{6, {2, 1, 1, 4, 1, 2}}, {6, {2, 1, 1, 2, 1, 4}}, {6, {2, 1, 1, 2, 3, 2}}}};
    static constexpr std::array<FramingPattern, 1> kCode128Stops{{{7, {2, 3, 3, 1, 1, 1, 2}}}};
    static constexpr std::array<FramingPattern, 1> kCode39StartStop{
        {{9, {1, 2, 1, 1, 2, 1, 2, 1, 1}}}};
    static constexpr std::array<FramingPattern, 1> kCode93Starts{{{6, {1, 1, 1, 1, 4, 1}}}};
    static constexpr std::array<FramingPattern, 1> kCode93Stops{{{7, {1, 1, 1, 1, 4, 1, 1}}}};
    const bool start = kind == PatternKind::Start;
    switch (id) {
    case kCode128:
        return start ? std::span<const FramingPattern>(kCode128Starts) : kCode128Stops;
    case kCode39:
        return kCode39StartStop;
    case kCode93:
        return start ? std::span<const FramingPattern>(kCode93Starts) : kCode93Stops;
    default:
        return {};
    }
}

// The tests of MayBeStartStop for one pattern, reduced to the elements they can refuse: the
// neighbours whose module counts differ (the decoder's width order) and the elements of two
// modules or more (each element of m modules spans more than m - 1.5 of them, since every
// quantisation carries less than one module into an element and rounds it at most one module
// away; below two modules that holds for any width). Offsets count from the pattern's first
// element as it lies on the line, mirrored when the pattern is read backwards.
struct PatternTests {
    struct Order {
        size_t before, after;  // line offsets of two neighbours in reading order
        bool wider;            // whether `after` has more modules
    };
    struct Span {
        size_t at;
        int64_t times;  // 2m - 3, against twice the pattern's modules
    };
    std::array<Order, 8> orders{};
    size_t orderCount = 0;
    std::array<Span, 9> spans{};
    size_t spanCount = 0;
    int64_t twiceModules = 0;

    PatternTests() = default;
    PatternTests(const FramingPattern& pattern, bool reversed)
    {
        const size_t n = pattern.count;
        auto offset = [&](size_t i) { return reversed ? n - 1 - i : i; };
        for (size_t i = 0; i < n; ++i) {
            const int8_t m = pattern.modules[i];
            twiceModules += 2 * m;
            if (i > 0 && m != pattern.modules[i - 1])
                orders[orderCount++] = {offset(i - 1), offset(i), m > pattern.modules[i - 1]};
            if (m >= 2)
                spans[spanCount++] = {offset(i), 2 * int64_t{m} - 3};
        }
    }

    // `w` holds the pattern's elements as they lie on the line, `total` their sum.
    // Whether neighbours of `w`, the pattern's elements as they lie on the line, widen and
    // narrow as the pattern's do.
    bool Ordered(const int32_t* w) const
    {
        bool fits = true;
        for (size_t k = 0; k < orderCount; ++k) {
            const Order& o = orders[k];
            fits &= o.wider ? w[o.after] >= w[o.before] : w[o.after] <= w[o.before];
        }
        return fits;
    }
    // Whether each element of two modules or more spans enough of `total`, the elements' sum.
    bool Spanned(const int32_t* w, int64_t total) const
    {
        bool fits = true;
        for (size_t k = 0; k < spanCount; ++k)
            fits &= twiceModules * w[spans[k].at] > spans[k].times * total;
        return fits;
    }
};

// Whether one pattern of `tests` (of `n` elements each) may be read from the elements at `w`.
bool MayFitAny(std::span<const PatternTests> tests, size_t n, const int32_t* w)
{
    int64_t total = -1;  // taken once a pattern's width order fits
    for (const PatternTests& t : tests) {
        if (!t.Ordered(w))
            continue;
        if (total < 0) {
            total = 0;
            for (size_t i = 0; i < n; ++i)
                total += w[i];
        }
        if (t.Spanned(w, total))
            return true;
    }
    return false;
}

// The tests of the patterns of one list (at most three).
struct ListTests {
    std::array<PatternTests, 3> tests;
    size_t count = 0;
    size_t n = 0;  // elements of each pattern

    ListTests(std::span<const FramingPattern> patterns, bool reversed)
    {
        n = patterns.empty() ? 0 : patterns.front().count;
        for (const FramingPattern& pattern : patterns)
            if (count < tests.size())
                tests[count++] = PatternTests(pattern, reversed);
    }
    bool MayFit(const int32_t* w) const { return MayFitAny(std::span(tests).first(count), n, w); }
};

// The tests of the symbology's start (or stop) patterns read one way, made once; null for the
// symbologies whose patterns are not tested.
const ListTests* FramingTests(int32_t id, PatternKind kind, bool reversed)
{
    static const std::vector<std::pair<int32_t, ListTests>> tests = [] {
        std::vector<std::pair<int32_t, ListTests>> made;
        for (int32_t symbology : {kCode128, kCode39, kCode93})
            for (PatternKind k : {PatternKind::Start, PatternKind::Stop})
                for (bool r : {false, true})
                    made.emplace_back(symbology, ListTests(FramingPatterns(symbology, k), r));
        return made;
    }();
    int32_t first = 0;
    switch (id) {
    case kCode128:
        first = 0;
        break;
    case kCode39:
        first = 4;
        break;
    case kCode93:
        first = 8;
        break;
    default:
        return nullptr;
    }
    return &tests[static_cast<size_t>(first + (kind == PatternKind::Stop ? 2 : 0) +
                                      (reversed ? 1 : 0))]
                .second;
}

}  // namespace

bool LinearSymbology::MayBeStartStop(std::span<const int32_t> widths, PatternKind kind,
                                     bool reversed) const
{
    const ListTests* tests = FramingTests(id, kind, reversed);
    return tests == nullptr || (widths.size() >= tests->n && tests->MayFit(widths.data()));
}

void LinearSymbology::MarkStartStops(std::span<const int32_t> widths, PatternKind kind,
                                     bool reversed, std::span<uint8_t> marks) const
{
    const ListTests* list = FramingTests(id, kind, reversed);
    if (list == nullptr) {
        std::fill(marks.begin(), marks.end(), uint8_t{1});
        return;
    }
    std::fill(marks.begin(), marks.end(), uint8_t{0});
    const size_t n = list->n;
    if (widths.size() < n + 1 || marks.size() < 2)
        return;
    // Bars j with room for a pattern (j + n <= size), a chunk of them at a time: each test runs
    // over the whole chunk, and the sums of their elements slide from one bar to the next.
    const size_t last = std::min(widths.size() - n, marks.size() - 1);
    const int32_t* w = widths.data();
    int64_t total = 0;
    for (size_t i = 0; i < n; ++i)
        total += w[1 + i];
    constexpr size_t kChunk = 64;
    for (size_t first = 1; first <= last; first += 2 * kChunk) {
        const size_t bars = std::min(kChunk, (last - first) / 2 + 1);
        std::array<int64_t, kChunk> totals;
        for (size_t c = 0; c < bars; ++c) {
            const size_t j = first + 2 * c;
            totals[c] = total;
            if (j + n + 1 < widths.size())
                total += int64_t{w[j + n]} + w[j + n + 1] - w[j] - w[j + 1];
        }
        std::array<uint8_t, kChunk> any{};
        for (const PatternTests& t : std::span(list->tests).first(list->count)) {
            std::array<uint8_t, kChunk> fit;
            std::fill_n(fit.begin(), bars, uint8_t{1});
            for (size_t k = 0; k < t.orderCount; ++k) {
                const PatternTests::Order& o = t.orders[k];
                const int32_t* before = w + first + o.before;
                const int32_t* after = w + first + o.after;
                for (size_t c = 0; c < bars; ++c)
                    fit[c] &= static_cast<uint8_t>(o.wider ? after[2 * c] >= before[2 * c]
                                                           : after[2 * c] <= before[2 * c]);
            }
            for (size_t k = 0; k < t.spanCount; ++k) {
                const int32_t* at = w + first + t.spans[k].at;
                for (size_t c = 0; c < bars; ++c)
                    fit[c] &= static_cast<uint8_t>(t.twiceModules * at[2 * c] >
                                                   t.spans[k].times * totals[c]);
            }
            for (size_t c = 0; c < bars; ++c)
                any[c] |= fit[c];
        }
        for (size_t c = 0; c < bars; ++c)
            marks[first + 2 * c] = any[c];
    }
}

int32_t LinearSymbology::FramingEnds(std::span<const int32_t> symbol) const
{
    const auto stopElements = static_cast<size_t>(params.elements + params.stopExtraElements);
    if (symbol.size() < stopElements + 1)
        return 0;
    int32_t width = 0;
    const int32_t start = DecodeCharacter(symbol, width, PatternKind::Start, false);
    const int32_t stop = DecodeCharacter(symbol.subspan(symbol.size() - 1 - stopElements), width,
                                         PatternKind::Stop, false);
    return (start >= 0 && StartAccepted(start) ? 1 : 0) + (stop >= 0 && StopAccepted(stop) ? 1 : 0);
}

void LinearSymbology::DecodeData(std::span<const int32_t> widths, std::span<uint8_t> values,
                                 CharacterMemo* memo) const
{
    std::fill(values.begin(), values.end(), kUnreadable);
    const DataReader reader{*this, widths, memo};
    const size_t n = values.size();
    int32_t previous = 0;
    // Reads character i at `at`, storing `value` when it passes `ok` and the width check.
    auto store = [&](size_t i, size_t at, PatternKind kind, double factor, auto ok) {
        int32_t width = 0;
        int32_t value = reader.Read(at, kind, width);
        bool inLine = DataReader::WidthInLine(width, previous, factor);
        if (value >= 0 && ok(value) && inLine)
            values[i] = static_cast<uint8_t>(value);
        if (value >= 0)
            previous = width;
        return value;
    };
    auto any = [](int32_t) { return true; };

    switch (id) {
    case kCode128:
        for (size_t i = 0; i < n; ++i)
            store(i, 6 * i, PatternKind::Data, 1.5,
                  [&](int32_t v) { return i == 0 ? (v >= 103 && v <= 105) : v < 103; });
        break;
    case kCode39:
    case kCode93: {
        const size_t step = id == kCode39 ? 10 : 6;
        const int32_t startStop = id == kCode39 ? 43 : 47;
        for (size_t i = 0; i < n; ++i)
            store(i, step * (i + 1), PatternKind::Data, 1.5,
                  [&](int32_t v) { return v != startStop; });
        break;
    }
    case kEan13:
        for (size_t i = 0; i < 6; ++i)
            store(i, 3 + 4 * i, PatternKind::Data, 1.5, any);
        for (size_t i = 6; i < 12; ++i)
            store(i, 3 + 24 + 5 + 4 * (i - 6), PatternKind::Data, 1.5,
                  [](int32_t v) { return v < 10; });
        break;
    case kEan8: {
        store(0, 0, PatternKind::Start, 1.19, [](int32_t v) { return v < 10; });
        for (size_t i = 1; i < 8; ++i)
            store(i, 3 + 4 * i + (i >= 4 ? 5 : 0), PatternKind::Data, 1.19,
                  [](int32_t v) { return v < 10; });
        break;
    }
    case kUpcE:
        for (size_t i = 0; i < n; ++i)
            store(i, 3 + 4 * i, PatternKind::Data, 1.5, any);
        break;
    case kInterleaved2of5:
        for (size_t pair = 0; pair < n / 2; ++pair) {
            bool last = pair + 1 == n / 2;
            int32_t width = 0;
            int32_t value =
                reader.Read(4 + 10 * pair, last ? PatternKind::Stop : PatternKind::Data, width);
            if (value >= 0 && DataReader::WidthInLine(width, previous, 1.1)) {
                values[2 * pair] = static_cast<uint8_t>(value / 256);
                values[2 * pair + 1] = static_cast<uint8_t>(value % 256);
            }
            if (value >= 0)
                previous = width;
        }
        break;
    case kCodabar: {
        int32_t width = 0;
        int32_t start = reader.Read(0, PatternKind::Start, width);
        if (start < 16)
            break;
        previous = width;
        for (size_t i = 0; i < n; ++i)
            store(i, 8 * (i + 1), PatternKind::Data, 1.5, [](int32_t v) { return v < 16; });
        break;
    }
    default:
        break;
    }
    if (!WideElementsStandOut(id, widths, values))
        std::fill(values.begin(), values.end(), kUnreadable);
}

std::optional<std::string> LinearSymbology::Text(std::span<const uint8_t> values,
                                                 const LinearFlags& flags) const
{
    switch (id) {
    case kCode128:
        return Code128Text(values);
    case kCode39:
        return Code39Text(values, flags);
    case kCode93:
        return Code93Text(values);
    case kEan13:
        return Ean13Text(values);
    case kEan8:
        return Ean8Text(values);
    case kUpcE:
        return UpcEText(values);
    case kInterleaved2of5:
        return InterleavedText(values, flags);
    case kCodabar:
        return CodabarText(values);
    default:
        return std::nullopt;
    }
}

const std::array<LinearSymbology, 8>& SymbologyTable()
{
    static const std::array<LinearSymbology, 8> table{{
        {kCode128, "Code 128", {4, 6, 11, 0, 0, 1, 2, 10, 10, 2, 2}, 107},
        {kCode39, "Code 39", {2, 9, 12, 0, 0, 0, 0, 10, 10, 1, 1}, 43},
        {kCode93, "Code 93", {4, 6, 9, 0, 0, 1, 1, 0, 0, 1, 1}, 48},
        {kEan13, "EAN 13", {4, 4, 7, 3, 3, 3, 3, 9, 7, 1, 1}, 20},
        {kEan8, "EAN 8", {4, 4, 7, 3, 3, 3, 3, 7, 7, 1, 1}, 20},
        {kUpcE, "UPC E", {4, 4, 7, 3, 3, 6, 6, 9, 7, 1, 1}, 20},
        {kInterleaved2of5, "Interleaved 2 of 5", {2, 10, 14, 4, 4, 3, 4, 10, 10, 2, 2}, 10},
        {kCodabar, "Codabar", {2, 7, 10, 0, 0, 0, 0, 10, 10, 1, 2}, 20},
    }};
    return table;
}

const char* EanDigitModules(int32_t digit)
{
    return kEanPatterns[digit];
}

const LinearSymbology* FindSymbology(int32_t id)
{
    for (const LinearSymbology& s : SymbologyTable())
        if (s.id == id)
            return &s;
    return nullptr;
}

}  // namespace marlox::kestrin::linear
