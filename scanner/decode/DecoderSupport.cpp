/*
 * Holds the checks and the allocation that the decoders share behind DecoderDescriptor. A
 * decode-image entry calls CheckImageCall and CheckOptionsTag before it touches any data.
 * MakeResults builds a calloc'd array of records, and each record owns a malloc'd copy of its text
 * ending in a zero byte. FreeDecodeResults is the matching release: it checks every record before
 * it frees anything.
 */
#include "scanner/decode/DecoderSupport.h"

#include <cstdlib>
#include <cstring>

namespace marlox::kestrin::detail {

int32_t CheckImageCall(GrayImage* image, DecodeResult** results)
{
    // The null tests run before any field is read, and the checks follow the order of the error
    // codes in the header.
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
    // Writes into the caller's record, so the decoder then reads rows as at least `width` bytes
    // apart.
    if (image->stride < image->width)
        image->stride = image->width;
    return kDecodeOk;
}

int32_t CheckOptionsTag(const void* options, uint32_t tag)
{
    if (options == nullptr)
        return kDecodeNullAddress;
    uint32_t first = 0;
    // Copies the leading four bytes rather than casting, so that any options record type can come
    // in as void*.
    std::memcpy(&first, options, sizeof first);
    return first == tag ? kDecodeOk : kDecodeWrongTag;
}

int32_t MakeSingleResult(const uint8_t* text, size_t length, int32_t symbologyId,
                         DecodeResult** results)
{
    // Keeps room for the zero byte that is added later, so that `length` still fits in the int32
    // field.
    if (length > INT32_MAX - 1)
        return kDecodeOutOfRange;
    // A one-element array, so the single text goes through the same checks and allocation as
    // MakeResults.
    const std::vector<uint8_t> texts[] = {{text, text + length}};
    return MakeResults(texts, symbologyId, results);
}

int32_t MakeResults(std::span<const std::vector<uint8_t>> texts, int32_t symbologyId,
                    DecodeResult** results)
{
    if (texts.empty() || texts.size() > size_t{INT32_MAX})
        return kDecodeOutOfRange;
    for (const auto& text : texts)
        if (text.size() > INT32_MAX - 1)
            return kDecodeOutOfRange;
    // calloc zeroes each record, so extraData starts null and reserved is all zero.
    auto* records = static_cast<DecodeResult*>(std::calloc(texts.size(), sizeof(DecodeResult)));
    if (records == nullptr)
        return kDecodeNoMemory;
    for (size_t i = 0; i < texts.size(); ++i) {
        auto* copy = static_cast<uint8_t*>(std::malloc(texts[i].size() + 1));
        if (copy == nullptr) {
            // On a failed copy, frees the texts made so far and the array, and leaves *results
            // untouched.
            for (size_t j = 0; j < i; ++j)
                std::free(records[j].text);
            std::free(records);
            return kDecodeNoMemory;
        }
        if (!texts[i].empty())
            std::memcpy(copy, texts[i].data(), texts[i].size());
        copy[texts[i].size()] = 0;
        records[i].tag = kDecodeResultTag;
        records[i].recordVersion = kDecodeResultVersion;
        records[i].text = copy;
        records[i].length = static_cast<int32_t>(texts[i].size());
        records[i].symbologyId = symbologyId;
    }
    *results = records;
    return kDecodeOk;
}

int32_t FreeDecodeResults(DecodeResult* results, int32_t count)
{
    if (results == nullptr)
        return kDecodeOk;
    if (count < 1)
        return kDecodeOutOfRange;
    // Checks everything first and frees in a second pass, so a bad record at index 3 stops the
    // call before records 0 to 2 are freed.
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
