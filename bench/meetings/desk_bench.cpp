// Sign-ins through the desk's own road (the lookup of the typed person number, the call of the
// sign-in procedure, the totals the desk refreshes after it) against marlox-appserver, beside
// the same statements sent straight over Connector/C in the same run (with the road's retry of a
// lock conflict).
//
// Every desk logs in as an operator account of its own, as the desks at a door do, and every
// meeting has the same participants (all persons of all desks), so that one meeting for all
// desks and one meeting a desk differ only in who signs where: desk d signs its own persons,
// on the shared meeting or on the d-th meeting.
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
// Every benchmark runs kRepetitions times, taking turns with the others, and the figures are the
// medians of the repetitions (the table gives the range of the rates too).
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
#include "services/accounts/UserManage.h"
#include "shell/admin/OperatorAccounts.h"
#include "tests/meetings/support/DeskTestSupport.h"

namespace {

using namespace marlox;
using Clock = std::chrono::steady_clock;

constexpr int kMostDesks = 16;
const int kPerDesk = std::getenv("MARLOX_BENCH_QUICK") != nullptr ? 10 : 100;
constexpr int kRepetitions = 3;
constexpr const char* kDeskPassword = "desk-bench-pass-1";

// The road's tries of a request that met a lock conflict, and its pause between them.
constexpr int kLockRetries = 20;
constexpr unsigned kDeadlock = 1213;
constexpr unsigned kLockWaitTimeout = 1205;

std::unique_ptr<test::ClientFixture> gFixture;
int gSharedMeeting = 0;                                 ///< signed by every desk
std::vector<int> gOwnMeetings;                          ///< the d-th signed by desk d alone
std::vector<std::unique_ptr<test::TOtherDesk>> gDesks;  ///< the road's desks
std::vector<std::unique_ptr<DbConnection>> gDirect;     ///< the direct desks

std::string EmpNo(int desk, int k)
{
    char text[16];
    std::snprintf(text, sizeof text, "DK%02d%03d", desk, k);
    return text;
}

/// The account a desk logs in with, and the operator its sign-ins name.
std::string DeskAccount(int desk)
{
    char text[16];
    std::snprintf(text, sizeof text, "desk%02d", desk + 1);
    return text;
}

/// The meetings that `desks` desks sign on.
std::vector<int> MeetingsOf(int desks, bool separate)
{
    if (!separate)
        return {gSharedMeeting};
    return {gOwnMeetings.begin(), gOwnMeetings.begin() + desks};
}

void ResetSignIns(const std::vector<int>& meetingIds)
{
    std::string meetings;
    for (int m : meetingIds)
        meetings.append(meetings.empty() ? "" : ",").append(std::to_string(m));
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
    const TSignInResult result = SignIn(dba, *TSignRun::Of(meeting), person.EmpNo, op, true);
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
    const std::string op = DeskAccount(desk);
    return direct ? DirectSignIn(*gDirect[static_cast<std::size_t>(desk)], meeting, text, op)
                  : RoadSignIn(gDesks[static_cast<std::size_t>(desk)]->DBA, meeting, text, op);
}

/// One desk signing the persons of its own meeting, over and over.
void OneDesk(benchmark::State& state, bool direct)
{
    ResetSignIns({gOwnMeetings[0]});
    int k = 0;
    for (auto _ : state) {
        if (++k > kPerDesk) {
            state.PauseTiming();
            ResetSignIns({gOwnMeetings[0]});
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
/// Every repetition's run, by desks, separate, direct.
std::map<std::tuple<int, bool, bool>, std::vector<DesksRun>> gRuns;

void BM_Desks(benchmark::State& state)
{
    const int desks = static_cast<int>(state.range(0));
    const bool separate = state.range(1) != 0;
    const bool direct = state.range(2) != 0;
    for (auto _ : state) {
        ResetSignIns(MeetingsOf(desks, separate));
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
        gRuns[{desks, separate, direct}].push_back(run);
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

double MedianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// The medians of a setting's repetitions; deadlocks and failures summed over them.
struct DesksSummary {
    std::size_t runs = 0;
    double perSecond = 0, slowest = 0, fastest = 0, p50 = 0, p99 = 0;
    long long deadlocks = 0;
    int failed = 0;
};

DesksSummary Summarize(const std::vector<DesksRun>& runs)
{
    std::vector<double> rates, p50s, p99s;
    DesksSummary summary;
    summary.runs = runs.size();
    for (const DesksRun& run : runs) {
        rates.push_back(run.perSecond);
        p50s.push_back(run.p50);
        p99s.push_back(run.p99);
        summary.deadlocks += run.deadlocks;
        summary.failed += run.failed;
    }
    summary.perSecond = MedianOf(rates);
    summary.slowest = *std::min_element(rates.begin(), rates.end());
    summary.fastest = *std::max_element(rates.begin(), rates.end());
    summary.p50 = MedianOf(p50s);
    summary.p99 = MedianOf(p99s);
    return summary;
}

void PrintDesksTable()
{
    if (gRuns.empty())
        return;
    std::printf("\nMedians of the repetitions (deadlocks and failures: all repetitions)\n");
    std::printf("%5s  %-16s  %-12s  %4s  %10s  %13s  %8s  %8s  %9s  %6s\n", "desks", "meetings",
                "road", "runs", "sign-ins/s", "range", "p50 ms", "p99 ms", "deadlocks", "failed");
    std::map<std::tuple<int, bool, bool>, DesksSummary> summaries;
    for (const auto& [key, runs] : gRuns) {
        const DesksSummary s = summaries[key] = Summarize(runs);
        const auto& [desks, separate, direct] = key;
        const std::string range = std::to_string(static_cast<int>(s.slowest)) + "-" +
                                  std::to_string(static_cast<int>(s.fastest));
        std::printf("%5d  %-16s  %-12s  %4zu  %10.0f  %13s  %8.1f  %8.1f  %9lld  %6d\n", desks,
                    separate ? "one per desk" : "one for all", direct ? "Connector/C" : "appserver",
                    s.runs, s.perSecond, range.c_str(), s.p50, s.p99, s.deadlocks, s.failed);
    }
    const auto one = summaries.find({kMostDesks, false, false});
    const auto own = summaries.find({kMostDesks, true, false});
    if (one != summaries.end() && own != summaries.end() && own->second.perSecond > 0)
        std::printf("%d desks on one meeting / on %d meetings: %.2f (goal at least 0.80), p99 %.1f "
                    "ms (goal below 50), %lld deadlocks, %d failed (goal 0 and 0)\n",
                    kMostDesks, kMostDesks, one->second.perSecond / own->second.perSecond,
                    one->second.p99, one->second.deadlocks, one->second.failed);
}

/// The persons, the shared meeting, a meeting per desk, the desks' accounts and the desks.
void SetUp()
{
    auto& sql = gFixture->Sql();
    const auto dep = sql.Query("SELECT DepId FROM employee WHERE DepId IN (SELECT depid FROM "
                               "department) LIMIT 1");
    if (dep.rows.empty() || !dep.rows[0][0])
        throw std::runtime_error("the demo data has no person with a category");
    const std::string depId = *dep.rows[0][0];
    std::string persons;
    for (int d = 0; d < kMostDesks; ++d)
        for (int k = 1; k <= kPerDesk; ++k) {
            const std::string empNo = EmpNo(d, k);
            persons.append(persons.empty() ? "" : ",")
                .append("('" + empNo + "', '签到" + empNo + "', '" + depId + "')");
        }
    sql.Query("INSERT INTO employee (EmpNo, Name, DepId) VALUES " + persons);
    // Every meeting has all the persons of all desks.
    const auto newMeeting = [&](const std::string& title) {
        const int id = static_cast<int>(sql.Query("INSERT INTO meeting (title, begintime, "
                                                  "endtime) VALUES ('" +
                                                  title + "', NOW(), NOW() + INTERVAL 2 DAY)")
                                            .insertId);
        sql.Query("INSERT INTO participants (MeetingId, EmpNo) SELECT " + std::to_string(id) +
                  ", EmpNo FROM employee WHERE EmpNo LIKE 'DK%'");
        return id;
    };
    gSharedMeeting = newMeeting("多台同会签到");
    for (int d = 0; d < kMostDesks; ++d)
        gOwnMeetings.push_back(newMeeting("单台签到" + std::to_string(d)));

    TUserManage accounts;
    accounts.SetUserConnection(&gFixture->Connection());
    accounts.SetTargetNodeId(gFixture->App().s_NodeId);
    for (int d = 0; d < kMostDesks; ++d) {
        if (!accounts.AddUser(DeskAccount(d), "签到台" + std::to_string(d + 1), kDeskPassword,
                              kOperatorAccountType, "", ""))
            throw std::runtime_error("cannot add the account of desk " + DeskAccount(d) + ": " +
                                     accounts.LastError());
        gDesks.push_back(test::OpenOtherDesk(*gFixture, DeskAccount(d), kDeskPassword));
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
    const int status = marlox::bench::RunWithRatios(
        argc, argv,
        {{"one desk, appserver road / Connector/C", "BM_DeskSignIn", "BM_DirectSignIn", 2.0},
         {"one desk through the road, time on the shared meeting / on its own",
          "BM_Desks/desks:1/separate:0/direct:0", "BM_Desks/desks:1/separate:1/direct:0"},
         {"16 desks through the road, time on one meeting / on 16 meetings",
          "BM_Desks/desks:16/separate:0/direct:0", "BM_Desks/desks:16/separate:1/direct:0", 1.25}},
        kRepetitions);
    PrintDesksTable();
    gDesks.clear();
    gDirect.clear();
    gFixture.reset();
    return status;
}
