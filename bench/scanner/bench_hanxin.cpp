// Han Xin decoding on camera-like frames. No other Han Xin decoder exists to run beside ours, so
// the benchmark reports our decoder alone.
//
// The corpus is made at start: symbols from zint (every version that fits the frame at the
// bucket's module size, every level, numeric, text, binary and Chinese data) drawn into 640 x 480
// grey frames in distortion buckets, and frames without a symbol. Each benchmark decodes one
// bucket once and reports the decode rate, misreads (a text that is not the symbol's) and the
// time per frame at p50 and p95; the frames without a symbol report false positives per 1000.
#include "scanner/decode/FrameWrappers.h"
#include "tests/scanner/HanXinSymbols.h"

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <algorithm>
#include <chrono>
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

struct Sample {
    QrPicture frame;
    std::string expected;  // the bytes the symbol carries
    int version = 0;
};

std::string RandomText(std::mt19937& random, const std::string& alphabet, size_t length)
{
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string out;
    for (size_t i = 0; i < length; ++i)
        out += alphabet[pick(random)];
    return out;
}

// The UTF-8 text in GB 18030, as the decoder gives Chinese text back.
std::string ToGb18030(const std::string& utf8)
{
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    if (cd == iconv_t(-1))
        return {};
    std::string in = utf8, out(utf8.size() * 2 + 8, '\0');
    char* source = in.data();
    char* target = out.data();
    size_t left = in.size(), room = out.size();
    size_t rc = iconv(cd, &source, &left, &target, &room);
    iconv_close(cd);
    if (rc == size_t(-1))
        return {};
    out.resize(out.size() - room);
    return out;
}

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
            request.data = RandomText(random, "0123456789", size_t(length * 2));
            break;
        case 1:
            request.data = RandomText(
                random, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz 0123456789",
                size_t(length));
            break;
        case 2:
            request.data =
                "EMP" + RandomText(random, "0123456789", size_t(std::max(length - 3, 1)));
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
        expected = request.utf8 ? ToGb18030(request.data) : request.data;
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

Sample MakeSample(Bucket bucket, std::mt19937& random)
{
    std::uniform_real_distribution<double> unit(0, 1);
    auto between = [&](double lo, double hi) { return lo + (hi - lo) * unit(random); };
    Sample s;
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
    do {
        s.version = versions(random);
    } while (!MakeSymbol(random, s.version, symbol, s.expected));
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

const std::map<Bucket, std::vector<Sample>>& Corpus()
{
    static const std::map<Bucket, std::vector<Sample>> corpus = [] {
        std::map<Bucket, std::vector<Sample>> out;
        std::mt19937 random(20261212);
        for (const auto& [bucket, name] : kBuckets) {
            int count = bucket == Bucket::Empty ? kEmptyFrames : kFramesPerBucket;
            for (int i = 0; i < count; ++i)
                out[bucket].push_back(MakeSample(bucket, random));
        }
        return out;
    }();
    return corpus;
}

double Percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
}

void DecodeBucket(benchmark::State& state, Bucket bucket)
{
    const std::vector<Sample>& samples = Corpus().at(bucket);
    std::vector<Sample> frames = samples;  // the decoder binarises its frame in place
    int read = 0, misreads = 0, positives = 0;
    int largestRead = 0;
    std::vector<double> times;
    for (auto _ : state) {
        for (Sample& s : frames) {
            char* text = nullptr;
            auto start = std::chrono::steady_clock::now();
            int ok = DecodeHanXinFrame(s.frame.pixels.data(), s.frame.width, s.frame.height, &text);
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            if (ok == 1 && text != nullptr) {
                ++positives;
                if (bucket != Bucket::Empty && s.expected == text) {
                    ++read;
                    largestRead = std::max(largestRead, s.version);
                } else {
                    ++misreads;
                }
            }
            std::free(text);
        }
    }
    const double n = double(samples.size());
    if (bucket == Bucket::Empty) {
        state.counters["false_pos_per_1000"] = 1000.0 * positives / n;
    } else {
        state.counters["decode_rate_%"] = 100.0 * read / n;
        state.counters["misreads"] = misreads;
        state.counters["largest_version_read"] = largestRead;
    }
    state.counters["p50_ms"] = Percentile(times, 0.5);
    state.counters["p95_ms"] = Percentile(times, 0.95);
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
    benchmark::Initialize(&argc, argv);
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
