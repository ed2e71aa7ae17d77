// Importing 10,000 persons from an .xlsx through the settings dialog's person import (the
// workbook read with liborcus, a server id for each row, one batch insert through
// marlox-appserver), beside MariaDB's own LOAD DATA of the same rows from a CSV file straight on
// the server in the same run. The goal: the import within three times the LOAD DATA time.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
std::filesystem::path gWorkbook;
std::filesystem::path gCsv;

/// The fields of person i in the numbered layout's order (number, category, name, mobile, ...).
std::vector<std::string> Person(int i)
{
    const std::string n = std::to_string(i);
    return {"B" + std::to_string(100000 + i),
            "01",
            "测试人员" + n,
            std::to_string(13800000000LL + i),
            "wx" + n,
            "马洛克斯会务有限公司",
            "经理",
            "p" + n + "@example.cn",
            "A-" + n,
            "1101011990010" + std::to_string(10000 + i),
            "北京市海淀区",
            "备注",
            "李四",
            "00",
            "男",
            "是",
            "现金",
            "",
            ""};
}

void WriteInputs()
{
    lxw_workbook* book = workbook_new(gWorkbook.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    worksheet_write_string(sheet, 0, 0, "人员导入", nullptr);
    std::ofstream csv(gCsv, std::ios::binary);
    for (int i = 0; i < kPersons; ++i) {
        const auto fields = Person(i);
        for (std::size_t c = 0; c < fields.size(); ++c) {
            worksheet_write_string(sheet, static_cast<lxw_row_t>(i + 3), static_cast<lxw_col_t>(c),
                                   fields[c].c_str(), nullptr);
            csv << (c ? "\t" : "") << fields[c];
        }
        csv << "\t" << i + 1 << "\n";
    }
    workbook_close(book);
}

void DeleteImported()
{
    gFixture->Sql().Query("DELETE FROM employee WHERE EmpNo LIKE 'B1%'");
}

void BM_ImportFromXlsx(benchmark::State& state)
{
    TProgramSettings settings;
    for (auto _ : state) {
        state.PauseTiming();
        DeleteImported();
        TfrmSysSet dialog(gFixture->App(), settings, gFixture->Folder() / "bench.ini", {});
        dialog.findChild<QLineEdit*>("edt1")->setText(QString::fromStdString(gWorkbook.string()));
        dialog.findChild<QCheckBox*>("chkIsAddEmp")->setChecked(true);
        state.ResumeTiming();
        dialog.findChild<QPushButton*>("btn3")->click();
        state.PauseTiming();
        if (gFixture->Ui().Messages().back().text != QStringLiteral("Excel表格人员数据导入完成！"))
            state.SkipWithError(qPrintable(gFixture->Ui().Messages().back().text));
        state.ResumeTiming();
    }
    state.counters["rows/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kPersons, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportFromXlsx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The workbook read alone.
void BM_ReadWorkbook(benchmark::State& state)
{
    for (auto _ : state) {
        TSheet sheet;
        std::string error;
        if (!ReadFirstSheet(gWorkbook, sheet, error))
            state.SkipWithError(error.c_str());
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
        "LOAD DATA INFILE '" + gCsv.string() +
        "' INTO TABLE employee CHARACTER SET utf8mb4 FIELDS TERMINATED BY '\t' "
        "(EmpNo,DepId,Name,Mobile,WeiXinId,Company,Job,MailBox,GroupNo,IdNo,Address,Remark,"
        "InvitePeople,DepartId,Sex,c1,c2,c3,c4,employeeid)";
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
    gWorkbook = gFixture->Folder() / "persons.xlsx";
    gCsv = gFixture->Folder() / "persons.csv";
    WriteInputs();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DeleteImported();
    gFixture.reset();
    return 0;
}
