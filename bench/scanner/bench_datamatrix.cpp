// DataMatrix on 640x480 camera frames: our frame wrapper (libdmtx with its time limit) beside
// zxing-cpp's DataMatrix reader, in the same run. Frames with a symbol at several module sizes
// report the decode rate; frames without a symbol are measured on their own, since there every
// reader spends its whole search.
#include "TestSupport.h"

#include "scanner/decode/FrameWrappers.h"

#include <ZXing/ReadBarcode.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace marlox::kestrin;
using testing::Frame;
using testing::GreyPicture;
using testing::RenderDataMatrix;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
const std::string kPayload = "I12000451234";

// Frames with the symbol at a few places, so a reader cannot profit from one lucky position.
std::vector<GreyPicture> SymbolFrames(int moduleSize)
{
    GreyPicture symbol = RenderDataMatrix(kPayload, moduleSize);
    std::vector<GreyPicture> frames;
    for (auto [x, y] : {std::pair{40, 40},
                        std::pair{kWidth / 2 - symbol.width / 2, kHeight / 2 - symbol.height / 2},
                        std::pair{kWidth - symbol.width - 30, kHeight - symbol.height - 30}})
        frames.push_back(Frame(kWidth, kHeight, &symbol, x, y));
    return frames;
}

GreyPicture NoSymbolFrame(int kind)
{
    GreyPicture frame = Frame(kWidth, kHeight);
    std::mt19937 random(11);
    if (kind == 1) {  // sensor noise around mid grey
        for (auto& p : frame.pixels)
            p = static_cast<uint8_t>(128 + static_cast<int>(random() % 40) - 20);
    } else if (kind == 2) {  // blocks of text-like edges: the hard case for a finder search
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                frame.pixels[size_t(y) * kWidth + x] =
                    ((x / 6 + y / 9) % 3 == 0 && (y / 20) % 2 == 0) ? 20 : 235;
    }
    return frame;
}

bool KestrinDecode(GreyPicture& frame, std::string& text)
{
    // The wrapper works on the frame buffer as the frame path does, so it gets a copy per call.
    std::vector<uint8_t> pixels = frame.pixels;
    char* decoded = nullptr;
    bool ok =
        DecodeDataMatrixFrame(pixels.data(), kWidth, kHeight, &decoded) == 1 && decoded != nullptr;
    if (ok)
        text = decoded;
    std::free(decoded);
    return ok;
}

bool ZXingDecode(GreyPicture& frame, std::string& text)
{
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::DataMatrix);
    auto result =
        ZXing::ReadBarcode({frame.pixels.data(), kWidth, kHeight, ZXing::ImageFormat::Lum}, hints);
    if (!result.isValid())
        return false;
    text = result.text();
    return true;
}

template <bool (*Decode)(GreyPicture&, std::string&)>
void SymbolFramesBench(benchmark::State& state)
{
    auto frames = SymbolFrames(static_cast<int>(state.range(0)));
    size_t seen = 0;
    size_t read = 0;
    for (auto _ : state) {
        std::string text;
        GreyPicture& frame = frames[seen++ % frames.size()];
        if (Decode(frame, text) && text == kPayload)
            ++read;
    }
    state.counters["decode_rate"] = seen ? double(read) / double(seen) : 0.0;
    state.counters["frames_per_s"] = benchmark::Counter(double(seen), benchmark::Counter::kIsRate);
}

template <bool (*Decode)(GreyPicture&, std::string&)>
void NoSymbolBench(benchmark::State& state)
{
    GreyPicture frame = NoSymbolFrame(static_cast<int>(state.range(0)));
    size_t seen = 0;
    size_t falseReads = 0;
    for (auto _ : state) {
        std::string text;
        ++seen;
        if (Decode(frame, text))
            ++falseReads;
    }
    state.counters["false_reads"] = double(falseReads);
    state.counters["frames_per_s"] = benchmark::Counter(double(seen), benchmark::Counter::kIsRate);
}

void ModuleSizes(benchmark::internal::Benchmark* b)
{
    for (int m : {2, 3, 4, 6, 8})
        b->Arg(m)->ArgName("module_px");
}

void NoSymbolKinds(benchmark::internal::Benchmark* b)
{
    for (int k : {0, 1, 2})
        b->Arg(k)->ArgName("blank0_noise1_edges2");
}

}  // namespace

BENCHMARK(SymbolFramesBench<KestrinDecode>)
    ->Name("Kestrin/DataMatrix")
    ->Apply(ModuleSizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SymbolFramesBench<ZXingDecode>)
    ->Name("ZXing/DataMatrix")
    ->Apply(ModuleSizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(NoSymbolBench<KestrinDecode>)
    ->Name("Kestrin/NoSymbol")
    ->Apply(NoSymbolKinds)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(NoSymbolBench<ZXingDecode>)
    ->Name("ZXing/NoSymbol")
    ->Apply(NoSymbolKinds)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
