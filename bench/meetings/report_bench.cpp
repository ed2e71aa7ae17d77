// The statistics export of 10,000 participants: the rows read through the accessor's paged large
// read (pages of 50, as the page does) and written with the sheet writer, beside the same rows
// read in one query over Connector/C into a dataset of text fields and written with the same
// writer, and each read alone.
#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "link/dataset/ClientDataSet.h"
#include "meetings/meeting/SignReports.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/util/XlsExport.h"
#include "tests/meetings/support/MeetingTestSupport.h"

namespace {

using namespace marlox;

// 10,000; 2,000 in the quick run that CI makes (MARLOX_BENCH_QUICK).
const int kParticipants = std::getenv("MARLOX_BENCH_QUICK") != nullptr ? 2000 : 10000;

// Held globally because the benchmark functions receive only their State. It is made in main
// before any benchmark runs and reset before main returns.
std::unique_ptr<test::ClientFixture> gFixture;
// The statistics export SQL is taken once from the sign-log page. Both read paths share it, so
// they fetch the same rows.
std::string gSql;
std::filesystem::path gFile;

bool ReadThroughAccessor(TClientDataSet& cds)
{
    // Reads with a page size of 50. A false result means the read failed, and the export benchmark
    // turns that into a skipped run.
    return gFixture->Accessor().ReadLargeDataset(gSql, 50, cds);
}

// The same rows over Connector/C, every column as text.
void ReadOverConnector(TClientDataSet& cds)
{
    // Fetches every row in one query. Each column becomes a wide-string field of size 100, so
    // numbers and times arrive as text.
    const auto result = gFixture->Sql().Query(gSql);
    for (const auto& name : result.columns)
        cds.FieldDefs().Add(name, TFieldType::ftWideString, 100);
    cds.CreateDataSet();
    for (const auto& row : result.rows) {
        cds.Append();
        // A null column value is skipped, so no SetAsString call is made for that field.
        for (std::size_t i = 0; i < row.size(); ++i)
            if (row[i])
                cds.Fields(static_cast<int>(i)).SetAsString(*row[i]);
        cds.Post();
    }
}

void BM_ExportThroughAccessor(benchmark::State& state)
{
    for (auto _ : state) {
        // A fresh dataset is made in each iteration, so every pass also pays for its field
        // definitions and appends, not only the read.
        TClientDataSet cds;
        if (!ReadThroughAccessor(cds)) {
            state.SkipWithError("read failed");
            break;
        }
        DataSetToXls(gFile, true, cds);
    }
    // The rate counter is iterations times participants divided by the run's time. For example, 3
    // iterations of 10,000 rows in 6 s give 5,000 rows/s.
    state.counters["rows/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kParticipants, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportThroughAccessor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportOverConnector(benchmark::State& state)
{
    for (auto _ : state) {
        TClientDataSet cds;
        ReadOverConnector(cds);
        DataSetToXls(gFile, true, cds);
    }
    state.counters["rows/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kParticipants, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportOverConnector)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadThroughAccessor(benchmark::State& state)
{
    for (auto _ : state) {
        TClientDataSet cds;
        // DoNotOptimize keeps the read's result alive so the call is not dropped. No write
        // follows, so this times the read alone.
        benchmark::DoNotOptimize(ReadThroughAccessor(cds));
    }
}
BENCHMARK(BM_ReadThroughAccessor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadOverConnector(benchmark::State& state)
{
    for (auto _ : state) {
        TClientDataSet cds;
        ReadOverConnector(cds);
    }
}
BENCHMARK(BM_ReadOverConnector)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // Set before QApplication is made, so the page can be built without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString error;
    gFixture = test::ClientFixture::Start(error);
    if (!gFixture) {
        std::fprintf(stderr, "cannot start the server: %s\n", qPrintable(error));
        return 1;
    }
    test::SetOperator(*gFixture, "00", "00", "");
    // In parts: one statement of 10,000 rows outlasts the fixture connection's time limit.
    constexpr int kPart = 2000;
    // 10,000 participants give 5 parts, and the quick 2,000 give 1. For example, part 2 is added
    // under "BC" with 104000 passed as its start number.
    for (int part = 0; part < kParticipants / kPart; ++part)
        test::AddPersons(*gFixture, std::string("B").append(1, static_cast<char>('A' + part)),
                         kPart, 100000 + part * kPart);
    const int meeting = test::MakeMeetingOf(*gFixture, "导出速度", "B");
    // Every participant of the meeting whose Id is a multiple of 3 is marked signed, with number
    // set to Id. About a third of the exported rows therefore carry sign data.
    gFixture->Sql().Query("UPDATE participants SET IsSign=1, SignTime=NOW(), number=Id WHERE "
                          "MeetingId=" +
                          std::to_string(meeting) + " AND Id MOD 3 = 0");
    TProgramSettings settings;
    settings.gC1Caption = "是否缴费";
    settings.gC2Caption = "缴费方式";
    settings.gC3Caption = "备用3";
    settings.gC4Caption = "备用4";
    {
        // Scoped so the page is destroyed once its SQL is taken. The condition is set before
        // StatisticsExportSql is called, which limits that SQL to this meeting's participants.
        TfrmSignLog page(gFixture->App(), settings);
        page.condition = " Participants.MeetingId=" + std::to_string(meeting) + " and ";
        gSql = page.StatisticsExportSql();
    }
    // The process id keeps concurrent runs from writing the same file. Every export iteration
    // overwrites it.
    gFile = std::filesystem::temp_directory_path() /
            ("marlox-report-bench-" + std::to_string(::getpid()) + ".xls");

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The export file is removed after all runs. The fixture is stopped explicitly before main
    // returns, rather than at static destruction.
    std::filesystem::remove(gFile);
    gFixture.reset();
    return 0;
}
