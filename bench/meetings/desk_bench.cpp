// Sign-ins through the desk's own road (the lookup of the typed person number, the call of the
// sign-in procedure, the totals the desk refreshes after it) against marlox-appserver, beside
// the same statements sent straight over Connector/C in the same run (with the road's retry of a
// lock conflict).
//
// BM_DeskSignIn and BM_DirectSignIn: one desk; the ratio of their medians is printed (goal: the
// road at most twice the direct statements).
// BM_Desks/desks:N/separate:S/direct:D: N desks at once, all on one meeting (S=0) or each on its
// own (S=1), each signing its own persons as fast as it can, through the road (D=0) or over
// Connector/C (D=1). Counters and the table at the end: sign-ins a second, p50 and p99 of one
// sign-in, InnoDB deadlocks (the server's Innodb_deadlocks counter) and failed sign-ins. Goals:
// 16 desks on one meeting at least 0.8 times the rate of 16 desks on 16 meetings, p99 under
// 50 ms, no deadlock, no failure.
//
// Needs the private MariaDB of the ctest fixture: `scripts/mariadb-fixture start
// <build>/test-mariadb` in the shell that runs the benchmark (the server stops when that shell
// ends), or `ctest -R bench.desk_bench`. MARLOX_BENCH_QUICK=1 signs 10 persons per desk instead of 100.
#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/support/MedianReporter.h"
#include "link/dataset/ClientDataSet.h"
#include "meetings/signin/SignRoad.h"
#include "tests/meetings/support/DeskTestSupport.h"

namespace {

using namespace marlox;
using Clock = std::chrono::steady_clock;

constexpr int kMostDesks = 16;
const int kPerDesk = std::getenv("MARLOX_BENCH_QUICK") != nullptr ? 10 : 100;

// The road's tries of a request that met a lock conflict, and its pause between them.
constexpr int kLockRetries = 20;
constexpr unsigned kDeadlock = 1213;
constexpr unsigned kLockWaitTimeout = 1205;

std::unique_ptr<test::ClientFixture> gFixture;
int gSharedMeeting = 0;         ///< every person is its participant
std::vector<int> gOwnMeetings;  ///< desk d's persons are the participants of the d-th
std::vector<std::unique_ptr<test::TOtherDesk>> gDesks;  ///< the road's desks
std::vector<std::unique_ptr<DbConnection>> gDirect;     ///< the direct desks

std::string EmpNo(int desk, int k)
{
    char text[16];
    std::snprintf(text, sizeof text, "DK%02d%03d", desk, k);
    return text;
}

void ResetSignIns()
{
    std::string meetings = std::to_string(gSharedMeeting);
    for (int m : gOwnMeetings)
        meetings.append(",").append(std::to_string(m));
    gFixture->Sql().Query("UPDATE participants SET IsSign=0, SignTime=NULL, number=0 WHERE "
                          "MeetingId IN (" +
                          meetings + ")");
}

long long Deadlocks()
{
    const auto result = gFixture->Sql().Query("SHOW GLOBAL STATUS LIKE 'Innodb_deadlocks'");
    if (result.rows.empty() || result.rows[0].size() < 2 || !result.rows[0][1])
        return -1;
    return std::stoll(*result.rows[0][1]);
}

/// One sign-in as the desk makes it: lookup, guarded sign-in, totals.
TSignInResult RoadSignIn(TDBAccessor& dba, int meeting, const std::string& text,
                         const std::string& op)
{
    TClientDataSet rows;
    if (LookupParticipant(dba, meeting, text, rows) != TLookupStatus::Found)
        return TSignInResult::Failed;
    const auto person = ReadLookupRow(rows);
    const TSignInResult result = SignIn(dba, meeting, person.EmpNo, op, true);
    if (result == TSignInResult::Failed || !CountSign(dba, meeting, person.EmpNo))
        return TSignInResult::Failed;
    return result;
}

/// The same statements straight over Connector/C.
TSignInResult DirectSignIn(DbConnection& db, int meeting, const std::string& text,
                           const std::string& op)
{
    thread_local std::minstd_rand jitter{std::random_device{}()};
    try {
        const DbResult found = db.Query(LookupSql(meeting, text));
        if (found.rows.empty() || !found.rows[0][0])
            return TSignInResult::Failed;
        const std::string person = *found.rows[0][0];
        int changed = -1;
        for (int attempt = 0; attempt < kLockRetries && changed < 0; ++attempt) {
            try {
                const DbResult signedNow = db.Query(SignInSql(meeting, person, op, true));
                if (signedNow.rows.empty() || !signedNow.rows[0][0])
                    return TSignInResult::Failed;
                changed = std::stoi(*signedNow.rows[0][0]);
            } catch (const DbError& e) {
                changed = -1;
                if (e.Code() != kDeadlock && e.Code() != kLockWaitTimeout)
                    return TSignInResult::Failed;
                const int pause = 1 + attempt + static_cast<int>(jitter() % 5);
                std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            }
        }
        if (changed < 0)
            return TSignInResult::Failed;
        db.Query(CountSignSql(meeting, person));
        return changed == 0 ? TSignInResult::AlreadySigned : TSignInResult::Signed;
    } catch (const DbError&) {
        return TSignInResult::Failed;
    }
}

TSignInResult SignOne(int desk, bool direct, int meeting, const std::string& text)
{
    const std::string op = "desk-" + std::to_string(desk);
    return direct ? DirectSignIn(*gDirect[static_cast<std::size_t>(desk)], meeting, text, op)
                  : RoadSignIn(gDesks[static_cast<std::size_t>(desk)]->DBA, meeting, text, op);
}

/// One desk signing the persons of its own meeting, over and over.
void OneDesk(benchmark::State& state, bool direct)
{
    ResetSignIns();
    int k = 0;
    for (auto _ : state) {
        if (++k > kPerDesk) {
            state.PauseTiming();
            ResetSignIns();
            k = 1;
            state.ResumeTiming();
        }
        if (SignOne(0, direct, gOwnMeetings[0], EmpNo(0, k)) != TSignInResult::Signed) {
            state.SkipWithError("sign-in failed");
            break;
        }
    }
    state.counters["sign-ins/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DeskSignIn(benchmark::State& state)
{
    OneDesk(state, false);
}
BENCHMARK(BM_DeskSignIn)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirectSignIn(benchmark::State& state)
{
    OneDesk(state, true);
}
BENCHMARK(BM_DirectSignIn)->Unit(benchmark::kMillisecond)->UseRealTime();

/// What one run of several desks gave.
struct DesksRun {
    double perSecond = 0, p50 = 0, p99 = 0;
    long long deadlocks = 0;
    int failed = 0;
};
std::map<std::tuple<int, bool, bool>, DesksRun> gRuns;  ///< by desks, separate, direct

void BM_Desks(benchmark::State& state)
{
    const int desks = static_cast<int>(state.range(0));
    const bool separate = state.range(1) != 0;
    const bool direct = state.range(2) != 0;
    for (auto _ : state) {
        ResetSignIns();
        const long long deadlocksBefore = Deadlocks();
        std::vector<std::vector<double>> millis(static_cast<std::size_t>(desks));
        std::atomic<int> ready{0}, failed{0};
        std::vector<std::thread> threads;
        const auto start = Clock::now();
        for (int d = 0; d < desks; ++d)
            threads.emplace_back([&, d] {
                ++ready;
                while (ready.load() < desks)
                    std::this_thread::yield();
                const int meeting =
                    separate ? gOwnMeetings[static_cast<std::size_t>(d)] : gSharedMeeting;
                for (int k = 1; k <= kPerDesk; ++k) {
                    const auto begin = Clock::now();
                    if (SignOne(d, direct, meeting, EmpNo(d, k)) != TSignInResult::Signed)
                        ++failed;
                    millis[static_cast<std::size_t>(d)].push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                }
            });
        for (auto& thread : threads)
            thread.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);

        std::vector<double> all;
        for (const auto& one : millis)
            all.insert(all.end(), one.begin(), one.end());
        std::sort(all.begin(), all.end());
        const auto at = [&](double q) {
            return all[static_cast<std::size_t>(q * static_cast<double>(all.size() - 1))];
        };
        DesksRun run;
        run.failed = failed.load();
        run.perSecond = static_cast<double>(static_cast<int>(all.size()) - run.failed) / seconds;
        run.p50 = at(0.5);
        run.p99 = at(0.99);
        run.deadlocks = Deadlocks() - deadlocksBefore;
        gRuns[{desks, separate, direct}] = run;
        state.counters["sign-ins/s"] = run.perSecond;
        state.counters["p50_ms"] = run.p50;
        state.counters["p99_ms"] = run.p99;
        state.counters["deadlocks"] = static_cast<double>(run.deadlocks);
        state.counters["failed"] = run.failed;
    }
}
BENCHMARK(BM_Desks)
    ->ArgNames({"desks", "separate", "direct"})
    ->ArgsProduct({{1, 4, kMostDesks}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One committed change of a participant row straight through Connector/C: what the database's
// durable commit costs on this machine, which every real sign-in pays once.
void BM_BareMariaDbCommittedUpdate(benchmark::State& state)
{
    const std::string sql =
        "UPDATE participants SET IsOut=1-IsOut WHERE MeetingId=" + std::to_string(gSharedMeeting) +
        " AND EmpNo='" + EmpNo(0, 1) + "'";
    for (auto _ : state)
        benchmark::DoNotOptimize(gFixture->Sql().Query(sql));
}
BENCHMARK(BM_BareMariaDbCommittedUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintDesksTable()
{
    if (gRuns.empty())
        return;
    std::printf("\n%5s  %-16s  %-12s  %10s  %8s  %8s  %9s  %6s\n", "desks", "meetings", "road",
                "sign-ins/s", "p50 ms", "p99 ms", "deadlocks", "failed");
    for (const auto& [key, run] : gRuns) {
        const auto& [desks, separate, direct] = key;
        std::printf("%5d  %-16s  %-12s  %10.0f  %8.1f  %8.1f  %9lld  %6d\n", desks,
                    separate ? "one per desk" : "one for all", direct ? "Connector/C" : "appserver",
                    run.perSecond, run.p50, run.p99, run.deadlocks, run.failed);
    }
    const auto one = gRuns.find({kMostDesks, false, false});
    const auto own = gRuns.find({kMostDesks, true, false});
    if (one != gRuns.end() && own != gRuns.end() && own->second.perSecond > 0)
        std::printf("%d desks on one meeting / on %d meetings: %.2f (goal at least 0.80), p99 %.1f "
                    "ms (goal below 50), %lld deadlocks, %d failed (goal 0 and 0)\n",
                    kMostDesks, kMostDesks, one->second.perSecond / own->second.perSecond,
                    one->second.p99, one->second.deadlocks, one->second.failed);
}

/// The persons, the shared meeting, a meeting per desk and the desks themselves.
void SetUp()
{
    auto& sql = gFixture->Sql();
    const auto dep = sql.Query("SELECT DepId FROM employee WHERE DepId IN (SELECT depid FROM "
                               "department) LIMIT 1");
    if (dep.rows.empty() || !dep.rows[0][0])
        throw std::runtime_error("the demo data has no person with a category");
    const std::string depId = *dep.rows[0][0];
    const auto newMeeting = [&](const std::string& title) {
        return static_cast<int>(sql.Query("INSERT INTO meeting (title, begintime, endtime) VALUES "
                                          "('" +
                                          title + "', NOW(), NOW() + INTERVAL 2 DAY)")
                                    .insertId);
    };
    gSharedMeeting = newMeeting("多台同会签到");
    for (int d = 0; d < kMostDesks; ++d) {
        gOwnMeetings.push_back(newMeeting("单台签到" + std::to_string(d)));
        for (int k = 1; k <= kPerDesk; ++k) {
            const std::string empNo = EmpNo(d, k);
            sql.Query("INSERT INTO employee (EmpNo, Name, DepId) VALUES ('" + empNo + "', '签到" +
                      empNo + "', '" + depId + "')");
            for (int meeting : {gSharedMeeting, gOwnMeetings.back()})
                sql.Query("INSERT INTO participants (MeetingId, EmpNo) VALUES (" +
                          std::to_string(meeting) + ", '" + empNo + "')");
        }
        gDesks.push_back(test::OpenOtherDesk(*gFixture));
        gDirect.push_back(DbConnection::Open(gFixture->Database()));
    }
}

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
    try {
        SetUp();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot set up the desks: %s\n", e.what());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    marlox::bench::MedianReporter reporter(
        {{"one desk, appserver road / Connector/C", "BM_DeskSignIn", "BM_DirectSignIn", 2.0}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintDesksTable();
    benchmark::Shutdown();
    gDesks.clear();
    gDirect.clear();
    gFixture.reset();
    return 0;
}
