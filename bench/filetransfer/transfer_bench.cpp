// A 256 MiB file of random bytes up and down through TFileTransfer (block tasks 36 and 35 on
// marlox-appserver over loopback) with 1, 6 and 16 block threads, beside two peers in the same
// run: a raw copy of the same bytes over one loopback TCP connection (read from the file, sent,
// written to a file) and `cp` of the same file to a file beside it. The goal: with 6 threads at
// least half the raw rate. Every benchmark runs kRepetitions times, taking turns with the others,
// and the ratio lines at the end compare medians.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "appserver/config/ServerConfig.h"
#include "bench/support/MedianReporter.h"
#include "bench/support/SharedNode.h"
#include "link/connection/UserConnection.h"
#include "link/core/FileBlocks.h"
#include "link/core/IniFile.h"
#include "link/core/UniqueFd.h"
#include "link/net/SocketIo.h"
#include "services/filetransfer/FileTransfer.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ServerProcess.h"

namespace {

using namespace marlox;
namespace fs = std::filesystem;

// 256 MiB; 4 MiB for the quick run that CI makes (MARLOX_BENCH_QUICK).
const std::size_t kFileBytes =
    std::getenv("MARLOX_BENCH_QUICK") != nullptr ? std::size_t{4} << 20 : std::size_t{256} << 20;
constexpr const char* kPassword = "bench-pass-1";
// Repetitions of every benchmark; 3 in the quick run.
const int kRepetitions = std::getenv("MARLOX_BENCH_QUICK") != nullptr ? 3 : 5;

class BenchConnection : public TUserConnection {
public:
    explicit BenchConnection(std::uint16_t taskPort)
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

/// The server on a private folder, the 256 MiB source file and a bound component.
struct Setup {
    fs::path folder =
        fs::temp_directory_path() / ("marlox-bench-ftp-" + std::to_string(::getpid()));
    std::unique_ptr<test::ServerProcess> server;
    std::unique_ptr<BenchConnection> conn;
    TFileTransfer ftp;
    std::string error;

    Setup()
    {
        const char* env = std::getenv("MARLOX_BENCH_MARIADB_INI");
        const fs::path iniPath = env != nullptr ? env : MARLOX_BENCH_DEFAULT_INI;
        IniFile ini;
        DatabaseSettings db;
        if (!ini.Load(iniPath, &error) || !ini.Existed() ||
            !ReadDatabaseSettings(ini, "Database test", iniPath.parent_path(), db, error)) {
            error = "no database settings in " + iniPath.string() +
                    " (set MARLOX_BENCH_MARIADB_INI) " + error;
            return;
        }
        // Accounts of its own: tests running beside it keep theirs in the shared server schema.
        db.serverSchema = "marlox_s_bench_transfer_" + std::to_string(::getpid());
        fs::create_directories(folder);
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> bytes(kFileBytes / 8);
        for (auto& word : bytes)
            word = random();
        std::ofstream(folder / "source.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), kFileBytes);

        const std::uint16_t taskPort = test::FreeLoopbackPort();
        std::ofstream(folder / "admin-password") << kPassword << "\n";
        std::ofstream(folder / "server.ini")
            << "[Server]\nListen Address=127.0.0.1\nFile Root=files\nNode Id=bench\nSchema "
               "Folder=" MARLOX_SOURCE_DIR "/db\nTask Port="
            << taskPort << "\nAddressing Port=" << test::FreeLoopbackPort()
            << "\nMessage Port=" << test::FreeLoopbackPort()
            << "\nWeb Port=" << test::FreeLoopbackPort()
            << "\n[Accounts]\nAdministrator Id=admin\n"
               "Initial Administrator Password File=admin-password\n"
               "Hash Ops Limit=1\nHash Memory Limit=8192\n[Database main]\nHost="
            << db.host << "\nPort=" << db.port << "\nUser=" << db.user
            << "\nPassword=" << db.password << "\nSchema=" << db.schema
            << "\nServer User=" << db.serverUser << "\nServer Password=" << db.serverPassword
            << "\nServer Schema=" << db.serverSchema << "\n";
        server =
            std::make_unique<test::ServerProcess>(MARLOX_APPSERVER_PROGRAM, folder / "server.ini");
        if (server->ReadUntil("ready:").find("ready:") == std::string::npos) {
            error = "marlox-appserver did not start: " + server->Log();
            return;
        }
        conn = std::make_unique<BenchConnection>(taskPort);
        ftp.SetUserConnection(conn.get());
        ftp.SetTargetNodeId("bench");
        ftp.SetTaskTimeout(120);
    }
    ~Setup()
    {
        server.reset();
        fs::remove_all(folder);
    }
};

// The logged-in connection's heartbeat thread ends with the setup, before main returns.
Setup& Shared()
{
    return marlox::bench::SharedInstance<Setup>();
}

void BM_Upload(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.error.empty())
        return state.SkipWithError(s.error.c_str());
    s.ftp.SetThreadCount(static_cast<int>(state.range(0)));
    s.ftp.SetBlockSize(static_cast<int>(state.range(1)));
    for (auto _ : state)
        if (!s.ftp.UploadFile((s.folder / "source.bin").string(), "bench.bin", 0))
            return state.SkipWithError(s.ftp.LastError().c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_Download(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.error.empty())
        return state.SkipWithError(s.error.c_str());
    s.ftp.SetThreadCount(static_cast<int>(state.range(0)));
    s.ftp.SetBlockSize(static_cast<int>(state.range(1)));
    if (!s.ftp.UploadFile((s.folder / "source.bin").string(), "bench.bin", 0))
        return state.SkipWithError(s.ftp.LastError().c_str());
    for (auto _ : state)
        if (!s.ftp.DownloadFile("bench.bin", (s.folder / "back.bin").string(), 0))
            return state.SkipWithError(s.ftp.LastError().c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

/// The peer: the same bytes read from the file, sent over one loopback TCP connection and
/// written to a file on the other side.
void BM_RawLoopbackCopy(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.error.empty())
        return state.SkipWithError(s.error.c_str());
    constexpr std::size_t kChunk = 1 << 20;
    for (auto _ : state) {
        UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener.get(), 1);
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);

        std::thread receiver([&] {
            UniqueFd peer(::accept(listener.get(), nullptr, nullptr));
            UniqueFd out(
                ::open((s.folder / "raw.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
            std::vector<std::uint8_t> buffer(kChunk);
            std::int64_t offset = 0;
            for (ssize_t n; (n = ::recv(peer.get(), buffer.data(), buffer.size(), 0)) > 0;
                 offset += n)
                WriteFileBlockAt(out.get(), buffer.data(), static_cast<std::size_t>(n), offset);
        });
        UniqueFd sender(::socket(AF_INET, SOCK_STREAM, 0));
        ::connect(sender.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        UniqueFd in(::open((s.folder / "source.bin").c_str(), O_RDONLY));
        std::vector<std::uint8_t> buffer(kChunk);
        for (std::size_t offset = 0; offset < kFileBytes; offset += kChunk) {
            ReadFileBlockAt(in.get(), buffer.data(), kChunk, static_cast<std::int64_t>(offset));
            SendAll(sender.get(), buffer.data(), kChunk, Deadline::Never());
        }
        sender.reset();
        receiver.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

/// The peer a user has at hand: the file copied by the `cp` program to a file beside it, the
/// whole process timed from its start to its end in real time, as the transfer is. A process
/// rather than std::filesystem::copy_file because a user copies so, and because the transfer too
/// starts from a file name and ends with the file closed; its start costs about a millisecond,
/// nothing beside 256 MiB. --reflink=never keeps a filesystem that can share extents from
/// making the copy without copying a byte (the transfer always moves every byte).
void BM_CpCopy(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.error.empty())
        return state.SkipWithError(s.error.c_str());
    const std::string source = (s.folder / "source.bin").string();
    const std::string target = (s.folder / "cp.bin").string();
    std::vector<std::string> words{"cp", "--reflink=never", source, target};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return state.SkipWithError("cp failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

}  // namespace

BENCHMARK(BM_CpCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RawLoopbackCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Upload)
    ->ArgNames({"threads", "block"})
    ->ArgsProduct({{1, 6, 16}, {65536, 1 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Download)
    ->ArgNames({"threads", "block"})
    ->ArgsProduct({{1, 6, 16}, {65536, 1 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

int main(int argc, char** argv)
{
    const marlox::bench::SharedNodeScope<Setup> setup;
    return marlox::bench::RunWithRatios(
        argc, argv,
        {{"upload, 6 threads, 1 MiB blocks / raw loopback copy",
          "BM_Upload/threads:6/block:1048576", "BM_RawLoopbackCopy", 2.0},
         {"download, 6 threads, 1 MiB blocks / raw loopback copy",
          "BM_Download/threads:6/block:1048576", "BM_RawLoopbackCopy", 2.0},
         {"upload, 6 threads, 1 MiB blocks / cp", "BM_Upload/threads:6/block:1048576", "BM_CpCopy"},
         {"download, 6 threads, 1 MiB blocks / cp", "BM_Download/threads:6/block:1048576",
          "BM_CpCopy"},
         {"raw loopback copy / cp", "BM_RawLoopbackCopy", "BM_CpCopy"}},
        kRepetitions);
}
