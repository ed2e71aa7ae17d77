/*
 * Implements the scanner benchmarks' shared helpers. DecodeFrames runs a reader over every sample
 * in each iteration, timing each call with the per-thread CPU clock and counting correct reads,
 * misreads and texts in a FrameTally. ReportTally then turns that tally into counters, using the
 * nearest-rank Percentile for the timings. CorpusCount, RandomText and Recode serve corpus
 * building. RunBenchmarks registers benchmarks only after Initialize has parsed the flags.
 */
#include "BenchSupport.h"

#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <ctime>

namespace marlox::kestrin::bench {

int CorpusCount(int full, int quick)
{
    // For example, CorpusCount(40, 2) gives 40 normally and 2 when MARLOX_BENCH_QUICK is set. A
    // quick value above full still yields full.
    return std::getenv("MARLOX_BENCH_QUICK") != nullptr ? std::min(full, quick) : full;
}

double ThreadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // For example, 2 s and 500,000 ns give 2000.5 ms.
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

std::vector<std::string> DecodeWithAllDecoders(const uint8_t* pixels, int width, int height)
{
    // One copy of width×height bytes is passed to the four decoders in turn, so the caller's
    // pixels stay untouched.
    std::vector<uint8_t> frame(pixels, pixels + size_t(width) * size_t(height));
    std::vector<std::string> texts;
    for (auto decoder :
         {DecodeBarcodeFrame, DecodeQrFrame, DecodeHanXinFrame, DecodeDataMatrixFrame}) {
        char* text = nullptr;
        // Only a return of 1 with a non-null text counts as a read. The text is freed on every
        // pass, including when it is null.
        if (decoder(frame.data(), width, height, &text) == 1 && text != nullptr)
            texts.emplace_back(text);
        std::free(text);
    }
    return texts;
}

double Percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // The rank is nearest rank, clamped to 1..size. With 10 values, q 0.5 gives rank 5, the 5th
    // smallest; q 1.0 gives the largest, and q 0 the smallest.
    const size_t rank = size_t(std::ceil(q * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

std::string RandomText(std::mt19937& random, const std::string& alphabet, size_t length)
{
    // The alphabet must not be empty, since the top of the range is its size minus one.
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string out;
    for (size_t i = 0; i < length; ++i)
        out += alphabet[pick(random)];
    return out;
}

std::string Recode(const std::string& utf8, const char* charset)
{
    iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == iconv_t(-1))
        return {};
    // The output room is twice the input plus 8 bytes. If the converted text does not fit, iconv
    // fails and the result is empty. The input is copied because iconv takes non-const pointers.
    std::string in = utf8, out(utf8.size() * 2 + 8, '\0');
    char* source = in.data();
    char* target = out.data();
    size_t left = in.size(), room = out.size();
    const size_t rc = iconv(cd, &source, &left, &target, &room);
    iconv_close(cd);
    if (rc == size_t(-1))
        return {};
    // room holds the unused bytes, so this trims out to exactly what was written.
    out.resize(out.size() - room);
    return out;
}

FrameTally DecodeFrames(benchmark::State& state, const std::vector<FrameSample>& samples,
                        const FrameReader& reader)
{
    FrameTally tally;
    // Set once from the sample count, while the counts below grow on every pass over the samples.
    tally.frames = int(samples.size());
    for (auto _ : state) {
        for (const FrameSample& sample : samples) {
            testing::QrPicture frame = sample.frame;  // decoders may write into their frame
            // Only the reader is timed, not the frame copy above.
            const double start = ThreadMilliseconds();
            const std::vector<std::string> texts = reader(frame);
            tally.milliseconds.push_back(ThreadMilliseconds() - start);
            bool good = false;
            // A frame counts as read if any of its texts matches. Every other text is a misread,
            // paired with the first accepted text. For a frame without a symbol, every text is a
            // misread paired with an empty string.
            for (const std::string& text : texts) {
                ++tally.positives;
                if (std::find(sample.accepted.begin(), sample.accepted.end(), text) !=
                    sample.accepted.end()) {
                    good = true;
                } else {
                    ++tally.misreads;
                    tally.misread.emplace_back(text, sample.accepted.empty() ? std::string()
                                                                             : sample.accepted[0]);
                }
            }
            if (good) {
                ++tally.read;
                tally.largestVersion = std::max(tally.largestVersion, sample.version);
            }
        }
    }
    return tally;
}

void ReportTally(benchmark::State& state, const FrameTally& tally, bool withoutSymbol)
{
    // At least 1, so an empty bucket divides safely. For example, 3 texts over 500 empty frames
    // give 6 per 1000.
    const double n = std::max(1.0, double(tally.frames));
    if (withoutSymbol) {
        state.counters["false_pos_per_1000"] = 1000.0 * tally.positives / n;
    } else {
        state.counters["decode_rate_%"] = 100.0 * tally.read / n;
        state.counters["misreads"] = tally.misreads;
    }
    state.counters["p50_ms"] = Percentile(tally.milliseconds, 0.5);
    state.counters["p95_ms"] = Percentile(tally.milliseconds, 0.95);
    // The worst frame and the mean show a long tail that p95 hides.
    state.counters["max_ms"] = Percentile(tally.milliseconds, 1.0);
    state.counters["mean_ms"] =
        std::accumulate(tally.milliseconds.begin(), tally.milliseconds.end(), 0.0) /
        std::max<double>(1, double(tally.milliseconds.size()));
}

int RunBenchmarks(int argc, char** argv, void (*registerAll)())
{
    benchmark::Initialize(&argc, argv);
    // Registration comes after Initialize so benchmarks can depend on the parsed flags. The
    // function returns 0 whatever the runs report.
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace marlox::kestrin::bench
