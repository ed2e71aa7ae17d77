// DataMatrix on 640x480 camera frames: our decoder (zxing-cpp's reader behind
// DataMatrix2D_Decoder, given the crops of our busy-region search) beside libdmtx and beside
// zxing-cpp's own reader on the whole frame, on the same frames in the same run.
//
// The frames are drawn at start-up from symbols that zint makes: anywhere in the frame, in its
// corners and along its edges, several at once, turned by any angle, rectangular and
// rectangular-extension sizes, GS1 and ECI data, beside clutter, and frames without a symbol
// (flat, and cluttered with text-like marks). Every frame gets a camera's contrast and noise.
// Every reader returns every symbol it finds: ours through the count of its decode-image entry,
// libdmtx by asking for regions until it finds none or its 200 ms run out, zxing-cpp through
// ReadBarcodes (DataMatrix only, try-harder and rotation on).
//
// Counters per bucket: decode_rate (symbols read exactly / symbols drawn), misreads (texts that
// are no symbol of the frame: must stay 0), p50_ms and p95_ms (CPU time per frame).
#include "BenchSupport.h"
#include "TestSupport.h"

#include "scanner/decode/DecoderApi.h"

#include <ZXing/ReadBarcode.h>
#include <benchmark/benchmark.h>
#include <dmtx.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace marlox::kestrin;
using testing::DataMatrixModules;
using testing::DataMatrixSpec;
using testing::DrawSymbol;
using testing::GreyPicture;
using testing::TurnedHalfExtents;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFramesPerBucket = 40;
// What libdmtx may spend on one frame: the time limit our decoder had while it ran on libdmtx.
constexpr int kDmtxTimeLimitMs = 200;

struct Sample {
    GreyPicture frame;
    std::vector<std::string> expected;  // the texts of the symbols drawn into it
};

struct Symbol {
    std::string data;      // what zint encodes
    std::string expected;  // what the reader must hand out
    DataMatrixSpec shape;
};

class CorpusMaker {
public:
    Sample blank()
    {
        return {GreyPicture{kWidth, kHeight, std::vector<uint8_t>(kWidth * kHeight, 255)}, {}};
    }

    // A person number of the desk's kind, or a longer text, unique within the run.
    Symbol plain()
    {
        std::string data =
            std::string("I").append(std::to_string(10000000000ULL + serial_++ * 7919ULL));
        if (random_() % 3 == 0)
            data += "-MEETING-2026-12-12-DESK-" + std::to_string(random_() % 100);
        return {data, data, {}};
    }

    Symbol rectangular(bool extension)
    {
        // Digits that fit the smallest size of each kind.
        std::string digits = std::to_string(100000 + serial_++ % 900000);
        int size = extension ? 31 + int(random_() % 18) : 25 + int(random_() % 6);
        return {digits, digits, {false, 0, size}};
    }

    Symbol gs1()
    {
        // (01) is fixed length; (10) and (21) are variable and end with a group separator
        // unless they come last.
        std::string batch = std::string("B").append(std::to_string(serial_++));
        std::string data =
            "[01]09501101530003[10]" + batch + "[21]S" + std::to_string(random_() % 1000);
        std::string expected = "0109501101530003"
                               "10" +
                               batch +
                               "\x1d"
                               "21S" +
                               data.substr(data.rfind('S') + 1);
        return {data, expected, {true, 0, 0}};
    }

    Symbol eci()
    {
        // UTF-8 under ECI 26, a backslash in the data: the ECI protocol doubles it.
        std::string data = "签到\\" + std::to_string(serial_++);
        std::string expected = "]d4\\000026签到\\\\" + data.substr(data.rfind('\\') + 1);
        return {data, expected, {false, 26, 0}};
    }

    // Draws `symbol` with its centre at (x, y) or, for x < 0, where `place` puts it.
    enum class Place {
        Centre,
        Anywhere,
        Corner,
        Edge
    };
    bool draw(Sample& sample, const Symbol& symbol, Place place)
    {
        GreyPicture modules = DataMatrixModules(symbol.data, symbol.shape);
        double modulePixels = std::uniform_real_distribution<double>(2.0, 6.0)(random_);
        double degrees = std::uniform_real_distribution<double>(0.0, 360.0)(random_);
        // Shrink symbols that would not fit the frame at any angle.
        double diagonal = std::hypot(modules.width, modules.height);
        modulePixels = std::min(modulePixels, (kHeight - 20) / diagonal);
        auto [halfX, halfY] = TurnedHalfExtents(modules, modulePixels, degrees);
        double margin = 2 * modulePixels + 1;  // the quiet zone and a little more
        double reachX = halfX + margin, reachY = halfY + margin;
        auto between = [&](double low, double high) {
            return std::uniform_real_distribution<double>(low, std::max(low, high))(random_);
        };
        double x = 0, y = 0;
        switch (place) {
        case Place::Centre:
            x = kWidth / 2.0 + between(-20, 20);
            y = kHeight / 2.0 + between(-20, 20);
            break;
        case Place::Anywhere:
            x = between(reachX, kWidth - reachX);
            y = between(reachY, kHeight - reachY);
            break;
        case Place::Corner:
            x = random_() % 2 ? reachX : kWidth - reachX;
            y = random_() % 2 ? reachY : kHeight - reachY;
            break;
        case Place::Edge: {
            int side = int(random_() % 4);
            x = side == 0 ? reachX : side == 1 ? kWidth - reachX : between(reachX, kWidth - reachX);
            y = side == 2   ? reachY
                : side == 3 ? kHeight - reachY
                            : between(reachY, kHeight - reachY);
            break;
        }
        }
        // Symbols of one frame keep apart by their quiet zones and a little more.
        for (const auto& [ox, oy, oReach] : drawn_)
            if (std::hypot(x - ox, y - oy) < std::hypot(reachX, reachY) + oReach + 8)
                return false;
        drawn_.push_back({x, y, std::hypot(reachX, reachY)});
        DrawSymbol(sample.frame, modules, x, y, modulePixels, degrees);
        sample.expected.push_back(symbol.expected);
        return true;
    }

    // Text-like marks: lines of short dark strokes, in blocks, and a few large dark patches.
    // The first two blocks go right beside the last symbol drawn, when there is one.
    void clutter(Sample& sample, int blocks)
    {
        for (int b = 0; b < blocks; ++b) {
            int left = int(random_() % (kWidth - 60)), top = int(random_() % (kHeight - 40));
            if (b < 2 && !drawn_.empty()) {
                auto [x, y, reach] = drawn_.back();
                bool right = random_() % 2;
                left = int(right ? x + reach + 2 : x - 60);
                top = int(right ? y - 20 : y + reach + 2);
            }
            int lines = 1 + int(random_() % 5), glyph = 5 + int(random_() % 8);
            for (int line = 0; line < lines; ++line)
                if (top + line * glyph * 2 < kHeight)
                    for (int x = left; x < std::min(kWidth - 1, left + 60 + int(random_() % 200));
                         x += glyph) {
                        if (random_() % 6 == 0)
                            continue;  // a space
                        int y = top + line * glyph * 2;
                        for (int stroke = 0; stroke < 3; ++stroke) {
                            int sx = x + int(random_() % glyph), sy = y + int(random_() % glyph);
                            bool across = random_() % 2;
                            for (int k = 0; k < glyph; ++k) {
                                int px = across ? sx + k - glyph / 2 : sx,
                                    py = across ? sy : sy + k - glyph / 2;
                                if (px >= 0 && py >= 0 && px < kWidth && py < kHeight &&
                                    !covered(px, py))
                                    sample.frame.pixels[size_t(py) * kWidth + px] = 30;
                            }
                        }
                    }
        }
        for (int p = 0; p < blocks / 3; ++p) {
            int x0 = int(random_() % kWidth), y0 = int(random_() % kHeight);
            int w = 20 + int(random_() % 120), h = 20 + int(random_() % 120);
            for (int y = y0; y < std::min(kHeight, y0 + h); ++y)
                for (int x = x0; x < std::min(kWidth, x0 + w); ++x)
                    if (!covered(x, y))
                        sample.frame.pixels[size_t(y) * kWidth + x] = 90;
        }
    }

    // A camera's finish: dark and light levels of a print under a lamp, and sensor noise.
    void finish(Sample& sample)
    {
        int dark = 20 + int(random_() % 50), light = 170 + int(random_() % 65);
        for (auto& p : sample.frame.pixels) {
            int value = dark + p * (light - dark) / 255 + int(random_() % 13) - 6;
            p = static_cast<uint8_t>(std::clamp(value, 0, 255));
        }
        drawn_.clear();
    }

private:
    // True inside the quiet zone of a symbol drawn so far.
    bool covered(int x, int y) const
    {
        return std::any_of(drawn_.begin(), drawn_.end(),
                           [&](const auto& d) { return std::hypot(x - d[0], y - d[1]) < d[2]; });
    }

    std::mt19937 random_{20261212};
    uint64_t serial_ = 1;
    std::vector<std::array<double, 3>> drawn_;
};

using Bucket = std::vector<Sample>;

std::map<std::string, Bucket> MakeCorpus()
{
    using Place = CorpusMaker::Place;
    CorpusMaker maker;
    std::map<std::string, Bucket> buckets;
    const int frames = bench::CorpusCount(kFramesPerBucket);
    auto one = [&](const std::string& name, auto symbol, Place place, int clutter = 0) {
        for (int i = 0; i < frames; ++i) {
            Sample sample = maker.blank();
            while (!maker.draw(sample, symbol(), place)) {
            }
            if (clutter > 0)
                maker.clutter(sample, clutter);
            maker.finish(sample);
            buckets[name].push_back(std::move(sample));
        }
    };
    auto plain = [&] { return maker.plain(); };
    one("01_centre", plain, Place::Centre);
    one("02_anywhere", plain, Place::Anywhere);
    one("03_corner", plain, Place::Corner);
    one("04_edge", plain, Place::Edge);
    one(
        "06_rectangular", [&] { return maker.rectangular(false); }, Place::Anywhere);
    one(
        "07_dmre", [&] { return maker.rectangular(true); }, Place::Anywhere);
    one(
        "08_gs1", [&] { return maker.gs1(); }, Place::Anywhere);
    one(
        "09_eci", [&] { return maker.eci(); }, Place::Anywhere);
    one("10_beside_clutter", plain, Place::Anywhere, 8);
    for (int i = 0; i < frames; ++i) {
        Sample sample = maker.blank();
        int wanted = 2 + i % 3;
        for (int tries = 0; int(sample.expected.size()) < wanted && tries < 200; ++tries)
            maker.draw(sample, maker.plain(), Place::Anywhere);
        maker.finish(sample);
        buckets["05_several"].push_back(std::move(sample));
    }
    for (int i = 0; i < frames; ++i) {
        Sample empty = maker.blank();
        maker.finish(empty);
        buckets["11_empty"].push_back(std::move(empty));
        Sample cluttered = maker.blank();
        maker.clutter(cluttered, 6 + i % 12);
        maker.finish(cluttered);
        buckets["12_clutter"].push_back(std::move(cluttered));
    }
    return buckets;
}

const std::map<std::string, Bucket>& Corpus()
{
    static const std::map<std::string, Bucket> corpus = MakeCorpus();
    return corpus;
}

std::vector<std::string> KestrinRead(const Sample& sample)
{
    const DecoderDescriptor* decoder = DataMatrix2D_Decoder();
    void* handle = decoder->create(0);
    GrayImage image{kGrayImageTag,
                    kPixelFormatGray8,
                    0,
                    kWidth,
                    kWidth,
                    kHeight,
                    const_cast<uint8_t*>(sample.frame.pixels.data())};
    DecodeResult* results = nullptr;
    int32_t count = 0;
    std::vector<std::string> texts;
    if (decoder->decodeImage(handle, nullptr, &image, &results, &count) >= 0 &&
        results != nullptr) {
        for (int32_t i = 0; i < count; ++i)
            texts.emplace_back(reinterpret_cast<const char*>(results[i].text), results[i].length);
        decoder->freeResults(results, count);
    }
    decoder->destroy(handle);
    return texts;
}

std::vector<std::string> DmtxRead(const Sample& sample)
{
    std::vector<std::string> texts;
    DmtxImage* image = dmtxImageCreate(const_cast<uint8_t*>(sample.frame.pixels.data()), kWidth,
                                       kHeight, DmtxPack8bppK);
    DmtxDecode* decode = dmtxDecodeCreate(image, 1);
    dmtxDecodeSetProp(decode, DmtxPropFnc1, 0x1D);  // GS1 separators, where libdmtx knows them
    DmtxTime deadline = dmtxTimeAdd(dmtxTimeNow(), kDmtxTimeLimitMs);
    while (DmtxRegion* region = dmtxRegionFindNext(decode, &deadline)) {
        if (DmtxMessage* message = dmtxDecodeMatrixRegion(decode, region, DmtxUndefined)) {
            texts.emplace_back(reinterpret_cast<const char*>(message->output),
                               size_t(std::max(0, message->outputIdx)));
            dmtxMessageDestroy(&message);
        }
        dmtxRegionDestroy(&region);
    }
    dmtxDecodeDestroy(&decode);
    dmtxImageDestroy(&image);
    return texts;
}

std::vector<std::string> ZXingRead(const Sample& sample)
{
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::DataMatrix);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    const ZXing::Results results = ZXing::ReadBarcodes(
        {sample.frame.pixels.data(), kWidth, kHeight, ZXing::ImageFormat::Lum}, hints);
    std::vector<std::string> texts;
    for (const ZXing::Result& result : results) {
        // The symbol's bytes, or their ECI protocol form where that is what our reader hands out.
        const ZXing::ByteArray& bytes = result.bytes();
        std::string text(bytes.begin(), bytes.end());
        const ZXing::ByteArray eci = result.bytesECI();
        std::string eciText(eci.begin(), eci.end());
        const bool plain = std::count(sample.expected.begin(), sample.expected.end(), text) > 0;
        texts.push_back(plain || sample.expected.empty() ? text : eciText);
    }
    return texts;
}

// Every decoder of the frame path, as an idle scanner runs them on each frame.
std::vector<std::string> AllDecodersRead(const Sample& sample)
{
    return bench::DecodeWithAllDecoders(sample.frame.pixels.data(), kWidth, kHeight);
}

template <std::vector<std::string> (*Read)(const Sample&)>
void BucketBench(benchmark::State& state, const std::string& bucket)
{
    const Bucket& samples = Corpus().at(bucket);
    size_t next = 0, drawn = 0, read = 0, misreads = 0;
    std::vector<double> times;
    for (auto _ : state) {
        const Sample& sample = samples[next++ % samples.size()];
        double start = bench::ThreadMilliseconds();
        std::vector<std::string> texts = Read(sample);
        times.push_back(bench::ThreadMilliseconds() - start);
        drawn += sample.expected.size();
        for (const std::string& expected : sample.expected)
            read += std::count(texts.begin(), texts.end(), expected) > 0;
        for (const std::string& text : texts)
            misreads += std::count(sample.expected.begin(), sample.expected.end(), text) == 0;
    }
    if (drawn > 0)
        state.counters["decode_rate"] = double(read) / double(drawn);
    state.counters["misreads"] = double(misreads);
    state.counters["p50_ms"] = bench::Percentile(times, 0.50);
    state.counters["p95_ms"] = bench::Percentile(times, 0.95);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (const auto& [bucket, samples] : Corpus()) {
        for (auto [name, run] : {std::pair{"Kestrin", &BucketBench<KestrinRead>},
                                 std::pair{"libdmtx", &BucketBench<DmtxRead>},
                                 std::pair{"ZXing", &BucketBench<ZXingRead>}})
            benchmark::RegisterBenchmark((std::string(name) + "/" + bucket).c_str(), run, bucket)
                ->Iterations(int64_t(samples.size()))
                ->Unit(benchmark::kMillisecond);
    }
    for (const char* bucket : {"11_empty", "12_clutter"})
        benchmark::RegisterBenchmark((std::string("AllDecoders/") + bucket).c_str(),
                                     &BucketBench<AllDecodersRead>, std::string(bucket))
            ->Iterations(int64_t(Corpus().at(bucket).size()))
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
