#include "appserver/db/SchemaLoader.h"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "appserver/db/MariaDb.h"

namespace marlox {
namespace {

constexpr std::string_view kCreateRecordTable =
    "CREATE TABLE IF NOT EXISTS marlox_schema ("
    " file_name VARCHAR(190) NOT NULL PRIMARY KEY,"
    " checksum CHAR(64) NOT NULL,"
    " applied_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";

constexpr int kLockWaitSeconds = 120;

std::vector<std::filesystem::path> SqlFiles(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".sql")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadWhole(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read schema file " + file.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Sha256Hex(const std::string& text)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// Holds the server-wide named lock while the schema is brought up to date.
class SchemaLock {
public:
    explicit SchemaLock(DbConnection& conn) : conn_(conn)
    {
        DbResult r =
            conn_.Execute("SELECT GET_LOCK(?, ?)",
                          {DbValue("marlox_schema"), DbValue(std::to_string(kLockWaitSeconds))});
        if (r.rows.empty() || r.rows[0][0] != DbValue("1"))
            throw std::runtime_error("another server holds the schema lock for more than " +
                                     std::to_string(kLockWaitSeconds) + " s");
    }
    ~SchemaLock()
    {
        try {
            conn_.Execute("SELECT RELEASE_LOCK(?)", {DbValue("marlox_schema")});
        } catch (const DbError&) {
            // the lock ends with the session anyway
        }
    }
    SchemaLock(const SchemaLock&) = delete;
    SchemaLock& operator=(const SchemaLock&) = delete;

private:
    DbConnection& conn_;
};

}  // namespace

SchemaReport ApplySchema(const DatabaseSettings& database, const std::filesystem::path& folder,
                         bool demoData, Logger& log)
{
    if (!std::filesystem::is_directory(folder))
        throw std::runtime_error("schema folder " + folder.string() + " not found");
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");

    std::vector<std::pair<std::string, std::filesystem::path>> files;  // recorded name, path
    for (const auto& f : SqlFiles(folder))
        files.emplace_back(f.filename().string(), f);
    if (demoData) {
        const auto demo = folder / "demo";
        if (!std::filesystem::is_directory(demo))
            throw std::runtime_error("demo data folder " + demo.string() + " not found");
        for (const auto& f : SqlFiles(demo))
            files.emplace_back("demo/" + f.filename().string(), f);
    }

    auto conn = DbConnection::Open(database, {.multiStatements = true});
    SchemaLock lock(*conn);
    conn->Query(kCreateRecordTable);

    SchemaReport report;
    for (const auto& [name, path] : files) {
        const std::string text = ReadWhole(path);
        const std::string checksum = Sha256Hex(text);
        DbResult known = conn->Execute("SELECT checksum FROM marlox_schema WHERE file_name = ?",
                                       {DbValue(name)});
        if (!known.rows.empty() && known.rows[0][0] == DbValue(checksum)) {
            report.unchanged.push_back(name);
            continue;
        }
        log.Info("database " + database.id + ": applying " + name);
        try {
            conn->ExecuteScript(text);
        } catch (const DbError& e) {
            throw DbError(e.Code(), "database " + database.id + ", schema file " + path.string() +
                                        ": " + e.what());
        }
        conn->Execute(
            "INSERT INTO marlox_schema (file_name, checksum) VALUES (?, ?) "
            "ON DUPLICATE KEY UPDATE checksum = VALUES(checksum), applied_at = CURRENT_TIMESTAMP",
            {DbValue(name), DbValue(checksum)});
        report.applied.push_back(name);
    }
    return report;
}

}  // namespace marlox
