// One desk signing persons in through the desk's own road: the lookup of the typed person
// number, the guarded sign-in with the ordinal counted in the statement, and the totals the desk
// refreshes after it; beside it, one bare round trip to MariaDB over Connector/C. The goal: at
// least 100 sign-ins a second from one desk.
#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link/dataset/ClientDataSet.h"
#include "meetings/signin/SignRoad.h"
#include "tests/support/client/ClientFixture.h"

namespace {

using namespace marlox;

std::unique_ptr<test::ClientFixture> gFixture;
int gMeeting = 0;
std::vector<std::string> gPersons;

void ResetSignIns()
{
    gFixture->Sql().Query(
        "UPDATE participants SET IsSign=0, SignTime=NULL, number=0 WHERE MeetingId=" +
        std::to_string(gMeeting));
}

void BM_DeskSignIn(benchmark::State& state)
{
    auto& dba = gFixture->Accessor();
    std::size_t next = 0;
    ResetSignIns();
    for (auto _ : state) {
        if (next == gPersons.size()) {
            state.PauseTiming();
            ResetSignIns();
            next = 0;
            state.ResumeTiming();
        }
        TClientDataSet rows;
        if (LookupParticipant(dba, gMeeting, gPersons[next], rows) != TLookupStatus::Found) {
            state.SkipWithError("lookup failed");
            break;
        }
        const auto person = ReadLookupRow(rows);
        if (SignIn(dba, gMeeting, person.EmpNo, "bench", true) != TSignInResult::Signed) {
            state.SkipWithError("sign-in failed");
            break;
        }
        if (!CountSign(dba, gMeeting, person.EmpNo)) {
            state.SkipWithError("totals failed");
            break;
        }
        ++next;
    }
    state.counters["sign-ins/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeskSignIn)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of one sign-in, each alone.
void BM_Lookup(benchmark::State& state)
{
    std::size_t next = 0;
    for (auto _ : state) {
        TClientDataSet rows;
        LookupParticipant(gFixture->Accessor(), gMeeting, gPersons[next++ % gPersons.size()], rows);
    }
}
BENCHMARK(BM_Lookup)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GuardedUpdateAlreadySigned(benchmark::State& state)
{
    SignIn(gFixture->Accessor(), gMeeting, gPersons[0], "bench", true);
    for (auto _ : state)
        SignIn(gFixture->Accessor(), gMeeting, gPersons[0], "bench", true);
}
BENCHMARK(BM_GuardedUpdateAlreadySigned)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Totals(benchmark::State& state)
{
    for (auto _ : state)
        CountSign(gFixture->Accessor(), gMeeting, gPersons[0]);
}
BENCHMARK(BM_Totals)->Unit(benchmark::kMillisecond)->UseRealTime();

// One request through the accessor and the server that does no work in the database.
void BM_AccessorRoundTrip(benchmark::State& state)
{
    std::string value;
    for (auto _ : state)
        gFixture->Accessor().ReadSimpleResult("SELECT 1", value);
}
BENCHMARK(BM_AccessorRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareMariaDbRoundTrip(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(gFixture->Sql().Query("SELECT 1"));
    state.counters["round trips/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareMariaDbRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One committed change of a participant row straight through Connector/C: what the database's
// durable commit costs on this machine, which every real sign-in pays once.
void BM_BareMariaDbCommittedUpdate(benchmark::State& state)
{
    const std::string sql =
        "UPDATE participants SET IsOut=1-IsOut WHERE MeetingId=" + std::to_string(gMeeting) +
        " AND EmpNo='" + gPersons.back() + "'";
    for (auto _ : state)
        benchmark::DoNotOptimize(gFixture->Sql().Query(sql));
}
BENCHMARK(BM_BareMariaDbCommittedUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    auto& sql = gFixture->Sql();
    gMeeting = static_cast<int>(
        sql.Query(
               "INSERT INTO meeting (title, begintime, endtime) VALUES ('签到速度', NOW(), NOW() "
               "+ INTERVAL 2 DAY)")
            .insertId);
    sql.Query("INSERT INTO participants (MeetingId, EmpNo) SELECT " + std::to_string(gMeeting) +
              ", EmpNo FROM employee");
    for (const auto& row : sql.Query("SELECT EmpNo FROM employee ORDER BY id").rows)
        gPersons.push_back(*row[0]);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gFixture.reset();
    return 0;
}
