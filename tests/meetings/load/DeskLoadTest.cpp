// Sixteen desks on one meeting, each signing its own hundred persons in through the desk's road
// (lookup, numbered sign-in through the sign-in procedure, totals) as fast as it can, undoing
// every tenth of its sign-ins at once and signing that guest in again after its hundred, while two
// more desks race them on the persons of the first two: nothing fails, every person ends signed
// in, each undone guest is signed in once more, and no ordinal is handed out twice: the ordinals
// shown are 1..1600 plus one per undo, with no gap, and the meeting's counter ends at the last.
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "link/dataset/ClientDataSet.h"
#include "meetings/signin/SignRoad.h"
#include "tests/meetings/support/DeskTestSupport.h"

using namespace marlox;

namespace {

constexpr int kDesks = 16;
constexpr int kPerDesk = 100;
constexpr int kPersons = kDesks * kPerDesk;
constexpr int kRacers = 2;

std::string LoadEmpNo(int person)
{
    char text[16];
    std::snprintf(text, sizeof text, "LD%04d", person);
    return text;
}

// What one desk saw: per person it tried, the outcome and the ordinal the totals showed.
struct DeskRun {
    std::vector<int> persons;
    std::vector<TSignInResult> outcomes;
    std::vector<int> ordinals;
    std::vector<double> millis;
    std::vector<int> undone;  ///< persons whose sign-in this desk undid
    int lookupsFailed = 0;
    int totalsFailed = 0;
    int undosFailed = 0;
};

// `undoEvery`: every person whose number is a multiple of it is undone after this desk signed it
// in, and tried again at the end of the run (0: none).
void RunDesk(TDBAccessor& dba, int meeting, const std::string& op, int undoEvery, DeskRun& run)
{
    const std::size_t own = run.persons.size();
    for (std::size_t k = 0; k < run.persons.size(); ++k) {
        const int person = run.persons[k];
        const auto start = std::chrono::steady_clock::now();
        TClientDataSet rows;
        TSignInResult outcome = TSignInResult::Failed;
        int ordinal = -1;
        if (LookupParticipant(dba, meeting, LoadEmpNo(person), rows) != TLookupStatus::Found) {
            ++run.lookupsFailed;
        } else {
            const auto row = ReadLookupRow(rows);
            outcome = SignIn(dba, test::Run(meeting), row.EmpNo, op, true);
            if (outcome == TSignInResult::Signed) {
                const auto totals = CountSign(dba, meeting, row.EmpNo);
                if (totals)
                    ordinal = totals->Number;
                else
                    ++run.totalsFailed;
                if (k < own && undoEvery > 0 && person % undoEvery == 0) {
                    if (UndoSignIn(dba, meeting, row.EmpNo)) {
                        run.undone.push_back(person);
                        run.persons.push_back(person);
                    } else {
                        ++run.undosFailed;
                    }
                }
            }
        }
        run.outcomes.push_back(outcome);
        run.ordinals.push_back(ordinal);
        run.millis.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
}

}  // namespace

class DeskLoadTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        fixture_ = test::ClientFixture::Start(error);
        QVERIFY2(fixture_, qPrintable(error));
    }
    void cleanupTestCase() { fixture_.reset(); }

    void sixteenDesksOnOneMeetingLoseNoSignIn()
    {
        auto& sql = fixture_->Sql();
        const std::string depId =
            test::Value(*fixture_, "SELECT DepId FROM employee WHERE DepId IS NOT NULL AND DepId "
                                   "IN (SELECT depid FROM department) LIMIT 1");
        QVERIFY(!depId.empty());
        const int meeting = static_cast<int>(
            sql.Query("INSERT INTO meeting (title, begintime, endtime) VALUES ('十六台同会签到', "
                      "NOW(), NOW() + INTERVAL 2 DAY)")
                .insertId);
        sql.Query("SET SESSION max_recursive_iterations = 100000");
        sql.Query("INSERT INTO employee (EmpNo, Name, DepId) WITH RECURSIVE seq (n) AS (SELECT 1 "
                  "UNION ALL SELECT n + 1 FROM seq WHERE n < " +
                  std::to_string(kPersons) +
                  ") SELECT CONCAT('LD', LPAD(n, 4, '0')), CONCAT('压测', n), '" + depId +
                  "' FROM seq");
        sql.Query("INSERT INTO participants (MeetingId, EmpNo) SELECT " + std::to_string(meeting) +
                  ", EmpNo FROM employee WHERE EmpNo LIKE 'LD%'");
        QCOMPARE(std::stoi(test::Value(*fixture_, "SELECT COUNT(*) FROM participants WHERE "
                                                  "MeetingId=" +
                                                      std::to_string(meeting))),
                 kPersons);

        std::vector<std::unique_ptr<test::TOtherDesk>> desks;
        std::vector<DeskRun> runs(kDesks + kRacers);
        for (int i = 0; i < kDesks + kRacers; ++i) {
            desks.push_back(test::OpenOtherDesk(*fixture_));
            auto& persons = runs[static_cast<std::size_t>(i)].persons;
            if (i < kDesks) {
                for (int p = 1; p <= kPerDesk; ++p)
                    persons.push_back(i * kPerDesk + p);
            } else {
                // The racers walk the first two desks' persons from the other end.
                for (int p = 2 * kPerDesk; p >= 1; --p)
                    persons.push_back(p);
            }
        }
        const auto deadlocksBefore = Deadlocks();

        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kDesks + kRacers; ++i)
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kDesks + kRacers)
                    std::this_thread::yield();
                RunDesk(desks[static_cast<std::size_t>(i)]->DBA, meeting,
                        "desk-" + std::to_string(i), i < kDesks ? 10 : 0,
                        runs[static_cast<std::size_t>(i)]);
            });
        for (auto& thread : threads)
            thread.join();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        int failed = 0, lookupsFailed = 0, totalsFailed = 0, undosFailed = 0, undos = 0;
        std::vector<int> signedTimes(kPersons + 1, 0);
        std::vector<int> undoneTimes(kPersons + 1, 0);
        std::vector<int> shown;
        std::vector<double> millis;
        for (const auto& run : runs) {
            lookupsFailed += run.lookupsFailed;
            totalsFailed += run.totalsFailed;
            undosFailed += run.undosFailed;
            for (const int person : run.undone) {
                ++undoneTimes[static_cast<std::size_t>(person)];
                ++undos;
            }
            for (std::size_t k = 0; k < run.persons.size(); ++k) {
                if (run.outcomes[k] == TSignInResult::Failed)
                    ++failed;
                if (run.outcomes[k] == TSignInResult::Signed) {
                    ++signedTimes[static_cast<std::size_t>(run.persons[k])];
                    shown.push_back(run.ordinals[k]);
                }
            }
            millis.insert(millis.end(), run.millis.begin(), run.millis.end());
        }
        std::sort(millis.begin(), millis.end());
        const auto at = [&](double q) {
            return millis[static_cast<std::size_t>(q * static_cast<double>(millis.size() - 1))];
        };
        const int signIns = static_cast<int>(shown.size());
        std::printf("%d desks + %d racers on one meeting: %d sign-ins in %.2f s = %.0f/s, p50 %.1f "
                    "ms, p99 %.1f ms, %lld InnoDB deadlocks, %d failed\n",
                    kDesks, kRacers, signIns, seconds, signIns / seconds, at(0.5), at(0.99),
                    Deadlocks() - deadlocksBefore, failed);

        QCOMPARE(lookupsFailed, 0);
        QCOMPARE(failed, 0);
        QCOMPARE(totalsFailed, 0);
        QCOMPARE(undosFailed, 0);
        QVERIFY(undos >= kPersons / 10 - 2 * kPerDesk / 10);  // the racers took some first
        for (int p = 1; p <= kPersons; ++p)
            QVERIFY2(signedTimes[static_cast<std::size_t>(p)] ==
                         1 + undoneTimes[static_cast<std::size_t>(p)],
                     LoadEmpNo(p).c_str());
        // The ordinal each desk showed: one per sign-in, undone ones included, 1..1600 plus the
        // undos, no gap, no repeat.
        const int handedOut = kPersons + undos;
        std::sort(shown.begin(), shown.end());
        QCOMPARE(static_cast<int>(shown.size()), handedOut);
        for (int n = 1; n <= handedOut; ++n)
            QCOMPARE(shown[static_cast<std::size_t>(n - 1)], n);
        // Every guest is signed in, and no two hold the same ordinal.
        QCOMPARE(test::Value(*fixture_, "SELECT CONCAT(COUNT(*), '/', COUNT(DISTINCT number), '/', "
                                        "MIN(number)>0) FROM participants WHERE IsSign=1 AND "
                                        "MeetingId=" +
                                            std::to_string(meeting)),
                 std::to_string(kPersons) + "/" + std::to_string(kPersons) + "/1");
        // The meeting's sign-in counter, which the ordinals came from, ends at the last one.
        QCOMPARE(test::Value(*fixture_, "SELECT n FROM sign_counter WHERE MeetingId=" +
                                            std::to_string(meeting)),
                 std::to_string(handedOut));
    }

private:
    long long Deadlocks()
    {
        const auto result = fixture_->Sql().Query("SHOW GLOBAL STATUS LIKE 'Innodb_deadlocks'");
        if (result.rows.empty() || result.rows[0].size() < 2 || !result.rows[0][1])
            return -1;
        return std::stoll(*result.rows[0][1]);
    }

    std::unique_ptr<test::ClientFixture> fixture_;
};

QTEST_MAIN(DeskLoadTest)
#include "DeskLoadTest.moc"
