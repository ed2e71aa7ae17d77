#include "scanner/decode/datamatrix/DataMatrixDecoder.h"

#include "scanner/decode/DecoderSupport.h"

#include <dmtx.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace marlox::kestrin {
namespace {

struct DataMatrixDefaults {
    std::mutex lock;
    DataMatrixDecodeOptions options{kDataMatrixOptionsTag, kDataMatrixDefaultTimeLimitMs};
};

DataMatrixDefaults& Defaults()
{
    static DataMatrixDefaults defaults;
    return defaults;
}

// Owning handles of the libdmtx objects; each destroy call takes the address of the pointer.
struct ImageCloser {
    void operator()(DmtxImage* p) const { dmtxImageDestroy(&p); }
};
struct DecodeCloser {
    void operator()(DmtxDecode* p) const { dmtxDecodeDestroy(&p); }
};
struct RegionCloser {
    void operator()(DmtxRegion* p) const { dmtxRegionDestroy(&p); }
};
struct MessageCloser {
    void operator()(DmtxMessage* p) const { dmtxMessageDestroy(&p); }
};
using ImagePtr = std::unique_ptr<DmtxImage, ImageCloser>;
using DecodePtr = std::unique_ptr<DmtxDecode, DecodeCloser>;
using RegionPtr = std::unique_ptr<DmtxRegion, RegionCloser>;
using MessagePtr = std::unique_ptr<DmtxMessage, MessageCloser>;

const char* DataMatrixSymbologyName(int32_t symbologyId)
{
    return symbologyId == kSymbologyDataMatrix ? "DATA MATRIX" : nullptr;
}

int32_t DataMatrixDefaultOptions(void* options)
{
    if (int32_t code = detail::CheckOptionsTag(options, kDataMatrixOptionsTag); code != kDecodeOk)
        return code;
    auto& defaults = Defaults();
    std::lock_guard guard(defaults.lock);
    std::memcpy(options, &defaults.options, sizeof defaults.options);
    return kDecodeOk;
}

int32_t DataMatrixSetDefaultOptions(void* options)
{
    if (int32_t code = detail::CheckOptionsTag(options, kDataMatrixOptionsTag); code != kDecodeOk)
        return code;
    DataMatrixDecodeOptions wanted;
    std::memcpy(&wanted, options, sizeof wanted);
    if (wanted.timeLimitMs < 1)
        return kDecodeOutOfRange;
    auto& defaults = Defaults();
    std::lock_guard guard(defaults.lock);
    defaults.options = wanted;
    return kDecodeOk;
}

void* DataMatrixCreateDecoder(int32_t)
{
    // The decoder keeps no state per handle.
    return reinterpret_cast<void*>(uintptr_t{1});
}

int32_t DataMatrixDestroyDecoder(void*)
{
    return kDecodeOk;
}

int32_t DataMatrixDecodeImage(void*, void* options, GrayImage* image, DecodeResult** results,
                              int32_t* count)
{
    int32_t timeLimitMs = 0;
    if (options != nullptr) {
        if (int32_t code = detail::CheckOptionsTag(options, kDataMatrixOptionsTag);
            code != kDecodeOk)
            return code;
        DataMatrixDecodeOptions given;
        std::memcpy(&given, options, sizeof given);
        if (given.timeLimitMs < 1)
            return kDecodeOutOfRange;
        timeLimitMs = given.timeLimitMs;
    } else {
        auto& defaults = Defaults();
        std::lock_guard guard(defaults.lock);
        timeLimitMs = defaults.options.timeLimitMs;
    }
    if (int32_t code = detail::CheckImageCall(image, results); code != kDecodeOk)
        return code;
    if (int64_t{image->stride} * image->height > kDataMatrixMaxPixels)
        return kDecodeOutOfRange;
    if (image->width < kDataMatrixMinSide || image->height < kDataMatrixMinSide)
        return kDecodeNothing;

    ImagePtr dmImage(dmtxImageCreate(image->pixels, image->width, image->height, DmtxPack8bppK));
    if (!dmImage)
        return kDecodeNoMemory;
    if (image->stride > image->width)
        dmtxImageSetProp(dmImage.get(), DmtxPropRowPadBytes, image->stride - image->width);
    DecodePtr decoder(dmtxDecodeCreate(dmImage.get(), 1));
    if (!decoder)
        return kDecodeNoMemory;

    DmtxTime deadline = dmtxTimeAdd(dmtxTimeNow(), timeLimitMs);
    // Every candidate region is tried until one decodes or the search runs out of time.
    while (RegionPtr region{dmtxRegionFindNext(decoder.get(), &deadline)}) {
        MessagePtr message(dmtxDecodeMatrixRegion(decoder.get(), region.get(), DmtxUndefined));
        if (!message || message->outputIdx < 0)
            continue;
        int32_t code =
            detail::MakeSingleResult(message->output, static_cast<size_t>(message->outputIdx),
                                     kSymbologyDataMatrix, results);
        if (code != kDecodeOk)
            return code;
        image->symbologyId = kSymbologyDataMatrix;
        if (count != nullptr)
            *count = 1;
        return kDecodeOk;
    }
    return kDecodeNothing;
}

int32_t DataMatrixFreeResults(DecodeResult* results, int32_t count)
{
    return detail::FreeDecodeResults(results, count);
}

constexpr DecoderDescriptor kDataMatrixDescriptor{
    kDescriptorTag,
    3,
    1,
    0,
    kSymbologyDataMatrix,
    DataMatrixSymbologyName,
    DataMatrixDefaultOptions,
    DataMatrixSetDefaultOptions,
    DataMatrixCreateDecoder,
    DataMatrixDestroyDecoder,
    nullptr,
    DataMatrixDecodeImage,
    DataMatrixFreeResults,
    nullptr,
};

}  // namespace

const DecoderDescriptor* DataMatrix2D_Decoder()
{
    return &kDataMatrixDescriptor;
}

}  // namespace marlox::kestrin
