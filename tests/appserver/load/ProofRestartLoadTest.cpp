// marlox-appserver restarted in the middle of a flood at one account: 900 wrong passwords from
// 300 loopback addresses after each start, and one every 50 ms from others all along, hold the
// account in back-off. The owner's login, heartbeat with credentials and task 83 with
// credentials, from the address it proved before the restarts, are each served as the first
// check after a restart, and all three again 3 s later; the right password from an address the
// account never proved is refused all the while, so the back-off was real. Loopback only; every
// wait is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appserver/accounts/AccountStore.h"
#include "link/task/TaskNumbers.h"
#include "tests/appserver/load/LoadRequests.h"
#include "tests/appserver/task/TaskPortSupport.h"
#include "tests/support/AppServerRun.h"
#include "tests/support/TestDatabase.h"

namespace marlox {
namespace {

using namespace test;

constexpr const char* kOwner = "owner";
constexpr const char* kPassword = "owner-pass";
constexpr int kGuessAddresses = 300;
constexpr int kGuessesPerAddress = 3;

TVelParcel Login(std::string_view password)
{
    TVelParcel login = Request(tasks::kLogin);
    login.PutEncryptStringGoods("UserId", kOwner);
    login.PutEncryptStringGoods("UserPassword", password);
    login.PutBooleanGoods("FetchNodeList", false);
    return login;
}

enum class Kind {
    Login,
    Heartbeat,
    Property
};

const char* Name(Kind kind)
{
    return kind == Kind::Login ? "login" : kind == Kind::Heartbeat ? "heartbeat" : "task 83";
}

/// The owner's request of `kind`, with its credentials (the login with its password goods).
TVelParcel OwnersRequest(Kind kind, std::string_view password)
{
    if (kind == Kind::Login)
        return Login(password);
    TVelParcel request =
        Request(kind == Kind::Heartbeat ? tasks::kHeartbeat : tasks::kGetUserProperty);
    PutRequestHeaderGoods(request, kTestKey, kOwner, password, 0, false);
    if (kind == Kind::Property)
        request.PutEncryptStringGoods("UserId", kOwner);
    return request;
}

class ProofRestartLoadTest : public testing::Test {
protected:
    void SetUp() override
    {
        AppServerOptions options;
        options.serverLines = std::string("Transfer Key=") + kTestKey + "\n";
        // The first back-off is as long as the longest, so the account stays in back-off for
        // the whole of a round once the flood has begun.
        options.accountLines = "Login Backoff=30000\n";
        options.discardLogWhenReady = true;  // the flood's lines must not fill the pipe
        run_ = std::make_unique<AppServerRun>("proof-restart", schema_.Settings(), options);
        ConnectionPool pool(schema_.ServerSettings(), 1);
        AccountStore accounts(pool, PasswordHashLimits{1, 8192, 1});
        ASSERT_TRUE(accounts.Add({kOwner, "Owner", 1, "", ""}, kPassword));
    }
    void TearDown() override { run_.reset(); }

    /// The answer's error code, "" when served, "none" when there was no answer.
    std::string Ask(TVelParcel request, std::uint32_t source)
    {
        Client client(run_->TaskPort(), source);
        TVelParcel reply = client.Commit(request);
        if (!reply.GoodsExists("ProcessResult"))
            return "none";
        const TReplyEnvelope e = Envelope(reply);
        return e.ProcessResult ? "" : e.ErrorCode;
    }

    /// 900 wrong passwords at the owner's account, kept open until answered: how many were
    /// refused, and how many served (none may be).
    std::pair<int, int> Flood(int round)
    {
        std::vector<std::unique_ptr<Client>> guessers;
        for (int a = 0; a < kGuessAddresses; ++a)
            for (int g = 0; g < kGuessesPerAddress; ++g) {
                auto client = std::make_unique<Client>(run_->TaskPort(), Loopback(3, a));
                TVelParcel guess =
                    Login("wrong-" + std::to_string(round) + "-" + std::to_string(g));
                client->Send(BuildPlainTaskFrame(guess.Image(), 60));
                guessers.push_back(std::move(client));
            }
        int refused = 0;
        int served = 0;
        for (auto& g : guessers)
            if (auto body = g->ReadAnswer()) {
                TVelParcel reply = LoadReply(*body);
                ++(Envelope(reply).ProcessResult ? served : refused);
            }
        return {refused, served};
    }

    TestSchema schema_;
    std::unique_ptr<AppServerRun> run_;
};

TEST_F(ProofRestartLoadTest, TheOwnersProvenAddressPassesAFloodAfterARestart)
{
    const std::uint32_t proven = Loopback(2, 7);
    ASSERT_EQ(Ask(Login(kPassword), proven), "");

    // One wrong password every 50 ms from other addresses, on through the restarts.
    std::atomic<bool> guessing{true};
    std::atomic<int> steadyRefused{0};
    std::thread steady([&] {
        for (int i = 0; guessing; ++i) {
            if (Ask(Login("steady-" + std::to_string(i)), Loopback(4, i % 200)) == "90020")
                ++steadyRefused;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    int round = 0;
    for (Kind first : {Kind::Login, Kind::Heartbeat, Kind::Property}) {
        SCOPED_TRACE(Name(first));
        run_->Restart();
        const auto [refused, served] = Flood(round);
        std::printf("%s first after restart %d: %d of %d guesses answered, all refused\n",
                    Name(first), round + 1, refused + served, kGuessAddresses * kGuessesPerAddress);
        EXPECT_GT(refused, kGuessAddresses * kGuessesPerAddress / 2);
        EXPECT_EQ(served, 0);
        EXPECT_EQ(Ask(OwnersRequest(first, kPassword), proven), "");
        std::this_thread::sleep_for(std::chrono::seconds(3));
        for (Kind again : {Kind::Login, Kind::Heartbeat, Kind::Property})
            EXPECT_EQ(Ask(OwnersRequest(again, kPassword), proven), "") << Name(again);
        // The back-off held: the right password from an address the account never proved, and
        // a wrong one from the proven address, are refused.
        EXPECT_EQ(Ask(Login(kPassword), Loopback(5, round)), "90020");
        EXPECT_EQ(Ask(OwnersRequest(first, "wrong"), proven), "90020");
        ++round;
    }
    guessing = false;
    steady.join();
    std::printf("steady guesses refused: %d\n", steadyRefused.load());
    EXPECT_GT(steadyRefused.load(), 0);
}

}  // namespace
}  // namespace marlox
