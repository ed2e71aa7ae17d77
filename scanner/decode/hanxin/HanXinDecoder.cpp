// Han Xin decoder plug-in: the descriptor and its entries. The grid entry reads the function
// information at its fixed places and decodes the symbol; the image entry does not locate
// symbols in frames yet and reports that none was decoded.
#include "scanner/decode/DecoderApi.h"
#include "scanner/decode/DecoderSupport.h"
#include "scanner/decode/hanxin/HanXinFunctionInfo.h"
#include "scanner/decode/hanxin/HanXinSymbolDecoder.h"
#include "scanner/decode/hanxin/HanXinTables.h"

#include <string>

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
    if (grid->width <= 0 || grid->height <= 0)
        return kDecodeOutOfRange;
    *results = nullptr;
    if (grid->width != grid->height || grid->width < hanxin::kMinSize || grid->modules == nullptr)
        return kDecodeOutOfRange;

    hanxin::HanXinFunctionInfo info;
    if (hanxin::HanXinReadGridFunctionInfo(grid->modules, grid->width, info) != 0)
        return kDecodeNothing;
    if (info.version < hanxin::kMinVersion || info.version > hanxin::kMaxVersion)
        return kDecodeNothing;
    const hanxin::HanXinVersionEntry entry = hanxin::HanXinLookupVersion(info.version, info.level);
    // A grid of another size than its version's cannot hold that version's modules.
    if (grid->width != entry.size)
        return kDecodeNothing;
    hanxin::HanXinSymbolDecoder decoder(entry, info.mask, grid->modules, grid->width);
    if (int32_t code = decoder.Decode(); code != 0)
        return code;
    const std::string& text = decoder.Text();
    if (int32_t code = detail::MakeSingleResult(reinterpret_cast<const uint8_t*>(text.data()),
                                                text.size(), kSymbologyHanXin, results);
        code != kDecodeOk)
        return code;
    grid->symbologyId = kSymbologyHanXin;
    return kDecodeOk;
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
