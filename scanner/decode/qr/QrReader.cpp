#include "scanner/decode/qr/QrReader.h"

#include "scanner/decode/common/GreyImage.h"
#include "scanner/decode/common/NoiseLevel.h"
#include "scanner/decode/qr/QrStatus.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace marlox::kestrin::qr {

namespace {

static_assert(kQrMinBlockContrast % kQrNoiseContrastFactor == 0 &&
              kQrMaxBlockContrast % kQrNoiseContrastFactor == 0);

// Reads the triples of the binary image's finders, likeliest first; with `confirmedOnly` only
// those whose two format copies agree. `formatRead` (when given) tells whether any triple's
// format word was read.
int32_t ReadBinary(const uint8_t* grey, const std::vector<uint8_t>& binary, int32_t width,
                   int32_t height, int32_t stride, bool inverted, QrFinderSearch& search,
                   QrDecoded& out, int32_t& candidateCount, bool confirmedOnly = false,
                   bool* formatRead = nullptr)
{
    std::vector<QrFinderCandidate> candidates;
    candidateCount = search.Find(binary.data(), inverted, candidates);
    if (candidateCount <= 0)
        return kQrNoCandidates;
    if (candidates.size() > kMaxFinderCandidates)
        candidates.resize(kMaxFinderCandidates);
    QrTripleList triples;
    if (triples.Form(candidates, 2) <= 0)
        return kQrNoTriples;

    const QrImages images{grey, binary.data(), width, height, stride, inverted};
    int32_t sampled = 0, unconfirmed = 0;
    for (size_t i = 0; i < triples.Size(); ++i) {
        const QrFinderTriple t = triples.At(i);
        int32_t level = 0, mask = 0;
        bool confirmed = false;
        if (QrFormatProbe(images.Binary(), t, level, mask, &confirmed) != kQrOk)
            continue;
        if (formatRead != nullptr)
            *formatRead = true;
        // A single format copy decodes by chance beside most dark blobs; triples whose two
        // copies agree are rare by chance and get the larger share of the work.
        if (!confirmed && (confirmedOnly || ++unconfirmed > kMaxUnconfirmedTriples))
            continue;
        if (++sampled > kMaxSampledTriples)
            break;
        bool small = t.f0.Present() && t.f1.Present() && t.f2.Present() && t.f0.moduleFirst >= 2 &&
                     t.f0.moduleSecond >= 2 && t.f1.moduleFirst >= 2 && t.f1.moduleSecond >= 2 &&
                     t.f2.moduleFirst >= 2 && t.f2.moduleSecond >= 2 && EstimateVersion(t) <= 10;
        // Symbols of small modules are read first from an enlarged region; from 3 pixels a module
        // on, the frame itself serves as well and the enlargement is only a second try.
        bool fine = small && t.f1.MeanModule() < 3;
        if (fine && SmallSymbolPath(images, t, out) == kQrOk)
            return 1;
        if (StandardPath(images, t, out))
            return 1;
        if (small && !fine && SmallSymbolPath(images, t, out) == kQrOk)
            return 1;
    }
    return 0;
}

}  // namespace

int32_t QrReadFrame(const uint8_t* grey, int32_t width, int32_t height, int32_t stride,
                    QrDecoded& out, int32_t& candidateCount)
{
    candidateCount = 0;
    if (grey == nullptr || width <= 0 || height <= 0)
        return kQrBadArgument;
    if (stride < width)
        stride = width;
    try {
        // Binary image from block thresholds, blocks of a sixteenth of the frame.
        std::vector<uint8_t> binary(size_t(stride) * size_t(height));
        const common::GreyRegion region{const_cast<uint8_t*>(grey), width, height, stride};
        // Only the noise levels that move the contrast between its bounds are told apart.
        const int32_t leastContrast =
            kQrNoiseContrastFactor *
            common::NoiseLevelWithin(region, kQrMinBlockContrast / kQrNoiseContrastFactor,
                                     kQrMaxBlockContrast / kQrNoiseContrastFactor);
        int32_t dimBlocks = 0;
        if (int32_t code =
                common::BinarizeByBlockThresholds(region, width / 16, height / 16, binary.data(), 0,
                                                  255, leastContrast, true, &dimBlocks);
            code != common::kOk)
            return code;

        // Symbols printed light on dark are read from the reversed binary image when the frame
        // holds no dark-on-light symbol; one scan of the rows and columns serves both.
        QrFinderSearch search(binary.data(), width, height, stride);
        bool formatRead = false;
        int32_t code = ReadBinary(grey, binary, width, height, stride, false, search, out,
                                  candidateCount, false, &formatRead);
        if (code == 1)
            return code;
        for (uint8_t& pixel : binary)
            pixel = uint8_t(255 - pixel);
        int32_t inverted = 0;
        if (ReadBinary(grey, binary, width, height, stride, true, search, out, inverted) == 1)
            return 1;
        // Under light that fades across the frame, the dim end of a symbol spans less contrast
        // than the frame's average and binarises flat, finders and all. When two finders were
        // found with a format word beside them, the frame is binarised again with those blocks
        // thresholded at their own mid level, and the triples whose format copies agree are read.
        if (dimBlocks > 0 && candidateCount == 2 && formatRead) {
            if (common::BinarizeByBlockThresholds(region, width / 16, height / 16, binary.data(), 0,
                                                  255, leastContrast, false) != common::kOk)
                return code;
            QrFinderSearch dim(binary.data(), width, height, stride);
            int32_t found = 0;
            if (ReadBinary(grey, binary, width, height, stride, false, dim, out, found, true) == 1)
                return 1;
        }
        return code;
    } catch (const std::bad_alloc&) {
        return kQrNoMemory;
    }
}

}  // namespace marlox::kestrin::qr
