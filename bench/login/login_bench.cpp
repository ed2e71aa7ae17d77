// Costs of the user connection's own tasks, each beside the minimal task's round trip through
// the same client commit code, in the same run:
//   BM_MinimalTask   an open task with no goods of its own (the floor of any request)
//   BM_ConnectLogin  Connect (login task 999 with the credential check) + Disconnect
//   BM_Heartbeat     one heartbeat task 195 (credentials checked through the keyed digest)
//   BM_BindRoleId    one session property task 150
// The node runs in-process on loopback ports, with its accounts on a MariaDB schema: start one
// with `scripts/mariadb-fixture start DIR` and run with MARLOX_BENCH_DB_INI=DIR/connection.ini
// (default: the build folder's test-mariadb/connection.ini); `scripts/mariadb-fixture stop DIR`
// afterwards. The ratios of the medians to the minimal task's are printed at the end (run with
// --benchmark_repetitions=5). The account store checks credentials as the server does by default
// (the account row read at most once per credential window).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "appserver/session/SessionTasks.h"
#include "appserver/task/TaskPorts.h"
#include "bench/support/BenchNode.h"
#include "bench/support/MedianReporter.h"
#include "link/connection/UserConnection.h"
#include "link/parcel/VelParcel.h"
#include "link/connection/TaskCommon.h"
#include "link/task/TaskEnvelope.h"

namespace {

using namespace marlox;

constexpr const char* kKey = "Bench-Login-Key-012345";
constexpr const char* kSchema = "marlox_t_bench_login";
constexpr std::int32_t kMinimalTask = 9003;
constexpr int kPatientSeconds = 120;  // request time-out, seconds

/// Lets the benchmark send a heartbeat without waiting for the timer.
struct BenchConnection : TUserConnection {
    using TUserConnection::HeartbeatTask;
};

/// The node with its database, made once for the whole run.
class Node {
public:
    Node() : quiet_(std::fopen("/dev/null", "w")), log_(LogLevel::Error, quiet_)
    {
        pool_ = std::make_unique<ConnectionPool>(schemas_.Settings().ServerSide(), 4);
        accounts_ = std::make_unique<AccountStore>(*pool_, PasswordHashLimits{},
                                                   ServerConfig{}.credentialCache);
        Account op;
        op.userId = "op";
        accounts_->Add(op, "bench-secret");

        ServerConfig config;
        config.link.transferKey = kKey;
        config.ports.nodeAddress = "127.0.0.1";
        TaskPortOptions options;
        options.workers = 2;
        ports_ = std::make_unique<TaskPorts>(config, options, log_);
        InstallSessions(ports_->Dispatcher(), ports_->Nodes(), *accounts_, sessions_, log_);
        ports_->Dispatcher().Register(kTaskRequestFlag, kMinimalTask, TaskAccess::Open,
                                      [](TVelParcel&, TaskRequestContext&,
                                         TVelParcel&) -> TaskOutcome { return std::nullopt; });
        ports_->Start();
    }
    ~Node()
    {
        ports_.reset();
        accounts_.reset();
        pool_.reset();
        std::fclose(quiet_);
    }

    void Configure(TUserConnection& c) const
    {
        c.SetTransferKey(kKey);
        c.SetRootNodeId("china");
        c.SetUserNodeId("china");
        c.SetRootNodeAddress("127.0.0.1");
        c.SetUserNodeTaskPort(ports_->Server().TaskPort());
        c.SetUserId("op");
        c.SetUserPassword("bench-secret");
        // A benchmark measures; beside other work a login may take longer than a user's wait.
        c.SetConnectTimeout(kPatientSeconds);
    }

private:
    std::FILE* quiet_;
    Logger log_;
    bench::BenchSchemas schemas_{kSchema, log_};
    std::unique_ptr<ConnectionPool> pool_;
    std::unique_ptr<AccountStore> accounts_;
    SessionTable sessions_;
    std::unique_ptr<TaskPorts> ports_;
};

void BM_MinimalTask(benchmark::State& state)
{
    Node* node = bench::SharedNode<Node>(state);
    if (!node)
        return;
    BenchConnection c;
    node->Configure(c);
    if (!c.Connect())
        return state.SkipWithError(c.LastError().c_str());
    for (auto _ : state) {
        TVelParcel request(kKey);
        PutRequestHeader(request, c, "china");
        request.PutIntegerGoods("TaskId", kMinimalTask);
        std::string response;
        int index = 0, length = 0;
        if (!CommitTaskToNode(c, "china", request, false, kPatientSeconds, response, index, length))
            return state.SkipWithError(response.c_str());
        benchmark::DoNotOptimize(response);
    }
}

void BM_ConnectLogin(benchmark::State& state)
{
    Node* node = bench::SharedNode<Node>(state);
    if (!node)
        return;
    for (auto _ : state) {
        TUserConnection c;
        node->Configure(c);
        if (!c.Connect())
            return state.SkipWithError(c.LastError().c_str());
        c.Disconnect();
    }
}

void BM_Heartbeat(benchmark::State& state)
{
    Node* node = bench::SharedNode<Node>(state);
    if (!node)
        return;
    BenchConnection c;
    node->Configure(c);
    if (!c.Connect())
        return state.SkipWithError(c.LastError().c_str());
    for (auto _ : state)
        if (!c.HeartbeatTask())
            return state.SkipWithError(c.LastError().c_str());
}

void BM_BindRoleId(benchmark::State& state)
{
    Node* node = bench::SharedNode<Node>(state);
    if (!node)
        return;
    BenchConnection c;
    node->Configure(c);
    if (!c.Connect())
        return state.SkipWithError(c.LastError().c_str());
    for (auto _ : state)
        if (!c.BindRoleId("00"))
            return state.SkipWithError(c.LastError().c_str());
}

BENCHMARK(BM_MinimalTask)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ConnectLogin)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Heartbeat)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BindRoleId)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    const marlox::bench::SharedNodeScope<Node> node;
    return marlox::bench::RunWithRatios(
        argc, argv,
        {{"BM_ConnectLogin / BM_MinimalTask", "BM_ConnectLogin", "BM_MinimalTask"},
         {"BM_Heartbeat / BM_MinimalTask", "BM_Heartbeat", "BM_MinimalTask"},
         {"BM_BindRoleId / BM_MinimalTask", "BM_BindRoleId", "BM_MinimalTask"}});
}
