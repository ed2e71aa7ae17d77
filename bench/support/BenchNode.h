#pragma once
// What the benchmarks that run a server in-process share: the one server object a run makes
// (bench/support/SharedNode.h), and the database they run against (`scripts/mariadb-fixture
// start DIR`, then MARLOX_BENCH_DB_INI=DIR/connection.ini; by default the build folder's
// test-mariadb).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "appserver/config/ServerConfig.h"
#include "appserver/db/MariaDb.h"
#include "appserver/db/SchemaLoader.h"
#include "appserver/log/Logger.h"
#include "bench/support/SharedNode.h"
#include "link/core/IniFile.h"

namespace marlox::bench {

/// Whether this is the short run that CI makes of every benchmark (MARLOX_BENCH_QUICK set), in
/// which programs with a fixed workload shrink it.
inline bool QuickRun()
{
    return std::getenv("MARLOX_BENCH_QUICK") != nullptr;
}

/// The settings of the benchmark database's "Database test" section.
inline DatabaseSettings BenchDatabaseSettings()
{
    const char* env = std::getenv("MARLOX_BENCH_DB_INI");
    const std::filesystem::path ini = env ? env : MARLOX_BINARY_DIR "/test-mariadb/connection.ini";
    IniFile file;
    std::string error;
    if (!file.Load(ini, &error) || !file.Existed())
        throw std::runtime_error("no database settings in " + ini.string() +
                                 " (scripts/mariadb-fixture start DIR, then MARLOX_BENCH_DB_INI)");
    DatabaseSettings db;
    if (!ReadDatabaseSettings(file, "Database test", ini.parent_path(), db, error))
        throw std::runtime_error(error);
    return db;
}

/// The schema `name` and its server schema `name`_server, made afresh from db/ for the run and
/// dropped at its end.
class BenchSchemas {
public:
    BenchSchemas(std::string name, Logger& log)
        : db_(BenchDatabaseSettings()), name_(std::move(name))
    {
        db_.schema = "marlox";
        {
            auto admin = DbConnection::Open(db_);
            for (const std::string& schema : {name_, name_ + "_server"}) {
                admin->Query("DROP DATABASE IF EXISTS `" + schema + "`");
                admin->Query("CREATE DATABASE `" + schema + "`");
            }
        }
        db_.schema = name_;
        db_.serverSchema = name_ + "_server";
        ApplySchema(db_, MARLOX_SOURCE_DIR "/db", false, log);
    }
    ~BenchSchemas()
    {
        try {
            DatabaseSettings owner = db_;
            owner.schema = "marlox";
            auto admin = DbConnection::Open(owner);
            admin->Query("DROP DATABASE IF EXISTS `" + name_ + "`");
            admin->Query("DROP DATABASE IF EXISTS `" + name_ + "_server`");
        } catch (const std::exception&) {
        }
    }
    BenchSchemas(const BenchSchemas&) = delete;
    BenchSchemas& operator=(const BenchSchemas&) = delete;

    const DatabaseSettings& Settings() const { return db_; }

private:
    DatabaseSettings db_;
    std::string name_;
};

}  // namespace marlox::bench
