/*
 * Brings a database's schemas up to date from a folder of .sql files. Files under "server/" go to
 * the server schema and top-level files to the application schema; with demoData, the "demo/"
 * files follow. Each group runs in name order. Everything runs over one multi-statement session of
 * the server account, under a named lock: it creates the server schema, moves server tables out of
 * the application schema, and keeps a record table of each applied file's SHA-256. A file runs
 * again when its checksum differs from the record or a table it creates is missing.
 */
#include "appserver/db/SchemaLoader.h"

#include <sodium.h>

#include <algorithm>
#include <regex>
#include <set>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "appserver/db/MariaDb.h"
#include "link/core/VelStrUtils.h"

namespace marlox {
namespace {

// Lives in the server schema; file_name is the primary key, so applying a file again replaces its
// one record through ON DUPLICATE KEY UPDATE.
constexpr std::string_view kRecordTable = "marlox_schema";
constexpr std::string_view kRecordColumns =
    " (file_name VARCHAR(190) NOT NULL PRIMARY KEY,"
    " checksum CHAR(64) NOT NULL,"
    " applied_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";

// Seconds GET_LOCK waits; sent as text, since Execute binds only text or NULL.
constexpr int kLockWaitSeconds = 120;

// Only regular .sql files directly in the folder, not its subfolders, sorted by path so that
// "010_a.sql" runs before "020_b.sql".
std::vector<std::filesystem::path> SqlFiles(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".sql")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Binary mode keeps the bytes exactly as stored, so the checksum changes with any edit, line
// endings included.
std::string ReadWhole(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read schema file " + file.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// 32 digest bytes give 64 lowercase hex characters, which fill the CHAR(64) checksum column; the
// extra byte holds sodium_bin2hex's terminating null.
std::string Sha256Hex(const std::string& text)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// The name of the schema lock of a server schema. Named locks are server-wide and any account
// may take one, so the name holds a secret the application's accounts do not know (a keyed hash
// under the server account's password): no operator's statement can hold it.
std::string SchemaLockName(const DatabaseSettings& server)
{
    // The '\0' separator keeps pairs such as "ab"+"c" and "a"+"bc" from hashing alike; 16 bytes
    // give 32 hex characters after the prefix.
    const std::string secret = server.password + '\0' + server.serverSchema;
    unsigned char digest[16];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(secret.data()),
                       secret.size(), nullptr, 0);
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return "marlox_schema_" + std::string(hex);
}

// Holds the named lock of the server schema while the schema is brought up to date.
class SchemaLock {
public:
    SchemaLock(DbConnection& conn, std::string name) : conn_(conn), name_(std::move(name))
    {
        // GET_LOCK answers 1 when the lock is taken, 0 on time-out and NULL on error; anything but
        // "1" throws. The destructor then never runs, so no release is sent for a lock that was
        // not held.
        DbResult r = conn_.Execute("SELECT GET_LOCK(?, ?)",
                                   {DbValue(name_), DbValue(std::to_string(kLockWaitSeconds))});
        if (r.rows.empty() || r.rows[0][0] != DbValue("1"))
            throw std::runtime_error("another server holds the schema lock for more than " +
                                     std::to_string(kLockWaitSeconds) + " s");
    }
    ~SchemaLock()
    {
        // Errors are swallowed because the destructor may run while another exception unwinds.
        try {
            conn_.Execute("SELECT RELEASE_LOCK(?)", {DbValue(name_)});
        } catch (const DbError&) {
            // the lock ends with the session anyway
        }
    }
    SchemaLock(const SchemaLock&) = delete;
    SchemaLock& operator=(const SchemaLock&) = delete;

private:
    DbConnection& conn_;
    std::string name_;
};

}  // namespace

// Matches CREATE TABLE case-insensitively, with optional OR REPLACE, IF NOT EXISTS and
// back-quotes, and lower-cases each name; "create table if not exists `Orders`" gives "orders".
// Repeats are kept.
std::vector<std::string> TablesCreatedBy(const std::string& sqlText)
{
    static const std::regex kCreate(
        R"(\bCREATE\s+(?:OR\s+REPLACE\s+)?TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?`?([A-Za-z0-9_$]+)`?)",
        std::regex::icase);
    std::vector<std::string> tables;
    for (auto it = std::sregex_iterator(sqlText.begin(), sqlText.end(), kCreate);
         it != std::sregex_iterator(); ++it)
        tables.push_back(AsciiLowerText((*it)[1].str()));
    return tables;
}

namespace {

// Names are lower-cased so they compare with TablesCreatedBy's lower-cased names regardless of
// case.
std::set<std::string> TablesIn(DbConnection& conn, const std::string& schema)
{
    DbResult r = conn.Execute(
        "SELECT LOWER(TABLE_NAME) FROM information_schema.TABLES WHERE TABLE_SCHEMA = ?",
        {DbValue(schema)});
    std::set<std::string> names;
    for (const DbRow& row : r.rows)
        names.insert(row[0].value_or(""));
    return names;
}

// schema points at a member of the settings given to ApplySchema, so it is valid only during that
// call; its address tells server files apart.
struct SchemaFile {
    std::string name;  // as recorded
    std::filesystem::path path;
    const std::string* schema;  // where it goes
};

// Moves the server's tables that an earlier version kept in the application schema.
void MoveServerTables(DbConnection& conn, const DatabaseSettings& db,
                      const std::vector<std::string>& serverTables, Logger& log,
                      SchemaReport& report)
{
    // Both sets are read once, before any rename; a table in both schemas stops the run rather
    // than choosing a copy.
    const std::set<std::string> inApp = TablesIn(conn, db.schema);
    const std::set<std::string> inServer = TablesIn(conn, db.serverSchema);
    for (const std::string& table : serverTables) {
        if (!inApp.count(table))
            continue;
        if (inServer.count(table))
            throw std::runtime_error(
                "database " + db.id + ": both the application schema " + db.schema +
                " and the server schema " + db.serverSchema + " hold the table " + table +
                "; drop the application schema's copy once its rows are in the server schema");
        log.Warning("database " + db.id + ": moving the server's table " + table + " from " +
                    db.schema + " to " + db.serverSchema);
        conn.Query("RENAME TABLE " + QuoteName(db.schema) + "." + QuoteName(table) + " TO " +
                   QuoteName(db.serverSchema) + "." + QuoteName(table));
        report.moved.push_back(table);
    }
}

}  // namespace

SchemaReport ApplySchema(const DatabaseSettings& database, const std::filesystem::path& folder,
                         bool demoData, Logger& log)
{
    if (!std::filesystem::is_directory(folder))
        throw std::runtime_error("schema folder " + folder.string() + " not found");
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");

    std::vector<SchemaFile> files;
    if (std::filesystem::is_directory(folder / "server"))
        for (const auto& f : SqlFiles(folder / "server"))
            files.push_back({"server/" + f.filename().string(), f, &database.serverSchema});
    for (const auto& f : SqlFiles(folder))
        files.push_back({f.filename().string(), f, &database.schema});
    if (demoData) {
        const auto demo = folder / "demo";
        if (!std::filesystem::is_directory(demo))
            throw std::runtime_error("demo data folder " + demo.string() + " not found");
        for (const auto& f : SqlFiles(demo))
            files.push_back({"demo/" + f.filename().string(), f, &database.schema});
    }

    DatabaseSettings account = database.ServerSide();
    account.schema.clear();  // the server schema may not exist yet
    // Multi-statement mode is needed because ExecuteScript runs whole files.
    auto conn = DbConnection::Open(account, {.multiStatements = true});
    // The lock is taken before anything changes. It is declared after conn, so it is released
    // first, while the session is still open, on return or on a throw.
    SchemaLock lock(*conn, SchemaLockName(account));
    conn->Query("CREATE DATABASE IF NOT EXISTS " + QuoteName(database.serverSchema) +
                " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");

    SchemaReport report;
    // The record table counts as a server table, so a record table left in the application schema
    // moves as well.
    std::vector<std::string> serverTables{std::string(kRecordTable)};
    for (const SchemaFile& f : files)
        if (f.schema == &database.serverSchema)
            for (std::string& t : TablesCreatedBy(ReadWhole(f.path)))
                serverTables.push_back(std::move(t));
    MoveServerTables(*conn, database, serverTables, log, report);

    const std::string records = QuoteName(database.serverSchema) + "." + std::string(kRecordTable);
    conn->Query("CREATE TABLE IF NOT EXISTS " + records + std::string(kRecordColumns));

    for (const SchemaFile& f : files) {
        const std::string text = ReadWhole(f.path);
        const std::string checksum = Sha256Hex(text);
        DbResult known = conn->Execute("SELECT checksum FROM " + records + " WHERE file_name = ?",
                                       {DbValue(f.name)});
        std::string missing;
        // Read again for each file, so tables that earlier files of this run created count as
        // present.
        const std::set<std::string> present = TablesIn(*conn, *f.schema);
        for (const std::string& t : TablesCreatedBy(text))
            if (!present.count(t))
                missing += (missing.empty() ? "" : ", ") + t;
        // A changed checksum runs the whole file again on top of what it created before.
        const bool recorded = !known.rows.empty() && known.rows[0][0] == DbValue(checksum);
        if (recorded && missing.empty()) {
            report.unchanged.push_back(f.name);
            continue;
        }
        if (recorded)
            log.Warning("database " + database.id + ": table(s) " + missing + " of " + f.name +
                        " have gone: applying it again");
        else
            log.Info("database " + database.id + ": applying " + f.name);
        try {
            // Unqualified names in the file land in the file's target schema.
            conn->Use(*f.schema);
            conn->ExecuteScript(text);
        } catch (const DbError& e) {
            // Keeps MariaDB's error number and adds the database and file; other exceptions pass
            // unchanged.
            throw DbError(e.Code(), "database " + database.id + ", schema file " + f.path.string() +
                                        ": " + e.what());
        }
        // Recorded only after the script succeeded; a failure throws before this, so the next
        // start tries the file again.
        conn->Execute("INSERT INTO " + records +
                          " (file_name, checksum) VALUES (?, ?) "
                          "ON DUPLICATE KEY UPDATE checksum = VALUES(checksum), applied_at = "
                          "CURRENT_TIMESTAMP",
                      {DbValue(f.name), DbValue(checksum)});
        report.applied.push_back(f.name);
    }
    // Each file appears once, in either unchanged or applied, next to the tables that were moved.
    return report;
}

}  // namespace marlox
