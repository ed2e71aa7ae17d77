/*
 * Finds and decodes one Han Xin symbol in a grey frame. Read binarises the caller's pixels in
 * place, locates finder centres, keeps at most the sixteen heaviest, forms candidates and hands
 * each to DecodeCandidate until one yields text. DecodeCandidate reads the function information
 * beside the candidate's corners, looks up the version's layout and tries up to three sampling
 * starts before running the symbol decoder. HanXinDecodeImage wraps a reader for the decoder API,
 * mapping allocation failure to an error code and the text to one result record.
 */
#include "scanner/decode/hanxin/HanXinImageReader.h"

#include "scanner/decode/DecoderSupport.h"
#include "scanner/decode/common/GreyImage.h"
#include "scanner/decode/hanxin/HanXinSampler.h"
#include "scanner/decode/hanxin/HanXinSymbolDecoder.h"
#include "scanner/decode/hanxin/HanXinTables.h"

#include <algorithm>
#include <array>
#include <new>

namespace marlox::kestrin::hanxin {
namespace {

// A pairing with more unknown modules than this is not decoded.
constexpr int32_t kMostUnknown = 8;

// Candidate formation tries every combination of up to four centres; beyond this many centres
// (a cluttered frame) only the first ones are combined.
constexpr size_t kMostCentres = 16;

// The four corners as they are read, and the pairings that become possible after each.
bool TryPairing(const std::array<uint8_t, 17>& first, const std::array<uint8_t, 17>& second,
                HanXinFunctionInfo& info)
{
    // A reading of 2 marks an unreadable module; it is entered as 0 for the decoder's error
    // correction and counted, so a pairing with too many unknowns is rejected before decoding.
    std::array<uint8_t, kFunctionInfoBits> bits{};
    int32_t unknown = 0;
    for (size_t i = 0; i < 17; ++i) {
        bits[i] = first[i] == 2 ? 0 : first[i];
        bits[17 + i] = second[i] == 2 ? 0 : second[i];
        unknown += (first[i] == 2 ? 1 : 0) + (second[i] == 2 ? 1 : 0);
    }
    if (unknown > kMostUnknown)
        return false;
    if (HanXinDecodeFunctionInfo(bits.data(), info) != 0)
        return false;
    // Decoding does not range-check the version, so a corrected word naming, say, version 0 or 90
    // is still rejected here.
    return info.version >= kMinVersion && info.version <= kMaxVersion;
}

}  // namespace

std::optional<HanXinFunctionInfo> HanXinReadFunctionInfo(const BinaryImage& image,
                                                         const HanXinCandidate& c)
{
    // A corner counts only when the candidate has it and it lies inside the image.
    auto inside = [&](int32_t i) {
        return c.HasCorner(i) && image.Contains(c.corners[size_t(i)].x, c.corners[size_t(i)].y);
    };
    // Every pairing needs an A half (corner 0 or 2) and a B half (corner 1 or 3); for example,
    // corners 0 and 2 alone can form no pairing.
    if (!(inside(0) || inside(2)) || !(inside(1) || inside(3)))
        return std::nullopt;
    // Between two neighbouring inside corners the side must have been measured, otherwise the
    // candidate is dropped.
    for (int32_t i = 0; i < 4; ++i)
        if (inside(i) && inside((i + 1) % 4) && !c.sides[size_t(i)].Measured())
            return std::nullopt;

    std::array<std::array<uint8_t, 17>, 4> halves;
    HanXinFunctionInfo info;
    // Each pairing is tried as soon as both of its halves have been read, so the earliest pairing
    // that decodes returns without reading the remaining corners.
    for (int32_t corner = 0; corner < 4; ++corner) {
        ReadFunctionHalf(image, c, corner, halves[size_t(corner)]);
        const auto& a1 = halves[0];
        const auto& b1 = halves[1];
        const auto& a2 = halves[2];
        const auto& b2 = halves[3];
        switch (corner) {
        case 1:
            if (TryPairing(a1, b1, info))
                return info;
            break;
        case 2:
            if (TryPairing(a2, b1, info))
                return info;
            break;
        case 3:
            if (TryPairing(a1, b2, info) || TryPairing(a2, b2, info))
                return info;
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

// A stride below the width is taken as the width.
HanXinImageReader::HanXinImageReader(uint8_t* pixels, int32_t width, int32_t height, int32_t stride)
    : pixels_(pixels), width_(width), height_(height), stride_(std::max(stride, width))
{}

int32_t HanXinImageReader::Read()
{
    // The previous Read's results are cleared so the accessors describe only this frame.
    centres_.clear();
    candidates_.clear();
    text_.clear();
    const common::GreyRegion region{pixels_, width_, height_, stride_};
    // The block arguments are a sixteenth of each dimension, e.g. 40 and 30 for 640 x 480; after
    // this the same pixels are viewed as a binary image.
    if (int32_t code = common::BinarizeByBlocks(region, width_ / 16, height_ / 16, kDark, kLight);
        code != common::kOk)
        return code;
    const BinaryImage image{pixels_, width_, height_, stride_};
    HanXinFinderScanner scanner(image);
    if (scanner.Locate(centres_) <= 0)
        return kDecodeNothing;
    std::vector<common::Point> combined = centres_;
    // Indices are stable-sorted by weight, descending, so ties keep scan order; centres_ still
    // holds every centre for FinderCentres.
    if (combined.size() > kMostCentres) {
        // The centres whose blobs gathered the most scan hits.
        std::vector<size_t> order(centres_.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        const std::vector<int32_t>& weights = scanner.Weights();
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return weights[a] > weights[b]; });
        combined.clear();
        for (size_t i = 0; i < kMostCentres; ++i)
            combined.push_back(centres_[order[i]]);
    }
    if (HanXinFormCandidates(image, combined, candidates_) <= 0)
        return kDecodeNothing;
    // The first candidate that decodes ends the search, leaving its text in text_.
    for (const HanXinCandidate& candidate : candidates_)
        if (DecodeCandidate(image, candidate))
            return kDecodeOk;
    return kDecodeNothing;
}

bool HanXinImageReader::DecodeCandidate(const BinaryImage& image, const HanXinCandidate& candidate)
{
    const std::optional<HanXinFunctionInfo> info = HanXinReadFunctionInfo(image, candidate);
    if (!info)
        return false;
    const HanXinVersionEntry entry = HanXinLookupVersion(info->version, info->level);
    const HanXinAlignment alignment{entry.size, entry.r, entry.k, entry.m};
    std::vector<common::Point> map;
    std::vector<uint8_t> grid;
    // With m of zero there are no alignment anchors and sampling ignores the start, so only
    // UpperRight is tried.
    for (HanXinMapStart start :
         {HanXinMapStart::UpperRight, HanXinMapStart::LowerLeft, HanXinMapStart::WholeSymbol}) {
        if (entry.m == 0 && start != HanXinMapStart::UpperRight)
            break;
        // A failed mapping or an undecodable grid moves on to the next start.
        if (!HanXinMapAndSample(image, candidate, alignment, start, map, grid))
            continue;
        HanXinSymbolDecoder decoder(entry, info->mask, grid.data(), entry.size);
        if (decoder.Decode() == 0) {
            text_ = decoder.Text();
            return true;
        }
    }
    return false;
}

int32_t HanXinDecodeImage(void*, void*, GrayImage* image, DecodeResult** results, int32_t* count)
{
    if (int32_t code = detail::CheckImageCall(image, results); code != kDecodeOk)
        return code;
    *results = nullptr;
    std::string text;
    // Only std::bad_alloc is caught; the text is copied out before the reader that owns it goes
    // out of scope.
    try {
        HanXinImageReader reader(image->pixels, image->width, image->height, image->stride);
        if (int32_t code = reader.Read(); code != kDecodeOk)
            return code;
        text = reader.Text();
    } catch (const std::bad_alloc&) {
        return kDecodeNoMemory;
    }
    // The image is tagged and count set only after the result record is made.
    if (int32_t code = detail::MakeSingleResult(reinterpret_cast<const uint8_t*>(text.data()),
                                                text.size(), kSymbologyHanXin, results);
        code != kDecodeOk)
        return code;
    image->symbologyId = kSymbologyHanXin;
    if (count != nullptr)
        *count = 1;
    return kDecodeOk;
}

}  // namespace marlox::kestrin::hanxin
