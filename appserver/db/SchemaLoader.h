#pragma once
// Brings a database's schema up to date from the *.sql files of the schema folder (one file per
// owning subsystem). Each file is applied once and recorded with its checksum in the table
// marlox_schema; a file whose text changed is applied again, so files must be idempotent
// (CREATE TABLE IF NOT EXISTS, CREATE OR REPLACE PROCEDURE ...).
#include <filesystem>
#include <string>
#include <vector>

#include "appserver/config/ServerConfig.h"
#include "appserver/log/Logger.h"

namespace marlox {

struct SchemaReport {
    std::vector<std::string> applied;    ///< files run now, in order ("server.sql", "demo/x.sql")
    std::vector<std::string> unchanged;  ///< files recorded before with the same checksum
};

/// Applies `folder`/*.sql in name order, then, when `demoData`, `folder`/demo/*.sql. Nodes that
/// start together take turns (a named server lock). Throws DbError or std::runtime_error with a
/// message naming the file when a folder is missing or a statement fails; files applied before
/// the failure stay recorded.
SchemaReport ApplySchema(const DatabaseSettings& database, const std::filesystem::path& folder,
                         bool demoData, Logger& log);

}  // namespace marlox
