// marlox-appserver with a small `Max Connections`, filled by wrong-password logins from 300
// loopback addresses (3 each, at once, real password hashes) and by connects that send nothing,
// while logged-in clients work on their pooled connections with pauses between requests and a
// client asks the addressing task: no working client loses a request or a logged-in connection,
// and a valid login that comes during the flood is answered or its connection closed, never left
// hanging. Loopback only, bounded in time.
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "appserver/accounts/AccountStore.h"
#include "link/task/TaskNumbers.h"
#include "tests/appserver/task/TaskPortSupport.h"
#include "tests/support/AppServerRun.h"
#include "tests/support/Patience.h"
#include "tests/support/TestDatabase.h"

namespace marlox {
namespace {

using namespace test;

constexpr int kGuessAddresses = 300;
constexpr int kGuessesPerAddress = 3;
constexpr int kStrangers = 200;
constexpr int kWorkingClients = 6;
constexpr int kMaxConnections = 128;

// 127.2.x.y: the guessers' and strangers' addresses, none of them the working clients'.
std::uint32_t StrangerAddress(int i)
{
    return (127u << 24) | (2u << 16) | (static_cast<std::uint32_t>(i / 200) << 8) |
           static_cast<std::uint32_t>(i % 200 + 2);
}

TVelParcel Login(std::string_view user, std::string_view password)
{
    TVelParcel login = Request(tasks::kLogin);
    login.PutEncryptStringGoods("UserId", user);
    login.PutEncryptStringGoods("UserPassword", password);
    login.PutBooleanGoods("FetchNodeList", false);
    return login;
}

class FullPortLoadTest : public testing::Test {
protected:
    void SetUp() override
    {
        AppServerOptions options;
        options.nodeId = "china";
        options.serverLines = std::string("Transfer Key=") + kTestKey +
                              "\nMax Connections=" + std::to_string(kMaxConnections) + "\n";
        options.accountLines = "Hash Ops Limit=2\nHash Memory Limit=16777216\nHash Threads=2\n";
        options.discardLogWhenReady = true;  // the flood's lines must not fill the pipe
        run_ = std::make_unique<AppServerRun>("full-port", schema_.Settings(), options);
        ConnectionPool pool(schema_.ServerSettings(), 1);
        AccountStore fast(pool, PasswordHashLimits{1, 8192, 1});
        AccountStore real(pool, PasswordHashLimits{2, 16u << 20, 1});
        ASSERT_TRUE(fast.Add({"op", "Operator", 1, "", ""}, "secret"));
        ASSERT_TRUE(real.Add({"late", "Late comer", 1, "", ""}, "late-pass"));
    }
    void TearDown() override { run_.reset(); }

    std::uint16_t Port() const { return run_->TaskPort(); }

    TestSchema schema_;
    std::unique_ptr<AppServerRun> run_;
};

TEST_F(FullPortLoadTest, GuessesThatFillThePortCostNoWorkingClientItsConnection)
{
    std::atomic<bool> working{true};
    std::atomic<long> answered{0};
    std::atomic<int> failed{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kWorkingClients; ++i) {
        clients.emplace_back([&] {
            Client client(Port());
            TVelParcel login = Login("op", "secret");
            TVelParcel loggedIn = client.Commit(login);
            const std::int64_t session = loggedIn.GetInt64Goods("PublicSessionId");
            ++ready;
            if (!Envelope(loggedIn).ProcessResult || session == 0) {
                ++failed;
                return;
            }
            while (working) {
                // Idle between requests, as a pooled connection is.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                TVelParcel beat = Request(tasks::kHeartbeat);
                PutRequestHeaderGoods(beat, kTestKey, "op", "", session, true);
                TVelParcel reply = client.Commit(beat);
                if (!Envelope(reply).ProcessResult) {
                    ++failed;
                    return;
                }
                ++answered;
            }
        });
    }
    // The addressing task needs no login, so its idle connection is a stranger's and may be
    // closed to make room: the client then connects again, as a pool does, and a new connection
    // may be refused while the port is full. A request on a connection that was taken must be
    // answered.
    std::atomic<int> reconnects{0};
    clients.emplace_back([&] {
        auto client = std::make_unique<Client>(Port());
        bool taken = false;  // the connection answered a request
        ++ready;
        while (working) {
            pollfd entry{client->Fd(), POLLIN, 0};
            if (::poll(&entry, 1, 0) > 0) {  // closed while idle, or refused
                client = std::make_unique<Client>(Port());
                taken = false;
                ++reconnects;
            }
            TVelParcel ask = Request(tasks::kAddressing, kAddressingRequestFlag);
            ask.PutEncryptStringGoods("NodeId", "china");
            TVelParcel reply = client->Commit(ask);
            if (!taken && reply.GoodsCount() == 0) {  // refused: the port was full
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            taken = true;
            if (!Envelope(reply).ProcessResult) {
                ++failed;
                return;
            }
            ++answered;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    ASSERT_TRUE(WaitFor([&] { return ready == kWorkingClients + 1; }));
    ASSERT_TRUE(WaitFor([&] { return answered >= kWorkingClients + 1; }));

    // The flood: far more guesses and silent connects than the port holds.
    std::vector<std::unique_ptr<Client>> flood;
    for (int a = 0; a < kGuessAddresses; ++a)
        for (int g = 0; g < kGuessesPerAddress; ++g) {
            flood.push_back(std::make_unique<Client>(Port(), StrangerAddress(a)));
            const int i = a * kGuessesPerAddress + g;
            TVelParcel guess = Login("guess-" + std::to_string(i), "wrong");
            flood.back()->Send(BuildPlainTaskFrame(guess.Image(), 30));
        }
    for (int i = 0; i < kStrangers; ++i)
        flood.push_back(std::make_unique<Client>(Port(), StrangerAddress(kGuessAddresses + i)));

    // A valid login now is answered or refused (its connection closed), never left hanging.
    {
        Client late(Port());
        TVelParcel login = Login("late", "late-pass");
        late.Send(BuildPlainTaskFrame(login.Image(), 30));
        const std::optional<std::string> answer = late.ReadAnswer();
        const char* outcome = "its connection was closed";
        if (answer) {
            TVelParcel reply = LoadReply(*answer);
            outcome = Envelope(reply).ProcessResult ? "served" : "refused";
        }
        std::printf("valid login during the flood: %s\n", outcome);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    working = false;
    for (std::thread& t : clients)
        t.join();
    int closed = 0;
    for (auto& c : flood) {
        pollfd entry{c->Fd(), POLLIN, 0};
        closed += ::poll(&entry, 1, 0) > 0;
    }
    std::printf("working clients: %ld requests answered; addressing client reconnected %d "
                "times; flood connections closed or answered: %d of %zu\n",
                answered.load(), reconnects.load(), closed, flood.size());
    EXPECT_EQ(failed, 0);
    EXPECT_GT(closed, 0);
}

// Strangers fill the port with connections that each asked the addressing task once, which needs
// no login: a client that comes after them must still be able to log in (their connections are
// no working client's, and they would hold the port for as long as they ask now and then).
TEST_F(FullPortLoadTest, StrangersWhoAskedTheAddressingTaskDoNotLockOutANewClient)
{
    std::vector<std::unique_ptr<Client>> strangers;
    int known = 0;
    for (int i = 0; i < kMaxConnections; ++i) {
        strangers.push_back(std::make_unique<Client>(Port(), StrangerAddress(i % 4)));
        TVelParcel ask = Request(tasks::kAddressing, kAddressingRequestFlag);
        ask.PutEncryptStringGoods("NodeId", "china");
        strangers.back()->Send(BuildPlainTaskFrame(ask.Image(), 30));
        const std::optional<std::string> answer = strangers.back()->ReadAnswer();
        if (answer) {
            TVelParcel reply = LoadReply(*answer);
            known += Envelope(reply).ProcessResult ? 1 : 0;
        }
    }
    std::printf("strangers' connections answered by the addressing task: %d of %d\n", known,
                kMaxConnections);

    Client late(Port());
    TVelParcel login = Login("op", "secret");
    late.Send(BuildPlainTaskFrame(login.Image(), 30));
    const std::optional<std::string> answer = late.ReadAnswer();
    ASSERT_TRUE(answer) << "a new client's connection was closed: " << known
                        << " strangers who asked the addressing task hold the port";
    TVelParcel reply = LoadReply(*answer);
    EXPECT_TRUE(Envelope(reply).ProcessResult);
}

}  // namespace
}  // namespace marlox
