// QR decoding on camera-like frames: our decoder beside zxing-cpp (QR only, try-harder on and off)
// and ZBar, on the same frames in the same run.
//
// The corpus is made at start: symbols from libqrencode and zint (versions 1 to 40, every level
// and mask, numeric, alphanumeric, byte, kanji and Chinese text) drawn into 640 x 480 grey frames
// in distortion buckets, and frames without a symbol (blank or cluttered, and textured surfaces).
// Each benchmark decodes one bucket once and reports the decode rate, misreads (a text that is
// not the symbol's) and the CPU time per frame at p50 and p95; the frames without a symbol report
// false positives per 1000 frames.
#include "BenchSupport.h"
#include "scanner/decode/FrameWrappers.h"
#include "tests/scanner/LinearSymbols.h"
#include "tests/scanner/QrSymbols.h"

// ZBar before zxing-cpp: a macro of zxing-cpp clashes with a class name in ZBar's C++ header.
#include <zbar.h>

#include <ZXing/ReadBarcode.h>
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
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
constexpr int kFramesPerBucket = 60;
constexpr int kEmptyFrames = 1000;

// Data of one symbol: the bytes it carries and the forms a reader may give back.
struct Payload {
    QrModules symbol;
    std::vector<std::string> accepted;
};

// Symbol data in one of the modes, sized for the version.
Payload MakePayload(std::mt19937& random, int version, int level)
{
    const char* kChinese[] = {"签到", "会议", "嘉宾", "欢迎", "代表", "北京", "上海", "人员"};
    const char* kKanji[] = {"点", "茗", "日本", "東京", "会議", "受付"};
    std::uniform_int_distribution<int> mode(0, 5), mask(0, 7);
    int capacity = std::max(4, version * version * 2 + version * 10);  // bytes, roughly fits L..H
    std::uniform_int_distribution<int> fill(capacity / 8 + 1, capacity / 3 + 2);
    int length = std::min(fill(random), 600);
    Payload p;
    for (int attempt = 0; attempt < 8; ++attempt, length = std::max(1, length / 2)) {
        try {
            int m = mode(random);
            if (m <= 2) {
                // libqrencode with its own mode choice: digits, upper case, or mixed text.
                const std::string alphabets[] = {"0123456789",
                                                 "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:",
                                                 "abcdefghijklmnopqrstuvwxyz0123456789-_=&?/:."};
                std::string text =
                    bench::RandomText(random, alphabets[m], size_t(length * (m == 0 ? 2 : 1)));
                p.symbol = QrencodeQr(text, version, level - 1, false);
                p.accepted = {text};
            } else if (m == 3) {
                // Person numbers as the desk prints them: byte mode, as bytes.
                std::string text = "EMP" + bench::RandomText(random, "0123456789",
                                                             size_t(std::max(length - 3, 1)));
                p.symbol = QrencodeQr(text, version, level - 1, true);
                p.accepted = {text};
            } else if (m == 4) {
                std::string text;
                std::uniform_int_distribution<int> word(0, 7);
                for (int i = 0; i < std::max(1, length / 3); ++i)
                    text += kChinese[word(random)];
                ZintQrRequest request{text, version, level, mask(random)};
                p.symbol = ZintQr(request);  // UTF-8 bytes in byte mode
                p.accepted = {text};
            } else {
                std::string text;
                std::uniform_int_distribution<int> word(0, 5);
                for (int i = 0; i < std::max(1, length / 3); ++i)
                    text += kKanji[word(random)];
                ZintQrRequest request{text, version, level, mask(random), true};
                p.symbol = ZintQr(request);  // kanji mode: Shift JIS on the wire
                // Readers may give Shift JIS bytes (ours, zxing's raw bytes) or UTF-8 (ZBar).
                p.accepted = {text, bench::Recode(text, "SHIFT_JIS")};
            }
            if ((p.symbol.size - 17) / 4 >= version || version == 0)
                return p;
        } catch (const std::exception&) {
        }
    }
    p.symbol = QrencodeQr("FALLBACK", 1, 0, true);
    p.accepted = {"FALLBACK"};
    return p;
}

// A JPEG round trip at `quality`.
void JpegArtefacts(QrPicture& frame, int quality)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr error{};
    c.err = jpeg_std_error(&error);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(frame.width);
    c.image_height = JDIMENSION(frame.height);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = frame.pixels.data() + size_t(c.next_scanline) * frame.width;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);

    jpeg_decompress_struct d{};
    d.err = jpeg_std_error(&error);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, buffer, size);
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = frame.pixels.data() + size_t(d.output_scanline) * frame.width;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::free(buffer);
}

enum class Bucket {
    Clean,
    SmallModules,
    LargeModules,
    Rotation,
    Perspective,
    Blur,
    Noise,
    UnevenLight,
    LowContrast,
    Jpeg,
    PartialQuietZone,
    Inverted,
    Mirrored,
    Several,
    CroppedVersion1,
    SmallWavyCard,
    Empty,
    Textured,
};

const std::vector<std::pair<Bucket, const char*>> kBuckets = {
    {Bucket::Clean, "clean"},
    {Bucket::SmallModules, "modules_1.5-2.5px"},
    {Bucket::LargeModules, "modules_6-8px"},
    {Bucket::Rotation, "rotation"},
    {Bucket::Perspective, "perspective"},
    {Bucket::Blur, "blur"},
    {Bucket::Noise, "noise"},
    {Bucket::UnevenLight, "uneven_light"},
    {Bucket::LowContrast, "low_contrast"},
    {Bucket::Jpeg, "jpeg"},
    {Bucket::PartialQuietZone, "partial_quiet_zone"},
    {Bucket::Inverted, "inverted"},
    {Bucket::Mirrored, "mirrored"},
    {Bucket::Several, "several_symbols"},
    {Bucket::CroppedVersion1, "cropped_v1_no_quiet_zone"},
    {Bucket::SmallWavyCard, "wavy_card_240px"},
    {Bucket::Empty, "empty_and_cluttered"},
    {Bucket::Textured, "textured"},
};

// Draws one symbol of a random version that fits at the module size.
std::vector<std::string> DrawRandomSymbol(QrPicture& frame, std::mt19937& random, double moduleSize,
                                          QrDrawing drawing, int span)
{
    int largest = std::clamp(int((span / moduleSize - 8 - 17) / 4), 1, 40);
    std::uniform_int_distribution<int> versions(1, largest), levels(1, 4);
    int version = versions(random);
    Payload p = MakePayload(random, version, levels(random));
    drawing.moduleSize = moduleSize;
    DrawQr(frame, p.symbol, drawing);
    return p.accepted;
}

bench::FrameSample MakeSample(Bucket bucket, std::mt19937& random)
{
    std::uniform_real_distribution<double> unit(0, 1);
    auto between = [&](double lo, double hi) { return lo + (hi - lo) * unit(random); };
    bench::FrameSample s;
    uint8_t background = uint8_t(between(150, 230));
    s.frame = BlankFrame(kWidth, kHeight, background);
    QrDrawing d;
    d.centreX = between(280, 360);
    d.centreY = between(200, 280);
    d.angle = between(-8, 8);
    double module = between(2.5, 5);
    switch (bucket) {
    case Bucket::Clean:
        d.angle = 0;
        break;
    case Bucket::SmallModules:
        module = between(1.5, 2.5);
        break;
    case Bucket::LargeModules:
        module = between(6, 8);
        break;
    case Bucket::Rotation:
        d.angle = between(0, 360);
        break;
    case Bucket::Perspective:
        d.tilt = between(0.15, 0.35);
        break;
    case Bucket::PartialQuietZone:
        d.quietZone = 1;
        break;
    case Bucket::Inverted:
        d.inverted = true;
        break;
    case Bucket::Mirrored:
        d.mirrored = true;
        break;
    default:
        break;
    }
    if (bucket == Bucket::Textured) {
        // Wood grain, fabric, paper and the like, filling the frame.
        std::uniform_int_distribution<int> kind(0, kTextureKinds - 1);
        GreyPicture texture = Texture(kind(random), uint32_t(random()));
        s.frame = {texture.width, texture.height, std::move(texture.pixels)};
        AddNoise(s.frame, between(2, 6), random);
        return s;
    }
    if (bucket == Bucket::Empty) {
        UnevenLight(s.frame, between(0.4, 1.0));
        if (unit(random) < 0.6)
            Clutter(s.frame, random);
        AddNoise(s.frame, between(0, 12), random);
        return s;
    }
    if (bucket == Bucket::CroppedVersion1) {
        // A version-1 symbol cut out at its own edge, 100 to 115 pixels a side, a quarter turn.
        const std::string text = "DESK-" + std::to_string(random() % 100000);
        const int size = 100 + int(random() % 16);
        d.moduleSize = size / 21.0;
        d.quietZone = 0;
        d.centreX = d.centreY = size / 2.0;
        d.angle = 90.0 * double(random() % 4);
        s.frame = BlankFrame(size, size, 230);
        DrawQr(s.frame, ZintQr({text, 1, 2}), d);
        s.accepted = {text};
        return s;
    }
    if (bucket == Bucket::SmallWavyCard) {
        // A 240 x 240 cut-out of a card on a grained table, the paper strongly wavy: many miss.
        const std::string text = "CARD " + std::to_string(random() % 1000000) + " desk 4";
        CardPhoto photo;
        photo.drawing.moduleSize = between(3.5, 4.5);
        photo.drawing.angle = between(-10, 10);
        photo.drawing.quietZone = 2;
        photo.table = 70;
        photo.grain = 40;
        photo.wave = between(2, 5);
        photo.waveLength = between(100, 200);
        photo.falloff = between(0.5, 1);
        const QrPicture whole =
            PhotographCard(ZintQr({text, 3 + int(random() % 4), 2}), photo, random);
        s.frame = BlankFrame(240, 240, 0);
        for (int y = 0; y < 240; ++y)
            std::copy_n(whole.pixels.begin() + ptrdiff_t(y + 120) * whole.width + 200, 240,
                        s.frame.pixels.begin() + ptrdiff_t(y) * 240);
        s.accepted = {text};
        return s;
    }
    if (bucket == Bucket::Several) {
        int count = unit(random) < 0.5 ? 2 : 3;
        for (int i = 0; i < count; ++i) {
            QrDrawing each = d;
            each.centreX = 110 + i * 210;
            each.centreY = between(180, 300);
            std::vector<std::string> accepted =
                DrawRandomSymbol(s.frame, random, between(2, 3), each, 200);
            s.accepted.insert(s.accepted.end(), accepted.begin(), accepted.end());
        }
        return s;
    }
    if (bucket == Bucket::PartialQuietZone) {
        // Dark print close to the symbol on two sides.
        s.accepted = DrawRandomSymbol(s.frame, random, module, d, 400);
        return s;
    }
    s.accepted =
        DrawRandomSymbol(s.frame, random, module, d, bucket == Bucket::Perspective ? 380 : 440);
    switch (bucket) {
    case Bucket::Blur:
        BoxBlur(s.frame, unit(random) < 0.5 ? 1 : 2);
        break;
    case Bucket::Noise:
        AddNoise(s.frame, between(10, 25), random);
        break;
    case Bucket::UnevenLight:
        UnevenLight(s.frame, between(0.25, 0.5));
        break;
    case Bucket::LowContrast:
        LowContrast(s.frame, int(between(35, 60)));
        break;
    case Bucket::Jpeg:
        JpegArtefacts(s.frame, int(between(12, 30)));
        break;
    default:
        break;
    }
    return s;
}

const std::map<Bucket, std::vector<bench::FrameSample>>& Corpus()
{
    static const auto corpus =
        bench::MakeCorpus(kBuckets, Bucket::Empty, kFramesPerBucket, kEmptyFrames, MakeSample);
    return corpus;
}

std::vector<std::string> Kestrin(QrPicture& frame)
{
    char* text = nullptr;
    std::vector<std::string> out;
    if (DecodeQrFrame(frame.pixels.data(), frame.width, frame.height, &text) == 1 && text) {
        std::string read = text;
        // An ECI header comes back as "]Q2\nnnnnn" before the bytes.
        if (read.rfind("]Q2\\", 0) == 0 && read.size() >= 10)
            read = read.substr(10);
        out.push_back(read);
    }
    std::free(text);
    return out;
}

std::vector<std::string> ZXingRead(QrPicture& frame, bool tryHarder)
{
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(tryHarder);
    hints.setTryRotate(tryHarder);
    ZXing::Result result = ZXing::ReadBarcode(
        {frame.pixels.data(), frame.width, frame.height, ZXing::ImageFormat::Lum}, hints);
    if (!result.isValid())
        return {};
    const ZXing::ByteArray& bytes = result.bytes();
    return {std::string(bytes.begin(), bytes.end())};
}

std::vector<std::string> ZBarRead(QrPicture& frame)
{
    static thread_local std::unique_ptr<zbar::zbar_image_scanner_t,
                                        decltype(&zbar::zbar_image_scanner_destroy)>
        scanner(
            [] {
                zbar::zbar_image_scanner_t* s = zbar::zbar_image_scanner_create();
                zbar::zbar_image_scanner_set_config(s, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
                zbar::zbar_image_scanner_set_config(s, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
                zbar::zbar_image_scanner_set_config(s, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
                return s;
            }(),
            zbar::zbar_image_scanner_destroy);
    zbar::zbar_image_t* image = zbar::zbar_image_create();
    zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image, unsigned(frame.width), unsigned(frame.height));
    zbar::zbar_image_set_data(image, frame.pixels.data(), frame.pixels.size(), nullptr);
    std::vector<std::string> out;
    if (zbar::zbar_scan_image(scanner.get(), image) > 0) {
        for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(image); s;
             s = zbar::zbar_symbol_next(s))
            out.emplace_back(zbar::zbar_symbol_get_data(s), zbar::zbar_symbol_get_data_length(s));
    }
    zbar::zbar_image_destroy(image);
    return out;
}

void DecodeBucket(benchmark::State& state, bench::FrameReader reader, Bucket bucket)
{
    bench::ReportTally(state, bench::DecodeFrames(state, Corpus().at(bucket), reader),
                       bucket == Bucket::Empty || bucket == Bucket::Textured);
}

void RegisterAll()
{
    const std::vector<std::pair<const char*, bench::FrameReader>> readers = {
        {"Kestrin", Kestrin},
        {"ZXing_tryharder", [](QrPicture& f) { return ZXingRead(f, true); }},
        {"ZXing_fast", [](QrPicture& f) { return ZXingRead(f, false); }},
        {"ZBar", ZBarRead},
    };
    for (const auto& [bucket, name] : kBuckets) {
        for (const auto& [readerName, reader] : readers) {
            std::string label = std::string("QR/") + name + "/" + readerName;
            benchmark::RegisterBenchmark(label.c_str(), DecodeBucket, reader, bucket)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
    // What an idle scanner pays per frame: every decoder of the frame path on the empty frames.
    benchmark::RegisterBenchmark(
        "QR/empty_and_cluttered/AllDecoders", DecodeBucket,
        [](QrPicture& f) {
            return bench::DecodeWithAllDecoders(f.pixels.data(), f.width, f.height);
        },
        Bucket::Empty)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv)
{
    return marlox::kestrin::bench::RunBenchmarks(argc, argv, RegisterAll);
}
