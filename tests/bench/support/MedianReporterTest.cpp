#include "bench/support/MedianReporter.h"

#include <gtest/gtest.h>

#include <string>

namespace marlox::bench {
namespace {

using Run = benchmark::BenchmarkReporter::Run;

/// One iteration that took `real` seconds of real time and `cpu` of CPU time, measured as
/// `timeType` says ("" for CPU time, "real_time", "manual_time").
Run OneIteration(const std::string& name, const std::string& timeType, double real, double cpu)
{
    Run run;
    run.run_name.function_name = name;
    run.run_name.time_type = timeType;
    run.run_type = Run::RT_Iteration;
    run.iterations = 1;
    run.time_unit = benchmark::kSecond;
    run.real_accumulated_time = real;
    run.cpu_accumulated_time = cpu;
    return run;
}

TEST(MedianReporter, TakesTheTimeTheBenchmarkIsMeasuredIn)
{
    struct Case {
        const char* timeType;
        double expected;
    };
    // A benchmark that measures its own time (UseManualTime) is reported in the real time's place.
    for (const Case& c : {Case{"", 0.5}, Case{"real_time", 2.0}, Case{"manual_time", 2.0}}) {
        SCOPED_TRACE(c.timeType);
        MedianReporter reporter;
        reporter.ReportRuns({OneIteration("BM_A", c.timeType, 2.0, 0.5)});
        ASSERT_TRUE(reporter.Median("BM_A").has_value());
        EXPECT_DOUBLE_EQ(*reporter.Median("BM_A"), c.expected);
    }
}

TEST(MedianReporter, GivesTheMiddleOfTheRunsSeen)
{
    MedianReporter reporter;
    for (double seconds : {3.0, 1.0, 2.0, 9.0, 8.0})
        reporter.ReportRuns({OneIteration("BM_A", "manual_time", seconds, 0.001)});
    EXPECT_DOUBLE_EQ(*reporter.Median("BM_A"), 3.0);
    EXPECT_EQ(reporter.Repetitions("BM_A"), 5u);
    EXPECT_FALSE(reporter.Median("BM_B").has_value());
}

}  // namespace
}  // namespace marlox::bench
