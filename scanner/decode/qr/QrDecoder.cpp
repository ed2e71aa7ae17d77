// QR decoder plug-in: the descriptor, the decoder context that collects structured-append
// sequences across calls, and the decode-image entry.
#include "scanner/decode/DecoderApi.h"
#include "scanner/decode/DecoderSupport.h"
#include "scanner/decode/qr/QrReader.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace marlox::kestrin {
namespace {

constexpr uint32_t kQrContextTag = 0xBC0A2431;
constexpr int32_t kMaxSequence = 16;

// Structured-append codes of the decode-image entry.
constexpr int32_t kQrPartStored = 100;
constexpr int32_t kQrPartForeign = 102;
constexpr int32_t kQrOtherSymbol = 103;
constexpr int32_t kQrPartRepeated = 105;

// Finder candidates of the most recent search in the process (last writer wins).
std::atomic<int32_t> g_lastFinderCandidates{0};

// A picture with neither side above this many pixels that reads nothing is read once more at
// twice its size: a symbol drawn at one pixel a module (a small crop) has finder rings one pixel
// wide, which the binariser and the run scans cannot tell from noise.
constexpr int32_t kQrUpscaleMaxSide = 320;
// ... and only when its own search found fewer finder candidates than a symbol has finders.
constexpr int32_t kQrUpscaleMaxCandidates = 3;

// The picture at twice its width and height, each pixel repeated.
std::vector<uint8_t> Doubled(const GrayImage& image)
{
    const size_t width = size_t(image.width);
    std::vector<uint8_t> out(4 * width * size_t(image.height));
    for (size_t y = 0; y < size_t(image.height); ++y) {
        const uint8_t* row = image.pixels + y * size_t(image.stride);
        uint8_t* top = out.data() + 2 * y * 2 * width;
        for (size_t x = 0; x < width; ++x)
            top[2 * x] = top[2 * x + 1] = row[x];
        std::memcpy(top + 2 * width, top, 2 * width);
    }
    return out;
}

// A picture with neither side above kQrUpscaleMaxSide that reads nothing is also read with a
// light border of kQrBorderShare of its larger side around it: a symbol cropped at its own edge
// has no quiet zone, and the binariser's blocks at the picture's edge take its dark finders for
// the background.
constexpr int32_t kQrBorderShare = 8;

// The picture inside a border of `border` pixels at its brightest level.
std::vector<uint8_t> Bordered(const GrayImage& image, int32_t border)
{
    const size_t width = size_t(image.width), height = size_t(image.height);
    const size_t outWidth = width + 2 * size_t(border);
    uint8_t brightest = 0;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = image.pixels + y * size_t(image.stride);
        for (size_t x = 0; x < width; ++x)
            brightest = std::max(brightest, row[x]);
    }
    std::vector<uint8_t> out(outWidth * (height + 2 * size_t(border)), brightest);
    for (size_t y = 0; y < height; ++y)
        std::memcpy(out.data() + (y + size_t(border)) * outWidth + size_t(border),
                    image.pixels + y * size_t(image.stride), width);
    return out;
}

const QrDecodeOptions kDefaultOptions{kQrOptionsTag, 0, 0, 0, 0, {}};

// Kept between calls: the parts of one structured-append sequence.
struct QrDecoderContext {
    uint32_t tag = kQrContextTag;
    bool started = false;
    bool present[kMaxSequence] = {};
    std::string parts[kMaxSequence];
    int32_t total = 0;
    uint8_t parity = 0;

    void Reset()
    {
        started = false;
        total = 0;
        parity = 0;
        for (int32_t i = 0; i < kMaxSequence; ++i) {
            present[i] = false;
            std::string().swap(parts[i]);
        }
    }
    bool Complete() const
    {
        for (int32_t i = 0; i < total; ++i)
            if (!present[i])
                return false;
        return true;
    }
    // Stores one part: 0 when the sequence is then complete, 100 stored, 102 not of this
    // sequence, 105 a position already held.
    int32_t Merge(const qr::QrDecoded& symbol)
    {
        const qr::StructuredAppendInfo& info = symbol.structuredAppend;
        if (!started) {
            total = info.total;
            parity = info.parity;
            started = true;
        }
        if (info.total != total || info.parity != parity || info.total > kMaxSequence ||
            info.position >= total)
            return kQrPartForeign;
        if (present[info.position])
            return kQrPartRepeated;
        parts[info.position] = symbol.text;
        present[info.position] = true;
        return Complete() ? kDecodeOk : kQrPartStored;
    }
    void Report(QrDecodeOptions& options, int32_t position) const
    {
        options.sequenceTotal = total;
        options.lastPosition = position;
        for (int32_t i = 0; i < kMaxSequence; ++i)
            options.present[i] = present[i] ? 1 : 0;
    }
};

const char* QrSymbologyName(int32_t symbologyId)
{
    return symbologyId == kSymbologyQr ? "QR CODE" : nullptr;
}

int32_t QrDefaultOptions(void* options)
{
    if (int32_t code = detail::CheckOptionsTag(options, kQrOptionsTag); code != kDecodeOk)
        return code;
    std::memcpy(options, &kDefaultOptions, sizeof kDefaultOptions);
    return kDecodeOk;
}

int32_t QrSetDefaultOptions(void*)
{
    return kDecodeNotOffered;
}

void* QrCreateDecoder(int32_t)
{
    return new (std::nothrow) QrDecoderContext;
}

int32_t QrDestroyDecoder(void* handle)
{
    auto* context = static_cast<QrDecoderContext*>(handle);
    if (context == nullptr || context->tag != kQrContextTag)
        return kDecodeOutOfRange;
    context->tag = 0;
    delete context;
    return kDecodeOk;
}

int32_t QrDecodeImage(void* handle, void* optionsRecord, GrayImage* image, DecodeResult** results,
                      int32_t* count)
{
    auto* context = static_cast<QrDecoderContext*>(handle);
    if (context == nullptr)
        return kDecodeNullAddress;
    if (context->tag != kQrContextTag)
        return kDecodeWrongTag;
    QrDecodeOptions scratch = kDefaultOptions;
    auto* options =
        optionsRecord != nullptr ? static_cast<QrDecodeOptions*>(optionsRecord) : &scratch;
    if (options->tag != kQrOptionsTag)
        return kDecodeWrongTag;
    if (int32_t code = detail::CheckImageCall(image, results); code != kDecodeOk)
        return code;
    const bool collect = options->structuredAppend != 0;
    if (!collect || options->restart != 0)
        context->Reset();
    *results = nullptr;

    qr::QrDecoded symbol;
    int32_t candidates = 0;
    int32_t read = qr::QrReadFrame(image->pixels, image->width, image->height, image->stride,
                                   symbol, candidates);
    const bool small = image->width <= kQrUpscaleMaxSide && image->height <= kQrUpscaleMaxSide;
    // Finders found at the picture's own size are not one pixel a module: doubling it would only
    // read the same symbol again at four times the cost.
    if (read < 1 && read != kDecodeNoMemory && small && candidates < kQrUpscaleMaxCandidates) {
        const std::vector<uint8_t> doubled = Doubled(*image);
        read = qr::QrReadFrame(doubled.data(), 2 * image->width, 2 * image->height,
                               2 * image->width, symbol, candidates);
    }
    if (read < 1 && read != kDecodeNoMemory && small) {
        const int32_t border = std::max(image->width, image->height) / kQrBorderShare + 1;
        const std::vector<uint8_t> bordered = Bordered(*image, border);
        const int32_t width = image->width + 2 * border;
        read = qr::QrReadFrame(bordered.data(), width, image->height + 2 * border, width, symbol,
                               candidates);
    }
    g_lastFinderCandidates.store(candidates);
    if (read < 1)
        return read == kDecodeNoMemory ? kDecodeNoMemory : kDecodeNothing;

    int32_t code = kDecodeOk;
    std::string text = symbol.text;
    if (collect && symbol.structuredAppend.present) {
        code = context->Merge(symbol);
        if (code == kDecodeOk) {
            text.clear();
            for (int32_t i = 0; i < context->total; ++i)
                text += context->parts[i];
            context->Reset();
        } else {
            if (code == kQrPartStored)
                options->restart = 0;
            context->Report(*options, symbol.structuredAppend.position);
            return code;
        }
    } else if (collect && context->started) {
        context->Report(*options, 0);
        code = kQrOtherSymbol;
    }
    if (int32_t made = detail::MakeSingleResult(reinterpret_cast<const uint8_t*>(text.data()),
                                                text.size(), kSymbologyQr, results);
        made != kDecodeOk)
        return made;
    if (count != nullptr)
        *count = 1;
    image->symbologyId = kSymbologyQr;
    return code;
}

int32_t QrFreeResults(DecodeResult* results, int32_t count)
{
    return detail::FreeDecodeResults(results, count);
}

int32_t QrHadFinderCandidates()
{
    return g_lastFinderCandidates.load() >= 2 ? 1 : 0;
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
