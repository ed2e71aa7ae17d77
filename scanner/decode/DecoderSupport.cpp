#include "scanner/decode/DecoderSupport.h"

#include <cstdlib>
#include <cstring>

namespace marlox::kestrin::detail {

int32_t CheckImageCall(GrayImage* image, DecodeResult** results)
{
    if (image == nullptr || results == nullptr)
        return kDecodeNullAddress;
    if (image->tag != kGrayImageTag)
        return kDecodeWrongTag;
    if (image->pixelFormat != kPixelFormatGray8)
        return kDecodeBadPixelFormat;
    if (image->width <= 0 || image->height <= 0)
        return kDecodeOutOfRange;
    if (image->pixels == nullptr)
        return kDecodeNullAddress;
    if (image->stride < image->width)
        image->stride = image->width;
    return kDecodeOk;
}

int32_t CheckOptionsTag(const void* options, uint32_t tag)
{
    if (options == nullptr)
        return kDecodeNullAddress;
    uint32_t first = 0;
    std::memcpy(&first, options, sizeof first);
    return first == tag ? kDecodeOk : kDecodeWrongTag;
}

int32_t MakeSingleResult(const uint8_t* text, size_t length, int32_t symbologyId,
                         DecodeResult** results)
{
    if (length > INT32_MAX - 1)
        return kDecodeOutOfRange;
    auto* record = static_cast<DecodeResult*>(std::calloc(1, sizeof(DecodeResult)));
    auto* copy = static_cast<uint8_t*>(std::malloc(length + 1));
    if (record == nullptr || copy == nullptr) {
        std::free(record);
        std::free(copy);
        return kDecodeNoMemory;
    }
    if (length > 0)
        std::memcpy(copy, text, length);
    copy[length] = 0;
    record->tag = kDecodeResultTag;
    record->recordVersion = kDecodeResultVersion;
    record->text = copy;
    record->length = static_cast<int32_t>(length);
    record->extraData = nullptr;
    record->symbologyId = symbologyId;
    *results = record;
    return kDecodeOk;
}

int32_t FreeDecodeResults(DecodeResult* results, int32_t count)
{
    if (results == nullptr)
        return kDecodeOk;
    if (count < 1)
        return kDecodeOutOfRange;
    for (int32_t i = 0; i < count; ++i) {
        if (results[i].tag != kDecodeResultTag)
            return kDecodeWrongTag;
        if (results[i].recordVersion != kDecodeResultVersion)
            return kDecodeOutOfRange;
    }
    for (int32_t i = 0; i < count; ++i) {
        std::free(results[i].text);
        std::free(results[i].extraData);
    }
    std::free(results);
    return kDecodeOk;
}

}  // namespace marlox::kestrin::detail
