/*
 * Exposes the DataMatrix reader through a constant descriptor of function pointers, which
 * DataMatrix2D_Decoder returns. A process-wide options record, guarded by a mutex, holds the
 * default time limit: DataMatrixDefaultOptions copies it out and DataMatrixSetDefaultOptions
 * replaces it. DataMatrixDecodeImage checks the options and the image, runs the reader under a
 * deadline, and builds result records that DataMatrixFreeResults releases.
 */
#include "scanner/decode/datamatrix/DataMatrixDecoder.h"

#include "scanner/decode/DecoderSupport.h"
#include "scanner/decode/datamatrix/DataMatrixReader.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>

namespace marlox::kestrin {
namespace {

struct DataMatrixDefaults {
    std::mutex lock;
    DataMatrixDecodeOptions options{kDataMatrixOptionsTag, kDataMatrixDefaultTimeLimitMs};
};

// A function-local static built on first use, so every call shares one record that starts with the
// tag and kDataMatrixDefaultTimeLimitMs.
DataMatrixDefaults& Defaults()
{
    static DataMatrixDefaults defaults;
    return defaults;
}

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
    // The record is copied out and checked before the lock is taken, so a rejected record leaves
    // the defaults as they were.
    DataMatrixDecodeOptions wanted;
    std::memcpy(&wanted, options, sizeof wanted);
    if (wanted.timeLimitMs < 1)
        return kDecodeOutOfRange;
    auto& defaults = Defaults();
    std::lock_guard guard(defaults.lock);
    defaults.options = wanted;
    return kDecodeOk;
}

// Returns the constant 1 as a non-null handle. The argument is ignored, and
// DataMatrixDestroyDecoder has nothing to release.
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
    // The caller's options, when given, apply to this call only. They pass the same time-limit
    // check as DataMatrixSetDefaultOptions.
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
    // Stride times height, taken in 64 bits, bounds the bytes the rows span. A larger image is
    // refused before any reading starts.
    if (int64_t{image->stride} * image->height > kDataMatrixMaxPixels)
        return kDecodeOutOfRange;
    // An image too small for the smallest symbol is reported as nothing found, not as an error.
    if (image->width < kDataMatrixMinSide || image->height < kDataMatrixMinSide)
        return kDecodeNothing;

    // A caller without a count address can take one record only.
    std::vector<std::vector<uint8_t>> texts;
    try {
        // The deadline is fixed before the reader starts, so the reader's own cell measuring
        // counts against the limit.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
        for (auto& symbol : detail::ReadDataMatrixSymbols(image->pixels, image->width,
                                                          image->height, image->stride, deadline))
            if (count != nullptr || texts.empty())
                texts.push_back(std::move(symbol.text));
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported on its own; any other exception from the reader counts
        // as no symbol found.
        return kDecodeNoMemory;
    } catch (...) {
        return kDecodeNothing;
    }
    if (texts.empty())
        return kDecodeNothing;
    // image->symbologyId and *count are written only after the results are built, so a failing
    // call leaves both untouched.
    if (int32_t code = detail::MakeResults(texts, kSymbologyDataMatrix, results); code != kDecodeOk)
        return code;
    image->symbologyId = kSymbologyDataMatrix;
    if (count != nullptr)
        *count = static_cast<int32_t>(texts.size());
    return kDecodeOk;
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
