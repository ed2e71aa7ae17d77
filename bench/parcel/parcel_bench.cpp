// Parcel costs: a fresh 1 KiB request parcel built (its encrypted values enciphered) and loaded
// on the other side (its encrypted values deciphered), beside a memcpy of the same image bytes;
// building into a reused parcel; and the image forms as the bodies grow.
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/MedianReporter.h"
#include "link/parcel/VelParcel.h"

namespace {

using marlox::TVelParcel;

constexpr std::string_view kKey = "Bench-Transfer-Key-012";
constexpr std::size_t kImageBytes = 1024;

const std::string kSql = "select EmpNo, EmpName, Mobile, Company from Employee where DepartId = "
                         "'01' and EmpName like '张%'";

// The encrypted values a database request carries: the common header's four and the database.
constexpr const char* kEncrypted[] = {"SystemFlag", "RequestUserId", "_Admin_Id", "_Admin_Password",
                                      "DatabaseId"};

// About what a database request carries: the header goods, the task's goods, the SQL text.
void putTypicalRequest(TVelParcel& p, const std::string& sql)
{
    p.PutEncryptStringGoods("SystemFlag", "Task_Request");
    p.PutEncryptStringGoods("RequestUserId", "operator01@Abs_Root_Node");
    p.PutEncryptStringGoods("_Admin_Id", "operator01");
    p.PutEncryptStringGoods("_Admin_Password", "operator-password-01");
    p.PutIntegerGoods("TaskId", 54);
    p.PutEncryptStringGoods("DatabaseId", "marlox_main");
    p.PutInt64Goods("ConnectionId", 9876543210LL);
    p.PutBooleanGoods("Compress", false);
    p.PutDateTimeGoods("SentAt", 46000.5);
    p.PutStringGoods("SQL", sql);
    p.PutIntegerGoods("TimeOut", 30);
}

// The SQL text that makes the typical request's image exactly kImageBytes long.
const std::string& sqlFor1KiB()
{
    static const std::string sql = [] {
        TVelParcel probe{kKey};
        putTypicalRequest(probe, {});
        const std::size_t base = probe.Image().size();
        return std::string(kImageBytes - base, 'q');
    }();
    return sql;
}

void BM_FreshParcelBuildAndLoad(benchmark::State& state)
{
    const std::string& sql = sqlFor1KiB();
    std::size_t bytes = 0;
    for (auto _ : state) {
        TVelParcel sent{kKey};
        putTypicalRequest(sent, sql);
        const auto image = sent.Image();
        bytes = image.size();
        TVelParcel received{kKey};
        if (!received.LoadFromMemory(image.data(), image.size())) {
            state.SkipWithError("image does not load");
            break;
        }
        for (const char* name : kEncrypted)
            benchmark::DoNotOptimize(received.GetEncryptStringGoods(name));
        benchmark::DoNotOptimize(received.GetIntegerGoods("TaskId"));
    }
    state.counters["image_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_FreshParcelBuildAndLoad)->Repetitions(5)->DisplayAggregatesOnly(true);

// The peer: the same image bytes copied once.
void BM_MemcpySameBytes(benchmark::State& state)
{
    TVelParcel p{kKey};
    putTypicalRequest(p, sqlFor1KiB());
    const auto image = p.Image();
    const std::vector<std::uint8_t> source(image.begin(), image.end());
    std::vector<std::uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_MemcpySameBytes)->Repetitions(5)->DisplayAggregatesOnly(true);

// A parcel reused for every request (its buffer stays) against a fresh one each time.
void BM_BuildAndSerialiseRequest(benchmark::State& state)
{
    TVelParcel p{kKey};
    for (auto _ : state) {
        p.Clear2();
        putTypicalRequest(p, kSql);
        benchmark::DoNotOptimize(p.GetDataAddress2());
    }
}
BENCHMARK(BM_BuildAndSerialiseRequest);

void BM_BuildAndSerialiseRequestFreshParcel(benchmark::State& state)
{
    for (auto _ : state) {
        TVelParcel p{kKey};
        putTypicalRequest(p, kSql);
        benchmark::DoNotOptimize(p.GetDataAddress2());
    }
}
BENCHMARK(BM_BuildAndSerialiseRequestFreshParcel);

TVelParcel parcelWithBody(std::int64_t bytes)
{
    TVelParcel p{kKey};
    putTypicalRequest(p, kSql);
    p.PutBinaryGoods("Block", std::string(static_cast<std::size_t>(bytes), 'b'));
    return p;
}

// In place: only the length and header are written in front of the directory, whatever the body
// size, so no byte rate is given; the copying form below is what grows with the size.
void BM_ImageInPlace(benchmark::State& state)
{
    TVelParcel p = parcelWithBody(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(p.GetDataAddress2());
}
BENCHMARK(BM_ImageInPlace)->RangeMultiplier(16)->Range(1 << 10, 1 << 20);

void BM_ImageCopied(benchmark::State& state)
{
    TVelParcel p = parcelWithBody(state.range(0));
    std::string out;
    for (auto _ : state) {
        p.SaveToStringWithLength(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_ImageCopied)->RangeMultiplier(16)->Range(1 << 10, 1 << 20);

}  // namespace

int main(int argc, char** argv)
{
    return marlox::bench::RunWithRatios(argc, argv,
                                        {{"fresh 1 KiB parcel built and loaded / memcpy",
                                          "BM_FreshParcelBuildAndLoad", "BM_MemcpySameBytes"}});
}
