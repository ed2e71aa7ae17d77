// 256 clients logging in and working while 16 sources guess the password of one account through
// spellings of its id that the account table takes for it ("op1 ", "óp1", "op１", ...), beside
// the same clients on an idle server, in the same run:
//   BM_Clients/idle      256 clients, each a login (task 999) then a checked task, in a loop
//   BM_Clients/guessing  the same while 16 other loopback addresses send wrong passwords
// Each runs for a few seconds; the counters are the clients' requests and their p50 and p99 round
// trips in milliseconds (the goal: p99 under 50 ms idle, under 5x the idle p99 while guessed at).
// The node runs in-process on loopback ports with the server's default password hash settings,
// its accounts on a MariaDB schema: start one with `scripts/mariadb-fixture start DIR` and run
// with MARLOX_BENCH_DB_INI=DIR/connection.ini (default: the build folder's
// test-mariadb/connection.ini); `scripts/mariadb-fixture stop DIR` afterwards. Numbers are
// meaningful only from a release build without sanitizers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appserver/session/SessionTasks.h"
#include "appserver/task/TaskPorts.h"
#include "bench/support/BenchNode.h"
#include "link/net/SocketIo.h"
#include "link/parcel/VelParcel.h"
#include "link/task/TaskEnvelope.h"
#include "link/task/TaskFrame.h"
#include "link/task/TaskNumbers.h"
#include "tests/support/IdSpellings.h"

namespace {

using namespace marlox;
using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "Bench-Guess-Key-012345";
constexpr const char* kSchema = "marlox_t_bench_guessing";
constexpr std::int32_t kWorkTask = 9004;
// 16 clients for half a second in the quick run that CI makes.
const int kClients = bench::QuickRun() ? 16 : 256;
constexpr int kGuessers = 16;
const auto kPhase = bench::QuickRun() ? std::chrono::milliseconds(500) : std::chrono::seconds(5);
constexpr std::uint32_t kLoopback = 0x7F00'0000;

/// A blocking loopback connection from the address 127.0.0.`source`.
class Connection {
public:
    Connection(std::uint16_t port, std::uint32_t source)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(kLoopback | source);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Connection()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Sends the request and reads the answer; false when the link failed.
    bool Commit(TVelParcel& request, TReplyEnvelope& envelope)
    {
        if (fd_ < 0)
            return false;
        const Deadline deadline = Deadline::After(std::chrono::seconds(30));
        if (!SendAll(fd_, BuildPlainTaskFrame(request.Image(), 30), deadline))
            return false;
        TAnswerFrameReader reader;
        for (;;) {
            std::string error;
            const TFrameStatus status = reader.Check(error);
            if (status == TFrameStatus::Invalid)
                return false;
            if (status == TFrameStatus::Complete)
                break;
            if (!ReceiveAvailable(fd_, reader.Data(), deadline))
                return false;
        }
        TVelParcel reply(kKey);
        reply.LoadFromString(reader.Data().substr(0, static_cast<std::size_t>(reader.Length())));
        return ReadReplyEnvelope(reply, envelope);
    }

private:
    int fd_ = -1;
};

TVelParcel Login(std::string_view user, std::string_view password)
{
    TVelParcel p(kKey);
    p.SetCodePage(65001);
    p.PutEncryptStringGoods("SystemFlag", kTaskRequestFlag);
    p.PutIntegerGoods("TaskId", tasks::kLogin);
    p.PutEncryptStringGoods("UserId", user);
    p.PutEncryptStringGoods("UserPassword", password);
    return p;
}

TVelParcel Work(std::string_view user, std::string_view password)
{
    TVelParcel p(kKey);
    PutRequestHeaderGoods(p, kKey, user, password, 0, false);
    p.PutIntegerGoods("TaskId", kWorkTask);
    return p;
}

/// The node with its database, made once for the whole run.
class Node {
public:
    Node() : quiet_(std::fopen("/dev/null", "w")), log_(LogLevel::Error, quiet_)
    {
        const ServerConfig defaults;
        pool_ = std::make_unique<ConnectionPool>(schemas_.Settings().ServerSide(), 4);
        accounts_ =
            std::make_unique<AccountStore>(*pool_, defaults.hashLimits, defaults.credentialCache);
        accounts_->Add({"op1", "", 1, "", ""}, "the-right-one");
        for (int i = 0; i < kClients; ++i)
            accounts_->Add({Client(i), "", 1, "", ""}, Password(i));

        ServerConfig config;
        config.link.transferKey = kKey;
        config.ports.nodeAddress = "127.0.0.1";
        TaskPortOptions options;
        options.maxConnections = 4096;
        options.maxConnectionsPerSource = 4096;
        options.maxConnectionsPerAccount = 4096;  // every client is one account's
        ports_ = std::make_unique<TaskPorts>(config, options, log_);
        InstallSessions(ports_->Dispatcher(), ports_->Nodes(), *accounts_, sessions_, log_,
                        &throttle_);
        ports_->Dispatcher().Register(kTaskRequestFlag, kWorkTask, TaskAccess::Checked,
                                      [](TVelParcel&, TaskRequestContext&,
                                         TVelParcel&) -> TaskOutcome { return std::nullopt; });
        ports_->Start();
        // Every client proves its password once, so that the phases time remembered checks
        // rather than the first slow hash of each account.
        std::vector<std::thread> warm;
        for (int i = 0; i < kClients; ++i)
            warm.emplace_back([this, i] {
                Connection c(Port(), Source(i));
                TVelParcel p = Login(Client(i), Password(i));
                TReplyEnvelope e;
                c.Commit(p, e);
            });
        for (std::thread& t : warm)
            t.join();
    }
    ~Node()
    {
        ports_.reset();
        accounts_.reset();
        pool_.reset();
        std::fclose(quiet_);
    }

    std::uint16_t Port() const { return ports_->Server().TaskPort(); }
    static std::string Client(int i) { return "desk" + std::to_string(i); }
    static std::string Password(int i) { return "desk-pass-" + std::to_string(i); }
    /// Client i's loopback address: 127.0.1.i.
    static std::uint32_t Source(int i) { return static_cast<std::uint32_t>(0x100 + i); }

private:
    std::FILE* quiet_;
    Logger log_;
    bench::BenchSchemas schemas_{kSchema, log_};
    std::unique_ptr<ConnectionPool> pool_;
    std::unique_ptr<AccountStore> accounts_;
    SessionTable sessions_;
    LoginThrottle throttle_;
    std::unique_ptr<TaskPorts> ports_;
};

double Percentile(std::vector<double>& ms, double p)
{
    if (ms.empty())
        return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(p * static_cast<double>(ms.size())))];
}

void BM_Clients(benchmark::State& state)
{
    Node* node = bench::SharedNode<Node>(state);
    if (!node)
        return;
    const bool guessing = state.range(0) != 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<long> guesses{0};
        std::vector<std::thread> guessers;
        if (guessing) {
            for (int g = 0; g < kGuessers; ++g)
                guessers.emplace_back([&, g] {
                    const std::vector<std::string> spellings = test::SpellingsOfOp1();
                    Connection c(node->Port(), static_cast<std::uint32_t>(10 + g));
                    for (std::size_t i = g; !stop; i += kGuessers) {
                        TVelParcel p =
                            Login(spellings[i % spellings.size()], "guess-" + std::to_string(i));
                        TReplyEnvelope e;
                        if (!c.Commit(p, e))
                            break;
                        ++guesses;
                    }
                });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        std::mutex mutex;
        std::vector<double> all;
        std::atomic<int> failed{0};
        std::vector<std::thread> clients;
        const auto end = Clock::now() + kPhase;
        for (int i = 0; i < kClients; ++i)
            clients.emplace_back([&, i] {
                std::vector<double> mine;
                const std::string user = Node::Client(i), password = Node::Password(i);
                const std::uint32_t source = Node::Source(i);
                while (Clock::now() < end) {
                    Connection c(node->Port(), source);
                    for (bool login : {true, false}) {
                        TVelParcel p = login ? Login(user, password) : Work(user, password);
                        TReplyEnvelope e;
                        const auto start = Clock::now();
                        if (!c.Commit(p, e) || !e.ProcessResult) {
                            ++failed;
                            continue;
                        }
                        mine.push_back(
                            std::chrono::duration<double, std::milli>(Clock::now() - start)
                                .count());
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                std::lock_guard lock(mutex);
                all.insert(all.end(), mine.begin(), mine.end());
            });
        for (std::thread& t : clients)
            t.join();
        stop = true;
        for (std::thread& t : guessers)
            t.join();
        state.counters["requests"] = static_cast<double>(all.size());
        state.counters["failed"] = failed.load();
        state.counters["p50_ms"] = Percentile(all, 0.5);
        state.counters["p99_ms"] = Percentile(all, 0.99);
        state.counters["guesses"] = static_cast<double>(guesses.load());
    }
}

BENCHMARK(BM_Clients)
    ->ArgName("guessing")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    const marlox::bench::SharedNodeScope<Node> node;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
