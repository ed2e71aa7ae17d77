// A minimal task's round trip as the client makes it (the common request header with its four
// encrypted values built for every call, the commit routine over the socket pool, the reply
// loaded and its envelope read) against the application server with its default settings, beside
// a raw loopback TCP echo of the same request bytes, in the same run. The ratio of the medians is
// printed at the end ("task round trip / raw echo"), and the task's round trip over a one-value
// query straight over Connector/C to the benchmark database (MARLOX_BENCH_DB_INI; goal: at most
// twice its time). Beside them, the message port: one pushed message's latency, bursts of pushes,
// and the keep-alive heartbeat's round trip. bench/appserver/pinned-runs runs the round trips
// pinned to 1, 2 and 8 processors.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <thread>

#include "appserver/message/MessagePortServer.h"
#include "appserver/message/MessageRequests.h"
#include "appserver/task/TaskPorts.h"
#include "bench/support/BenchNode.h"
#include "bench/support/ConnectorPeer.h"
#include "bench/support/MedianReporter.h"
#include "link/connection/UserConnection.h"
#include "link/net/SocketIo.h"
#include "link/connection/TaskCommon.h"
#include "link/task/TaskEnvelope.h"
#include "link/task/MessageFrame.h"
#include "link/task/TaskFrame.h"

namespace {

using namespace marlox;

constexpr const char* kKey = "Bench-Transfer-Key-012";
constexpr std::int32_t kEmptyTask = 9002;
constexpr int kTaskTimeout = 30;  // the remote services' default

TUserConnection& Connection()
{
    static TUserConnection connection;
    static const bool ready = [] {
        connection.SetTransferKey(kKey);
        connection.SetUserId("operator01");
        connection.SetUserPassword("operator-password-01");
        return true;
    }();
    (void)ready;
    return connection;
}

// The request as a remote service builds it for every call.
void BuildRequest(TVelParcel& request)
{
    PutRequestHeader(request, Connection(), "");
    request.PutIntegerGoods("TaskId", kEmptyTask);
}

int ConnectLoopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

void BM_TaskRoundTrip(benchmark::State& state)
{
    std::FILE* quiet = std::fopen("/dev/null", "w");
    Logger log(LogLevel::Error, quiet);
    ServerConfig config;
    config.link.transferKey = kKey;
    config.ports.nodeAddress = "127.0.0.1";
    TaskPorts ports(config, TaskPortOptions{}, log);
    ports.Dispatcher().Register(
        kTaskRequestFlag, kEmptyTask, TaskAccess::Open,
        [](TVelParcel&, TaskRequestContext&, TVelParcel&) -> TaskOutcome { return std::nullopt; });
    ports.Start();
    const int port = ports.Server().TaskPort();
    std::string response, error;
    int index = 0, length = 0;
    for (auto _ : state) {
        TVelParcel request;
        BuildRequest(request);
        if (!CommitTaskToAddress(Connection(), "127.0.0.1", port, request, kTaskTimeout, response,
                                 index, length, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        TVelParcel reply(kKey);
        TReplyEnvelope envelope;
        if (!reply.LoadFromMemory(response.data() + index - 1, static_cast<std::size_t>(length)) ||
            !ReadReplyEnvelope(reply, envelope) || !envelope.ProcessResult) {
            state.SkipWithError("no valid answer");
            break;
        }
    }
    GlobalSocketPool().FreeAndCloseSockets("127.0.0.1", port);
    ports.Stop();
    std::fclose(quiet);
}
BENCHMARK(BM_TaskRoundTrip)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly(true);

// A blocking echo peer: returns every byte it reads, until the client closes.
void BM_RawEcho(benchmark::State& state)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    std::thread peer([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char buf[65536];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            if (!SendAll(fd, buf, static_cast<std::size_t>(n),
                         Deadline::After(std::chrono::seconds(10))))
                break;
        ::close(fd);
    });
    const int fd = ConnectLoopback(ntohs(a.sin_port));
    TVelParcel request;
    BuildRequest(request);
    const std::string bytes = BuildPlainTaskFrame(request.Image(), kTaskTimeout);
    std::string back(bytes.size(), '\0');
    for (auto _ : state) {
        SendAll(fd, bytes, Deadline::After(std::chrono::seconds(10)));
        if (!ReceiveExactly(fd, back.data(), back.size(),
                            Deadline::After(std::chrono::seconds(10)))) {
            state.SkipWithError("echo failed");
            break;
        }
        benchmark::DoNotOptimize(back);
    }
    ::close(fd);
    peer.join();
    ::close(listener);
}
BENCHMARK(BM_RawEcho)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly(true);

// A peer's round trip of about the same size: a one-value query straight over Connector/C.
void BM_ConnectorCSelectOne(benchmark::State& state)
{
    DatabaseSettings db;
    try {
        db = bench::BenchDatabaseSettings();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    bench::SelectOneDirect(state, db);
}
BENCHMARK(BM_ConnectorCSelectOne)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly(true);

// ---- Message port ----------------------------------------------------------------------------
// Pushes over a bound keep-alive connection of the message port, read by a client with the shared
// frame reader: the latency of one push (from Push to the parcel loaded on the client), a burst of
// pushes (pushes per second), and the heartbeat's round trip, beside the task round trip above.

struct MessageBench {
    std::FILE* quiet = std::fopen("/dev/null", "w");
    Logger log{LogLevel::Error, quiet};
    NodeDirectory nodes{Self(), {}};
    SessionTable sessions;
    MessagePortServer server{MessagePortOptions{}, nodes, sessions, kKey, log};
    int fd = -1;
    TAnswerFrameReader reader;
    Session session;

    static NodeEntry Self()
    {
        NodeEntry self;
        self.id = "bench";
        self.address = "127.0.0.1";
        return self;
    }

    MessageBench()
    {
        server.Start();
        fd = ConnectLoopback(server.Port());
        TVelParcel greeting;
        Next(greeting);
        session = sessions.Open("operator01", "127.0.0.1");
        server.BindLogin(greeting.GetInt64Goods("ConnectionId"), session,
                         std::chrono::steady_clock::now());
        TVelParcel confirmation;
        Next(confirmation);
    }
    ~MessageBench()
    {
        ::close(fd);
        server.Stop();
        std::fclose(quiet);
    }

    // Reads the next pushed parcel; false when the connection failed.
    bool Next(TVelParcel& parcel)
    {
        std::string error;
        char buffer[65536];
        while (reader.Check(error) != TFrameStatus::Complete) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return false;
            reader.Data().append(buffer, static_cast<std::size_t>(got));
        }
        const std::string frame = reader.TakeFrame();
        parcel.SetEncryptKey(kKey);
        return parcel.LoadFromMemory(frame.data(), frame.size());
    }
};

TVelParcel PushedMessage()
{
    TVelParcel message(kKey);
    message.PutIntegerGoods("ResponseId", 21);
    message.PutEncryptStringGoods("FromUserId", "admin");
    message.PutStringGoods("Text", "The meeting starts in ten minutes.");
    return message;
}

void BM_MessagePushLatency(benchmark::State& state)
{
    MessageBench bench;
    TVelParcel message = PushedMessage();
    TVelParcel got;
    for (auto _ : state) {
        if (!bench.server.Push(bench.session.connectionId, message) || !bench.Next(got)) {
            state.SkipWithError("push failed");
            break;
        }
    }
}
BENCHMARK(BM_MessagePushLatency)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly(true);

void BM_MessagePushBurst(benchmark::State& state)
{
    constexpr int kBurst = 1000;
    MessageBench bench;
    TVelParcel message = PushedMessage();
    TVelParcel got;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i)
            bench.server.Push(bench.session.connectionId, message);
        for (int i = 0; i < kBurst; ++i)
            if (!bench.Next(got)) {
                state.SkipWithError("push failed");
                return;
            }
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_MessagePushBurst)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly(true);

void BM_MessageHeartbeatRoundTrip(benchmark::State& state)
{
    MessageBench bench;
    TVelParcel beat(kKey);
    beat.PutEncryptStringGoods("SystemFlag", kMessageRequestFlag, 1);
    beat.PutIntegerGoods("RequestId", kKeepAliveHeartbeatId, 1);
    const std::string frame = PushFrame(beat);
    TVelParcel got;
    for (auto _ : state) {
        SendAll(bench.fd, frame, Deadline::After(std::chrono::seconds(10)));
        if (!bench.Next(got)) {
            state.SkipWithError("no answer");
            break;
        }
    }
}
BENCHMARK(BM_MessageHeartbeatRoundTrip)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    return marlox::bench::RunWithRatios(
        argc, argv,
        {{"task round trip / raw echo", "BM_TaskRoundTrip", "BM_RawEcho"},
         {"task round trip / Connector/C SELECT 1", "BM_TaskRoundTrip", "BM_ConnectorCSelectOne",
          2.0},
         {"pushed message / task round trip", "BM_MessagePushLatency", "BM_TaskRoundTrip"},
         {"heartbeat round trip / task round trip", "BM_MessageHeartbeatRoundTrip",
          "BM_TaskRoundTrip"}});
}
