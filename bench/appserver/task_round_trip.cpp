// A minimal task's round trip client -> application server -> client over loopback, beside a
// raw loopback TCP echo of the same request bytes, in the same run. The ratio of the two is
// printed at the end ("task round trip / raw echo").
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "appserver/task/TaskPorts.h"
#include "link/net/SocketIo.h"
#include "link/task/TaskEnvelope.h"
#include "link/task/TaskFrame.h"

namespace {

using namespace marlox;

constexpr const char* kKey = "Bench-Transfer-Key-012";
constexpr std::int32_t kEmptyTask = 9002;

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

TVelParcel MinimalRequest()
{
    TVelParcel request(kKey);
    request.PutEncryptStringGoods("SystemFlag", kTaskRequestFlag);
    request.PutIntegerGoods("TaskId", kEmptyTask);
    return request;
}

void BM_TaskRoundTrip(benchmark::State& state)
{
    std::FILE* quiet = std::fopen("/dev/null", "w");
    Logger log(LogLevel::Error, quiet);
    ServerConfig config;
    config.link.transferKey = kKey;
    config.ports.nodeAddress = "127.0.0.1";
    TaskPortOptions options;
    options.workers = 2;
    TaskPorts ports(config, options, log);
    ports.Dispatcher().Register(
        kTaskRequestFlag, kEmptyTask, TaskAccess::Open,
        [](TVelParcel&, TaskRequestContext&, TVelParcel&) -> TaskOutcome { return std::nullopt; });
    ports.Start();
    const int fd = ConnectLoopback(ports.Server().TaskPort());
    TVelParcel request = MinimalRequest();
    for (auto _ : state) {
        const auto frame = PlaceTaskFrame(request, 30);
        if (!SendAll(fd, frame.data(), frame.size(), Deadline::After(std::chrono::seconds(10)))) {
            state.SkipWithError("send failed");
            break;
        }
        TAnswerFrameReader reader;
        std::string error;
        while (reader.Check(error) == TFrameStatus::NeedMore)
            if (!ReceiveAvailable(fd, reader.Data(), Deadline::After(std::chrono::seconds(10))))
                break;
        TVelParcel reply(kKey);
        if (!reply.LoadFromString(reader.TakeBody()) || !reply.GetBooleanGoods("ProcessResult")) {
            state.SkipWithError("no valid answer");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    ::close(fd);
    ports.Stop();
    std::fclose(quiet);
}
BENCHMARK(BM_TaskRoundTrip)->UseRealTime();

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
    TVelParcel request = MinimalRequest();
    const std::string bytes = BuildPlainTaskFrame(request.Image(), 30);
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
BENCHMARK(BM_RawEcho)->UseRealTime();

// Prints the ratio of the two round trips after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto task = times_.find("BM_TaskRoundTrip");
        auto echo = times_.find("BM_RawEcho");
        if (task != times_.end() && echo != times_.end() && echo->second > 0)
            std::printf("task round trip / raw echo: %.2f\n", task->second / echo->second);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
