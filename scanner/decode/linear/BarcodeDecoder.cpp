// 1-D decoder plug-in: checks the records, applies the options of the call and reads the image
// with the scan-line engine.
#include "scanner/decode/DecoderApi.h"
#include "scanner/decode/DecoderSupport.h"
#include "scanner/decode/linear/LinearEngine.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace marlox::kestrin {
namespace {

using namespace linear;

// The decoder's process-wide default options, guarded because any thread may change them.
struct LinearDefaults {
    std::mutex lock;
    // The defaults start as the tag followed by fixed values; every copy made from them carries
    // the tag that CheckOptionsTag looks for.
    LinearDecodeOptions options{kLinearOptionsTag, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0};
};

LinearDefaults& Defaults()
{
    // A function-local static is built on the first call, and C++ makes that construction
    // thread-safe, so no caller can see it half built.
    static LinearDefaults defaults;
    return defaults;
}

LinearDecodeOptions CurrentDefaults()
{
    auto& defaults = Defaults();
    // The copy is taken under the lock, so a decode works on one consistent set of options even
    // while another thread replaces the defaults.
    std::lock_guard guard(defaults.lock);
    return defaults.options;
}

// The symbologies and flags of one decode; EAN-13 reads for either EAN-13 or UPC-A.
LinearSetup ApplyOptions(const LinearDecodeOptions& o)
{
    LinearSetup setup;
    for (const LinearSymbology& s : SymbologyTable()) {
        int32_t on = 0;
        switch (s.id) {
        case kCode128:
            on = o.code128;
            break;
        case kCode39:
            on = o.code39;
            break;
        case kCode93:
            on = o.code93;
            break;
        // UPC-A has no entry of its own here: it is read as EAN-13, and BarcodeDecodeImage later
        // keeps only EAN-13 texts with a leading 0 when UPC-A alone is wanted.
        case kEan13:
            on = o.ean13 | o.upcA;
            break;
        case kEan8:
            on = o.ean8;
            break;
        case kUpcE:
            on = o.upcE;
            break;
        case kInterleaved2of5:
            on = o.interleaved2of5;
            break;
        case kCodabar:
            on = o.codabar;
            break;
        default:
            break;
        }
        // Symbologies without a case stay off; `enabled` keeps the table's order.
        if (on != 0)
            setup.enabled.push_back(&s);
    }
    setup.flags.code39Check = o.code39CheckCharacter != 0;
    setup.flags.code39FullAscii = o.code39FullAscii != 0;
    setup.flags.interleavedCheck = o.interleaved2of5CheckDigit != 0;
    return setup;
}

const char* BarcodeSymbologyName(int32_t id)
{
    // These two ids are named here before the table is searched; any other id the table lacks
    // gives nullptr.
    if (id == kUpcA)
        return "UPC A";
    if (id == kEan128)
        return "EAN 128";
    const LinearSymbology* s = FindSymbology(id);
    return s != nullptr ? s->name : nullptr;
}

int32_t BarcodeDefaultOptions(void* options)
{
    if (int32_t code = detail::CheckOptionsTag(options, kLinearOptionsTag); code != kDecodeOk)
        return code;
    auto& defaults = Defaults();
    std::lock_guard guard(defaults.lock);
    // The whole struct is copied, so the caller's buffer must hold a full LinearDecodeOptions and
    // not just a tag.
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
    // The decoder keeps no state of its own: the handle is a constant non-null token, and
    // destroying it does nothing.
    return reinterpret_cast<void*>(uintptr_t{1});
}

int32_t BarcodeDestroyDecoder(void*)
{
    return kDecodeOk;
}

int32_t BarcodeDecodeImage(void*, void* options, GrayImage* image, DecodeResult** results, int32_t*)
{
    LinearDecodeOptions chosen{};
    if (options != nullptr) {
        if (int32_t code = detail::CheckOptionsTag(options, kLinearOptionsTag); code != kDecodeOk)
            return code;
        std::memcpy(&chosen, options, sizeof chosen);
    } else {
        // With no options given, the decode uses a snapshot of the process-wide defaults.
        chosen = CurrentDefaults();
    }
    if (int32_t code = detail::CheckImageCall(image, results); code != kDecodeOk)
        return code;

    const common::GreyRegion region{image->pixels, image->width, image->height, image->stride};
    const int32_t leastRange = LeastProfileRange(region);
    int32_t rangedOrientation = kNoScanDirection;
    const int32_t orientation = BarcodeOrientation(region, leastRange, &rangedOrientation);
    // A negative orientation means the test lines found too few elements either way, so there is
    // nothing to scan.
    if (orientation < 0)
        return kLinearNoScanDirection;
    LinearSetup setup = ApplyOptions(chosen);
    setup.leastRange = leastRange;
    // Counted on the lines that the scan takes, the test lines may point the other way: on a
    // frame of low contrast the sensor noise of bare lines outnumbers the bars.
    std::vector<int32_t> orientations{orientation};
    // The direction counted on lines of enough range is tried second, and only when it differs
    // from the first, so the direction from the full counts always goes first.
    if (rangedOrientation >= 0 && rangedOrientation != orientation)
        orientations.push_back(rangedOrientation);
    auto reading = ReadLinearSymbols(region, orientations, setup);
    if (!reading)
        return kLinearNothing;

    // UPC-A alone: an EAN-13 symbol counts only with a leading 0, reported without it.
    if (reading->symbologyId == kEan13 && chosen.upcA != 0 && chosen.ean13 == 0) {
        // For example, an EAN-13 text "0123456789012" is reported as the UPC-A text
        // "123456789012"; when EAN-13 is also enabled, the text is kept as read.
        if (reading->text.empty() || reading->text[0] != '0')
            return kLinearNothing;
        reading->text.erase(0, 1);
        reading->symbologyId = kUpcA;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(reading->text.data());
    if (int32_t code =
            detail::MakeSingleResult(bytes, reading->text.size(), reading->symbologyId, results);
        code != kDecodeOk)
        return code;
    // The image records the symbology only after the result has been built.
    image->symbologyId = reading->symbologyId;
    return kDecodeOk;
}

int32_t BarcodeFreeResults(DecodeResult* results, int32_t count)
{
    return detail::FreeDecodeResults(results, count);
}

// A constexpr table, so Barcode1D_Decoder hands out the same pointer on every call.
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
