// Packing and unpacking a person-like result of 10,000 rows and 20 columns (integers, texts
// with Chinese, dates, a decimal, a small photo blob): the path of every dataset read from the
// server to the client.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "link/dataset/ClientDataSet.h"
#include "link/dataset/DataPacket.h"

using namespace marlox;

namespace {

constexpr int kRows = 10'000;

TFieldDefs PersonFields()
{
    using enum TFieldType;
    TFieldDefs f;
    f.Add("id", ftInteger, 0, true);
    f.Add("empno", ftString, 10);
    f.Add("name", ftWideString, 20);
    f.Add("sex", ftString, 2);
    f.Add("birthday", ftDate);
    f.Add("idcard", ftString, 18);
    f.Add("mobile", ftString, 11);
    f.Add("email", ftString, 60);
    f.Add("company", ftWideString, 100);
    f.Add("department", ftWideString, 50);
    f.Add("title", ftWideString, 30);
    f.Add("categoryid", ftSmallint);
    f.Add("createtime", ftDateTime);
    f.Add("signed", ftBoolean);
    f.AddDecimal("fee", ftBCD, 10, 2);
    f.Add("score", ftFloat);
    f.Add("photo", ftBlob);
    f.Add("remark", ftMemo);
    f.Add("cardno", ftLargeint);
    f.Add("address", ftWideString, 200);
    return f;
}

std::vector<std::vector<TFieldValue>> PersonRows()
{
    const char* surnames[] = {"张", "王", "李", "赵", "陈", "刘"};
    const char* given[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊"};
    TBytes photo(256);
    for (std::size_t i = 0; i < photo.size(); ++i)
        photo[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::vector<TFieldValue>> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        const std::string n = std::to_string(i);
        std::vector<TFieldValue> r;
        r.reserve(20);
        r.emplace_back(std::int64_t{i + 1});
        r.emplace_back(std::string(5 - std::min<std::size_t>(5, n.size()), '0') + n);
        r.emplace_back(std::string(surnames[i % 6]) + given[i % 8] + given[(i / 8) % 8]);
        r.emplace_back(std::string(i % 2 ? "男" : "女"));
        r.emplace_back(25000.0 + i % 9000);
        r.emplace_back("11010519" + std::to_string(70000000 + i) + "X");
        r.emplace_back("139" + std::to_string(10000000 + i));
        r.emplace_back("person" + n + "@example.com");
        r.emplace_back(std::string("北京市某某科技有限公司第") + n + "分公司");
        r.emplace_back(std::string("市场部"));
        r.emplace_back(std::string("高级工程师"));
        r.emplace_back(std::int64_t{i % 12});
        r.emplace_back(45000.5 + i / 1000.0);
        r.emplace_back(i % 3 == 0);
        r.emplace_back(std::to_string(i % 1000) + ".50");
        r.emplace_back(i * 0.25);
        if (i % 4 == 0)
            r.emplace_back(photo);
        else
            r.emplace_back(std::monostate{});
        r.emplace_back(i % 5 == 0 ? TFieldValue(std::string("备注：需要安排座位")) : TFieldValue());
        r.emplace_back(std::int64_t{3000000000LL + i});
        r.emplace_back(std::string("北京市海淀区中关村大街") + n + "号");
        rows.push_back(std::move(r));
    }
    return rows;
}

const TFieldDefs& Fields()
{
    static const TFieldDefs f = PersonFields();
    return f;
}

const std::vector<std::vector<TFieldValue>>& Rows()
{
    static const auto rows = PersonRows();
    return rows;
}

const std::vector<std::uint8_t>& Packet()
{
    static const auto packet = [] {
        TPacketWriter w(TPacketKind::ClientDataSet, Fields());
        for (const auto& r : Rows())
            w.AddRow(r);
        return w.Finish();
    }();
    return packet;
}

// The server's path: result rows straight into a packet.
void BM_PackWithWriter(benchmark::State& state)
{
    for (auto _ : state) {
        TPacketWriter w(TPacketKind::ClientDataSet, Fields());
        for (const auto& r : Rows())
            w.AddRow(r);
        auto packet = w.Finish();
        benchmark::DoNotOptimize(packet.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["packet_bytes"] = static_cast<double>(Packet().size());
}
BENCHMARK(BM_PackWithWriter)->Unit(benchmark::kMillisecond);

// Building a dataset row by row, then saving it.
void BM_BuildDataSetAndSave(benchmark::State& state)
{
    for (auto _ : state) {
        TClientDataSet cds;
        cds.FieldDefs() = Fields();
        cds.CreateDataSet();
        for (const auto& r : Rows())
            cds.AppendRow(r);
        auto packet = cds.SaveToBytes();
        benchmark::DoNotOptimize(packet.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BuildDataSetAndSave)->Unit(benchmark::kMillisecond);

// The client's path: a packet into a dataset.
void BM_Unpack(benchmark::State& state)
{
    for (auto _ : state) {
        TClientDataSet cds;
        cds.LoadFromBytes(Packet());
        benchmark::DoNotOptimize(cds.RecordCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Unpack)->Unit(benchmark::kMillisecond);

// Unpacking and reading every field of every record as text, as a list view does.
void BM_UnpackAndReadAll(benchmark::State& state)
{
    for (auto _ : state) {
        TClientDataSet cds;
        cds.LoadFromBytes(Packet());
        std::size_t total = 0;
        for (cds.First(); !cds.Eof(); cds.Next())
            for (int i = 0; i < cds.FieldCount(); ++i)
                total += cds.Fields(i).AsString().size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_UnpackAndReadAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
