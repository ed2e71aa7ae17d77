/*
 * Finds finder-pattern centres in two passes over a binarised image. ScanLines walks every row,
 * then every column, keeping the last three dark runs. TestRuns checks their five widths with
 * FinderRatio and confirms them along a diagonal through the block with DiagonalCheck. Mark then
 * records the hit in marks_, a packed copy of the image, and in widths_. Locate finally
 * raster-scans marks_ and grows each unclaimed hit into a blob with GrowCluster, whose mean
 * becomes a centre; growing overwrites hits in marks_, so each blob is grown once.
 */
#include "scanner/decode/hanxin/HanXinFinder.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace marlox::kestrin::hanxin {
namespace {

// Neither mark equals kLight, so growing still treats a marked pixel as dark while telling hits
// and grown pixels apart from plain dark ones.
constexpr uint8_t kHitMark = 200;
constexpr uint8_t kGrownMark = 128;

// The long run of a hit must be longer than this many pixels.
constexpr int32_t kLeastLongRun = 4;

}  // namespace

// Scaled to 14 units of total width, the long run must take 5 to 7 units and every other run 1 to
// 3. Example: widths {2,2,2,2,6} give a total of 14; 14 * 6 = 84 lies in 70..98 and 14 * 2 = 28
// lies in 14..42, so they pass with longLast. Any width of 0 or less fails at once.
bool FinderRatio(const int32_t w[5], bool longLast)
{
    int64_t total = 0;
    for (int32_t i = 0; i < 5; ++i) {
        if (w[i] <= 0)
            return false;
        total += w[i];
    }
    const int32_t longIndex = longLast ? 4 : 0;
    for (int32_t i = 0; i < 5; ++i) {
        int64_t scaled = 14 * int64_t(w[i]);
        if (i == longIndex) {
            if (scaled < 5 * total || scaled > 7 * total)
                return false;
        } else if (scaled < total || scaled > 3 * total) {
            return false;
        }
    }
    return true;
}

HanXinFinderScanner::HanXinFinderScanner(const BinaryImage& image) : image_(image)
{
    // A stride below the width would make rows overlap, so it is raised to the width.
    if (image_.stride < image_.width)
        image_.stride = image_.width;
}

int32_t HanXinFinderScanner::Locate(std::vector<common::Point>& centres)
{
    // Each call starts from empty state, so nothing from an earlier frame carries into this one.
    hits_ = 0;
    weights_.clear();
    marks_.clear();
    widths_.clear();
    if (image_.pixels == nullptr || image_.width <= 0 || image_.height <= 0)
        return -1;
    ScanLines(false);
    ScanLines(true);
    if (hits_ < 2)
        return -1;
    // Widths by pixel, for the clustering's look-ups; a later hit on the same pixel wins.
    std::stable_sort(widths_.begin(), widths_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    int32_t appended = 0;
    for (int32_t y = 0; y < image_.height; ++y) {
        for (int32_t x = 0; x < image_.width; ++x) {
            // Pixels already grown into an earlier blob now hold kGrownMark, so each blob is
            // seeded once, by its first remaining hit in raster order.
            if (marks_[size_t(y) * size_t(image_.width) + size_t(x)] != kHitMark)
                continue;
            common::Point centre;
            int32_t marks = 0;
            // A rejected blob stays marked as grown, so its other hits never seed a second try.
            if (GrowCluster(x, y, centre, marks)) {
                centres.push_back(centre);
                weights_.push_back(marks);
                ++appended;
            }
        }
    }
    return appended;
}

void HanXinFinderScanner::ScanLines(bool columns)
{
    const int32_t lines = columns ? image_.width : image_.height;
    const int32_t length = columns ? image_.height : image_.width;
    const size_t step = columns ? size_t(image_.stride) : 1;
    for (int32_t line = 0; line < lines; ++line) {
        const uint8_t* p =
            columns ? image_.pixels + line : image_.pixels + size_t(line) * size_t(image_.stride);
        // Up to three dark runs as (start, end) pairs, end exclusive.
        int32_t runs[6];
        int32_t count = 0;
        int32_t i = 0;
        while (i < length) {
            while (i < length && p[size_t(i) * step] == kLight)
                ++i;
            int32_t start = i;
            while (i < length && p[size_t(i) * step] != kLight)
                ++i;
            if (i >= length)
                break;  // a run counts only when light follows it
            // With three runs already held, the oldest is dropped and the window slides by one
            // dark run, so every three consecutive dark runs get tested.
            if (count == 3) {
                for (int32_t k = 0; k < 4; ++k)
                    runs[k] = runs[k + 2];
                count = 2;
            }
            runs[2 * count] = start;
            runs[2 * count + 1] = i;
            ++count;
            if (count == 3) {
                int32_t before = hits_;
                TestRuns(columns, line, runs);
                // After a hit the window is emptied, so the runs of one finder are not reused by
                // the next window.
                if (hits_ != before)
                    count = 0;
            }
        }
    }
}

void HanXinFinderScanner::TestRuns(bool columns, int32_t line, const int32_t r[6])
{
    // Three dark runs and the two gaps between them give the five widths dark, light, dark, light,
    // dark.
    const int32_t w[5] = {r[1] - r[0], r[2] - r[1], r[3] - r[2], r[4] - r[3], r[5] - r[4]};
    // The block may end the window (longLast) or start it; both orders are tried and the first
    // confirmed one is marked.
    for (bool longLast : {true, false}) {
        const int32_t longRun = longLast ? w[4] : w[0];
        if (longRun <= kLeastLongRun || !FinderRatio(w, longLast))
            continue;
        // Midpoint of the block run, rounded down: a run from 10 to 16 (exclusive) covers pixels
        // 10..15 and gives (10 + 16 - 1) / 2 = 12.
        const int32_t middle = longLast ? (r[4] + r[5] - 1) / 2 : (r[0] + r[1] - 1) / 2;
        const int32_t x = columns ? line : middle, y = columns ? middle : line;
        // The directions in which the rings lie as seen from the block.
        int32_t checks[2][2];
        // Along a row with the block last, the rings lie to its left (dx -1); both vertical senses
        // on that side are tried, and either may confirm.
        if (!columns) {
            int32_t dx = longLast ? -1 : 1;
            checks[0][0] = dx, checks[0][1] = longLast ? -1 : 1;
            checks[1][0] = dx, checks[1][1] = longLast ? 1 : -1;
        } else {
            int32_t dy = longLast ? -1 : 1;
            checks[0][0] = longLast ? 1 : -1, checks[0][1] = dy;
            checks[1][0] = longLast ? -1 : 1, checks[1][1] = dy;
        }
        if (DiagonalCheck(x, y, checks[0][0], checks[0][1], columns) ||
            DiagonalCheck(x, y, checks[1][0], checks[1][1], columns)) {
            // The stored width is twice the block's run; GrowCluster halves it back into its
            // search radius.
            Mark(x, y, 2 * longRun);
            return;
        }
    }
}

bool HanXinFinderScanner::DiagonalCheck(int32_t x, int32_t y, int32_t dx, int32_t dy,
                                        bool columns) const
{
    if (!image_.Dark(x, y))
        return false;
    // A scan line through the block off its middle crosses the block's diagonal short; start from
    // the middle of the block across the scan line instead.
    int32_t low = 0, high = 0;
    if (!columns) {
        while (image_.Dark(x, y - low - 1))
            ++low;
        while (image_.Dark(x, y + high + 1))
            ++high;
        // Example: one dark pixel above and five below give y += (5 - 1) / 2 = 2.
        y += (high - low) / 2;
    } else {
        while (image_.Dark(x - low - 1, y))
            ++low;
        while (image_.Dark(x + high + 1, y))
            ++high;
        x += (high - low) / 2;
    }
    // Dark pixels behind the start along the diagonal belong to the block too, so the first width
    // counts them plus the start pixel.
    int32_t back = 0;
    while (image_.Dark(x - (back + 1) * dx, y - (back + 1) * dy))
        ++back;
    // Steps that stay inside the image in both coordinates.
    const int32_t reachX = dx > 0 ? image_.width - 1 - x : x;
    const int32_t reachY = dy > 0 ? image_.height - 1 - y : y;
    const int32_t reach = std::min(reachX, reachY);
    int32_t w[5] = {back + 1, 0, 0, 0, 0};
    int32_t step = 1, run = 0;
    bool dark = true;
    // Each colour change moves to the next run; the fifth change, the light past the outer ring,
    // ends the walk.
    for (; step <= reach; ++step) {
        bool d = image_.Dark(x + step * dx, y + step * dy);
        if (d != dark) {
            if (++run == 5)
                break;
            dark = d;
        }
        w[run] += 1;
    }
    // The last dark run may end at the image edge.
    if (run < 4)
        return false;
    return FinderRatio(w, false);
}

void HanXinFinderScanner::Mark(int32_t x, int32_t y, int32_t width)
{
    // The copy is made on the first hit only, packed with stride equal to width, so frames without
    // hits never allocate it.
    if (marks_.empty()) {
        const size_t pixels = size_t(image_.width) * size_t(image_.height);
        marks_.resize(pixels);
        for (int32_t row = 0; row < image_.height; ++row)
            std::copy_n(image_.pixels + size_t(row) * size_t(image_.stride), image_.width,
                        marks_.begin() + ptrdiff_t(size_t(row) * size_t(image_.width)));
    }
    const size_t at = size_t(y) * size_t(image_.width) + size_t(x);
    marks_[at] = kHitMark;
    // A pixel hit by both a row and a column scan gets two entries; the stable sort in Locate
    // keeps their order, so the later one is found.
    widths_.emplace_back(at, width);
    ++hits_;
}

bool HanXinFinderScanner::GrowCluster(int32_t x, int32_t y, common::Point& centre,
                                      int32_t& hitMarks)
{
    const int32_t w = image_.width;
    const size_t at = size_t(y) * size_t(w) + size_t(x);
    // upper_bound followed by prev yields the last entry for this pixel; one exists because the
    // seed still holds kHitMark.
    auto hit = std::upper_bound(widths_.begin(), widths_.end(), at,
                                [](size_t key, const auto& e) { return key < e.first; });
    // Half the stored width is the block's run length, so the blob may reach at most that far from
    // the seed in each direction.
    const int32_t h = std::max(1, std::prev(hit)->second / 2);
    const int32_t left = std::max(0, x - h), right = std::min(w - 1, x + h);
    const int32_t top = std::max(0, y - h), bottom = std::min(image_.height - 1, y + h);
    std::vector<common::Point> stack{{x, y}};
    marks_[size_t(y) * size_t(w) + size_t(x)] = kGrownMark;
    int64_t n = 0, sx = 0, sy = 0;
    hitMarks = 1;
    common::Point lo{x, y}, hi{x, y};
    while (!stack.empty()) {
        common::Point p = stack.back();
        stack.pop_back();
        ++n;
        sx += p.x;
        sy += p.y;
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
        const common::Point next[4] = {
            {p.x + 1, p.y}, {p.x - 1, p.y}, {p.x, p.y + 1}, {p.x, p.y - 1}};
        for (const common::Point& q : next) {
            if (q.x < left || q.x > right || q.y < top || q.y > bottom)
                continue;
            uint8_t& m = marks_[size_t(q.y) * size_t(w) + size_t(q.x)];
            // Growth is 4-connected across dark pixels and hits alike, stopping at light pixels,
            // grown pixels and the window edge.
            if (m == kLight || m == kGrownMark)
                continue;
            if (m == kHitMark)
                ++hitMarks;
            m = kGrownMark;
            stack.push_back(q);
        }
    }
    const int64_t boxWidth = hi.x - lo.x + 1, boxHeight = hi.y - lo.y + 1;
    // A blob whose box fills the clipped window across or down is rejected as larger than one
    // block.
    if (boxWidth >= right - left + 1 || boxHeight >= bottom - top + 1)
        return false;
    // Also rejected: 30 pixels or fewer, fewer than three hits, or filling no more than half its
    // box; a solid 10 x 10 block (n 100, box 100) passes the last test since 200 > 100.
    if (n <= 30 || hitMarks <= 2 || 2 * n <= boxWidth * boxHeight)
        return false;
    centre = {common::RoundHalfUp(double(sx) / double(n)),
              common::RoundHalfUp(double(sy) / double(n))};
    return true;
}

}  // namespace marlox::kestrin::hanxin
