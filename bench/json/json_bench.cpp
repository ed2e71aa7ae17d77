// Parse and write throughput of the JSON model beside nlohmann/json on a mid-size
// web-service answer (a page of 200 person records, about 60 KiB).

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "bench/support/MedianReporter.h"
#include "link/json/VelJSon.h"

namespace {

// Builds a 200-record page: ints, strings with non-ASCII text, a bool, a double, null, a small
// array and a URL per record, so each parser meets every value kind.
std::string MakeAnswer()
{
    std::string s =
        R"({"code":200,"message":"成功","total":1234,"page":{"index":3,"size":200},"rows":[)";
    for (int i = 0; i < 200; ++i) {
        // A comma before every record but the first keeps the rows array valid JSON.
        if (i)
            s += ',';
        // Each field varies with i; for i = 3: id 100003, empNo "E5003", signed false (3 % 3 is
        // 0), score "3.750000" (std::to_string of a double gives six decimals), tag "seat-3". The
        // raw string's \/ reaches the parsers as an escaped slash they must decode.
        s += R"({"id":)" + std::to_string(100000 + i) + R"(,"empNo":"E)" +
             std::to_string(5000 + i) + R"(","name":"张三)" + std::to_string(i) +
             R"(","mobile":"1380013)" + std::to_string(1000 + i) +
             R"(","company":"北京某某科技有限公司","job":"工程师","signed":)" +
             (i % 3 ? "true" : "false") + R"(,"score":)" + std::to_string(i * 1.25) +
             R"(,"remark":null,"tags":["vip","seat-)" + std::to_string(i % 40) +
             R"("],"url":"http://example.com/qua/showerweima.qua?data=1\/)" + std::to_string(i) +
             R"("})";
    }
    s += "]}";
    return s;
}

const std::string& Answer()
{
    // Built once on first use; every benchmark then reads the same text, and building it is never
    // inside a timed loop.
    static const std::string answer = MakeAnswer();
    return answer;
}

void BM_Parse_Marlox(benchmark::State& state)
{
    for (auto _ : state) {
        // Each iteration parses the whole text into a fresh object; passing its length to
        // DoNotOptimize keeps the parse from being discarded.
        marlox::TVelJSon o(Answer());
        benchmark::DoNotOptimize(o.Length());
    }
    // Throughput is counted in input bytes per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Answer().size()));
}
BENCHMARK(BM_Parse_Marlox);

void BM_Parse_Nlohmann(benchmark::State& state)
{
    for (auto _ : state) {
        auto j = nlohmann::json::parse(Answer());
        benchmark::DoNotOptimize(j.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Answer().size()));
}
BENCHMARK(BM_Parse_Nlohmann);

void BM_Write_Marlox(benchmark::State& state)
{
    // Parsed once before the loop, so only serializing is timed.
    const marlox::TVelJSon o(Answer());
    for (auto _ : state) {
        std::string text = o.toString();
        benchmark::DoNotOptimize(text.data());
    }
    // Both writers are credited with the input's size rather than their own output's, so their
    // rates compare on the same byte count.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Answer().size()));
}
BENCHMARK(BM_Write_Marlox);

void BM_Write_Nlohmann(benchmark::State& state)
{
    const auto j = nlohmann::json::parse(Answer());
    for (auto _ : state) {
        std::string text = j.dump();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Answer().size()));
}
BENCHMARK(BM_Write_Nlohmann);

void BM_Lookup_Marlox(benchmark::State& state)
{
    const marlox::TVelJSon o(Answer());
    for (auto _ : state) {
        // Each pass walks every row, adding id and the name's length to sum so no lookup can be
        // optimized away.
        const auto& rows = o.GetJSonArray("rows");
        std::int64_t sum = 0;
        for (int i = 0; i < rows.length(); ++i) {
            const auto& r = rows.getJSon(i);
            sum += r.GetInt("id") + r.OptString("name").size();
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_Lookup_Marlox);

void BM_Lookup_Nlohmann(benchmark::State& state)
{
    const auto j = nlohmann::json::parse(Answer());
    for (auto _ : state) {
        const auto& rows = j.at("rows");
        std::int64_t sum = 0;
        for (const auto& r : rows)
            sum += r.at("id").get<int>() + r.value("name", std::string()).size();
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_Lookup_Nlohmann);

}  // namespace

int main(int argc, char** argv)
{
    // Each entry gives a ratio line's label, the benchmark whose median is the numerator, the one
    // that is the denominator, and a bound; the last argument is the repetition count.
    return marlox::bench::RunWithRatios(
        argc, argv,
        {{"parse, ours / nlohmann", "BM_Parse_Marlox", "BM_Parse_Nlohmann", 1.0},
         {"write, ours / nlohmann", "BM_Write_Marlox", "BM_Write_Nlohmann", 0.5},
         {"key lookup, ours / nlohmann", "BM_Lookup_Marlox", "BM_Lookup_Nlohmann", 1.0}},
        5);
}
