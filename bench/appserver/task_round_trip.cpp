// A minimal task's round trip as the client makes it (the common request header with its four
// encrypted values built for every call, the commit routine over the socket pool, the reply
// loaded and its envelope read) against the application server with its default settings, beside
// a raw loopback TCP echo of the same request bytes, in the same run. The ratio of the medians is
// printed at the end ("task round trip / raw echo").
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <thread>

#include "appserver/task/TaskPorts.h"
#include "bench/support/MedianReporter.h"
#include "link/connection/UserConnection.h"
#include "link/net/SocketIo.h"
#include "link/connection/TaskCommon.h"
#include "link/task/TaskEnvelope.h"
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

}  // namespace

int main(int argc, char** argv)
{
    return marlox::bench::RunWithRatios(
        argc, argv, {{"task round trip / raw echo", "BM_TaskRoundTrip", "BM_RawEcho"}});
}
