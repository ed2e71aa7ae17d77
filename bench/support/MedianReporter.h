#pragma once
// A console reporter that keeps the median time per iteration of every benchmark and, after the
// usual table, prints ratio lines: one benchmark's median over another's, beside an optional goal.
// A median is the "median" aggregate when repetitions ran, otherwise the median of the runs seen
// (one run is its own median). The time is the real time for benchmarks measured in real time
// (UseRealTime, as round trips through a socket should be) or in manual time (UseManualTime,
// which the benchmark measures itself) and the CPU time of the benchmark
// thread otherwise, which a busy machine disturbs less. Benchmarks are named by their full name or
// any leading part of it that ends where a "/" follows ("BM_Copy/1024" names
// "BM_Copy/1024/repeats:5"). Failed runs are not counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlox::bench {

/// One ratio line: the median time of `measured` over that of `reference` (below 1 means
/// `measured` is faster), met when it is at most the goal.
struct Ratio {
    std::string label;
    std::string measured;
    std::string reference;
    std::optional<double> goal = std::nullopt;
};

class MedianReporter : public benchmark::ConsoleReporter {
public:
    explicit MedianReporter(std::vector<Ratio> ratios = {}) : ratios_(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && (run.run_type != Run::RT_Iteration || run.iterations == 0))
                continue;
            Series& series = series_[run.run_name.str()];
            // A manual time is reported in the real time's place.
            const bool real =
                run.run_name.time_type == "real_time" || run.run_name.time_type == "manual_time";
            const double time = real ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
            const double seconds = time / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (median) {
                series.median = seconds;
                series.repetitions = static_cast<std::size_t>(run.repetitions);
            } else {
                series.times.push_back(seconds);
            }
            for (const auto& [counter, value] : run.counters) {
                if (median)
                    series.counter_medians[counter] = value.value;
                else
                    series.counters[counter].push_back(value.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const Ratio& ratio : ratios_)
            PrintRatio(ratio);
    }

    /// The median time per iteration, in seconds; nothing when the benchmark did not run.
    std::optional<double> Median(std::string_view name) const
    {
        const Series* series = Find(name);
        if (!series)
            return std::nullopt;
        return series->median ? series->median : MedianOf(series->times);
    }

    /// The median of a counter the benchmark set (as reported, after its flags).
    std::optional<double> CounterMedian(std::string_view name, std::string_view counter) const
    {
        const Series* series = Find(name);
        if (!series)
            return std::nullopt;
        const std::string key(counter);
        if (auto it = series->counter_medians.find(key); it != series->counter_medians.end())
            return it->second;
        if (auto it = series->counters.find(key); it != series->counters.end())
            return MedianOf(it->second);
        return std::nullopt;
    }

    /// How many runs the median of that benchmark is taken over.
    std::size_t Repetitions(std::string_view name) const
    {
        const Series* series = Find(name);
        if (!series)
            return 0;
        return series->median ? series->repetitions : series->times.size();
    }

private:
    struct Series {
        std::vector<double> times;  // seconds per iteration, a run each
        std::optional<double> median;
        std::size_t repetitions = 0;
        std::map<std::string, std::vector<double>> counters;
        std::map<std::string, double> counter_medians;
    };

    const Series* Find(std::string_view name) const
    {
        for (const auto& [full, series] : series_) {
            const bool match =
                full.starts_with(name) && (full.size() == name.size() || full[name.size()] == '/');
            if (match)
                return &series;
        }
        return nullptr;
    }

    static std::optional<double> MedianOf(std::vector<double> values)
    {
        if (values.empty())
            return std::nullopt;
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    void PrintRatio(const Ratio& ratio) const
    {
        const auto measured = Median(ratio.measured);
        const auto reference = Median(ratio.reference);
        if (!measured || !reference || *reference <= 0) {
            std::printf("%s: not measured\n", ratio.label.c_str());
            return;
        }
        const double value = *measured / *reference;
        std::printf("%s: %.2f (medians of %zu and %zu runs: %.3g s / %.3g s)", ratio.label.c_str(),
                    value, Repetitions(ratio.measured), Repetitions(ratio.reference), *measured,
                    *reference);
        if (ratio.goal)
            std::printf(", goal at most %.2f: %s", *ratio.goal,
                        value <= *ratio.goal ? "met" : "NOT met");
        std::printf("\n");
    }

    std::vector<Ratio> ratios_;
    std::map<std::string, Series> series_;  // by full benchmark name
};

/// The body of a benchmark's main(): runs the registered benchmarks with a MedianReporter that
/// prints `ratios`. With `repetitions`, every benchmark runs that many times by default, taking
/// turns with the others so that a change in the machine's load falls on both sides of a ratio
/// alike, and only the aggregates are reported (the command line may say otherwise).
inline int RunWithRatios(int argc, char** argv, std::vector<Ratio> ratios, int repetitions = 0)
{
    std::vector<std::string> defaults;
    if (repetitions > 0)
        defaults = {"--benchmark_repetitions=" + std::to_string(repetitions),
                    "--benchmark_report_aggregates_only=true",
                    "--benchmark_enable_random_interleaving=true"};
    std::vector<char*> args{argv[0]};
    for (std::string& flag : defaults)
        args.push_back(flag.data());
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    MedianReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace marlox::bench
