// marlox-appserver with a small task port whose share nobody may take whole:
//   - one ordinary account opens as many connections as four addresses may, each sending a
//     request with its session: it keeps no more than its own limit, and another client's login
//     and addressing task are answered at once;
//   - a sustained flood of wrong-password logins from many addresses (at accounts that exist,
//     with real password hashes) never closes a valid login that waits for its check from an
//     address holding that one connection;
//   - a port filled with connections whose clients sent a login and went before the server read
//     them serves a valid login.
// Loopback only, bounded in time; the times and counts are printed.
#include <poll.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "appserver/accounts/AccountStore.h"
#include "link/task/TaskNumbers.h"
#include "tests/appserver/load/LoadRequests.h"
#include "tests/appserver/load/LoadWaits.h"
#include "tests/appserver/task/TaskPortSupport.h"
#include "tests/support/AppServerRun.h"
#include "tests/support/Patience.h"
#include "tests/support/TestDatabase.h"

namespace marlox {
namespace {

using namespace test;
using Clock = std::chrono::steady_clock;

constexpr int kMaxConnections = 96;
constexpr int kPerSource = 32;
constexpr int kPerAccount = 48;

TVelParcel Heartbeat(std::int64_t session)
{
    TVelParcel beat = Request(tasks::kHeartbeat);
    PutRequestHeaderGoods(beat, kTestKey, "op", "", session, true);
    return beat;
}

bool ClosedByServer(Client& client)
{
    pollfd entry{client.Fd(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

class PortShareLoadTest : public testing::Test {
protected:
    // `realHashes`: Argon2id of 16 MiB, 2 passes, 2 at a time, so that checks wait for their
    // turns; otherwise the near-free hashes of the other tests.
    void Start(bool realHashes)
    {
        AppServerOptions options;
        options.nodeId = "china";
        options.serverLines = LimitLines(kMaxConnections, kPerSource, kPerAccount);
        if (realHashes)
            options.accountLines = "Hash Ops Limit=2\nHash Memory Limit=16777216\nHash Threads=2\n";
        options.discardLogWhenReady = true;  // the flood's lines must not fill the pipe
        run_ = std::make_unique<AppServerRun>("port-share", schema_.Settings(), options);
        ConnectionPool pool(schema_.ServerSettings(), 1);
        AccountStore fast(pool, PasswordHashLimits{1, 8192, 1});
        AccountStore real(pool, PasswordHashLimits{2, 16u << 20, 1});
        ASSERT_TRUE(fast.Add({"op", "Operator", 1, "", ""}, "secret"));
        ASSERT_TRUE((realHashes ? real : fast).Add({"late", "Late comer", 1, "", ""}, "late-pass"));
    }
    void TearDown() override { run_.reset(); }

    std::uint16_t Port() const { return run_->TaskPort(); }

    /// How long another client's fresh login and a fresh addressing request take from
    /// 127.0.0.1; negative when either was not answered as it should be.
    std::pair<double, double> Newcomer()
    {
        Client login(Port());
        TVelParcel request = Login("late", "late-pass");
        auto start = Clock::now();
        TVelParcel reply = login.Commit(request);
        const double loginMs = Envelope(reply).ProcessResult ? Ms(Clock::now() - start) : -1;
        Client ask(Port());
        TVelParcel addressing = Request(tasks::kAddressing, kAddressingRequestFlag);
        addressing.PutEncryptStringGoods("NodeId", "china");
        start = Clock::now();
        reply = ask.Commit(addressing);
        const double addressingMs = Envelope(reply).ProcessResult ? Ms(Clock::now() - start) : -1;
        return {loginMs, addressingMs};
    }

    TestSchema schema_;
    std::unique_ptr<AppServerRun> run_;
};

TEST_F(PortShareLoadTest, OneAccountHoldingAllItMayLeavesOthersTheirLoginAndAddressing)
{
    Start(false);
    const auto [quietLoginMs, quietAddressingMs] = Newcomer();
    ASSERT_GE(quietLoginMs, 0);
    ASSERT_GE(quietAddressingMs, 0);

    // The account's own login, then a heartbeat with its session on every connection four
    // addresses may open: more than the whole port.
    std::int64_t session = 0;
    {
        Client first(Port(), Loopback(5, 0));
        TVelParcel login = Login("op", "secret");
        TVelParcel reply = first.Commit(login);
        ASSERT_TRUE(Envelope(reply).ProcessResult);
        session = reply.GetInt64Goods("PublicSessionId");
    }
    std::vector<std::unique_ptr<Client>> held;
    for (int a = 0; a < 4; ++a)
        for (int i = 0; i < kPerSource; ++i) {
            held.push_back(std::make_unique<Client>(Port(), Loopback(5, a)));
            TVelParcel beat = Heartbeat(session);
            held.back()->Send(BuildPlainTaskFrame(beat.Image(), 30));
        }
    int answered = 0;
    for (auto& client : held) {
        const std::optional<std::string> body = client->ReadAnswer();
        if (body) {
            TVelParcel reply = LoadReply(*body);
            answered += Envelope(reply).ProcessResult ? 1 : 0;
        }
    }
    // The account keeps its limit's worth of them, no more (the others close, idle longest
    // first, or after their answers).
    const auto stillOpen = [&] {
        return static_cast<int>(
            std::count_if(held.begin(), held.end(), [](auto& c) { return !ClosedByServer(*c); }));
    };
    const bool settled = WaitFor([&] { return stillOpen() <= kPerAccount; });
    std::printf("the account's heartbeats answered: %d of %zu; connections it holds: %d\n",
                answered, held.size(), stillOpen());
    EXPECT_TRUE(settled) << "one account holds " << stillOpen() << " connections of "
                         << kMaxConnections;
    EXPECT_GE(answered, kPerAccount);

    // It keeps working on what it holds while another client comes.
    std::atomic<bool> working{true};
    std::atomic<long> beats{0};
    std::atomic<int> failed{0};
    std::thread account([&] {
        while (working)
            for (auto& client : held) {
                if (!working)
                    break;
                if (ClosedByServer(*client))
                    continue;
                TVelParcel beat = Heartbeat(session);
                TVelParcel reply = client->Commit(beat);
                if (!Envelope(reply).ProcessResult) {
                    ++failed;
                    return;
                }
                ++beats;
            }
    });
    ASSERT_TRUE(WaitFor([&] { return beats > kPerAccount || failed > 0; }));
    double worstLoginMs = 0, worstAddressingMs = 0;
    bool served = true;
    for (int i = 0; i < 3; ++i) {
        const auto [loginMs, addressingMs] = Newcomer();
        served = served && loginMs >= 0 && addressingMs >= 0;
        worstLoginMs = std::max(worstLoginMs, loginMs);
        worstAddressingMs = std::max(worstAddressingMs, addressingMs);
    }
    working = false;
    account.join();
    std::printf("another client: login %.1f ms, addressing %.1f ms (before: %.1f ms, %.1f ms); "
                "the account's heartbeats meanwhile: %ld\n",
                worstLoginMs, worstAddressingMs, quietLoginMs, quietAddressingMs, beats.load());
    EXPECT_TRUE(served) << "another client's login or addressing was refused or closed";
    EXPECT_EQ(failed, 0) << "a connection the account may hold lost a request";
    // A second at most, as on a quiet machine; a machine loaded several times over stretches
    // even the quiet answers, so the bound grows with them.
    EXPECT_LT(worstLoginMs, std::max(1000.0, 4 * quietLoginMs));
    EXPECT_LT(worstAddressingMs, std::max(1000.0, 4 * quietAddressingMs));
}

TEST_F(PortShareLoadTest, AGuessFloodNeverClosesAWaitingLoginAndGoneClientsHoldNoRoom)
{
    Start(true);
    // The guessed accounts share one real hash: every guess costs one (but those at an account
    // in its back-off). Few of them, so that every one has been served a turn before the valid
    // logins come: the turns go first to the accounts served fewest, and a stream of guesses at
    // accounts never guessed before would keep a valid login waiting behind it.
    constexpr int kGuessAccounts = 60;
    {
        ConnectionPool pool(schema_.ServerSettings(), 1);
        auto conn = pool.Acquire();
        for (int i = 0; i < kGuessAccounts; ++i)
            conn->Execute("INSERT INTO server_account (user_id, password_hash) SELECT ?, "
                          "password_hash FROM server_account WHERE user_id = 'late'",
                          {DbValue("guess-" + std::to_string(i))});
    }
    // Each valid login at an account of its own, so that it waits for its hash as a guess
    // does; one refused or closed is named.
    constexpr int kLogins = 8;
    {
        ConnectionPool pool(schema_.ServerSettings(), 1);
        AccountStore real(pool, PasswordHashLimits{2, 16u << 20, 1});
        for (int i = 0; i < kLogins; ++i)
            ASSERT_TRUE(real.Add({"late-" + std::to_string(i), "", 1, "", ""}, "late-pass"));
    }
    const auto validLogin = [&](int i) {
        Client late(Port());
        TVelParcel login = Login("late-" + std::to_string(i), "late-pass");
        late.Send(BuildPlainTaskFrame(login.Image(), 30));
        const std::optional<std::string> body = late.ReadAnswer();
        if (!body) {
            std::printf("a valid login's connection was %s\n",
                        ClosedByServer(late) ? "closed" : "not answered in time");
            return false;
        }
        TVelParcel reply = LoadReply(*body);
        const TReplyEnvelope envelope = Envelope(reply);
        if (!envelope.ProcessResult)
            std::printf("a valid login was refused: %s %s\n", envelope.ErrorCode.c_str(),
                        envelope.ErrorText.c_str());
        return envelope.ProcessResult;
    };
    // The flood, every 10 ms: a guess from one of a dozen addresses that keep guessing (past
    // their back-off most are refused at once), and every 50 ms three from a fresh address (each
    // waits for a hash), each on a connection of its own held open (the last few hundred), so
    // that the port stays full and the hashes stay busy.
    std::atomic<bool> flooding{true};
    std::atomic<int> sent{0};
    std::thread flood([&] {
        std::deque<std::unique_ptr<Client>> open;
        const auto guess = [&](std::uint32_t from) {
            open.push_back(std::make_unique<Client>(Port(), from));
            const int n = sent++;
            TVelParcel login = Login("guess-" + std::to_string(n % kGuessAccounts), "wrong");
            open.back()->Send(BuildPlainTaskFrame(login.Image(), 30));
        };
        for (int tick = 0; flooding; ++tick) {
            guess(Loopback(6, tick % 12));
            if (tick % 5 == 0)
                for (int g = 0; g < 3; ++g)
                    guess(Loopback(8, tick / 5));
            while (open.size() > 300)
                open.pop_front();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Valid logins from 127.0.0.1, one connection at a time, while the flood goes on.
    ASSERT_TRUE(WaitFor([&] { return sent > 5 * kMaxConnections; }));
    int served = 0;
    double worstMs = 0;
    for (int i = 0; i < kLogins; ++i) {
        const auto start = Clock::now();
        served += validLogin(i) ? 1 : 0;
        worstMs = std::max(worstMs, Ms(Clock::now() - start));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    flooding = false;
    flood.join();
    std::printf("valid logins served during %d guesses: %d of %d, the slowest in %.1f ms\n",
                sent.load(), served, kLogins, worstMs);
    EXPECT_EQ(served, kLogins) << "the server's lines about 127.0.0.1:\n"
                               << LinesWith(run_->Process().LogTail(), " 127.0.0.1:");

    // Connections whose clients sent a guess and went while the server could not read them
    // (stopped, as a loop far behind a flood): a valid login queued behind them is served.
    const pid_t pid = run_->Process().Pid();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    std::unique_ptr<Client> late;
    {
        struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{pid};
        for (int i = 0; i < 3 * kMaxConnections; ++i) {
            Client gone(Port(), Loopback(7, i));
            TVelParcel guess = Login("guess-" + std::to_string(i), "wrong");
            gone.Send(BuildPlainTaskFrame(guess.Image(), 30));
        }
        late = std::make_unique<Client>(Port());
        TVelParcel login = Login("late", "late-pass");
        late->Send(BuildPlainTaskFrame(login.Image(), 30));
    }
    const std::optional<std::string> answer = late->ReadAnswer();
    ASSERT_TRUE(answer) << "the valid login's connection was closed behind gone clients";
    TVelParcel reply = LoadReply(*answer);
    EXPECT_TRUE(Envelope(reply).ProcessResult) << Envelope(reply).ErrorText;
}

}  // namespace
}  // namespace marlox
