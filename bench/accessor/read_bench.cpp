// A 10,000-row person table read through the accessor (task 61 on marlox-appserver, the
// dataset packet built, LZ-compressed, sent and loaded) beside the same SELECT straight through
// Connector/C (rows fetched to the client), in the same run. The goal: at most 1.5 times its
// time; the ratio of the medians is printed at the end (run with --benchmark_repetitions=5).
// Beside it, one task with a one-value answer against the same query over Connector/C (goal: at
// most 2 times its time).
//
// BM_ConcurrentAccessorReads runs 16 readers at once, each with a connection of its own, and
// counts the CPU time (user + system, from /proc/<pid>/stat) that marlox-appserver and the MariaDB
// server spend per read. The goal: the application server below MariaDB.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "appserver/config/ServerConfig.h"
#include "bench/support/ConnectorPeer.h"
#include "bench/support/SharedNode.h"
#include "bench/support/MedianReporter.h"
#include "appserver/db/MariaDb.h"
#include "link/connection/UserConnection.h"
#include "link/core/HeapTuning.h"
#include "link/core/IniFile.h"
#include "link/dataset/ClientDataSet.h"
#include "services/accessor/DBAccessor.h"
#include "tests/support/LoopbackPort.h"

extern char** environ;

namespace {

using namespace marlox;

constexpr int kRows = 10000;
constexpr const char* kSelect =
    "SELECT id, EmpNo, name, mobile, idcard, company, birthday, note FROM bench_person ORDER BY id";
constexpr const char* kPassword = "bench-pass-1";

using test::FreeLoopbackPort;

/// The connection's task port is reached as a logged-in user node on loopback.
class BenchConnection : public TUserConnection {
public:
    BenchConnection(std::uint16_t taskPort)
    {
        SetUserId("admin");
        SetUserPassword(kPassword);
        SetUserNodeId("bench");
        SetUserNodeAddress("127.0.0.1");
        SetUserNodeIP("127.0.0.1");
        SetUserNodeTaskPort(taskPort);
        SetConnected(true);
    }
};

/// Everything one run needs: the database, the person table, the server and a bound accessor.
struct Setup {
    DatabaseSettings db;
    std::filesystem::path folder;
    pid_t server = -1;
    std::uint16_t taskPort = 0;
    std::unique_ptr<BenchConnection> conn;
    TDBAccessor dba;
    pid_t mariadb = -1;       ///< the MariaDB server's process, when it runs on this machine
    std::string error;        ///< the database cannot be used
    std::string serverError;  ///< the server did not start

    Setup()
    {
        const char* env = std::getenv("MARLOX_BENCH_MARIADB_INI");
        const std::filesystem::path iniPath = env != nullptr ? env : MARLOX_BENCH_DEFAULT_INI;
        IniFile ini;
        if (!ini.Load(iniPath, &error) || !ini.Existed()) {
            error = "no database settings in " + iniPath.string() +
                    " (set MARLOX_BENCH_MARIADB_INI) " + error;
            return;
        }
        if (!ReadDatabaseSettings(ini, "Database test", iniPath.parent_path(), db, error))
            return;
        // Accounts of its own: tests running beside it keep theirs in the shared server schema.
        db.serverSchema = "marlox_s_bench_accessor_" + std::to_string(::getpid());
        fillTable();
        startServer();
    }
    ~Setup()
    {
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }

    void fillTable()
    {
        auto sql = DbConnection::Open(db);
        const DbResult pidFile = sql->Query("SELECT @@pid_file");
        if (!pidFile.rows.empty() && pidFile.rows[0][0])
            std::ifstream(*pidFile.rows[0][0]) >> mariadb;
        sql->Query("DROP TABLE IF EXISTS bench_person");
        sql->Query(
            "CREATE TABLE bench_person (id INT PRIMARY KEY, EmpNo VARCHAR(10), name VARCHAR(40), "
            "mobile VARCHAR(20), idcard VARCHAR(20), company VARCHAR(100), birthday DATETIME, note "
            "TEXT)");
        sql->Query("SET SESSION max_recursive_iterations = 100000");
        sql->Query("INSERT INTO bench_person WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n "
                   "+ 1 FROM seq "
                   "WHERE n < " +
                   std::to_string(kRows) +
                   ") SELECT n, LPAD(n, 5, '0'), CONCAT('参会人', n), "
                   "CONCAT('138', LPAD(n, 8, '0')), CONCAT('11010119800101', LPAD(n, 4, '0')), "
                   "'某某科技有限公司', '1980-01-01 08:30:00' + INTERVAL n DAY, NULL FROM seq");
    }

    void startServer(int attempt = 1)
    {
        folder = std::filesystem::temp_directory_path() /
                 ("marlox-bench-accessor-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        taskPort = FreeLoopbackPort();
        std::ofstream(folder / "admin-password") << kPassword << "\n";
        std::ofstream(folder / "server.ini")
            << "[Server]\nListen Address=127.0.0.1\nFile Root=files\nNode Id=bench\nSchema "
               "Folder=" MARLOX_SOURCE_DIR "/db\nTask Port="
            << taskPort << "\nAddressing Port=" << FreeLoopbackPort()
            << "\nMessage Port=" << FreeLoopbackPort() << "\nWeb Port=" << FreeLoopbackPort()
            << "\n[Accounts]\nAdministrator Id=admin\nInitial Administrator Password "
               "File=admin-password\n"
               "Hash Ops Limit=1\nHash Memory Limit=8192\n[Database main]\nHost="
            << db.host << "\nPort=" << db.port << "\nUser=" << db.user
            << "\nPassword=" << db.password << "\nSchema=" << db.schema
            << "\nServer User=" << db.serverUser << "\nServer Password=" << db.serverPassword
            << "\nServer Schema=" << db.serverSchema << "\n";
        // The server logs to a file in the folder (a pipe nobody drains would stall it).
        const std::string logPath = (folder / "server.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::string config = (folder / "server.ini").string();
        char* argv[] = {const_cast<char*>(MARLOX_APPSERVER_PROGRAM), const_cast<char*>("--config"),
                        config.data(), nullptr};
        if (posix_spawn(&server, MARLOX_APPSERVER_PROGRAM, &actions, nullptr, argv, environ) != 0)
            server = -1;
        posix_spawn_file_actions_destroy(&actions);
        std::string log;
        for (int waited = 0; server > 0 && waited < 600 && log.find("ready:") == std::string::npos;
             ++waited) {
            ::usleep(100000);
            std::ifstream in(logPath);
            log.assign(std::istreambuf_iterator<char>(in), {});
            if (::waitpid(server, nullptr, WNOHANG) == server) {
                server = -1;
                break;
            }
        }
        // A free port found here may be taken by another program before the server binds it.
        if (log.find("cannot listen") != std::string::npos && attempt < 3) {
            if (server > 0)
                ::waitpid(server, nullptr, 0);
            server = -1;
            startServer(attempt + 1);
            return;
        }
        if (log.find("ready:") == std::string::npos) {
            serverError = "marlox-appserver did not start: " + log;
            return;
        }
        conn = std::make_unique<BenchConnection>(taskPort);
        dba.SetUserConnection(conn.get());
        dba.SetTargetNodeId("bench");
        dba.SetTargetDatabaseId("main");
        dba.SetTaskTimeout(120);
    }
};

Setup& Shared()
{
    return bench::SharedInstance<Setup>();
}

/// CPU time (user + system) a process has used so far, in seconds; negative when unknown.
double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    if (pid <= 0 || close == std::string::npos)
        return -1;
    // After the name: state (field 3) ... utime (14), stime (15).
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field)
        fields >> skip;
    unsigned long long user = 0, system = 0;
    if (!(fields >> user >> system))
        return -1;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void BM_AccessorReadDataset(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.error.empty() || !s.serverError.empty()) {
        state.SkipWithError((s.error + s.serverError).c_str());
        return;
    }
    for (auto _ : state) {
        TClientDataSet cds;
        if (!s.dba.ReadDataset(kSelect, cds) || cds.RecordCount() != kRows) {
            std::ifstream in(s.folder / "server.log");
            const std::string error = "read failed: " + s.dba.LastError() + "\n" +
                                      std::string(std::istreambuf_iterator<char>(in), {});
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(cds.RecordCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

/// The floor under the read: one task's round trip with a one-value answer.
void BM_AccessorRoundTrip(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.error.empty() || !s.serverError.empty()) {
        state.SkipWithError((s.error + s.serverError).c_str());
        return;
    }
    std::string value;
    const double serverBefore = CpuSeconds(s.server);
    for (auto _ : state) {
        if (!s.dba.ReadSimpleResult("SELECT 1", value)) {
            state.SkipWithError("round trip failed");
            return;
        }
    }
    // What the server spends per task, idle workers included: a waiting worker should cost none.
    if (state.iterations() > 0)
        state.counters["appserver_cpu_us_per_task"] =
            (CpuSeconds(s.server) - serverBefore) * 1e6 / static_cast<double>(state.iterations());
}

/// The peer of the accessor's round trip: the same one-value query straight over Connector/C.
void BM_ConnectorCSelectOne(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    bench::SelectOneDirect(state, s.db);
}

void BM_ConnectorCSelect(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    MYSQL* my = bench::ConnectDirect(state, s.db);
    if (my == nullptr)
        return;
    for (auto _ : state) {
        if (mysql_query(my, kSelect) != 0) {
            state.SkipWithError(mysql_error(my));
            break;
        }
        MYSQL_RES* result = mysql_store_result(my);
        std::size_t bytes = 0;
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
            const unsigned long* lengths = mysql_fetch_lengths(result);
            for (unsigned i = 0; i < mysql_num_fields(result); ++i)
                bytes += row[i] != nullptr ? lengths[i] : 0;
        }
        benchmark::DoNotOptimize(bytes);
        mysql_free_result(result);
    }
    mysql_close(my);
    state.SetItemsProcessed(state.iterations() * kRows);
}

/// 16 readers at once, each with a connection and accessor of its own.
void BM_ConcurrentAccessorReads(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.error.empty() || !s.serverError.empty()) {
        state.SkipWithError((s.error + s.serverError).c_str());
        return;
    }
    BenchConnection conn(s.taskPort);
    TDBAccessor dba;
    dba.SetUserConnection(&conn);
    dba.SetTargetNodeId("bench");
    dba.SetTargetDatabaseId("main");
    dba.SetTaskTimeout(120);
    double serverBefore = 0, mariadbBefore = 0;
    if (state.thread_index() == 0) {
        serverBefore = CpuSeconds(s.server);
        mariadbBefore = CpuSeconds(s.mariadb);
    }
    for (auto _ : state) {
        TClientDataSet cds;
        if (!dba.ReadDataset(kSelect, cds) || cds.RecordCount() != kRows) {
            state.SkipWithError(("read failed: " + dba.LastError()).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    if (state.thread_index() != 0 || state.iterations() == 0)
        return;
    // The last thread to finish has passed the end barrier when thread 0 gets here.
    const double reads = static_cast<double>(state.iterations() * state.threads());
    const double server = CpuSeconds(s.server) - serverBefore;
    const double mariadb = CpuSeconds(s.mariadb) - mariadbBefore;
    state.counters["appserver_cpu_us_per_read"] = server * 1e6 / reads;
    if (s.mariadb > 0)
        state.counters["mariadb_cpu_us_per_read"] = mariadb * 1e6 / reads;
}

BENCHMARK(BM_AccessorReadDataset)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AccessorRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ConnectorCSelectOne)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ConnectorCSelect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConcurrentAccessorReads)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(16);

}  // namespace

int main(int argc, char** argv)
{
    const marlox::bench::SharedNodeScope<Setup> setup;
    marlox::KeepFreedMemory();  // as the client program does
    benchmark::Initialize(&argc, argv);
    marlox::bench::MedianReporter reporter(
        {{"accessor read / Connector/C select", "BM_AccessorReadDataset", "BM_ConnectorCSelect",
          1.5},
         {"accessor one-value task / Connector/C SELECT 1", "BM_AccessorRoundTrip",
          "BM_ConnectorCSelectOne", 2.0}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto server =
        reporter.CounterMedian("BM_ConcurrentAccessorReads", "appserver_cpu_us_per_read");
    const auto mariadb =
        reporter.CounterMedian("BM_ConcurrentAccessorReads", "mariadb_cpu_us_per_read");
    if (server && mariadb && *mariadb > 0)
        std::printf("16 readers, CPU per read, medians: appserver %.0f us, MariaDB %.0f us, ratio "
                    "%.2f (goal: below 1)\n",
                    *server, *mariadb, *server / *mariadb);
    benchmark::Shutdown();
    return 0;
}
