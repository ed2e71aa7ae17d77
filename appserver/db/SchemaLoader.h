#pragma once
// Brings a database up to date from the *.sql files of the schema folder (one file per owning
// subsystem), through the server's own database account:
//   - `folder`/server/*.sql hold the server's own tables (accounts, id reservations); they go
//     into the server schema, out of the application account's reach;
//   - `folder`/*.sql, then `folder`/demo/*.sql when asked, go into the application schema.
// Each file is applied once and recorded with its checksum in the server schema's table
// marlox_schema; a file whose text changed, or one of whose tables has gone, is applied again,
// so files must be idempotent (CREATE TABLE IF NOT EXISTS, CREATE OR REPLACE PROCEDURE ...).
//
// Databases of earlier versions kept the server's tables in the application schema: they are
// moved into the server schema first.
#include <filesystem>
#include <string>
#include <vector>

#include "appserver/config/ServerConfig.h"
#include "appserver/log/Logger.h"

namespace marlox {

struct SchemaReport {
    std::vector<std::string> applied;    ///< files run now, in order ("server/accounts.sql", ...)
    std::vector<std::string> unchanged;  ///< files recorded before with the same checksum
    std::vector<std::string> moved;      ///< tables moved from the application schema
};

/// Applies the files as above. Creates the server schema when it is missing. Nodes that start
/// together take turns (a named server lock whose name holds a secret of the server's account, so
/// that no application account can hold it). Throws DbError or std::runtime_error with a message
/// naming the file when a folder is missing or a statement fails; files applied before the
/// failure stay recorded.
SchemaReport ApplySchema(const DatabaseSettings& database, const std::filesystem::path& folder,
                         bool demoData, Logger& log);

/// The tables a schema file creates (CREATE TABLE statements, temporary tables aside), in lower
/// case.
std::vector<std::string> TablesCreatedBy(const std::string& sqlText);

}  // namespace marlox
