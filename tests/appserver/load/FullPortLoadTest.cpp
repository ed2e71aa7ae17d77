// marlox-appserver with a small `Max Connections`, filled by wrong-password logins from 300
// loopback addresses (3 each, at once, real password hashes) and by connects that send nothing,
// while logged-in clients work on their pooled connections with pauses between requests and a
// client asks the addressing task: no working client loses a request or a logged-in connection,
// the addressing client connecting again into the full port gets in, a valid login that comes
// during the flood is answered or its connection closed, never left hanging, and the port holds
// no more than its limit. A connection whose request has begun to arrive is never closed to make
// room. Loopback only, bounded in time.
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "appserver/accounts/AccountStore.h"
#include "link/task/TaskNumbers.h"
#include "tests/appserver/load/LoadRequests.h"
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

/// Whether something arrived on the client's connection or the server closed it.
bool Readable(const Client& client)
{
    pollfd entry{client.Fd(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

class FullPortLoadTest : public testing::Test {
protected:
    void SetUp() override
    {
        AppServerOptions options;
        options.nodeId = "china";
        options.serverLines = LimitLines(kMaxConnections);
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
    // may be refused while the port is full, though only for a while: a set-aside guess or an
    // idle stranger makes room for it. A request on a connection that was taken must be
    // answered, and one on a new connection answered or its connection closed, never left open
    // without an answer.
    std::atomic<int> reconnects{0}, refusals{0}, mostRefusalsInARow{0};
    std::atomic<long> addressingAnswers{0};
    std::atomic<bool> connectAgain{false};  // the addressing client drops its connection
    clients.emplace_back([&] {
        auto client = std::make_unique<Client>(Port());
        bool taken = false;  // the connection answered a request
        int inARow = 0;
        ++ready;
        while (working) {
            if (Readable(*client) || connectAgain.exchange(false)) {  // closed, refused or dropped
                client = std::make_unique<Client>(Port());
                taken = false;
                ++reconnects;
            }
            TVelParcel ask = Request(tasks::kAddressing, kAddressingRequestFlag);
            ask.PutEncryptStringGoods("NodeId", "china");
            client->Send(BuildPlainTaskFrame(ask.Image(), 30));
            const std::optional<std::string> answer = client->ReadAnswer();
            if (!answer && !ClosedByServer(*client)) {
                std::printf("the addressing client's request was left unanswered on an open "
                            "connection\n");
                ++failed;
                return;
            }
            if (!taken && !answer) {  // refused: the port was full
                ++refusals;
                mostRefusalsInARow = std::max(mostRefusalsInARow.load(), ++inARow);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            inARow = 0;
            taken = true;
            TVelParcel reply = answer ? LoadReply(*answer) : TVelParcel(kTestKey);
            if (!Envelope(reply).ProcessResult) {
                std::printf("the addressing client's request on a connection it was answered on "
                            "failed: %s\n",
                            answer ? Envelope(reply).ErrorText.c_str() : "the connection closed");
                ++failed;
                return;
            }
            ++answered;
            ++addressingAnswers;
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
        const bool closedByServer = !answer && ClosedByServer(late);
        const char* outcome = closedByServer ? "its connection was closed" : "left hanging";
        if (answer) {
            TVelParcel reply = LoadReply(*answer);
            outcome = Envelope(reply).ProcessResult ? "served" : "refused";
        }
        std::printf("valid login during the flood: %s\n", outcome);
        EXPECT_TRUE(answer || closedByServer)
            << "a valid login during the flood was left without an answer on an open connection";
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The port full once more, of strangers that connect and send nothing, with the flood still
    // connected: the addressing client connects again, as a pool does, and gets in.
    for (int i = 0; i < kMaxConnections; ++i)
        flood.push_back(
            std::make_unique<Client>(Port(), StrangerAddress(kGuessAddresses + kStrangers + i)));
    const long answersBeforeTheEnd = addressingAnswers.load();
    connectAgain = true;
    EXPECT_TRUE(WaitFor([&] { return addressingAnswers.load() > answersBeforeTheEnd + 1; }))
        << "the addressing client was not answered again after the flood; refused "
        << mostRefusalsInARow.load() << " times in a row";
    working = false;
    for (std::thread& t : clients)
        t.join();
    // The port holds at most its limit: every flood connection beyond it was refused or closed
    // to make room (a guess may also have been answered meanwhile).
    const auto closedOrAnswered = [&] {
        return std::count_if(flood.begin(), flood.end(),
                             [](const auto& c) { return Readable(*c); });
    };
    const auto leastClosed = static_cast<std::ptrdiff_t>(flood.size()) - kMaxConnections;
    EXPECT_TRUE(WaitFor([&] { return closedOrAnswered() >= leastClosed; }))
        << closedOrAnswered() << " flood connections closed or answered, fewer than the "
        << leastClosed << " beyond the port's limit";
    std::printf("working clients: %ld requests answered; addressing client reconnected %d "
                "times, refused %d times (at most %d in a row); flood connections closed or "
                "answered: %td of %zu\n",
                answered.load(), reconnects.load(), refusals.load(), mostRefusalsInARow.load(),
                closedOrAnswered(), flood.size());
    EXPECT_EQ(failed, 0);
}

// The port full of connections whose requests have begun to arrive, each its address's only one:
// each may be a client's next request, so a newcomer is refused rather than one of them closed,
// and each is answered once the rest of its request comes. (Half-sent requests from addresses
// that hold many do make room: PortHoldLoadTest.)
TEST_F(FullPortLoadTest, ARequestThatHasBegunToArriveIsNeverClosedToMakeRoom)
{
    TVelParcel ask = Request(tasks::kAddressing, kAddressingRequestFlag);
    ask.PutEncryptStringGoods("NodeId", "china");
    const std::string frame = BuildPlainTaskFrame(ask.Image(), 30);
    const std::size_t half = frame.size() / 2;
    std::vector<std::unique_ptr<Client>> arriving;
    for (int i = 0; i < kMaxConnections; ++i) {
        arriving.push_back(std::make_unique<Client>(Port(), StrangerAddress(100 + i)));
        ASSERT_TRUE(arriving.back()->Send(std::string_view(frame).substr(0, half)));
    }
    constexpr int kNewcomers = 10;
    std::vector<std::unique_ptr<Client>> newcomers;
    for (int i = 0; i < kNewcomers; ++i)
        newcomers.push_back(std::make_unique<Client>(Port(), StrangerAddress(10 + i)));
    // Each newcomer was refused, or (where the rule is broken) made room by closing another.
    const auto closed = [](const std::vector<std::unique_ptr<Client>>& clients) {
        return std::count_if(clients.begin(), clients.end(),
                             [](const auto& c) { return Readable(*c) && ClosedByServer(*c); });
    };
    ASSERT_TRUE(WaitFor([&] { return closed(newcomers) + closed(arriving) >= kNewcomers; }));
    int answeredCount = 0;
    for (auto& c : arriving) {
        c->Send(std::string_view(frame).substr(half));
        const std::optional<std::string> answer = c->ReadAnswer();
        if (answer) {
            TVelParcel reply = LoadReply(*answer);
            answeredCount += Envelope(reply).ProcessResult ? 1 : 0;
        }
    }
    std::printf("newcomers refused: %td of %d; requests that had begun to arrive answered: %d of "
                "%d\n",
                closed(newcomers), kNewcomers, answeredCount, kMaxConnections);
    EXPECT_EQ(answeredCount, kMaxConnections);
    EXPECT_EQ(closed(newcomers), kNewcomers);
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
