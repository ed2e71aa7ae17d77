// The server process's resident memory under the ways a client can make it hold bytes: answers
// it never reads (blocks, whole files, large datasets), large frames without login, unfinished
// frames on bound message connections and heartbeats whose answers it never reads. It stays
// within the configured budgets and a fixed allowance, and falls back once the clients have gone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appserver/accounts/AccountStore.h"
#include "appserver/data/DataCore.h"
#include "appserver/db/ConnectionPool.h"
#include "link/cipher/KeyedCipher.h"
#include "link/lz/LZ.h"
#include "link/task/LzGoods.h"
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
// Built with AddressSanitizer, as the server beside it is.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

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

/// A sanitizer build's allocator keeps freed blocks in a quarantine of its own (256 MiB) and its
/// small blocks' pages until told to release them: the server's memory is measured without
/// either. Call before the server starts.
void MeasureWithoutQuarantine()
{
    const std::string wanted = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:"
                               "allocator_release_to_os_interval_ms=500";
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    if (sanitizer && std::string(sanitizer).find(wanted) != std::string::npos)
        return;
    ::setenv("ASAN_OPTIONS",
             ((sanitizer ? std::string(sanitizer) + ":" : std::string()) + wanted).c_str(), 1);
}

/// The server's "[Server]" lines for the two budgets.
std::string Budgets(std::size_t inFlight, std::size_t messageInFlight)
{
    return "In-Flight Bytes=" + std::to_string(inFlight) +
           "\nMessage In-Flight Bytes=" + std::to_string(messageInFlight) + "\n";
}

/// Waits (up to 30 s) until the resident memory of `pid` is back within 32 MiB of `baseline`;
/// the resident memory then.
std::size_t ResidentAfterTheClientsWent(pid_t pid, std::size_t baseline)
{
    std::size_t resident = StatusBytes(pid, "VmRSS");
    for (int i = 0; i < 300 && resident > baseline + 32 * kMiB; ++i) {
        std::this_thread::sleep_for(100ms);
        resident = StatusBytes(pid, "VmRSS");
    }
    std::printf("resident memory once the clients went: %zu MiB\n", resident / kMiB);
    return resident;
}

/// The resident memory of `pid` now, after which VmHWM counts from here.
std::size_t BaselineOf(pid_t pid)
{
    const std::size_t baseline = StatusBytes(pid, "VmRSS");
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";  // peak := now
    return baseline;
}

/// A sparse file of `size` bytes (zeros).
bool SparseFile(const std::filesystem::path& file, off_t size)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool sized = ::ftruncate(fd, size) == 0;
    ::close(fd);
    return sized;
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
    MeasureWithoutQuarantine();
    TestSchema schema;
    AppServerOptions options;
    options.serverLines = Budgets(kInFlight, kMessageInFlight);
    AppServerRun run("memory", schema.Settings(), options);
    const pid_t pid = run.Process().Pid();
    ASSERT_TRUE(SparseFile(run.Folder() / "files" / "sparse.bin", 1ll << 30));
    Client warm(run.TaskPort());
    TVelParcel select = ExecuteSqlRequest(run, "SELECT 1");
    ASSERT_TRUE(Ask(warm, select));
    const std::size_t baseline = BaselineOf(pid);
    ASSERT_GT(baseline, 0u);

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
    const std::size_t resident = ResidentAfterTheClientsWent(pid, baseline);
    EXPECT_LE(resident, baseline + 32 * kMiB)
        << resident / kMiB << " MiB 30 s after the clients went, " << baseline / kMiB
        << " MiB after the start";
}

// 16 clients that never read task 166 of a 60 MiB file and 16 that never read task 61 of a
// result of about 100 MB: every answer is counted, with the copies answering makes, before it is
// built, so that what is built does not pass the budget; what does not fit is refused.
TEST(ServerMemory, LargeAnswersNobodyReadsAreCountedBeforeTheyAreBuilt)
{
    constexpr std::size_t kLargeInFlight = 256 * kMiB;
    MeasureWithoutQuarantine();
    TestSchema schema;
    {
        // 100,000 rows of 1,000 characters: a packet of about 100 MB that compresses to about
        // half.
        DatabaseSettings owner = schema.ServerSettings();
        owner.schema = schema.Settings().schema;
        auto db = DbConnection::Open(owner);
        db->Query("CREATE TABLE bulk (id INT PRIMARY KEY, t VARCHAR(1000))");
        db->Query(
            "INSERT INTO bulk WITH RECURSIVE d (k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM d "
            "WHERE k < 99), n (k) AS (SELECT 1 + a.k * 10000 + b.k * 100 + c.k FROM d a "
            "CROSS JOIN d b CROSS JOIN d c WHERE a.k < 10) SELECT k, LEFT(REPEAT(CONCAT("
            "MD5(k), SHA1(k), MD5(k + 1), SHA2(k, 512)), 4), 1000) FROM n");
    }
    AppServerOptions options;
    options.serverLines = Budgets(kLargeInFlight, kMessageInFlight);
    AppServerRun run("memory-large", schema.Settings(), options);
    const pid_t pid = run.Process().Pid();
    ASSERT_TRUE(SparseFile(run.Folder() / "files" / "whole.bin", 60 * kMiB));
    Client warm(run.TaskPort());
    TVelParcel select = ExecuteSqlRequest(run, "SELECT COUNT(*) FROM bulk");
    ASSERT_TRUE(Ask(warm, select));
    const std::size_t baseline = BaselineOf(pid);

    std::vector<std::unique_ptr<Client>> readers;
    for (int i = 0; i < 16; ++i) {
        TVelParcel file = AdminRequest(run, tasks::kReadFile);
        file.PutStringGoods("FileName", "whole.bin");
        file.PutBooleanGoods("IsCompressed", false);
        TVelParcel dataset = AdminRequest(run, tasks::kReadDataset);
        dataset.PutStringGoods("SqlCommand", "SELECT id, t FROM bulk");
        for (TVelParcel* request : {&file, &dataset}) {
            readers.push_back(std::make_unique<Client>(run.TaskPort()));
            ASSERT_TRUE(readers.back()->Send(FrameOf(*request)));
        }
    }
    // Every request has been answered once each client has something to read (its answer's
    // first bytes, a refusal, or the end of a connection whose answer did not fit), unread.
    const auto answered = [&] {
        std::vector<pollfd> fds;
        for (const auto& reader : readers)
            fds.push_back({reader->Fd(), POLLIN, 0});
        return ::poll(fds.data(), fds.size(), 0) == static_cast<int>(fds.size());
    };
    for (int i = 0; i < 1800 && !answered(); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(answered()) << "not every request was answered within 3 minutes";

    const std::size_t peak = StatusBytes(pid, "VmHWM");
    std::printf("resident memory: %zu MiB after the start, %zu MiB at the peak\n", baseline / kMiB,
                peak / kMiB);
    EXPECT_LT(peak, kLargeInFlight + kMessageInFlight + kAllowance)
        << "peak " << peak / kMiB << " MiB, " << baseline / kMiB << " MiB after the start";

    readers.clear();
    const std::size_t resident = ResidentAfterTheClientsWent(pid, baseline);
    EXPECT_LE(resident, baseline + 32 * kMiB)
        << resident / kMiB << " MiB 30 s after the clients went, " << baseline / kMiB
        << " MiB after the start";
}

// 24 bound message connections that send heartbeats without end and never read the answers:
// the unsent answers stay within the message port's budget and their memory goes back once the
// connections have gone.
TEST(ServerMemory, HeartbeatsWhoseAnswersNobodyReadsStayWithinTheMessageBudget)
{
    constexpr std::size_t kSmallInFlight = 16 * kMiB;
    constexpr std::size_t kFloodInFlight = 64 * kMiB;
    MeasureWithoutQuarantine();
    TestSchema schema;
    AppServerOptions options;
    options.serverLines = Budgets(kSmallInFlight, kFloodInFlight);
    AppServerRun run("memory-flood", schema.Settings(), options);
    const pid_t pid = run.Process().Pid();
    std::vector<std::unique_ptr<Client>> messages;
    for (int i = 0; i < 24; ++i) {
        messages.push_back(BoundMessageConnection(run));
        ASSERT_TRUE(messages.back()) << "message connection " << i;
    }
    const std::size_t baseline = BaselineOf(pid);

    TVelParcel heartbeat(kDefaultTransferKey);
    heartbeat.PutEncryptStringGoods("SystemFlag", "Message_Request");
    heartbeat.PutIntegerGoods("RequestId", kKeepAliveHeartbeatId);
    const auto image = heartbeat.Image();
    const std::string one = Le32(static_cast<std::uint32_t>(image.size())) +
                            std::string(reinterpret_cast<const char*>(image.data()), image.size());
    std::string burst;
    for (int i = 0; i < 1000; ++i)
        burst += one;
    // Each connection floods for 10 s, or until the server closes it.
    std::vector<std::thread> flooders;
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (auto& connection : messages)
        flooders.emplace_back([&connection, &burst, end] {
            while (std::chrono::steady_clock::now() < end && connection->Send(burst)) {
            }
        });
    for (std::thread& t : flooders)
        t.join();

    const std::size_t peak = StatusBytes(pid, "VmHWM");
    std::printf("resident memory: %zu MiB before the flood, %zu MiB at the peak\n", baseline / kMiB,
                peak / kMiB);
    EXPECT_LT(peak, kSmallInFlight + kFloodInFlight + kAllowance)
        << "peak " << peak / kMiB << " MiB, " << baseline / kMiB << " MiB before the flood";

    messages.clear();
    const std::size_t resident = ResidentAfterTheClientsWent(pid, baseline);
    EXPECT_LE(resident, baseline + 32 * kMiB)
        << resident / kMiB << " MiB 30 s after the connections went, " << baseline / kMiB
        << " MiB before the flood";
}

/// A frame's body read from `fd` within `limit`; nothing when the server closed first.
std::optional<std::string> AnswerWithin(int fd, std::chrono::seconds limit)
{
    TAnswerFrameReader reader;
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string error;
    while (reader.Check(error) == TFrameStatus::NeedMore) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char buffer[1 << 16];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return std::nullopt;
        reader.Data().append(buffer, static_cast<std::size_t>(got));
    }
    if (reader.Check(error) != TFrameStatus::Complete)
        return std::nullopt;
    return reader.TakeFrame();
}

/// A table "wide" of `rows` rows of `rowMiB` MiB of random bytes each (no match within the
/// codec's window, so the answers do not compress).
void WideTable(const TestSchema& schema, int rows, int rowMiB = 1)
{
    DatabaseSettings owner = schema.ServerSettings();
    owner.schema = schema.Settings().schema;
    auto db = DbConnection::Open(owner);
    db->Query("CREATE TABLE wide (id INT PRIMARY KEY, b LONGBLOB)");
    db->Query("SET SESSION group_concat_max_len = " + std::to_string((rowMiB + 1) * kMiB));
    db->Query("INSERT INTO wide SELECT seq, (SELECT GROUP_CONCAT(RANDOM_BYTES(1024) "
              "SEPARATOR '') FROM seq_1_to_" +
              std::to_string(rowMiB * 1024) + ") FROM seq_1_to_" + std::to_string(rows));
}

/// The ids of `count` ordinary accounts made for the test ("reader0" ...), each with the password
/// kReaderPassword; once the server has made its own tables.
constexpr const char* kReaderPassword = "reader-pass";
std::vector<std::string> Readers(const TestSchema& schema, int count)
{
    ConnectionPool pool(schema.ServerSettings(), 1);
    AccountStore accounts(pool, PasswordHashLimits{1, 8192, 1});
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
        ids.push_back("reader" + std::to_string(i));
        if (!accounts.Add({ids.back(), "Reader", 1, "", ""}, kReaderPassword))
            ADD_FAILURE() << "account " << ids.back() << " not made";
    }
    return ids;
}

/// A request of task `taskId` on the test's database under the account `userId`.
TVelParcel ReaderRequest(const AppServerRun& run, const std::string& userId, std::int32_t taskId)
{
    TVelParcel p(kDefaultTransferKey);
    PutRequestHeaderGoods(p, kDefaultTransferKey, userId, kReaderPassword, 0, false);
    p.PutIntegerGoods("TaskId", taskId);
    p.PutEncryptStringGoods("DatabaseId", run.Options().databaseId);
    return p;
}

/// Task 61 of `sql` under the account `userId`.
TVelParcel DatasetRequest(const AppServerRun& run, const std::string& userId, std::string_view sql)
{
    TVelParcel p = ReaderRequest(run, userId, tasks::kReadDataset);
    p.PutStringGoods("SqlCommand", sql);
    return p;
}

/// What an answer to task 61 brought: a dataset of more than the bytes asked for, or the code
/// and text of its refusal.
struct DatasetAnswer {
    bool served = false;
    std::string refusal;
};

DatasetAnswer Judge(const std::optional<std::string>& body, std::size_t bytes)
{
    TVelParcel reply(kDefaultTransferKey);
    if (!body || !reply.LoadFromString(*body))
        return {false, "no answer"};
    TReplyEnvelope envelope;
    ReadReplyEnvelope(reply, envelope);
    const std::uint8_t* block = nullptr;
    int size = 0;
    const bool served =
        envelope.ProcessResult && reply.GetGoodsAddress("Dataset", block, size) && size > 0 &&
        LZDecompressedSize({block, static_cast<std::size_t>(size)}).value_or(0) > bytes;
    return {served, envelope.ErrorCode + " " + envelope.ErrorText};
}

// 16 requests of task 61 from 8 accounts at once for 60 rows of 1 MiB of random bytes (an answer
// of 60 MiB that does not compress), each client reading its answer. Every answer is counted
// from its first byte, with the copies answering makes, so the server stays within its budget
// however many accounts ask; the requests wait for room in turn instead of all being refused
// once the budget is full: at least as many are served as fit in the budget at once, by what a
// lone answer takes, and a refused one is told to try again, since each fits alone.
TEST(ServerMemory, ManyLargeDatasetsAtOnceStayWithinTheBudgetAndAsManyAsFitAreServed)
{
    constexpr std::size_t kLargeInFlight = 256 * kMiB;
    MeasureWithoutQuarantine();
    TestSchema schema;
    WideTable(schema, 60);
    AppServerOptions options;
    options.serverLines = Budgets(kLargeInFlight, kMessageInFlight);
    AppServerRun run("memory-wide", schema.Settings(), options);
    const std::vector<std::string> readers = Readers(schema, 8);
    const pid_t pid = run.Process().Pid();
    const auto ask = [&](Client& client, const std::string& reader) {
        TVelParcel dataset = DatasetRequest(run, reader, "SELECT id, b FROM wide");
        return client.Send(FrameOf(dataset, 300));
    };

    // What one answer takes alone.
    const std::size_t before = BaselineOf(pid);
    {
        Client lone(run.TaskPort());
        ASSERT_TRUE(ask(lone, readers.front()));
        const DatasetAnswer answer = Judge(AnswerWithin(lone.Fd(), 120s), 60 * kMiB);
        ASSERT_TRUE(answer.served) << answer.refusal;
    }
    const std::size_t alone = std::max(StatusBytes(pid, "VmHWM"), before + kMiB) - before;
    const std::size_t fit = std::max<std::size_t>(1, kLargeInFlight / alone);
    ResidentAfterTheClientsWent(pid, before);

    const std::size_t baseline = BaselineOf(pid);
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<Client>(run.TaskPort()));
        ASSERT_TRUE(ask(*clients.back(), readers[i % readers.size()]));
    }
    std::vector<std::thread> waits;
    std::vector<DatasetAnswer> answers(clients.size());
    for (std::size_t i = 0; i < clients.size(); ++i)
        waits.emplace_back([&, i, fd = clients[i]->Fd()] {
            answers[i] = Judge(AnswerWithin(fd, 240s), 60 * kMiB);
        });
    for (std::thread& t : waits)
        t.join();
    std::size_t answered = 0;
    for (const DatasetAnswer& answer : answers) {
        if (answer.served)
            ++answered;
        else
            EXPECT_NE(answer.refusal.find("try again"), std::string::npos) << answer.refusal;
    }

    const std::size_t peak = StatusBytes(pid, "VmHWM");
    std::printf("one answer alone: %zu MiB; 16 at once from 8 accounts: %zu served, resident "
                "%zu MiB after the start, %zu MiB before the 16, %zu MiB at the peak\n",
                alone / kMiB, answered, before / kMiB, baseline / kMiB, peak / kMiB);
    // Beside the budget, only what no answer holds: what stays after the first answer (the
    // database sessions' row buffers, the threads' caches), and in a sanitizer build the shadow
    // of the counted bytes, an eighth of them.
    constexpr std::size_t kBesideTheBudget = 40 * kMiB + (kSanitized ? kLargeInFlight / 8 : 0);
    EXPECT_LT(peak, before + kLargeInFlight + kBesideTheBudget)
        << "peak " << peak / kMiB << " MiB, " << before / kMiB << " MiB after the start";
    EXPECT_GE(answered, fit) << "one answer alone takes " << alone / kMiB << " MiB";
}

// Sixteen requests of task 61 from eight accounts ask at once for a row of 12 MiB, at a budget
// of 64 MiB and a pool of 16 sessions, so that every session reads a long row. The connector
// holds a row before it can be counted, so only as many sessions read long rows at once as the
// server's long-row room holds (an eighth of the budget, at least the longest row: the
// database's max_allowed_packet, at most a quarter of the budget); the others refuse such a row before holding it and are told to try again.
// The peak stays within the budget, that fixed room and a little more, the same bound however
// many accounts and sessions ask, at least one answer is served, and the room comes back.
TEST(ServerMemory, LongRowsFromManyAccountsStayWithinTheBudgetAndAFixedAllowance)
{
    constexpr int kRowMiB = 12;
    constexpr std::size_t kAccounts = 8;
    constexpr std::size_t kRequests = 16;
    MeasureWithoutQuarantine();
    TestSchema schema;
    WideTable(schema, 1, kRowMiB);
    DatabaseSettings owner = schema.ServerSettings();
    owner.schema = schema.Settings().schema;
    const DbResult packet = DbConnection::Open(owner)->Query("SELECT @@max_allowed_packet");
    ASSERT_EQ(packet.rows.size(), 1u);
    const std::size_t longestRow = std::stoull(packet.rows[0][0].value_or("0"));
    ASSERT_GT(longestRow, static_cast<std::size_t>(kRowMiB) * kMiB);
    AppServerOptions options;
    options.serverLines =
        Budgets(kInFlight, kMessageInFlight) + "Pool Size=" + std::to_string(kRequests) + "\n";
    AppServerRun run("memory-long-rows", schema.Settings(), options);
    const std::vector<std::string> readers = Readers(schema, kAccounts);
    const pid_t pid = run.Process().Pid();
    const std::size_t before = BaselineOf(pid);

    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < kRequests; ++i) {
        clients.push_back(std::make_unique<Client>(run.TaskPort()));
        TVelParcel dataset =
            DatasetRequest(run, readers[i % readers.size()], "SELECT id, b FROM wide");
        ASSERT_TRUE(clients.back()->Send(FrameOf(dataset, 300)));
    }
    // The clients read nothing at first: the answers built stay unsent in the budget while the
    // other sessions meet their long rows, as behind slow links, so that every session that
    // fetched a long row holds it at once; read at once, a fast server serves one after another.
    std::this_thread::sleep_for(5s);
    std::vector<DatasetAnswer> answers(clients.size());
    std::vector<std::thread> waits;
    for (std::size_t i = 0; i < clients.size(); ++i)
        waits.emplace_back([&, i, fd = clients[i]->Fd()] {
            answers[i] = Judge(AnswerWithin(fd, 240s), kRowMiB * kMiB);
        });
    for (std::thread& t : waits)
        t.join();
    std::size_t served = 0;
    for (const DatasetAnswer& answer : answers) {
        served += answer.served ? 1 : 0;
        if (!answer.served)
            EXPECT_NE(answer.refusal.find("try again"), std::string::npos) << answer.refusal;
    }

    const std::size_t peak = StatusBytes(pid, "VmHWM");
    const std::size_t longRowRoom =
        std::max(kInFlight / 8, std::min(longestRow, std::max(4 * kMiB, kInFlight / 4)));
    std::printf("%zu requests from %zu accounts asking for a row of %d MiB: %zu served, resident "
                "%zu MiB after the start, %zu MiB at the peak\n",
                kRequests, kAccounts, kRowMiB, served, before / kMiB, peak / kMiB);
    // Beside the budget and the long-row room: the threads' caches and the sessions' small
    // buffers, and in a sanitizer build the shadow of the counted bytes, an eighth of them.
    constexpr std::size_t kBeside = 24 * kMiB + (kSanitized ? kInFlight / 8 : 0);
    EXPECT_LT(peak, before + kInFlight + longRowRoom + kBeside)
        << "peak " << peak / kMiB << " MiB, " << before / kMiB << " MiB after the start";
    EXPECT_GE(served, 1u);

    // The long-row room came back with the answers: a request alone is served.
    Client alone(run.TaskPort());
    TVelParcel dataset = DatasetRequest(run, readers.front(), "SELECT id, b FROM wide");
    ASSERT_TRUE(alone.Send(FrameOf(dataset, 300)));
    const DatasetAnswer answer = Judge(AnswerWithin(alone.Fd(), 120s), kRowMiB * kMiB);
    EXPECT_TRUE(answer.served) << answer.refusal;
}

// Statements that read no long row take nothing of the long-row room: while two accounts run
// `SELECT SLEEP(10)` (more than the one place the room has at a budget of 64 MiB), another
// account's 5 MiB row read through task 61 is served each time it asks.
TEST(ServerMemory, SleepingStatementsOfOthersLeaveALongRowToItsReader)
{
    TestSchema schema;
    WideTable(schema, 1, 5);
    AppServerOptions options;
    options.serverLines = Budgets(kInFlight, kMessageInFlight);
    AppServerRun run("memory-sleepers", schema.Settings(), options);
    const std::vector<std::string> readers = Readers(schema, 3);

    std::vector<std::unique_ptr<Client>> sleepers;
    for (int i = 0; i < 2; ++i) {
        sleepers.push_back(std::make_unique<Client>(run.TaskPort()));
        TVelParcel request = ReaderRequest(run, readers[i], tasks::kExecuteCommand);
        request.PutStringGoods("SQLCommand", "SELECT SLEEP(10)");
        ASSERT_TRUE(sleepers.back()->Send(FrameOf(request, 300)));
    }
    std::this_thread::sleep_for(1s);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Client client(run.TaskPort());
        TVelParcel dataset = DatasetRequest(run, readers[2], "SELECT b FROM wide");
        ASSERT_TRUE(client.Send(FrameOf(dataset, 300)));
        const DatasetAnswer answer = Judge(AnswerWithin(client.Fd(), 120s), 5 * kMiB - 4096);
        EXPECT_TRUE(answer.served) << answer.refusal;
    }
    for (const auto& sleeper : sleepers)
        EXPECT_TRUE(AnswerWithin(sleeper->Fd(), 120s));
}

// A row longer than the database's max_allowed_packet (two values of 10 MiB) is asked while
// another request holds the long-row room: its reader sums a long sequence before its second
// row. The asker waits for the room, and is then told that its row can never be read, not to
// try again; the holder is served.
TEST(ServerMemory, ARowThatCanNeverBeReadIsToldSoWhileTheLongRowRoomIsHeld)
{
    TestSchema schema;
    WideTable(schema, 2, 10);
    AppServerOptions options;
    options.serverLines = Budgets(kInFlight, kMessageInFlight);
    AppServerRun run("memory-never", schema.Settings(), options);
    const std::vector<std::string> readers = Readers(schema, 2);

    Client holder(run.TaskPort());
    TVelParcel holding = DatasetRequest(
        run, readers[0],
        "SELECT id, b, (SELECT SUM(seq) FROM seq_1_to_100000000 WHERE wide.id = 2) FROM wide");
    ASSERT_TRUE(holder.Send(FrameOf(holding, 300)));
    std::this_thread::sleep_for(1s);
    Client asker(run.TaskPort());
    TVelParcel asking = DatasetRequest(run, readers[1], "SELECT b, b FROM wide WHERE id = 1");
    ASSERT_TRUE(asker.Send(FrameOf(asking, 300)));
    const DatasetAnswer never = Judge(AnswerWithin(asker.Fd(), 120s), 0);
    EXPECT_FALSE(never.served);
    EXPECT_NE(never.refusal.find("max_allowed_packet"), std::string::npos) << never.refusal;
    EXPECT_EQ(never.refusal.find("try again"), std::string::npos) << never.refusal;
    const DatasetAnswer held = Judge(AnswerWithin(holder.Fd(), 120s), 20 * kMiB - 8192);
    EXPECT_TRUE(held.served) << held.refusal;
}

/// The reply to a request read from `fd` within `limit`: whether it succeeded, and its code and
/// text when it did not.
DatasetAnswer ReplyWithin(int fd, std::chrono::seconds limit)
{
    const auto body = AnswerWithin(fd, limit);
    TVelParcel reply(kDefaultTransferKey);
    if (!body || !reply.LoadFromString(*body))
        return {false, "no answer"};
    TReplyEnvelope envelope;
    ReadReplyEnvelope(reply, envelope);
    return {envelope.ProcessResult, envelope.ErrorCode + " " + envelope.ErrorText};
}

// A sub-task 54 of a merged batch reads a row of 10 MiB: it may not run again with longer rows,
// so it is refused with its own code and told to read the row with a plain query.
TEST(ServerMemory, ALongRowInAMergedBatchIsToldToBeReadWithAPlainQuery)
{
    TestSchema schema;
    WideTable(schema, 1, 10);
    AppServerOptions options;
    options.serverLines = Budgets(kInFlight, kMessageInFlight);
    AppServerRun run("memory-batch-row", schema.Settings(), options);
    const std::vector<std::string> readers = Readers(schema, 1);

    TVelParcel sub = ReaderRequest(run, readers[0], tasks::kExecuteSql);
    sub.PutStringGoods("SQLCommand", "SELECT b FROM wide");
    sub.PutBooleanGoods("HasResult", true);
    TVelParcel container(kDefaultTransferKey);
    container.PutParcelGoods("Task1", sub);
    TMemoryStream packed;
    ASSERT_TRUE(CompressParcel(container, packed));
    TVelParcel batch = ReaderRequest(run, readers[0], tasks::kMergedBatch);
    batch.PutIntegerGoods("TaskCount", 1);
    batch.PutStreamGoods("BatchTasks", packed);
    Client client(run.TaskPort());
    ASSERT_TRUE(client.Send(FrameOf(batch, 300)));
    const DatasetAnswer answer = ReplyWithin(client.Fd(), 120s);
    EXPECT_FALSE(answer.served);
    EXPECT_EQ(answer.refusal.rfind("0205453 ", 0), 0u) << answer.refusal;
    EXPECT_NE(answer.refusal.find("read it with a plain query"), std::string::npos)
        << answer.refusal;
}

/// Beside the table "wide": a table "trail" that the stored function noted(x) writes a row into
/// each time it is called (MyISAM, which keeps a row whatever becomes of the statement that wrote
/// it), a view "noisy" of wide whose column calls noted, and a view "quiet" whose column calls a
/// function that only reads. The query texts name only the views: they look as if they changed
/// nothing.
void ViewsOverWide(const TestSchema& schema)
{
    DatabaseSettings owner = schema.ServerSettings();
    owner.schema = schema.Settings().schema;
    auto db = DbConnection::Open(owner);
    db->Query("CREATE TABLE trail (id INT AUTO_INCREMENT PRIMARY KEY, v INT) ENGINE=MyISAM");
    db->Query("CREATE FUNCTION noted(x INT) RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO trail "
              "(v) VALUES (x); RETURN x; END");
    db->Query("CREATE VIEW noisy AS SELECT id, b, noted(id) AS n FROM wide");
    db->Query("CREATE FUNCTION counted() RETURNS INT READS SQL DATA RETURN (SELECT COUNT(*) FROM "
              "trail)");
    db->Query("CREATE VIEW quiet AS SELECT id, b, counted() AS n FROM wide");
}

/// The rows of the table "trail" that ViewsOverWide made.
std::string TrailRows(const TestSchema& schema)
{
    DatabaseSettings owner = schema.ServerSettings();
    owner.schema = schema.Settings().schema;
    return DbConnection::Open(owner)
        ->Query("SELECT COUNT(*) FROM trail")
        .rows.at(0)
        .at(0)
        .value_or("?");
}

/// Whether a refusal has the code `code` (step 54) and tells that the query writes and that
/// nothing was written.
bool ToldTheQueryWrites(const DatasetAnswer& answer, const std::string& code)
{
    return !answer.served && answer.refusal.rfind(code + " ", 0) == 0 &&
           answer.refusal.find("SQL error 1792") != std::string::npos &&
           answer.refusal.find("The query writes to a table") != std::string::npos &&
           answer.refusal.find("nothing was written") != std::string::npos;
}

// A query whose text changes nothing may still write: its view calls a stored function that
// writes a row each time. Where the server would run the query again for a row past the 4 MiB a
// session reads (task 61, a paged query of 70, the first dataset of 124), it runs it read-only:
// the client is told at once that the query writes, and nothing is written, neither once nor
// twice. A view whose function only reads is read as before, its long row run again with it.
TEST(ServerMemory, AQueryThatMayRunAgainForALongRowWritesNothing)
{
    TestSchema schema;
    WideTable(schema, 1, 5);
    ViewsOverWide(schema);
    AppServerOptions options;
    options.serverLines = Budgets(kInFlight, kMessageInFlight);
    AppServerRun run("memory-writing-view", schema.Settings(), options);
    const std::vector<std::string> readers = Readers(schema, 1);
    struct Case {
        std::int32_t taskId;
        const char* goods;
        const char* code;  // of the refusal
    } cases[] = {{tasks::kReadDataset, "SqlCommand", "0206154"},
                 {tasks::kOpenPageQuery, "SQLCommand", "0207054"},
                 {tasks::kReadMultipleDatasets, "SqlCommandList", "0212454"}};
    for (const Case& c : cases) {
        for (const std::string view : {"noisy", "quiet"}) {
            SCOPED_TRACE("task " + std::to_string(c.taskId) + " on " + view);
            TVelParcel request = ReaderRequest(run, readers[0], c.taskId);
            request.PutStringGoods(c.goods, "SELECT id, b, n FROM " + view);
            request.PutIntegerGoods("PageSize", 1);
            Client client(run.TaskPort());
            ASSERT_TRUE(client.Send(FrameOf(request, 300)));
            const DatasetAnswer answer = ReplyWithin(client.Fd(), 120s);
            if (view == "quiet")
                EXPECT_TRUE(answer.served) << answer.refusal;
            else
                EXPECT_TRUE(ToldTheQueryWrites(answer, c.code)) << answer.refusal;
            EXPECT_EQ(TrailRows(schema), "0");
        }
    }
}

// Requests that give their room up to older ones run again from the start: ten requests from
// five accounts at once, each for more than the whole budget through the view whose function
// writes, are each told at once that the query writes, and nothing is written.
TEST(ServerMemory, QueriesThatMayGiveWayWriteNothing)
{
    constexpr int kRows = 40;
    TestSchema schema;
    WideTable(schema, kRows);
    ViewsOverWide(schema);
    AppServerOptions options;
    options.serverLines = Budgets(32 * kMiB, kMessageInFlight);
    AppServerRun run("memory-writing-view-give-way", schema.Settings(), options);
    const std::vector<std::string> readers = Readers(schema, 5);
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < 10; ++i) {
        clients.push_back(std::make_unique<Client>(run.TaskPort()));
        TVelParcel dataset =
            DatasetRequest(run, readers[i % readers.size()], "SELECT id, b, n FROM noisy");
        ASSERT_TRUE(clients.back()->Send(FrameOf(dataset, 300)));
    }
    std::vector<DatasetAnswer> answers(clients.size());
    std::vector<std::thread> waits;
    for (std::size_t i = 0; i < clients.size(); ++i)
        waits.emplace_back([&, i, fd = clients[i]->Fd()] { answers[i] = ReplyWithin(fd, 280s); });
    for (std::thread& t : waits)
        t.join();
    for (const DatasetAnswer& answer : answers)
        EXPECT_TRUE(ToldTheQueryWrites(answer, "0206154")) << answer.refusal;
    EXPECT_EQ(TrailRows(schema), "0");
}

// Tasks 107 and 55 answer with no rows: a query of 40 rows of 1 MiB run through them is read
// past a row at a time, so the server holds no more than a row and its buffers, not the result.
TEST(ServerMemory, StatementsWhoseRowsNobodyReadsHoldARowAtATime)
{
    constexpr int kRows = 40;
    MeasureWithoutQuarantine();
    TestSchema schema;
    WideTable(schema, kRows);
    AppServerOptions options;
    options.serverLines = Budgets(256 * kMiB, kMessageInFlight);
    AppServerRun run("memory-past", schema.Settings(), options);
    const std::vector<std::string> readers = Readers(schema, 1);
    const pid_t pid = run.Process().Pid();
    struct Case {
        std::int32_t taskId;
        const char* goods;
    };
    for (const Case& c : {Case{tasks::kExecuteCommand, "SQLCommand"},
                          Case{tasks::kExecuteBatchSql, "BatchSQLCommand"}}) {
        SCOPED_TRACE(c.taskId);
        ResidentAfterTheClientsWent(pid, StatusBytes(pid, "VmRSS"));
        const std::size_t before = BaselineOf(pid);
        Client client(run.TaskPort());
        TVelParcel request = ReaderRequest(run, readers.front(), c.taskId);
        request.PutStringGoods(c.goods, "SELECT id, b FROM wide");
        ASSERT_TRUE(client.Send(FrameOf(request, 300)));
        const DatasetAnswer answer = ReplyWithin(client.Fd(), 120s);
        EXPECT_TRUE(answer.served) << answer.refusal;
        const std::size_t peak = StatusBytes(pid, "VmHWM");
        std::printf("task %d over %d MiB of rows: resident %zu MiB before, %zu MiB at the peak\n",
                    c.taskId, kRows, before / kMiB, peak / kMiB);
        EXPECT_LT(peak, before + 16 * kMiB)
            << "peak " << peak / kMiB << " MiB, " << before / kMiB << " MiB before";
    }
}

// Task 59 writes a query's result to a file as a dataset packet. The packet is built as the rows
// arrive and counted in the budget as it grows: a result of 40 MiB is written at a budget of
// 128 MiB and refused as needing more than the whole budget at 32 MiB, where it never fits.
TEST(ServerMemory, AResultWrittenToAFileIsCountedAsItIsBuilt)
{
    for (const auto& [inFlight, written] : {std::pair{128 * kMiB, true}, {32 * kMiB, false}}) {
        SCOPED_TRACE(inFlight / kMiB);
        TestSchema schema;
        WideTable(schema, 40);
        AppServerOptions options;
        options.serverLines = Budgets(inFlight, kMessageInFlight);
        AppServerRun run("memory-to-file", schema.Settings(), options);
        Client client(run.TaskPort());
        TVelParcel request = AdminRequest(run, tasks::kSaveToFile);
        request.PutStringGoods("SqlCommand", "SELECT id, b FROM wide");
        request.PutStringGoods("DataFilename", "wide.cds");
        ASSERT_TRUE(client.Send(FrameOf(request, 300)));
        const DatasetAnswer answer = ReplyWithin(client.Fd(), 120s);
        EXPECT_EQ(answer.served, written) << answer.refusal;
        EXPECT_EQ(std::filesystem::exists(run.Folder() / "files" / "wide.cds"), written);
        if (!written)
            EXPECT_NE(answer.refusal.find("needs more than the whole of the server's memory"),
                      std::string::npos)
                << answer.refusal;
    }
}

// Four accounts open a paged query each at once, whose pages keep 40 MiB; an open told to try
// again is sent again. With the queries kept, eight accounts ask task 61 for an answer of 40 MiB
// at once. The kept pages count in the one budget the answers count in, so the server's peak
// stays within that budget and its allowance, and both kinds are served.
TEST(ServerMemory, KeptPagesOfPagedQueriesAndLargeAnswersShareTheOneBudget)
{
    constexpr std::size_t kLargeInFlight = 256 * kMiB;
    constexpr int kRows = 40;
    constexpr std::size_t kPagers = 4;
    MeasureWithoutQuarantine();
    TestSchema schema;
    WideTable(schema, kRows);
    AppServerOptions options;
    options.serverLines = Budgets(kLargeInFlight, kMessageInFlight);
    AppServerRun run("memory-paged", schema.Settings(), options);
    const std::vector<std::string> readers = Readers(schema, 8);
    const pid_t pid = run.Process().Pid();
    const std::string sql = "SELECT id, b FROM wide";

    // A refused request is told to try again, or has its connection closed when even its own
    // bytes find no room; an open is then sent again, on a new connection after a close.
    const auto refusedAsItMayBe = [](const DatasetAnswer& answer) {
        return answer.refusal.find("try again") != std::string::npos ||
               answer.refusal == "no answer";
    };
    const std::size_t before = BaselineOf(pid);
    std::vector<std::unique_ptr<Client>> pagers(kPagers);
    std::vector<DatasetAnswer> opens(kPagers);
    std::vector<std::thread> waits;
    for (std::size_t i = 0; i < kPagers; ++i)
        waits.emplace_back([&, i] {
            const auto until = std::chrono::steady_clock::now() + 180s;
            do {
                if (!pagers[i] || opens[i].refusal == "no answer")
                    pagers[i] = std::make_unique<Client>(run.TaskPort());
                TVelParcel open = ReaderRequest(run, readers[i], tasks::kOpenPageQuery);
                open.PutStringGoods("SQLCommand", sql);
                open.PutIntegerGoods("PageSize", 8);
                opens[i] = pagers[i]->Send(FrameOf(open, 300)) ? ReplyWithin(pagers[i]->Fd(), 120s)
                                                               : DatasetAnswer{false, "no answer"};
                if (opens[i].served || !refusedAsItMayBe(opens[i]))
                    return;
                std::this_thread::sleep_for(200ms);
            } while (std::chrono::steady_clock::now() < until);
        });
    for (std::thread& t : waits)
        t.join();
    waits.clear();

    std::vector<std::unique_ptr<Client>> askers;
    for (std::size_t i = 0; i < readers.size(); ++i) {
        askers.push_back(std::make_unique<Client>(run.TaskPort()));
        TVelParcel dataset = DatasetRequest(run, readers[i], sql);
        ASSERT_TRUE(askers.back()->Send(FrameOf(dataset, 300)));
    }
    std::vector<DatasetAnswer> datasets(readers.size());
    for (std::size_t i = 0; i < readers.size(); ++i)
        waits.emplace_back(
            [&, i] { datasets[i] = Judge(AnswerWithin(askers[i]->Fd(), 240s), kRows * kMiB); });
    for (std::thread& t : waits)
        t.join();

    std::size_t opened = 0;
    for (const DatasetAnswer& open : opens) {
        opened += open.served ? 1 : 0;
        EXPECT_TRUE(open.served || refusedAsItMayBe(open)) << open.refusal;
    }
    std::size_t served = 0;
    for (const DatasetAnswer& dataset : datasets) {
        served += dataset.served ? 1 : 0;
        EXPECT_TRUE(dataset.served || refusedAsItMayBe(dataset)) << dataset.refusal;
    }
    const std::size_t peak = StatusBytes(pid, "VmHWM");
    std::printf("%zu paged queries opened, then %zu answers of %d MiB at once: %zu opened, %zu "
                "served, resident %zu MiB after the start, %zu MiB at the peak\n",
                kPagers, readers.size(), kRows, opened, served, before / kMiB, peak / kMiB);
    constexpr std::size_t kBesideTheBudget = 40 * kMiB + (kSanitized ? kLargeInFlight / 8 : 0);
    EXPECT_LT(peak, before + kLargeInFlight + kBesideTheBudget)
        << "peak " << peak / kMiB << " MiB, " << before / kMiB << " MiB after the start";
    EXPECT_GE(opened, 1u);
    EXPECT_GE(served, 1u);
}

// 16 writes of task 54 from 8 accounts at once, each carrying 4 MiB of SQL text, at a budget of
// 64 MiB. Every copy the text goes through on its way to the database is counted with the
// request from before it is made, so the server stays within its budget however many accounts
// upload; the requests that fit are run and their rows written.
TEST(ServerMemory, ManyLargeUploadsAtOnceStayWithinTheBudget)
{
    constexpr std::size_t kText = 4 * kMiB;
    MeasureWithoutQuarantine();
    TestSchema schema;
    {
        DatabaseSettings owner = schema.ServerSettings();
        owner.schema = schema.Settings().schema;
        DbConnection::Open(owner)->Query("CREATE TABLE upload (id INT PRIMARY KEY, t LONGTEXT)");
    }
    AppServerOptions options;
    options.serverLines = Budgets(kInFlight, kMessageInFlight);
    AppServerRun run("memory-upload", schema.Settings(), options);
    const std::vector<std::string> readers = Readers(schema, 8);
    const pid_t pid = run.Process().Pid();
    const std::size_t before = BaselineOf(pid);

    std::vector<std::string> frames;
    for (std::size_t i = 0; i < 16; ++i) {
        TVelParcel p(kDefaultTransferKey);
        PutRequestHeaderGoods(p, kDefaultTransferKey, readers[i % readers.size()], kReaderPassword,
                              0, false);
        p.PutIntegerGoods("TaskId", tasks::kExecuteSql);
        p.PutEncryptStringGoods("DatabaseId", run.Options().databaseId);
        p.PutStringGoods("SqlCommand", "INSERT INTO upload VALUES (" + std::to_string(i) + ", '" +
                                           std::string(kText, char('a' + i)) + "')");
        frames.push_back(FrameOf(p, 300));
    }
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < frames.size(); ++i)
        clients.push_back(std::make_unique<Client>(run.TaskPort()));
    std::vector<std::thread> uploads;
    std::atomic<int> served{0};
    for (std::size_t i = 0; i < clients.size(); ++i)
        uploads.emplace_back([&, i] {
            if (!clients[i]->Send(frames[i]))
                return;  // closed: its frame did not fit beside the others
            TVelParcel reply(kDefaultTransferKey);
            const auto body = AnswerWithin(clients[i]->Fd(), 240s);
            TReplyEnvelope envelope;
            if (body && reply.LoadFromString(*body) && ReadReplyEnvelope(reply, envelope) &&
                envelope.ProcessResult)
                ++served;
        });
    for (std::thread& t : uploads)
        t.join();

    const std::size_t peak = StatusBytes(pid, "VmHWM");
    std::printf("16 uploads of %zu MiB from 8 accounts: %d served, resident %zu MiB after the "
                "start, %zu MiB at the peak\n",
                kText / kMiB, served.load(), before / kMiB, peak / kMiB);
    constexpr std::size_t kBesideTheBudget = 40 * kMiB + (kSanitized ? kInFlight / 8 : 0);
    EXPECT_LT(peak, before + kInFlight + kBesideTheBudget)
        << "peak " << peak / kMiB << " MiB, " << before / kMiB << " MiB after the start";
    EXPECT_GE(served.load(), 1);
    DatabaseSettings owner = schema.ServerSettings();
    owner.schema = schema.Settings().schema;
    const DbResult written = DbConnection::Open(owner)->Query(
        "SELECT COUNT(*) FROM upload WHERE LENGTH(t) = " + std::to_string(kText));
    ASSERT_EQ(written.rows.size(), 1u);
    EXPECT_EQ(written.rows[0][0].value_or(""), std::to_string(served.load()));
}

// Seven accounts ask task 61 while an unread answer holds most of the budget, so that their
// requests wait for room, and close their connections (or reset them, `reset`); an eighth then
// asks and the unread answer goes. The seven leave the line for memory and their answers are
// never built; the eighth is served.
void GoneClientsAreDroppedAndTheOneBehindThemIsServed(bool reset)
{
    constexpr std::size_t kInFlightHere = 128 * kMiB;
    MeasureWithoutQuarantine();
    TestSchema schema;
    WideTable(schema, 40);
    AppServerOptions options;
    options.serverLines = Budgets(kInFlightHere, kMessageInFlight) + "Log Level=debug\n";
    AppServerRun run("memory-gone", schema.Settings(), options);
    const std::vector<std::string> readers = Readers(schema, 8);
    ASSERT_TRUE(SparseFile(run.Folder() / "files" / "held.bin", 60 * kMiB));

    // An answer of 60 MiB that nobody reads holds its room until its client goes.
    auto holder = std::make_unique<Client>(run.TaskPort());
    TVelParcel file = AdminRequest(run, tasks::kReadFile);
    file.PutStringGoods("FileName", "held.bin");
    file.PutBooleanGoods("IsCompressed", false);
    ASSERT_TRUE(holder->Send(FrameOf(file)));
    pollfd first{holder->Fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&first, 1, 120'000), 1) << "the file's answer never began";

    // Each answer of 40 MiB needs more room than is left beside it, and fits alone.
    const std::string sql = "SELECT id, b FROM wide";
    std::vector<std::unique_ptr<Client>> gone;
    for (std::size_t i = 0; i + 1 < readers.size(); ++i) {
        gone.push_back(std::make_unique<Client>(run.TaskPort()));
        TVelParcel dataset = DatasetRequest(run, readers[i], sql);
        ASSERT_TRUE(gone.back()->Send(FrameOf(dataset, 300)));
    }
    std::this_thread::sleep_for(2s);  // they build until the budget is full, then wait
    if (reset) {
        // A close with no lingering sends a reset instead of the end of the stream.
        const linger abort{1, 0};
        for (const auto& client : gone)
            ASSERT_EQ(::setsockopt(client->Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    }
    gone.clear();
    std::this_thread::sleep_for(1s);

    Client waiter(run.TaskPort());
    TVelParcel dataset = DatasetRequest(run, readers.back(), sql);
    ASSERT_TRUE(waiter.Send(FrameOf(dataset, 300)));
    std::this_thread::sleep_for(1s);
    holder.reset();
    const DatasetAnswer answer = Judge(AnswerWithin(waiter.Fd(), 120s), 40 * kMiB);
    EXPECT_TRUE(answer.served) << answer.refusal;

    // Only the waiter's answer was built.
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ASSERT_EQ(::getsockname(waiter.Fd(), reinterpret_cast<sockaddr*>(&own), &length), 0);
    const std::string log = run.Process().ReadUntil(
        "answered task 61 (Task_Request) from 127.0.0.1:" + std::to_string(ntohs(own.sin_port)));
    std::size_t built = 0;
    for (std::size_t at = log.find("answered task 61 "); at != std::string::npos;
         at = log.find("answered task 61 ", at + 1))
        ++built;
    EXPECT_EQ(built, 1u) << "answers of task 61 built";
}

TEST(ServerMemory, RequestsWhoseClientsWentAreDroppedAndTheOneBehindThemIsServed)
{
    GoneClientsAreDroppedAndTheOneBehindThemIsServed(false);
}

TEST(ServerMemory, RequestsWhoseClientsResetAreDroppedAndTheOneBehindThemIsServed)
{
    GoneClientsAreDroppedAndTheOneBehindThemIsServed(true);
}

// Ten requests of task 61 from five accounts at once, each for an answer larger than the whole
// budget. One that runs out of room while others hold it waits, or gives its room up to an older
// one and starts again once that one has ended, so each learns that it needs more than the whole
// and is refused as such: none is told to try again, since no room will ever come for it.
TEST(ServerMemory, ManyAnswersLargerThanTheWholeBudgetAreEachRefusedAsSuch)
{
    constexpr std::size_t kSmallInFlight = 32 * kMiB;
    constexpr int kRows = 40;
    TestSchema schema;
    WideTable(schema, kRows);
    AppServerOptions options;
    options.serverLines = Budgets(kSmallInFlight, kMessageInFlight);
    AppServerRun run("memory-never", schema.Settings(), options);
    const std::vector<std::string> readers = Readers(schema, 5);
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::chrono::steady_clock::time_point> sent;
    for (std::size_t i = 0; i < 10; ++i) {
        clients.push_back(std::make_unique<Client>(run.TaskPort()));
        TVelParcel dataset =
            DatasetRequest(run, readers[i % readers.size()], "SELECT id, b FROM wide");
        sent.push_back(std::chrono::steady_clock::now());
        ASSERT_TRUE(clients.back()->Send(FrameOf(dataset, 300)));
    }
    std::vector<DatasetAnswer> answers(clients.size());
    std::vector<std::chrono::steady_clock::duration> took(clients.size());
    std::vector<std::thread> waits;
    for (std::size_t i = 0; i < clients.size(); ++i)
        waits.emplace_back([&, i, fd = clients[i]->Fd()] {
            answers[i] = Judge(AnswerWithin(fd, 280s), kRows * kMiB);
            took[i] = std::chrono::steady_clock::now() - sent[i];
        });
    for (std::thread& t : waits)
        t.join();
    // On a slow machine the chain of older requests may outlast a younger one's wait for its
    // turn: that one is told to try again, but only once it has waited the whole of that wait.
    std::size_t refusedAsSuch = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const DatasetAnswer& answer = answers[i];
        EXPECT_FALSE(answer.served);
        if (answer.refusal.find("needs more than the whole of the server's memory") !=
            std::string::npos) {
            ++refusedAsSuch;
            continue;
        }
        EXPECT_NE(answer.refusal.find("try again"), std::string::npos) << answer.refusal;
        EXPECT_GE(took[i], kMemoryWait) << answer.refusal;
    }
    EXPECT_GE(refusedAsSuch, 2u);
}

// One account's paged query keeps pages of 40 MiB, less than half the budget, and stays idle.
// Another account's answer of 30 MiB fits the budget alone, not beside those pages: the idle
// pages give way and the answer is served, long before their idle time-out.
TEST(ServerMemory, IdlePagesOfOneAccountGiveWayToAnotherAccountsAnswer)
{
    constexpr std::size_t kInFlightHere = 96 * kMiB;
    constexpr int kRows = 40;
    TestSchema schema;
    WideTable(schema, kRows);
    AppServerOptions options;
    options.serverLines = Budgets(kInFlightHere, kMessageInFlight);
    AppServerRun run("memory-idle-pages", schema.Settings(), options);
    const std::vector<std::string> readers = Readers(schema, 2);

    Client pager(run.TaskPort());
    TVelParcel open = ReaderRequest(run, readers[0], tasks::kOpenPageQuery);
    open.PutStringGoods("SQLCommand", "SELECT id, b FROM wide");
    open.PutIntegerGoods("PageSize", 8);
    ASSERT_TRUE(pager.Send(FrameOf(open, 300)));
    const DatasetAnswer opened = ReplyWithin(pager.Fd(), 120s);
    ASSERT_TRUE(opened.served) << opened.refusal;

    Client asker(run.TaskPort());
    TVelParcel dataset = DatasetRequest(run, readers[1], "SELECT id, b FROM wide WHERE id <= 30");
    ASSERT_TRUE(asker.Send(FrameOf(dataset, 300)));
    const DatasetAnswer answer = Judge(AnswerWithin(asker.Fd(), 120s), 30 * kMiB);
    EXPECT_TRUE(answer.served) << answer.refusal;
}

// A lone answer is counted by what it really holds while it is built, close to its size: one of
// about a third of the budget is served; one that needs more than the whole budget is refused as
// such, at once, and never told to try again, since no room will ever come for it.
TEST(ServerMemory, ALoneAnswerIsServedWhereItFitsAndRefusedAsSuchWhereItNeverCan)
{
    struct Case {
        std::size_t inFlight;
        int rows;  // MiB of the answer
        bool served;
    };
    for (const Case& c : {Case{144 * kMiB, 45, true}, Case{32 * kMiB, 40, false}}) {
        SCOPED_TRACE(std::to_string(c.rows) + " MiB in " + std::to_string(c.inFlight / kMiB));
        TestSchema schema;
        WideTable(schema, c.rows);
        AppServerOptions options;
        options.serverLines = Budgets(c.inFlight, kMessageInFlight);
        AppServerRun run("memory-lone", schema.Settings(), options);
        const std::vector<std::string> readers = Readers(schema, 1);
        Client client(run.TaskPort());
        TVelParcel dataset = DatasetRequest(run, readers.front(), "SELECT id, b FROM wide");
        ASSERT_TRUE(client.Send(FrameOf(dataset, 300)));
        const std::size_t bytes = static_cast<std::size_t>(c.rows) * kMiB;
        const DatasetAnswer answer = Judge(AnswerWithin(client.Fd(), 120s), bytes);
        EXPECT_EQ(answer.served, c.served) << answer.refusal;
        if (c.served)
            continue;
        const std::string& text = answer.refusal;
        EXPECT_NE(text.find("needs more than the whole of the server's memory for requests"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("try again"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace marlox
