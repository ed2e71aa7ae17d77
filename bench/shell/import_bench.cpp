// Importing 10,000 persons through the settings dialog's person import (the workbook read, the
// ids asked for, one batch insert through marlox-appserver), from an .xlsx written by openpyxl
// (inline strings, absolute sheet paths) and one written by xlsxwriter (shared strings), beside
// MariaDB's own LOAD DATA of the same rows from a CSV file straight on the server in the same run.
// The goal: the whole import within five times the LOAD DATA time, and no failed repetition; a
// failed import is reported as the benchmark's error and ends its run.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/sysset/SheetReader.h"
#include "shell/sysset/TfrmSysSet.h"
#include "tests/support/client/ClientFixture.h"

namespace {

using namespace marlox;

// 10,000; 200 for the quick run that CI makes (MARLOX_BENCH_QUICK).
const int kPersons = std::getenv("MARLOX_BENCH_QUICK") != nullptr ? 200 : 10'000;

std::unique_ptr<test::ClientFixture> gFixture;
std::filesystem::path gFolder;

void DeleteImported()
{
    gFixture->Sql().Query("DELETE FROM employee WHERE Name LIKE '测试人员%'");
}

/// Imports the workbook of the unnumbered layout (each person gets a server id and a number made
/// from it); the benchmark's error when the import does not report every row imported.
void Import(benchmark::State& state, const char* workbook)
{
    TProgramSettings settings;
    const QString done =
        QStringLiteral("Excel表格人员数据导入完成！\n导入%1行，跳过0行，拒绝0行。").arg(kPersons);
    for (auto _ : state) {
        state.PauseTiming();
        DeleteImported();
        TfrmSysSet dialog(gFixture->App(), settings, gFixture->Folder() / "bench.ini", {});
        dialog.findChild<QLineEdit*>("edt1")->setText(
            QString::fromStdString((gFolder / workbook).string()));
        dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(false);
        state.ResumeTiming();
        dialog.findChild<QPushButton*>("btn3")->click();
        const QString told = gFixture->Ui().Messages().back().text;
        if (!told.startsWith(done)) {
            state.SkipWithError(qPrintable(told));
            break;  // timing stays paused after an error
        }
    }
    state.counters["rows/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kPersons, benchmark::Counter::kIsRate);
}

void BM_ImportFromOpenpyxl(benchmark::State& state)
{
    Import(state, "bench-openpyxl.xlsx");
}
BENCHMARK(BM_ImportFromOpenpyxl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_ImportFromXlsxwriter(benchmark::State& state)
{
    Import(state, "bench-xlsxwriter.xlsx");
}
BENCHMARK(BM_ImportFromXlsxwriter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The workbook read alone.
void BM_ReadWorkbook(benchmark::State& state)
{
    for (auto _ : state) {
        TSheet sheet;
        std::string error;
        if (!ReadFirstSheet(gFolder / "bench-openpyxl.xlsx", sheet, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}
BENCHMARK(BM_ReadWorkbook)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MariaDbLoadDataFromCsv(benchmark::State& state)
{
    // The database's own administrator (socket authentication of this machine's root) may read
    // files on the server.
    DatabaseSettings root = gFixture->Database();
    root.user = "root";
    root.password.clear();
    auto admin = DbConnection::Open(root);
    // The session runs without backslash escapes: the field separator is a tab character itself.
    const std::string load =
        "LOAD DATA INFILE '" + (gFolder / "bench.csv").string() +
        "' INTO TABLE employee CHARACTER SET utf8mb4 FIELDS TERMINATED BY '\t' "
        "(DepId,Name,Mobile,WeiXinId,Company,Job,MailBox,GroupNo,IdNo,Address,Remark,"
        "InvitePeople,DepartId,Sex,c1,c2,c3,c4,EmpNo,employeeid)";
    for (auto _ : state) {
        state.PauseTiming();
        DeleteImported();
        state.ResumeTiming();
        admin->Query(load);
    }
    state.counters["rows/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kPersons, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MariaDbLoadDataFromCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString error;
    gFixture = test::ClientFixture::Start(error);
    if (!gFixture) {
        std::fprintf(stderr, "cannot start the server: %s\n", qPrintable(error));
        return 1;
    }
    gFolder = gFixture->Folder() / "workbooks";
    const std::string make = "/usr/bin/python3 " MARLOX_SOURCE_DIR
                             "/tests/shell/sysset/data/make-workbooks.py '" +
                             gFolder.string() + "' bench " + std::to_string(kPersons);
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "cannot write the workbooks: %s\n", make.c_str());
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DeleteImported();
    gFixture.reset();
    return 0;
}
