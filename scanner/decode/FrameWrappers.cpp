/*
 * Connects the public per-frame calls to the decoders. Each wrapper fills in its decoder's options
 * record and hands it to RunFrameDecoder. RunFrameDecoder creates a handle, wraps the frame as a
 * GrayImage whose stride equals its width, and decodes it. On success it copies the first result's
 * text out and frees the results, then destroys the handle. No handle or result array lives past a
 * single call.
 */
#include "scanner/decode/FrameWrappers.h"

#include "scanner/decode/DecoderApi.h"

#include <cstdlib>
#include <cstring>

namespace marlox::kestrin {
namespace {

// Copies the first result's text for the caller; a record that does not check out hands nothing.
void HandOutFirstText(const DecodeResult& first, char** text)
{
    // Leaves *text as it was when the caller gave no slot, when the record's tag is wrong, or when
    // it has no bytes.
    if (text == nullptr || first.tag != kDecodeResultTag || first.text == nullptr ||
        first.length < 0)
        return;
    auto length = static_cast<size_t>(first.length);
    // One extra byte for the terminator. A failed allocation only means no text is handed out; the
    // decode still counts as a success.
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr)
        return;
    std::memcpy(copy, first.text, length);
    copy[length] = '\0';
    *text = copy;
}

int RunFrameDecoder(const DecoderDescriptor* decoder, void* options, uint8_t* pixels, int32_t width,
                    int32_t height, char** text)
{
    // A missing or mistagged descriptor, or one without create or decodeImage, makes the call fail
    // without touching the frame.
    if (decoder == nullptr || decoder->tag != kDescriptorTag || decoder->create == nullptr ||
        decoder->decodeImage == nullptr)
        return 0;
    void* handle = decoder->create(0);
    if (handle == nullptr)
        return 0;

    GrayImage image{kGrayImageTag, kPixelFormatGray8, 0, width, width, height, pixels};
    DecodeResult* results = nullptr;
    // No count pointer is passed, so only results[0] is read and freed.
    int32_t code = decoder->decodeImage(handle, options, &image, &results, nullptr);
    if (code >= 0 && results != nullptr) {
        HandOutFirstText(results[0], text);
        if (decoder->freeResults != nullptr)
            decoder->freeResults(results, 1);
    }
    // The handle is destroyed on both success and failure, after the results have been freed.
    if (decoder->destroy != nullptr)
        decoder->destroy(handle);
    // Success depends only on the code, so a decode with code 0 or above and no results still
    // returns 1.
    return code >= 0 ? 1 : 0;
}

}  // namespace

int DecodeBarcodeFrame(uint8_t* pixels, int32_t width, int32_t height, char** text)
{
    // Every symbology on, Codabar included; checks and full ASCII off.
    LinearDecodeOptions options{kLinearOptionsTag, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0};
    return RunFrameDecoder(Barcode1D_Decoder(), &options, pixels, width, height, text);
}

int DecodeQrFrame(uint8_t* pixels, int32_t width, int32_t height, char** text)
{
    // Value-initialised, so structured append and restart are off and the output fields start at
    // zero.
    QrDecodeOptions options{};
    options.tag = kQrOptionsTag;
    return RunFrameDecoder(QRCode2D_Decoder(), &options, pixels, width, height, text);
}

int DecodeHanXinFrame(uint8_t* pixels, int32_t width, int32_t height, char** text)
{
    HanXinDecodeOptions options{kHanXinOptionsTag};
    return RunFrameDecoder(HanXin2D_Decoder(), &options, pixels, width, height, text);
}

int DecodeDataMatrixFrame(uint8_t* pixels, int32_t width, int32_t height, char** text)
{
    // No options record is passed.
    return RunFrameDecoder(DataMatrix2D_Decoder(), nullptr, pixels, width, height, text);
}

int DecodeDataMatrixFrameWithin(int32_t timeLimitMs, uint8_t* pixels, int32_t width, int32_t height,
                                char** text)
{
    // The caller's limit is passed on unchanged.
    DataMatrixDecodeOptions options{kDataMatrixOptionsTag, timeLimitMs};
    return RunFrameDecoder(DataMatrix2D_Decoder(), &options, pixels, width, height, text);
}

}  // namespace marlox::kestrin
