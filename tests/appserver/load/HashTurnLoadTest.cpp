// marlox-appserver with real password hashes (16 MiB, 2 passes, 2 at a time) under floods of
// wrong passwords from 300 loopback addresses, 3 each, at 300 accounts that exist (one each, so
// that every guess costs a hash before the account's back-off starts):
//   - a valid login of another account, from a fresh address, is served before most of the
//     flood, also after a restart, and from the address the account used before the restart;
//   - guesses from addresses another account proved do not go before a fresh login;
//   - with the same flood at the account itself, its login from an address it used is served
//     within 2 s;
//   - guesses sent and closed at once cost nothing: a valid login of a guessed account right
//     after them is served within 2 s;
//   - with the hash turns taken by guesses set aside, twice as many of each credential-checking
//     request as there are workers (logins, checked tasks with credentials, task 82 with a wrong
//     old password) from many addresses leave the addressing and task ports answering within
//     1 s.
// Loopback only; every wait is bounded; the times are printed.
#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "appserver/accounts/AccountStore.h"
#include "link/task/TaskNumbers.h"
#include "tests/appserver/load/LoadWaits.h"
#include "tests/appserver/load/LoadRequests.h"
#include "tests/appserver/task/TaskPortSupport.h"
#include "tests/support/AppServerRun.h"
#include "tests/support/TestDatabase.h"

namespace marlox {
namespace {

using namespace test;
using Clock = std::chrono::steady_clock;

constexpr int kGuessAddresses = 300;
constexpr int kGuessesPerAddress = 3;
constexpr int kWorkers = 16;
// The most guesses a valid login may find answered when its own answer comes: those read beside
// it (a few per worker) may go before it, each at an account new to the queue. Behind the whole
// flood it would find one per guessed account at least.
constexpr int kMostAhead = 100;

std::string Victim(int i)
{
    return "victim-" + std::to_string(i);
}

class HashTurnLoadTest : public testing::Test {
protected:
    void SetUp() override
    {
        AppServerOptions options;
        options.nodeId = "china";
        options.serverLines = std::string("Transfer Key=") + kTestKey +
                              "\nTask Workers=" + std::to_string(kWorkers) + "\n";
        options.accountLines = "Hash Ops Limit=2\nHash Memory Limit=16777216\nHash Threads=2\n";
        options.discardLogWhenReady = true;  // the flood's lines must not fill the pipe
        run_ = std::make_unique<AppServerRun>("hash-turns", schema_.Settings(), options);
        ConnectionPool pool(schema_.ServerSettings(), 1);
        AccountStore fast(pool, PasswordHashLimits{1, 8192, 1});
        AccountStore real(pool, PasswordHashLimits{2, 16u << 20, 1});
        ASSERT_TRUE(fast.Add({"op", "Operator", 1, "", ""}, "secret"));
        ASSERT_TRUE(real.Add({"late", "Late comer", 1, "", ""}, "late-pass"));
        ASSERT_TRUE(real.Add({"early", "Early comer", 1, "", ""}, "early-pass"));
        // The guessed accounts share one real hash (what a guess costs is the stored hash's).
        auto conn = pool.Acquire();
        for (int i = 0; i < kGuessAddresses; ++i)
            conn->Execute("INSERT INTO server_account (user_id, password_hash) SELECT ?, "
                          "password_hash FROM server_account WHERE user_id = 'late'",
                          {DbValue(Victim(i))});
    }
    void TearDown() override { run_.reset(); }

    std::uint16_t Port() const { return run_->TaskPort(); }

    /// A valid login's time from `source` (0: 127.0.0.1); fails the test when refused.
    double TimedLogin(std::string_view user, std::string_view password, std::uint32_t source = 0)
    {
        Client client(Port(), source);
        TVelParcel login = Login(user, password);
        const auto start = Clock::now();
        TVelParcel reply = client.Commit(login);
        const double ms = Ms(Clock::now() - start);
        EXPECT_TRUE(Envelope(reply).ProcessResult) << user << ": " << RefusalReason(reply);
        return ms;
    }

    /// Sends the flood: from each of 300 addresses (127.<second>.x.y) 3 wrong passwords for
    /// `user(i)`, nobody reading the answers; `close` closes each connection right after.
    std::vector<std::unique_ptr<Client>>
    Flood(std::uint32_t second, const std::function<std::string(int)>& user, bool close)
    {
        std::vector<std::unique_ptr<Client>> guessers;
        for (int a = 0; a < kGuessAddresses; ++a)
            for (int g = 0; g < kGuessesPerAddress; ++g) {
                auto client = std::make_unique<Client>(Port(), Loopback(second, a));
                EXPECT_TRUE(client->Connected());
                TVelParcel guess = Login(user(a), "wrong-" + std::to_string(g));
                client->Send(BuildPlainTaskFrame(guess.Image(), 30));
                if (!close)
                    guessers.push_back(std::move(client));
            }
        return guessers;
    }

    static int Answered(const std::vector<std::unique_ptr<Client>>& guessers)
    {
        int answered = 0;
        for (const auto& g : guessers) {
            pollfd entry{g->Fd(), POLLIN, 0};
            answered += ::poll(&entry, 1, 0) > 0;
        }
        return answered;
    }

    /// The bound of a login behind a flood: 2 s, or on a machine loaded several times over what
    /// a few hashes cost here.
    static double Bound(double quietMs) { return std::max(2000.0, 4 * quietMs); }

    TestSchema schema_;
    std::unique_ptr<AppServerRun> run_;
};

TEST_F(HashTurnLoadTest, LoginOfAnotherAccountPassesTheFloodAlsoAfterARestart)
{
    const double quietMs = TimedLogin("early", "early-pass");

    // "late" has not logged in yet, so its login needs a turn of the hash behind the flood.
    auto guessers = Flood(1, Victim, false);
    const double freshMs = TimedLogin("late", "late-pass", Loopback(2, 1));
    const int answered = Answered(guessers);
    guessers.clear();
    // "late" proves 127.0.0.1 before the restart.
    TimedLogin("late", "late-pass");

    run_->Restart();
    guessers = Flood(3, Victim, false);
    const double afterRestartFreshMs = TimedLogin("early", "early-pass", Loopback(2, 2));
    const double afterRestartUsualMs = TimedLogin("late", "late-pass");
    const int answeredAfter = Answered(guessers);
    guessers.clear();

    std::printf("quiet first login %.1f ms; behind the flood: fresh address %.1f ms (guesses "
                "answered by then %d); after a restart: fresh address %.1f ms, usual address "
                "%.1f ms (guesses answered %d)\n",
                quietMs, freshMs, answered, afterRestartFreshMs, afterRestartUsualMs,
                answeredAfter);
    // The logins went before the floods, whatever the machine's load made of their times.
    EXPECT_LT(answered, kMostAhead);
    EXPECT_LT(answeredAfter, kMostAhead);
}

TEST_F(HashTurnLoadTest, LoginFromAnAddressItUsedPassesAFloodAtItsOwnAccount)
{
    const double quietMs = TimedLogin("late", "late-pass", Loopback(2, 7));
    // A restart forgets the verified credentials, so the login behind the flood needs a hash
    // turn; the address stays proven.
    run_->Restart();
    auto guessers = Flood(
        1, [](int) { return std::string("late"); }, false);
    const double usedMs = TimedLogin("late", "late-pass", Loopback(2, 7));
    guessers.clear();
    std::printf("first login %.1f ms; again from that address behind a flood at the account "
                "%.1f ms\n",
                quietMs, usedMs);
    EXPECT_LT(usedMs, Bound(quietMs));
}

TEST_F(HashTurnLoadTest, GuessesFromAddressesAnotherAccountProvedDoNotGoFirst)
{
    const double quietMs = TimedLogin("early", "early-pass");
    // One ordinary account proves as many addresses as it may keep (its own password,
    // remembered after the first check, so each costs no hash)...
    constexpr int kProved = 256;
    for (int a = 0; a < kProved; ++a)
        TimedLogin("op", "secret", Loopback(1, a));
    // ...and guesses at other accounts from each of them, 3 a time.
    std::vector<std::unique_ptr<Client>> guessers;
    for (int a = 0; a < kProved; ++a)
        for (int g = 0; g < kGuessesPerAddress; ++g) {
            auto client = std::make_unique<Client>(Port(), Loopback(1, a));
            EXPECT_TRUE(client->Connected());
            TVelParcel guess = Login(Victim(a), "wrong-" + std::to_string(g));
            client->Send(BuildPlainTaskFrame(guess.Image(), 60));
            guessers.push_back(std::move(client));
        }
    const double freshMs = TimedLogin("late", "late-pass", Loopback(2, 5));
    const int answered = Answered(guessers);
    guessers.clear();
    std::printf("quiet first login %.1f ms; fresh address behind guesses from %d addresses "
                "another account proved %.1f ms (guesses answered by then %d)\n",
                quietMs, kProved, freshMs, answered);
    // Had the proofs put the guesses first, all of them would have gone before the login.
    EXPECT_LT(answered, kMostAhead);
}

TEST_F(HashTurnLoadTest, ClosedGuessesCostNothing)
{
    const double quietMs = TimedLogin("early", "early-pass");
    Flood(1, Victim, true);
    // The login is of the first guessed account (its password is late's), so that it would wait
    // behind the guesses if they kept their places: every other guessed account is newer and
    // would take its next turn first, and its own guesses would put it in back-off. The few
    // guesses that found a turn free at once were checked; their account's short back-off ends
    // meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double freshMs = TimedLogin(Victim(0), "late-pass", Loopback(2, 3));
    std::printf("quiet first login %.1f ms; login of a guessed account right after 900 closed "
                "guesses %.1f ms\n",
                quietMs, freshMs);
    EXPECT_LT(freshMs, Bound(quietMs));
}

TEST_F(HashTurnLoadTest, CredentialChecksNeverStopThePorts)
{
    // op's session, for the working client and for the password changes.
    Client worker(Port());
    TVelParcel opLogin = Login("op", "secret");
    TVelParcel loggedIn = worker.Commit(opLogin);
    const std::int64_t session = loggedIn.GetInt64Goods("PublicSessionId");
    ASSERT_NE(session, 0);

    // Both ports watched alone first, then beside the flood.
    std::atomic<bool> working{true};
    std::atomic<bool> flooding{false};
    Waits quietWork, quietAddressing, work, addressing;
    const auto workWaits = [&]() -> Waits& { return flooding ? work : quietWork; };
    const auto addressingWaits = [&]() -> Waits& {
        return flooding ? addressing : quietAddressing;
    };
    std::thread workThread([&] {
        while (working) {
            TVelParcel beat = Request(tasks::kHeartbeat);
            PutRequestHeaderGoods(beat, kTestKey, "op", "secret", session, true);
            const auto start = Clock::now();
            TVelParcel reply = worker.Commit(beat);
            if (!Envelope(reply).ProcessResult) {
                workWaits().Refused("op's heartbeat", reply);
                return;
            }
            workWaits().Note(Ms(Clock::now() - start));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::thread addressingThread([&] {
        Client client(run_->AddressingPort());
        while (working) {
            TVelParcel ask = Request(tasks::kAddressing, kAddressingRequestFlag);
            ask.PutEncryptStringGoods("NodeId", "china");
            const auto start = Clock::now();
            TVelParcel reply = client.Commit(ask);
            if (!Envelope(reply).ProcessResult) {
                addressingWaits().Refused("the addressing client", reply);
                return;
            }
            addressingWaits().Note(Ms(Clock::now() - start));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    WatchQuietly({&quietWork, &quietAddressing}, 50);
    flooding = true;
    // The hash turns taken: guesses set aside (kept open).
    auto guessers = Flood(1, Victim, false);

    // Twice as many of each credential-checking request as there are workers, each from an
    // address of its own: logins, a checked task with wrong credentials, and password changes
    // with op's session and a wrong old password.
    std::vector<std::unique_ptr<Client>> checks;
    for (int i = 0; i < 2 * kWorkers; ++i) {
        std::vector<TVelParcel> requests;
        requests.push_back(Login(Victim(i), "wrong"));
        TVelParcel checked = Request(tasks::kHeartbeat);
        PutRequestHeaderGoods(checked, kTestKey, Victim(i), "wrong", 0, false);
        requests.push_back(std::move(checked));
        TVelParcel change = Request(tasks::kChangeUserPassword);
        PutRequestHeaderGoods(change, kTestKey, "op", "secret", session, true);
        change.PutEncryptStringGoods("UserId", "op");
        change.PutEncryptStringGoods("OldUserPassword", "wrong-" + std::to_string(i));
        change.PutEncryptStringGoods("NewUserPassword", "new-secret");
        requests.push_back(std::move(change));
        for (std::size_t kind = 0; kind < requests.size(); ++kind) {
            auto client =
                std::make_unique<Client>(Port(), Loopback(4 + static_cast<std::uint32_t>(kind), i));
            client->Send(BuildPlainTaskFrame(requests[kind].Image(), 60));
            checks.push_back(std::move(client));
        }
    }
    // Until the ports have been watched for a while beside them: at least 3 s, and until 50
    // heartbeats went through, within a generous bound.
    const auto start = Clock::now();
    while ((Clock::now() - start < std::chrono::seconds(3) || work.answered < 50) &&
           Clock::now() - start < std::chrono::seconds(60) && work.Failed() == 0 &&
           addressing.Failed() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    working = false;
    workThread.join();
    addressingThread.join();
    checks.clear();
    guessers.clear();

    std::printf("alone: task port %ld requests, worst %.1f ms; addressing port %ld requests, "
                "worst %.1f ms\n",
                quietWork.answered.load(), quietWork.worstMs.load(),
                quietAddressing.answered.load(), quietAddressing.worstMs.load());
    std::printf("beside %d credential checks and the guesses: task port %ld requests, worst "
                "%.1f ms; addressing port %ld requests, worst %.1f ms\n",
                6 * kWorkers, work.answered.load(), work.worstMs.load(), addressing.answered.load(),
                addressing.worstMs.load());
    EXPECT_EQ(work.Failed(), 0) << work.Refusals()
                                << LinesWith(run_->Process().LogTail(), " 127.0.0.1:");
    EXPECT_EQ(addressing.Failed(), 0) << addressing.Refusals();
    EXPECT_EQ(quietWork.Failed() + quietAddressing.Failed(), 0)
        << quietWork.Refusals() << quietAddressing.Refusals();
    EXPECT_GE(work.answered, 50);
    EXPECT_LT(work.worstMs, WorstWaitBound(quietWork));
    EXPECT_LT(addressing.worstMs, WorstWaitBound(quietAddressing));
}

}  // namespace
}  // namespace marlox
