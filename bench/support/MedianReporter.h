#pragma once
// A console reporter that also keeps every repetition's time of each benchmark, so that a program
// can print ratios of medians (run with --benchmark_repetitions=N; without repetitions the one
// run is its own median). Aggregate rows and failed runs are not counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlox::bench {

class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
                continue;
            const std::string name = run.run_name.str();
            times_[name].push_back(run.GetAdjustedRealTime() /
                                   benchmark::GetTimeUnitMultiplier(run.time_unit));
            for (const auto& [counter, value] : run.counters)
                counters_[name + "/" + counter].push_back(value.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /// The median real time per iteration, in seconds, of the first benchmark whose full name
    /// starts with `name`; nothing when it did not run.
    std::optional<double> Median(std::string_view name) const { return MedianOf(times_, name, {}); }

    /// The median of a counter the benchmark set (as reported, after its flags).
    std::optional<double> CounterMedian(std::string_view name, std::string_view counter) const
    {
        return MedianOf(counters_, name, "/" + std::string(counter));
    }

    /// How many repetitions of that benchmark were counted.
    std::size_t Repetitions(std::string_view name) const
    {
        for (const auto& [full, times] : times_)
            if (full.rfind(name, 0) == 0)
                return times.size();
        return 0;
    }

private:
    using Series = std::map<std::string, std::vector<double>>;

    static std::optional<double> MedianOf(const Series& series, std::string_view name,
                                          std::string_view suffix)
    {
        for (const auto& [full, values] : series) {
            const bool match =
                full.rfind(name, 0) == 0 && full.size() >= suffix.size() &&
                full.compare(full.size() - suffix.size(), suffix.size(), suffix) == 0;
            if (!match || values.empty())
                continue;
            std::vector<double> sorted = values;
            std::sort(sorted.begin(), sorted.end());
            const std::size_t n = sorted.size();
            return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        }
        return std::nullopt;
    }

    Series times_;     // seconds per iteration, by full benchmark name
    Series counters_;  // by "<full benchmark name>/<counter>"
};

}  // namespace marlox::bench
