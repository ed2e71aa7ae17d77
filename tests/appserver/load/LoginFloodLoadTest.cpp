// marlox-appserver under a flood of wrong-password logins from 300 loopback addresses (3 each, at
// once: below the back-off), with real password hashes: the guesses wait for their turns
// of the slow hash without holding a task worker, so 8 logged-in clients and a client asking the
// addressing task keep being answered at once, and a valid login from the clients' address is
// served before the guesses. Loopback only, bounded in time; the waits are printed.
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
constexpr int kWorkingClients = 8;

// 127.1.x.y: the guessers' own addresses, none of them the working clients' 127.0.0.1.
std::uint32_t GuessAddress(int i)
{
    return (127u << 24) | (1u << 16) | (static_cast<std::uint32_t>(i / 200) << 8) |
           static_cast<std::uint32_t>(i % 200 + 2);
}

class LoginFloodLoadTest : public testing::Test {
protected:
    void SetUp() override
    {
        AppServerOptions options;
        options.nodeId = "china";
        options.serverLines = std::string("Transfer Key=") + kTestKey + "\n";
        // Real hashes (Argon2id, 2 passes, 2 at a time; 16 MiB rather than the default 64 MiB,
        // so that the one a valid login waits for stays well inside its bound on a machine
        // loaded several times over), not the near-free ones of the other tests: the flood
        // takes the hashes many seconds to work through.
        options.accountLines = "Hash Ops Limit=2\nHash Memory Limit=16777216\nHash Threads=2\n";
        options.discardLogWhenReady = true;  // the flood's lines must not fill the pipe
        run_ = std::make_unique<AppServerRun>("login-flood", schema_.Settings(), options);
        // Accounts straight into the server's table: the workers' (a fast hash) and the one
        // whose first login is timed (the server's own cost).
        ConnectionPool pool(schema_.ServerSettings(), 1);
        AccountStore fast(pool, PasswordHashLimits{1, 8192, 1});
        AccountStore real(pool, PasswordHashLimits{2, 16u << 20, 1});
        ASSERT_TRUE(fast.Add({"op", "Operator", 1, "", ""}, "secret"));
        ASSERT_TRUE(real.Add({"late", "Late comer", 1, "", ""}, "late-pass"));
        ASSERT_TRUE(real.Add({"early", "Early comer", 1, "", ""}, "early-pass"));
        // The guessed accounts, one per guess, sharing one real hash (an id without an account
        // would cost the server's own setting's).
        auto conn = pool.Acquire();
        for (int i = 0; i < kGuessAddresses * kGuessesPerAddress; ++i)
            conn->Execute("INSERT INTO server_account (user_id, password_hash) SELECT ?, "
                          "password_hash FROM server_account WHERE user_id = 'late'",
                          {DbValue("guess-" + std::to_string(i))});
    }
    void TearDown() override { run_.reset(); }

    std::uint16_t Port() const { return run_->TaskPort(); }

    TestSchema schema_;
    std::unique_ptr<AppServerRun> run_;
};

TEST_F(LoginFloodLoadTest, GuessesFromManyAddressesHoldUpNoWorkAndNoValidLogin)
{
    // The working clients log in from 127.0.0.1 (which proves that address) and then work:
    // half with their credentials, half with their session; alone first, then beside the flood.
    std::atomic<bool> working{true};
    std::atomic<bool> flooding{false};
    Waits quietWork, quietAddressing, work, addressing;
    const auto workWaits = [&]() -> Waits& { return flooding ? work : quietWork; };
    const auto addressingWaits = [&]() -> Waits& {
        return flooding ? addressing : quietAddressing;
    };
    std::vector<std::thread> clients;
    std::atomic<int> ready{0};
    for (int i = 0; i < kWorkingClients; ++i) {
        clients.emplace_back([&, i] {
            Client client(Port());
            TVelParcel login = Login("op", "secret");
            TVelParcel loggedIn = client.Commit(login);
            const std::int64_t session = loggedIn.GetInt64Goods("PublicSessionId");
            if (!Envelope(loggedIn).ProcessResult || session == 0) {
                work.Refused("client " + std::to_string(i) + ", its login", loggedIn);
                ++ready;
                return;
            }
            ++ready;
            for (int seq = 0; working; ++seq) {
                TVelParcel beat = Request(tasks::kHeartbeat);
                PutRequestHeaderGoods(beat, kTestKey, "op", "secret", session, i % 2 == 0);
                const auto start = Clock::now();
                TVelParcel reply = client.Commit(beat);
                if (!Envelope(reply).ProcessResult) {
                    workWaits().Refused("client " + std::to_string(i) + ", heartbeat " +
                                            std::to_string(seq),
                                        reply);
                    return;
                }
                workWaits().Note(Ms(Clock::now() - start));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    clients.emplace_back([&] {
        Client client(Port());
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
    for (int i = 0; i < 2000 && ready < kWorkingClients; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ready, kWorkingClients);
    WatchQuietly({&quietWork, &quietAddressing}, 50);
    ASSERT_EQ(quietWork.Failed(), 0) << quietWork.Refusals();
    ASSERT_EQ(quietAddressing.Failed(), 0) << quietAddressing.Refusals();
    // The same first login before the flood: what one slow hash costs on this machine now.
    double quietLoginMs = 0;
    {
        Client early(Port());
        TVelParcel login = Login("early", "early-pass");
        const auto start = Clock::now();
        TVelParcel reply = early.Commit(login);
        quietLoginMs = Ms(Clock::now() - start);
        ASSERT_TRUE(Envelope(reply).ProcessResult) << RefusalReason(reply);
    }

    flooding = true;
    // The flood: every address sends its three guesses at once, each for an account of its own,
    // so that neither an address nor an account reaches the back-off; nobody reads the answers.
    std::vector<std::unique_ptr<Client>> guessers;
    for (int a = 0; a < kGuessAddresses; ++a)
        for (int g = 0; g < kGuessesPerAddress; ++g)
            guessers.push_back(std::make_unique<Client>(Port(), GuessAddress(a)));
    ASSERT_TRUE(std::all_of(guessers.begin(), guessers.end(),
                            [](const auto& c) { return c->Connected(); }));
    const auto floodStart = Clock::now();
    for (std::size_t i = 0; i < guessers.size(); ++i) {
        TVelParcel guess = Login("guess-" + std::to_string(i), "wrong-" + std::to_string(i));
        guessers[i]->Send(BuildPlainTaskFrame(guess.Image(), 30));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // A valid first login (its password not yet proven, so it needs the slow hash too) from the
    // working clients' address.
    Client late(Port());
    TVelParcel login = Login("late", "late-pass");
    const auto loginStart = Clock::now();
    TVelParcel loggedIn = late.Commit(login);
    const double loginMs = Ms(Clock::now() - loginStart);
    EXPECT_TRUE(Envelope(loggedIn).ProcessResult) << RefusalReason(loggedIn);
    // The guesses still wait: the login was not served after them.
    int answeredGuesses = 0;
    for (auto& g : guessers) {
        pollfd entry{g->Fd(), POLLIN, 0};
        answeredGuesses += ::poll(&entry, 1, 0) > 0;
    }

    // The flood goes on a while longer, with the clients working beside it.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    working = false;
    for (std::thread& t : clients)
        t.join();
    const double floodSeconds = Ms(Clock::now() - floodStart) / 1000;
    guessers.clear();

    std::printf("valid login during the flood: %.1f ms (%.1f ms before it); guesses answered by "
                "then: %d of %zu\n",
                loginMs, quietLoginMs, answeredGuesses,
                static_cast<std::size_t>(kGuessAddresses) * kGuessesPerAddress);
    std::printf("working clients: %ld requests, worst wait %.1f ms (%.1f ms in %ld before the "
                "flood)\n",
                work.answered.load(), work.worstMs.load(), quietWork.worstMs.load(),
                quietWork.answered.load());
    std::printf("addressing task: %ld requests, worst wait %.1f ms (%.1f ms in %ld before the "
                "flood); flood watched %.1f s\n",
                addressing.answered.load(), addressing.worstMs.load(),
                quietAddressing.worstMs.load(), quietAddressing.answered.load(), floodSeconds);
    // A refusal says why, with what the server logged about the working clients' address.
    const auto refusals = [&](const Waits& waits) {
        return waits.Refusals() + "the server's lines about 127.0.0.1:\n" +
               LinesWith(run_->Process().LogTail(), " 127.0.0.1:");
    };
    EXPECT_EQ(work.Failed(), 0) << refusals(work);
    EXPECT_EQ(addressing.Failed(), 0) << refusals(addressing);
    // Behind the flood the login waited for hundreds of hashes (20 s and more); served before it,
    // it costs about one hash more than alone. A machine loaded several times over stretches the
    // hash itself and the hashes running beside it, so the bound grows with what the hash cost
    // here before the flood and keeps room for a machine far busier during it than before (seen:
    // 7 times, with three whole test runs beside this one). Its order among the guesses is
    // checked below, by the guesses answered before it, which no load changes.
    EXPECT_LT(loginMs, std::max(5000.0, 10 * quietLoginMs));
    EXPECT_LT(work.worstMs, WorstWaitBound(quietWork));
    EXPECT_LT(addressing.worstMs, WorstWaitBound(quietAddressing));
    // The flood was real: most guesses were still waiting for their hash when the login passed.
    EXPECT_LT(answeredGuesses, kGuessAddresses * kGuessesPerAddress / 2);
}

}  // namespace
}  // namespace marlox
