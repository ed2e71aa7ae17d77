// Many clients at once, and stopping a busy server: every request is answered exactly once and
// no thread or descriptor outlives the server.
#include <dirent.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/appserver/task/TaskPortSupport.h"
#include "tests/support/Patience.h"

namespace marlox {
namespace {

using namespace test;

// Counts the entries of a folder, skipping names that start with '.', which drops "." and "..". It
// gives 0 if the folder cannot be opened.
std::size_t CountEntries(const char* folder)
{
    std::size_t n = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.')
                ++n;
        ::closedir(dir);
    }
    return n;
}

// Each construction samples the process's open descriptors and threads through /proc, so
// ProcessCounts{} takes a fresh reading.
struct ProcessCounts {
    std::size_t fds = CountEntries("/proc/self/fd");
    std::size_t threads = CountEntries("/proc/self/task");
};

// Joined threads leave /proc/self/task a moment after join returns; look again for a while.
ProcessCounts SettledCounts(const ProcessCounts& want)
{
    ProcessCounts now;
    test::WaitFor([&] {
        // Take a new reading on each try. The last reading is returned even if WaitFor gives up,
        // so the checks show the real numbers.
        now = ProcessCounts{};
        return now.fds == want.fds && now.threads == want.threads;
    });
    return now;
}

bool NothingPending(int fd)
{
    char byte;
    // A non-blocking read of one byte. Only "would block" counts as quiet: a received byte, or a
    // closed connection (recv returns 0), does not.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

TEST(TaskPortLoad, SixtyFourClientsAreEachAnsweredOnceAndNothingLeaks)
{
    constexpr int kClients = 64;
    // Taken before the node exists. The node lives in the inner block, so its destructor has run
    // before the counts are taken again.
    const ProcessCounts before;
    {
        TestNode node;
        node.Start();
        std::atomic<bool> stop{false};
        struct Tally {
            int sent = 0, answered = 0, wrong = 0;
            bool quiet = false;
        };
        std::vector<Tally> tallies(kClients);
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back([&, i] {
                Tally& t = tallies[i];
                Client client(node.TaskPort());
                // A client that cannot connect sends nothing. EXPECT_GT on sent then reports it.
                if (!client.Connected())
                    return;
                const TBlowFish ownFish = KeyedFish();  // a cipher object serves one thread
                // The seq == 0 clause makes sure each client sends at least one request, even if
                // stop is already set.
                for (int seq = 0; !stop || seq == 0; ++seq) {
                    TVelParcel request = Request(kEchoTask);
                    // The nonce is unique across clients while each one sends fewer than a million
                    // requests: client 3, request 5 gives 3000005.
                    const int nonce = i * 1'000'000 + seq;
                    request.PutIntegerGoods("Nonce", nonce);
                    // Requests 1, 4, 7, … are enciphered, so both kinds of frame share one
                    // connection. LoadReply is told which kind to decode.
                    const bool enciphered = (seq % 3) == 1;
                    const std::string frame =
                        enciphered ? BuildEncipheredTaskFrame(request.Image(), 30, ownFish)
                                   : BuildPlainTaskFrame(request.Image(), 30);
                    if (!client.Send(frame))
                        break;
                    ++t.sent;
                    auto body = client.ReadAnswer();
                    if (!body)
                        break;
                    ++t.answered;
                    TVelParcel reply = LoadReply(*body, enciphered);
                    if (!Envelope(reply).ProcessResult || reply.GetIntegerGoods("Nonce") != nonce)
                        ++t.wrong;
                }
                // After the last answer nothing more may be waiting. An extra byte would mean a
                // request was answered twice.
                t.quiet = NothingPending(client.Fd());
            });
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        stop = true;
        for (std::thread& t : clients)
            t.join();

        std::uint64_t total = 0;
        for (int i = 0; i < kClients; ++i) {
            SCOPED_TRACE("client " + std::to_string(i));
            EXPECT_GT(tallies[i].sent, 0);
            EXPECT_EQ(tallies[i].answered, tallies[i].sent);
            EXPECT_EQ(tallies[i].wrong, 0);
            EXPECT_TRUE(tallies[i].quiet) << "an answer came twice";
            total += static_cast<std::uint64_t>(tallies[i].sent);
        }
        const TaskPortStats stats = node.ports.Server().Stats();
        // The server's own counters must agree with the clients: every request sent was answered,
        // with one accepted connection per client and none rejected.
        EXPECT_EQ(stats.answered, total);
        EXPECT_EQ(stats.accepted, static_cast<std::uint64_t>(kClients));
        EXPECT_EQ(stats.rejected, 0u);
    }
    const ProcessCounts after = SettledCounts(before);
    EXPECT_EQ(after.fds, before.fds) << "a socket or descriptor leaked";
    EXPECT_EQ(after.threads, before.threads) << "a thread outlived the server";
}

// The thread that reads a request answers it itself: tasks that block still leave a thread
// watching the connections, and no more of them run at once than there are workers.
TEST(TaskPortLoad, BlockedTasksKeepTheLoopServingAndStayWithinTheWorkers)
{
    TaskPortOptions options = LoopbackOptions();
    // Two workers against the four blocking requests sent below, so two of them must wait.
    options.workers = 2;
    TestNode node(NodeConfig(), options);
    std::atomic<int> inside{0}, most{0};
    std::atomic<bool> release{false};
    node.ports.Dispatcher().Register(
        kTaskRequestFlag, 9200, TaskAccess::Open,
        [&](TVelParcel&, TaskRequestContext&, TVelParcel&) -> TaskOutcome {
            const int now = ++inside;
            // Raise most to now unless it is already higher. compare_exchange_weak reloads seen
            // when it fails, so the loop ends once most >= now.
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            // A 20-second ceiling, so a test that never sets release cannot hang forever.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!release && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --inside;
            return std::nullopt;
        });
    node.Start();
    std::vector<std::unique_ptr<Client>> blocked;
    for (int i = 0; i < 4; ++i) {
        blocked.push_back(std::make_unique<Client>(node.TaskPort()));
        TVelParcel request = Request(9200);
        ASSERT_TRUE(blocked.back()->Send(BuildPlainTaskFrame(request.Image(), 30)));
    }
    // Wait up to about two seconds for both workers to be inside the task.
    for (int i = 0; i < 2000 && inside < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(inside.load(), 2);

    // Every worker is held: the connections are still watched, bad input is still turned away.
    Client bad(node.TaskPort());
    // A frame the server turns away. The check below expects the connection to close with nothing
    // written, even though both workers are held.
    ASSERT_TRUE(bad.Send(Le32(0) + "xxxx"));
    auto rest = bad.ReadUntilClosed(std::chrono::milliseconds(5000));
    ASSERT_TRUE(rest) << "nothing watched the connections while tasks blocked";
    EXPECT_TRUE(rest->empty());
    EXPECT_EQ(most.load(), 2);

    // Releasing lets the two waiting requests run in turn. most must still be 2 once all four are
    // answered.
    release = true;
    for (auto& client : blocked) {
        auto body = client->ReadAnswer();
        ASSERT_TRUE(body);
        TVelParcel reply = LoadReply(*body);
        EXPECT_TRUE(Envelope(reply).ProcessResult);
    }
    EXPECT_EQ(most.load(), 2) << "more tasks ran at once than there are workers";
    // Once the blocking work is done, a fresh connection is still served normally.
    Client after(node.TaskPort());
    TVelParcel echo = Request(kEchoTask);
    echo.PutIntegerGoods("Nonce", 3);
    EXPECT_EQ(after.Commit(echo).GetIntegerGoods("Nonce"), 3);
}

TEST(TaskPortLoad, StopAnswersTheRunningTaskAndClosesEveryConnection)
{
    const ProcessCounts before;
    {
        // Set from the worker. The main thread spins on it, so Stop arrives while the task is
        // running.
        std::atomic<bool> running{false};
        TestNode node;
        node.ports.Dispatcher().Register(
            kTaskRequestFlag, 9200, TaskAccess::Open,
            [&](TVelParcel&, TaskRequestContext&, TVelParcel&) -> TaskOutcome {
                running = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return std::nullopt;
            });
        node.Start();
        Client busy(node.TaskPort());
        Client idle(node.TaskPort());
        Client partial(node.TaskPort());
        // Only a length prefix promising 50 bytes, which leaves this connection partway through a
        // frame when Stop comes.
        ASSERT_TRUE(partial.Send(Le32(50)));
        TVelParcel slow = Request(9200);
        ASSERT_TRUE(busy.Send(BuildPlainTaskFrame(slow.Image(), 30)));
        while (!running)
            std::this_thread::yield();

        node.ports.Stop();
        // Stop returns only once no connection is open.
        EXPECT_EQ(node.ports.Server().Stats().open, 0u);
        // The running task's answer goes out before its connection closes; the others get none.
        EXPECT_TRUE(busy.ReadAnswer()) << "the running task's answer was dropped";
        // After busy's answer, all three connections close with no further bytes.
        for (Client* c : {&busy, &idle, &partial}) {
            auto rest = c->ReadUntilClosed();
            ASSERT_TRUE(rest);
            EXPECT_TRUE(rest->empty());
        }
        // After Stop the port no longer accepts, so a new client fails to connect.
        Client late(node.TaskPort());
        EXPECT_FALSE(late.Connected()) << "the port still listens after Stop";
        node.ports.Stop();  // a second stop is harmless
    }
    const ProcessCounts after = SettledCounts(before);
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(after.threads, before.threads);
}

}  // namespace
}  // namespace marlox
