// 256 logged-in clients keep being answered while a flood of wrong passwords and 1000 slow
// connections hit the task port. Loopback only, bounded in count and time; the latencies before,
// during and after the attack are printed.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "appserver/accounts/AccountStore.h"
#include "appserver/db/SchemaLoader.h"
#include "appserver/session/SessionTasks.h"
#include "tests/support/TestDatabase.h"
#include "tests/appserver/task/TaskPortSupport.h"
#include "link/task/TaskNumbers.h"

namespace marlox {
namespace {

using namespace test;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 256;
constexpr int kSlowConnections = 1000;
constexpr int kGuessers = 16;
constexpr std::int32_t kWorkTask = 9300;
constexpr auto kPhase = std::chrono::seconds(4);
// The attack's volume: wrong-password logins made while the clients work beside it. The attacked
// phase lasts until the attack has made them (and opened every slow connection), at most this
// long: a machine loaded several times over slows the attackers too.
constexpr long kGuessesNeeded = 100;
constexpr auto kAttackBound = std::chrono::seconds(120);

struct Latencies {
    std::vector<double> ms;
    int failed = 0;
    double seconds = 0;  // how long the phase lasted
    double PerSecond() const { return seconds > 0 ? ms.size() / seconds : 0; }
    double Percentile(double p)
    {
        if (ms.empty())
            return 0;
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))];
    }
};

class AttackLoadTest : public testing::Test {
protected:
    AttackLoadTest()
    {
        ApplySchema(schema_.Settings(), MARLOX_SOURCE_DIR "/db", false, log_);
        accounts_.Add({"op", "Operator", 1, "", ""}, "secret");
        InstallSessions(ports_.Dispatcher(), ports_.Nodes(), accounts_, sessions_, log_,
                        &throttle_);
        ports_.Dispatcher().Register(
            kTaskRequestFlag, kWorkTask, TaskAccess::Checked,
            [](TVelParcel& request, TaskRequestContext&, TVelParcel& reply) -> TaskOutcome {
                reply.PutIntegerGoods("Nonce", request.GetIntegerGoods("Nonce"));
                return std::nullopt;
            });
        ports_.Start();
    }
    ~AttackLoadTest() override
    {
        ports_.Stop();
        std::fclose(sink_);
    }
    std::uint16_t Port() { return ports_.Server().TaskPort(); }

    static TaskPortOptions Options()
    {
        TaskPortOptions options = LoopbackOptions();
        options.workers = 16;
        options.maxConnections = 4096;  // every source is loopback here
        options.maxConnectionsPerSource = 4096;
        options.maxConnectionsPerAccount = 4096;  // every client is op's here
        options.requestDeadline = std::chrono::seconds(2);
        return options;
    }

    /// The clients' work for one phase: requests with remembered credentials, timed. The phase
    /// lasts kPhase, and further until `done` holds, within kAttackBound.
    Latencies RunClients(const std::function<bool()>& done = [] { return true; })
    {
        std::vector<Latencies> each(kClients);
        std::vector<std::thread> threads;
        const auto start = Clock::now();
        const auto end = start + kPhase;
        const auto bound = start + kAttackBound;
        std::atomic<bool> over{false};
        const auto going = [&] {
            if (over)
                return false;
            const auto now = Clock::now();
            if (now >= bound || (now >= end && done()))
                over = true;
            return !over;
        };
        for (int i = 0; i < kClients; ++i) {
            threads.emplace_back([&, i] {
                Client client(Port());
                for (int seq = 0; going(); ++seq) {
                    TVelParcel request(kTestKey);
                    PutRequestHeaderGoods(request, kTestKey, "op", "secret", 0, false);
                    request.PutIntegerGoods("TaskId", kWorkTask);
                    request.PutIntegerGoods("Nonce", seq);
                    const auto start = Clock::now();
                    TVelParcel reply = client.Commit(request);
                    const double ms =
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                    if (!Envelope(reply).ProcessResult || reply.GetIntegerGoods("Nonce") != seq) {
                        ++each[i].failed;
                        break;
                    }
                    each[i].ms.push_back(ms);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        Latencies all;
        all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (Latencies& l : each) {
            all.ms.insert(all.ms.end(), l.ms.begin(), l.ms.end());
            all.failed += l.failed;
        }
        return all;
    }

    std::FILE* sink_ = std::tmpfile();
    Logger log_{LogLevel::Error, sink_};
    ServerConfig config_ = NodeConfig();
    TestSchema schema_;
    ConnectionPool pool_{schema_.ServerSettings(), 4};
    AccountStore accounts_{pool_, PasswordHashLimits{1, 4u << 20, 2}};
    SessionTable sessions_;
    LoginThrottle throttle_;
    TaskPorts ports_{config_, Options(), log_};
};

// Opens a non-blocking loopback connection; -1 when it cannot.
int SlowConnection(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// The quiet periods before and after the attack bracket it: other work on the machine may come
// or go meanwhile, and the attack is held against the worse of the two.
TEST_F(AttackLoadTest, ClientsKeepBeingAnsweredDuringTheAttack)
{
    Latencies before = RunClients();

    std::atomic<bool> attacking{true};
    std::atomic<long> guesses{0}, slowMade{0};
    std::vector<std::thread> attackers;
    for (int g = 0; g < kGuessers; ++g) {
        attackers.emplace_back([&, g] {
            Client client(Port());
            for (int i = 0; attacking; ++i) {
                TVelParcel login = Request(tasks::kLogin);
                login.PutEncryptStringGoods("UserId", i % 2 ? "op" : "admin" + std::to_string(g));
                login.PutEncryptStringGoods("UserPassword", "guess-" + std::to_string(i));
                TVelParcel reply = client.Commit(login);
                if (Envelope(reply).ErrorCode.empty())
                    break;  // the connection failed (or a guess was right)
                ++guesses;
            }
        });
    }
    attackers.emplace_back([&] {
        // A byte a while on each slow connection; a closed one is opened again. A connection
        // counts as made once the server ended it (or answered on it): only a server that took
        // it can, while one the kernel holds in the listen backlog just waits.
        std::vector<int> slow;
        for (int i = 0; i < kSlowConnections; ++i)
            slow.push_back(SlowConnection(Port()));
        const char frame[] = "\x40\x00\x00\x00\x05slowslowslow";
        for (std::size_t at = 0; attacking; at = (at + 1) % (sizeof frame - 1)) {
            for (int& fd : slow) {
                bool taken = false;
                if (fd >= 0) {
                    char byte = 0;
                    taken = ::recv(fd, &byte, 1, MSG_DONTWAIT) >= 0 || errno == ECONNRESET;
                }
                if (taken)
                    ++slowMade;
                else if (fd >= 0 && (::send(fd, frame + at, 1, MSG_NOSIGNAL) == 1 ||
                                     errno == EAGAIN || errno == ENOTCONN))
                    continue;
                if (fd >= 0)
                    ::close(fd);
                fd = SlowConnection(Port());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (const int fd : slow)
            if (fd >= 0)
                ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Latencies attacked = RunClients(
        [&] { return guesses.load() >= kGuessesNeeded && slowMade.load() >= kSlowConnections; });
    attacking = false;
    for (std::thread& t : attackers)
        t.join();
    Latencies after = RunClients();

    const auto print = [](const char* when, Latencies& l) {
        std::printf("normal clients %-15s %zu requests in %.1f s, p50 %.2f ms, p99 %.2f ms, max "
                    "%.2f ms\n",
                    when, l.ms.size(), l.seconds, l.Percentile(0.5), l.Percentile(0.99),
                    l.Percentile(1.0));
    };
    print("before attack:", before);
    print("during attack:", attacked);
    print("after attack:", after);
    std::printf("attack: %ld wrong-password logins, %ld slow connections taken by the server\n",
                guesses.load(), slowMade.load());
    // The attack made its volume within the bound (a starved attacker makes it later, not less).
    ASSERT_GE(guesses.load(), kGuessesNeeded) << "the attack did not reach its volume";
    ASSERT_GE(slowMade.load(), kSlowConnections)
        << "the server did not take and end as many slow connections";
    EXPECT_EQ(before.failed + attacked.failed + after.failed, 0);
    // A server that the attack starves answers next to nothing, or only as the slow connections
    // are cut at their deadline; the attackers' own work on the machine may cost some speed. The
    // phases differ in length, so their pace is compared.
    const double quietPace = std::min(before.PerSecond(), after.PerSecond());
    EXPECT_GT(attacked.PerSecond(), quietPace / 3) << "the attack starved the clients";
    // The attack may cost some speed, never the service (absolute times depend on the machine).
    // A starved client waits for the slow connections' cut at 2 s, hundreds of times its quiet
    // pace; the attackers' own share of a machine loaded several times over stays far below.
    const double quietP50 = std::max(before.Percentile(0.5), after.Percentile(0.5));
    const double quietP99 = std::max(before.Percentile(0.99), after.Percentile(0.99));
    EXPECT_LT(attacked.Percentile(0.5), std::max(6 * quietP50 + 50, 500.0));
    EXPECT_LT(attacked.Percentile(0.99), std::max(6 * quietP99 + 50, 1000.0));
}

}  // namespace
}  // namespace marlox
