#pragma once
// A console reporter that prints, after the usual table, the ratio of two benchmarks' median real
// times per iteration: from the "median" aggregate when repetitions ran, otherwise the median of
// the runs it saw. Benchmarks are named by their function name and arguments ("BM_Copy/1024").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace marlox::bench {

class MedianRatioReporter : public benchmark::ConsoleReporter {
public:
    struct Ratio {
        std::string label;
        std::string numerator;    // name of the measured benchmark
        std::string denominator;  // name of its peer
    };

    explicit MedianRatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration)
                times_[name].push_back(run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const Ratio& ratio : ratios_) {
            const double top = Median(ratio.numerator);
            const double bottom = Median(ratio.denominator);
            if (top > 0 && bottom > 0)
                std::printf("%s: %.2f (median %.3g / %.3g)\n", ratio.label.c_str(), top / bottom,
                            top, bottom);
            else
                std::printf("%s: not measured\n", ratio.label.c_str());
        }
    }

private:
    double Median(const std::string& name)
    {
        if (auto it = medians_.find(name); it != medians_.end())
            return it->second;
        auto it = times_.find(name);
        if (it == times_.end() || it->second.empty())
            return 0;
        std::vector<double>& t = it->second;
        std::sort(t.begin(), t.end());
        const std::size_t n = t.size();
        return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
    }

    std::vector<Ratio> ratios_;
    std::map<std::string, double> medians_;
    std::map<std::string, std::vector<double>> times_;
};

/// Runs the registered benchmarks with a MedianRatioReporter; the body of a benchmark's main().
inline int RunWithRatios(int argc, char** argv, std::vector<MedianRatioReporter::Ratio> ratios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MedianRatioReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace marlox::bench
