#pragma once
// Side-by-side benchmark runs: every benchmark runs in repetitions and, after the usual table,
// each pair of ours and a peer's gets one line with the ratio of their median CPU times (the
// machine is shared, so wall time carries other people's load).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace marlox::bench {

/// One line of the ratio table: how many times faster `ours` runs than `peer` (peer's median
/// time over ours), beside the goal.
struct RatioLine {
    std::string label;
    std::string ours;  ///< benchmark name as printed, without the "_median" suffix
    std::string peer;
    double goal = 1.0;
};

class MedianRatioReporter : public benchmark::ConsoleReporter {
public:
    explicit MedianRatioReporter(std::vector<RatioLine> lines) : lines_(std::move(lines)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate &&
                run.aggregate_name == "median")
                medians_[run.run_name.str()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nRatios of median CPU times (peer / ours; above 1 means ours is faster):\n");
        for (const RatioLine& line : lines_) {
            const auto ours = medians_.find(line.ours);
            const auto peer = medians_.find(line.peer);
            if (ours == medians_.end() || peer == medians_.end() || ours->second <= 0) {
                std::printf("  %-40s no medians (run with --benchmark_repetitions=2 or more)\n",
                            line.label.c_str());
                continue;
            }
            const double ratio = peer->second / ours->second;
            std::printf("  %-40s %6.2fx  goal %.2fx  %s\n", line.label.c_str(), ratio, line.goal,
                        ratio >= line.goal ? "met" : "NOT met");
        }
    }

private:
    std::vector<RatioLine> lines_;
    std::map<std::string, double> medians_;
};

/// Runs every registered benchmark with 5 repetitions and aggregates only (the command line may
/// say otherwise), then prints the ratio lines. The body of main.
inline int RunWithMedianRatios(int argc, char** argv, std::vector<RatioLine> lines)
{
    std::vector<char*> args{argv[0]};
    std::string repetitions = "--benchmark_repetitions=5";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    args.push_back(repetitions.data());
    args.push_back(aggregates.data());
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    MedianRatioReporter reporter(std::move(lines));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace marlox::bench
