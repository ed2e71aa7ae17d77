// One account floods the server with long statements while eight other accounts work: the
// flood's requests wait for their account's share without holding a worker, and the others'
// latencies stay those of a quiet server. Loopback only, bounded in time; the latencies are
// printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "appserver/task/TaskPorts.h"
#include "link/connection/UserConnection.h"
#include "services/accessor/DBAccessor.h"
#include "tests/appserver/data/e2e/DataTestSupport.h"

namespace marlox {
namespace {

constexpr const char* kNode = "china";
constexpr int kSleepers = 64;
constexpr int kWorkers = 8;
constexpr auto kPhase = std::chrono::seconds(4);

class Connection : public TUserConnection {
public:
    Connection(int port, const std::string& user, const std::string& password)
    {
        SetTransferKey(test::kKey);
        SetUserId(user);
        SetUserPassword(password);
        SetUserNodeId(kNode);
        SetUserNodeAddress("127.0.0.1");
        SetUserNodeIP("127.0.0.1");
        SetUserNodeTaskPort(port);
        SetConnected(true);
    }
};

void Bind(TDBAccessor& accessor, TUserConnection& connection)
{
    accessor.SetUserConnection(&connection);
    accessor.SetTargetNodeId(kNode);
    accessor.SetTargetDatabaseId(test::kDatabase);
    accessor.SetTaskTimeout(60);
}

ServerConfig Config()
{
    ServerConfig config;
    config.nodeId = kNode;
    config.link.transferKey = test::kKey;
    config.ports.nodeName = kNode;
    config.ports.nodeAddress = "127.0.0.1";
    return config;
}

TaskPortOptions Options()
{
    TaskPortOptions options;
    options.taskPort = 0;
    options.workers = 16;
    return options;
}

TEST(AccountShareLoad, OneAccountsSleepingRequestsLeaveTheOthersTheirLatency)
{
    std::FILE* sink = std::tmpfile();
    Logger log(LogLevel::Error, sink);
    ServerConfig config = Config();
    TaskPorts ports(config, Options(), log);
    test::DataServer server({}, &ports.Dispatcher(), 8);
    server.Pool().SetHolderShare(4);
    server.Pool().SetWaitLimit(std::chrono::seconds(8));
    for (int i = 0; i < kWorkers; ++i)
        server.Accounts().Add({"desk" + std::to_string(i), "", 1, "", ""}, "desk-secret");
    ports.Start();
    const int port = ports.Server().TaskPort();

    std::atomic<bool> measuring{true};
    std::atomic<int> failures{0};
    std::mutex mutex;
    std::vector<double> latencies;
    std::vector<double> slowest(kWorkers, 0.0);  // each desk's slowest request of the phase
    auto work = [&](int desk) {
        Connection connection(port, "desk" + std::to_string(desk), "desk-secret");
        TDBAccessor accessor;
        Bind(accessor, connection);
        std::vector<double> own;
        while (measuring) {
            const auto start = std::chrono::steady_clock::now();
            std::string value;
            if (!accessor.ExecuteSql("select 1", true, value) || value != "1")
                ++failures;
            own.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        std::lock_guard lock(mutex);
        latencies.insert(latencies.end(), own.begin(), own.end());
        slowest[desk] = own.empty() ? 0.0 : *std::max_element(own.begin(), own.end());
    };
    auto percentile = [&](double p) {
        std::sort(latencies.begin(), latencies.end());
        return latencies[std::min(latencies.size() - 1,
                                  static_cast<std::size_t>(p * latencies.size()))];
    };

    // The desks alone first, then while one account's requests sleep.
    std::vector<std::thread> desks;
    for (int i = 0; i < kWorkers; ++i)
        desks.emplace_back(work, i);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    measuring = false;
    for (std::thread& t : desks)
        t.join();
    desks.clear();
    const double quietP99 = percentile(0.99);
    const double quietSlowest = *std::max_element(slowest.begin(), slowest.end());
    latencies.clear();
    std::fill(slowest.begin(), slowest.end(), 0.0);

    measuring = true;
    for (int i = 0; i < kWorkers; ++i)
        desks.emplace_back(work, i);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::thread> sleepers;
    for (int i = 0; i < kSleepers; ++i)
        sleepers.emplace_back([&] {
            Connection connection(port, test::kUser, test::kPassword);
            TDBAccessor accessor;
            Bind(accessor, connection);
            std::string value;
            // Answered or refused in time: one that hangs holds the join below, and the test's
            // own time-out fails it.
            accessor.ExecuteSql("select sleep(6)", true, value);
        });
    std::this_thread::sleep_for(kPhase);
    measuring = false;
    for (std::thread& t : desks)
        t.join();
    for (std::thread& t : sleepers)
        t.join();
    ports.Stop();
    std::fclose(sink);

    ASSERT_FALSE(latencies.empty());
    const double p50 = percentile(0.5), p99 = percentile(0.99);
    std::printf("desks alone: p99 %.2f ms, slowest %.2f ms; beside %d sleeping requests: %zu "
                "requests, p50 %.2f ms, p99 %.2f ms\n",
                quietP99, quietSlowest, kSleepers, latencies.size(), p50, p99);
    EXPECT_EQ(failures, 0);
    // A worker held by the flood costs a desk that waits for it the rest of a sleep of six
    // seconds, once per desk as the phase lasts less than one sleep: hence each desk's slowest
    // request, which a pooled percentile would drown among the others' quick ones. The bound
    // stays well below that, but above what a machine loaded several times over and the
    // sanitizers add to the desks' own pace; the printed figures give the latency itself.
    const double bound = std::max(3000.0, 3 * quietSlowest);
    for (int desk = 0; desk < kWorkers; ++desk) {
        std::printf("desk%d: slowest %.2f ms\n", desk, slowest[desk]);
        EXPECT_LT(slowest[desk], bound) << "desk" << desk;
    }
}

}  // namespace
}  // namespace marlox
