/*
 * Reads the server profile into ServerConfig: [Server] keys, task-port settings, link secrets,
 * pool, time and size limits, logging, every [Database <id>] section, [Accounts], then the plug-in
 * sections. Numbers go through ReadIniNumber, starting from the field's present value, so an
 * absent key keeps the struct's default. Secrets come inline or from the first line of a file
 * through ReadSecret. The first bad key ends the read with `error` set, and fields assigned before
 * it stay changed. LoadServerConfig loads the file, refuses a missing one and puts the file name
 * before any message.
 */
#include "appserver/config/ServerConfig.h"

#include "appserver/config/IniNumber.h"

#include <arpa/inet.h>

#include <algorithm>
#include <fstream>

#include "link/core/VelStrUtils.h"

namespace marlox {
namespace {

constexpr std::string_view kServer = "Server";
constexpr std::string_view kAccounts = "Accounts";
constexpr std::string_view kDatabasePrefix = "Database ";

// Schema names become back-quoted identifiers in the server's own statements.
bool IsSchemaName(std::string_view name)
{
    // Only ASCII letters count, whatever the locale.
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // A letter must lead and 64 characters is the most: "1shop" fails, "shop_1" passes.
    if (name.empty() || name.size() > 64 || !letter(name[0]))
        return false;
    return std::all_of(name.begin(), name.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

bool ReadPort(const IniFile& ini, std::string_view section, std::string_view key,
              std::uint16_t& port, std::string& error)
{
    // Port 0 is refused, so the range is 1..65535.
    unsigned long long n = port;
    if (!ReadIniNumber(ini, section, key, 1, 65535, n, error))
        return false;
    port = static_cast<std::uint16_t>(n);
    return true;
}

std::filesystem::path Resolve(const std::filesystem::path& base, const std::string& text)
{
    std::filesystem::path p(text);
    return p.is_absolute() ? p : (base / p).lexically_normal();
}

// A secret given either inline ("<key>") or as the first line of a file ("<key> File").
bool ReadSecret(const IniFile& ini, std::string_view section, std::string_view key,
                const std::filesystem::path& base, std::string& out, std::string& error)
{
    // For the key "Password" the file form is "Password File".
    std::string fileKey = std::string(key) + " File";
    auto inline_ = ini.Value(section, key);
    auto file = ini.Value(section, fileKey);
    // An empty value counts as unset, so "Password =" beside a file name is allowed.
    if (inline_ && !inline_->empty() && file && !file->empty()) {
        error = IniKeyName(section, key) + " and " + fileKey + " are both set; keep one";
        return false;
    }
    if (file && !file->empty()) {
        std::filesystem::path path = Resolve(base, *file);
        // Binary mode keeps a Windows line end, whose '\r' is dropped below. Only the first line
        // is the secret, and an empty file gives an empty one.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            error = IniKeyName(section, fileKey) + ": cannot read " + path.string();
            return false;
        }
        std::string line;
        std::getline(in, line);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out = line;
        return true;
    }
    // A present but empty inline key overwrites `out` with an empty string, while an absent one
    // keeps it.
    if (inline_)
        out = *inline_;
    return true;
}

}  // namespace

bool ReadDatabaseSettings(const IniFile& ini, const std::string& section,
                          const std::filesystem::path& base, DatabaseSettings& db,
                          std::string& error)
{
    // ReadServerConfig picks the section by its "Database " prefix, so "Database  shop" gives the
    // id "shop" once the leading spaces go.
    db.id = section.substr(kDatabasePrefix.size());
    while (!db.id.empty() && db.id.front() == ' ')
        db.id.erase(0, 1);
    if (db.id.empty()) {
        error = "[" + section + "]: the section needs a database id after \"Database \"";
        return false;
    }
    // Host starts from the value already in `db`, which is the struct default when called from
    // ReadServerConfig. Socket and User default to empty.
    db.host = ini.ReadString(section, "Host", db.host);
    db.socket = ini.ReadString(section, "Socket", "");
    if (!db.socket.empty())
        db.socket = Resolve(base, db.socket).string();
    db.user = ini.ReadString(section, "User", "");
    db.schema = ini.ReadString(section, "Schema", db.id);
    if (!ReadPort(ini, section, "Port", db.port, error))
        return false;
    unsigned long long timeout = db.connectTimeoutSeconds;
    if (!ReadIniNumber(ini, section, "Connect Timeout", 1, 600, timeout, error))
        return false;
    db.connectTimeoutSeconds = static_cast<unsigned>(timeout);
    unsigned long long accounts = db.sessionAccounts;
    // The profile can give only 1..256 accounts. The value 0, which makes SessionUser drop the
    // suffix, comes only from ServerSide and ForSession.
    if (!ReadIniNumber(ini, section, "Session Accounts", 1, 256, accounts, error))
        return false;
    db.sessionAccounts = static_cast<std::size_t>(accounts);
    if (!ReadSecret(ini, section, "Password", base, db.password, error))
        return false;
    if (db.user.empty()) {
        error = IniKeyName(section, "User") + ": a database user is required";
        return false;
    }
    db.serverUser = ini.ReadString(section, "Server User", "");
    // The default server schema follows the schema: "shop" gives "shop_server".
    db.serverSchema = ini.ReadString(section, "Server Schema", db.schema + "_server");
    if (!ReadSecret(ini, section, "Server Password", base, db.serverPassword, error))
        return false;
    if (db.serverUser.empty()) {
        error = IniKeyName(section, "Server User") +
                ": the server's own database account is required (it keeps the server's tables "
                "out of the application account's reach)";
        return false;
    }
    // Compared with SameText, the same test FindDatabase uses for ids.
    if (SameText(db.serverUser, db.user)) {
        error = IniKeyName(section, "Server User") +
                ": must be another account than User (the client's SQL runs under User)";
        return false;
    }
    // Pairs of key name and field pointer let one check and one message cover both schemas.
    for (const auto& [key, name] :
         {std::pair{"Schema", &db.schema}, std::pair{"Server Schema", &db.serverSchema}}) {
        if (!IsSchemaName(*name)) {
            error = IniKeyName(section, key) + ": \"" + *name +
                    "\" is no schema name (a letter, then letters, digits or _, at most 64)";
            return false;
        }
    }
    // One shared schema would let the application account reach the server's tables, which the
    // settings forbid.
    if (SameText(db.schema, db.serverSchema)) {
        error = IniKeyName(section, "Server Schema") + ": must differ from Schema";
        return false;
    }
    // A "Host =" line with no value empties the default host, and then a socket is needed.
    if (db.host.empty() && db.socket.empty()) {
        error = IniKeyName(section, "Host") + ": a host or a socket is required";
        return false;
    }
    return true;
}

namespace {

bool ValidAddress(const std::string& text)
{
    // Sixteen bytes hold an IPv6 address. Only literals parse, so a host name such as "localhost"
    // is refused.
    unsigned char buf[16];
    return ::inet_pton(AF_INET, text.c_str(), buf) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

}  // namespace

DatabaseSettings DatabaseSettings::ServerSide() const
{
    // The copy takes the server account's user, password and schema, while host, port, socket and
    // time-out stay.
    DatabaseSettings side = *this;
    side.user = serverUser;
    side.password = serverPassword;
    side.schema = serverSchema;
    side.sessionAccounts = 0;
    return side;
}

std::string DatabaseSettings::SessionUser(std::size_t slot) const
{
    // With user "app": slot 0 gives "app_1" and slot 7 gives "app_8"; with sessionAccounts 0 it is
    // just "app".
    return sessionAccounts == 0 ? user : user + "_" + std::to_string(slot + 1);
}

DatabaseSettings DatabaseSettings::ForSession(std::size_t slot) const
{
    DatabaseSettings one = *this;
    one.user = SessionUser(slot);
    // Zeroed so that SessionUser on the copy does not add a second suffix.
    one.sessionAccounts = 0;
    return one;
}

std::string DatabaseSettings::Describe() const
{
    // A set socket replaces host:port, and the password is never part of the text.
    std::string where = socket.empty() ? host + ":" + std::to_string(port) : socket;
    return id + " (" + user + "@" + where + "/" + schema + ")";
}

const DatabaseSettings* ServerConfig::FindDatabase(std::string_view id) const
{
    // Linear search that returns the first match. ReadServerConfig refuses duplicate ids, so lists
    // read from the profile hold at most one match.
    for (const DatabaseSettings& db : databases)
        if (SameText(db.id, id))
            return &db;
    return nullptr;
}

bool ReadServerConfig(const IniFile& ini, const std::filesystem::path& baseFolder,
                      ServerConfig& config, std::string& error)
{
    config.listenAddress = ini.ReadString(kServer, "Listen Address", config.listenAddress);
    // Must be a literal IPv4 or IPv6 address, checked before the ports that bind to it.
    if (!ValidAddress(config.listenAddress)) {
        error = IniKeyName(kServer, "Listen Address") + ": \"" + config.listenAddress +
                "\" is not an IP address";
        return false;
    }
    if (!ReadPort(ini, kServer, "Addressing Port", config.addressingPort, error) ||
        !ReadPort(ini, kServer, "Task Port", config.taskPort, error) ||
        !ReadPort(ini, kServer, "Message Port", config.messagePort, error) ||
        !ReadPort(ini, kServer, "Web Port", config.webPort, error))
        return false;
    config.nodeId = ini.ReadString(kServer, "Node Id", config.nodeId);
    if (config.nodeId.empty()) {
        error = IniKeyName(kServer, "Node Id") + ": a node id is required";
        return false;
    }
    // Defaults to the folder "files" beside the profile.
    config.fileRoot = Resolve(baseFolder, ini.ReadString(kServer, "File Root", "files"));
    // Needs the listen address and node id, so it runs after both are read.
    if (!ReadTaskPortSettings(ini, config.listenAddress, config.nodeId, config.ports, error))
        return false;

    // Reset to the type's defaults, so an absent key never keeps a value from an earlier read.
    config.link = LinkSettings{};
    if (!ReadSecret(ini, kServer, "Transfer Key", baseFolder, config.link.transferKey, error) ||
        !ReadSecret(ini, kServer, "Scrambler Key", baseFolder, config.link.scramblerFallbackKey,
                    error))
        return false;
    config.link.textAlphabet = ini.ReadString(kServer, "Text Alphabet", config.link.textAlphabet);
    // Any returned reason rejects the link settings. Since it may concern any of the three values,
    // the message names all three keys.
    if (auto reason = ValidateLinkSettings(config.link)) {
        error = "[Server] Transfer Key, Text Alphabet, Scrambler Key: " + *reason;
        return false;
    }

    std::string schema = ini.ReadString(kServer, "Schema Folder", "");
    // An empty key falls back to the build's default folder, which is not resolved against the
    // profile.
    config.schemaFolder = schema.empty() ? std::filesystem::path(MARLOX_DEFAULT_SCHEMA_FOLDER)
                                         : Resolve(baseFolder, schema);
    config.demoData = ini.ValueIs(kServer, "Demo Data", "true", "false");
    config.messageBindByAddress = ini.ValueIs(kServer, "Message Bind By Address", "true", "false");
    unsigned long long pool = config.poolSize;
    // Pool Size is read first, because the share and every database's Session Accounts are checked
    // against it.
    if (!ReadIniNumber(ini, kServer, "Pool Size", 1, 256, pool, error))
        return false;
    config.poolSize = static_cast<std::size_t>(pool);
    unsigned long long share = config.poolSessionsPerAccount;
    // An absent key keeps 0, which PoolShare turns into half the pool. A written value must lie in
    // 1..256 and not exceed Pool Size, so 10 with a pool of 8 fails.
    if (!ReadIniNumber(ini, kServer, "Pool Sessions Per Account", 1, 256, share, error))
        return false;
    if (share > config.poolSize) {
        error = IniKeyName(kServer, "Pool Sessions Per Account") + ": " + std::to_string(share) +
                " is more than Pool Size " + std::to_string(config.poolSize);
        return false;
    }
    config.poolSessionsPerAccount = static_cast<std::size_t>(share);
    unsigned long long expiry = config.sessionExpirySeconds;
    if (!ReadIniNumber(ini, kServer, "Session Expiry", 1, 86400, expiry, error))
        return false;
    config.sessionExpirySeconds = static_cast<unsigned>(expiry);
    unsigned long long cursorIdle = config.cursorIdleSeconds;
    if (!ReadIniNumber(ini, kServer, "Cursor Idle Timeout", 1, 86400, cursorIdle, error))
        return false;
    config.cursorIdleSeconds = static_cast<unsigned>(cursorIdle);
    unsigned long long statement = config.statementTimeoutSeconds;
    unsigned long long wait = config.sessionWaitSeconds;
    unsigned long long grace = config.stopGraceSeconds;
    unsigned long long perAccount = config.maxSessionsPerAccount;
    unsigned long long resultBytes = config.maxResultBytes;
    unsigned long long fileBytes = config.maxFileBytes;
    // These values go into locals and reach `config` only once all six, Max File Bytes included,
    // are valid.
    if (!ReadIniNumber(ini, kServer, "Statement Timeout", 1, 900, statement, error) ||
        !ReadIniNumber(ini, kServer, "Session Wait", 1, 600, wait, error) ||
        !ReadIniNumber(ini, kServer, "Stop Grace", 0, 600, grace, error) ||
        !ReadIniNumber(ini, kServer, "Max Sessions Per Account", 1, 65536, perAccount, error) ||
        !ReadIniNumber(ini, kServer, "Max Result Bytes", 1u << 20, 255u << 20, resultBytes, error))
        return false;
    // Max File Bytes runs from 1 MiB to 16 TiB, while the result cap above runs from 1 MiB to 255
    // MiB.
    if (!ReadIniNumber(ini, kServer, "Max File Bytes", 1u << 20, 1ull << 44, fileBytes, error))
        return false;
    config.statementTimeoutSeconds = static_cast<unsigned>(statement);
    config.sessionWaitSeconds = static_cast<unsigned>(wait);
    config.stopGraceSeconds = static_cast<unsigned>(grace);
    config.maxSessionsPerAccount = static_cast<std::size_t>(perAccount);
    config.maxResultBytes = static_cast<std::size_t>(resultBytes);
    config.maxFileBytes = fileBytes;
    // Starts from the result cap just stored, not from the task-port default. Without this key, a
    // 200 MiB result cap also caps requests at 200 MiB.
    unsigned long long requestBytes = config.maxResultBytes;
    if (!ReadIniNumber(ini, kServer, "Max Request Bytes", 1u << 20, 4ull << 30, requestBytes,
                       error))
        return false;
    config.ports.maxRequestBytes = static_cast<std::size_t>(requestBytes);

    std::string logFile = ini.ReadString(kServer, "Log File", "");
    config.logFile = logFile.empty() ? std::filesystem::path() : Resolve(baseFolder, logFile);
    // Without the key the level is "info", and a word ParseLogLevel does not know ends the read.
    std::string level = ini.ReadString(kServer, "Log Level", "info");
    auto parsed = ParseLogLevel(level);
    if (!parsed) {
        error = IniKeyName(kServer, "Log Level") + ": \"" + level +
                "\" is not debug, info, warning or error";
        return false;
    }
    config.logLevel = *parsed;

    // Cleared so that a second read does not append to the first read's databases.
    config.databases.clear();
    // Sections keep the order IniFile gives them, and the first database section supplies the
    // default Account Database.
    for (const std::string& section : ini.Sections()) {
        if (!StartsWithText(section, kDatabasePrefix))
            continue;
        // A fresh struct per section, so no value carries over from the previous database.
        DatabaseSettings db;
        if (!ReadDatabaseSettings(ini, section, baseFolder, db, error))
            return false;
        // Each pooled session needs its own account, so Pool Size 8 with Session Accounts 4 fails.
        if (db.sessionAccounts < config.poolSize) {
            error = IniKeyName(section, "Session Accounts") + ": " +
                    std::to_string(db.sessionAccounts) + " accounts for a Pool Size of " +
                    std::to_string(config.poolSize) +
                    "; every pooled session needs an account of its own";
            return false;
        }
        // Searches only the databases pushed so far, which is enough to find a repeated id.
        if (config.FindDatabase(db.id)) {
            error = "[" + section + "]: database id \"" + db.id + "\" is configured twice";
            return false;
        }
        config.databases.push_back(std::move(db));
    }
    if (config.databases.empty()) {
        error =
            "no database configured: add a section [Database <id>] with Host, Port, User, Password "
            "and Schema";
        return false;
    }
    // Defaults to the first database section's id and must name a configured database.
    config.accountDatabase =
        ini.ReadString(kServer, "Account Database", config.databases.front().id);
    if (!config.FindDatabase(config.accountDatabase)) {
        error = IniKeyName(kServer, "Account Database") + ": no section [Database " +
                config.accountDatabase + "]";
        return false;
    }

    config.administratorId = ini.ReadString(kAccounts, "Administrator Id", config.administratorId);
    if (config.administratorId.empty()) {
        error = IniKeyName(kAccounts, "Administrator Id") + ": an account id is required";
        return false;
    }
    if (!ReadSecret(ini, kAccounts, "Initial Administrator Password", baseFolder,
                    config.initialAdministratorPassword, error))
        return false;
    // Ops and memory are stored only after every [Accounts] number passes, while the thread count
    // is stored at once.
    unsigned long long ops = config.hashLimits.opsLimit;
    unsigned long long mem = config.hashLimits.memLimit;
    // Memory runs from 8 KiB to 4 GiB per hash, and passes run from 1 to 64.
    if (!ReadIniNumber(ini, kAccounts, "Hash Ops Limit", 1, 64, ops, error) ||
        !ReadIniNumber(ini, kAccounts, "Hash Memory Limit", 8192, 4ull << 30, mem, error))
        return false;
    unsigned long long hashThreads = config.hashLimits.concurrency;
    if (!ReadIniNumber(ini, kAccounts, "Hash Threads", 1, 64, hashThreads, error))
        return false;
    config.hashLimits.concurrency = static_cast<unsigned>(hashThreads);
    unsigned long long backoff = static_cast<unsigned long long>(config.loginBackoff.count());
    if (!ReadIniNumber(ini, kAccounts, "Login Backoff", 1, 30000, backoff, error))
        return false;
    config.loginBackoff = std::chrono::milliseconds(backoff);
    unsigned long long window = static_cast<unsigned long long>(config.credentialCache.count());
    // 0 is allowed here and turns the credential cache off.
    if (!ReadIniNumber(ini, kAccounts, "Credential Cache", 0, 60000, window, error))
        return false;
    config.credentialCache = std::chrono::milliseconds(window);
    config.hashLimits.opsLimit = ops;
    config.hashLimits.memLimit = static_cast<std::size_t>(mem);
    // The plug-in sections come last, and their error is returned as it stands.
    return ReadPluginSettings(ini, baseFolder, config.plugins, error);
}

bool LoadServerConfig(const std::filesystem::path& file, ServerConfig& config, std::string& error)
{
    IniFile ini;
    if (!ini.Load(file, &error))
        return false;
    // A file that Load did not find is refused here.
    if (!ini.Existed()) {
        error = "configuration file " + file.string() + " not found";
        return false;
    }
    // The absolute parent folder makes relative paths resolve the same way whatever the working
    // directory.
    std::filesystem::path base = std::filesystem::absolute(file).parent_path();
    if (!ReadServerConfig(ini, base, config, error)) {
        // Errors from reading get the file name in front.
        error = file.string() + ": " + error;
        return false;
    }
    return true;
}

}  // namespace marlox
