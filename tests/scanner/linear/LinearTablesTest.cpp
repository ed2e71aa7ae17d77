// Character tables, element widths and the checks of the 1-D symbologies, from the standards'
// tables written down here.
#include "scanner/decode/DecoderApi.h"
#include "scanner/decode/linear/LinearEngine.h"
#include "scanner/decode/linear/LinearSymbology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace marlox::kestrin::linear {
namespace {

// Widths in samples from module counts written as digits, `scale` samples a module.
std::vector<int32_t> Widths(const std::string& modules, int32_t scale)
{
    std::vector<int32_t> widths;
    for (char c : modules)
        widths.push_back((c - '0') * scale);
    return widths;
}

struct CharacterCase {
    int32_t symbology;
    const char* modules;  // in reading order
    PatternKind kind;
    bool reversed;  // handed over mirrored
    int32_t value;
};

const CharacterCase kCharacters[] = {
    {kCode128, "212222", PatternKind::Data, false, 0},             // space
    {kCode128, "311141", PatternKind::Data, false, 101},           // Code A / FNC4
    {kCode128, "211214", PatternKind::Start, false, 104},          // Start B
    {kCode128, "2331112", PatternKind::Stop, true, 106},           // stop with its closing bar
    {kCode39, "121121211", PatternKind::Data, false, 43},          // * start/stop
    {kCode39, "111221211", PatternKind::Data, false, 0},           // 0
    {kCode39, "211112112", PatternKind::Data, false, 10},          // A
    {kCode39, "121212111", PatternKind::Data, false, 39},          // $
    {kCode93, "111141", PatternKind::Start, false, 47},            // start
    {kCode93, "1111411", PatternKind::Stop, true, 47},             // stop and closing bar
    {kCode93, "131112", PatternKind::Data, false, 0},              // 0
    {kCode93, "121221", PatternKind::Data, false, 43},             // ($)
    {kEan13, "3211", PatternKind::Data, false, 0},                 // L 0
    {kEan13, "1123", PatternKind::Data, false, 10},                // G 0
    {kEan13, "1113112", PatternKind::Start, false, 9},             // guard and L 9
    {kEan13, "2113111", PatternKind::Stop, true, 19},              // G 9, guard (as mirrored input)
    {kEan13, "2113112", PatternKind::Start, false, kNoCharacter},  // no guard
    {kUpcE, "2221111111", PatternKind::Stop, false, 1},            // 1, end guard of six
    // Pair 3 (wwnnn) and 8 (wnnwn): bars 2,2,1,1,1 and spaces 2,1,1,2,1, interleaved.
    {kInterleaved2of5, "2221111211", PatternKind::Data, false, 3 * 256 + 8},
    {kInterleaved2of5, "11112221111211", PatternKind::Start, false, 3 * 256 + 8},
    {kInterleaved2of5, "2221111211211", PatternKind::Stop, false, 3 * 256 + 8},
    {kInterleaved2of5, "21112221111211", PatternKind::Start, false, kNoCharacter},
    {kCodabar, "1111122", PatternKind::Data, false, 0},                // 0
    {kCodabar, "2111212", PatternKind::Data, false, 12},               // :
    {kCodabar, "1122121", PatternKind::Start, false, 16},              // A
    {kCodabar, "1111122", PatternKind::Start, false, kBadStartGuard},  // 0 cannot start
};

TEST(LinearCharacters, DecodeFromTheStandardsTables)
{
    for (const CharacterCase& c : kCharacters) {
        const LinearSymbology* s = FindSymbology(c.symbology);
        ASSERT_NE(s, nullptr);
        for (int32_t scale : {2, 3, 7}) {
            std::vector<int32_t> widths = Widths(c.modules, scale);
            if (c.reversed)
                std::reverse(widths.begin(), widths.end());
            int32_t width = 0;
            EXPECT_EQ(s->DecodeCharacter(widths, width, c.kind, c.reversed), c.value)
                << s->name << " " << c.modules << " x" << scale;
        }
    }
}

TEST(LinearCharacters, QuantisationAbsorbsUnevenEdges)
{
    // Code 128 value 0 (212222) at 4 samples a module, bars grown by 1 and spaces shrunk by 1.
    const LinearSymbology* code128 = FindSymbology(kCode128);
    std::vector<int32_t> widths{9, 3, 9, 7, 9, 7};
    int32_t width = 0;
    EXPECT_EQ(code128->DecodeCharacter(widths, width, PatternKind::Data, false), 0);
    EXPECT_EQ(width, 44);
    // A zero width and a ratio beyond four times the widest element are refused.
    widths = {8, 0, 8, 8, 8, 8};
    EXPECT_EQ(code128->DecodeCharacter(widths, width, PatternKind::Data, false), kNoCharacter);
    widths = {1, 17, 1, 1, 1, 1};
    EXPECT_EQ(code128->DecodeCharacter(widths, width, PatternKind::Data, false), kNoCharacter);
}

TEST(LinearCharacters, WidthOrderFollowsTheWidths)
{
    const std::vector<int32_t> modules{1, 2, 1};
    EXPECT_TRUE(CheckWidthOrder(modules, std::vector<int32_t>{3, 6, 5}));
    EXPECT_TRUE(
        CheckWidthOrder(modules, std::vector<int32_t>{3, 3, 3}));  // no change is no conflict
    EXPECT_FALSE(CheckWidthOrder(modules, std::vector<int32_t>{3, 6, 7}));
    EXPECT_FALSE(CheckWidthOrder(modules, std::vector<int32_t>{7, 6, 5}));
}

struct TextCase {
    int32_t symbology;
    std::vector<uint8_t> values;
    LinearFlags flags;
    std::optional<std::string> text;
};

const TextCase kTexts[] = {
    // Start B, "PJ" (48, 42), check (104 + 48 + 84) mod 103 = 30.
    {kCode128, {104, 48, 42, 30}, {}, "]C0PJ"},
    {kCode128, {104, 48, 42, 31}, {}, std::nullopt},
    // Start C, FNC1, 01, 23: check (105 + 102 + 2 + 69) mod 103 = 72.
    {kCode128, {105, 102, 1, 23, 72}, {}, "]C10123"},
    // Start A, NUL (64), Shift, 'a' (65 in B): check (103 + 64 + 196 + 195) mod 103 = 43.
    {kCode128, {103, 64, 98, 65, 43}, {}, std::string("]C0\0a", 5)},
    // Start B, FNC4, 'A' (33): check (104 + 100 + 66) mod 103 = 64; 'A' + 128.
    {kCode128, {104, 100, 33, 64}, {}, "]C0\xc1"},
    // Shift before a value of 96 or more fails: (103 + 98 + 2*96) mod 103 = 84.
    {kCode128, {103, 98, 96, 84}, {}, std::nullopt},
    {kCode39, {10, 11, 1}, {}, "AB1"},
    {kCode39, {10, 11, 1}, {true, false, false}, std::nullopt},
    {kCode39, {10, 11, 1, 22}, {true, false, false}, "AB1"},  // 10 + 11 + 1 = 22
    {kCode39, {41, 10, 42, 31, 39, 12, 40, 35}, {false, true, false}, "a@\x03:"},
    {kCode39, {41, 1}, {false, true, false}, std::nullopt},
    {kCode39, {10, 41}, {false, true, false}, std::nullopt},
    // Code 93 "TEST93": C = 6, K = 41 (the standard's example checks).
    {kCode93, {29, 14, 28, 29, 9, 3, 6, 41}, {}, std::nullopt},
    {kEan13, {9, 10, 11, 2, 3, 14, 1, 2, 3, 4, 5, 7}, {}, "5901234123457"},
    {kEan13, {9, 10, 11, 2, 3, 14, 1, 2, 3, 4, 5, 8}, {}, std::nullopt},
    {kEan13, {9, 10, 11, 2, 3, 4, 1, 2, 3, 4, 5, 7}, {}, std::nullopt},  // no parity pattern
    {kEan8, {9, 6, 3, 8, 5, 0, 7, 4}, {}, "96385074"},
    {kEan8, {9, 6, 3, 8, 5, 0, 7, 5}, {}, std::nullopt},
    // UPC-E 123456 with check 5: parity EOOEEO.
    {kUpcE, {11, 2, 3, 14, 15, 6}, {}, "01234565"},
    {kUpcE, {1, 12, 13, 4, 5, 16}, {}, std::nullopt},  // odd first digit
    // Last digit 3 with a third digit of 0 to 2 is never written: refused.
    {kUpcE, {11, 2, 10, 14, 15, 3}, {}, std::nullopt},
    {kInterleaved2of5, {1, 2, 3, 4}, {}, "1234"},
    {kInterleaved2of5, {1, 2, 3, 4, 5, 6}, {false, false, true}, std::nullopt},
    {kInterleaved2of5, {1, 2, 3, 4, 5, 7}, {false, false, true}, "12345"},
    {kCodabar, {4, 0, 10, 15}, {}, "40-+"},
    {kCodabar, {4, 16}, {}, std::nullopt},
};

TEST(LinearTexts, ChecksAndCharacterSets)
{
    for (size_t i = 0; i < std::size(kTexts); ++i) {
        const TextCase& c = kTexts[i];
        EXPECT_EQ(FindSymbology(c.symbology)->Text(c.values, c.flags), c.text) << "case " << i;
    }
}

TEST(LinearTexts, Code93ChecksBothCheckCharacters)
{
    // "TEST93" has the checks C = 41 ("+") and K = 6; a changed K fails.
    const LinearSymbology* s = FindSymbology(kCode93);
    std::vector<uint8_t> values{29, 14, 28, 29, 9, 3};
    int c = 0, k = 0;
    for (size_t i = 0; i < values.size(); ++i)
        c += static_cast<int>(values.size() - i) * values[i];
    values.push_back(static_cast<uint8_t>(c % 47));
    for (size_t i = 0; i < values.size(); ++i)
        k += static_cast<int>(values.size() - i) * values[i];
    values.push_back(static_cast<uint8_t>(k % 47));
    EXPECT_EQ(values[6], 41);
    EXPECT_EQ(values[7], 6);
    EXPECT_EQ(s->Text(values, {}), "TEST93");
    values[7] = 40;
    EXPECT_EQ(s->Text(values, {}), std::nullopt);
}

TEST(LinearCounts, ElementCountsGiveCharacterCounts)
{
    struct Case {
        int32_t symbology, elements;
        std::optional<int32_t> characters;
    };
    for (Case c : {Case{kCode128, 31, 4}, Case{kCode128, 25, 3}, Case{kCode128, 19, std::nullopt},
                   Case{kCode128, 32, std::nullopt}, Case{kCode39, 29, 1},
                   Case{kCode39, 19, std::nullopt}, Case{kCode93, 31, 3}, Case{kEan13, 59, 12},
                   Case{kEan8, 43, 8}, Case{kUpcE, 33, 6}, Case{kInterleaved2of5, 17, 2},
                   Case{kInterleaved2of5, 27, 4}, Case{kInterleaved2of5, 7, std::nullopt},
                   Case{kCodabar, 23, 1}, Case{kCodabar, 15, std::nullopt}})
        EXPECT_EQ(FindSymbology(c.symbology)->CharacterCount(c.elements), c.characters)
            << c.symbology << " " << c.elements;
}

TEST(ProfileElementWidths, EdgesAtMidLevelBetweenPeakAndValley)
{
    // Light 5, dark 3, light 2, dark 4, light 6 (levels 200 and 20).
    std::vector<uint8_t> samples;
    for (auto [level, count] : {std::pair{200, 5}, {20, 3}, {200, 2}, {20, 4}, {200, 6}})
        samples.insert(samples.end(), static_cast<size_t>(count), static_cast<uint8_t>(level));
    std::vector<int32_t> widths;
    ASSERT_EQ(ProfileElementWidths(samples.data(), static_cast<int32_t>(samples.size()), widths),
              0);
    EXPECT_EQ(widths, (std::vector<int32_t>{4, 3, 2, 4, 7}));

    // Ripples below a fifth of the range are no edges.
    samples.assign(30, 200);
    samples[8] = 180;
    std::fill(samples.begin() + 15, samples.begin() + 20, 20);
    ASSERT_EQ(ProfileElementWidths(samples.data(), 30, widths), 0);
    EXPECT_EQ(widths, (std::vector<int32_t>{14, 5, 11}));
    std::vector<uint8_t> flat(40, 150);
    std::vector<uint8_t> constant(10, 7);
    EXPECT_EQ(ProfileElementWidths(constant.data(), 10, widths), kNoEdge);
    EXPECT_EQ(ProfileElementWidths(nullptr, 10, widths), -5);
    EXPECT_EQ(ProfileElementWidths(flat.data(), 0, widths), -5);
}

TEST(ProfileElementWidths, PeaksAfterPlateausAndAtTheEnds)
{
    // Widths worked out by hand from the peak rules: a plateau that rises again is a shoulder,
    // one that falls or runs to the profile's end is a peak, the first sample is a peak when the
    // profile starts by falling, and a last sample that rises is no peak.
    struct Case {
        std::vector<uint8_t> samples;
        int32_t code;
        std::vector<int32_t> widths;
    };
    const std::vector<Case> cases = {
        {{200, 200, 20, 20, 150, 150, 200, 200, 20, 20, 200, 200}, 0, {1, 2, 4, 2, 3}},
        {{20, 20, 200, 200, 200, 20, 20, 200, 20}, 0, {4, 2, 3}},
        {{200, 20, 20, 200}, kNoEdge, {}},
    };
    // One set of buffers for every profile, a long one in between, as a scan uses them: a one-pixel
    // bar every sixth sample.
    ProfileScratch scratch;
    std::vector<uint8_t> longLine(300, 200);
    for (size_t i = 0; i < longLine.size(); i += 6)
        longLine[i] = 20;
    std::vector<int32_t> widths;
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases) {
            const auto n = static_cast<int32_t>(c.samples.size());
            EXPECT_EQ(ProfileElementWidths(c.samples.data(), n, widths, 0, scratch), c.code);
            EXPECT_EQ(widths, c.widths);
            ASSERT_EQ(ProfileElementWidths(longLine.data(), 300, widths, 0, scratch), 0);
            EXPECT_EQ(widths.size(), 99U);  // 49 bars: the first sample has no light before it
        }
}

// The element widths of a profile by the rules read sample by sample: peaks, shoulders, valleys
// searched afresh between each pair of peaks, and edges walked from the peak and the valley.
int32_t SampleBySampleWidths(const std::vector<uint8_t>& s, std::vector<int32_t>& widths)
{
    widths.clear();
    const auto n = static_cast<int32_t>(s.size());
    const int32_t range =
        *std::max_element(s.begin(), s.end()) - *std::min_element(s.begin(), s.end());
    int32_t first = 1;
    while (first < n && s[first] == s[0])
        ++first;
    if (first >= n)
        return kNoEdge;
    std::vector<int32_t> peaks;
    if (s[first] < s[0])
        peaks.push_back(0);
    for (int32_t p = 1; p <= n - 2; ++p) {
        if (s[p] <= s[p - 1])
            continue;
        int32_t q = p + 1;
        while (q < n && s[q] == s[p])
            ++q;
        if (q == n || s[q] < s[p])
            peaks.push_back(p);
    }
    const auto t1 = static_cast<uint8_t>(4 * range * 0.2 + 0.5);
    const auto t2 = static_cast<uint8_t>(range * 0.2 + 0.5);
    std::vector<int32_t> kept;
    for (size_t i = 0; i < peaks.size(); ++i)
        if (i + 1 == peaks.size() || s[peaks[i + 1]] - s[peaks[i]] <= t1)
            kept.push_back(peaks[i]);
    if (kept.empty())
        return kNoEdge;
    std::vector<std::pair<int32_t, int32_t>> dips;
    int32_t current = kept[0];
    for (size_t k = 1; k < kept.size(); ++k) {
        const int32_t next = kept[k];
        int32_t valley = current;
        for (int32_t q = current; q < next; ++q)
            if (s[q] < s[valley])
                valley = q;
        if (s[current] - s[valley] > t2 && s[next] - s[valley] > t2) {
            dips.emplace_back(current, valley);
            current = next;
        } else if (s[next] >= s[current]) {
            current = next;
        }
    }
    if (dips.empty())
        return kNoEdge;
    std::vector<int32_t> edges;
    for (size_t i = 0; i < dips.size(); ++i) {
        const auto [p, v] = dips[i];
        const int32_t closing = i + 1 < dips.size() ? dips[i + 1].first : current;
        const int32_t fall = (s[p] + s[v] + 1) / 2, rise = (s[v] + s[closing] + 1) / 2;
        int32_t o = p;
        while (o < v - 1 && !(s[o] >= fall && fall >= s[o + 1]))
            ++o;
        int32_t u = v;
        while (u < closing - 1 && !(s[u] <= rise && rise <= s[u + 1]))
            ++u;
        edges.push_back(o);
        edges.push_back(u);
    }
    widths.push_back(edges[0]);
    for (size_t i = 1; i < edges.size(); ++i)
        widths.push_back(edges[i] - edges[i - 1]);
    widths.push_back(n - edges.back());
    return 0;
}

TEST(ProfileElementWidths, LongProfilesFollowTheSampleBySampleRules)
{
    // Bars, plateaus, ramps, blur and noise, at lengths on both sides of the blocks of samples
    // taken at once.
    std::mt19937 random(11);
    ProfileScratch scratch;
    std::vector<int32_t> widths, expected;
    for (int trial = 0; trial < 3000; ++trial) {
        const size_t n = trial % 3 == 0 ? size_t(640) : size_t(1 + trial % 97);
        std::vector<uint8_t> samples;
        std::uniform_int_distribution<int> level(0, 255), run(1, 12), noise(0, trial % 5 * 4);
        while (samples.size() < n) {
            const int value = level(random);
            for (int k = run(random); k > 0 && samples.size() < n; --k)
                samples.push_back(
                    uint8_t(std::clamp(value + noise(random) - trial % 5 * 2, 0, 255)));
        }
        if (trial % 7 == 0)  // a ramp or a plateau running to the end
            std::fill(samples.end() - std::min<ptrdiff_t>(5, ptrdiff_t(n)), samples.end(), 90);
        const int32_t code = SampleBySampleWidths(samples, expected);
        ASSERT_EQ(ProfileElementWidths(samples.data(), int32_t(n), widths, 0, scratch), code)
            << trial;
        ASSERT_EQ(widths, expected) << trial;
    }
}

TEST(BarcodeOrientation, ScansAcrossTheBars)
{
    const int32_t w = 120, h = 90;
    std::vector<uint8_t> pixels(size_t(w) * h);
    auto fill = [&](bool vertical) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                pixels[size_t(y) * w + x] = ((vertical ? x : y) / 3) % 2 == 0 ? 20 : 220;
    };
    const common::GreyRegion region{pixels.data(), w, h, w};
    fill(true);  // vertical bars: rows cross them
    EXPECT_EQ(BarcodeOrientation(region), 0);
    fill(false);
    EXPECT_EQ(BarcodeOrientation(region), 90);
    // A chequerboard crosses as many elements each way: columns win the tie.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            pixels[size_t(y) * w + x] = (x / 3 + y / 3) % 2 == 0 ? 20 : 220;
    const common::GreyRegion square{pixels.data(), 90, 90, w};
    EXPECT_EQ(BarcodeOrientation(square), 90);
    std::fill(pixels.begin(), pixels.end(), 200);
    EXPECT_EQ(BarcodeOrientation(region), kNoScanDirection);

    // Grain of +-8 levels: many elements on every test line, none above the frame's least range.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(192 + (i * 7919 + i / w * 104729) % 17);
    EXPECT_NE(BarcodeOrientation(region), kNoScanDirection);
    const int32_t least = LeastProfileRange(region);
    EXPECT_GE(least, kMinProfileRange);
    EXPECT_LE(least, kMaxProfileRange);
    EXPECT_EQ(BarcodeOrientation(region, least), kNoScanDirection);
    // Bars still cross the least range: the choice of direction is the same as without it.
    fill(false);
    EXPECT_EQ(BarcodeOrientation(region, LeastProfileRange(region)), 90);
}

TEST(LinearStartStop, QuickTestRefusesNothingTheDecoderAccepts)
{
    // Start and stop patterns at 1 to 4 samples a module with every element moved by up to two
    // samples, and random widths: whatever the character decoder accepts as a start or stop must
    // pass the quick test of the scan.
    struct Pattern {
        int32_t symbology;
        const char* modules;  // in reading order
        PatternKind kind;
    };
    const Pattern patterns[] = {
        {kCode128, "211412", PatternKind::Start},   {kCode128, "211214", PatternKind::Start},
        {kCode128, "211232", PatternKind::Start},   {kCode128, "2331112", PatternKind::Stop},
        {kCode39, "121121211", PatternKind::Start}, {kCode39, "121121211", PatternKind::Stop},
        {kCode93, "111141", PatternKind::Start},    {kCode93, "1111411", PatternKind::Stop},
    };
    std::mt19937 random(3);
    std::uniform_int_distribution<int32_t> jitter(-2, 2), scale(1, 4), any(1, 14);
    int32_t accepted = 0, refused = 0;
    for (const Pattern& pattern : patterns) {
        const LinearSymbology& s = *FindSymbology(pattern.symbology);
        const bool reversed = pattern.kind == PatternKind::Stop;
        for (int i = 0; i < 6000; ++i) {
            std::vector<int32_t> w = Widths(pattern.modules, scale(random));
            for (int32_t& x : w)
                x = i % 2 == 0 ? std::max(1, x + jitter(random)) : any(random);
            if (reversed)
                std::reverse(w.begin(), w.end());
            int32_t width = 0;
            const int32_t value = s.DecodeCharacter(w, width, pattern.kind, reversed);
            const bool ok =
                value >= 0 && (pattern.kind == PatternKind::Start ? s.StartAccepted(value)
                                                                  : s.StopAccepted(value));
            const bool quick = s.MayBeStartStop(w, pattern.kind, reversed);
            if (ok) {
                ++accepted;
                ASSERT_TRUE(quick) << s.name << " value " << value << " at " << i;
            } else if (!quick) {
                ++refused;
            }
        }
    }
    EXPECT_GT(accepted, 5000) << accepted;
    EXPECT_GT(refused, 10000) << refused;  // most decodes are saved
}

TEST(LinearStartStop, LineMarksAreTheQuickTestAtEveryBar)
{
    std::mt19937 random(5);
    std::uniform_int_distribution<int32_t> any(1, 14), module(1, 4);
    for (int line = 0; line < 200; ++line) {
        std::vector<int32_t> w(size_t(1 + line % 61));
        for (int32_t& x : w)
            x = line % 2 == 0 ? any(random) : 3 * module(random);
        for (const LinearSymbology& s : SymbologyTable())
            for (PatternKind kind : {PatternKind::Start, PatternKind::Stop}) {
                const bool reversed = kind == PatternKind::Stop;
                std::vector<uint8_t> marks(w.size(), 7);
                s.MarkStartStops(w, kind, reversed, marks);
                for (size_t j = 1; j < w.size(); j += 2)
                    ASSERT_EQ(marks[j] != 0,
                              s.MayBeStartStop(std::span(w).subspan(j), kind, reversed))
                        << s.name << " line " << line << " bar " << j;
            }
    }
}

TEST(LinearStartStop, SharedEanDecodeGivesEan8sOwnReading)
{
    // Near printed digits and any widths alike, guards read forward and mirrored.
    std::mt19937 random(9);
    std::uniform_int_distribution<int32_t> any(1, 12), module(1, 4), scale(1, 6), jitter(-1, 1);
    const LinearSymbology& ean13 = *FindSymbology(kEan13);
    const LinearSymbology& ean8 = *FindSymbology(kEan8);
    int32_t reads = 0;
    for (int i = 0; i < 20000; ++i) {
        std::vector<int32_t> w(7);
        const int32_t unit = scale(random);
        for (int32_t& x : w)
            x = i % 3 == 0 ? any(random) : std::max(1, unit * module(random) + jitter(random));
        for (PatternKind kind : {PatternKind::Start, PatternKind::Stop})
            for (bool reversed : {false, true}) {
                int32_t width = -1, ownWidth = -1, ean8Width = -1;
                LeftDigit left;
                const int32_t value = DecodeModuleCharacter(ean13, w, width, kind, reversed, &left);
                ASSERT_EQ(value, ean13.DecodeCharacter(w, ownWidth, kind, reversed)) << i;
                ASSERT_EQ(width, ownWidth) << i;
                const int32_t digit = ean8.DecodeCharacter(w, ean8Width, kind, reversed);
                ASSERT_EQ(left.value, digit) << i;
                if (digit >= 0) {
                    ASSERT_EQ(left.width, ean8Width) << i;
                    ++reads;
                }
            }
    }
    EXPECT_GT(reads, 5000) << reads;
}

}  // namespace
}  // namespace marlox::kestrin::linear
