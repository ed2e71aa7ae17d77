/*
 * Turns a finder triple into unit row and down axes, steps from a finder's sub-pixel centre by
 * whole or fractional modules along them, and reads the symbol's format and version from the
 * binary view with those steps. QrFormatProbe samples the format strips beside the corner finder
 * and beside the other two finders, then tries the two copies and their mixed halves as 15-bit
 * words. QrVersionProbe estimates the version from finder spacing and reads the version blocks
 * only for estimates of 7 and above.
 */
#include "scanner/decode/qr/QrProbes.h"

#include "scanner/decode/qr/QrErrorCorrection.h"
#include "scanner/decode/qr/QrStatus.h"

#include <cmath>

namespace marlox::kestrin::qr {

// The down axis is the second side reversed, because that side points toward row 0. A side of zero
// length leaves its axis at QrAxes's defaults.
QrAxes AxesOf(const QrFinderTriple& t)
{
    QrAxes axes;
    double fx = t.first.x2 - t.first.x1, fy = t.first.y2 - t.first.y1;
    double sx = t.second.x2 - t.second.x1, sy = t.second.y2 - t.second.y1;
    double fl = std::hypot(fx, fy), sl = std::hypot(sx, sy);
    if (fl > 0) {
        axes.rowX = fx / fl;
        axes.rowY = fy / fl;
    }
    if (sl > 0) {
        axes.downX = -sx / sl;
        axes.downY = -sy / sl;
    }
    return axes;
}

// Columns scale by moduleFirst along the row axis, and rows by moduleSecond along the down axis.
// Example: x256 = 2560 gives x = 10.0; with moduleFirst 4, columns 2 and rowX 1, x becomes 18.
common::PointF StepFromFinder(const QrFinderCandidate& f, const QrAxes& axes, double rows,
                              double columns)
{
    double x = f.x256 / 256.0, y = f.y256 / 256.0;
    return {x + columns * f.moduleFirst * axes.rowX + rows * f.moduleSecond * axes.downX,
            y + columns * f.moduleFirst * axes.rowY + rows * f.moduleSecond * axes.downY};
}

namespace {

// Reads one 15-bit word from samples (bit k at index k): false with too many unknown samples.
bool DecodeSamples(const int32_t* samples, int32_t& level, int32_t& mask)
{
    uint32_t word = 0;
    int32_t unknown = 0;
    for (int32_t k = 0; k < 15; ++k) {
        if (samples[k] == 2)
            ++unknown;
        else if (samples[k] == 1)
            word |= 1u << k;
    }
    // More than 5 of the 15 samples unknown (value 2) rejects the word without decoding it.
    return unknown <= 5 && DecodeFormatWord(word, level, mask);
}

}  // namespace

int32_t QrFormatProbe(const BinaryView& image, const QrFinderTriple& t, int32_t& level,
                      int32_t& mask, bool* confirmed)
{
    if (!t.f1.Present())
        return kQrNoCornerFinder;
    const QrAxes axes = AxesOf(t);
    const bool useC = t.f2.Present();
    const bool useD = t.f0.Present();
    static constexpr int32_t kRowsA[8] = {0, 1, 2, 3, 4, 5, 7, 8};
    static constexpr int32_t kColumnsB[7] = {7, 5, 4, 3, 2, 1, 0};
    // Module 8 is 5 modules from the centre at module 3. The 4.7 and 5.3 offsets retry when the
    // module size or axes are slightly off.
    for (double across : {5.0, 4.7, 5.3}) {
        int32_t first[15], second[15];
        // Every sample starts unknown, so a missing F2 or F0 leaves at least 7 unknowns in its
        // half, and any word using that half fails.
        for (int32_t& s : first)
            s = 2;
        for (int32_t& s : second)
            s = 2;
        auto sample = [&](const QrFinderCandidate& f, double rows, double columns) {
            common::PointF p = StepFromFinder(f, axes, rows, columns);
            return image.Sample(p.x, p.y);
        };
        // Offsets from the finder centre, which is module (3, 3) of its pattern.
        for (int32_t k = 0; k < 8; ++k)
            first[k] = sample(t.f1, kRowsA[k] - 3, across);
        for (int32_t k = 0; k < 7; ++k)
            first[8 + k] = sample(t.f1, across, kColumnsB[k] - 3);
        if (useC) {
            for (int32_t k = 0; k < 8; ++k)
                second[k] = sample(t.f2, across, 3 - k);  // columns n-1 down to n-8
        }
        if (useD) {
            for (int32_t k = 0; k < 7; ++k)
                second[8 + k] = sample(t.f0, k - 3, across);  // rows n-7 to n-1
        }
        // Mixing halves lets a copy damaged in one half still decode with the other copy's half.
        int32_t ab[15], cd[15], ad[15], cb[15];
        for (int32_t k = 0; k < 15; ++k) {
            ab[k] = first[k];
            cd[k] = second[k];
            ad[k] = k < 8 ? first[k] : second[k];
            cb[k] = k < 8 ? second[k] : first[k];
        }
        for (const int32_t* word : {ab, cd, ad, cb}) {
            if (!DecodeSamples(word, level, mask))
                continue;
            if (confirmed != nullptr) {
                // Confirmed when the two copies decode alike.
                int32_t otherLevel = -1, otherMask = -1;
                // The complement uses exactly the halves the word did not: ab with cd, ad with cb.
                const int32_t* other = word == ab ? cd : word == cd ? ab : word == ad ? cb : ad;
                *confirmed = DecodeSamples(other, otherLevel, otherMask) && otherLevel == level &&
                             otherMask == mask;
            }
            return kQrOk;
        }
    }
    return kQrNoFormatInImage;
}

namespace {

// Version from one block, read from `finder` (-1 when it gives none). `bottomLeft` selects the
// block above the bottom-left finder, else the one left of the top-right finder.
int32_t ReadVersionBlock(const BinaryView& image, const QrFinderCandidate& finder,
                         const QrAxes& axes, bool bottomLeft, double d, double m)
{
    // Each row holds the block's three offsets, the second and third shifted by 0.3 module either
    // way.
    static constexpr double kAcross[3][3] = {{7, 6, 5}, {7.3, 6.3, 5.3}, {6.7, 5.7, 4.7}};
    for (const auto& across : kAcross) {
        uint32_t word = 0;
        int32_t unknown = 0;
        for (int32_t a = 0; a < 3; ++a) {
            for (int32_t b = 0; b < 6; ++b) {
                common::PointF p = bottomLeft ? StepFromFinder(finder, axes, -across[a], b - 3)
                                              : StepFromFinder(finder, axes, b - 3, -across[a]);
                int32_t s = image.Sample(p.x, p.y);
                if (s == 2)
                    ++unknown;
                else if (s == 1)
                    word |= 1u << (3 * b + a);
            }
        }
        // More than 6 of the block's 18 samples unknown moves on to the next offset set.
        if (unknown > 6)
            continue;
        int32_t version = DecodeVersionWord(word);
        if (version < 7)
            continue;
        // The decoded version must agree with the finder spacing, 4·version+10 modules. Example:
        // version 7 with m = 3 gives x = 114, so d must lie between 91.2 and 142.5. A mismatch
        // returns -1 without trying the other offsets.
        double x = (4.0 * version + 10) * m;
        return 0.8 * x <= d && d <= 1.25 * x ? version : -1;
    }
    return -1;
}

}  // namespace

int32_t QrVersionProbe(const BinaryView& image, const QrFinderTriple& t, int32_t& alternative)
{
    alternative = -1;
    if (!t.f1.Present())
        return kQrNoCornerFinder;
    const QrAxes axes = AxesOf(t);
    double dv = -1, mv = -1, dh = -1, mh = -1;
    int32_t vertical = 0, horizontal = 0;
    // Inverts the spacing formula with rounding. Example: d = 114, m = 3 gives 38 modules, (38 −
    // 10) / 4 = 7.
    auto estimate = [](double d, double m) { return m > 0 ? int32_t((d / m - 10) / 4 + 0.5) : 0; };
    if (t.f0.Present()) {
        dv = common::Distance(t.f0.x, t.f0.y, t.f1.x, t.f1.y);
        mv = (t.f0.moduleSecond + t.f1.moduleSecond) / 2;
        vertical = estimate(dv, mv);
    }
    if (t.f2.Present()) {
        dh = common::Distance(t.f1.x, t.f1.y, t.f2.x, t.f2.y);
        mh = (t.f1.moduleFirst + t.f2.moduleFirst) / 2;
        horizontal = estimate(dh, mh);
    }
    // The vertical estimate is preferred. A differing horizontal one of 6 or less becomes the
    // alternative.
    int32_t primary = vertical > 0 ? vertical : horizontal;
    if (primary <= 0)
        return kQrNoVersion;
    if (vertical > 0 && horizontal > 0 && vertical != horizontal && horizontal <= 6)
        alternative = horizontal;
    // Estimates of 1 to 6 are returned at once, since version blocks are read only from 7 up.
    if (primary <= 6)
        return primary;

    int32_t fromBottomLeft = -1, fromTopRight = -1;
    if (t.f0.Present())
        fromBottomLeft = ReadVersionBlock(image, t.f0, axes, true, dv, mv);
    if (t.f2.Present())
        fromTopRight = ReadVersionBlock(image, t.f2, axes, false, dh, mh);
    // The bottom-left block wins, and a differing top-right reading becomes the alternative.
    int32_t version = fromBottomLeft > 0 ? fromBottomLeft : fromTopRight;
    if (fromBottomLeft > 0 && fromTopRight > 0 && fromBottomLeft != fromTopRight)
        alternative = fromTopRight;
    if (version >= 7)
        return version;
    // Version blocks unreadable: the spacing's estimate still lets the grid's own checks decide.
    if (primary > 40)
        return kQrNoVersion;
    // The neighbouring version becomes the alternative, stepping down only at 40.
    alternative = primary < 40 ? primary + 1 : primary - 1;
    return primary;
}

}  // namespace marlox::kestrin::qr
