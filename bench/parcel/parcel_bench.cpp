// Parcel costs: building and serialising a typical request, and the serialised form's cost as
// the bodies grow (the in-place image should stay flat; the copying forms grow with the size).
#include <string>

#include <benchmark/benchmark.h>

#include "link/parcel/VelParcel.h"

namespace {

using marlox::TVelParcel;

// About what a database request carries: task header goods, credentials, the SQL text.
void putTypicalRequest(TVelParcel& p, const std::string& sql)
{
    p.PutIntegerGoods("TaskNo", 54);
    p.PutIntegerGoods("SessionId", 123456);
    p.PutAnsiStringGoods("UserId", "operator01");
    p.PutEncryptStringGoods("DatabaseId", "marlox_main");
    p.PutIntegerGoods("TargetNode", 1);
    p.PutInt64Goods("ConnectionId", 9876543210LL);
    p.PutBooleanGoods("Compress", false);
    p.PutDateTimeGoods("SentAt", 46000.5);
    p.PutStringGoods("SQL", sql);
    p.PutIntegerGoods("TimeOut", 30);
}

const std::string kSql = "select EmpNo, EmpName, Mobile, Company from Employee where DepartId = "
                         "'01' and EmpName like '张%'";

void BM_BuildAndSerialiseRequest(benchmark::State& state)
{
    TVelParcel p{std::string_view("transfer-key")};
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
        TVelParcel p{std::string_view("transfer-key")};
        putTypicalRequest(p, kSql);
        benchmark::DoNotOptimize(p.GetDataAddress2());
    }
}
BENCHMARK(BM_BuildAndSerialiseRequestFreshParcel);

TVelParcel parcelWithBody(std::int64_t bytes)
{
    TVelParcel p{std::string_view("transfer-key")};
    putTypicalRequest(p, kSql);
    p.PutBinaryGoods("Block", std::string(static_cast<std::size_t>(bytes), 'b'));
    return p;
}

// In place: the header is written in front of the directory; no copy of the bodies.
void BM_ImageInPlace(benchmark::State& state)
{
    TVelParcel p = parcelWithBody(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(p.GetDataAddress2());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * p.DataLength());
}
BENCHMARK(BM_ImageInPlace)->RangeMultiplier(4)->Range(1 << 10, 1 << 20);

// The copying peer: the same length-prefixed image as a string.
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
BENCHMARK(BM_ImageCopied)->RangeMultiplier(4)->Range(1 << 10, 1 << 20);

}  // namespace

BENCHMARK_MAIN();
