// 1-D decoder plug-in. The scan-line reader itself is not built yet: the entry points check their
// records and keep the options exactly as the finished decoder will and report that no symbol
// was decoded, so the frame path already calls 1-D decoding through its final interface.
#include "scanner/decode/DecoderApi.h"
#include "scanner/decode/DecoderSupport.h"

#include <cstring>
#include <mutex>

namespace marlox::kestrin {
namespace {

// The decoder's process-wide default options, guarded because any thread may change them.
struct LinearDefaults {
    std::mutex lock;
    LinearDecodeOptions options{kLinearOptionsTag, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0};
};

LinearDefaults& Defaults()
{
    static LinearDefaults defaults;
    return defaults;
}

const char* BarcodeSymbologyName(int32_t)
{
    return nullptr;
}

int32_t BarcodeDefaultOptions(void* options)
{
    if (int32_t code = detail::CheckOptionsTag(options, kLinearOptionsTag); code != kDecodeOk)
        return code;
    auto& defaults = Defaults();
    std::lock_guard guard(defaults.lock);
    std::memcpy(options, &defaults.options, sizeof defaults.options);
    return kDecodeOk;
}

int32_t BarcodeSetDefaultOptions(void* options)
{
    if (int32_t code = detail::CheckOptionsTag(options, kLinearOptionsTag); code != kDecodeOk)
        return code;
    auto& defaults = Defaults();
    std::lock_guard guard(defaults.lock);
    std::memcpy(&defaults.options, options, sizeof defaults.options);
    return kDecodeOk;
}

void* BarcodeCreateDecoder(int32_t)
{
    return reinterpret_cast<void*>(uintptr_t{1});
}

int32_t BarcodeDestroyDecoder(void*)
{
    return kDecodeOk;
}

int32_t BarcodeDecodeImage(void*, void* options, GrayImage* image, DecodeResult** results, int32_t*)
{
    if (options != nullptr) {
        if (int32_t code = detail::CheckOptionsTag(options, kLinearOptionsTag); code != kDecodeOk)
            return code;
    }
    if (int32_t code = detail::CheckImageCall(image, results); code != kDecodeOk)
        return code;
    return kLinearNothing;
}

int32_t BarcodeFreeResults(DecodeResult* results, int32_t count)
{
    return detail::FreeDecodeResults(results, count);
}

constexpr DecoderDescriptor kBarcodeDescriptor{
    kDescriptorTag,
    2,
    2,
    2,
    kSymbologyLinear,
    BarcodeSymbologyName,
    BarcodeDefaultOptions,
    BarcodeSetDefaultOptions,
    BarcodeCreateDecoder,
    BarcodeDestroyDecoder,
    nullptr,
    BarcodeDecodeImage,
    BarcodeFreeResults,
    nullptr,
};

}  // namespace

const DecoderDescriptor* Barcode1D_Decoder()
{
    return &kBarcodeDescriptor;
}

}  // namespace marlox::kestrin
