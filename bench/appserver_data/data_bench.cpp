// Packing a 10,000-row person-like result into a dataset packet, beside the raw MariaDB fetch of
// the same rows in the same run.
//
// Needs a MariaDB the account of which may create schemas named marlox_t_...: the connection
// settings come from the ini file named by MARLOX_BENCH_DB_INI (section "[Database test]"), for
// example the file the test fixture writes: <build>/test-mariadb/connection.ini while the
// fixture runs (scripts/mariadb-fixture start <build>/test-mariadb).
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "appserver/config/ServerConfig.h"
#include "appserver/data/DataPackets.h"
#include "appserver/data/SqlRunner.h"
#include "appserver/db/MariaDb.h"
#include "link/core/HeapTuning.h"
#include "link/core/IniFile.h"
#include "link/lz/LZ.h"

namespace marlox {
namespace {

constexpr const char* kQuery =
    "select id, empno, name, sex, birthday, mobile, idcard, company, fee, signed, signtime, remark "
    "from person order by id";

struct BenchDatabase {
    DatabaseSettings settings;
    std::unique_ptr<DbConnection> conn;
    std::string schema;

    bool Open(std::string& why)
    {
        const char* file = std::getenv("MARLOX_BENCH_DB_INI");
        if (!file) {
            why = "set MARLOX_BENCH_DB_INI to a connection ini file (see the file comment)";
            return false;
        }
        IniFile ini;
        if (!ini.Load(file, &why) || !ini.Existed())
            return false;
        if (!ReadDatabaseSettings(ini, "Database test", std::filesystem::path(file).parent_path(),
                                  settings, why))
            return false;
        schema = "marlox_t_bench_" + std::to_string(::getpid());
        auto admin = DbConnection::Open(settings);
        admin->Query("CREATE DATABASE `" + schema + "` CHARACTER SET utf8mb4");
        settings.schema = schema;
        conn = DbConnection::Open(settings);
        conn->Query("CREATE TABLE person (id INT PRIMARY KEY, empno VARCHAR(20), name VARCHAR(50), "
                    "sex CHAR(2), "
                    "birthday DATE, mobile VARCHAR(20), idcard VARCHAR(18), company VARCHAR(100), "
                    "fee DECIMAL(10,2), signed TINYINT, signtime DATETIME, remark VARCHAR(200))");
        conn->Query("INSERT INTO person SELECT seq, CONCAT('E', LPAD(seq, 8, '0')), "
                    "CONCAT('参会人员', seq), "
                    "IF(seq % 2, '男', '女'), DATE '1970-01-01' + INTERVAL (seq * 7) DAY, "
                    "CONCAT('138', LPAD(seq, 8, '0')), CONCAT('11010119900101', LPAD(seq % 10000, "
                    "4, '0')), "
                    "CONCAT('某某单位第', seq % 97, '分公司'), seq / 100, seq % 2, "
                    "TIMESTAMP '2026-01-01 08:00:00' + INTERVAL seq SECOND, "
                    "IF(seq % 5 = 0, NULL, 'remark text') FROM seq_1_to_10000");
        return true;
    }
    ~BenchDatabase()
    {
        if (!conn)
            return;
        try {
            conn->Query("DROP DATABASE `" + schema + "`");
        } catch (const std::exception&) {
        }
    }
};

BenchDatabase& Db()
{
    static BenchDatabase db;
    return db;
}

// The peer: the rows as MariaDB hands them over, text fields and nothing more.
void BM_RawFetch(benchmark::State& state)
{
    MYSQL* h = Db().conn->Native();
    for (auto _ : state) {
        if (mysql_query(h, kQuery) != 0)
            state.SkipWithError(mysql_error(h));
        MYSQL_RES* res = mysql_use_result(h);
        std::size_t bytes = 0, rows = 0;
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
            const unsigned long* lengths = mysql_fetch_lengths(res);
            for (unsigned i = 0; i < mysql_num_fields(res); ++i)
                bytes += row[i] ? lengths[i] : 0;
            ++rows;
        }
        mysql_free_result(res);
        benchmark::DoNotOptimize(bytes);
        state.counters["rows"] = static_cast<double>(rows);
    }
}
BENCHMARK(BM_RawFetch)->Unit(benchmark::kMillisecond);

// The same fetch, typed and packed into a client dataset packet as the read tasks do it.
void BM_FetchIntoPacket(benchmark::State& state)
{
    for (auto _ : state) {
        std::optional<TPacketWriter> writer;
        RunSqlIntoPackets(
            *Db().conn, kQuery, nullptr, ColumnOptions{true, true},
            [&](const TFieldDefs& fields) {
                return &writer.emplace(TPacketKind::ClientDataSet, fields);
            },
            [] {});
        auto packet = writer->Finish();
        benchmark::DoNotOptimize(packet.data());
        state.counters["packet_bytes"] = static_cast<double>(packet.size());
    }
}
BENCHMARK(BM_FetchIntoPacket)->Unit(benchmark::kMillisecond);

/// Milliseconds since `start`.
double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Everything a reply needs: fetch, pack and LZ-compress. "tail_ms" is the time from the last row
// to the finished block, the stage a plain fetch does not have.
void BM_FetchPackCompress(benchmark::State& state)
{
    double tail = 0;
    for (auto _ : state) {
        std::optional<TPacketWriter> writer;
        RunSqlIntoPackets(
            *Db().conn, kQuery, nullptr, ColumnOptions{true, true},
            [&](const TFieldDefs& fields) {
                return &writer.emplace(TPacketKind::ClientDataSet, fields);
            },
            [] {});
        const auto lastRow = std::chrono::steady_clock::now();
        auto packet = writer->Finish();
        std::vector<std::uint8_t> block;
        LZCompressMemory(packet.data(), packet.size(), block);
        tail += MillisecondsSince(lastRow);
        benchmark::DoNotOptimize(block.data());
        state.counters["compressed_bytes"] = static_cast<double>(block.size());
    }
    state.counters["tail_ms"] = tail / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FetchPackCompress)->Unit(benchmark::kMillisecond);

// The same as the read tasks do it: the packet compressed between rows while they arrive.
void BM_FetchPackCompressWhileFetching(benchmark::State& state)
{
    double tail = 0;
    for (auto _ : state) {
        std::optional<TPacketWriter> writer;
        PacketCompressor compressor;
        RunSqlIntoPackets(
            *Db().conn, kQuery, nullptr, ColumnOptions{true, true},
            [&](const TFieldDefs& fields) {
                return &writer.emplace(TPacketKind::ClientDataSet, fields);
            },
            [&] { compressor.Offer(*writer); });
        const auto lastRow = std::chrono::steady_clock::now();
        const auto block = compressor.Finish(*writer);
        tail += MillisecondsSince(lastRow);
        benchmark::DoNotOptimize(block.data());
        state.counters["compressed_bytes"] = static_cast<double>(block.size());
    }
    state.counters["tail_ms"] = tail / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FetchPackCompressWhileFetching)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marlox

int main(int argc, char** argv)
{
    marlox::MapLargeBlocks();  // as marlox-appserver does
    std::string why;
    try {
        if (!marlox::Db().Open(why)) {
            std::fprintf(stderr, "bench_appserver_data: %s\n", why.c_str());
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_appserver_data: %s\n", e.what());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
