// Han Xin decoding on camera-like frames. No other Han Xin decoder exists to run beside ours, so
// the benchmark reports our decoder alone.
//
// The corpus is made at start: symbols from zint (every version that fits the frame at the
// bucket's module size, every level, numeric, text, binary and Chinese data) drawn into 640 x 480
// grey frames in distortion buckets, and frames without a symbol. Each benchmark decodes one
// bucket once and reports the decode rate, misreads (a text that is not the symbol's), the largest
// version read and the CPU time per frame at p50 and p95; the frames without a symbol report false positives per 1000.
#include "BenchSupport.h"
#include "scanner/decode/FrameWrappers.h"
#include "tests/scanner/HanXinSymbols.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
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

// A symbol of the version with data of a random kind filling part of it.
bool MakeSymbol(std::mt19937& random, int version, QrModules& symbol, std::string& expected)
{
    const char* kChinese[] = {"签到", "会议", "嘉宾", "欢迎", "代表", "北京", "上海", "人员"};
    std::uniform_int_distribution<int> kind(0, 3), level(1, 4), mask(0, 3);
    const int capacity = std::max(4, (21 + 2 * version) * (21 + 2 * version) / 40);
    std::uniform_int_distribution<int> fill(capacity / 6 + 1, capacity / 3 + 1);
    int length = fill(random);
    for (int attempt = 0; attempt < 8; ++attempt, length = std::max(1, length / 2)) {
        ZintHanXinRequest request;
        request.version = version;
        request.level = level(random);
        request.mask = mask(random);
        switch (kind(random)) {
        case 0:
            request.data = bench::RandomText(random, "0123456789", size_t(length * 2));
            break;
        case 1:
            request.data = bench::RandomText(
                random, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz 0123456789",
                size_t(length));
            break;
        case 2:
            request.data =
                "EMP" + bench::RandomText(random, "0123456789", size_t(std::max(length - 3, 1)));
            break;
        default: {
            std::uniform_int_distribution<int> word(0, 7);
            for (int i = 0; i < std::max(1, length / 4); ++i)
                request.data += kChinese[word(random)];
            request.utf8 = true;
            break;
        }
        }
        try {
            symbol = ZintHanXin(request);
        } catch (const std::exception&) {
            continue;
        }
        if (symbol.size != 21 + 2 * version)
            continue;
        expected = request.utf8 ? bench::Recode(request.data, "GB18030") : request.data;
        return true;
    }
    return false;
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
    Empty,
};

const std::vector<std::pair<Bucket, const char*>> kBuckets = {
    {Bucket::Clean, "clean"},
    {Bucket::SmallModules, "modules_2.5-3px"},
    {Bucket::LargeModules, "modules_5-7px"},
    {Bucket::Rotation, "rotation"},
    {Bucket::Perspective, "perspective"},
    {Bucket::Blur, "blur"},
    {Bucket::Noise, "noise"},
    {Bucket::UnevenLight, "uneven_light"},
    {Bucket::LowContrast, "low_contrast"},
    {Bucket::Empty, "empty_and_cluttered"},
};

bench::FrameSample MakeSample(Bucket bucket, std::mt19937& random)
{
    std::uniform_real_distribution<double> unit(0, 1);
    auto between = [&](double lo, double hi) { return lo + (hi - lo) * unit(random); };
    bench::FrameSample s;
    s.frame = BlankFrame(kWidth, kHeight, uint8_t(between(150, 230)));
    if (bucket == Bucket::Empty) {
        UnevenLight(s.frame, between(0.4, 1.0));
        if (unit(random) < 0.6)
            Clutter(s.frame, random);
        AddNoise(s.frame, between(0, 12), random);
        return s;
    }
    QrDrawing d;
    d.centreX = between(300, 340);
    d.centreY = between(220, 260);
    d.angle = between(-8, 8);
    d.quietZone = 3;
    double module = between(3, 4.5);
    switch (bucket) {
    case Bucket::Clean:
        d.angle = 0;
        break;
    case Bucket::SmallModules:
        module = between(2.5, 3);
        break;
    case Bucket::LargeModules:
        module = between(5, 7);
        break;
    case Bucket::Rotation:
        d.angle = between(0, 360);
        break;
    case Bucket::Perspective:
        d.tilt = between(0.15, 0.35);
        break;
    default:
        break;
    }
    // The largest version whose symbol and quiet zone fit the frame's height (turned: its
    // diagonal) at this module size.
    const double span = bucket == Bucket::Rotation ? 440 / 1.42 : 440;
    const int largest = std::clamp(int((span / module - 6 - 21) / 2), 1, 84);
    std::uniform_int_distribution<int> versions(1, largest);
    QrModules symbol;
    std::string expected;
    do {
        s.version = versions(random);
    } while (!MakeSymbol(random, s.version, symbol, expected));
    s.accepted = {expected};
    d.moduleSize = module;
    DrawQr(s.frame, symbol, d);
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
    if (DecodeHanXinFrame(frame.pixels.data(), frame.width, frame.height, &text) == 1 && text)
        out.emplace_back(text);
    std::free(text);
    return out;
}

void DecodeBucket(benchmark::State& state, Bucket bucket)
{
    const bench::FrameTally tally = bench::DecodeFrames(state, Corpus().at(bucket), Kestrin);
    bench::ReportTally(state, tally, bucket == Bucket::Empty);
    if (bucket != Bucket::Empty)
        state.counters["largest_version_read"] = tally.largestVersion;
}

void RegisterAll()
{
    for (const auto& [bucket, name] : kBuckets) {
        std::string label = std::string("HanXin/") + name + "/Kestrin";
        benchmark::RegisterBenchmark(label.c_str(), DecodeBucket, bucket)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    return marlox::kestrin::bench::RunBenchmarks(argc, argv, RegisterAll);
}
