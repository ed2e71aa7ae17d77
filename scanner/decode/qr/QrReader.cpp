#include "scanner/decode/qr/QrReader.h"

#include "scanner/decode/common/GreyImage.h"
#include "scanner/decode/qr/QrStatus.h"

#include <new>
#include <vector>

namespace marlox::kestrin::qr {

int32_t QrReadFrame(const uint8_t* grey, int32_t width, int32_t height, int32_t stride,
                    QrDecoded& out, int32_t& candidateCount)
{
    candidateCount = 0;
    if (grey == nullptr || width <= 0 || height <= 0)
        return kQrBadArgument;
    if (stride < width)
        stride = width;
    try {
        // Binary image from a map of block thresholds, blocks of a sixteenth of the frame.
        std::vector<uint8_t> binary(size_t(stride) * size_t(height));
        {
            std::vector<uint8_t> map(binary.size());
            common::GreyRegion region{const_cast<uint8_t*>(grey), width, height, stride};
            if (int32_t code =
                    common::BuildThresholdMap(region, width / 16, height / 16, map.data());
                code != common::kOk)
                return code;
            common::BinarizeByMap(region, map.data(), binary.data(), 0, 255);
        }

        std::vector<QrFinderCandidate> candidates;
        candidateCount = FindFinderCandidates(binary.data(), width, height, stride, candidates);
        if (candidateCount <= 0)
            return kQrNoCandidates;
        if (candidates.size() > kMaxFinderCandidates)
            candidates.resize(kMaxFinderCandidates);
        std::vector<QrFinderTriple> triples;
        if (FormTriples(candidates, 2, triples) <= 0)
            return kQrNoTriples;

        const QrImages images{grey, binary.data(), width, height, stride};
        for (const QrFinderTriple& t : triples) {
            bool small = t.f0.Present() && t.f1.Present() && t.f2.Present() &&
                         t.f0.moduleFirst >= 2 && t.f0.moduleSecond >= 2 && t.f1.moduleFirst >= 2 &&
                         t.f1.moduleSecond >= 2 && t.f2.moduleFirst >= 2 &&
                         t.f2.moduleSecond >= 2 && EstimateVersion(t) <= 10;
            if (small && SmallSymbolPath(images, t, out) == kQrOk)
                return 1;
            if (StandardPath(images, t, out))
                return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return kQrNoMemory;
    }
}

}  // namespace marlox::kestrin::qr
