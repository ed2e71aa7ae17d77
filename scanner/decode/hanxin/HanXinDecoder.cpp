// Han Xin decoder plug-in. The symbol reader itself is not built yet: the entry points check their
// records exactly as the finished decoder will and report that no symbol was decoded, so the
// frame path already calls Han Xin decoding through its final interface.
#include "scanner/decode/DecoderApi.h"
#include "scanner/decode/DecoderSupport.h"

namespace marlox::kestrin {
namespace {

const char* HanXinSymbologyName(int32_t symbologyId)
{
    return symbologyId == kSymbologyHanXin ? "Chinese Information Code" : nullptr;
}

int32_t HanXinNoOptions(void*)
{
    return kDecodeNotOffered;
}

void* HanXinCreateDecoder(int32_t)
{
    // The decoder keeps no state per handle.
    return reinterpret_cast<void*>(uintptr_t{1});
}

int32_t HanXinDestroyDecoder(void*)
{
    return kDecodeOk;
}

int32_t HanXinDecodeGrid(void*, ModuleGrid* grid, DecodeResult** results)
{
    if (grid == nullptr || results == nullptr)
        return kDecodeNullAddress;
    if (grid->tag != kModuleGridTag)
        return kDecodeWrongTag;
    if (grid->format != kPixelFormatGray8)
        return kDecodeBadPixelFormat;
    if (grid->width <= 0 || grid->height <= 0 || grid->modules == nullptr)
        return kDecodeOutOfRange;
    return kDecodeNothing;
}

int32_t HanXinDecodeImage(void*, void*, GrayImage* image, DecodeResult** results, int32_t*)
{
    if (int32_t code = detail::CheckImageCall(image, results); code != kDecodeOk)
        return code;
    return kDecodeNothing;
}

int32_t HanXinFreeResults(DecodeResult* results, int32_t count)
{
    return detail::FreeDecodeResults(results, count);
}

constexpr DecoderDescriptor kHanXinDescriptor{
    kDescriptorTag,
    1,
    2,
    2,
    kSymbologyHanXin,
    HanXinSymbologyName,
    HanXinNoOptions,
    HanXinNoOptions,
    HanXinCreateDecoder,
    HanXinDestroyDecoder,
    HanXinDecodeGrid,
    HanXinDecodeImage,
    HanXinFreeResults,
    nullptr,
};

}  // namespace

const DecoderDescriptor* HanXin2D_Decoder()
{
    return &kHanXinDescriptor;
}

}  // namespace marlox::kestrin
