// The server process's resident memory under the three ways a client can make it hold bytes:
// answers it never reads, large frames without login, and unfinished frames on bound message
// connections. It stays within the configured budgets and a fixed allowance, and falls back once
// the clients have gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/cipher/KeyedCipher.h"
#include "link/task/MessageFrame.h"
#include "tests/appserver/runtime/ProgramSupport.h"

namespace marlox {
namespace {

using namespace test;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1u << 20;
constexpr std::size_t kInFlight = 64 * kMiB;
constexpr std::size_t kMessageInFlight = 8 * kMiB;
constexpr std::size_t kAllowance = 64 * kMiB;

/// A field of /proc/<pid>/status in bytes ("VmRSS", "VmHWM"); 0 when it cannot be read.
std::size_t StatusBytes(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field + ":"))
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

std::string Le32(std::uint32_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

/// A message connection bound by a keep-alive login of the administrator.
std::unique_ptr<Client> BoundMessageConnection(const AppServerRun& run)
{
    auto connection = std::make_unique<Client>(run.MessagePort());
    const auto greeting = connection->ReadAnswer();
    if (!greeting)
        return nullptr;
    TVelParcel pushed(kDefaultTransferKey);
    if (!pushed.LoadFromString(*greeting))
        return nullptr;
    TVelParcel login(kDefaultTransferKey);
    login.PutEncryptStringGoods("SystemFlag", "Task_Request");
    login.PutEncryptStringGoods("RequestUserId",
                                run.Options().adminId + "@" + run.Options().nodeId);
    login.PutIntegerGoods("TaskId", tasks::kLogin);
    login.PutEncryptStringGoods("UserId", run.Options().adminId);
    login.PutEncryptStringGoods("UserPassword", run.Options().adminPassword);
    login.PutInt64Goods("ConnectionId", pushed.GetInt64Goods("ConnectionId"));
    Client task(run.TaskPort());
    const auto reply = Ask(task, login);
    if (!reply || !reply->ProcessResult || !connection->ReadAnswer())  // the confirmation
        return nullptr;
    return connection;
}

TEST(ServerMemory, UnreadAnswersFramesWithoutLoginAndMessageFramesStayWithinTheBudgets)
{
    // A sanitizer build's allocator keeps freed blocks in a quarantine of its own (256 MiB) and
    // its small blocks' pages until told to release them: the server's memory is measured
    // without either.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS",
             ((sanitizer ? std::string(sanitizer) + ":" : std::string()) +
              "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:"
              "allocator_release_to_os_interval_ms=500")
                 .c_str(),
             1);
    TestSchema schema;
    AppServerOptions options;
    options.serverLines = "In-Flight Bytes=" + std::to_string(kInFlight) +
                          "\nMessage In-Flight Bytes=" + std::to_string(kMessageInFlight) + "\n";
    AppServerRun run("memory", schema.Settings(), options);
    const pid_t pid = run.Process().Pid();
    {
        const int fd = ::open((run.Folder() / "files" / "sparse.bin").c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 1ll << 30), 0);
        ::close(fd);
    }
    Client warm(run.TaskPort());
    TVelParcel select = ExecuteSqlRequest(run, "SELECT 1");
    ASSERT_TRUE(Ask(warm, select));
    const std::size_t baseline = StatusBytes(pid, "VmRSS");
    ASSERT_GT(baseline, 0u);
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";  // peak := now

    // 24 bound message connections, each with 4 MiB of a frame that announces 63 MiB.
    std::vector<std::unique_ptr<Client>> messages;
    for (int i = 0; i < 24; ++i) {
        messages.push_back(BoundMessageConnection(run));
        ASSERT_TRUE(messages.back()) << "message connection " << i;
    }
    const std::string unfinished = Le32(63 * kMiB) + std::string(4 * kMiB, 'm');
    for (auto& connection : messages)
        connection->Send(unfinished);  // the server may close it on the way

    // 10 reads of 16 MiB blocks whose answers are never read.
    std::vector<std::unique_ptr<Client>> readers;
    for (int i = 0; i < 10; ++i) {
        TVelParcel read = AdminRequest(run, tasks::kReadBlock);
        read.PutStringGoods("FileName", "sparse.bin");
        read.PutInt64Goods("BlockOffset", static_cast<std::int64_t>(i) * 16 * kMiB);
        read.PutInt64Goods("BlockSize", 16 * kMiB);
        readers.push_back(std::make_unique<Client>(run.TaskPort()));
        ASSERT_TRUE(readers.back()->Send(FrameOf(read)));
    }

    // 8 enciphered frames without login, 7 MiB each (56 MiB together, below the budget): all but
    // their last byte first, then the last bytes at once, so they are answered side by side.
    std::vector<std::unique_ptr<Client>> strangers;
    std::vector<std::string> frames;
    for (int i = 0; i < 8; ++i) {
        TVelParcel p(kDefaultTransferKey);
        p.PutEncryptStringGoods("SystemFlag", "Task_Request");
        p.PutIntegerGoods("TaskId", tasks::kExecuteSql);
        p.PutByteArrayGoods("Filler", std::vector<std::uint8_t>(7 * kMiB, std::uint8_t(i)));
        frames.push_back(
            BuildEncipheredTaskFrame(p.Image(), 60, *KeyedCipher(kDefaultTransferKey)));
        strangers.push_back(std::make_unique<Client>(run.TaskPort()));
        strangers.back()->Send(std::string_view(frames.back()).substr(0, frames.back().size() - 1));
    }
    std::this_thread::sleep_for(1s);
    for (std::size_t i = 0; i < strangers.size(); ++i)
        strangers[i]->Send(std::string_view(frames[i]).substr(frames[i].size() - 1));
    for (auto& stranger : strangers)
        stranger->ReadAnswer();  // a refusal, or the end when the budget was full
    std::this_thread::sleep_for(2s);

    const std::size_t peak = StatusBytes(pid, "VmHWM");
    std::printf("resident memory: %zu MiB after the start, %zu MiB at the peak\n", baseline / kMiB,
                peak / kMiB);
    EXPECT_LT(peak, kInFlight + kMessageInFlight + kAllowance)
        << "peak " << peak / kMiB << " MiB, " << baseline / kMiB << " MiB after the start";

    messages.clear();
    readers.clear();
    strangers.clear();
    std::size_t resident = StatusBytes(pid, "VmRSS");
    for (int i = 0; i < 300 && resident > baseline + 32 * kMiB; ++i) {
        std::this_thread::sleep_for(100ms);
        resident = StatusBytes(pid, "VmRSS");
    }
    std::printf("resident memory once the clients went: %zu MiB\n", resident / kMiB);
    EXPECT_LE(resident, baseline + 32 * kMiB)
        << resident / kMiB << " MiB 30 s after the clients went, " << baseline / kMiB
        << " MiB after the start";
}

}  // namespace
}  // namespace marlox
