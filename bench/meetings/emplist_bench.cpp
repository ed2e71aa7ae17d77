// The person list's page over 100,000 persons (10,000 in the quick run that CI makes): the list's
// own query through the paging procedure and the accessor (first, middle and last page, and a
// category filter), the whole page of the window with its grid, and beside them the same
// procedure call as task 56 makes it (its variables set, the call, its output read) and the
// procedure's two statements (count and page), each sent straight to MariaDB over Connector/C,
// and the first page of the plain inner join, which the server reads from Department with a sort
// over every person. The goal: the first page under 20 ms, whatever the number of persons.
// Figures: bench/meetings/README.md.
#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/support/ConnectorPeer.h"
#include "link/dataset/ClientDataSet.h"
#include "meetings/persons/TfrmEmpList.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/util/PageDataSet.h"
#include "tests/support/client/ClientFixture.h"

namespace {

using namespace marlox;

std::unique_ptr<test::ClientFixture> gFixture;
const int kPersons = std::getenv("MARLOX_BENCH_QUICK") != nullptr ? 10000 : 100000;
constexpr int kPageSize = 50;

const std::string kTable = "EMPLOYEE STRAIGHT_JOIN Department FORCE INDEX (department_code) on "
                           "Employee.DepId=Department.DepID ";
const std::string kPlainJoin = "EMPLOYEE inner join Department on Employee.DepId=Department.DepID ";
const std::string kColumns =
    "SELECT EmpNo,Name,Mobile,WeiXinId,Job,Company,Mailbox,Remark,GroupNO,invitepeople,"
    "Department.DEPNAME,CreateTime,IdNo,sex,c1,c2,c3,c4,CardNo FROM ";

int gAllPages = 0;

void ListPage(benchmark::State& state, const std::string& condition, int page,
              const std::string& join = kTable)
{
    const std::string table = join + condition;
    const std::string select = kColumns + table + " order by Employee.employeeid";
    for (auto _ : state) {
        TClientDataSet cds;
        int total = 0;
        if (!ReadPageDataSet(gFixture->Accessor(), select, table, cds, total, kPageSize, page)) {
            state.SkipWithError(("page not read: " + gFixture->Accessor().LastError()).c_str());
            break;
        }
        benchmark::DoNotOptimize(total);
    }
}

void BM_ListPageFirst(benchmark::State& state)
{
    ListPage(state, "", 1);
}
BENCHMARK(BM_ListPageFirst)->Unit(benchmark::kMillisecond)->UseRealTime();

// The procedure as task 56 calls it, over a Connector/C session of its own: the variables in one
// statement, the call (every result read), the output variable.
void BareMariaDbProcPage(benchmark::State& state, int page)
{
    MYSQL* my = bench::ConnectDirect(state, gFixture->Database());
    if (my == nullptr)
        return;
    const auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (char c : text)
            out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    };
    const std::string set = "SET @t = " + quoted(kTable) + ", @s = " +
                            quoted(kColumns + kTable + " order by Employee.employeeid") +
                            ", @i = " + std::to_string(page) + ", @n = 0";
    const std::string call =
        "CALL proc_GetPageDataSet(@t, @s, @i, " + std::to_string(kPageSize) + ", @n)";
    const auto run = [&](const std::string& sql) {
        if (mysql_real_query(my, sql.data(), sql.size()) != 0)
            return false;
        do {
            if (MYSQL_RES* result = mysql_store_result(my))
                mysql_free_result(result);
        } while (mysql_next_result(my) == 0);
        return mysql_errno(my) == 0;
    };
    mysql_query(my,
                "SET sql_mode = 'STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES,NO_ENGINE_SUBSTITUTION'");
    for (auto _ : state) {
        if (!run(set) || !run(call) || !run("SELECT @n")) {
            state.SkipWithError(mysql_error(my));
            break;
        }
    }
    mysql_close(my);
}

void BM_BareMariaDbProcFirst(benchmark::State& state)
{
    BareMariaDbProcPage(state, 1);
}
BENCHMARK(BM_BareMariaDbProcFirst)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainJoinPageFirst(benchmark::State& state)
{
    ListPage(state, "", 1, kPlainJoin);
}
BENCHMARK(BM_PlainJoinPageFirst)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListPageMiddle(benchmark::State& state)
{
    ListPage(state, "", gAllPages / 2);
}
BENCHMARK(BM_ListPageMiddle)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListPageLast(benchmark::State& state)
{
    ListPage(state, "", gAllPages);
}
BENCHMARK(BM_ListPageLast)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListPageCategory(benchmark::State& state)
{
    ListPage(state, " and Employee.DepId like '01%' ", 1);
}
BENCHMARK(BM_ListPageCategory)->Unit(benchmark::kMillisecond)->UseRealTime();

// The window's reload of its current page: the read and the grid.
void BM_WindowPage(benchmark::State& state)
{
    TProgramSettings settings;
    TfrmEmpList page(gFixture->App(), settings, nullptr);
    page.show();
    page.CurrentPage11 = gAllPages / 2;
    for (auto _ : state)
        if (!page.showEmpList()) {
            state.SkipWithError(("page not read: " + gFixture->App().DBA.LastError()).c_str());
            break;
        }
}
BENCHMARK(BM_WindowPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same two statements straight over Connector/C.
void BareMariaDbPage(benchmark::State& state, int page)
{
    const std::string count = "SELECT COUNT(*) FROM " + kTable;
    const std::string rows = kColumns + kTable + " order by Employee.employeeid LIMIT " +
                             std::to_string((page - 1) * kPageSize) + "," +
                             std::to_string(kPageSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(gFixture->Sql().Query(count));
        benchmark::DoNotOptimize(gFixture->Sql().Query(rows));
    }
}

void BM_BareMariaDbPageFirst(benchmark::State& state)
{
    BareMariaDbPage(state, 1);
}
BENCHMARK(BM_BareMariaDbPageFirst)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareMariaDbPageMiddle(benchmark::State& state)
{
    BareMariaDbPage(state, gAllPages / 2);
}
BENCHMARK(BM_BareMariaDbPageMiddle)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareMariaDbPageLast(benchmark::State& state)
{
    BareMariaDbPage(state, gAllPages);
}
BENCHMARK(BM_BareMariaDbPageLast)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    gFixture->App().a_Operator = std::make_unique<Toperator>();
    gFixture->App().a_Operator->f_roleid("00");
    auto& sql = gFixture->Sql();
    // Persons beyond the demo data up to kPersons, spread over the demo categories.
    const int demo = std::stoi(*sql.Query("SELECT COUNT(*) FROM employee").rows[0][0]);
    sql.Query("INSERT INTO employee (employeeid, EmpNo, Name, Mobile, Company, DepId, DepartId) "
              "WITH RECURSIVE d (k) AS (SELECT 0 UNION ALL SELECT k+1 FROM d WHERE k < 99), "
              "s (n) AS (SELECT 100001 + a.k * 10000 + b.k * 100 + c.k FROM d a CROSS JOIN d b "
              "CROSS JOIN d c WHERE a.k * 10000 + b.k * 100 + c.k < " +
              std::to_string(kPersons - demo) +
              ") SELECT n, CONCAT('B', n), CONCAT('人员', n), CONCAT('139', LPAD(n, 8, '0')), "
              "'测试单位', ELT(1 + n MOD 5, '0101', '02', '03', '04', '05'), '01' FROM s");
    const auto total = sql.Query("SELECT COUNT(*) FROM " + kTable);
    const int persons = std::stoi(*total.rows[0][0]);
    gAllPages = (persons + kPageSize - 1) / kPageSize;
    // The rows just written settle first (statistics, the first reads of the pages), so that the
    // benchmark that runs first is not the one that pays for them.
    sql.Query("ANALYZE TABLE employee, Department");
    for (int i = 0; i < 3; ++i)
        sql.Query("SELECT COUNT(*) FROM " + kTable);
    std::printf("persons listed: %d, pages: %d\n", persons, gAllPages);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gFixture.reset();
    return 0;
}
