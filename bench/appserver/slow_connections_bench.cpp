// 256 clients asking the whole server (marlox-appserver's AppServer, in-process, on a MariaDB
// schema of its own) for one value each (task 54 "SELECT 1" with a result, under remembered
// credentials, 20 ms between requests), first on an idle server, then while 1000 slow
// connections trickle a byte every 100 ms each. The clients' latencies of both phases are
// printed side by side with the goal: p99 under 50 ms idle and under five times that under the
// slow connections. Every client address is loopback here, so the per-source limits are raised.
//
// Start a database with `scripts/mariadb-fixture start DIR` and run with
// MARLOX_BENCH_DB_INI=DIR/connection.ini (default: the build folder's
// test-mariadb/connection.ini); numbers are meaningful only from a release build without
// sanitizers. With MARLOX_BENCH_QUICK set (ctest) each phase lasts half a second, with an eighth of
// the clients and slow connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appserver/runtime/AppServer.h"
#include "bench/support/BenchNode.h"
#include "link/core/LinkSettings.h"
#include "link/net/SocketIo.h"
#include "link/task/TaskEnvelope.h"
#include "link/task/TaskFrame.h"
#include "link/task/TaskNumbers.h"

namespace {

using namespace marlox;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 256;
constexpr int kSlowConnections = 1000;
// MARLOX_BENCH_QUICK (ctest, beside the rest of the suite) only shows that both phases run: an
// eighth of the clients and slow connections.
constexpr int kQuickShare = 8;
constexpr auto kPhase = std::chrono::seconds(5);
constexpr auto kQuickPhase = std::chrono::milliseconds(500);  // MARLOX_BENCH_QUICK: under ctest
constexpr auto kThink = std::chrono::milliseconds(20);
constexpr const char* kSchema = "marlox_t_bench_slow";  // the fixture's accounts reach these
constexpr const char* kServerSchema = "marlox_s_bench_slow";
constexpr const char* kAdminPassword = "bench-admin-pass-1";

int Connect(std::uint16_t port, bool blocking)
{
    const int fd =
        ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

/// The frame of "SELECT 1" under the administrator's credentials.
std::string OneValueFrame(const ServerConfig& config)
{
    const std::string& key = config.link.transferKey;
    TVelParcel request(key);
    PutRequestHeaderGoods(request, key, config.administratorId, kAdminPassword, 0, false);
    request.PutIntegerGoods("TaskId", tasks::kExecuteSql);
    request.PutEncryptStringGoods("DatabaseId", config.databases.at(0).id);
    request.PutStringGoods("SqlCommand", "SELECT 1");
    request.PutBooleanGoods("HasResult", true);
    return BuildPlainTaskFrame(request.Image(), 30);
}

/// One answer read off `fd`; false when the server closed or did not answer in 10 s.
bool ReadAnswer(int fd, std::string& rest, TVelParcel& reply)
{
    TAnswerFrameReader reader;
    reader.Data() = std::move(rest);
    rest.clear();
    const Deadline deadline = Deadline::After(std::chrono::seconds(10));
    for (;;) {
        std::string error;
        const TFrameStatus status = reader.Check(error);
        if (status == TFrameStatus::Invalid)
            return false;
        if (status == TFrameStatus::Complete) {
            const std::string body = reader.TakeFrame();
            rest = std::move(reader.Data());
            return reply.LoadFromString(body);
        }
        if (!ReceiveAvailable(fd, reader.Data(), deadline))
            return false;
    }
}

/// The server with its database, made once for the whole run.
class Server {
public:
    Server() : quiet_(std::fopen("/dev/null", "w")), log_(LogLevel::Error, quiet_)
    {
        DatabaseSettings db = bench::BenchDatabaseSettings();
        db.id = "bench";
        db.schema = kSchema;
        db.serverSchema = kServerSchema;
        {
            DatabaseSettings owner = db.ServerSide();
            owner.schema.clear();
            auto admin = DbConnection::Open(owner);
            for (const char* schema : {kSchema, kServerSchema})
                admin->Query("DROP DATABASE IF EXISTS `" + std::string(schema) + "`");
            admin->Query("CREATE DATABASE `" + std::string(kSchema) +
                         "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
        }

        ServerConfig config;
        config.listenAddress = "127.0.0.1";
        config.addressingPort = 0;
        config.taskPort = 0;
        config.messagePort = 0;
        config.fileRoot = std::filesystem::temp_directory_path() / "marlox-bench-slow-files";
        config.schemaFolder = MARLOX_SOURCE_DIR "/db";
        config.databases.push_back(db);
        config.accountDatabase = db.id;
        config.initialAdministratorPassword = kAdminPassword;
        config.poolSize = 16;
        config.ports.nodeAddress = "127.0.0.1";
        config.ports.maxConnections = 4096;
        config.ports.maxConnectionsPerSource = 4096;
        config.ports.maxConnectionsPerAccount = 4096;  // every client is one account's
        server_ = std::make_unique<AppServer>(config, log_);
        server_->Start();
        // The password is checked once with its slow hash; the clients' requests then pass
        // through the remembered digest.
        const int fd = Connect(Port(), true);
        std::string rest;
        TVelParcel reply(config.link.transferKey);
        const std::string frame = OneValueFrame(server_->Config());
        const bool answered = SendAll(fd, frame, Deadline::After(std::chrono::seconds(30))) &&
                              ReadAnswer(fd, rest, reply);
        ::close(fd);
        if (!answered)
            throw std::runtime_error("the server does not answer");
    }
    ~Server()
    {
        server_.reset();
        std::fclose(quiet_);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t Port() { return server_->Ports().Server().TaskPort(); }
    const ServerConfig& Config() { return server_->Config(); }

private:
    std::FILE* quiet_;
    Logger log_;
    std::unique_ptr<AppServer> server_;
};

struct Phase {
    std::vector<double> ms;
    long failed = 0;
    double Percentile(double p) const
    {
        if (ms.empty())
            return 0;
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))];
    }
};

/// The clients' work for one phase.
Phase RunClients(Server& server)
{
    const std::string frame = OneValueFrame(server.Config());
    const int clients = bench::QuickRun() ? kClients / kQuickShare : kClients;
    std::vector<Phase> each(clients);
    std::vector<std::thread> threads;
    // Every client is connected and has been answered once (the password checked, the pool's
    // sessions open) before the timed part starts.
    std::latch warm(clients + 1);
    Clock::time_point end;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            const int fd = Connect(server.Port(), true);
            std::string rest;
            auto ask = [&] {
                TVelParcel reply(server.Config().link.transferKey);
                TReplyEnvelope envelope;
                return SendAll(fd, frame, Deadline::After(std::chrono::seconds(10))) &&
                       ReadAnswer(fd, rest, reply) && ReadReplyEnvelope(reply, envelope) &&
                       envelope.ProcessResult && reply.GetStringGoods("ReturnValue") == "1";
            };
            const bool ready = ask();
            warm.arrive_and_wait();
            if (!ready)
                ++each[i].failed;
            while (ready && Clock::now() < end) {
                const auto start = Clock::now();
                if (!ask()) {
                    ++each[i].failed;
                    break;
                }
                each[i].ms.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                std::this_thread::sleep_for(kThink);
            }
            ::close(fd);
        });
    }
    end = Clock::now() + (bench::QuickRun() ? kQuickPhase : kPhase);
    warm.arrive_and_wait();
    for (std::thread& t : threads)
        t.join();
    Phase all;
    for (const Phase& p : each) {
        all.ms.insert(all.ms.end(), p.ms.begin(), p.ms.end());
        all.failed += p.failed;
    }
    std::sort(all.ms.begin(), all.ms.end());
    return all;
}

std::map<std::string, Phase>& Results()
{
    static std::map<std::string, Phase> results;
    return results;
}

void Report(benchmark::State& state, const Phase& phase)
{
    if (phase.failed > 0 || phase.ms.empty())
        state.SkipWithError("clients went without an answer");
    state.counters["requests"] = static_cast<double>(phase.ms.size());
    state.counters["failed"] = static_cast<double>(phase.failed);
    state.counters["p50_ms"] = phase.Percentile(0.5);
    state.counters["p99_ms"] = phase.Percentile(0.99);
    state.counters["max_ms"] = phase.Percentile(1.0);
}

void BM_OneValueIdle(benchmark::State& state)
{
    Server* server = bench::SharedNode<Server>(state);
    if (!server)
        return;
    for (auto _ : state)
        Results()["idle"] = RunClients(*server);
    Report(state, Results()["idle"]);
}

void BM_OneValueUnderSlowConnections(benchmark::State& state)
{
    Server* server = bench::SharedNode<Server>(state);
    if (!server)
        return;
    std::atomic<bool> trickling{true};
    std::atomic<long> opened{0};
    std::thread slow([&] {
        // A byte every 100 ms on each connection, of a frame that never ends in time; a
        // connection the server closed (its request deadline) is opened again.
        std::vector<int> fds;
        const int count = bench::QuickRun() ? kSlowConnections / kQuickShare : kSlowConnections;
        for (int i = 0; i < count; ++i, ++opened)
            fds.push_back(Connect(server->Port(), false));
        const char frame[] = "\x40\x00\x00\x00\x05slowslowslowslow";
        for (std::size_t at = 0; trickling; at = (at + 1) % (sizeof frame - 1)) {
            for (int& fd : fds)
                if (::send(fd, frame + at, 1, MSG_NOSIGNAL) < 0 && errno != EAGAIN &&
                    errno != ENOTCONN) {
                    ::close(fd);
                    fd = Connect(server->Port(), false);
                    ++opened;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (int fd : fds)
            ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto _ : state)
        Results()["slow"] = RunClients(*server);
    trickling = false;
    slow.join();
    Report(state, Results()["slow"]);
    state.counters["slow_opened"] = static_cast<double>(opened.load());
}

BENCHMARK(BM_OneValueIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneValueUnderSlowConnections)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    {
        const marlox::bench::SharedNodeScope<Server> server;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    auto& results = Results();
    if (!results.count("idle") || !results.count("slow"))
        return 0;
    const Phase& idle = results["idle"];
    const Phase& slow = results["slow"];
    if (idle.ms.empty() || slow.ms.empty())
        return 1;
    std::printf("\n%-28s %12s %12s\n", "256 clients, one value", "idle", "1000 slow conns");
    std::printf("%-28s %12zu %12zu\n", "requests answered", idle.ms.size(), slow.ms.size());
    std::printf("%-28s %12ld %12ld\n", "failed", idle.failed, slow.failed);
    std::printf("%-28s %12.2f %12.2f\n", "p50 ms", idle.Percentile(0.5), slow.Percentile(0.5));
    std::printf("%-28s %12.2f %12.2f\n", "p99 ms", idle.Percentile(0.99), slow.Percentile(0.99));
    std::printf("%-28s %12.2f %12.2f\n", "max ms", idle.Percentile(1.0), slow.Percentile(1.0));
    const bool idleMet = idle.Percentile(0.99) < 50;
    const bool slowMet = slow.Percentile(0.99) < 5 * std::max(idle.Percentile(0.99), 1.0) &&
                         slow.Percentile(0.99) < 250;
    std::printf("goal: p99 < 50 ms idle (%s), < 5x idle and < 250 ms with slow connections (%s)\n",
                idleMet ? "met" : "missed", slowMet ? "met" : "missed");
    return 0;
}
