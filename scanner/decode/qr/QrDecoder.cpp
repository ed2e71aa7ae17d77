// QR decoder plug-in. The symbol reader itself is not built yet: the entry points check their
// records exactly as the finished decoder will and report that no symbol was decoded, so the
// frame path already calls QR decoding through its final interface.
#include "scanner/decode/DecoderApi.h"
#include "scanner/decode/DecoderSupport.h"

#include <cstring>

namespace marlox::kestrin {
namespace {

// Handle given out by the create entry; the destroy entry refuses anything else.
int g_qrHandleToken = 0;

const char* QrSymbologyName(int32_t symbologyId)
{
    return symbologyId == kSymbologyQr ? "QR CODE" : nullptr;
}

int32_t QrDefaultOptions(void* options)
{
    if (int32_t code = detail::CheckOptionsTag(options, kQrOptionsTag); code != kDecodeOk)
        return code;
    QrDecodeOptions defaults{};
    defaults.tag = kQrOptionsTag;
    std::memcpy(options, &defaults, sizeof defaults);
    return kDecodeOk;
}

int32_t QrSetDefaultOptions(void*)
{
    return kDecodeNotOffered;
}

void* QrCreateDecoder(int32_t)
{
    return &g_qrHandleToken;
}

int32_t QrDestroyDecoder(void* handle)
{
    if (handle == nullptr)
        return kDecodeNullAddress;
    return handle == &g_qrHandleToken ? kDecodeOk : kDecodeOutOfRange;
}

int32_t QrDecodeImage(void* handle, void* options, GrayImage* image, DecodeResult** results,
                      int32_t*)
{
    if (handle == nullptr)
        return kDecodeNullAddress;
    if (options != nullptr) {
        if (int32_t code = detail::CheckOptionsTag(options, kQrOptionsTag); code != kDecodeOk)
            return code;
    }
    if (int32_t code = detail::CheckImageCall(image, results); code != kDecodeOk)
        return code;
    return kDecodeNothing;
}

int32_t QrFreeResults(DecodeResult* results, int32_t count)
{
    return detail::FreeDecodeResults(results, count);
}

int32_t QrHadFinderCandidates()
{
    return 0;
}

constexpr DecoderDescriptor kQrDescriptor{
    kDescriptorTag,
    4,
    2,
    2,
    kSymbologyQr,
    QrSymbologyName,
    QrDefaultOptions,
    QrSetDefaultOptions,
    QrCreateDecoder,
    QrDestroyDecoder,
    nullptr,
    QrDecodeImage,
    QrFreeResults,
    QrHadFinderCandidates,
};

}  // namespace

const DecoderDescriptor* QRCode2D_Decoder()
{
    return &kQrDescriptor;
}

}  // namespace marlox::kestrin
