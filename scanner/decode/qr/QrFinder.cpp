#include "scanner/decode/qr/QrFinder.h"

#include "scanner/decode/common/GreyImage.h"
#include "scanner/decode/qr/QrStatus.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <tuple>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marlox::kestrin::qr {
namespace {

using common::Box;
using common::GreyRegion;
using common::Point;

// One scan line that crosses a finder: starts of its five runs, the end of the last, the line,
// and whether its core's first and last pixel were already followed into a stack.
struct Hit {
    int32_t x[6];
    int32_t line;
    bool firstTaken = false;
    bool lastTaken = false;

    int32_t CoreFirst() const { return x[2]; }
    int32_t CoreLast() const { return x[3] - 1; }
    // Marks the core's first (or last) pixel taken; a core of one pixel is both.
    void Take(bool first)
    {
        (first ? firstTaken : lastTaken) = true;
        if (CoreFirst() == CoreLast())
            firstTaken = lastTaken = true;
    }
};

struct Stack {
    bool used = false;
    int32_t lines = 0;
    Box box;  // image coordinates, edges included
    Hit hit;
};

// The dark pixels of a binary image, one bit each: bit k of word j of a row is pixel 64 j + k.
// Runs change colour only where neighbouring bits differ, so the scans below visit the changes
// of a row (or, comparing two rows, of every column) a word at a time instead of every pixel.
class DarkBits {
public:
    DarkBits(const uint8_t* image, int32_t width, int32_t height, int32_t stride)
        : words_((width + 63) / 64), bits_(size_t(words_) * size_t(height), 0)
    {
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = image + size_t(y) * size_t(stride);
            uint64_t* out = &bits_[size_t(y) * size_t(words_)];
            int32_t x = 0;
            for (; x + 64 <= width; x += 64) {
                uint64_t word = 0;
#if defined(__SSE2__)
                const __m128i zero = _mm_setzero_si128();
                for (int32_t k = 0; k < 4; ++k) {
                    const __m128i bytes =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 16 * k));
                    word |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))))
                            << (16 * k);
                }
#else
                for (int32_t k = 0; k < 8; ++k)
                    word |= DarkByteMask(row + x + 8 * k) << (8 * k);
#endif
                out[x / 64] = word;
            }
            for (; x < width; ++x)
                out[x / 64] |= uint64_t(row[x] == kDark) << (x % 64);
        }
    }

    // The bits turned about the diagonal: row x holds column x of this image, whose height is
    // `height`; bits past it are light.
    DarkBits Transposed(int32_t width, int32_t height) const
    {
        DarkBits out((height + 63) / 64, width);
        uint64_t block[64];
        for (int32_t by = 0; by < (height + 63) / 64; ++by) {
            for (int32_t bx = 0; bx < words_; ++bx) {
                uint64_t any = 0;
                for (int32_t i = 0; i < 64; ++i) {
                    const int32_t y = 64 * by + i;
                    block[i] = y < height ? bits_[size_t(y) * size_t(words_) + size_t(bx)] : 0;
                    any |= block[i];
                }
                if (any == 0)
                    continue;  // all light: the turned block is too
                TransposeBlock(block);
                for (int32_t k = 0; k < 64 && 64 * bx + k < width; ++k)
                    out.bits_[size_t(64 * bx + k) * size_t(out.words_) + size_t(by)] = block[k];
            }
        }
        return out;
    }

    int32_t Words() const
    {
        return words_;
    }
    const uint64_t* Row(int32_t y) const
    {
        return &bits_[size_t(y) * size_t(words_)];
    }

private:
    DarkBits(int32_t words, int32_t rows) : words_(words), bits_(size_t(words) * size_t(rows), 0) {}

    // Turns a 64 x 64 block of bits about its diagonal: bit k of row i goes to bit i of row k.
    static void TransposeBlock(uint64_t a[64])
    {
        uint64_t mask = 0x00000000FFFFFFFFULL;
        for (int32_t j = 32; j != 0; j >>= 1, mask ^= mask << j) {
            for (int32_t k = 0; k < 64; k = ((k | j) + 1) & ~j) {
                const uint64_t t = ((a[k] >> j) ^ a[k | j]) & mask;
                a[k] ^= t << j;
                a[k | j] ^= t;
            }
        }
    }

#if !defined(__SSE2__)
    // Bit k set where byte k of the eight at `p` is dark (0).
    static uint64_t DarkByteMask(const uint8_t* p)
    {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
        const uint64_t zero = ~(((w & kLow7) + kLow7) | w | kLow7);  // 0x80 in each zero byte
        return (zero * 0x0002040810204081ULL) >> 56;
    }
#endif

    int32_t words_;
    std::vector<uint64_t> bits_;
};

// Calls visit(position) for every set bit of the words, lowest first.
template <class Visit>
void ForEachBit(const uint64_t* words, int32_t count, Visit visit)
{
    for (int32_t j = 0; j < count; ++j) {
        for (uint64_t w = words[j]; w != 0; w &= w - 1)
            visit(64 * j + std::countr_zero(w));
    }
}

// The 1:1:3:1:1 test of the five runs that start at b[0..4] and end at b[5], with generous bounds
// (every outer run between 1/40 and 3/5 of the middle three, the core at least 2/5 of them, the
// middle three not above 5 * limit), and more that no finder worth following fails. Blur and the
// threshold thicken or thin every dark run alike: a finder's core (three modules) stays wider
// than its outer dark runs (one), and each outer pair of a dark and a light run spans two modules,
// so the core lies between three quarters of and three times either pair; stripes and grain
// repeat one width. A window of at most kMinFinderWidth pixels measures at most a pixel a module,
// which no triple accepts.
constexpr int32_t kMinFinderWidth = 7;

[[maybe_unused]] bool WindowPasses(const int32_t* b, int32_t limit)
{
    const int32_t r0 = b[1] - b[0], r1 = b[2] - b[1], r2 = b[3] - b[2], r3 = b[4] - b[3],
                  r4 = b[5] - b[4];
    if (r2 <= std::max(r0, r4) || b[5] - b[0] <= kMinFinderWidth)
        return false;
    for (int32_t pair : {r0 + r1, r3 + r4}) {
        if (4 * r2 < 3 * pair || r2 > 3 * pair)
            return false;
    }
    const int32_t m = r1 + r2 + r3;
    if (m > 5 * limit || 40 * r2 < 16 * m)
        return false;
    for (int32_t r : {r0, r1, r3, r4}) {
        if (m > 40 * r || 40 * r > 24 * m)
            return false;
    }
    return true;
}

// Bit i set where the window of the runs between b[i..i+5] passes WindowPasses, for i = 0..3;
// b must hold 9 values. On a busy line most windows fail, so four are tested at once, and the
// tests that refuse most of them come first.
uint32_t FourWindowsPass(const int32_t* b, int32_t limit)
{
#if defined(__SSE2__)
    auto load = [b](int32_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k)); };
    auto times3 = [](__m128i v) { return _mm_add_epi32(_mm_slli_epi32(v, 1), v); };
    auto times40 = [](__m128i v) {
        return _mm_add_epi32(_mm_slli_epi32(v, 5), _mm_slli_epi32(v, 3));
    };
    const __m128i b0 = load(0), b1 = load(1), b2 = load(2), b3 = load(3), b4 = load(4),
                  b5 = load(5);
    const __m128i r0 = _mm_sub_epi32(b1, b0), r1 = _mm_sub_epi32(b2, b1),
                  r2 = _mm_sub_epi32(b3, b2), r3 = _mm_sub_epi32(b4, b3),
                  r4 = _mm_sub_epi32(b5, b4);
    __m128i ok = _mm_and_si128(_mm_cmpgt_epi32(r2, r0), _mm_cmpgt_epi32(r2, r4));
    const __m128i core4 = _mm_slli_epi32(r2, 2);
    for (__m128i pair : {_mm_add_epi32(r0, r1), _mm_add_epi32(r3, r4)}) {
        const __m128i pair3 = times3(pair);
        ok = _mm_andnot_si128(
            _mm_or_si128(_mm_cmpgt_epi32(pair3, core4), _mm_cmpgt_epi32(r2, pair3)), ok);
    }
    if (_mm_movemask_ps(_mm_castsi128_ps(ok)) == 0)
        return 0;
    ok = _mm_and_si128(ok, _mm_cmpgt_epi32(_mm_sub_epi32(b5, b0), _mm_set1_epi32(kMinFinderWidth)));
    const __m128i m = _mm_add_epi32(_mm_add_epi32(r1, r2), r3);
    const __m128i m24 = _mm_add_epi32(_mm_slli_epi32(m, 4), _mm_slli_epi32(m, 3));
    ok = _mm_andnot_si128(_mm_cmpgt_epi32(m, _mm_set1_epi32(5 * limit)), ok);
    ok = _mm_andnot_si128(_mm_cmpgt_epi32(_mm_slli_epi32(m, 4), times40(r2)), ok);
    for (__m128i r : {r0, r1, r3, r4}) {
        const __m128i r40 = times40(r);
        ok = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi32(m, r40), _mm_cmpgt_epi32(r40, m24)), ok);
    }
    return uint32_t(_mm_movemask_ps(_mm_castsi128_ps(ok)));
#else
    uint32_t bits = 0;
    for (uint32_t i = 0; i < 4; ++i)
        bits |= uint32_t(WindowPasses(b + i, limit)) << i;
    return bits;
#endif
}

// Hits of one scan direction: [0] windows whose core is dark (finders printed dark on light),
// [1] windows whose core is light (finders of the reversed image: the runs are the same).
using HitLists = std::vector<Hit>[2];

// Runs along one diagonal through (x, y) from the centre outward: core, light, dark ring. Fills
// the three lengths (the core counted from the centre); false when a run is missing. Pixels
// outside the image count as light, so a symbol printed to the edge of the frame (no quiet zone)
// still shows its outer ring.
bool DiagonalRuns(const uint8_t* image, int32_t width, int32_t height, int32_t stride, int32_t x,
                  int32_t y, int32_t dx, int32_t dy, int32_t limit, int32_t runs[3])
{
    runs[0] = runs[1] = runs[2] = 0;
    int32_t state = 0;
    for (int32_t step = 0; step < limit; ++step, x += dx, y += dy) {
        const bool inside = x >= 0 && y >= 0 && x < width && y < height;
        bool dark = inside && image[size_t(y) * size_t(stride) + size_t(x)] == kDark;
        bool expected = state != 1;
        if (dark != expected && ++state == 3)
            return runs[1] > 0 && runs[2] > 0;
        ++runs[state];
    }
    return false;
}

// A finder pattern is concentric squares: along both diagonals through its centre the runs keep
// the 1:1:3:1:1 proportions that the row and column scans found. Patterns of data modules that
// happen to pass the two scans rarely pass this as well.
bool DiagonalsPass(const uint8_t* image, int32_t width, int32_t height, int32_t stride, int32_t x,
                   int32_t y, int32_t limit)
{
    for (int32_t dx : {1, -1}) {
        int32_t a[3], b[3];
        if (!DiagonalRuns(image, width, height, stride, x, y, dx, 1, limit, a) ||
            !DiagonalRuns(image, width, height, stride, x, y, -dx, -1, limit, b))
            return false;
        int32_t r[5] = {b[2], b[1], a[0] + b[0] - 1, a[1], a[2]};
        int32_t s = r[1] + r[2] + r[3];
        for (int32_t i : {0, 1, 3, 4}) {
            if (8 * r[i] > 5 * s || 12 * r[i] < s)
                return false;
        }
        if (5 * r[2] < 2 * s)
            return false;
    }
    return true;
}

class Scanner {
public:
    // Scans every row and column of the binary image, for finders printed dark on light and, with
    // `bothColours`, for those printed light on dark.
    Scanner(const uint8_t* binary, int32_t width, int32_t height, int32_t stride, bool bothColours)
        : image_(binary), width_(width), height_(height), stride_(stride)
    {
        const DarkBits bits(image_, width_, height_, stride_);
        ScanLines(bits, width_, 2, height_ - 3, width_ / 21, bothColours, rowHits_);
        ScanLines(bits.Transposed(width_, height_), height_, 2, width_ - 3, height_ / 21,
                  bothColours, columnHits_);
    }

    // The candidates of one colour (0 dark on light, 1 light on dark) from the hits of the scan;
    // `binary` is the image with that colour's finders dark. Each colour is found once.
    int32_t Run(const uint8_t* binary, int32_t colour, std::vector<QrFinderCandidate>& candidates)
    {
        image_ = binary;
        horizontalHits_ = std::move(rowHits_[colour]);
        verticalHits_ = std::move(columnHits_[colour]);
        FollowStacks(true);
        FollowStacks(false);
        if (horizontalStacks_.size() + verticalStacks_.size() < 2)
            return kQrBadArgument;

        candidates.clear();
        Pair(candidates);
        Singles(candidates, true);
        Singles(candidates, false);
        return int32_t(candidates.size());
    }

private:
    uint8_t Pixel(int32_t x, int32_t y) const
    {
        return image_[size_t(y) * size_t(stride_) + size_t(x)];
    }

    // Horizontal scan: rows 2..H-3, limit W/21; vertical scan: columns 2..W-3, limit H/21, on
    // the bits turned about the diagonal. Every line is cut into runs and each window of five runs
    // is tested as its last run ends, the windows that start dark for hits[0] and, with
    // `bothColours`, those that start light for hits[1]; the runs of the image cut between its
    // first and last dark pixel are the same. The hits come in line order, and in order along
    // each line.
    static void ScanLines(const DarkBits& bits, int32_t length, int32_t first, int32_t last,
                          int32_t limit, bool bothColours, HitLists& hits)
    {
        const int32_t words = bits.Words();
        std::vector<uint64_t> changes(static_cast<size_t>(words));
        // Where the runs of a line start, then its end; room for the tests' reads past the end.
        std::vector<int32_t> bounds(size_t(length) + 16);
        for (int32_t y = first; y <= last; ++y) {
            const uint64_t* row = bits.Row(y);
            // Bit x of `changes`: pixel x differs from pixel x - 1 (never at x = 0).
            uint64_t carry = row[0] & 1;
            for (int32_t j = 0; j < words; ++j) {
                changes[size_t(j)] = row[j] ^ ((row[j] << 1) | carry);
                carry = row[j] >> 63;
            }
            if (length % 64 != 0)
                changes[size_t(words - 1)] &= (uint64_t(1) << (length % 64)) - 1;
            int32_t* b = bounds.data();
            int32_t n = 1;
            b[0] = 0;
            ForEachBit(changes.data(), words, [&](int32_t x) { b[n++] = x; });
            b[n] = length;
            // Window i holds runs i..i+4 (ending at b[i + 5]); run 0 has the colour of pixel 0.
            const int32_t windows = n - 4;
            if (windows <= 0)
                continue;
            std::fill(b + n + 1, b + n + 9, length);
            const uint32_t lightFirst = uint32_t(~row[0] & 1);
            // Of every four windows from an even one, those that start dark.
            const uint32_t darkOnes = lightFirst != 0 ? 0b1010u : 0b0101u;
            for (int32_t i = 0; i < windows; i += 4) {
                uint32_t pass = FourWindowsPass(b + i, limit);
                if (!bothColours)
                    pass &= darkOnes;
                if (windows - i < 4)
                    pass &= (1u << (windows - i)) - 1;
                for (; pass != 0; pass &= pass - 1) {
                    const int32_t k = i + std::countr_zero(pass);
                    Hit hit;
                    std::copy(b + k, b + k + 6, hit.x);
                    hit.line = y;
                    hits[(lightFirst ^ uint32_t(k)) & 1].push_back(hit);
                }
            }
        }
    }

    // Follows each hit's core edges to the next lines while they stay within two pixels.
    void FollowStacks(bool horizontal)
    {
        std::vector<Hit>& hits = horizontal ? horizontalHits_ : verticalHits_;
        std::vector<Stack>& stacks = horizontal ? horizontalStacks_ : verticalStacks_;
        stacks.clear();
        const int32_t lines = horizontal ? height_ : width_;
        // The hits come in line order: those of line l are hits[lineStarts[l]..lineStarts[l+1]).
        std::vector<uint32_t> lineStarts(size_t(lines) + 1, 0);
        for (const Hit& hit : hits)
            ++lineStarts[size_t(hit.line) + 1];
        for (size_t l = 1; l < lineStarts.size(); ++l)
            lineStarts[l] += lineStarts[l - 1];
        // The hit of `line` whose core starts (or ends) nearest to `along`: at it, one or two
        // before, then one or two after; or null. A line's cores follow one another, so their
        // edges rise along its hits and the few near `along` are found by halving.
        auto edgeNear = [&](int32_t line, int32_t along, bool first) -> Hit* {
            static constexpr int32_t kRank[5] = {2, 1, 0, 3, 4};  // by offset -2..2
            auto edge = [first](const Hit& h) { return first ? h.CoreFirst() : h.CoreLast(); };
            auto end = hits.begin() + lineStarts[size_t(line) + 1];
            auto it = std::partition_point(hits.begin() + lineStarts[size_t(line)], end,
                                           [&](const Hit& h) { return edge(h) < along - 2; });
            Hit* best = nullptr;
            int32_t bestRank = 5;
            for (; it != end && edge(*it) <= along + 2; ++it) {
                const int32_t rank = kRank[edge(*it) - along + 2];
                if (rank < bestRank) {
                    best = &*it;
                    bestRank = rank;
                }
            }
            return best;
        };
        for (Hit& hit : hits) {
            int32_t l = hit.CoreFirst(), r = hit.CoreLast();
            if (hit.firstTaken || hit.lastTaken)
                continue;
            hit.Take(true);
            hit.Take(false);
            int32_t widestL = l, widestR = r, count = 1, lastLine = hit.line;
            for (int32_t line = hit.line + 1; line < lines; ++line) {
                Hit* left = edgeNear(line, l, true);
                if (left == nullptr)
                    break;
                Hit* right = edgeNear(line, r, false);
                if (right == nullptr)
                    break;
                l = left->CoreFirst();
                r = right->CoreLast();
                if (r - l > widestR - widestL) {
                    widestL = l;
                    widestR = r;
                }
                left->Take(true);
                right->Take(false);
                ++count;
                lastLine = line;
            }
            if (count * 10 < hit.x[5] - hit.x[0])
                continue;
            // A finder's core is about square, also seen at a slant: a stack far taller than its
            // widest core (noise, text, lines) is no finder and would cost a large window.
            if (count > 3 * (widestR - widestL + 1) + 3)
                continue;
            Stack stack;
            stack.lines = count;
            stack.hit = hit;
            stack.box = horizontal ? Box{widestL, hit.line, widestR, lastLine}
                                   : Box{hit.line, widestL, lastLine, widestR};
            stacks.push_back(stack);
        }
    }

    static bool Overlap(const Box& a, const Box& b)
    {
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    }

    // A candidate from the blob filled at (cx, cy) in a window of the given size, when `accept`
    // agrees with the blob's box (window coordinates) and window.
    template <class Accept>
    bool TryBlob(int32_t cx, int32_t cy, int32_t ww, int32_t wh, Accept accept,
                 std::vector<QrFinderCandidate>& candidates)
    {
        QrFinderCandidate candidate;
        Box box;
        int32_t filled = 0;
        // A blob that reaches the window's border is refused below, so its fill stops there.
        if (MeasureBlob(image_, width_, height_, stride_, cx, cy, ww, wh, candidate, box, filled,
                        true) < 0 ||
            filled < 9)
            return false;
        if (box.left <= 0 || box.top <= 0 || box.right >= ww - 1 || box.bottom >= wh - 1)
            return false;
        int32_t originX = cx - ww / 2, originY = cy - wh / 2;
        if (!accept(box, *candidate.window, originX, originY, candidate))
            return false;
        if (!candidate.ringJoined &&
            !DiagonalsPass(image_, width_, height_, stride_, candidate.x, candidate.y,
                           2 * (box.right - box.left + box.bottom - box.top) + 8))
            return false;
        candidates.push_back(std::move(candidate));
        return true;
    }

    // Pairs each vertical stack with the first horizontal stack it crosses at a finder's core.
    // Stacks by the cells of a coarse grid that their boxes touch, so that overlaps are looked
    // for among neighbours only (a noisy frame has thousands of stacks).
    class StackIndex {
    public:
        static constexpr int32_t kCell = 8;

        StackIndex(const std::vector<Stack>& stacks, int32_t width, int32_t height)
            : columns_((width + kCell - 1) / kCell), rows_((height + kCell - 1) / kCell),
              firsts_(size_t(columns_) * size_t(rows_) + 1, 0)
        {
            // Each cell's stacks side by side in one list, in list order: counted, then placed.
            for (const Stack& stack : stacks)
                Visit(stack.box, [&](size_t cell) { ++firsts_[cell + 1]; });
            for (size_t c = 1; c < firsts_.size(); ++c)
                firsts_[c] += firsts_[c - 1];
            items_.resize(firsts_.back());
            std::vector<uint32_t> next(firsts_.begin(), firsts_.end() - 1);
            for (size_t i = 0; i < stacks.size(); ++i)
                Visit(stacks[i].box, [&](size_t cell) { items_[next[cell]++] = uint32_t(i); });
        }
        // Whether any stack whose cells meet the box passes `test`.
        template <class Test>
        bool AnyNear(const Box& box, Test test) const
        {
            bool found = false;
            Visit(box, [&](size_t cell) {
                for (uint32_t k = firsts_[cell]; k < firsts_[cell + 1] && !found; ++k)
                    found = test(items_[k]);
            });
            return found;
        }
        // Indices of the stacks whose cells meet the box and that pass `keep`, in list order
        // (valid until the next call).
        template <class Keep>
        const std::vector<uint32_t>& Near(const Box& box, Keep keep)
        {
            near_.clear();
            size_t cells = 0;
            Visit(box, [&](size_t cell) {
                for (uint32_t k = firsts_[cell]; k < firsts_[cell + 1]; ++k)
                    if (keep(items_[k]))
                        near_.push_back(items_[k]);
                ++cells;
            });
            if (cells > 1) {
                std::sort(near_.begin(), near_.end());
                near_.erase(std::unique(near_.begin(), near_.end()), near_.end());
            }
            return near_;
        }

    private:
        template <class F>
        void Visit(const Box& box, F f) const
        {
            int32_t c0 = std::clamp(box.left / kCell, 0, columns_ - 1);
            int32_t c1 = std::clamp(box.right / kCell, 0, columns_ - 1);
            int32_t r0 = std::clamp(box.top / kCell, 0, rows_ - 1);
            int32_t r1 = std::clamp(box.bottom / kCell, 0, rows_ - 1);
            for (int32_t r = r0; r <= r1; ++r)
                for (int32_t c = c0; c <= c1; ++c)
                    f(size_t(r) * size_t(columns_) + size_t(c));
        }

        int32_t columns_, rows_;
        std::vector<uint32_t> firsts_;  // cell c holds items_[firsts_[c] .. firsts_[c + 1])
        std::vector<uint32_t> items_;
        std::vector<uint32_t> near_;
    };

    void Pair(std::vector<QrFinderCandidate>& candidates)
    {
        StackIndex index(horizontalStacks_, width_, height_);
        for (Stack& v : verticalStacks_) {
            // Only stacks still free that overlap this one can pair with it; a pairing below
            // ends the loop, so none turns used while the list is walked.
            const std::vector<uint32_t>& near = index.Near(v.box, [&](uint32_t hi) {
                const Stack& h = horizontalStacks_[hi];
                return !h.used && Overlap(v.box, h.box);
            });
            for (uint32_t hi : near) {
                Stack& h = horizontalStacks_[hi];
                // The two stacks cross one core: its width from the row scan and its height from
                // the column scan are alike.
                int32_t coreWidth = h.box.right - h.box.left + 1;
                int32_t coreHeight = v.box.bottom - v.box.top + 1;
                if (coreWidth > 3 * coreHeight || coreHeight > 3 * coreWidth)
                    continue;
                int32_t cx =
                    (std::max(v.box.left, h.box.left) + std::min(v.box.right, h.box.right)) / 2;
                int32_t cy =
                    (std::max(v.box.top, h.box.top) + std::min(v.box.bottom, h.box.bottom)) / 2;
                if (Pixel(cx, cy) != kDark)
                    continue;
                int32_t uw =
                    std::max(v.box.right, h.box.right) - std::min(v.box.left, h.box.left) + 1;
                int32_t uh =
                    std::max(v.box.bottom, h.box.bottom) - std::min(v.box.top, h.box.top) + 1;
                int32_t ww = 3 * uw, wh = 3 * uh;
                if (ww > width_ + height_ || wh > width_ + height_)
                    continue;  // degenerate stacks; the window would dwarf the frame
                // The starting hit of the horizontal stack must lie in the window (see accept
                // below): when it does not, no fill is needed to refuse the pair.
                {
                    const int32_t ox = cx - ww / 2, oy = cy - wh / 2;
                    const int32_t row = h.hit.line - oy, x0 = h.hit.x[0] - ox, x4 = h.hit.x[4] - ox;
                    if (row < 0 || row >= wh || x0 < 0 || x0 >= ww || x4 < 0 || x4 >= ww)
                        continue;
                }
                auto accept = [&](const Box& b, const std::vector<uint8_t>& window, int32_t ox,
                                  int32_t oy, QrFinderCandidate& c) {
                    int32_t bw = b.right - b.left, bh = b.bottom - b.top;
                    if (3 * bw < bh || 3 * bh < bw || bw > 7 * width_ / 21 || bh > 7 * height_ / 21)
                        return false;
                    int32_t row = h.hit.line - oy, x0 = h.hit.x[0] - ox, x4 = h.hit.x[4] - ox;
                    if (row < 0 || row >= wh || x0 < 0 || x0 >= ww || x4 < 0 || x4 >= ww)
                        return false;
                    if (window[size_t(row) * size_t(ww) + size_t(x0)] == kBlobValue) {
                        c.ringJoined = 1;
                        c.weight = 0.8;
                        return true;
                    }
                    if (bw <= 3 * width_ / 21 && bh <= 3 * height_ / 21 && bw <= ww / 2 &&
                        bh <= wh / 2) {
                        c.ringJoined = 0;
                        c.weight = 1.0;
                        return true;
                    }
                    return false;
                };
                if (TryBlob(cx, cy, ww, wh, accept, candidates)) {
                    v.used = true;
                    h.used = true;
                    break;
                }
            }
        }
    }

    // Stacks left over are accepted alone when the whole pattern is one dark blob.
    void Singles(std::vector<QrFinderCandidate>& candidates, bool horizontal)
    {
        std::vector<Stack>& stacks = horizontal ? horizontalStacks_ : verticalStacks_;
        const std::vector<Stack>& others = horizontal ? verticalStacks_ : horizontalStacks_;
        StackIndex index(others, width_, height_);
        for (Stack& s : stacks) {
            if (s.used || s.lines < 3)
                continue;
            const bool taken = index.AnyNear(
                s.box, [&](uint32_t o) { return others[o].used && Overlap(others[o].box, s.box); });
            if (taken) {
                s.used = true;
                continue;
            }
            int32_t cx = (s.box.left + s.box.right) / 2, cy = (s.box.top + s.box.bottom) / 2;
            if (Pixel(cx, cy) != kDark)
                continue;
            int32_t side =
                3 * ((horizontal ? s.box.right - s.box.left : s.box.bottom - s.box.top) + 1);
            // The blob must hold the starting hit's outer dark runs whole (they are dark from
            // end to end) and stay off the window's border: a hit that reaches the border is
            // refused without a fill.
            {
                const int32_t ox = cx - side / 2, oy = cy - side / 2;
                const int32_t across = horizontal ? s.hit.line - oy : s.hit.line - ox;
                const int32_t first = s.hit.x[0] - (horizontal ? ox : oy);
                const int32_t last = s.hit.x[5] - 1 - (horizontal ? ox : oy);
                if (across < 1 || across > side - 2 || first < 1 || last > side - 2)
                    continue;
            }
            auto accept = [&](const Box& b, const std::vector<uint8_t>& window, int32_t ox,
                              int32_t oy, QrFinderCandidate& c) {
                int32_t bw = b.right - b.left, bh = b.bottom - b.top;
                if (2 * bw < bh || 2 * bh < bw || bw > 7 * width_ / 21 || bh > 7 * height_ / 21)
                    return false;
                for (int32_t k : {0, 4}) {
                    int32_t x = horizontal ? s.hit.x[k] - ox : s.hit.line - ox;
                    int32_t y = horizontal ? s.hit.line - oy : s.hit.x[k] - oy;
                    if (x < 0 || y < 0 || x >= side || y >= side ||
                        window[size_t(y) * size_t(side) + size_t(x)] != kBlobValue)
                        return false;
                }
                c.ringJoined = 1;
                c.weight = 0.6;
                return true;
            };
            if (TryBlob(cx, cy, side, side, accept, candidates))
                s.used = true;
        }
    }

    const uint8_t* image_;
    int32_t width_, height_, stride_;
    HitLists rowHits_, columnHits_;
    std::vector<Hit> horizontalHits_, verticalHits_;
    std::vector<Stack> horizontalStacks_, verticalStacks_;
};

}  // namespace

int32_t MeasureBlob(const uint8_t* binary, int32_t width, int32_t height, int32_t stride,
                    int32_t cx, int32_t cy, int32_t ww, int32_t wh, QrFinderCandidate& finder,
                    Box& box, int32_t& filled, bool insideOnly)
{
    filled = 0;
    if (ww <= 0 || wh <= 0)
        return kQrBadArgument;
    auto window = std::make_shared<std::vector<uint8_t>>(size_t(ww) * size_t(wh));
    GreyRegion source{const_cast<uint8_t*>(binary), width, height, stride};
    common::CopyWindow(window->data(), ww, wh, cx, cy, source, kLight);
    GreyRegion region{window->data(), ww, wh, ww};
    if (region.Row(wh / 2)[ww / 2] != kDark)
        return 0;
    filled =
        common::FloodFill(region, {ww / 2, wh / 2}, kBlobValue, kLight, nullptr, box, insideOnly);
    if (filled < 0)
        return filled;
    // The binary image holds only dark and light, so the blob's pixels are those of its value.
    int64_t sx = 0, sy = 0, n = 0;
    for (int32_t y = box.top; y <= box.bottom; ++y) {
        const uint8_t* row = region.Row(y);
        for (int32_t x = box.left; x <= box.right; ++x) {
            if (row[x] == kBlobValue) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    }
    int32_t ox = cx - ww / 2, oy = cy - wh / 2;
    int32_t fx = int32_t((sx * 512 + n) / (2 * n)), fy = int32_t((sy * 512 + n) / (2 * n));
    finder.x256 = ox * 256 + fx;
    finder.y256 = oy * 256 + fy;
    finder.x = ox + (fx + 128) / 256;
    finder.y = oy + (fy + 128) / 256;
    finder.blobLeft = box.left + ox;
    finder.blobTop = box.top + oy;
    finder.blobRight = box.right + ox;
    finder.blobBottom = box.bottom + oy;
    finder.window = std::move(window);
    finder.windowWidth = ww;
    finder.windowHeight = wh;
    return filled;
}

double ModuleSize(const QrFinderCandidate& finder, const QrSide& side)
{
    int32_t dx = side.x2 - side.x1, dy = side.y2 - side.y1;
    if (!finder.Present() || !finder.window || finder.windowWidth <= 0 ||
        finder.windowHeight <= 0 || (dx == 0 && dy == 0))
        return kQrBadArgument;
    const int32_t ww = finder.windowWidth, wh = finder.windowHeight;
    GreyRegion window{finder.window->data(), ww, wh, ww};
    const int32_t cx = ww / 2, cy = wh / 2;
    // Far enough to leave the window from its centre in any direction.
    const int32_t reach = (ww + wh) / 2 + 4;
    std::vector<uint8_t> samples(static_cast<size_t>(reach));
    std::vector<Point> points(static_cast<size_t>(reach));

    // Start points: the centre and two Bresenham steps to each side across the line.
    Point across[3];
    Point starts[5];
    common::BresenhamPoints(cx, cy, cx - dy, cy + dx, across, 3, 3);
    starts[0] = across[0];
    starts[1] = across[1];
    starts[2] = across[2];
    common::BresenhamPoints(cx, cy, cx + dy, cy - dx, across, 3, 3);
    starts[3] = across[1];
    starts[4] = across[2];

    double sum = 0;
    int32_t count = 0;
    for (const Point& s : starts) {
        Point ends[2];
        bool found[2] = {false, false};
        for (int32_t direction = 0; direction < 2; ++direction) {
            int32_t sign = direction == 0 ? 1 : -1;
            // Past the first point outside the window every sample is light and changes
            // nothing below, so the walk ends there: the major axis leaves the window at the
            // latest after this many steps.
            const bool xMajor = std::abs(dx) >= std::abs(dy);
            const int32_t step = sign * (xMajor ? dx : dy);
            const int32_t from = xMajor ? s.x : s.y, size = xMajor ? ww : wh;
            const int32_t exit = step > 0 ? size - from : from + 1;
            const int32_t count = std::clamp(exit + 1, 1, reach);
            int32_t n =
                common::SampleLineWithPoints(window, s.x, s.y, s.x + sign * dx, s.y + sign * dy,
                                             samples.data(), points.data(), count, reach, kLight);
            if (finder.ringJoined) {
                for (int32_t i = 0; i < n; ++i) {
                    if (samples[size_t(i)] == kBlobValue) {
                        ends[direction] = points[size_t(i)];
                        found[direction] = true;
                    }
                }
            } else {
                // The outer edge of the dark ring: the first light after dark going out.
                for (int32_t i = 1; i < n; ++i) {
                    if (samples[size_t(i)] == kLight && samples[size_t(i - 1)] == kDark) {
                        ends[direction] = points[size_t(direction == 0 ? i : i - 1)];
                        found[direction] = true;
                        break;
                    }
                }
            }
        }
        if (!found[0] || !found[1])
            continue;
        if (finder.ringJoined) {
            sum += common::Distance(s.x, s.y, ends[0].x, ends[0].y) +
                   common::Distance(s.x, s.y, ends[1].x, ends[1].y);
        } else {
            sum += common::Distance(ends[0].x, ends[0].y, ends[1].x, ends[1].y);
        }
        ++count;
    }
    return count == 0 ? 0 : sum / count / 7;
}

int32_t FindFinderCandidates(const uint8_t* binary, int32_t width, int32_t height, int32_t stride,
                             std::vector<QrFinderCandidate>& candidates)
{
    candidates.clear();
    if (binary == nullptr || width <= 0 || height <= 0)
        return kQrBadArgument;
    try {
        Scanner scanner(binary, width, height, std::max(stride, width), false);
        return scanner.Run(binary, 0, candidates);
    } catch (const std::bad_alloc&) {
        candidates.clear();
        return kQrNoMemory;
    }
}

struct QrFinderSearch::Scans {
    Scanner scanner;
};

QrFinderSearch::QrFinderSearch(const uint8_t* binary, int32_t width, int32_t height, int32_t stride)
    : scans_(std::make_unique<Scans>(Scans{Scanner(binary, width, height, stride, true)}))
{}

QrFinderSearch::~QrFinderSearch() = default;

int32_t QrFinderSearch::Find(const uint8_t* binary, bool lightOnDark,
                             std::vector<QrFinderCandidate>& candidates)
{
    candidates.clear();
    try {
        return scans_->scanner.Run(binary, lightOnDark ? 1 : 0, candidates);
    } catch (const std::bad_alloc&) {
        candidates.clear();
        return kQrNoMemory;
    }
}

namespace {

// Pairs are formed only among this many candidates.
constexpr size_t kMaxCandidatesForPairs = 16;

// Triples beyond this are not formed: see Implausibility.
constexpr double kMaxImplausibility = 1.2;

// Module sizes of the candidates along the lines between them and across them, each measured
// once: a frame with many candidates would otherwise measure the same pair thousands of times.
class ModuleCache {
public:
    static constexpr double kUnset = -1000;

    ModuleCache(const std::vector<QrFinderCandidate>& c, std::vector<double>& along,
                std::vector<double>& across)
        : c_(c), along_(along), across_(across)
    {}

    // Candidate i along the line from candidate i to candidate j.
    double Along(size_t i, size_t j) { return Get(along_, i, j, false); }
    // Candidate i along that line turned by a quarter.
    double Across(size_t i, size_t j) { return Get(across_, i, j, true); }

private:
    double Get(std::vector<double>& table, size_t i, size_t j, bool turned)
    {
        double& slot = table[i * c_.size() + j];
        if (slot == kUnset) {
            int32_t dx = c_[j].x - c_[i].x, dy = c_[j].y - c_[i].y;
            if (turned)
                std::tie(dx, dy) = std::make_pair(-dy, dx);
            slot = ModuleSize(c_[i], {c_[i].x, c_[i].y, c_[i].x + dx, c_[i].y + dy});
        }
        return slot;
    }

    const std::vector<QrFinderCandidate>& c_;
    std::vector<double>& along_;
    std::vector<double>& across_;
};

// Side check of two finders: module sizes above 1 along the line through them, and centres at
// least 6 x the sum of the two module sizes apart.
int32_t SideCheck(const std::vector<QrFinderCandidate>& c, ModuleCache& cache, size_t a, size_t b)
{
    double ma = cache.Along(a, b), mb = cache.Along(b, a);
    if (ma <= 1 || mb <= 1)
        return kQrModuleTooSmall;
    double sum = ma + mb;
    if (sum * sum * 36 > common::SquaredDistance(c[a].x, c[a].y, c[b].x, c[b].y))
        return kQrFindersTooClose;
    return kQrOk;
}

// The triple (F0, F1, F2) = (c[i0], c[i1], c[i2]) with its sides and module sizes.
QrFinderTriple MakeTriple(const std::vector<QrFinderCandidate>& c, ModuleCache& cache, size_t i0,
                          size_t i1, size_t i2)
{
    QrFinderTriple t;
    t.f0 = c[i0];
    t.f1 = c[i1];
    t.f2 = c[i2];
    t.first = {c[i1].x, c[i1].y, c[i2].x, c[i2].y};
    t.second = {c[i0].x, c[i0].y, c[i1].x, c[i1].y};
    // Lines F1-F2 and F0-F1, measured through the pair each finder belongs to or parallel to it.
    t.f1.moduleFirst = cache.Along(i1, i2);
    t.f2.moduleFirst = cache.Along(i2, i1);
    t.f0.moduleSecond = cache.Along(i0, i1);
    t.f1.moduleSecond = cache.Along(i1, i0);
    t.f0.moduleFirst = ModuleSize(c[i0], t.first);
    t.f2.moduleSecond = ModuleSize(c[i2], t.second);
    return t;
}

// A module size from the blob alone: its core spans 3 modules, or 7 when the ring joined it.
double BlobModule(const QrFinderCandidate& c)
{
    double extent = (c.blobRight - c.blobLeft + c.blobBottom - c.blobTop + 2) / 2.0;
    return extent / (c.ringJoined ? 7 : 3);
}

// How far a triple lies from a square symbol seen straight on: the corner angle's cosine, the
// ratio of the two sides and the spread of the module sizes (0 for a perfect triple).
double Implausibility(const QrFinderCandidate& f0, const QrFinderCandidate& f1,
                      const QrFinderCandidate& f2)
{
    double ax = f0.x - f1.x, ay = f0.y - f1.y, bx = f2.x - f1.x, by = f2.y - f1.y;
    double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    if (la == 0 || lb == 0)
        return 1e9;
    double cosine = std::abs(ax * bx + ay * by) / (la * lb);
    double m0 = BlobModule(f0), m1 = BlobModule(f1), m2 = BlobModule(f2);
    double spread = std::max({m0, m1, m2}) / std::max(std::min({m0, m1, m2}), 0.5);
    return cosine + std::abs(std::log(la / lb)) + std::log(spread);
}

using Hypothesis = QrTripleList::Hypothesis;

void EvaluateThree(const std::vector<QrFinderCandidate>& c, ModuleCache& cache, size_t i0,
                   size_t i1, size_t i2, int32_t mode, std::vector<Hypothesis>& triples)
{
    const QrFinderCandidate *p0 = &c[i0], *p1 = &c[i1], *p2 = &c[i2];
    int32_t d01 = common::SquaredDistance(p0->x, p0->y, p1->x, p1->y);
    int32_t d12 = common::SquaredDistance(p1->x, p1->y, p2->x, p2->y);
    int32_t d02 = common::SquaredDistance(p0->x, p0->y, p2->x, p2->y);
    if (d01 > d12 && d01 > d02) {
        std::swap(p1, p2);
        std::swap(i1, i2);
    } else if (d12 > d01 && d12 > d02) {
        std::swap(p0, p1);
        std::swap(i0, i1);
    }
    int64_t cross =
        int64_t(p1->x - p0->x) * (p2->y - p1->y) - int64_t(p1->y - p0->y) * (p2->x - p1->x);
    if (cross == 0)
        return;
    if (cross < 0)
        std::swap(i0, i2);
    // Three finders of one symbol have module sizes alike and meet at a corner near a right
    // angle with sides alike, also under a strong tilt: other combinations are not measured.
    double score = Implausibility(c[i0], c[i1], c[i2]);
    if (score > kMaxImplausibility)
        return;
    if (SideCheck(c, cache, i0, i1) != kQrOk || SideCheck(c, cache, i1, i2) != kQrOk ||
        SideCheck(c, cache, i2, i0) != kQrOk)
        return;
    auto three = [](double score, size_t a, size_t b, size_t d) {
        return Hypothesis{score, Hypothesis::kThree, uint16_t(a), uint16_t(b), uint16_t(d)};
    };
    triples.push_back(three(score, i0, i1, i2));
    if (mode != 0) {
        triples.push_back(three(score + Implausibility(c[i1], c[i2], c[i0]), i1, i2, i0));
        triples.push_back(three(score + Implausibility(c[i2], c[i0], c[i1]), i2, i0, i1));
    }
}

void EvaluateTwo(const std::vector<QrFinderCandidate>& c, ModuleCache& cache, size_t ia, size_t ib,
                 std::vector<Hypothesis>& triples)
{
    double spread = std::max(BlobModule(c[ia]), BlobModule(c[ib])) /
                    std::max(std::min(BlobModule(c[ia]), BlobModule(c[ib])), 0.5);
    if (std::log(spread) > kMaxImplausibility || SideCheck(c, cache, ia, ib) != kQrOk)
        return;
    // Pairs come after every triple of three finders; the four side hypotheses, then the two
    // with the corner inferred on either side of the pair.
    const double score = 100 + std::log(spread);
    for (uint16_t variant = 0; variant < 6; ++variant)
        triples.push_back({variant < 4 ? score : score + 1, Hypothesis::kTwo, uint16_t(ia),
                           uint16_t(ib), variant});
}

// Triple `variant` (0..5) of the pair A = c[ia], B = c[ib].
QrFinderTriple MakePairTriple(const std::vector<QrFinderCandidate>& c, ModuleCache& cache,
                              size_t ia, size_t ib, int32_t variant)
{
    const QrFinderCandidate &a = c[ia], &b = c[ib];
    // R(v): v turned by a quarter, (x, y) -> (-y, x).
    int32_t rx = -(b.y - a.y), ry = b.x - a.x;  // R(B - A)
    const QrFinderCandidate missing;
    auto side = [](const QrFinderCandidate& from, int32_t dx, int32_t dy) {
        return QrSide{from.x, from.y, from.x + dx, from.y + dy};
    };
    // Module sizes along the pair's line and across it, for the side that each one stands for.
    auto make = [&](const QrFinderCandidate& f0, const QrFinderCandidate& f1,
                    const QrFinderCandidate& f2, QrSide first, QrSide second, bool firstIsPair) {
        QrFinderTriple t;
        t.f0 = f0;
        t.f1 = f1;
        t.f2 = f2;
        t.first = first;
        t.second = second;
        for (QrFinderCandidate* f : {&t.f0, &t.f1, &t.f2}) {
            if (!f->Present())
                continue;
            size_t self = f->x == a.x && f->y == a.y ? ia : ib;
            size_t other = self == ia ? ib : ia;
            double along = cache.Along(self, other), across = cache.Across(self, other);
            f->moduleFirst = firstIsPair ? along : across;
            f->moduleSecond = firstIsPair ? across : along;
        }
        return t;
    };
    switch (variant) {
    case 0:
        return make(a, b, missing, side(b, rx, ry), {a.x, a.y, b.x, b.y}, false);
    case 1:
        return make(b, a, missing, side(a, -rx, -ry), {b.x, b.y, a.x, a.y}, false);
    case 2:
        return make(missing, a, b, {a.x, a.y, b.x, b.y}, side(a, -rx, -ry), true);
    case 3:
        return make(missing, b, a, {b.x, b.y, a.x, a.y}, side(b, rx, ry), true);
    default:
        break;
    }
    // The corner may lie off either side of A-B when A and B are the diagonal pair.
    const int32_t sign = variant == 4 ? 1 : -1;
    double d = common::Distance(a.x, a.y, b.x, b.y);
    double mx = (a.x + b.x) / 2.0, my = (a.y + b.y) / 2.0;
    double length = std::sqrt(double(rx) * rx + double(ry) * ry);
    QrFinderCandidate corner;
    double cx = mx + sign * d / 2 * rx / length, cy = my + sign * d / 2 * ry / length;
    corner.x = common::RoundHalfUp(cx);
    corner.y = common::RoundHalfUp(cy);
    corner.x256 = corner.x * 256;
    corner.y256 = corner.y * 256;
    corner.weight = 0.5;
    const QrFinderCandidate& f0 = sign > 0 ? b : a;
    const QrFinderCandidate& f2 = sign > 0 ? a : b;
    QrFinderTriple t;
    t.f0 = f0;
    t.f1 = corner;
    t.f2 = f2;
    t.first = {corner.x, corner.y, f2.x, f2.y};
    t.second = {f0.x, f0.y, corner.x, corner.y};
    t.f0.moduleFirst = ModuleSize(t.f0, t.first);
    t.f0.moduleSecond = ModuleSize(t.f0, t.second);
    t.f2.moduleFirst = ModuleSize(t.f2, t.first);
    t.f2.moduleSecond = ModuleSize(t.f2, t.second);
    t.f1.moduleFirst = (t.f0.moduleFirst + t.f2.moduleFirst) / 2;
    t.f1.moduleSecond = (t.f0.moduleSecond + t.f2.moduleSecond) / 2;
    return t;
}

}  // namespace

int32_t QrTripleList::Form(const std::vector<QrFinderCandidate>& candidates, int32_t mode)
{
    candidates_ = &candidates;
    hypotheses_.clear();
    const size_t n = candidates.size();
    if (n < 2)
        return kQrBadArgument;
    try {
        along_.assign(n * n, ModuleCache::kUnset);
        across_.assign(n * n, ModuleCache::kUnset);
        ModuleCache cache(candidates, along_, across_);
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 1; j < n; ++j)
                for (size_t k = j + 1; k < n; ++k)
                    EvaluateThree(candidates, cache, i, j, k, mode, hypotheses_);
        // Pairs stand for a symbol with one finder hidden; among many candidates (a cluttered
        // frame) they would multiply the work without adding a likely hypothesis.
        if (mode != 0 && n <= kMaxCandidatesForPairs) {
            for (size_t i = 0; i < n; ++i)
                for (size_t j = i + 1; j < n; ++j)
                    EvaluateTwo(candidates, cache, i, j, hypotheses_);
        }
        // The likeliest hypotheses first, so that a frame with a symbol stops early.
        std::stable_sort(
            hypotheses_.begin(), hypotheses_.end(),
            [](const Hypothesis& a, const Hypothesis& b) { return a.score < b.score; });
    } catch (const std::bad_alloc&) {
        hypotheses_.clear();
        return kQrNoMemory;
    }
    return int32_t(hypotheses_.size());
}

QrFinderTriple QrTripleList::At(size_t i)
{
    const Hypothesis& h = hypotheses_[i];
    ModuleCache cache(*candidates_, along_, across_);
    return h.kind == Hypothesis::kThree ? MakeTriple(*candidates_, cache, h.a, h.b, h.c)
                                        : MakePairTriple(*candidates_, cache, h.a, h.b, h.c);
}

int32_t FormTriples(const std::vector<QrFinderCandidate>& candidates, int32_t mode,
                    std::vector<QrFinderTriple>& triples)
{
    triples.clear();
    QrTripleList list;
    const int32_t count = list.Form(candidates, mode);
    if (count <= 0)
        return count;
    try {
        triples.reserve(list.Size());
        for (size_t i = 0; i < list.Size(); ++i)
            triples.push_back(list.At(i));
    } catch (const std::bad_alloc&) {
        triples.clear();
        return kQrNoMemory;
    }
    return count;
}

}  // namespace marlox::kestrin::qr
