#pragma once
// The peer the round-trip benchmarks are measured beside: the same kind of request sent straight
// to MariaDB over Connector/C, the way the application server reaches it.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include "appserver/config/ServerConfig.h"

namespace marlox::bench {

/// A Connector/C session to `db` over TCP; null, with the benchmark skipped, when it cannot
/// connect. Close it with mysql_close.
inline MYSQL* ConnectDirect(benchmark::State& state, const DatabaseSettings& db)
{
    MYSQL* my = mysql_init(nullptr);
    mysql_options(my, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const unsigned connectTimeout = 30;
    mysql_options(my, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    if (mysql_real_connect(my, db.host.c_str(), db.user.c_str(), db.password.c_str(),
                           db.schema.c_str(), db.port, nullptr, 0) == nullptr) {
        state.SkipWithError(mysql_error(my));
        mysql_close(my);
        return nullptr;
    }
    return my;
}

/// Runs the benchmark's iterations as one-value queries ("SELECT 1") over a session of its own.
inline void SelectOneDirect(benchmark::State& state, const DatabaseSettings& db)
{
    MYSQL* my = ConnectDirect(state, db);
    if (my == nullptr)
        return;
    for (auto _ : state) {
        if (mysql_query(my, "SELECT 1") != 0) {
            state.SkipWithError(mysql_error(my));
            break;
        }
        MYSQL_RES* result = mysql_store_result(my);
        MYSQL_ROW row = mysql_fetch_row(result);
        benchmark::DoNotOptimize(row);
        mysql_free_result(result);
    }
    mysql_close(my);
}

}  // namespace marlox::bench
