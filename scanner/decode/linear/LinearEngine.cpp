#include "scanner/decode/linear/LinearEngine.h"

#include "scanner/decode/linear/EanEdgeReader.h"

#include "scanner/decode/common/Containers.h"
#include "scanner/decode/common/Geometry.h"
#include "scanner/decode/common/NoiseLevel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marlox::kestrin::linear {

int32_t LeastProfileRange(const common::GreyRegion& image)
{
    // Only the noise levels from the one that gives the least range to the one that gives the
    // most can change it.
    const int32_t level =
        common::NoiseLevelWithin(image, kMinProfileRange / kNoiseRangeFactor,
                                 (kMaxProfileRange + kNoiseRangeFactor - 1) / kNoiseRangeFactor);
    return std::clamp(kNoiseRangeFactor * level, kMinProfileRange, kMaxProfileRange);
}

int32_t ProfileElementWidths(const uint8_t* s, int32_t n, std::vector<int32_t>& widths,
                             int32_t leastRange)
{
    ProfileScratch scratch;
    return ProfileElementWidths(s, n, widths, leastRange, scratch);
}

namespace {

// The highest sample less the lowest.
int32_t SampleRange(const uint8_t* s, int32_t n)
{
    // By value, not by position, so that the compiler can take many samples at a time.
    uint8_t lo = 255, hi = 0;
    for (int32_t i = 0; i < n; ++i) {
        lo = std::min(lo, s[i]);
        hi = std::max(hi, s[i]);
    }
    return std::max(hi - lo, 0);
}

// Rises (bit k: s[p + k] > s[p + k - 1]) and falls (s[p + k] < s[p + k - 1]) of the samples from
// p on, k below 64; s[p - 1] to s[p + 63] must exist.
void StepMasks(const uint8_t* s, int32_t p, uint64_t& rises, uint64_t& falls)
{
    rises = falls = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int32_t k = 0; k < 64; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p + k - 1));
        const auto up =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(a, b), zero)));
        const auto down =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(b, a), zero)));
        rises |= static_cast<uint64_t>(~up & 0xFFFFU) << k;
        falls |= static_cast<uint64_t>(~down & 0xFFFFU) << k;
    }
#else
    for (uint32_t k = 0; k < 64; ++k) {
        rises |= static_cast<uint64_t>(s[p + k] > s[p + k - 1]) << k;
        falls |= static_cast<uint64_t>(s[p + k] < s[p + k - 1]) << k;
    }
#endif
}

// The first position o from `from` below `to` where the samples cross `level` between o and
// o + 1: falling (s[o] >= level >= s[o + 1]) or rising (s[o] <= level <= s[o + 1]); `to` when
// none does. s[to] must exist.
template <bool Falling>
int32_t Crossing(const uint8_t* s, int32_t n, int32_t from, int32_t to, int32_t level)
{
    int32_t o = from;
#if defined(__SSE2__)
    const __m128i l = _mm_set1_epi8(static_cast<char>(level));
    for (; o < to && o + 16 < n; o += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + o));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + o + 1));
        // Unsigned bytes compare as their maximum or minimum with the level.
        const __m128i hi = Falling ? a : b;
        const __m128i lo = Falling ? b : a;
        const __m128i above = _mm_cmpeq_epi8(_mm_max_epu8(hi, l), hi);
        const __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(lo, l), lo);
        auto hits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(above, below)));
        if (hits != 0)
            return std::min(o + std::countr_zero(hits), to);
    }
#endif
    for (; o < to; ++o) {
        const bool crosses =
            Falling ? s[o] >= level && level >= s[o + 1] : s[o] <= level && level <= s[o + 1];
        if (crosses)
            return o;
    }
    return to;
}

}  // namespace

int32_t ProfileElementWidths(const uint8_t* s, int32_t n, std::vector<int32_t>& widths,
                             int32_t leastRange, ProfileScratch& scratch)
{
    widths.clear();
    if (s == nullptr || n <= 0)
        return common::kBadArgument;
    const int32_t range = SampleRange(s, n);
    if (range < leastRange)
        return kNoEdge;

    // A peak is a rise followed, after any plateau, by a fall or by the profile's end: the last
    // rise is pending until the next fall confirms it or the next rise replaces it. Only the
    // samples that differ from the one before take part, found sixty-four at a time, and
    // position 0 counts as a rise before them (a profile that first falls has its peak there).
    // The falls are kept too, each with the number of peaks before it: a valley's first lowest
    // sample is one of them.
    std::vector<int32_t>& peaks = scratch.peaks;
    std::vector<int32_t>& falls = scratch.falls;
    std::vector<int32_t>& stretches = scratch.stretches;
    if (peaks.size() < static_cast<size_t>(n) + 2) {
        peaks.resize(static_cast<size_t>(n) + 2);
        falls.resize(static_cast<size_t>(n) + 2);
        stretches.resize(static_cast<size_t>(n) + 2);
    }
    size_t found = 0, fallCount = 0;
    int32_t pending = 0;
    auto step = [&](int32_t p, bool rise) {
        peaks[found] = pending;
        found += static_cast<size_t>(!rise && pending >= 0);
        falls[fallCount] = p;
        stretches[fallCount] = static_cast<int32_t>(found);
        fallCount += static_cast<size_t>(!rise);
        pending = rise ? p : -1;
    };
    uint64_t changes = 0;
    int32_t p = 1;
    for (; p + 64 <= n; p += 64) {
        uint64_t rises = 0, fallen = 0;
        StepMasks(s, p, rises, fallen);
        changes |= rises | fallen;
        for (uint64_t any = rises | fallen; any != 0; any &= any - 1) {
            const int k = std::countr_zero(any);
            step(p + k, ((rises >> k) & 1U) != 0);
        }
    }
    for (; p < n; ++p) {
        if (s[p] != s[p - 1]) {
            changes = 1;
            step(p, s[p] > s[p - 1]);
        }
    }
    if (changes == 0)
        return kNoEdge;
    if (pending >= 0 && pending <= n - 2)
        peaks[found++] = pending;
    if (found == 0)
        return kNoEdge;

    // The first lowest fall between each peak and the one before, by the later peak's index
    // (the falls between two peaks are one run of equal counts, and a fall follows every peak
    // that another peak follows).
    std::vector<int32_t>& lows = scratch.lows;
    if (lows.size() < found + 1)
        lows.resize(found + 1);
    int32_t stretch = -1, low = 0, lowLevel = 0;
    for (size_t f = 0; f < fallCount; ++f) {
        const int32_t position = falls[f];
        const int32_t level = s[position];
        const bool first = stretches[f] != stretch;
        const bool lower = first | (level < lowLevel);
        low = lower ? position : low;
        lowLevel = lower ? level : lowLevel;
        stretch = stretches[f];
        lows[static_cast<size_t>(stretch)] = low;
    }

    const auto t1 = static_cast<uint8_t>(4 * range * 0.2 + 0.5);
    const auto t2 = static_cast<uint8_t>(range * 0.2 + 0.5);
    // A peak much lower than the next one is a shoulder on the way up, not a peak; the test
    // compares neighbours of the whole list.
    auto kept = [&](size_t i) { return i + 1 == found || s[peaks[i + 1]] - s[peaks[i]] <= t1; };

    // Retained (peak, valley) pairs, flattened; each is closed by the next retained peak or the
    // last one. The walk takes no branches on the samples, which would mostly be guessed wrong.
    std::vector<int32_t>& dips = scratch.dips;
    if (dips.size() < 2 * found + 2)
        dips.resize(2 * found + 2);
    size_t i = 0;
    while (!kept(i))
        ++i;
    int32_t current = peaks[i];
    int32_t currentLevel = s[current];
    // The first lowest sample from `current` up to the peak reached: while `current` stays, each
    // next peak only extends the stretch, so the minimum is carried on instead of searched again.
    int32_t valley = current;
    int32_t valleyLevel = currentLevel;
    size_t dipCount = 0;
    for (++i; i < found; ++i) {
        const int32_t dip = lows[i];
        const int32_t dipLevel = s[dip];
        const bool lower = dipLevel < valleyLevel;
        valley = lower ? dip : valley;
        valleyLevel = lower ? dipLevel : valleyLevel;
        const int32_t next = peaks[i];
        const int32_t nextLevel = s[next];
        const bool considered = kept(i);
        const bool retained =
            considered & (currentLevel - valleyLevel > t2) & (nextLevel - valleyLevel > t2);
        dips[dipCount] = current;
        dips[dipCount + 1] = valley;
        dipCount += retained ? 2 : 0;
        const bool moves = considered & (retained | (nextLevel >= currentLevel));
        current = moves ? next : current;
        currentLevel = moves ? nextLevel : currentLevel;
        valley = moves ? next : valley;
        valleyLevel = moves ? nextLevel : valleyLevel;
    }
    if (dipCount == 0)
        return kNoEdge;

    // The edges go into the widths first, then each becomes its distance from the one before.
    const size_t edgeCount = dipCount;
    widths.resize(edgeCount + 1);
    for (size_t i = 0; i < edgeCount; i += 2) {
        const int32_t pk = dips[i], v = dips[i + 1];
        const int32_t closing = i + 2 < edgeCount ? dips[i + 2] : current;
        const int32_t fallLevel = (s[pk] + s[v] + 1) / 2;
        const int32_t riseLevel = (s[v] + s[closing] + 1) / 2;
        widths[i] = Crossing<true>(s, n, pk, std::max(pk, v - 1), fallLevel);
        widths[i + 1] = Crossing<false>(s, n, v, std::max(v, closing - 1), riseLevel);
    }
    widths[edgeCount] = n - widths[edgeCount - 1];
    for (size_t i = edgeCount - 1; i > 0; --i)
        widths[i] -= widths[i - 1];
    return common::kOk;
}

namespace {

// Pixels of one scan line: row `line` (orientation 0) or column `line` (orientation 90).
const uint8_t* LineSamples(const common::GreyRegion& image, bool columns, int32_t line,
                           std::vector<uint8_t>& buffer)
{
    if (!columns)
        return image.Row(line);
    buffer.resize(static_cast<size_t>(image.height));
    for (int32_t y = 0; y < image.height; ++y)
        buffer[static_cast<size_t>(y)] = image.Row(y)[line];
    return buffer.data();
}

}  // namespace

int32_t BarcodeOrientation(const common::GreyRegion& image, int32_t leastRange,
                           int32_t* rangedOrientation)
{
    const int32_t k = image.height / 6;
    std::vector<uint8_t> buffer;
    std::vector<int32_t> widths;
    ProfileScratch scratch;
    // The most elements of the five test lines each way, of all of them and of those whose
    // profiles span at least `leastRange` (a profile's widths do not depend on the least range
    // it is taken with, only whether it is taken).
    struct Counts {
        size_t all = 0, ranged = 0;
    };
    auto largest = [&](bool columns) {
        const int32_t lines = columns ? image.width : image.height;
        const int32_t length = columns ? image.height : image.width;
        const int32_t first = lines / 2 - 2 * k;
        Counts most;
        for (int32_t i = 0; i < 5; ++i) {
            const int32_t line = first + i * k;
            if (line < 0 || line >= lines)
                continue;  // columns beyond a narrow image are left out
            const uint8_t* samples = LineSamples(image, columns, line, buffer);
            if (ProfileElementWidths(samples, length, widths, 0, scratch) != 0)
                continue;
            most.all = std::max(most.all, widths.size());
            if (SampleRange(samples, length) >= leastRange)
                most.ranged = std::max(most.ranged, widths.size());
        }
        return most;
    };
    const Counts rows = largest(false);
    const Counts columns = largest(true);
    // A frame whose test lines cross 10 elements only in its noise holds no bar code. Otherwise
    // the direction is chosen on the full counts, noise included: the noise of the longer rows
    // tips a close count towards them, and a slanted symbol may cross as many elements along a
    // column as along a row.
    if (rows.ranged < 10 && columns.ranged < 10)
        return kNoScanDirection;
    // The lines of bare surface that the scan skips can outvote the bar code when the frame's
    // contrast is low: there the shorter lines, whose noise spans less, are cut into the most
    // elements.
    if (rangedOrientation != nullptr)
        *rangedOrientation = rows.ranged > columns.ranged ? 0 : 90;
    if (rows.all < 10 && columns.all < 10)
        return kNoScanDirection;
    return rows.all > columns.all ? 0 : 90;
}

namespace {

// Kinds of find, which also number the lists: starts of the forward and the reversed pass, stops
// of the reversed and the forward pass.
enum FindKind {
    kStartForward = 0,
    kStartReversed = 1,
    kStopReversed = 2,
    kStopForward = 3
};

struct StartStopCandidate {
    const LinearSymbology* symbology;
    int32_t value;
    int32_t position;
    int32_t line;
    int32_t width;
    bool quiet;  // the space before the pattern spans its whole quiet zone (WholeQuietZone)
};

// Interleaved 2 of 5 symbols of fewer digits are read only when both their start and their stop
// were found, each with the standard's whole quiet zone, on at least kShortInterleavedLines scan
// lines: bars above and below a line of text, or a fragment of other bars, easily make two or four
// digits, and a short symbol has no check to refuse them.
constexpr size_t kShortInterleavedDigits = 6;
constexpr int32_t kShortInterleavedLines = 3;

// Scan lines are every kLineStep-th line of the image.
constexpr int32_t kLineStep = 6;

struct CandidateGroup {
    const LinearSymbology* symbology = nullptr;
    int32_t value = 0;
    int64_t widthSum = 0;
    int32_t meanWidth = 0;
    int32_t lowPosition = 0, lowLine = 0, highPosition = 0, highLine = 0;
    double b = 0, c = 0;  // position + b * line + c = 0
    double sumPosition = 0, sumLine = 0, sumLine2 = 0, sumPosition2 = 0, sumPositionLine = 0;
    int32_t count = 0;
    int32_t quietCount = 0;  // members found with their whole quiet zone

    double PositionAt(double line) const { return -(b * line + c); }
};

// Where the pairs that a scan framed lie: the lines and positions their groups span, and their
// symbologies.
struct FramedArea {
    int32_t lowLine = INT32_MAX, highLine = INT32_MIN;
    int32_t lowPosition = INT32_MAX, highPosition = INT32_MIN;
    std::vector<int32_t> symbologies;
    int32_t parts = 0;  // the pairs or groups taken in

    bool Empty() const { return lowLine > highLine; }

    // Takes in the area of another scan, whose positions are `stretch` times this one's.
    void Add(const FramedArea& other, int32_t stretch = 1)
    {
        if (other.Empty())
            return;
        parts += std::max(other.parts, 1);
        lowLine = std::min(lowLine, other.lowLine);
        highLine = std::max(highLine, other.highLine);
        lowPosition = std::min(lowPosition, other.lowPosition / stretch);
        highPosition = std::max(highPosition, (other.highPosition + stretch - 1) / stretch);
        for (int32_t id : other.symbologies)
            if (std::find(symbologies.begin(), symbologies.end(), id) == symbologies.end())
                symbologies.push_back(id);
    }
};

struct CandidatePair {
    int32_t start, stop;  // group indexes
    double score;
    int32_t extent;
};

bool LeftAligned(int kind)
{
    return kind == kStartForward || kind == kStopForward;
}

// Whether `space` spans the whole quiet zone before the pattern whose first bar is `w[0]`
// (reversed-pass elements for a stop): the quiet zone in modules times the mean width of the
// narrow bars and spaces that begin an Interleaved 2 of 5 start (four) or end its stop (two), so
// that ink spread and the wide-to-narrow ratio leave the measure alone; else times the first bar.
bool WholeQuietZone(const LinearSymbology& s, std::span<const int32_t> w, PatternKind kind,
                    int32_t space)
{
    const int32_t quiet = kind == PatternKind::Start ? s.params.quietLeft : s.params.quietRight;
    if (s.id != kInterleaved2of5)
        return int64_t{quiet} * w[0] < space;
    const size_t narrow = kind == PatternKind::Start ? 4 : 2;
    int64_t sum = 0;
    for (size_t i = 0; i < narrow && i < w.size(); ++i)
        sum += w[i];
    return quiet * sum < int64_t{space} * static_cast<int64_t>(narrow);
}

// Each line's lowest and highest level; the columns' are taken a row at a time.
void LineLevels(const common::GreyRegion& image, bool columns, std::vector<uint8_t>& low,
                std::vector<uint8_t>& high)
{
    const auto lines = static_cast<size_t>(columns ? image.width : image.height);
    low.assign(lines, 255);
    high.assign(lines, 0);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.Row(y);
        if (columns) {
            for (size_t x = 0; x < lines; ++x) {
                low[x] = std::min(low[x], row[x]);
                high[x] = std::max(high[x], row[x]);
            }
            continue;
        }
        uint8_t lo = 255, hi = 0;
        for (int32_t x = 0; x < image.width; ++x) {
            lo = std::min(lo, row[x]);
            hi = std::max(hi, row[x]);
        }
        low[static_cast<size_t>(y)] = lo;
        high[static_cast<size_t>(y)] = hi;
    }
}

// How an engine sees its image's lines: stretched `stretch` times along them (1 or 2, the new
// samples between two neighbours weighed by their distances from them, so that edges fall on
// fractions of a pixel of the original), with `pad` samples at the line's highest level added at
// both ends (the light a symbol cut off by the image's edge would have had around it).
struct LineView {
    int32_t stretch = 1;
    int32_t pad = 0;
};

class Engine {
public:
    // `thin`: the image's scan lines are cut mostly into elements of one or two samples
    // (ThinElements), the only images on which the pairs read against the scan are swept again
    // (see Run). `view`: how the engine sees the image's lines; `highest`: each line's highest
    // level, which the samples the view adds at the line ends take (needed only then).
    // `memo`: the decode's character decodes by widths, which every engine of it shares (a decode
    // depends on the widths alone).
    Engine(const common::GreyRegion& image, bool columns, const LinearSetup& setup, bool thin,
           CharacterMemo& memo, LineView view = {}, std::vector<uint8_t> highest = {})
        : image_(image), columns_(columns), thin_(thin), view_(view), memo_(memo),
          highest_(std::move(highest)), setup_(setup), lines_(columns ? image.width : image.height),
          length_(columns ? image.height : image.width),
          positions_(length_ * view.stretch + 2 * view.pad)
    {
        marks_.resize(setup.enabled.size());
    }

    static int32_t DecoderKey(int32_t id, PatternKind kind)
    {
        return FindSymbology(id)->PatternDecoderKey(kind);
    }

    std::optional<LinearReading> Run()
    {
        Scan();
        std::optional<LinearReading> best;
        for (int pairing = 0; pairing < 2; ++pairing)
            DecodePairs(pairing, best);
        // Element widths put each edge on the last sample before its crossing, so on a path
        // sampled against the scan lines (pairing 1) the ends that the scan found lie one sample
        // past the edges the path's own widths give; at one or two samples a module that sample
        // is a whole bar. When nothing read, those pairs are swept once more with their ends
        // taken where the path's widths put them, so that a symbol turned half round reads as
        // it does the right way up. Where elements span three samples or more, a sample is
        // a fraction of a bar and the pairs read as they did.
        if (!best && thin_) {
            reversedShift_ = 1;
            DecodePairs(1, best);
            reversedShift_ = 0;
        }
        return best;
    }

    // Whether a pair of the last run read its start or its stop on a path across it: a symbol
    // was there, whether or not it read.
    bool Framed() const { return framed_; }
    // Where those pairs lie.
    const FramedArea& Area() const { return area_; }
    // Where the framed pairs that gave no text lie.
    const FramedArea& UnreadArea() const { return unreadArea_; }
    // Where the start and stop groups that take part in the pairing lie (of EAN-13, EAN-8 and
    // UPC-E alone when `eanOnly`), and their symbologies.
    FramedArea GroupedArea(bool eanOnly) const
    {
        FramedArea area;
        for (const auto& kind : groups_)
            for (const CandidateGroup& g : kind) {
                const int32_t id = g.symbology->id;
                if (!Pairable(g) || (eanOnly && id != kEan13 && id != kEan8 && id != kUpcE))
                    continue;
                FramedArea group;
                group.lowLine = g.lowLine;
                group.highLine = g.highLine;
                group.lowPosition = g.lowPosition;
                group.highPosition = g.highPosition;
                group.symbologies.push_back(id);
                area.Add(group);
            }
        return area;
    }
    // Whether such a pair gave no text that the run kept: a symbol was there that did not read.
    bool FramedUnread() const { return unread_; }

private:
    // The symbologies one pass of the scan tries, by their slots in table order: all of them,
    // those without a quiet zone, and the widest space before a bar, in bar widths, that is too
    // narrow for every quiet zone.
    struct PassSlots {
        std::vector<size_t> all;
        std::vector<size_t> open;
        int32_t quietRatio = 0;
    };

    // The slots of `wanted` tried for patterns of `kind`.
    PassSlots SlotsFor(PatternKind kind, const std::vector<bool>& wanted) const
    {
        PassSlots slots;
        // Rounded down, so that the test never refuses a pattern the symbology's own test takes.
        int32_t ratio = INT32_MAX;
        for (size_t slot = 0; slot < setup_.enabled.size(); ++slot) {
            if (!wanted[slot])
                continue;
            const LinearSymbologyParams& p = setup_.enabled[slot]->params;
            const bool start = kind == PatternKind::Start;
            const int32_t quiet = start ? p.quietLeft : p.quietRight;
            slots.all.push_back(slot);
            if (quiet == 0)
                slots.open.push_back(slot);
            else
                ratio = std::min(ratio, quiet / (start ? p.startDivisor : p.stopDivisor));
        }
        slots.quietRatio = ratio == INT32_MAX ? 0 : ratio;
        return slots;
    }

    // Stops are found and grouped first, then starts only of the symbologies with a stop group
    // that takes part in the pairing: a start group pairs only with a stop group of its own
    // symbology, so the other starts would never be read, and most frames have few such stops.
    void Scan()
    {
        if (lines_ <= kLineStep)
            return;
        lineWidths_.clear();
        lineEnds_.clear();
        darkEnds_.clear();
        // Scan columns are copied out of the rows all together, so that each row is read once.
        const auto length = static_cast<size_t>(length_);
        if (columns_) {
            const auto count = static_cast<size_t>((lines_ - 1) / kLineStep);
            buffer_.resize(count * length);
            for (int32_t y = 0; y < image_.height; ++y) {
                const uint8_t* row = image_.Row(y);
                for (size_t c = 0; c < count; ++c)
                    buffer_[c * length + static_cast<size_t>(y)] =
                        row[(c + 1) * static_cast<size_t>(kLineStep)];
            }
        }
        for (int32_t line = kLineStep; line < lines_; line += kLineStep) {
            const uint8_t* samples =
                columns_ ? buffer_.data() + static_cast<size_t>(line / kLineStep - 1) * length
                         : image_.Row(line);
            const uint8_t dark = view_.pad > 0 ? DarkEnds(samples) : 0;
            if (view_.stretch != 1 || view_.pad != 0)
                samples = ViewedLine(samples, line);
            if (ProfileElementWidths(samples, positions_, widths_, setup_.leastRange, scratch_) !=
                0)
                continue;
            lineWidths_.insert(lineWidths_.end(), widths_.begin(), widths_.end());
            lineEnds_.emplace_back(lineWidths_.size(), line);
            darkEnds_.push_back(dark);
        }
        const std::vector<bool> wanted = view_.pad > 0
                                             ? SlotsGroupedAtLineEnds()
                                             : std::vector<bool>(setup_.enabled.size(), true);
        if (std::find(wanted.begin(), wanted.end(), true) == wanted.end())
            return;
        const PassSlots stops = SlotsFor(PatternKind::Stop, wanted);
        ScanLines(PatternKind::Stop, stops, stops);
        Group(kStopReversed);
        Group(kStopForward);
        // Starts read forward pair with stops read reversed, and the other way round.
        ScanLines(PatternKind::Start, SlotsFor(PatternKind::Start, PairedSlots(kStopReversed)),
                  SlotsFor(PatternKind::Start, PairedSlots(kStopForward)));
        Group(kStartForward);
        Group(kStartReversed);
    }

    // The slots of the symbologies whose patterns, beginning within kEndBars bars of a line's end,
    // make a group that takes part in the pairing. With light added at the line ends, only a
    // symbol whose start or stop the light completes reads where the plain scan read nothing:
    // the lines are scanned whole for those symbologies alone.
    std::vector<bool> SlotsGroupedAtLineEnds()
    {
        const std::vector<bool> all(setup_.enabled.size(), true);
        endsOnly_ = true;
        const PassSlots stops = SlotsFor(PatternKind::Stop, all);
        const PassSlots starts = SlotsFor(PatternKind::Start, all);
        ScanLines(PatternKind::Stop, stops, stops);
        ScanLines(PatternKind::Start, starts, starts);
        endsOnly_ = false;
        std::vector<bool> wanted(setup_.enabled.size(), false);
        for (int kind = 0; kind < 4; ++kind) {
            Group(kind);
            for (const CandidateGroup& g : groups_[kind])
                if (Pairable(g))
                    for (size_t slot = 0; slot < wanted.size(); ++slot)
                        wanted[slot] = wanted[slot] || setup_.enabled[slot] == g.symbology;
            candidates_[kind].Clear();
            groups_[kind].clear();
        }
        return wanted;
    }

    // Which ends of a line's samples lie below the middle of its range: kDarkStart, kDarkEnd.
    static constexpr uint8_t kDarkStart = 1, kDarkEnd = 2;
    uint8_t DarkEnds(const uint8_t* s) const
    {
        uint8_t lo = 255, hi = 0;
        for (int32_t i = 0; i < length_; ++i) {
            lo = std::min(lo, s[i]);
            hi = std::max(hi, s[i]);
        }
        const int32_t middle = (lo + hi) / 2;
        return static_cast<uint8_t>((s[0] < middle ? kDarkStart : 0) |
                                    (s[length_ - 1] < middle ? kDarkEnd : 0));
    }

    // The line's samples as the view sees them, in lineBuffer_.
    const uint8_t* ViewedLine(const uint8_t* s, int32_t line)
    {
        const auto n = static_cast<size_t>(length_), pad = static_cast<size_t>(view_.pad);
        lineBuffer_.resize(static_cast<size_t>(positions_));
        uint8_t* out = lineBuffer_.data() + pad;
        if (view_.stretch == 1) {
            std::copy_n(s, n, out);
        } else {
            for (size_t i = 0; i + 1 < n; ++i) {
                out[2 * i] = s[i];
                out[2 * i + 1] = static_cast<uint8_t>((s[i] + s[i + 1] + 1) / 2);
            }
            out[2 * n - 2] = out[2 * n - 1] = s[n - 1];
        }
        if (pad > 0) {
            const uint8_t highest = highest_[static_cast<size_t>(line)];
            std::fill_n(lineBuffer_.begin(), pad, highest);
            std::fill_n(lineBuffer_.end() - view_.pad, pad, highest);
        }
        return lineBuffer_.data();
    }

    // The sample the view sees at `position` on `line`: 255 outside the image.
    uint8_t ViewedSample(int32_t line, int32_t position) const
    {
        if (line < 0 || line >= lines_ || position < 0 || position >= positions_)
            return 255;
        const int32_t at = position - view_.pad;
        if (at < 0 || at >= length_ * view_.stretch)
            return highest_[static_cast<size_t>(line)];
        auto original = [&](int32_t k) {
            return columns_ ? image_.Row(k)[line] : image_.Row(line)[k];
        };
        if (view_.stretch == 1 || at % 2 == 0)
            return original(at / view_.stretch);
        const int32_t k = at / 2;
        return k + 1 < length_ ? static_cast<uint8_t>((original(k) + original(k + 1) + 1) / 2)
                               : original(k);
    }

    // The slots of the symbologies with a group of `kind` that takes part in the pairing.
    std::vector<bool> PairedSlots(int kind) const
    {
        std::vector<bool> wanted(setup_.enabled.size(), false);
        for (const CandidateGroup& g : groups_[kind])
            if (Pairable(g))
                for (size_t slot = 0; slot < setup_.enabled.size(); ++slot)
                    wanted[slot] = wanted[slot] || setup_.enabled[slot] == g.symbology;
        return wanted;
    }

    // The patterns of `kind` on every scan line, read forward with the symbologies of `forward`
    // and reversed with those of `reversed`.
    void ScanLines(PatternKind kind, const PassSlots& forward, const PassSlots& reversed)
    {
        if (forward.all.empty() && reversed.all.empty())
            return;
        size_t begin = 0;
        for (size_t k = 0; k < lineEnds_.size(); ++k) {
            const auto [end, line] = lineEnds_[k];
            const auto w = std::span<const int32_t>(lineWidths_).subspan(begin, end - begin);
            begin = end;
            // At a line's ends, only an end the light was added to a dark sample of is new.
            const uint8_t ends = endsOnly_ ? darkEnds_[k] : kDarkStart | kDarkEnd;
            if (!forward.all.empty() && (ends & kDarkStart) != 0)
                ScanPass(w, line, false, kind, forward);
            if (!reversed.all.empty() && (ends & kDarkEnd) != 0) {
                reversedWidths_.assign(w.rbegin(), w.rend());
                ScanPass(reversedWidths_, line, true, kind, reversed);
            }
        }
    }

    void ScanPass(std::span<const int32_t> w, int32_t line, bool reversedPass, PatternKind kind,
                  const PassSlots& slots)
    {
        const auto count = static_cast<int32_t>(w.size());
        // The symbologies tried at every bar have their patterns' shapes tested for the whole
        // line at once.
        const bool stop = kind == PatternKind::Stop;
        for (size_t slot : slots.open) {
            std::vector<uint8_t>& marks = marks_[slot][stop ? 1 : 0];
            // The few bars at a line's end are tested on their own.
            if (endsOnly_) {
                marks.clear();
                continue;
            }
            marks.resize(w.size());
            setup_.enabled[slot]->MarkStartStops(w, kind, stop, marks);
        }
        int32_t position = w[0];
        const int32_t last = endsOnly_ ? std::min(count, 2 * kEndBars) : count;
        for (int32_t j = 1; j < last; j += 2) {
            // Where the space before the bar is too narrow for every quiet zone, only the
            // symbologies without one can start or stop.
            const bool quietBefore = j == 1 || int64_t{slots.quietRatio} * w[j] < w[j - 1];
            for (size_t slot : quietBefore ? slots.all : slots.open)
                TryPattern(w, j, slot, position, line, reversedPass, kind);
            position += w[j] + (j + 1 < count ? w[j + 1] : 0);
        }
    }

    // The start or stop test of the symbology at `slot` on the bar `w[j]`.
    void TryPattern(std::span<const int32_t> w, int32_t j, size_t slot, int32_t position,
                    int32_t line, bool reversedPass, PatternKind kind)
    {
        const LinearSymbology* s = setup_.enabled[slot];
        const LinearSymbologyParams& p = s->params;
        const bool start = kind == PatternKind::Start;
        const int32_t elements = p.elements + (start ? p.startExtraElements : p.stopExtraElements);
        const int32_t quiet = start ? p.quietLeft : p.quietRight;
        const int32_t divisor = start ? p.startDivisor : p.stopDivisor;
        // quiet × bar / divisor < space, as whole numbers, without the division.
        if (elements + j >= static_cast<int32_t>(w.size()) ||
            (j != 1 && quiet * w[j] >= w[j - 1] * divisor))
            return;
        const auto rest = w.subspan(static_cast<size_t>(j));
        const auto pattern = rest.first(static_cast<size_t>(elements));
        if (!MayBeStartStop(slot, start ? rest : pattern, j, kind))
            return;
        int32_t width = 0;
        const int32_t key = s->PatternDecoderKey(kind);
        const int32_t value = memo_.Find(key, pattern, width, [&](int32_t& out) {
            // EAN-8 reads the same patterns as EAN-13, only with its odd-parity digits, so
            // one decode gives both.
            if (key != ean13Start_ && key != ean13Stop_)
                return s->DecodeCharacter(pattern, out, kind, !start);
            LeftDigit left;
            const int32_t read = DecodeModuleCharacter(*s, pattern, out, kind, !start, &left);
            memo_.Remember(start ? ean8Start_ : ean8Stop_, pattern, left.value, left.width);
            return read;
        });
        if (value < 0 || !(start ? s->StartAccepted(value) : s->StopAccepted(value)))
            return;
        const int found = start ? (reversedPass ? kStartReversed : kStartForward)
                                : (reversedPass ? kStopReversed : kStopForward);
        Record(found, {s, value, reversedPass ? positions_ - position : position, line, width,
                       WholeQuietZone(*s, rest, kind, w[j - 1])});
    }

    // The symbology's MayBeStartStop on the elements from bar `j` on (mirrored for a stop), from
    // the line's marks where they were taken.
    bool MayBeStartStop(size_t slot, std::span<const int32_t> rest, int32_t j, PatternKind kind)
    {
        const std::vector<uint8_t>& marks = marks_[slot][kind == PatternKind::Stop ? 1 : 0];
        if (static_cast<size_t>(j) < marks.size())
            return marks[static_cast<size_t>(j)] != 0;
        return setup_.enabled[slot]->MayBeStartStop(rest, kind, kind == PatternKind::Stop);
    }

    void Record(int kind, const StartStopCandidate& candidate)
    {
        candidates_[kind].Append(candidate);
    }

    void Group(int kind)
    {
        std::vector<CandidateGroup>& groups = groups_[kind];
        for (const StartStopCandidate& c : candidates_[kind]) {
            bool joined = false;
            for (CandidateGroup& g : groups) {
                if (!Matches(g, c, kind))
                    continue;
                Join(g, c, kind);
                joined = true;
            }
            if (!joined) {
                CandidateGroup g;
                g.symbology = c.symbology;
                g.value = c.value;
                g.lowLine = g.highLine = c.line;
                g.lowPosition = LeftAligned(kind) ? c.position : c.position - c.width;
                g.highPosition = LeftAligned(kind) ? c.position + c.width : c.position;
                Add(g, c);
                groups.push_back(g);
            }
        }
    }

    // Whether the group's pattern was found on at least half the scan lines across its span: a
    // printed pattern is found on nearly every line that crosses it, while finds that chance
    // lines up on noise or texture lie scan lines apart.
    static bool Dense(const CandidateGroup& g)
    {
        return 2 * g.count >= (g.highLine - g.lowLine) / kLineStep + 1;
    }

    // Whether the group takes part in the pairing: two finds or more, on most lines of its span.
    static bool Pairable(const CandidateGroup& g) { return g.count >= 2 && Dense(g); }

    static bool Matches(const CandidateGroup& g, const StartStopCandidate& c, int kind)
    {
        if (g.symbology != c.symbology || g.value != c.value)
            return false;
        if (g.meanWidth > c.width * 3 / 2 || c.width > g.meanWidth * 3 / 2)
            return false;
        if (g.lowLine - c.line > 2 * g.meanWidth || c.line - g.highLine > 2 * g.meanWidth)
            return false;
        double expected;
        if (g.count == 1) {
            if (c.line == g.lowLine)
                return false;
            expected = LeftAligned(kind) ? g.lowPosition : g.highPosition;
        } else {
            expected = std::trunc(g.PositionAt(c.line));
        }
        return std::abs(c.position - expected) <= g.meanWidth / 3;
    }

    static void Add(CandidateGroup& g, const StartStopCandidate& c)
    {
        g.widthSum += c.width;
        g.count += 1;
        g.quietCount += c.quiet ? 1 : 0;
        g.meanWidth = static_cast<int32_t>(g.widthSum / g.count);
        g.sumPosition += c.position;
        g.sumLine += c.line;
        g.sumLine2 += double(c.line) * c.line;
        g.sumPosition2 += double(c.position) * c.position;
        g.sumPositionLine += double(c.position) * c.line;
        const double n = g.count;
        const double d = n * g.sumLine2 - g.sumLine * g.sumLine;
        if (d == 0) {
            g.b = 0;
            g.c = -g.sumPosition / n;
        } else {
            g.b = -(n * g.sumPositionLine - g.sumLine * g.sumPosition) / d;
            g.c = -(g.sumPosition * g.sumLine2 - g.sumLine * g.sumPositionLine) / d;
        }
    }

    static void Join(CandidateGroup& g, const StartStopCandidate& c, int kind)
    {
        g.lowLine = std::min(g.lowLine, c.line);
        g.highLine = std::max(g.highLine, c.line);
        if (LeftAligned(kind)) {
            g.lowPosition = std::min(g.lowPosition, c.position);
            g.highPosition = std::max(g.highPosition, c.position + c.width);
        } else {
            g.highPosition = std::max(g.highPosition, c.position);
            g.lowPosition = std::min(g.lowPosition, c.position - c.width);
        }
        Add(g, c);
    }

    // Start/stop pairs of one pairing, best first.
    std::vector<CandidatePair> Pairs(int pairing)
    {
        const std::vector<CandidateGroup>& starts = groups_[pairing];
        const std::vector<CandidateGroup>& stops = groups_[pairing + 2];
        std::vector<CandidatePair> pairs;
        for (size_t i = 0; i < starts.size(); ++i) {
            const CandidateGroup& s = starts[i];
            if (!Pairable(s))
                continue;
            for (size_t k = 0; k < stops.size(); ++k) {
                const CandidateGroup& e = stops[k];
                if (e.symbology != s.symbology || !Pairable(e))
                    continue;
                const bool ordered =
                    pairing == 0 ? e.highPosition - e.meanWidth > s.lowPosition + s.meanWidth
                                 : s.highPosition - s.meanWidth > e.lowPosition + e.meanWidth;
                if (!ordered)
                    continue;
                const int32_t m1 = (s.lowLine + s.highLine) / 2;
                const auto x1 = static_cast<int32_t>(s.PositionAt(m1));
                const int32_t m2 = (e.lowLine + e.highLine) / 2;
                const auto x2 = static_cast<int32_t>(e.PositionAt(m2));
                const double denominator = e.b * s.b + 1;
                if (denominator == 0)
                    continue;
                const auto h = static_cast<int32_t>((m1 - s.b * x1 - s.b * e.c) / denominator);
                const auto l = static_cast<int32_t>((m2 - e.b * x2 - e.b * s.c) / denominator);
                const int32_t spanE = e.highLine - e.lowLine;
                const int32_t spanS = s.highLine - s.lowLine;
                const bool hAway = h <= e.lowLine - spanE || h >= e.highLine + spanE;
                const bool lAway = l <= s.lowLine - spanS || l >= s.highLine + spanS;
                if (hAway && lAway)
                    continue;
                pairs.push_back({static_cast<int32_t>(i), static_cast<int32_t>(k),
                                 CentreLineDistance(x1, m1, x2, m2),
                                 e.highPosition - s.lowPosition});
            }
        }
        std::stable_sort(
            pairs.begin(), pairs.end(),
            [](const CandidatePair& a, const CandidatePair& b) { return a.score < b.score; });
        // Of pairs sharing a group, the wider one comes first.
        for (size_t i = 1; i < pairs.size(); ++i)
            for (size_t j = i; j > 0; --j) {
                const CandidatePair& a = pairs[j - 1];
                const CandidatePair& b = pairs[j];
                if ((a.start == b.start || a.stop == b.stop) && b.extent > a.extent)
                    std::swap(pairs[j - 1], pairs[j]);
                else
                    break;
            }
        return pairs;
    }

    // Distance of the image centre from the line through the two points (from the point itself
    // when they coincide).
    double CentreLineDistance(int32_t x1, int32_t m1, int32_t x2, int32_t m2) const
    {
        const int32_t cx = positions_ / 2, cy = lines_ / 2;
        if (x1 == x2 && m1 == m2)
            return common::Distance(x1, m1, cx, cy);
        return std::sqrt(common::SquaredLineDistance(x1, m1, x2, m2, cx, cy));
    }

    // Where the path from (p, l) with slope k meets the group's fitted line, as (position, line).
    static std::optional<common::PointF> Meet(const CandidateGroup& g, double p, double l, double k)
    {
        const double denominator = 1 + g.b * k;
        if (std::abs(denominator) < 1e-9)
            return std::nullopt;
        const double t = (-(g.b * l + g.c) - p) / denominator;
        return common::PointF{p + t, l + k * t};
    }

    // Grain and texture chance their finds into pairs by the thousand (of Code 93 above all,
    // which needs no quiet zone), each of which costs paths across it, and a few hundred of them
    // pass the paths' test of their ends: a textured frame took up to half a second so. A
    // printed symbol's pair comes among the first few pairs of its symbology, best first, so the
    // pairs of one symbology are read up to kMostTriedPairs of them, or until kMostFramedPairs
    // of them were framed.
    static constexpr int32_t kMostTriedPairs = 64;
    static constexpr int32_t kMostFramedPairs = 8;

    // Reads the pairs of one pairing in order, within those bounds by symbology.
    void DecodePairs(int pairing, std::optional<LinearReading>& best)
    {
        struct Tries {
            const LinearSymbology* symbology;
            int32_t tried = 0;
            int32_t framed = 0;
        };
        std::vector<Tries> bySymbology;
        for (const CandidatePair& pair : Pairs(pairing)) {
            const CandidateGroup& s = groups_[pairing][pair.start];
            auto tries = std::find_if(bySymbology.begin(), bySymbology.end(),
                                      [&](const Tries& t) { return t.symbology == s.symbology; });
            if (tries == bySymbology.end())
                tries = bySymbology.insert(tries, Tries{s.symbology});
            if (tries->tried == kMostTriedPairs || tries->framed == kMostFramedPairs)
                continue;
            ++tries->tried;
            if (Decode(pairing, s, groups_[pairing + 2][pair.stop], best))
                ++tries->framed;
        }
    }

    // Sweeps the pair; true when it was framed (its start or stop read on a path across it).
    bool Decode(int pairing, const CandidateGroup& s, const CandidateGroup& e,
                std::optional<LinearReading>& best)
    {
        // Only a longer text replaces the best one, and a symbology whose texts all have one
        // length cannot give one once the best is as long: its pairs are not swept.
        if (const auto length = s.symbology->FixedTextLength();
            best && length && *length <= best->text.size())
            return false;
        const double slope = (s.b + e.b) / 2;
        const int32_t margin = (s.meanWidth + e.meanWidth) / 2;
        auto low = Meet(s, e.PositionAt(e.lowLine), e.lowLine, slope);
        auto high = Meet(s, e.PositionAt(e.highLine), e.highLine, slope);
        if (!low || !high)
            return false;
        int32_t l0 = std::min(s.lowLine, static_cast<int32_t>(low->y));
        int32_t l1 = std::max(s.highLine, static_cast<int32_t>(high->y));
        l0 = std::clamp(l0, 0, lines_ - 1);
        l1 = std::clamp(l1, 0, lines_ - 1);
        if (l0 > l1)
            std::swap(l0, l1);
        const int32_t span = l1 - l0;

        struct Sweep {
            int32_t from, to;
            double slope;
        };
        std::vector<Sweep> sweeps{{l0 + span / 6, l1 - span / 6, slope}};
        auto slantTo = [&](int32_t anchorLine, double throughPosition, double throughLine) {
            auto target = Meet(e, throughPosition, throughLine, slope);
            const double ap = s.PositionAt(anchorLine);
            if (!target || std::abs(target->x - ap) < 1e-9)
                return std::optional<double>{};
            return std::optional<double>{(target->y - anchorLine) / (target->x - ap)};
        };
        if (auto k = slantTo(l0 + span / 3, s.PositionAt(l1), s.highLine))
            sweeps.push_back({l0, l0 + span / 3, *k});
        if (auto k = slantTo(l1 - span / 3, s.PositionAt(l0), s.lowLine))
            sweeps.push_back({l1 - span / 3, l1, *k});

        // A pair whose start and stop both fail on five paths spread over its straight sweep (or
        // whose element count fits no symbol there) is one that chance made of unrelated finds on
        // noise or texture: its sweeps are not read at all. A printed symbol reads an end on
        // nearly every path.
        const Sweep& straight = sweeps.front();
        const int32_t sixth = (straight.to - straight.from) / 6;
        bool framed = false;
        std::vector<uint8_t> probe;
        for (int32_t k : {3, 2, 4, 1, 5})
            if (!framed)
                framed = ReadPath(pairing, s, e, straight.from + k * sixth, straight.slope, margin,
                                  probe, false);
        if (!framed)
            return false;
        framed_ = true;
        FramedArea pairArea;
        pairArea.lowLine = l0;
        pairArea.highLine = l1;
        pairArea.lowPosition = std::min(s.lowPosition, e.lowPosition);
        pairArea.highPosition = std::max(s.highPosition, e.highPosition);
        pairArea.symbologies.push_back(s.symbology->id);
        area_.Add(pairArea);

        const size_t leastCharacters =
            s.symbology->id == kInterleaved2of5 && !(s.quietCount >= kShortInterleavedLines &&
                                                     e.quietCount >= kShortInterleavedLines)
                ? kShortInterleavedDigits
                : 0;
        for (const Sweep& sweep : sweeps) {
            const int32_t step = std::min((sweep.to - sweep.from) / 30 + 1, 3);
            Vote vote;
            for (int32_t line = sweep.from; line <= sweep.to; line += step) {
                std::vector<uint8_t> values;
                if (!ReadPath(pairing, s, e, line, sweep.slope, margin, values))
                    continue;
                if (auto text = vote.Add(*s.symbology, values, setup_.flags)) {
                    if (vote.rows.size() < leastCharacters)
                        continue;
                    if (!best || text->size() > best->text.size()) {
                        best = LinearReading{s.symbology->id, std::move(*text)};
                        return true;
                    }
                }
            }
        }
        unread_ = true;
        unreadArea_.Add(pairArea);
        return true;
    }

    // The per-position vote of one sweep.
    struct Vote {
        std::vector<std::vector<uint8_t>> rows;  // counts per value, the leader last
        int32_t unsettled = 0;
        bool started = false;

        std::optional<std::string> Add(const LinearSymbology& symbology,
                                       const std::vector<uint8_t>& values, const LinearFlags& flags)
        {
            const auto alphabet = static_cast<size_t>(symbology.alphabetSize);
            if (!started) {
                size_t readable = 0;
                for (uint8_t v : values)
                    readable += v != kUnreadable ? 1 : 0;
                if (readable * 2 <= values.size())
                    return std::nullopt;
                started = true;
                rows.assign(values.size(), std::vector<uint8_t>(alphabet + 1, 0));
                unsettled = static_cast<int32_t>(values.size());
                for (size_t i = 0; i < values.size(); ++i)
                    if (values[i] < alphabet) {
                        rows[i][values[i]] = 1;
                        rows[i][alphabet] = values[i];
                    }
                return std::nullopt;
            }
            if (values.size() > rows.size()) {
                unsettled += static_cast<int32_t>(values.size() - rows.size());
                rows.resize(values.size(), std::vector<uint8_t>(alphabet + 1, 0));
            }
            bool settledRaise = false;
            for (size_t i = 0; i < values.size(); ++i) {
                const uint8_t v = values[i];
                if (v >= alphabet)
                    continue;
                std::vector<uint8_t>& row = rows[i];
                const uint8_t leader = row[alphabet];
                const uint8_t leading = row[leader];
                if (row[v] < 255)
                    ++row[v];
                if (row[v] > leading) {
                    row[alphabet] = v;
                    if (leading == 5)
                        --unsettled;
                    settledRaise = settledRaise || unsettled == 0;
                }
            }
            // The leaders are trusted only once the whole path has voted: a position after the
            // one that settled the last may still vote against its leader on the same path.
            if (!settledRaise || !Clear(alphabet))
                return std::nullopt;
            std::vector<uint8_t> leaders;
            leaders.reserve(rows.size());
            for (const auto& r : rows)
                leaders.push_back(r[alphabet]);
            auto text = symbology.Text(leaders, flags);
            if (!text || text->empty())
                return std::nullopt;
            return text;
        }

        // True when every leader has at least twice the votes of any other value: a position
        // that reads two ways on many paths is not trusted, however the check characters turn
        // out, since retrying such mixtures would sooner or later pass a check by chance.
        bool Clear(size_t alphabet) const
        {
            for (const auto& row : rows) {
                const uint8_t leader = row[alphabet];
                for (size_t v = 0; v < alphabet; ++v)
                    if (v != leader && 2 * row[v] > row[leader])
                        return false;
            }
            return true;
        }
    };

    // The samples the view sees from a to b, in (position, line) or (line, position) as the
    // image's x and y, into samples_, at most `capacity`: 255 outside the image.
    int32_t SamplePath(common::Point a, common::Point b, int32_t capacity)
    {
        if (view_.stretch == 1 && view_.pad == 0)
            return common::SampleLine(image_, a.x, a.y, b.x, b.y, samples_.data(), 0, capacity,
                                      255);
        points_.resize(samples_.size());
        const int32_t count =
            common::BresenhamPoints(a.x, a.y, b.x, b.y, points_.data(), 0, capacity);
        for (int32_t i = 0; i < count; ++i) {
            const common::Point p = points_[static_cast<size_t>(i)];
            samples_[static_cast<size_t>(i)] =
                columns_ ? ViewedSample(p.x, p.y) : ViewedSample(p.y, p.x);
        }
        return count;
    }

    // Reads the path from S's fitted line at `line` with `slope` to E's line into `values`; false
    // when its element count fits no symbol. With `decode` false the characters are not read, and
    // the path also fails when neither its start nor its stop reads.
    bool ReadPath(int pairing, const CandidateGroup& s, const CandidateGroup& e, int32_t line,
                  double slope, int32_t margin, std::vector<uint8_t>& values, bool decode = true)
    {
        const double p0 = s.PositionAt(line);
        const auto end = Meet(e, p0, line, slope);
        if (!end)
            return false;
        const double direction = pairing == 0 ? 1 : -1;
        double from = std::clamp(p0 - direction * margin, 0.0, double(positions_ - 1));
        double to = std::clamp(end->x + direction * margin, 0.0, double(positions_ - 1));
        auto lineAt = [&](double p) { return line + slope * (p - p0); };
        const double fromLine = lineAt(from), toLine = lineAt(to);
        const int32_t capacity = 2 * std::max(lines_, positions_);
        samples_.resize(static_cast<size_t>(capacity));
        auto point = [&](double p, double l) {
            const int32_t rp = common::RoundNearest(p), rl = common::RoundNearest(l);
            return columns_ ? common::Point{rl, rp} : common::Point{rp, rl};
        };
        const common::Point a = point(from, fromLine), b = point(to, toLine);
        const int32_t count = SamplePath(a, b, capacity);
        if (ProfileElementWidths(samples_.data(), count, widths_, 0, scratch_) != 0)
            return false;
        auto major = [&](double p, double l) {
            return std::max(std::abs(p - from), std::abs(l - fromLine));
        };
        const double shift = pairing == 1 ? reversedShift_ : 0;
        const double startOffset = major(p0, line) - shift;
        const double endOffset = major(end->x, end->y) - shift;

        auto elementAt = [&](double offset) {
            int64_t edge = 0;
            for (size_t i = 0; i < widths_.size(); ++i) {
                edge += widths_[i];
                if (offset < edge)
                    return i;
            }
            return widths_.size() - 1;
        };
        size_t first = elementAt(startOffset);
        if (first % 2 == 0)
            ++first;
        size_t last = elementAt(endOffset);
        if (last % 2 == 1)
            ++last;
        if (last >= widths_.size() || first >= last)
            return false;
        const LinearSymbology& symbology = *s.symbology;
        const auto characters = symbology.CharacterCount(static_cast<int32_t>(last - first));
        if (!characters || *characters <= 0)
            return false;
        const auto symbol = std::span<const int32_t>(widths_).subspan(first, last - first + 1);
        if (!decode)
            return symbology.FramingEnds(symbol) > 0;
        values.assign(static_cast<size_t>(*characters), kUnreadable);
        symbology.DecodeData(symbol, values, &memo_);
        return true;
    }

    const common::GreyRegion& image_;
    const bool columns_;
    const bool thin_;
    const LineView view_;
    CharacterMemo& memo_;
    // Patterns are looked for only at the first kEndBars bars of each pass (SlotsGroupedAtLineEnds).
    static constexpr int32_t kEndBars = 3;
    bool endsOnly_ = false;
    std::vector<uint8_t> highest_;  // of each line, where the view adds samples at their ends
    std::vector<common::Point> points_;
    std::vector<uint8_t> lineBuffer_;
    // Samples by which the path offsets of pairing 1 are moved back (see Run).
    double reversedShift_ = 0;
    bool framed_ = false;
    bool unread_ = false;
    FramedArea area_;
    FramedArea unreadArea_;
    const LinearSetup& setup_;
    const int32_t lines_;
    const int32_t length_;     // of the image's lines
    const int32_t positions_;  // of the lines the view sees
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> samples_;
    std::vector<int32_t> widths_;
    // Element widths of the scan lines with profiles, one line after the other, and where each
    // line's widths end with its index.
    std::vector<int32_t> lineWidths_;
    std::vector<std::pair<size_t, int32_t>> lineEnds_;
    std::vector<uint8_t> darkEnds_;  // DarkEnds of each line with widths, where the view pads
    std::vector<int32_t> reversedWidths_;
    ProfileScratch scratch_;
    const int32_t ean13Start_ = DecoderKey(kEan13, PatternKind::Start);
    const int32_t ean13Stop_ = DecoderKey(kEan13, PatternKind::Stop);
    const int32_t ean8Start_ = DecoderKey(kEan8, PatternKind::Start);
    const int32_t ean8Stop_ = DecoderKey(kEan8, PatternKind::Stop);
    // MayBeStartStop of the open slots' starts or stops at every bar of the current line.
    std::vector<std::array<std::vector<uint8_t>, 2>> marks_;
    std::array<common::GrowArray<StartStopCandidate>, 4> candidates_;
    // Groups of starts read forward, starts read reversed, stops read reversed, stops read forward.
    std::array<std::vector<CandidateGroup>, 4> groups_;
};

}  // namespace

namespace {

// Whether the image's scan lines are cut mostly into elements of one or two pixels: a symbol at
// less than two pixels a module, whose whole-pixel widths cannot tell one module from two.
bool ThinElements(const common::GreyRegion& image, bool columns, int32_t leastRange)
{
    const int32_t lines = columns ? image.width : image.height;
    const int32_t length = columns ? image.height : image.width;
    std::vector<uint8_t> buffer;
    std::vector<int32_t> widths;
    ProfileScratch scratch;
    constexpr int32_t kTestLines = 8;
    for (int32_t i = 1; i <= kTestLines; ++i) {
        const int32_t line = i * lines / (kTestLines + 1);
        if (ProfileElementWidths(LineSamples(image, columns, line, buffer), length, widths,
                                 leastRange, scratch) != 0 ||
            widths.size() < 24)
            continue;
        const auto inner = std::span<const int32_t>(widths).subspan(1, widths.size() - 2);
        const auto thin =
            std::count_if(inner.begin(), inner.end(), [](int32_t w) { return w <= 2; });
        if (3 * thin >= static_cast<std::ptrdiff_t>(inner.size()))
            return true;
    }
    return false;
}

// The image's lines as rows: the rows themselves, or the columns copied out in blocks of
// kTransposeBlock rows so that each read row and each written line stays in the cache.
constexpr int32_t kTransposeBlock = 16;
std::vector<uint8_t> LinesAsRows(const common::GreyRegion& image, bool columns)
{
    const auto w = static_cast<size_t>(image.width), h = static_cast<size_t>(image.height);
    std::vector<uint8_t> out(w * h);
    for (size_t y0 = 0; y0 < h; y0 += kTransposeBlock) {
        const size_t y1 = std::min(h, y0 + kTransposeBlock);
        for (size_t y = y0; y < y1; ++y) {
            const uint8_t* row = image.Row(static_cast<int32_t>(y));
            if (!columns) {
                std::copy(row, row + w, out.data() + y * w);
                continue;
            }
            for (size_t x = 0; x < w; ++x)
                out[x * h + y] = row[x];
        }
    }
    return out;
}

// How many times the lines of an image of thin elements are stretched.
constexpr int32_t kStretch = 2;

}  // namespace

namespace {

// Whether at least two of the image's test lines begin or end dark (below the middle of their
// range), are cut into at least kEdgeLineElements elements at the least range, and at that end
// show the same kEdgeSignature elements after the one the edge cuts, each within a fifth (or a
// pixel): bars that touch the image's edge and cross several lines alike, not a blob of clutter
// or the grain of a texture there.
constexpr size_t kEdgeLineElements = 20;
constexpr size_t kEdgeSignature = 6;
bool DarkAtLineEnds(const common::GreyRegion& image, bool columns, int32_t leastRange)
{
    const int32_t lines = columns ? image.width : image.height;
    const int32_t length = columns ? image.height : image.width;
    std::vector<uint8_t> buffer;
    std::vector<int32_t> widths;
    ProfileScratch scratch;
    constexpr int32_t kTestLines = 8;
    using Signature = std::array<int32_t, kEdgeSignature>;
    std::array<std::vector<Signature>, 2> ends;  // lines dark at their start, at their end
    auto alike = [](const Signature& a, const Signature& b) {
        for (size_t k = 0; k < kEdgeSignature; ++k)
            if (std::abs(a[k] - b[k]) > std::max(1, std::max(a[k], b[k]) / 5))
                return false;
        return true;
    };
    for (int32_t i = 1; i <= kTestLines; ++i) {
        const uint8_t* s = LineSamples(image, columns, i * lines / (kTestLines + 1), buffer);
        const auto [lo, hi] = std::minmax_element(s, s + length);
        const int32_t middle = (*lo + *hi) / 2;
        if (*hi - *lo < std::max(leastRange, 1) || (s[0] >= middle && s[length - 1] >= middle))
            continue;
        if (ProfileElementWidths(s, length, widths, leastRange, scratch) != 0 ||
            widths.size() < kEdgeLineElements)
            continue;
        // The elements after the cut one: from entry 1 at the start (entry 0 holds the cut bar
        // and the space after it), before the last entry at the end.
        for (int end = 0; end < 2; ++end) {
            if ((end == 0 ? s[0] : s[length - 1]) >= middle)
                continue;
            Signature signature;
            for (size_t k = 0; k < kEdgeSignature; ++k)
                signature[k] = end == 0 ? widths[1 + k] : widths[widths.size() - 2 - k];
            for (const Signature& other : ends[static_cast<size_t>(end)])
                if (alike(signature, other))
                    return true;
            ends[static_cast<size_t>(end)].push_back(signature);
        }
    }
    return false;
}

// The part of the image across the lines that begin or end dark (below the middle of a range of
// at least `leastRange`) and two scan lines more on either side, the whole lines long, with each
// of its lines' highest level; nothing when no line does. Bars cut off by the image's edge lie
// there.
struct LineBand {
    common::GreyRegion region;
    std::vector<uint8_t> highest;
};
std::optional<LineBand> DarkEndedLines(const common::GreyRegion& image, bool columns,
                                       int32_t leastRange)
{
    const int32_t lines = columns ? image.width : image.height;
    const int32_t length = columns ? image.height : image.width;
    std::vector<uint8_t> low, high;
    LineLevels(image, columns, low, high);
    auto sample = [&](int32_t line, int32_t at) {
        return columns ? image.Row(at)[line] : image.Row(line)[at];
    };
    int32_t first = lines, last = -1;
    for (int32_t l = 0; l < lines; ++l) {
        const auto k = static_cast<size_t>(l);
        const int32_t middle = (low[k] + high[k]) / 2;
        if (high[k] - low[k] >= std::max(leastRange, 1) &&
            (sample(l, 0) < middle || sample(l, length - 1) < middle)) {
            first = std::min(first, l);
            last = l;
        }
    }
    if (last < 0)
        return std::nullopt;
    first = std::max(first - 2 * kLineStep, 0);
    last = std::min(last + 2 * kLineStep, lines - 1);
    const int32_t x0 = columns ? first : 0, y0 = columns ? 0 : first;
    const common::GreyRegion region{image.pixels + static_cast<ptrdiff_t>(y0) * image.RowBytes() +
                                        x0,
                                    columns ? last - first + 1 : image.width,
                                    columns ? image.height : last - first + 1, image.RowBytes()};
    return LineBand{region, {high.begin() + first, high.begin() + last + 1}};
}

// Samples taken to lie at both ends of every scan line at the line's highest level, where the
// image's edge cuts a symbol off: the light it would have had around it. Fewer samples than the
// ten narrow elements of a whole Interleaved 2 of 5 quiet zone, so that short symbols still need
// one of their own.
constexpr int32_t kEdgePad = 8;

// Samples on either side that the local contrast of a scan line is measured over: more than the
// widest element of EAN and UPC (four modules) up to about two pixels a module.
constexpr int32_t kEvenReach = 9;
constexpr int32_t kEvenGain = 4;
constexpr int32_t kMostEvenedPairs = 8;

// The part of the image around a framed area: a quarter of the area's length and kAreaMargin
// more on either side along the lines (the quiet zones lie outside the start and stop patterns),
// or the lines' whole length when `wholeLines`, and two scan lines more on either side across
// them.
constexpr int32_t kAreaMargin = 16;
common::GreyRegion AroundArea(const common::GreyRegion& image, bool columns, const FramedArea& area,
                              bool wholeLines = false)
{
    const int32_t lines = columns ? image.width : image.height;
    const int32_t length = columns ? image.height : image.width;
    const int32_t reach =
        wholeLines ? length : (area.highPosition - area.lowPosition) / 4 + kAreaMargin;
    const int32_t p0 = std::clamp(area.lowPosition - reach, 0, length - 1);
    const int32_t p1 = std::clamp(area.highPosition + reach, 0, length - 1);
    const int32_t l0 = std::clamp(area.lowLine - 2 * kLineStep, 0, lines - 1);
    const int32_t l1 = std::clamp(area.highLine + 2 * kLineStep, 0, lines - 1);
    const int32_t x0 = columns ? l0 : p0, x1 = columns ? l1 : p1;
    const int32_t y0 = columns ? p0 : l0, y1 = columns ? p1 : l1;
    const int32_t stride = image.RowBytes();
    return {image.pixels + static_cast<ptrdiff_t>(y0) * stride + x0, x1 - x0 + 1, y1 - y0 + 1,
            stride};
}

// The symbologies of `setup` that are among `ids`.
LinearSetup SetupFor(const LinearSetup& setup, const std::vector<int32_t>& ids)
{
    LinearSetup some = setup;
    std::erase_if(some.enabled, [&](const LinearSymbology* s) {
        return std::find(ids.begin(), ids.end(), s->id) == ids.end();
    });
    return some;
}

// What the scans of an image found besides their reading.
struct ScanFinds {
    FramedArea framed;   // the pairs they framed (Engine::Area)
    FramedArea grouped;  // their groups that take part in the pairing (Engine::GroupedArea)
    FramedArea ean;      // those of EAN-13, EAN-8 and UPC-E
    bool thin = false;   // the image's lines are cut mostly into thin elements (ThinElements)
};

// The scan of the image, and when its lines are cut mostly into elements of one or two pixels and
// the scan read nothing, also the scan of the image stretched along its lines. After a reading,
// the part around the pairs that the scan framed but did not read is scanned stretched with
// their symbologies (the whole image when the reading is a short Interleaved 2 of 5 symbol, which
// has no check digit and is often printed beside a longer one), and the longer text of the two
// wins: on such an image the plain scan may read only the symbol of the widest modules and miss a
// longer one beside it that only the stretched scan reads.
// `finds` takes in what the scans of the whole image found.
std::optional<LinearReading> ScanWithStretch(const common::GreyRegion& image, bool columns,
                                             const LinearSetup& setup, ScanFinds& finds,
                                             CharacterMemo& memo)
{
    const bool thin = ThinElements(image, columns, setup.leastRange);
    finds.thin = finds.thin || thin;
    Engine engine(image, columns, setup, thin, memo);
    std::optional<LinearReading> reading = engine.Run();
    finds.framed.Add(engine.Area());
    finds.grouped.Add(engine.GroupedArea(false));
    finds.ean.Add(engine.GroupedArea(true));
    const bool shortInterleaved = reading && reading->symbologyId == kInterleaved2of5 &&
                                  reading->text.size() < kShortInterleavedDigits;
    if (reading && !engine.FramedUnread() && !shortInterleaved)
        return reading;
    if (!thin)
        return reading;
    const bool part = reading && !shortInterleaved;
    const common::GreyRegion region =
        part ? AroundArea(image, columns, engine.UnreadArea()) : image;
    const LinearSetup partSetup = part ? SetupFor(setup, engine.UnreadArea().symbologies) : setup;
    Engine again(region, columns, partSetup, true, memo, LineView{kStretch, 0});
    std::optional<LinearReading> longer = again.Run();
    if (!part) {
        finds.framed.Add(again.Area(), kStretch);
        finds.grouped.Add(again.GroupedArea(false), kStretch);
        finds.ean.Add(again.GroupedArea(true), kStretch);
    }
    if (longer && (!reading || longer->text.size() > reading->text.size()))
        return longer;
    return reading;
}

// The image with each scan line's levels stretched by its local contrast, each line written as a
// row (a column scan of the image is a row scan of the result): every sample mapped from the
// lowest and highest levels within kEvenReach samples on its line to the full range, where those
// span at least `leastRange` and a kEvenGain-th of the line's range (elsewhere by that span about
// their middle, so that the grain of a bare surface is raised no more than the bars' contrast is
// against the line's). A highlight on a glossy label leaves the bars under it a fraction of the
// line's contrast, which the element widths take for one light element.
std::vector<uint8_t> EvenedAlongLines(const common::GreyRegion& image, bool columns,
                                      int32_t leastRange, common::GreyRegion& evened)
{
    const int32_t lines = columns ? image.width : image.height;
    const int32_t length = columns ? image.height : image.width;
    const auto n = static_cast<size_t>(length);
    std::vector<uint8_t> pixels = LinesAsRows(image, columns);
    // The line with its end samples repeated kEvenReach times, which leaves the lowest and
    // highest level of a window cut by the line's end alone. The lowest and highest of each run
    // of 16 samples are taken by doubling runs of 1, 2, 4 and 8; a window of 2 kEvenReach + 1 = 19
    // samples is two such runs, 3 samples apart.
    static_assert(2 * kEvenReach + 1 == 16 + 3);
    const size_t padded = n + 2 * kEvenReach;
    const size_t size = padded + 16;
    std::vector<uint8_t> lo(size), hi(size), lo2(size), hi2(size);
    for (int32_t l = 0; l < lines; ++l) {
        uint8_t* s = pixels.data() + static_cast<size_t>(l) * n;
        uint8_t lineLo = 255, lineHi = 0;
        for (size_t i = 0; i < n; ++i) {
            lineLo = std::min(lineLo, s[i]);
            lineHi = std::max(lineHi, s[i]);
        }
        const int32_t least = std::max({leastRange, (lineHi - lineLo) / kEvenGain, 1});
        std::fill_n(lo.begin(), kEvenReach, s[0]);
        std::copy(s, s + n, lo.begin() + kEvenReach);
        std::fill(lo.begin() + kEvenReach + length, lo.end(), s[n - 1]);
        hi = lo;
        for (size_t run = 1; run < 16; run *= 2) {
            // Through plain pointers, which no store can move, so that the loop runs in vectors.
            const uint8_t* __restrict low = lo.data();
            const uint8_t* __restrict high = hi.data();
            uint8_t* __restrict nextLow = lo2.data();
            uint8_t* __restrict nextHigh = hi2.data();
            for (size_t i = 0; i + run < size; ++i) {
                nextLow[i] = std::min(low[i], low[i + run]);
                nextHigh[i] = std::max(high[i], high[i + run]);
            }
            std::swap(lo, lo2);
            std::swap(hi, hi2);
        }
        // Exact: the quotient of integers below 2^16 by one below 256 is within 2^-24 of its
        // value, and a value that is not a whole number lies at least 1/255 from the next one.
        const uint8_t* __restrict runLow = lo.data();
        const uint8_t* __restrict runHigh = hi.data();
        for (size_t i = 0; i < n; ++i) {
            const int32_t low = std::min(runLow[i], runLow[i + 3]);
            const int32_t high = std::max(runHigh[i], runHigh[i + 3]);
            const int32_t span = std::max(high - low, least);
            const auto q = static_cast<int32_t>(
                static_cast<float>((s[i] - (high + low) / 2) * 255) / static_cast<float>(span));
            s[i] = static_cast<uint8_t>(std::clamp(128 + q, 0, 255));
        }
    }
    evened = {pixels.data(), length, lines, length};
    return pixels;
}

// The image read with kEdgePad samples of light added at the ends of its lines, across the
// lines that begin or end dark, when its test lines show bars cut off by its edge
// (DarkAtLineEnds). Interleaved 2 of 5 is left out: without a check digit, a symbol cut off by
// the edge inside its digits ends in bars that read as its stop, and would give a shorter text.
std::optional<LinearReading> ReadAtLineEnds(const common::GreyRegion& image, bool columns,
                                            const LinearSetup& setup, bool thin,
                                            CharacterMemo& memo)
{
    if (!DarkAtLineEnds(image, columns, setup.leastRange))
        return std::nullopt;
    LinearSetup edgeSetup = setup;
    std::erase_if(edgeSetup.enabled,
                  [](const LinearSymbology* s) { return s->id == kInterleaved2of5; });
    if (edgeSetup.enabled.empty())
        return std::nullopt;
    const auto band = DarkEndedLines(image, columns, setup.leastRange);
    if (!band)
        return std::nullopt;
    return Engine(band->region, columns, edgeSetup, thin, memo, LineView{1, kEdgePad},
                  band->highest)
        .Run();
}

// The steps after the scan, for an image whose scan along the lines `columns` names read nothing
// and found `finds`.
std::optional<LinearReading> ReadAfterScan(const common::GreyRegion& image, bool columns,
                                           const LinearSetup& setup, const ScanFinds& finds,
                                           CharacterMemo& memo)
{
    // A symbol was framed but not read: under a highlight or out of focus its narrow elements may
    // span less than the fifth of the line's contrast that the element widths ask for. The part
    // of the image around the framed pairs is read once more with each line's contrast evened
    // out, for the symbologies framed there alone. A frame on which chance framed more than
    // kMostEvenedPairs pairs is grain or texture, whose evened lines every pattern fits: it is
    // not read so.
    if (!finds.framed.Empty() && finds.framed.parts <= kMostEvenedPairs) {
        common::GreyRegion evened;
        const std::vector<uint8_t> pixels = EvenedAlongLines(
            AroundArea(image, columns, finds.framed), columns, setup.leastRange, evened);
        ScanFinds again;
        if (auto reading = ScanWithStretch(evened, false, SetupFor(setup, finds.framed.symbologies),
                                           again, memo))
            return reading;
    }
    // A bar that touches the image's edge has no light before it, so the element widths take no
    // edge there and the symbol loses its first or last bar: such an image is read once more
    // with light added at the ends of its lines. It comes before the read of EAN edges, whose
    // guards chance finds among the bars of a symbol of another kind.
    if (auto reading = ReadAtLineEnds(image, columns, setup, finds.thin, memo))
        return reading;
    // EAN and UPC symbols at less than about two and a half pixels a module, out of focus, keep
    // few whole-sample widths right; their edges, placed to a fraction of a sample, still tell
    // the digits apart. The lines around the scan's groups of their guards are read so.
    if (!finds.ean.Empty())
        return ReadEanByEdges(AroundArea(image, columns, finds.ean, true), columns,
                              SetupFor(setup, finds.ean.symbologies));
    return std::nullopt;
}

}  // namespace

std::optional<LinearReading> ReadLinearSymbols(const common::GreyRegion& image,
                                               std::span<const int32_t> orientations,
                                               const LinearSetup& setup)
{
    CharacterMemo memo;
    std::vector<ScanFinds> finds(orientations.size());
    for (size_t k = 0; k < orientations.size(); ++k)
        if (auto reading = ScanWithStretch(image, orientations[k] == 90, setup, finds[k], memo))
            return reading;
    for (size_t k = 0; k < orientations.size(); ++k)
        if (auto reading = ReadAfterScan(image, orientations[k] == 90, setup, finds[k], memo))
            return reading;
    return std::nullopt;
}

}  // namespace marlox::kestrin::linear
