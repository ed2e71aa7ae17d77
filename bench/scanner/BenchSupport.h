// Helpers shared by the scanner benchmarks: the frames of a bucket, how a decoder fared on them,
// and the random data the symbols carry.
#pragma once

#include "scanner/decode/FrameWrappers.h"
#include "tests/scanner/QrSymbols.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace marlox::kestrin::bench {

// CPU time of this thread in milliseconds: other work on a shared machine does not count
// against a frame.
double ThreadMilliseconds();

// Runs the 1-D, QR, Han Xin and DataMatrix decoders in the frame path's order on a copy of the
// frame (Han Xin writes into its pixels) and returns every text they read.
std::vector<std::string> DecodeWithAllDecoders(const uint8_t* pixels, int width, int height);

// The value below which the share `q` (0 to 1) of the values lie, by nearest rank; 0 for none.
double Percentile(std::vector<double> values, double q);

// `length` characters picked at random from `alphabet`.
std::string RandomText(std::mt19937& random, const std::string& alphabet, size_t length);

// The UTF-8 text in another character set, as iconv names it (empty when it cannot be converted).
std::string Recode(const std::string& utf8, const char* charset);

// One frame of a bucket and the texts that are a correct read of it (none for a frame without a
// symbol).
struct FrameSample {
    testing::QrPicture frame;
    std::vector<std::string> accepted;
    int version = 0;  // of the symbol, where the benchmark reports the largest one read
};

// `full`, or at most `quick` in the quick run that CI makes (MARLOX_BENCH_QUICK set): every
// benchmark still runs, on fewer frames.
int CorpusCount(int full, int quick = 2);

// Frames by bucket, made once with a fixed seed so that every run decodes the same frames: each
// bucket gets `frames` samples from `make`, the bucket `empty` gets `emptyFrames`.
template <typename Bucket, typename Make>
std::map<Bucket, std::vector<FrameSample>>
MakeCorpus(const std::vector<std::pair<Bucket, const char*>>& buckets, Bucket empty, int frames,
           int emptyFrames, Make make)
{
    std::map<Bucket, std::vector<FrameSample>> out;
    std::mt19937 random(20261212);
    for (const auto& [bucket, name] : buckets) {
        const int count = CorpusCount(bucket == empty ? emptyFrames : frames);
        for (int i = 0; i < count; ++i)
            out[bucket].push_back(make(bucket, random));
    }
    return out;
}

// A decoder under test: the texts it read from the frame, which it may write into.
using FrameReader = std::function<std::vector<std::string>(testing::QrPicture&)>;

// How a decoder fared on the frames of one bucket.
struct FrameTally {
    int frames = 0;
    int read = 0;       // frames with a correct text
    int misreads = 0;   // texts that are not the symbol's
    int positives = 0;  // texts of any kind
    int largestVersion = 0;
    std::vector<double> milliseconds;                          // CPU time per frame
    std::vector<std::pair<std::string, std::string>> misread;  // text, a correct one
};

// Decodes every frame once per iteration of the benchmark, each on a fresh copy.
FrameTally DecodeFrames(benchmark::State& state, const std::vector<FrameSample>& samples,
                        const FrameReader& reader);

// Sets the benchmark's counters: false positives per 1000 frames for frames without a symbol,
// the decode rate and misreads otherwise, and the time per frame at p50 and p95,
// its largest and its mean.
void ReportTally(benchmark::State& state, const FrameTally& tally, bool withoutSymbol);

// The body of a scanner benchmark's main(): registers the benchmarks (which may need the parsed
// flags) and runs them.
int RunBenchmarks(int argc, char** argv, void (*registerAll)());

}  // namespace marlox::kestrin::bench
