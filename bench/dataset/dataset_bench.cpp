// Packing and unpacking a person-like result of 10,000 rows and 20 columns (integers, texts
// with Chinese, dates, a decimal, a small photo blob): the path of every dataset read from the
// server to the client.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "link/dataset/ClientDataSet.h"
#include "bench/support/PersonTable.h"
#include "link/dataset/DataPacket.h"

using namespace marlox;

namespace {

using bench::kPersonRows;
constexpr int kRows = kPersonRows;

const TFieldDefs& Fields()
{
    return bench::PersonFields();
}

const std::vector<std::vector<TFieldValue>>& Rows()
{
    return bench::PersonRows();
}

const std::vector<std::uint8_t>& Packet()
{
    return bench::PersonPacket();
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
