// 1-D decoding on camera-like frames: our decoder beside zxing-cpp and ZBar, all three with the
// eight symbologies on (as the frame path reads), on the same frames in the same run.
//
// The corpus is made at start: zint symbols of the eight symbologies with random data drawn into
// 640 x 480 grey frames in distortion buckets, and frames without a symbol. Each benchmark decodes
// one bucket once and reports the decode rate, misreads (a text that is not the symbol's), and the
// CPU time per frame at p50 and p95; the frames without a symbol report false positives per 1000.
#include "BenchSupport.h"
#include "scanner/decode/FrameWrappers.h"
#include "tests/scanner/LinearSymbols.h"
#include "tests/scanner/QrSymbols.h"

// ZBar before zxing-cpp: a macro of zxing-cpp clashes with a class name in ZBar's C++ header.
#include <zbar.h>

#include <ZXing/ReadBarcode.h>
#include <benchmark/benchmark.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace marlox::kestrin;
using namespace marlox::kestrin::testing;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// Frames per bucket: 25, or the value of KESTRIN_BENCH_FRAMES for a longer hunt for misreads.
int FramesPerBucket()
{
    // Evaluated once, on the first call: a positive integer in KESTRIN_BENCH_FRAMES replaces 25,
    // while an unset, zero, negative or non-numeric value (atoi gives 0 for "abc") keeps 25.
    // Either number then passes through CorpusCount, so KESTRIN_BENCH_FRAMES=100 asks CorpusCount
    // for 100.
    static const int frames = [] {
        const char* value = std::getenv("KESTRIN_BENCH_FRAMES");
        return bench::CorpusCount(value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : 25);
    }();
    return frames;
}
// Symbol-free frames are shared by all symbologies, so these counts are per run, not per
// symbology; both also pass through CorpusCount.
constexpr int kEmptyFrames = 1000;
constexpr int kTexturedFrames = 200;

// Ties one symbology's zint number, used to draw it, to the zxing-cpp format and ZBar type that
// switch it on. A symbology's index in kSymbologies is the first half of its corpus key.
struct Symbology {
    const char* name;
    int zint;
    ZXing::BarcodeFormat zxing;
    zbar::zbar_symbol_type_t zbar;
};

// EAN13 and EAN8 share BARCODE_EANX; RandomData tells them apart by name and draws 12 or 7 digits.
const Symbology kSymbologies[] = {
    {"Code128", BARCODE_CODE128, ZXing::BarcodeFormat::Code128, zbar::ZBAR_CODE128},
    {"Code39", BARCODE_CODE39, ZXing::BarcodeFormat::Code39, zbar::ZBAR_CODE39},
    {"Code93", BARCODE_CODE93, ZXing::BarcodeFormat::Code93, zbar::ZBAR_CODE93},
    {"EAN13", BARCODE_EANX, ZXing::BarcodeFormat::EAN13, zbar::ZBAR_EAN13},
    {"EAN8", BARCODE_EANX, ZXing::BarcodeFormat::EAN8, zbar::ZBAR_EAN8},
    {"UPCE", BARCODE_UPCE, ZXing::BarcodeFormat::UPCE, zbar::ZBAR_UPCE},
    {"ITF", BARCODE_C25INTER, ZXing::BarcodeFormat::ITF, zbar::ZBAR_I25},
    {"Codabar", BARCODE_CODABAR, ZXing::BarcodeFormat::Codabar, zbar::ZBAR_CODABAR},
};

// Every bucket but Empty and Textured draws one symbol per frame. Those two hold no symbol and are
// stored under symbology -1.
enum class Bucket {
    Clean,
    Small,
    Rotated,
    Blur,
    Noise,
    Light,
    LowContrast,
    CurvedGlare,
    ShortTilted,
    Crinkled,
    OnePixelTurned,
    AtTheEdge,
    RetailPhoto,
    Empty,
    Textured
};
const std::vector<std::pair<Bucket, const char*>> kBuckets = {
    {Bucket::Clean, "clean"},
    {Bucket::Small, "module_1.5-2"},
    {Bucket::Rotated, "rotated"},
    {Bucket::Blur, "blur"},
    {Bucket::Noise, "noise"},
    {Bucket::Light, "uneven_light"},
    {Bucket::LowContrast, "low_contrast"},
    {Bucket::CurvedGlare, "curved_glare"},
    {Bucket::ShortTilted, "short_tilted"},
    {Bucket::Crinkled, "crinkled"},
    {Bucket::OnePixelTurned, "one_pixel_turned"},
    {Bucket::AtTheEdge, "at_the_edge"},
    {Bucket::RetailPhoto, "retail_photo"},
    {Bucket::Empty, "empty"},
    {Bucket::Textured, "textured"},
};

// Decides three things: whether the corpus loop draws symbols for a bucket, whether RegisterAll
// registers it per symbology, and which kind of report ReportTally gives.
bool WithoutSymbol(Bucket bucket)
{
    return bucket == Bucket::Empty || bucket == Bucket::Textured;
}

using Sample = bench::FrameSample;

// Random data for the symbology and the texts a reader may give back for it.
std::pair<std::string, std::vector<std::string>> RandomData(const Symbology& s,
                                                            std::mt19937& random)
{
    // An empty accepted list in the return value tells Corpus to accept zint's readable text
    // instead, which is used for EAN and UPC-E.
    const std::string digits = "0123456789";
    const std::string upper = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
    // Base length 4 to 14. Code 39 and Code 93 use length/2+2, giving 4 to 9 characters. ITF uses
    // 2*(length/2), an even count from 4 to 14.
    std::uniform_int_distribution<size_t> length(4, 14);
    std::string data;
    switch (s.zint) {
    case BARCODE_CODE128:
        data = bench::RandomText(random, upper + "abcdefghijklmnopqrstuvwxyz", length(random));
        // Both the bare text and its "]C0"-prefixed form are accepted.
        return {data, {data, "]C0" + data}};
    case BARCODE_CODE39:
    case BARCODE_CODE93:
        data = bench::RandomText(random, upper, length(random) / 2 + 2);
        return {data, {data}};
    case BARCODE_EANX:
        return {bench::RandomText(random, digits, std::string(s.name) == "EAN8" ? 7 : 12), {}};
    case BARCODE_UPCE:
        // A leading "0" and six random digits, seven characters in all.
        return {std::string("0").append(bench::RandomText(random, digits, 6)), {}};
    case BARCODE_C25INTER:
        data = bench::RandomText(random, digits, 2 * (length(random) / 2));
        return {data, {data}};
    default: {
        const std::string startStop = "ABCD";
        std::uniform_int_distribution<size_t> pick(0, 3);
        data = bench::RandomText(random, "0123456789-$:/.+", length(random) / 2 + 2);
        // Codabar gets random start and stop letters from ABCD; a reader may return the data with
        // or without them.
        std::string full = startStop[pick(random)] + data + startStop[pick(random)];
        return {full, {data, full}};
    }
    }
}

const std::map<std::pair<int, Bucket>, std::vector<Sample>>& Corpus()
{
    // Built once, on the first call, from the fixed seed 2026, so every run sees the same frames.
    // All draws come from one generator in a fixed order. Adding, removing or reordering a draw
    // therefore changes every later frame.
    static const auto corpus = [] {
        std::map<std::pair<int, Bucket>, std::vector<Sample>> out;
        std::mt19937 random(2026);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int k = 0; k < int(std::size(kSymbologies)); ++k) {
            const Symbology& s = kSymbologies[k];
            for (const auto& [bucket, name] : kBuckets) {
                if (WithoutSymbol(bucket))
                    continue;
                for (int i = 0; i < FramesPerBucket(); ++i) {
                    auto [data, accepted] = RandomData(s, random);
                    std::string readable;
                    GreyPicture modules;
                    // A short strip: bars 45 to 55 pixels tall at 2.5 pixels a module or more.
                    const int barHeight = bucket == Bucket::ShortTilted ? 18 : 50;
                    try {
                        modules = ZintLinear(s.zint, data, barHeight, 0, &readable);
                    } catch (const std::exception&) {
                        --i;
                        continue;
                    }
                    if (accepted.empty())
                        accepted = {readable};
                    // Defaults: modules of 2.5 to 4 pixels, and an angle within ±5 degrees.
                    double module = 2.5 + 1.5 * unit(random);
                    double angle = (unit(random) - 0.5) * 10;
                    if (bucket == Bucket::Small)
                        module = 1.5 + 0.5 * unit(random);
                    if (bucket == Bucket::OnePixelTurned) {
                        module = 1;
                        angle = 0;
                    }
                    if (bucket == Bucket::RetailPhoto)
                        module = 1.5 + 1.1 * unit(random);
                    if (bucket == Bucket::Rotated)
                        angle = (unit(random) < 0.5 ? 90 : 0) + (unit(random) - 0.5) * 60;
                    if (bucket == Bucket::ShortTilted) {
                        angle = (unit(random) < 0.5 ? -1 : 1) * (10 + 20 * unit(random));
                        // Scales the 18-module bars to 45 to 55 pixels. For example, 50/18 gives
                        // about 2.78 pixels a module.
                        module = (45 + 10 * unit(random)) / barHeight;
                    }
                    // Keep the symbol inside the frame.
                    const double fit =
                        0.9 * std::min(kWidth, kHeight + (std::abs(angle) < 45 ? 160 : 0)) /
                        (modules.width + 20);
                    module = std::min(module, fit);
                    GreyPicture grey = Frame(kWidth, kHeight);
                    // Half the drawn symbol length in pixels. It is used for edge placement, the
                    // highlight's extent and the curve.
                    const double halfLength = module * modules.width / 2;
                    // The centre is placed within ±30 pixels of the frame centre on each axis.
                    double cx = kWidth / 2 + (unit(random) - 0.5) * 60;
                    const double cy = kHeight / 2 + (unit(random) - 0.5) * 60;
                    if (bucket == Bucket::OnePixelTurned)
                        cx = std::round(cx) + (modules.width % 2 == 0 ? 0 : 0.5);  // whole pixels
                    if (bucket == Bucket::AtTheEdge) {
                        angle = 0;
                        // The centre sits one half-length from the left or right border, so the
                        // bars reach that border with no margin in the frame.
                        cx = unit(random) < 0.5 ? halfLength : kWidth - halfLength;
                    }
                    DrawSymbol(grey, modules, cx, cy, module, angle);
                    if (bucket == Bucket::OnePixelTurned)
                        grey = Turned(grey, 1 + int(unit(random) * 3));
                    if (bucket == Bucket::RetailPhoto) {
                        GaussianBlur(grey, 0.6 + 0.4 * unit(random));
                        Highlight(grey, 30 + int(30 * unit(random)), 150 + int(50 * unit(random)),
                                  0.4 + 0.2 * unit(random), halfLength / 2);
                    }
                    if (bucket == Bucket::CurvedGlare)
                        CurvedWithGlare(grey, {cx, cy, angle}, halfLength * (1.2 + unit(random)),
                                        halfLength * (unit(random) - 0.5),
                                        3 * module + 4 * module * unit(random));
                    if (bucket == Bucket::Crinkled)
                        Crinkle(grey, angle, module * (0.5 + unit(random)), uint32_t(random()));
                    QrPicture frame{grey.width, grey.height, grey.pixels};
                    if (bucket == Bucket::Blur)
                        BoxBlur(frame, 1 + int(unit(random) * 2));
                    if (bucket == Bucket::Noise)
                        AddNoise(frame, 8 + 10 * unit(random), random);
                    if (bucket == Bucket::Light)
                        UnevenLight(frame, 0.3 + 0.3 * unit(random));
                    if (bucket == Bucket::LowContrast) {
                        LowContrast(frame, 40 + int(unit(random) * 30));
                        AddNoise(frame, 2, random);
                    }
                    // These buckets add light noise after their geometric distortion.
                    if (bucket == Bucket::CurvedGlare || bucket == Bucket::ShortTilted ||
                        bucket == Bucket::Crinkled)
                        AddNoise(frame, 3, random);
                    out[{k, bucket}].push_back({std::move(frame), accepted});
                }
            }
        }
        // Backgrounds cycle through grey levels 120 to 239. Three frames in four get clutter, and
        // noise strength cycles from 1 to 9.
        std::vector<Sample>& empty = out[{-1, Bucket::Empty}];
        for (int i = 0; i < bench::CorpusCount(kEmptyFrames); ++i) {
            QrPicture frame = BlankFrame(kWidth, kHeight, uint8_t(120 + i % 120));
            if (i % 4 != 0)
                Clutter(frame, random);
            AddNoise(frame, 1 + i % 9, random);
            empty.push_back({std::move(frame), {}});
        }
        std::vector<Sample>& textured = out[{-1, Bucket::Textured}];
        for (int i = 0; i < bench::CorpusCount(kTexturedFrames); ++i) {
            // Texture kinds cycle with i, and the frame index is the seed, so each texture frame
            // is repeatable.
            GreyPicture texture = Texture(i % kTextureKinds, uint32_t(i));
            QrPicture frame{texture.width, texture.height, std::move(texture.pixels)};
            AddNoise(frame, 2 + i % 5, random);
            textured.push_back({std::move(frame), {}});
        }
        return out;
    }();
    return corpus;
}

using Reader = bench::FrameReader;

// Counts a text only when DecodeBarcodeFrame returns 1 and sets it, so at most one text per frame.
// std::free(nullptr) does nothing, so the free is unconditional.
std::vector<std::string> Kestrin(QrPicture& frame)
{
    char* text = nullptr;
    std::vector<std::string> out;
    if (DecodeBarcodeFrame(frame.pixels.data(), frame.width, frame.height, &text) == 1 && text)
        out.emplace_back(text);
    std::free(text);
    return out;
}

// ReadBarcode returns a single result, so this reader gives at most one text per frame.
std::vector<std::string> ZXingRead(QrPicture& frame, ZXing::BarcodeFormats formats)
{
    ZXing::DecodeHints hints;
    hints.setFormats(formats);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    ZXing::Result result = ZXing::ReadBarcode(
        {frame.pixels.data(), frame.width, frame.height, ZXing::ImageFormat::Lum}, hints);
    if (!result.isValid())
        return {};
    // 1-D texts are single-byte characters.
    std::string text;
    // Each wchar_t is narrowed to one char.
    for (wchar_t c : result.text())
        text.push_back(static_cast<char>(c));
    return {text};
}

std::vector<std::string> ZBarRead(QrPicture& frame, const std::vector<zbar::zbar_symbol_type_t>& on)
{
    zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
    // Turns every symbology off first, then turns on only the listed types.
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    for (zbar::zbar_symbol_type_t type : on)
        zbar::zbar_image_scanner_set_config(scanner, type, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_t* image = zbar::zbar_image_create();
    // Y800 is ZBar's 8-bit greyscale format, matching the frame's one byte per pixel. The null
    // cleanup handler leaves the frame's buffer to the frame.
    zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image, unsigned(frame.width), unsigned(frame.height));
    zbar::zbar_image_set_data(image, frame.pixels.data(), frame.pixels.size(), nullptr);
    std::vector<std::string> out;
    // Keeps every symbol ZBar found, so unlike the other two readers this one can return several
    // texts.
    if (zbar::zbar_scan_image(scanner, image) > 0) {
        for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(image); s;
             s = zbar::zbar_symbol_next(s))
            out.emplace_back(zbar::zbar_symbol_get_data(s), zbar::zbar_symbol_get_data_length(s));
    }
    zbar::zbar_image_destroy(image);
    zbar::zbar_image_scanner_destroy(scanner);
    return out;
}

void DecodeBucket(benchmark::State& state, Reader reader, int symbology, Bucket bucket)
{
    const bench::FrameTally tally =
        bench::DecodeFrames(state, Corpus().at({symbology, bucket}), reader);
    // Each misread is also printed, with the text it should have been, so one long run can show
    // what went wrong.
    for (const auto& [text, correct] : tally.misread)
        std::fprintf(stderr, "misread: \"%s\" for \"%s\"\n", text.c_str(), correct.c_str());
    bench::ReportTally(state, tally, WithoutSymbol(bucket));
}

void Register(const std::string& label, Reader reader, int symbology, Bucket bucket)
{
    benchmark::RegisterBenchmark(label.c_str(), DecodeBucket, reader, symbology, bucket)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

void RegisterAll()
{
    // Every 1-D symbology on for all three readers, as the frame path reads.
    ZXing::BarcodeFormats all;
    std::vector<zbar::zbar_symbol_type_t> allZbar;
    for (const Symbology& s : kSymbologies) {
        all |= s.zxing;
        allZbar.push_back(s.zbar);
    }
    for (int k = 0; k < int(std::size(kSymbologies)); ++k) {
        const Symbology& s = kSymbologies[k];
        for (const auto& [bucket, name] : kBuckets) {
            if (WithoutSymbol(bucket))
                continue;
            const std::string prefix = std::string("1D/") + s.name + "/" + name + "/";
            Register(prefix + "Kestrin", Kestrin, k, bucket);
            Register(
                prefix + "ZXing", [all](QrPicture& f) { return ZXingRead(f, all); }, k, bucket);
            Register(
                prefix + "ZBar", [allZbar](QrPicture& f) { return ZBarRead(f, allZbar); }, k,
                bucket);
        }
    }
    // Frames without a symbol.
    for (Bucket bucket : {Bucket::Empty, Bucket::Textured}) {
        const std::string prefix =
            std::string("1D/all/") + (bucket == Bucket::Empty ? "empty" : "textured") + "/";
        Register(prefix + "Kestrin", Kestrin, -1, bucket);
        Register(
            prefix + "ZXing", [all](QrPicture& f) { return ZXingRead(f, all); }, -1, bucket);
        Register(
            prefix + "ZBar", [allZbar](QrPicture& f) { return ZBarRead(f, allZbar); }, -1, bucket);
    }
    // What an idle scanner pays per frame: every decoder of the frame path.
    Register(
        "1D/all/empty/AllDecoders",
        [](QrPicture& f) {
            return bench::DecodeWithAllDecoders(f.pixels.data(), f.width, f.height);
        },
        -1, Bucket::Empty);
}

}  // namespace

int main(int argc, char** argv)
{
    // RegisterAll runs inside RunBenchmarks, and the first Corpus() call inside a benchmark builds
    // the whole corpus.
    return marlox::kestrin::bench::RunBenchmarks(argc, argv, RegisterAll);
}
